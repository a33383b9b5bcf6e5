#pragma once
// An HTTP/1.1 server on 127.0.0.1 that answers byte ranges, for the
// download engines' tests. One request per connection. The path names the
// file's length and the query its behaviour:
//   /f/<N>/<name>    N bytes of content(), 206 for "Range: bytes=A-[B]",
//                    ETag "v<version>", Accept-Ranges: bytes
//   ?ranges=0        Range ignored: always 200 with the whole file
//   ?validator=lm    Last-Modified instead of an ETag; =none for neither
//   ?status=C&times=K   the first K requests of this path get status C
//   ?after=S         with it, "Retry-After: S"
//   ?resetat=O&times=K  the first K answers that reach byte O (whole file
//                    or a range with an end) send the bytes before it, then
//                    a TCP reset
//   ?slow=K          the K-th request (1-based) to this path trickles 64 KiB
//                    every 40 ms
//   ?empty=1         200 with no body at all
//   ?short=M         Content-Length of the whole, but only M bytes, then close
//   ?probe=open      the first request gets the whole file, no length, no ranges
// Changing version changes both the content and the validators.
#include "common/HttpServer.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

#include <sys/socket.h>

namespace testing {

class RangeServer
{
public:
    RangeServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // The file as the server holds it now.
    QByteArray content(qint64 n) const
    {
        QByteArray b = body(n);
        if (version != 1)
            for (qint64 i = 0; i < n; ++i)
                b[i] = char(b[i] ^ version);
        return b;
    }

    int version = 1;
    QList<QByteArray> requests;
    int resets = 0;
    // Requests whose head has this header (case-insensitive name), of those since index from.
    int countWith(const QByteArray &header, int from = 0) const
    {
        int n = 0;
        for (int i = from; i < requests.size(); ++i)
            n += requests[i].toLower().contains("\r\n" + header.toLower() + ':');
        return n;
    }

private:
    struct Conn
    {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        bool answered = false;
        QByteArray data;
        qint64 sent = 0;
        bool slow = false;
    };

    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            auto conn = std::make_shared<Conn>();
            conn->socket = s;
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, conn] {
                conn->request += conn->socket->readAll();
                const int end = conn->request.indexOf("\r\n\r\n");
                if (end < 0 || conn->answered)
                    return;
                conn->answered = true;
                answer(conn, conn->request.left(end));
            });
        }
    }

    static QByteArray header(const QByteArray &head, const QByteArray &name)
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    void answer(const std::shared_ptr<Conn> &conn, const QByteArray &head)
    {
        requests << head;
        QTcpSocket *s = conn->socket;
        const QString target = QString::fromLatin1(head.split(' ').value(1));
        const QUrl u(QStringLiteral("http://x") + target);
        const QUrlQuery q(u);
        const QString path = u.path();
        const int seen = ++m_seen[path];
        const qint64 n = path.section(QLatin1Char('/'), 2, 2).toLongLong();
        const int times = q.hasQueryItem("times") ? q.queryItemValue("times").toInt() : 1;

        if (q.hasQueryItem("status") && seen <= times) {
            QByteArray extra;
            if (q.hasQueryItem("after"))
                extra = "Retry-After: " + q.queryItemValue("after").toLatin1() + "\r\n";
            const int status = q.queryItemValue("status").toInt();
            s->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nConnection: close\r\n" + extra
                     + "Content-Length: 4\r\n\r\n" + (status == 204 || status == 304 ? "" : "oops"));
            s->disconnectFromHost();
            return;
        }
        const QString validator = q.queryItemValue("validator");
        QByteArray validators;
        QByteArray current;
        if (validator == QLatin1String("lm")) {
            current = "Sun, 0" + QByteArray::number(version % 9 + 1) + " Mar 2026 10:00:00 GMT";
            validators = "Last-Modified: " + current + "\r\n";
        } else if (validator != QLatin1String("none")) {
            current = "\"v" + QByteArray::number(version) + '"';
            validators = "ETag: " + current + "\r\n";
        }
        if (q.queryItemValue("empty") == QLatin1String("1")) {
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + validators + "\r\n");
            s->disconnectFromHost();
            return;
        }

        const bool open = q.queryItemValue("probe") == QLatin1String("open") && seen == 1;
        const bool honour = q.queryItemValue("ranges") != QLatin1String("0") && !open;
        qint64 first = 0;
        qint64 last = n - 1;
        bool partial = false;
        const QByteArray range = header(head, "Range");
        const QByteArray ifRange = header(head, "If-Range");
        if (honour && range.startsWith("bytes=") && (ifRange.isEmpty() || ifRange == current)) {
            const QByteArray spec = range.mid(6);
            const int dash = spec.indexOf('-');
            first = spec.left(dash).toLongLong();
            if (dash + 1 < spec.size())
                last = qMin(n - 1, spec.mid(dash + 1).toLongLong());
            if (first >= n) {
                s->write("HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Range: bytes */"
                         + QByteArray::number(n) + "\r\nContent-Length: 0\r\n\r\n");
                s->disconnectFromHost();
                return;
            }
            partial = true;
        }
        const QByteArray all = content(n);
        conn->data = all.mid(first, last - first + 1);
        QByteArray reply = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        reply += "Connection: close\r\nContent-Type: video/mp4\r\n" + validators;
        if (honour)
            reply += "Accept-Ranges: bytes\r\n";
        if (partial)
            reply += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                    + QByteArray::number(n) + "\r\n";
        if (!open)
            reply += "Content-Length: " + QByteArray::number(conn->data.size()) + "\r\n";
        s->write(reply + "\r\n");

        qint64 limit = conn->data.size();
        bool reset = false;
        if (q.hasQueryItem("resetat")) {
            const qint64 at = q.queryItemValue("resetat").toLongLong();
            // Not on an open-ended range: a client cuts those short itself.
            const bool bounded = range.isEmpty() || !range.endsWith('-');
            if (bounded && at > first && at <= last && m_resetsDone[path] < times) {
                ++m_resetsDone[path];
                limit = at - first;
                reset = true;
            }
        }
        if (q.hasQueryItem("short") && !partial)
            limit = qMin(limit, q.queryItemValue("short").toLongLong());
        conn->slow = q.queryItemValue("slow").toInt() == seen;
        conn->data.truncate(int(limit));
        send(conn, reset);
    }

    void send(const std::shared_ptr<Conn> &conn, bool reset)
    {
        QTcpSocket *s = conn->socket;
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 step = conn->slow ? 64 * 1024 : conn->data.size();
        const qint64 k = qMin(step, conn->data.size() - conn->sent);
        if (k > 0)
            s->write(conn->data.constData() + conn->sent, k);
        conn->sent += k;
        if (conn->sent < conn->data.size()) {
            QTimer::singleShot(40, s, [this, conn, reset] { send(conn, reset); });
            return;
        }
        if (!reset) {
            s->disconnectFromHost();
            return;
        }
        ++resets;
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
            if (s->bytesToWrite() > 0)
                return;
            const linger l{1, 0};
            ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            s->abort();
        });
        if (s->bytesToWrite() == 0) {
            const linger l{1, 0};
            ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            s->abort();
        }
    }

    QTcpServer m_server;
    QHash<QString, int> m_seen;
    QHash<QString, int> m_resetsDone;
};

} // namespace testing
