// Where the browser's credentials go: every request of the program, on
// every redirect hop and for every piece of a stream, carries only what the
// browser itself sent to that origin, and nothing of an https page travels
// in clear text. Sites are loopback servers on their own addresses and ports.
#include "detection/StreamProbe.h"
#include "download/DownloaderIII.h"
#include "download/MultiDownloader.h"
#include "streams/StreamDownloader.h"
#include "common/HttpServer.h"
#include "streams/OriginServer.h"
#include "streams/StreamFixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QtTest>

using testing::OriginServer;

namespace {

constexpr int kWaitMs = 120000;

const download::RequestHeaders kBrowser{{"Cookie", "a=1"},
                                        {"Origin", "http://page.test"},
                                        {"Referer", "http://page.test/watch?v=1"},
                                        {"User-Agent", "TestAgent/1"}};

struct Outcome
{
    bool complete = false;
    QString error;
};

// Runs a download engine (or a size query) to its end.
Outcome Run(DownloadEngine &engine, const std::function<void()> &start)
{
    Outcome out;
    QEventLoop loop;
    const auto c1 = QObject::connect(&engine, &DownloadEngine::DownloadComplete, &loop, [&] { out.complete = true; loop.quit(); });
    const auto c2 = QObject::connect(&engine, &DownloadEngine::DownloadError, &loop, [&](const QString &e) { out.error = e; loop.quit(); });
    const auto c3 = QObject::connect(&engine, &DownloadEngine::DownloadProgress, &loop, [&] {
        if (qobject_cast<DownloaderIII *>(&engine) && engine.FileSize() > 0) {
            out.complete = true;
            loop.quit();
        }
    });
    QTimer::singleShot(kWaitMs, &loop, [&] { out.error = QStringLiteral("test gave up waiting"); loop.quit(); });
    start();
    if (!out.complete && out.error.isEmpty())
        loop.exec();
    for (const auto &c : {c1, c2, c3})
        QObject::disconnect(c);
    return out;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList Hls(const QString &playlist)
{
    return QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "2",
                       "-hls_playlist_type", "vod", "-hls_segment_filename", "seg%d.ts", playlist};
}

// A site's request carried nothing of the browser's but the agent and the
// page's origin as Referer.
void VerifyStranger(const QList<OriginServer::Seen> &seen, const QByteArray &referer = "http://page.test/")
{
    QVERIFY(!seen.isEmpty());
    for (const auto &s : seen) {
        QVERIFY2(s.cookie.isEmpty(), qPrintable(s.path + ": " + s.cookie));
        QVERIFY2(s.origin.isEmpty(), qPrintable(s.path + ": " + s.origin));
        QCOMPARE(s.referer, referer);
        QCOMPARE(s.agent, QByteArray("TestAgent/1"));
    }
}

} // namespace

class TestOrigins : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void redirects_data();
    void redirects();
    void httpsToHttpRefused_data();
    void httpsToHttpRefused();
    void streamPieces_data();
    void streamPieces();
    void httpsStreamNamingHttp_data();
    void httpsStreamNamingHttp();

private:
    QTemporaryDir m_tls;
    QSslConfiguration m_serverTls;
};

void TestOrigins::initTestCase()
{
    QVERIFY(m_tls.isValid());
    // A certificate for 127.0.0.1 that the engines trust as the system's
    // would: they verify every certificate.
    QProcess openssl;
    openssl.setWorkingDirectory(m_tls.path());
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                              "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    const auto certs = QSslCertificate::fromPath(m_tls.filePath("cert.pem"));
    QCOMPARE(certs.size(), 1);
    m_serverTls = QSslConfiguration::defaultConfiguration();
    m_serverTls.setLocalCertificate(certs.first());
    m_serverTls.setPrivateKey(QSslKey(ReadAll(m_tls.filePath("key.pem")), QSsl::Rsa));
    m_serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(client);

    QProcess which;
    which.start("sh", {"-c", "command -v ffmpeg"});
    QVERIFY(which.waitForFinished() && which.exitCode() == 0);
}

void TestOrigins::redirects_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target"); // "host", "port", "third"
    QTest::addColumn<bool>("browserWentThere");

    for (const QString engine : {"size query", "download", "stream probe"}) {
        QTest::addRow("%s, 302 to another host", qPrintable(engine)) << engine << 302 << "host" << false;
        QTest::addRow("%s, 307 to another port", qPrintable(engine)) << engine << 307 << "port" << false;
        QTest::addRow("%s, 301 to a third service", qPrintable(engine)) << engine << 301 << "third" << false;
        QTest::addRow("%s, 308 to a host the browser went to", qPrintable(engine)) << engine << 308 << "host" << true;
    }
}

