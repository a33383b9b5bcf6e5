#pragma once
// An HTTP/1.1 server on 127.0.0.1 that serves a folder (a stream ffmpeg
// wrote) the way a media site would: byte ranges, a header check that
// answers 403, single paths that answer 404, and a per-connection rate.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace testing {

class StreamServer
{
public:
    // The port is chosen by the system and read back by url().
    explicit StreamServer(const QString &root)
        : m_root(root)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }

    // Served instead of the folder's file at that path ("/a.m3u8").
    QMap<QString, QByteArray> files;
    // Every request must carry these (lower-case name, exact value) or gets 403.
    QList<QPair<QByteArray, QByteArray>> required;
    // Paths answered 404 after the required-header check but before handler and files; they are
    // compared without the query.
    QSet<QString> notFound;
    // Paths answered only this many milliseconds after their request.
    QHash<QString, int> delayMs;
    // Body bytes a connection gets per tick; 0 sends at once.
    int bytesPerTick = 0;
    // Wait between chunks when bytesPerTick is above 0.
    int tickMs = 10;
    // Announces "Accept-Ranges: bytes"; with ignoreRanges it still answers
    // every Range request with the whole file.
    bool acceptRanges = false;
    bool ignoreRanges = false;

    // Asked first for every request: a status other than 0 answers it,
    // and content, when set, replaces the file (path without the query).
    std::function<int(const QString &path, const QString &query, QByteArray *content)> handler;

    // Raised once per request, before any 403 or 404 is decided; a delayed request is not counted
    // again when it resumes.
    QHash<QString, int> hits; // requests per path
    // Counts every request carrying a Range header, even when the range is ignored or answered
    // 416.
    int rangeRequests = 0;
    // Highest value m_bodies reached, which shows how many bodies overlapped in time.
    int maxConcurrentBodies = 0;

    // Sums over all matching paths; with hits {"/a/x.ts":2, "/b/x.ts":1}, ".ts" gives 3.
    int hitsEndingWith(const QString &suffix) const
    {
        int n = 0;
        for (auto it = hits.begin(); it != hits.end(); ++it)
            if (it.key().endsWith(suffix))
                n += it.value();
        return n;
    }

