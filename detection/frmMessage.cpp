#include "detection/frmMessage.h"

#include "platform/Registry.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLineEdit>
#include <QPointer>
#include <QQueue>
#include <QSignalBlocker>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kCaption[] = "PSnifferVC_SnifferVC_frmMessage";
// Same-user clients only, but still a bound: a misbehaving script must not
// pile up connections, each with its own 1 MiB buffer.
constexpr int kMaxClients = 32;
constexpr qint64 kMaxQueued = 4 * qint64(frmMessage::MaxText);

// The folder must be ours and writable by nobody else, or another user
// could swap the socket under us.
bool SafeFolder(const QByteArray &dir)
{
    struct stat st {};
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 022) == 0;
}

enum class Existing { None, Stale, Live, Foreign };

Existing Probe(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? Existing::None : Existing::Foreign;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return Existing::Foreign;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Existing::Live;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    const int err = errno;
    ::close(fd);
    // Only a refusal proves that nobody listens; a full backlog is a live one.
    return rc != 0 && err == ECONNREFUSED ? Existing::Stale : Existing::Live;
}

// Asks who the sender is the moment it is accepted: one that writes and
// hangs up while it waits for its place leaves no descriptor to ask later.
class OwnUserServer : public QLocalServer
{
public:
    using QLocalServer::QLocalServer;

protected:
    void incomingConnection(quintptr descriptor) override
    {
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
            ::close(int(descriptor));
            return;
        }
        QLocalServer::incomingConnection(descriptor);
    }
};

} // namespace

frmMessage::frmMessage(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMessage"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setGeometry(-664, 21, 315, 199);
    setFixedSize(315, 199);

    txtMessage = new QLineEdit(this);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    txtMessage->setGeometry(8, 16, 297, 177);
    txtMessage->setMaxLength(int(MaxText));
    connect(txtMessage, &QLineEdit::textChanged, this, &frmMessage::onTextChanged);

    Listen();
}

frmMessage::~frmMessage()
{
    // The clients' handlers use members that are gone by the time QObject
    // deletes the children, so end the clients here.
    const QList<QLocalSocket *> clients = m_clients.keys();
    m_clients.clear();
    for (QLocalSocket *socket : clients) {
        socket->disconnect(this);
        delete socket;
    }
    // QLocalServer::close() removes the socket file; only ours, since a name
    // we did not bind was never listened on.
    if (m_server)
        m_server->close();
    delete m_server;
}

QString frmMessage::ChannelPathFor(qint64 pid)
{
    const QString dir = platform::RuntimeDir();
    if (dir.isEmpty() || !SafeFolder(QFile::encodeName(dir)))
        return QString();
    return dir + QStringLiteral("/") + QString::fromLatin1(kCaption) + QLatin1Char('.') + QString::number(pid);
}

bool frmMessage::IsListening() const
{
    return m_server && m_server->isListening();
}

QString frmMessage::ChannelPath() const
{
    return IsListening() ? m_path : QString();
}

bool frmMessage::Listen()
{
    if (IsListening())
        return true;
    const QString path = ChannelPathFor(::getpid());
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || size_t(native.size()) >= sizeof(sockaddr_un::sun_path))
        return false;

    switch (Probe(native)) {
    case Existing::None:
        break;
    case Existing::Stale:
        if (::unlink(native.constData()) != 0)
            return false;
        break;
    case Existing::Live:
    case Existing::Foreign:
        return false;
    }

    if (!m_server) {
        m_server = new OwnUserServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->setMaxPendingConnections(kMaxClients);
        connect(m_server, &QLocalServer::newConnection, this, &frmMessage::onNewConnection);
    }
    if (!m_server->listen(path))
        return false;
    ::chmod(native.constData(), 0600);
    m_path = path;
    return true;
}

// The texts of one connection that have arrived but are not handled yet.
// They are handed on one at a time, and never from inside the socket's own
// signals: the recognizer lets events run, and meanwhile the socket must
// go on reading, so that what arrives, the sender's hang-up included,
// queues up behind the text being handled. The socket is let go only once
// its last text has been handled.
struct frmMessage::Client {
    QLocalSocket *socket = nullptr;
    QQueue<QByteArray> texts;
    qint64 queued = 0;
    bool busy = false;      // one of its texts is being handled
    bool scheduled = false; // a delivery is on its way
    bool gone = false;      // closed: handle what is queued, then let go
};

