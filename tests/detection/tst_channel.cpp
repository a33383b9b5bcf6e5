// The message channel and the monitor: real sockets in a private runtime
// folder, and a stand-in Core.dll that counts the monitor's calls.
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"

#include <QLineEdit>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray Frame(const QByteArray &text, quint32 claimed)
{
    QByteArray head(4, '\0');
    qToLittleEndian<quint32>(claimed, head.data());
    return head + text;
}
QByteArray Frame(const QByteArray &text) { return Frame(text, quint32(text.size())); }

// A plain blocking client, for byte-by-byte writes and raw stale sockets.
int RawSocket(const QString &path, bool doConnect)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
    const int rc = doConnect ? ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr))
                             : ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t Mode(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

} // namespace

class tst_channel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime;
    QStringList m_packets;

    std::unique_ptr<SnifferVC> NewSniffer()
    {
        auto s = std::make_unique<SnifferVC>();
        connect(s.get(), &SnifferVC::OnHookPacket, this, [this](const QString &t) { m_packets << t; });
        return s;
    }

    QString OurPath() const { return frmMessage::ChannelPathFor(::getpid()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void init()
    {
        m_packets.clear();
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void windowAndSocket()
    {
        auto s = NewSniffer();
        frmMessage *w = s->mfrmMessage();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("PSnifferVC_SnifferVC_frmMessage"));
        QVERIFY(w->isHidden());
        QCOMPARE(w->txtMessage->objectName(), QStringLiteral("txtMessage"));
        QCOMPARE(w->geometry().size(), QSize(315, 199));

        // Listening from creation, before any hook is on.
        QVERIFY(!s->Sniffing());
        QVERIFY(w->IsListening());
        const QString path = w->ChannelPath();
        QCOMPARE(path, m_runtime.path() + QStringLiteral("/PSnifferVC_SnifferVC_frmMessage.") + QString::number(::getpid()));
        QVERIFY(S_ISSOCK(Mode(path)));
        QCOMPARE(Mode(path) & 07777, mode_t(0600));
        QCOMPARE(Mode(m_runtime.path()) & 07777, mode_t(0700));

        // Closing the window's owner removes its socket file.
        s.reset();
        QVERIFY(!QFile::exists(path));
    }

    void textsArriveWholeAndInOrder()
    {
        auto s = NewSniffer();
        const QByteArray get = "GET /v/a.flv HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
        const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: http://h/b.mp4\r\n\r\n";
        const QByteArray accented = QStringLiteral("GET /vid\u00e9o/\u6d4b.flv HTTP/1.1\r\nHost: x\r\n\r\n").toUtf8();

        QLocalSocket a;
        a.connectToServer(OurPath());
        QVERIFY(a.waitForConnected(5000));
        // Two texts in one write, and a repeat of the same text.
        a.write(Frame(get) + Frame(redirect));
        a.write(Frame(redirect));
        a.write(Frame(accented));
        QTRY_COMPARE(m_packets.size(), 4);
        QCOMPARE(m_packets, (QStringList{QString::fromUtf8(get), QString::fromUtf8(redirect), QString::fromUtf8(redirect),
                                         QString::fromUtf8(accented)}));
        // The box holds the last text exactly, CR LF included.
        QCOMPARE(s->mfrmMessage()->txtMessage->text().toUtf8(), accented);

        // A text dribbled in byte by byte on a second connection.
        m_packets.clear();
        const int b = RawSocket(OurPath(), true);
        QVERIFY(b >= 0);
        const QByteArray slow = Frame(get + "X-Slow: 1\r\n");
        for (char c : slow) {
            QCOMPARE(::write(b, &c, 1), ssize_t(1));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(m_packets, QStringList{QString::fromUtf8(get + "X-Slow: 1\r\n")});

        // Texts of two connections come in the order they arrived.
        m_packets.clear();
        for (int i = 0; i < 6; ++i) {
            const QByteArray t = "text " + QByteArray::number(i);
            if (i % 2) {
                QCOMPARE(::write(b, Frame(t).constData(), size_t(Frame(t).size())), ssize_t(Frame(t).size()));
            } else {
                a.write(Frame(t));
                a.flush();
            }
            QTRY_COMPARE(m_packets.size(), i + 1);
            QCOMPARE(m_packets.last(), QString::fromLatin1(t));
        }
        ::close(b);

        // Setting the box directly is a change like any other.
        m_packets.clear();
        s->mfrmMessage()->txtMessage->setText(QStringLiteral("direct"));
        QCOMPARE(m_packets, QStringList{QStringLiteral("direct")});
    }

    void sizeLimit()
    {
        auto s = NewSniffer();
        QLocalSocket keeper;
        keeper.connectToServer(OurPath());
        QVERIFY(keeper.waitForConnected(5000));

        // Exactly 1 MiB is a text.
        QByteArray big(int(frmMessage::MaxText), 'a');
        big.replace(0, 4, "GET ");
        QLocalSocket fits;
        fits.connectToServer(OurPath());
        QVERIFY(fits.waitForConnected(5000));
        fits.write(Frame(big));
        QTRY_COMPARE_WITH_TIMEOUT(m_packets.size(), 1, 20000);
        QCOMPARE(m_packets.first().size(), big.size());
        QCOMPARE(fits.state(), QLocalSocket::ConnectedState);

        // One byte more closes that connection, before the body is read.
        QLocalSocket over;
        over.connectToServer(OurPath());
        QVERIFY(over.waitForConnected(5000));
        over.write(Frame("GET ", frmMessage::MaxText + 1));
        QTRY_COMPARE(over.state(), QLocalSocket::UnconnectedState);
        QLocalSocket huge;
        huge.connectToServer(OurPath());
        QVERIFY(huge.waitForConnected(5000));
        huge.write(QByteArray("\xff\xff\xff\xff", 4));
        QTRY_COMPARE(huge.state(), QLocalSocket::UnconnectedState);

        // Others and later ones carry on.
        m_packets.clear();
        keeper.write(Frame("after"));
        QTRY_COMPARE(m_packets, QStringList{QStringLiteral("after")});
        QLocalSocket later;
        later.connectToServer(OurPath());
        QVERIFY(later.waitForConnected(5000));
        later.write(Frame("later"));
        QTRY_COMPARE(m_packets, (QStringList{QStringLiteral("after"), QStringLiteral("later")}));
    }

    void garbageDoesNotHurt()
    {
        auto s = NewSniffer();
        QRandomGenerator rng(4242);
        for (int round = 0; round < 20; ++round) {
            QLocalSocket g;
            g.connectToServer(OurPath());
            QVERIFY(g.waitForConnected(5000));
            QByteArray junk(int(rng.bounded(1, 4096)), '\0');
            for (char &c : junk)
                c = char(rng.bounded(256));
            if (round % 3 == 0) // a plausible length over invalid UTF-8
                junk = Frame(junk.left(200));
            g.write(junk);
            g.flush();
            QTRY_VERIFY(g.bytesToWrite() == 0);
            QCoreApplication::processEvents();
            g.abort();
        }
        // Invalid UTF-8 arrives with replacement characters, not dropped.
        m_packets.clear();
        QLocalSocket ok;
        ok.connectToServer(OurPath());
        QVERIFY(ok.waitForConnected(5000));
        ok.write(Frame(QByteArray("GET /\xff\xfe HTTP/1.1", 17)));
        QTRY_COMPARE(m_packets.size(), 1);
        QVERIFY(m_packets.first().startsWith(QStringLiteral("GET /")));
        QVERIFY(m_packets.first().contains(QChar::ReplacementCharacter));
    }

    void staleAndLiveSockets()
    {
        const QString path = OurPath();
        QVERIFY(!path.isEmpty());

        // A killed run leaves its socket file with nobody listening.
        int stale = RawSocket(path, false);
        QVERIFY(stale >= 0);
        ::close(stale);
        QVERIFY(QFile::exists(path));
        {
            auto s = NewSniffer();
            QVERIFY(s->mfrmMessage()->IsListening());
            QLocalSocket c;
            c.connectToServer(path);
            QVERIFY(c.waitForConnected(5000));
            c.write(Frame("fresh"));
            QTRY_COMPARE(m_packets, QStringList{QStringLiteral("fresh")});
        }

        // A live listener of the same name is not stolen.
        int live = RawSocket(path, false);
        QVERIFY(live >= 0);
        QCOMPARE(::listen(live, 4), 0);
        {
            auto s = NewSniffer();
            QVERIFY(!s->mfrmMessage()->IsListening());
            QVERIFY(s->mfrmMessage()->ChannelPath().isEmpty());
            const int probe = RawSocket(path, true);
            QVERIFY2(probe >= 0, "the live listener lost its name");
            ::close(probe);

            // Once the other one is gone, switching the monitor on listens.
            ::close(live);
            ::unlink(QFile::encodeName(path).constData());
            s->SetAppPath(QStringLiteral("/nonexistent/"));
            s->SetSniffing(true);
            QVERIFY(s->mfrmMessage()->IsListening());
        }
        QVERIFY(!QFile::exists(path));

        // Something that is not a socket is left alone.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            auto s = NewSniffer();
            QVERIFY(!s->mfrmMessage()->IsListening());
        }
        QVERIFY(QFileInfo(path).isFile());
        QFile::remove(path);
    }

    void unsafeFolderRefused()
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::Permissions(0x7777));
        QCOMPARE(Mode(m_runtime.path()) & 0777, mode_t(0777));
        QVERIFY(OurPath().isEmpty());
        {
            auto s = NewSniffer();
            QVERIFY(!s->mfrmMessage()->IsListening());
        }
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() != 0)
            QSKIP("a folder of another user can only be made as root");
        QVERIFY(::chown(QFile::encodeName(m_runtime.path()).constData(), 65534, 65534) == 0);
        const bool refused = OurPath().isEmpty();
        QVERIFY(::chown(QFile::encodeName(m_runtime.path()).constData(), ::getuid(), ::getgid()) == 0);
        QVERIFY2(refused, "a runtime folder owned by another user was accepted");
    }

    void otherUserIsDropped()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        auto s = NewSniffer();
        const QString path = s->mfrmMessage()->ChannelPath();
        QVERIFY(!path.isEmpty());
        // Open the door wide on purpose: the peer check alone must hold.
        QVERIFY(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);

        const QByteArray frame = Frame("GET /intruder HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray native = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
                ::_exit(11);
            ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
            char c;
            // End of stream or a reset: the program hung up on us.
            const ssize_t n = ::read(fd, &c, 1);
            ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
        }
        QVERIFY(child > 0);
        int status = 0;
        bool reaped = false;
        const auto childDone = [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); };
        QTRY_VERIFY_WITH_TIMEOUT(childDone(), 10000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCoreApplication::processEvents();
        QVERIFY(m_packets.isEmpty());

        // Our own user still gets through.
        QLocalSocket own;
        own.connectToServer(path);
        QVERIFY(own.waitForConnected(5000));
        own.write(Frame("own"));
        QTRY_COMPARE(m_packets, QStringList{QStringLiteral("own")});
    }

    void monitorCallsTheLibrary()
    {
        const QString dir = qEnvironmentVariable("FAKE_CORE_DIR");
        QVERIFY(!dir.isEmpty());
        void *fake = dlopen(QFile::encodeName(dir + QStringLiteral("Core.dll")).constData(), RTLD_NOW);
        QVERIFY2(fake, dlerror());
        using CallsFn = void (*)(int *, int *, int *);
        using ResetFn = void (*)();
        auto calls = reinterpret_cast<CallsFn>(dlsym(fake, "FakeCalls"));
        auto reset = reinterpret_cast<ResetFn>(dlsym(fake, "FakeReset"));
        QVERIFY(calls && reset);
        int starts = 0, ends = 0, pid = 0;

        {
            // Every assignment calls: twice on, twice off.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->SetSniffing(true);
            s->SetSniffing(true);
            calls(&starts, &ends, &pid);
            QCOMPARE(starts, 2);
            QCOMPARE(pid, int(::getpid()));
            QVERIFY(s->Sniffing());
            s->SetSniffing(false);
            s->SetSniffing(false);
            calls(&starts, &ends, &pid);
            QCOMPARE(ends, 2);
            QVERIFY(!s->Sniffing());
            // Restoring the stored flag calls nothing.
            s->LoadSniffing(true);
            QVERIFY(s->Sniffing());
            s->LoadSniffing(false);
            calls(&starts, &ends, &pid);
            QCOMPARE(starts, 2);
            QCOMPARE(ends, 2);
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(ends, 2); // ended while off: no further call

        {
            // Ended while on: one EndHook from the component's end.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->StartHook();
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(starts, 1);
        QCOMPARE(ends, 1);

        {
            // The main window's unload ends it; the component's end does not again.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->StartHook();
            s->EndHook();
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(ends, 1);
        dlclose(fake);

        // Without a library the flag still follows and nothing breaks.
        auto s = NewSniffer();
        s->SetAppPath(QStringLiteral("/nonexistent/"));
        s->SetSniffing(true);
        QVERIFY(s->Sniffing());
        s->SetSniffing(false);
        QVERIFY(!s->Sniffing());
    }
};

QTEST_MAIN(tst_channel)
#include "tst_channel.moc"