private:
    // Per-connection state shared by the socket's lambdas and timers. The QPointer turns null once
    // the socket is destroyed, which send() checks.
    struct Conn
    {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        QByteArray body;
        qint64 sent = 0;
        // answered stops further readyRead signals from answering twice. counted says whether
        // m_bodies includes this connection. delayed marks the second pass after a delay.
        bool answered = false;
        bool counted = false;
        bool delayed = false;
    };

    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            auto c = std::make_shared<Conn>();
            c->socket = s;
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, c] { read(c); });
            // finish() runs before deletion so that a client that drops mid-body still lowers
            // m_bodies.
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, c] {
                finish(c);
                c->socket->deleteLater();
            });
        }
    }

    // Callable from both the end of send() and the disconnect handler; the counted flag makes sure
    // only one of them decrements.
    void finish(const std::shared_ptr<Conn> &c)
    {
        if (c->counted)
            --m_bodies;
        c->counted = false;
    }

    void read(const std::shared_ptr<Conn> &c)
    {
        c->request += c->socket->readAll();
        const int end = c->request.indexOf("\r\n\r\n");
        // Bytes after the first header are buffered but never answered.
        if (end < 0 || c->answered)
            return;
        c->answered = true;
        const QList<QByteArray> lines = c->request.left(end).split('\n');
        const QString target = QString::fromLatin1(lines.value(0).split(' ').value(1));
        const QString path = target.section(QLatin1Char('?'), 0, 0);
        const QString query = target.section(QLatin1Char('?'), 1);
        QMap<QByteArray, QByteArray> headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // A colon at 0 or missing means no header name, so the line is skipped.
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // The first pass counts the hit and, when a delay is set, arms a timer and returns. The
        // timer clears answered and runs read() again on the buffered request, this time skipping
        // both steps. The socket is the timer's context, so a socket destroyed earlier cancels it.
        if (!c->delayed) {
            ++hits[path];
            if (delayMs.value(path) > 0) {
                c->delayed = true;
                QTimer::singleShot(delayMs.value(path), c->socket, [this, c] {
                    c->answered = false;
                    read(c);
                });
                return;
            }
        }

        // A missing header reads as empty, so it fails unless the required value is empty too.
        for (const auto &h : required)
            if (headers.value(h.first) != h.second)
                return status(c, 403, "Forbidden");
        if (notFound.contains(path) || path.contains(QLatin1String("..")))
            return status(c, 404, "Not Found");
        QByteArray content;
        // Status 403 gets its usual reason, any other nonzero status is sent with the reason
        // "Gone", and 0 continues normally.
        if (handler) {
            const int code = handler(path, query, &content);
            if (code == 403)
                return status(c, 403, "Forbidden");
            if (code != 0)
                return status(c, code, "Gone");
        }
        // Content filled by the handler is used as is. An empty result falls through to files and
        // the folder, so the handler cannot serve an empty body.
        if (!content.isEmpty()) {
        } else if (files.contains(path)) {
            content = files.value(path);
        } else {
            QFile f(QDir(m_root).filePath(path.mid(1)));
            if (!f.open(QIODevice::ReadOnly))
                return status(c, 404, "Not Found");
            content = f.readAll();
        }

        QByteArray head = "HTTP/1.1 200 OK\r\n";
        const QByteArray range = headers.value("range");
        if (!range.isEmpty())
            ++rangeRequests;
        // For a 10-byte body, "bytes=4-" sends 4-9, "bytes=12-" has a at or past the size and gets
        // 416, and "bytes=0-99" is clipped to 0-9.
        if (range.startsWith("bytes=") && !ignoreRanges) {
            const QList<QByteArray> ab = range.mid(6).split('-');
            const qint64 a = ab.value(0).toLongLong();
            const qint64 b = ab.value(1).isEmpty() ? content.size() - 1 : qMin<qint64>(ab.value(1).toLongLong(), content.size() - 1);
            if (a > b || a >= content.size())
                return status(c, 416, "Range Not Satisfiable");
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-'
                   + QByteArray::number(b) + '/' + QByteArray::number(content.size()) + "\r\n";
            content = content.mid(int(a), int(b - a + 1));
        }
        if (acceptRanges)
            head += "Accept-Ranges: bytes\r\n";
        // The header is written at once; the body goes out through send(), possibly over several
        // ticks.
        c->socket->write(head + "Content-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
                         + QByteArray::number(content.size()) + "\r\n\r\n");
        c->body = content;
        c->counted = true;
        // Counted before the first chunk, so a body sent all at once still registers as concurrent
        // for this instant.
        maxConcurrentBodies = qMax(maxConcurrentBodies, ++m_bodies);
        send(c);
    }

    void send(const std::shared_ptr<Conn> &c)
    {
        QTcpSocket *s = c->socket;
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            return;
        // With a 25-byte body and bytesPerTick 10, chunks of 10, 10 and 5 go out, with two waits
        // of tickMs between them.
        const qint64 n = bytesPerTick > 0 ? qMin<qint64>(bytesPerTick, c->body.size() - c->sent) : c->body.size() - c->sent;
        s->write(c->body.constData() + c->sent, n);
        c->sent += n;
        if (c->sent < c->body.size()) {
            // The socket is the timer's context, so sending stops if the socket is destroyed
            // meanwhile.
            QTimer::singleShot(tickMs, s, [this, c] { send(c); });
            return;
        }
        finish(c);
        s->disconnectFromHost();
    }

    // Answers with a short HTML page and closes; m_bodies is left alone because no body was
    // counted.
    void status(const std::shared_ptr<Conn> &c, int code, const QByteArray &reason)
    {
        const QByteArray page = "<html>" + reason + "</html>";
        c->socket->write("HTTP/1.1 " + QByteArray::number(code) + ' ' + reason
                         + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                         + QByteArray::number(page.size()) + "\r\n\r\n" + page);
        c->socket->disconnectFromHost();
    }

    QString m_root;
    QTcpServer m_server;
    int m_bodies = 0;
};

} // namespace testing
