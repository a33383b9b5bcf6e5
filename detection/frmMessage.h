#pragma once
#include <QHash>
#include <QString>
#include <QWidget>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLineEdit;

// The hidden message window. Its channel, a Unix socket named after this
// process, hands every text it receives to txtMessage as the box's whole
// text, each connection's texts in arrival order; every change of the box
// raises mOnPacket, and every received text raises it once, even when it
// repeats the last one. Every whole text that arrived before its sender
// hung up is still handed on.
//
// Framing: a 4-byte little-endian length, then that many bytes of UTF-8.
// A text over MaxText, or a peer of another user, closes that connection.
class frmMessage : public QWidget
{
    Q_OBJECT
public:
    static constexpr quint32 MaxText = 1u << 20;

    explicit frmMessage(QWidget *parent = nullptr);
    ~frmMessage() override;

    // D/PSnifferVC_SnifferVC_frmMessage.PID, D being the runtime folder;
    // empty when that folder is missing or not safely ours.
    static QString ChannelPathFor(qint64 pid);

    // Listens when not listening yet. A live channel of the same name is
    // left alone; a stale socket file from a killed run is replaced.
    bool Listen();
    bool IsListening() const;
    // The socket path while listening, else empty.
    QString ChannelPath() const;

    // A line box rather than a multi-line one: it keeps CR LF exactly as
    // sent, which the recognizer relies on.
    QLineEdit *txtMessage;

signals:
    void mOnPacket(const QString &cPacket);

private:
    struct Client;
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void onDisconnected(QLocalSocket *socket);
    bool TakeFrames(Client &client);
    void Schedule(const std::shared_ptr<Client> &client);
    void Deliver(const std::shared_ptr<Client> &client);
    void Drop(QLocalSocket *socket);
    void SetText(const QString &text);
    void onTextChanged(const QString &text);

    QLocalServer *m_server = nullptr;
    QString m_path;
    QHash<QLocalSocket *, std::shared_ptr<Client>> m_clients;
};