void TestOrigins::redirects()
{
    QFETCH(QString, engine);
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(bool, browserWentThere);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    OriginServer a(QHostAddress("127.0.0.1"), out.path());
    OriginServer b(QHostAddress("127.0.0.2"), out.path());
    OriginServer otherPort(QHostAddress("127.0.0.1"), out.path());
    OriginServer third(QHostAddress("127.0.0.3"), out.path());
    QVERIFY(a.listening() && b.listening() && otherPort.listening() && third.listening());
    OriginServer &to = target == "host" ? b : target == "port" ? otherPort : third;

    const QByteArray media = testing::body(300 * 1024);
    const bool probe = engine == "stream probe";
    const QString name = probe ? "/real.m3u8" : "/real.mp4";
    to.files[name] = probe ? QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n") : media;
    a.redirects[probe ? "/m.m3u8" : "/m.mp4"] = {status, to.url(name)};
    const QString start = a.url(probe ? "/m.m3u8" : "/m.mp4");

    auto store = std::make_shared<download::OriginHeaders>();
    if (browserWentThere)
        store->Learn(QUrl(to.url("/")), {{"Cookie", "b=2"}, {"User-Agent", "TestAgent/1"}});

    if (probe) {
        StreamProbe p;
        p.SetOriginHeaders(store);
        QSignalSpy done(&p, &StreamProbe::Finished);
        QSignalSpy failed(&p, &StreamProbe::Failed);
        p.Start(start, false, kBrowser);
        QTRY_VERIFY_WITH_TIMEOUT(done.size() + failed.size() > 0, kWaitMs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
    } else if (engine == "size query") {
        DownloaderIII d;
        d.SetRequestHeaders(kBrowser);
        d.SetOriginHeaders(store);
        const Outcome o = Run(d, [&] { d.GetURLFileSize(start); });
        QVERIFY2(o.complete, qPrintable(o.error));
        QCOMPARE(d.FileSize(), media.size());
    } else {
        MultiDownloader d;
        d.SetConnections(4);
        d.SetSplitThreshold(64 * 1024);
        d.SetRequestHeaders(kBrowser);
        d.SetOriginHeaders(store);
        const QString file = out.filePath("m.mp4");
        const Outcome o = Run(d, [&] { d.BeginDownload(start, file); });
        QVERIFY2(o.complete, qPrintable(o.error));
        QCOMPARE(ReadAll(file), media);
    }

    // The first site got what the browser sent it, the target only its own.
    QVERIFY(!a.seen.isEmpty());
    for (const auto &s : a.seen) {
        QCOMPARE(s.cookie, QByteArray("a=1"));
        QCOMPARE(s.origin, QByteArray("http://page.test"));
    }
    if (browserWentThere) {
        QVERIFY(!to.seen.isEmpty());
        for (const auto &s : to.seen) {
            QCOMPARE(s.cookie, QByteArray("b=2"));
            QVERIFY(s.origin.isEmpty() && s.referer.isEmpty());
        }
    } else {
        VerifyStranger(to.seen);
    }
}

void TestOrigins::httpsToHttpRefused_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("size query") << "size query";
    QTest::newRow("download") << "download";
}

void TestOrigins::httpsToHttpRefused()
{
    QFETCH(QString, engine);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    OriginServer secure(QHostAddress("127.0.0.1"), out.path(), &m_serverTls);
    OriginServer plain(QHostAddress("127.0.0.2"), out.path());
    QVERIFY(secure.listening() && plain.listening());
    plain.files["/real.mp4"] = testing::body(1000);
    secure.redirects["/m.mp4"] = {302, plain.url("/real.mp4")};

    Outcome o;
    if (engine == "size query") {
        DownloaderIII d;
        d.SetRequestHeaders(kBrowser);
        o = Run(d, [&] { d.GetURLFileSize(secure.url("/m.mp4")); });
    } else {
        MultiDownloader d;
        d.SetRequestHeaders(kBrowser);
        o = Run(d, [&] { d.BeginDownload(secure.url("/m.mp4"), out.filePath("m.mp4")); });
        QVERIFY(!QFile::exists(out.filePath("m.mp4")));
    }
    QCOMPARE(o.error, QStringLiteral("Insecure redirect"));
    QCOMPARE(secure.seen.size(), 1);
    QVERIFY(plain.seen.isEmpty());
}

void TestOrigins::streamPieces_data()
{
    QTest::addColumn<bool>("dash");
    QTest::newRow("HLS: key behind a redirect, segments on two other origins") << false;
    QTest::newRow("DASH: BaseURL on another host") << true;
}

