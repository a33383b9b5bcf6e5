#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, driven by the request path.
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <utility>
#include <vector>

namespace testing {

// Deterministic content, so that a file can be compared with what was served
// and a misplaced or repeated block shows.
inline QByteArray body(qint64 n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char((i * 31 + (i >> 9)) & 0xff);
    return b;
}

// A small HTTP/1.1 server on 127.0.0.1, one request per connection, whose
// behaviour the request path picks:
//   /b?n=N          N bytes of body()
//     &framing=len|nolen|chunked   Content-Length (default), none (close ends
//                  the body) or chunked
//     &pieces=K&gap=MS   send the body in K pieces, MS ms apart
//     &cut=M       close the connection after M body bytes
//     &stall=M     send M body bytes, then nothing more
//     &status=C    answer with status C and a short error page
//     &silent=1    read the request, never answer
//   /f/<N>/<name>  N bytes of body() with Content-Length, for URLs that end
//                  in a file name
//   /p/<N>/<K>/<MS>/<name>  the same, sent in K pieces MS ms apart
//   files[path]    that content, with Content-Length
//   /r/<rest>      302 to /<rest> (relative Location)
//   /ra/<rest>     302 to http://127.0.0.1:port/<rest>
class HttpServer
{
public:
    HttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

    // Whole files served at their path, with the Content-Type of types
    // (application/octet-stream when it names none).
    QMap<QString, QByteArray> files;
    QMap<QString, QByteArray> types;

    // While held, requests are read but answered only at Release(): many
    // requests can be known to be under way at once.
    void Hold() { m_holding = true; }
    void Release()
    {
        m_holding = false;
        const auto held = std::exchange(m_held, {});
        for (const auto &[conn, target] : held)
            if (conn->socket)
                answer(conn, target);
    }
    int HeldCount() const { return int(m_held.size()); }

    int connections = 0;
    int bodiesSent = 0;
    int closedByPeerEarly = 0; // the client hung up before the whole body was sent
    QList<QByteArray> requests;

private:
    struct Plan
    {
        int status = 200;
        QByteArray location;
        enum { Length, NoLength, Chunked } framing = Length;
        qint64 size = 0;
        int pieces = 1;
        int gapMs = 0;
        qint64 cutAt = -1;
        qint64 stallAt = -1;
        bool silent = false;
    };

