// A hostile stream: a slow small segment first, then large ones. Whatever
// arrives ahead of the slow one may not pile up in memory.
#include "streams/StreamDownloader.h"
#include "streams/StreamFixtures.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

qint64 PeakRssKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Serves /index.m3u8, /seg0.ts (the real segment, trickled) and
// /seg1..3.ts (the real segment padded with null packets to `padded`
// bytes), written as the socket drains so the server itself holds little.
class PaddedServer
{
public:
    PaddedServer(const QByteArray &segment, qint64 padded)
        : m_segment(segment), m_padded(padded)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }

private:
    void answer(QTcpSocket *s)
    {
        const QByteArray req = s->readAll();
        if (!req.contains("\r\n\r\n") || s->property("answered").toBool())
            return;
        s->setProperty("answered", true);
        const QByteArray path = req.split(' ').value(1);
        QByteArray body;
        qint64 length = 0;
        bool slow = false;
        if (path == "/index.m3u8") {
            body = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
            for (int i = 0; i < 4; ++i)
                body += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".ts\n";
            body += "#EXT-X-ENDLIST\n";
            length = body.size();
        } else if (path == "/seg0.ts") {
            body = m_segment;
            length = body.size();
            slow = true;
        } else {
            body = m_segment;
            length = m_padded;
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(length) + "\r\n\r\n");
        auto sent = std::make_shared<qint64>(0);
        auto pump = std::make_shared<std::function<void()>>();
        *pump = [this, s, body, length, slow, sent, pump] {
            while (*sent < length && s->bytesToWrite() < 256 * 1024) {
                QByteArray chunk;
                if (*sent < body.size()) {
                    chunk = body.mid(int(*sent), slow ? 32 * 1024 : 1024 * 1024);
                } else {
                    // Null packets: valid MPEG-TS that carries nothing.
                    static const QByteArray nulls = [] {
                        QByteArray p(188, char(0xff));
                        p[0] = 0x47, p[1] = 0x1f, p[2] = char(0xff), p[3] = 0x10;
                        return p.repeated(5577); // about 1 MiB
                    }();
                    chunk = nulls.left(int(qMin<qint64>(nulls.size(), length - *sent)));
                }
                s->write(chunk);
                *sent += chunk.size();
                if (slow) {
                    QTimer::singleShot(100, s, *pump);
                    return;
                }
            }
            if (*sent >= length)
                s->disconnectFromHost();
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [pump, slow] {
            if (!slow)
                (*pump)();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, pump] {
            s->deleteLater();
            *pump = nullptr; // break the cycle
        });
        (*pump)();
    }

    QTcpServer m_server;
    QByteArray m_segment;
    qint64 m_padded;
};

} // namespace

class TestStreamMemory : public QObject
{
    Q_OBJECT
private slots:
    void earlySegmentsStayBounded();
};

void TestStreamMemory::earlySegmentsStayBounded()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    // One 2-second TS segment of a real stream, about 2 MiB with its padding.
    QVERIFY(testing::WriteStream(www.path(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "4M",
                                               "-t", "2", "-f", "mpegts", "one.ts"}, "640x360"));
    QFile seg(www.filePath("one.ts"));
    QVERIFY(seg.open(QIODevice::ReadOnly));
    const QByteArray segment = seg.readAll();
    constexpr qint64 kLarge = 300LL * 1024 * 1024;
    PaddedServer server(segment, kLarge);

    StreamDownloader engine;
    engine.SetParallel(4);
    // The peak so far is this process's set-up, not the download.
    QFile clear("/proc/self/clear_refs");
    QVERIFY(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
    clear.close();
    const qint64 before = PeakRssKiB();

    bool complete = false;
    QString error;
    QEventLoop loop;
    QObject::connect(&engine, &DownloadEngine::DownloadComplete, &loop, [&] { complete = true; loop.quit(); });
    QObject::connect(&engine, &DownloadEngine::DownloadError, &loop, [&](const QString &e) { error = e; loop.quit(); });
    QTimer::singleShot(300000, &loop, [&] { error = "test gave up waiting"; loop.quit(); });
    engine.BeginDownload(server.url("/index.m3u8"), out.filePath("hostile.mp4"));
    loop.exec();
    QVERIFY2(complete, qPrintable(error));
    const qint64 growthMiB = (PeakRssKiB() - before) / 1024;
    qInfo("peak memory growth: %lld MiB for 3 x %lld MiB behind a slow segment", growthMiB, kLarge >> 20);
    // Measured 78-107 MiB here (Qt's network threads and the allocator add to the
    // bound on held bytes); holding the large segments whole took gigabytes.
    QVERIFY2(growthMiB < 160, qPrintable(QString::number(growthMiB)));
    QVERIFY(QFileInfo(out.filePath("hostile.mp4")).size() > 0);
}

QTEST_GUILESS_MAIN(TestStreamMemory)
#include "tst_stream_memory.moc"