void TestOrigins::streamPieces()
{
    QFETCH(bool, dash);
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    OriginServer a(QHostAddress("127.0.0.1"), www.path());
    OriginServer b(QHostAddress("127.0.0.2"), www.path());
    OriginServer otherPort(QHostAddress("127.0.0.1"), www.path());
    QVERIFY(a.listening() && b.listening() && otherPort.listening());

    QString entry;
    if (dash) {
        QVERIFY(testing::WriteStream(www.path(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f",
                                                   "dash", "-seg_duration", "2", "-use_template", "1", "-use_timeline", "1",
                                                   "manifest.mpd"}));
        QByteArray mpd = ReadAll(www.filePath("manifest.mpd"));
        const int open = mpd.indexOf('>', mpd.indexOf("<MPD"));
        QVERIFY(open > 0);
        mpd.insert(open + 1, "\n<BaseURL>" + b.url("/").toUtf8() + "</BaseURL>");
        a.files["/manifest.mpd"] = mpd;
        entry = "/manifest.mpd";
    } else {
        QVERIFY(WriteFile(www.filePath("key.bin"), QByteArray(16, 'k')));
        QVERIFY(WriteFile(www.filePath("key.info"), "/key\n" + QFile::encodeName(www.filePath("key.bin")) + "\n"));
        QVERIFY(testing::WriteStream(www.path(), QStringList{"-hls_key_info_file", "key.info"} + Hls("index.m3u8")));
        QByteArray list = ReadAll(www.filePath("index.m3u8"));
        // The key is asked of the site, which sends it on to another host;
        // the segments take turns between another host and another port.
        a.redirects["/key"] = {302, b.url("/key.bin")};
        for (int i = 0; i < 3; ++i)
            list.replace("seg" + QByteArray::number(i) + ".ts",
                         ((i % 2 ? otherPort : b).url("/seg" + QString::number(i) + ".ts")).toUtf8());
        a.files["/index.m3u8"] = list;
        entry = "/index.m3u8";
    }

    StreamDownloader engine;
    engine.SetRetryBaseMs(5);
    engine.SetRequestHeaders(kBrowser);
    const QString file = out.filePath("clip.mp4");
    const Outcome o = Run(engine, [&] { engine.BeginDownload(a.url(entry), file); });
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(QFileInfo(file).size() > 0);

    for (const auto &s : a.seen)
        QCOMPARE(s.cookie, QByteArray("a=1"));
    VerifyStranger(b.seen);
    if (!dash) {
        QCOMPARE(b.seenAt("/key.bin").size(), 1);
        VerifyStranger(otherPort.seen);
    } else {
        QVERIFY(b.seen.size() >= 4); // init and segments of each representation
    }
}

void TestOrigins::httpsStreamNamingHttp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("segment") << "segment";
    QTest::newRow("key") << "key";
    QTest::newRow("variant of a master") << "variant";
    QTest::newRow("DASH BaseURL") << "base";
}

void TestOrigins::httpsStreamNamingHttp()
{
    QFETCH(QString, kind);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    OriginServer secure(QHostAddress("127.0.0.1"), out.path(), &m_serverTls);
    OriginServer plain(QHostAddress("127.0.0.2"), out.path());
    QVERIFY(secure.listening() && plain.listening());
    const QByteArray clear = plain.url("/x").toUtf8();
    QString entry = "/a.m3u8";
    if (kind == "segment")
        secure.files[entry] = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXTINF:2,\n" + clear + "\n#EXT-X-ENDLIST\n";
    else if (kind == "key")
        secure.files[entry] = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + clear
                              + "\"\n#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n";
    else if (kind == "variant")
        secure.files[entry] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + clear + "\n";
    else {
        entry = "/a.mpd";
        secure.files[entry] = "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                              "mediaPresentationDuration=\"PT4S\"><BaseURL>" + clear + "/</BaseURL><Period>"
                              "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\"><SegmentTemplate "
                              "initialization=\"init.mp4\" media=\"s$Number$.m4s\" duration=\"2\" timescale=\"1\"/>"
                              "<Representation id=\"v\" bandwidth=\"100000\" width=\"160\" height=\"120\"/>"
                              "</AdaptationSet></Period></MPD>";
    }

    StreamDownloader engine;
    engine.SetRetryBaseMs(5);
    engine.SetRequestHeaders(kBrowser);
    const Outcome o = Run(engine, [&] { engine.BeginDownload(secure.url(entry), out.filePath("clip.mp4")); });
    QCOMPARE(o.error, QStringLiteral("insecure stream URL"));
    QVERIFY(plain.seen.isEmpty());
    QVERIFY(!QFile::exists(out.filePath("clip.mp4")));
}

QTEST_GUILESS_MAIN(TestOrigins)
#include "tst_origins.moc"
