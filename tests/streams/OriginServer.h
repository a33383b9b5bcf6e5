/*
 * Serves files over HTTP/1.1, or HTTPS when given a TLS configuration, and handles one request per
 * connection. accept() wires each socket's readyRead to read() and gives it its own buffer. read()
 * waits for the blank line that ends the header, then appends the path and a few headers to seen.
 * It answers with a redirect from redirects, a body from files or the root folder, or 404, and
 * then closes the connection. Tests fill files and redirects before requests arrive and check
 * seen, usually through seenAt(), afterwards.
 */
#pragma once
// A site for the credential tests: an HTTP/1.1 (or HTTPS) server on any
// loopback address that serves a folder, answers chosen paths with a
// redirect, and remembers the headers every request brought.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace testing {

class OriginServer
{
public:
    // One request as read: the path without its query, plus raw header values that stay empty when
    // the header was absent.
    struct Seen
    {
        QString path;
        QByteArray cookie, origin, referer, agent;
    };

    // tls null: plain HTTP.
    OriginServer(const QHostAddress &address, const QString &root, const QSslConfiguration *tls = nullptr)
        : m_root(root)
    {
        // A QSslServer handles the handshake itself, and QSslSocket is a QTcpSocket, so the rest
        // of the class reads and writes the same way for both schemes.
        if (tls) {
            auto *s = new QSslServer;
            s->setSslConfiguration(*tls);
            m_server.reset(s);
            m_scheme = QStringLiteral("https");
        } else {
            m_server.reset(new QTcpServer);
        }
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] { accept(); });
        // The default port 0 lets the system pick a free port, which url() reads back; the result
        // is not checked here, and callers ask listening() instead.
        m_server->listen(address);
    }

    bool listening() const { return m_server->isListening(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://%2:%3%4")
            .arg(m_scheme, m_server->serverAddress().toString())
            .arg(m_server->serverPort())
            .arg(path);
    }

    // Keys are request paths with the leading slash and without the query, as in "/a.m3u8".
    QMap<QString, QByteArray> files;               // served instead of the folder's file
    // Checked before files, so a redirected path is never served. The status code is written as
    // given, always with the reason "Moved".
    QMap<QString, QPair<int, QString>> redirects;  // path -> status, Location
    // Appended in arrival order for every request that completed its header, including those
    // answered with a redirect or 404.
    QList<Seen> seen;

    // Matches by suffix, so "/a.m3u8" also selects "/x/a.m3u8".
    QList<Seen> seenAt(const QString &suffix) const
    {
        QList<Seen> out;
        for (const Seen &s : seen)
            if (s.path.endsWith(suffix))
                out << s;
        return out;
    }

private:
    void accept()
    {
        // Drains every queued socket, because one signal can stand for several connections.
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            // Each socket gets its own buffer, held by the readyRead lambda, so a header split
            // across reads is glued back together.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] { read(s, *buffer); });
            // The lambdas use the socket as their context, so they are disconnected when
            // deleteLater destroys it.
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *s, QByteArray &request)
    {
        request += s->readAll();
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = request.left(end).split('\n');
        // Anything after the header, such as a request body, is discarded with the buffer.
        request.clear();
        Seen seenNow;
        // "GET /p?q=1 HTTP/1.1" gives "/p"; a missing request target gives an empty path.
        seenNow.path = QString::fromLatin1(lines.value(0).split(' ').value(1)).section(QLatin1Char('?'), 0, 0);
        QByteArray range;
        for (int i = 1; i < lines.size(); ++i) {
            // A line without a colon yields the whole line as its name, which matches none of the
            // headers below and is ignored.
            const int colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            // Lines still end in '\r' after splitting on '\n'; trimmed() removes it. A repeated
            // header keeps its last value.
            if (name == "cookie")
                seenNow.cookie = value;
            else if (name == "origin")
                seenNow.origin = value;
            else if (name == "referer")
                seenNow.referer = value;
            else if (name == "user-agent")
                seenNow.agent = value;
            else if (name == "range")
                range = value;
        }
        // The request is recorded before the answer is chosen, so rejected and redirected requests
        // are checked too.
        seen << seenNow;
        const QString path = seenNow.path;
        if (redirects.contains(path)) {
            const auto r = redirects.value(path);
            s->write("HTTP/1.1 " + QByteArray::number(r.first) + " Moved\r\nLocation: " + r.second.toUtf8()
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        QByteArray content;
        // Entries in files take precedence over the folder.
        bool found = files.contains(path);
        if (found) {
            content = files.value(path);
        } else if (!path.contains(QLatin1String(".."))) {
            // mid(1) drops the leading slash so that the path joins under the root instead of
            // replacing it.
            QFile f(QDir(m_root).filePath(path.mid(1)));
            found = f.open(QIODevice::ReadOnly);
            content = f.readAll();
        }
        if (!found) {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ab = range.mid(6).split('-');
            const qint64 a = ab.value(0).toLongLong();
            // For a 10-byte body, "bytes=4-" gives a=4, b=9, and "bytes=0-99" is clipped to b=9.
            const qint64 b = ab.value(1).isEmpty() ? content.size() - 1 : qMin<qint64>(ab.value(1).toLongLong(), content.size() - 1);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' + QByteArray::number(b)
                   + '/' + QByteArray::number(content.size()) + "\r\n";
            // For "bytes=2-5" on 10 bytes, this sends "Content-Range: bytes 2-5/10" with a 4-byte
            // body.
            content = content.mid(int(a), int(b - a + 1));
        }
        // Range support is always announced, and the connection is closed after each answer.
        s->write(head + "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(content.size()) + "\r\n\r\n" + content);
        s->disconnectFromHost();
    }

    QString m_root;
    QString m_scheme = QStringLiteral("http");
    std::unique_ptr<QTcpServer> m_server;
};

} // namespace testing