    struct Conn
    {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        bool answered = false;
        bool bodyDone = false;
        Plan plan;
        QByteArray content;
        qint64 sent = 0;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            auto conn = std::make_shared<Conn>();
            conn->socket = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, conn] { readRequest(conn); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, conn] {
                if (conn->answered && !conn->bodyDone)
                    ++closedByPeerEarly;
                conn->bodyDone = true;
                conn->socket->deleteLater();
            });
        }
    }

    void readRequest(const std::shared_ptr<Conn> &conn)
    {
        conn->request += conn->socket->readAll();
        const int end = conn->request.indexOf("\r\n\r\n");
        if (end < 0 || conn->answered)
            return;
        const QByteArray head = conn->request.left(end);
        conn->request.remove(0, end + 4);
        requests << head;
        conn->answered = true;
        const QByteArray target = head.split(' ').value(1);
        if (m_holding) {
            m_held.push_back({conn, QString::fromLatin1(target)});
            return;
        }
        answer(conn, QString::fromLatin1(target));
    }

    void answer(const std::shared_ptr<Conn> &conn, const QString &target)
    {
        QTcpSocket *s = conn->socket;
        for (const QString &prefix : {QStringLiteral("/r/"), QStringLiteral("/ra/")}) {
            if (target.startsWith(prefix)) {
                const QString rest = target.mid(prefix.size() - 1);
                const QString location = prefix == QLatin1String("/r/") ? rest : url(rest);
                s->write("HTTP/1.1 302 Found\r\nLocation: " + location.toLatin1()
                         + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                conn->bodyDone = true;
                s->disconnectFromHost();
                return;
            }
        }

        if (files.contains(target) || target.startsWith(QLatin1String("/f/"))
            || target.startsWith(QLatin1String("/p/"))) {
            Plan &p = conn->plan;
            if (target.startsWith(QLatin1String("/p/"))) {
                p.pieces = qMax(1, target.section(QLatin1Char('/'), 3, 3).toInt());
                p.gapMs = target.section(QLatin1Char('/'), 4, 4).toInt();
            }
            conn->content = files.contains(target) ? files.value(target)
                                                   : body(target.section(QLatin1Char('/'), 2, 2).toLongLong());
            p.size = conn->content.size();
            s->write("HTTP/1.1 200 OK\r\nContent-Type: " + types.value(target, "application/octet-stream")
                     + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(p.size) + "\r\n\r\n");
            sendPiece(conn);
            return;
        }

        const QUrl u(QStringLiteral("http://x") + target);
        const QUrlQuery q(u);
        Plan &p = conn->plan;
        p.size = q.queryItemValue("n").toLongLong();
        p.status = q.hasQueryItem("status") ? q.queryItemValue("status").toInt() : 200;
        const QString framing = q.queryItemValue("framing");
        p.framing = framing == "nolen" ? Plan::NoLength : framing == "chunked" ? Plan::Chunked : Plan::Length;
        p.pieces = qMax(1, q.queryItemValue("pieces").toInt());
        p.gapMs = q.queryItemValue("gap").toInt();
        p.cutAt = q.hasQueryItem("cut") ? q.queryItemValue("cut").toLongLong() : -1;
        p.stallAt = q.hasQueryItem("stall") ? q.queryItemValue("stall").toLongLong() : -1;
        p.silent = q.hasQueryItem("silent");
        if (p.silent)
            return;

        if (p.status >= 400) {
            const QByteArray page = "<html>no such thing</html>";
            const QByteArray reason = p.status == 404 ? "Not Found" : "Internal Server Error";
            s->write("HTTP/1.1 " + QByteArray::number(p.status) + ' ' + reason
                     + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                     + QByteArray::number(page.size()) + "\r\n\r\n" + page);
            conn->bodyDone = true;
            s->disconnectFromHost();
            return;
        }

        // One request per connection keeps the plan simple.
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n";
        if (p.framing == Plan::Length)
            head += "Content-Length: " + QByteArray::number(p.size) + "\r\n";
        else if (p.framing == Plan::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        s->write(head + "\r\n");
        conn->content = body(p.size);
        sendPiece(conn);
    }

    void sendPiece(const std::shared_ptr<Conn> &conn)
    {
        QTcpSocket *s = conn->socket;
        if (!s || conn->bodyDone || s->state() != QAbstractSocket::ConnectedState)
            return;
        const Plan &p = conn->plan;
        const qint64 pieceSize = (p.size + p.pieces - 1) / p.pieces;
        qint64 limit = p.size;
        if (p.cutAt >= 0)
            limit = qMin(limit, p.cutAt);
        if (p.stallAt >= 0)
            limit = qMin(limit, p.stallAt);
        const qint64 n = qMin(pieceSize, limit - conn->sent);
        if (n > 0) {
            const QByteArray data = conn->content.mid(conn->sent, n);
            if (p.framing == Plan::Chunked)
                s->write(QByteArray::number(n, 16) + "\r\n" + data + "\r\n");
            else
                s->write(data);
            conn->sent += n;
        }
        if (conn->sent < limit) {
            QTimer::singleShot(p.gapMs, s, [this, conn] { sendPiece(conn); });
            return;
        }
        if (p.stallAt >= 0 && p.stallAt < p.size && p.cutAt < 0)
            return;
        if (conn->sent == p.size) {
            if (p.framing == Plan::Chunked)
                s->write("0\r\n\r\n");
            conn->bodyDone = true;
            ++bodiesSent;
            s->disconnectFromHost();
            return;
        }
        conn->bodyDone = true; // a cut: the rest never comes
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    bool m_holding = false;
    std::vector<std::pair<std::shared_ptr<Conn>, QString>> m_held;
};

} // namespace testing
