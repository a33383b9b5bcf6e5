#pragma once
// Server behaviours the shared test server lacks, on 127.0.0.1:
//   /reset/<N>/<M>/<name>  Content-Length N, M bytes of body(), then a TCP reset
//   /short/<N>/<M>/<name>  Content-Length N, but M > N bytes sent, then close
//   /loop/<name>           302 to itself, forever
#include "common/HttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace testing {

class FaultServer
{
public:
    FaultServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int redirects = 0;

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                QByteArray &req = m_requests[s];
                req += s->readAll();
                const int end = req.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QString target = QString::fromLatin1(req.left(end).split(' ').value(1));
                m_requests.remove(s);
                answer(s, target);
            });
        }
    }

    void answer(QTcpSocket *s, const QString &target)
    {
        const QString kind = target.section(QLatin1Char('/'), 1, 1);
        if (kind == QLatin1String("loop")) {
            ++redirects;
            s->write("HTTP/1.1 302 Found\r\nLocation: " + target.toLatin1()
                     + "\r\nContent-Length: 0\r\n\r\n");
            return; // keep-alive: the client may ask again on this connection
        }
        const qint64 declared = target.section(QLatin1Char('/'), 2, 2).toLongLong();
        const qint64 sent = target.section(QLatin1Char('/'), 3, 3).toLongLong();
        s->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(declared) + "\r\n\r\n");
        s->write(body(sent));
        if (kind == QLatin1String("reset")) {
            // Once the bytes are out, close with SO_LINGER 0: the peer sees RST.
            QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
                if (s->bytesToWrite() > 0)
                    return;
                const linger l{1, 0};
                ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
                s->abort();
            });
            return;
        }
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

} // namespace testing