void frmMessage::onNewConnection()
{
    // Past the limit, senders wait in the listen queue, and past that in
    // their connect, until a connection ends: a flood is slowed, never cut.
    while (m_server && m_clients.size() < kMaxClients) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        // Room for one whole text and its length, so a text at the limit
        // always completes, while nothing larger is ever held.
        socket->setReadBufferSize(qint64(MaxText) + 4);
        auto client = std::make_shared<Client>();
        client->socket = socket;
        m_clients.insert(socket, client);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
        // A sender that wrote and hung up while it waited for its place:
        // its hang-up was signalled before anyone listened.
        if (socket->state() != QLocalSocket::ConnectedState)
            onDisconnected(socket);
    }
}

bool frmMessage::TakeFrames(Client &client)
{
    QLocalSocket *socket = client.socket;
    // A busy recognizer must not make us hold an endless backlog; what is
    // left waits in the socket and, past its buffer, in the sender.
    while (client.queued < kMaxQueued && socket->bytesAvailable() >= 4) {
        uchar head[4];
        if (socket->peek(reinterpret_cast<char *>(head), 4) != 4)
            break;
        const quint32 length = qFromLittleEndian<quint32>(head);
        if (length > MaxText)
            return false;
        if (socket->bytesAvailable() < qint64(length) + 4)
            break;
        socket->skip(4);
        QByteArray bytes = socket->read(length);
        client.queued += bytes.size() + 4;
        client.texts.enqueue(std::move(bytes));
    }
    return true;
}

void frmMessage::onReadyRead(QLocalSocket *socket)
{
    const std::shared_ptr<Client> client = m_clients.value(socket);
    if (!client || client->gone)
        return;
    if (!TakeFrames(*client)) {
        // The texts before the oversized one still count.
        client->gone = true;
        socket->disconnect(this);
        socket->abort();
    }
    Schedule(client);
}

void frmMessage::Schedule(const std::shared_ptr<Client> &client)
{
    if (client->busy || client->scheduled)
        return; // the delivery under way goes on with the rest
    client->scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this, client] {
            client->scheduled = false;
            Deliver(client);
        },
        Qt::QueuedConnection);
}

void frmMessage::onDisconnected(QLocalSocket *socket)
{
    const std::shared_ptr<Client> client = m_clients.value(socket);
    if (!client)
        return;
    // Whatever came before the hang-up is still readable.
    TakeFrames(*client);
    client->gone = true;
    socket->disconnect(this);
    Schedule(client);
}

void frmMessage::Deliver(const std::shared_ptr<Client> &client)
{
    if (client->busy || m_clients.value(client->socket) != client)
        return; // the call further out goes on with the rest
    QPointer<frmMessage> self(this);
    client->busy = true;
    for (;;) {
        if (client->texts.isEmpty() && !TakeFrames(*client) && !client->gone) {
            client->gone = true;
            client->socket->disconnect(this);
            client->socket->abort();
        }
        if (client->texts.isEmpty())
            break;
        const QByteArray bytes = client->texts.dequeue();
        client->queued -= bytes.size() + 4;
        SetText(QString::fromUtf8(bytes));
        if (!self)
            return;
    }
    client->busy = false;
    if (client->gone)
        Drop(client->socket);
}

void frmMessage::Drop(QLocalSocket *socket)
{
    if (!m_clients.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (m_server && m_server->hasPendingConnections())
        QMetaObject::invokeMethod(this, &frmMessage::onNewConnection, Qt::QueuedConnection);
}

void frmMessage::SetText(const QString &text)
{
    // The box reports only real changes; a repeated request is still news.
    if (txtMessage->text() == text) {
        if (text.isEmpty()) {
            emit mOnPacket(text);
            return;
        }
        const QSignalBlocker quiet(txtMessage);
        txtMessage->clear();
    }
    txtMessage->setText(text);
}

void frmMessage::onTextChanged(const QString &text)
{
    emit mOnPacket(text);
}
