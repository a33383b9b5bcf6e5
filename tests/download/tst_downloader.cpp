/*
 * Tests the DownloaderIII engine end to end against one shared local HttpServer. Each URL's path
 * and query pick the kind of response a row wants. A Recorder hooks the engine's four signals and
 * logs each one as an Event, together with FileSize() and Speed as they stood at that moment. Each
 * test can then match the order of events against a pattern and check the progress figures with
 * checkProgress. The server's counters (connections, requests, closedByPeerEarly, bodiesSent) are
 * read before and after a run, which shows what happened on the wire and not just what the engine
 * reported.
 */
#include "common/HttpServer.h"
#include "download/DownloaderIII.h"
#include "download/PartFile.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

using testing::body;
using testing::HttpServer;

// One recorded signal, in the order the engine emitted it.
struct Event
{
    char kind; // P progress, C complete, X cancelled, E error
    // Byte count carried by the signal; errors carry none, so they record 0.
    qint64 bytes;
    QString text;
    // Snapshot of engine.FileSize() taken inside the handler, not after the run.
    qint64 fileSize;
    // Snapshot of engine.Speed taken at the same moment as fileSize.
    qint32 speed;
};

// Records every event with the engine's figures as the handler saw them.
class Recorder
{
public:
    // Every lambda captures this, so the Recorder must stay alive while the engine can still emit.
    // Passing the engine as context object drops the connections when the engine is destroyed.
    explicit Recorder(DownloaderIII &engine)
    {
        QObject::connect(&engine, &DownloaderIII::DownloadProgress, &engine, [this, &engine](qint64 b) {
            events.append({'P', b, {}, engine.FileSize(), engine.Speed});
            // The hook runs after the event is appended, so a handler that cancels has its own P
            // already in events.
            if (onProgress)
                onProgress(b);
        });
        QObject::connect(&engine, &DownloaderIII::DownloadComplete, &engine, [this, &engine](qint64 b) {
            events.append({'C', b, {}, engine.FileSize(), engine.Speed});
        });
        QObject::connect(&engine, &DownloaderIII::DownloadCancelled, &engine, [this, &engine](qint64 b) {
            events.append({'X', b, {}, engine.FileSize(), engine.Speed});
        });
        QObject::connect(&engine, &DownloaderIII::DownloadError, &engine, [this, &engine](const QString &t) {
            events.append({'E', 0, t, engine.FileSize(), engine.Speed});
        });
    }

    // Concatenates the kinds in order, e.g. three reports then completion give "PPPC", for
    // matching with fullMatch.
    QString kinds() const
    {
        QString k;
        for (const Event &e : events)
            k += QLatin1Char(e.kind);
        return k;
    }
    // True once the latest event is terminal (C, X or E), so a qWaitFor on it stops at the first
    // end of a transfer.
    bool ended() const
    {
        return !events.isEmpty() && QByteArray("CXE").contains(events.last().kind);
    }
    // Searches from the newest event backwards. The pointer refers into events and is only good
    // until the next append.
    const Event *last(char kind) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    qint64 progressCount() const { return kinds().count(QLatin1Char('P')); }

    QList<Event> events;
    std::function<void(qint64)> onProgress;
};

// Yields "<missing>" when the file cannot be opened, so a missing file never equals an expected
// empty body from an n=0 row.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY and QCOMPARE here only return from this helper; the failure is still recorded against
// the running test.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Takes a free ephemeral port, then releases it when s goes out of scope, so a connect to it is
// expected to be refused.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort(); // nobody listens there once s is gone
}

// anchoredPattern forces the whole text to match: "P+C" accepts "PPC" but rejects "PPCP" or "C".
bool fullMatch(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Progress figures every handler may rely on: bytes only grow, the size is
// the stated one, and the speed never exceeds the bytes of one millisecond.
void checkProgress(const Recorder &rec, qint64 statedSize)
{
    qint64 previous = 0;
    for (const Event &e : rec.events) {
        if (e.kind != 'P')
            continue;
        QVERIFY2(e.bytes >= previous, qPrintable(QStringLiteral("%1 after %2").arg(e.bytes).arg(previous)));
        previous = e.bytes;
        // Rows without a stated length expect 0 here for every report.
        QCOMPARE(e.fileSize, statedSize);
        QVERIFY(e.speed >= 0);
        QVERIFY(e.speed <= e.bytes);
    }
}

// Ceiling in milliseconds for each qWaitFor, well above the 400 ms transfer timeouts some rows
// set.
constexpr int kWait = 10000;

} // namespace

// All slots share one server and one temporary folder, both made in initTestCase, so counters are
// compared against values taken at the start of each test.
class TestDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void download_data();
    void download();
    void targetCannotBeOpened_data();
    void targetCannotBeOpened();
    void cancel_data();
    void cancel();
    void newStartAbandonsThePrevious();
    void sizeQuery_data();
    void sizeQuery();
    void requestsBypassTheCache();
    void speedOf_data();
    void speedOf();
    void speedOfARealTransfer();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HttpServer> m_server;
};

void TestDownloader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<HttpServer>();
    // Port 0 would mean the server never started listening; every later slot depends on it.
    QVERIFY(m_server->port() != 0);
}

void TestDownloader::download_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("pattern");     // the events in order, as a pattern of P C X E
    QTest::addColumn<qint64>("statedSize");   // FileSize in every progress report
    QTest::addColumn<qint64>("fileBytes");    // leading bytes of body() the file ends with
    QTest::addColumn<QString>("errorText");   // part of the error text, if one is expected
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("handlerRunsEvents");

    // Builds a URL on the shared server from a path and query.
    const auto u = [this](const char *path) { return m_server->url(QString::fromLatin1(path)); };

    QTest::newRow("length stated")
        << u("/b?n=300000&pieces=3&gap=30") << "P+C" << qint64(300000) << qint64(300000) << "" << 0 << false;
    QTest::newRow("large body, length stated")
        << u("/b?n=9000000") << "P+C" << qint64(9000000) << qint64(9000000) << "" << 0 << false;
    QTest::newRow("no length, the close ends the body")
        << u("/b?n=300000&framing=nolen&pieces=3&gap=30") << "P+C" << qint64(0) << qint64(300000) << "" << 0 << false;
    QTest::newRow("chunked")
        << u("/b?n=300000&framing=chunked&pieces=5&gap=20") << "P+C" << qint64(0) << qint64(300000) << "" << 0 << false;
    // An empty body may produce no progress report at all, hence P* rather than P+.
    QTest::newRow("empty body")
        << u("/b?n=0") << "P*C" << qint64(0) << qint64(0) << "" << 0 << false;
    QTest::newRow("relative redirect")
        << u("/r/b?n=200000") << "P+C" << qint64(200000) << qint64(200000) << "" << 0 << false;
    QTest::newRow("two absolute redirects")
        << u("/ra/ra/b?n=200000&framing=chunked") << "P+C" << qint64(0) << qint64(200000) << "" << 0 << false;
    // The progress handler calls processEvents, so the engine is re-entered from the event loop
    // while it is inside its own signal.
    QTest::newRow("handler lets pending events run")
        << u("/b?n=2000000&pieces=8&gap=15") << "P+C" << qint64(2000000) << qint64(2000000) << "" << 0 << true;

    QTest::newRow("404") << u("/b?status=404") << "E" << qint64(0) << qint64(0) << "HTTP 404 Not Found" << 0 << false;
    QTest::newRow("500")
        << u("/b?status=500") << "E" << qint64(0) << qint64(0) << "HTTP 500 Internal Server Error" << 0 << false;
    QTest::newRow("redirect to a 404")
        << u("/r/b?status=404") << "E" << qint64(0) << qint64(0) << "HTTP 404 Not Found" << 0 << false;
    // The connection drops after 150000 bytes: those bytes must wait in the part file, and the
    // empty errorText accepts any message.
    QTest::newRow("cut mid-body, length stated")
        << u("/b?n=300000&pieces=6&gap=20&cut=150000") << "P*E" << qint64(300000) << qint64(150000) << "" << 0 << false;
    QTest::newRow("cut mid-body, chunked")
        << u("/b?n=300000&framing=chunked&pieces=6&gap=20&cut=150000") << "P*E" << qint64(0) << qint64(150000) << ""
        << 0 << false;
    // timeoutMs shortens the engine's transfer timeout to 400 ms, so the stall after 100000 bytes
    // ends in an error well inside kWait.
    QTest::newRow("server stalls past the transfer timeout")
        << u("/b?n=300000&stall=100000") << "P*E" << qint64(300000) << qint64(100000) << "timed out" << 400 << false;
    QTest::newRow("server never answers, past the transfer timeout")
        << u("/b?silent=1") << "E" << qint64(0) << qint64(0) << "timed out" << 400 << false;
    // Uses the released port from closedPort, so nothing answers there.
    QTest::newRow("connection refused")
        << QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()) << "E" << qint64(0) << qint64(0) << "refused"
        << 0 << false;
    // Fails on the scheme; the message must name it.
    QTest::newRow("not an HTTP URL")
        << QStringLiteral("ftp://127.0.0.1/x.flv") << "E" << qint64(0) << qint64(0) << "ftp" << 0 << false;
    // Only a non-empty message is required, since errorText "" matches any text.
    QTest::newRow("no host") << QStringLiteral("http:///x.flv") << "E" << qint64(0) << qint64(0) << "" << 0 << false;
}

void TestDownloader::download()
{
    QFETCH(QString, url);
    QFETCH(QString, pattern);
    QFETCH(qint64, statedSize);
    QFETCH(qint64, fileBytes);
    QFETCH(QString, errorText);
    QFETCH(int, timeoutMs);
    QFETCH(bool, handlerRunsEvents);

    // A longer file from an earlier run must leave no tail behind, and stays
    // whole until the new one is.
    const QString target = m_dir.filePath(QStringLiteral("clip.flv"));
    // Every row reuses clip.flv, so the part path is the same across rows.
    const QString part = download::PartFile::PartPath(target);
    // At 12000000 bytes the old file is longer than any body here (the largest is 9000000), so a
    // target that was not truncated would keep a tail.
    const QByteArray older(12000000, 'x');
    writeFile(target, older);
    // Clears any part file left by an earlier row, which would otherwise be resumed.
    DownloadEngine::RemovePartial(target);

    DownloaderIII engine;
    // Zero keeps the engine's own timeout.
    if (timeoutMs)
        engine.SetTransferTimeout(timeoutMs);
    Recorder rec(engine);
    if (handlerRunsEvents)
        rec.onProgress = [](qint64) { QCoreApplication::processEvents(); };

    engine.BeginDownload(url, target);
    // URL() and Filename() are set synchronously by BeginDownload, before any event.
    QCOMPARE(engine.URL(), url);
    QCOMPARE(engine.Filename(), target);
    QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
    // Once a terminal event has fired, the engine must no longer report a transfer in progress.
    QVERIFY(!engine.IsTransferring());

    QVERIFY2(fullMatch(pattern, rec.kinds()), qPrintable(rec.kinds()));
    checkProgress(rec, statedSize);
    QVERIFY(!engine.Cancelled);
    // On completion the target is exactly the first fileBytes of body() and the part file is gone.
    if (rec.last('C')) {
        QCOMPARE(readFile(target), body(fileBytes));
        QVERIFY(!QFile::exists(part));
    } else {
        // Without completion the target is byte for byte the older file.
        QVERIFY(readFile(target) == older);
        // What arrived waits in the .part for the next start; nothing, when nothing came.
        if (fileBytes > 0)
            QCOMPARE(readFile(part), body(fileBytes));
        else
            QVERIFY(!QFile::exists(part));
    }

    if (const Event *done = rec.last('C')) {
        // The completion signal and the last progress report both carry the final file length.
        QCOMPARE(done->bytes, fileBytes);
        if (const Event *p = rec.last('P'))
            QCOMPARE(p->bytes, fileBytes);
        QVERIFY(engine.LastError().isEmpty());
    }
    if (const Event *error = rec.last('E')) {
        QVERIFY(!error->text.isEmpty());
        QVERIFY2(error->text.contains(errorText, Qt::CaseInsensitive), qPrintable(error->text));
        // LastError() keeps the same text the error signal carried.
        QCOMPARE(engine.LastError(), error->text);
    }
}

void TestDownloader::targetCannotBeOpened_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("folder does not exist") << QStringLiteral("no such folder/clip.flv");
    QTest::newRow("a file stands where the folder should be") << QStringLiteral("plain file/clip.flv");
    QTest::newRow("folder without write permission") << QStringLiteral("read-only/clip.flv");
}

void TestDownloader::targetCannotBeOpened()
{
    QFETCH(QString, target);
    // A file named "plain file" makes "plain file/clip.flv" impossible to create.
    writeFile(m_dir.filePath(QStringLiteral("plain file")), "x");
    const QString readOnly = m_dir.filePath(QStringLiteral("read-only"));
    QDir().mkpath(readOnly);
    // Owner may read and enter the folder but not write, so creating the target fails. This runs
    // in every row, which does no harm.
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // With effective uid 0 the write would succeed, so that row is skipped.
    if (target.startsWith(QLatin1String("read-only")) && ::geteuid() == 0)
        QSKIP("permissions do not bind root");
    const QString path = m_dir.filePath(target);
    // Baseline for proving that no connection is opened when the target fails.
    const int connectionsBefore = m_server->connections;

    DownloaderIII engine;
    Recorder rec(engine);
    engine.BeginDownload(m_server->url(QStringLiteral("/b?n=1000")), path);

    // The error comes from inside the call, and it is the only event.
    QCOMPARE(rec.kinds(), QStringLiteral("E"));
    QVERIFY(!rec.events.first().text.isEmpty());
    QCOMPARE(engine.LastError(), rec.events.first().text);
    QVERIFY(!engine.IsTransferring());
    // Waits for any late event or connection to show before checking again.
    QTest::qWait(100);
    QCOMPARE(rec.kinds(), QStringLiteral("E"));
    QCOMPARE(m_server->connections, connectionsBefore);
    QVERIFY(!QFile::exists(path));
}

// The rows with stall hold the transfer open after 200000 bytes, as the stall row in download_data
// implies, so the cancel lands while data is pending.
void TestDownloader::cancel_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("insideHandler");
    QTest::addColumn<bool>("waitForData");

    QTest::newRow("mid-transfer, from the event loop") << "/b?n=1000000&stall=200000" << false << true;
    QTest::newRow("mid-transfer, inside a progress handler") << "/b?n=1000000&stall=200000" << true << true;
    QTest::newRow("mid-transfer, chunked") << "/b?n=1000000&framing=chunked&stall=200000" << false << true;
    QTest::newRow("before the first data") << "/b?silent=1" << false << false;
}

void TestDownloader::cancel()
{
    QFETCH(QString, path);
    QFETCH(bool, insideHandler);
    QFETCH(bool, waitForData);

    const QString target = m_dir.filePath(QStringLiteral("cancelled.flv"));
    const QByteArray older(3000000, 'x');
    writeFile(target, older);
    DownloadEngine::RemovePartial(target);
    const QString part = download::PartFile::PartPath(target);
    // Baselines for proving that the cancel hung up the connection and that the request reached
    // the server.
    const int hungUpBefore = m_server->closedByPeerEarly;
    const int requestsBefore = m_server->requests.size();

    DownloaderIII engine;
    Recorder rec(engine);
    bool cancelResult = false;
    if (insideHandler) {
        rec.onProgress = [&](qint64 bytes) {
            // The Cancelled guard keeps CancelAllDownload to one call, and bytes > 0 skips a
            // report made before any data.
            if (bytes > 0 && !engine.Cancelled)
                cancelResult = engine.CancelAllDownload();
        };
    }
    engine.BeginDownload(m_server->url(path), target);

    if (waitForData) {
        QVERIFY(QTest::qWaitFor([&] { return rec.last('P') && rec.last('P')->bytes > 0; }, kWait));
    } else {
        // The request has landed; the server never answers it.
        QVERIFY(QTest::qWaitFor([&] { return m_server->requests.size() > requestsBefore; }, kWait));
    }
    if (!insideHandler)
        cancelResult = engine.CancelAllDownload();

    // CancelAllDownload must return true whether it was called from the event loop or from inside
    // the handler.
    QVERIFY(cancelResult);
    QVERIFY(engine.Cancelled);
    QVERIFY(!engine.IsTransferring());
    QVERIFY2(fullMatch(QStringLiteral("P*X"), rec.kinds()), qPrintable(rec.kinds()));
    const qint64 reported = rec.last('X')->bytes;
    // The cancel signal repeats the byte count of the last progress report, or 0 when none came.
    QCOMPARE(reported, rec.last('P') ? rec.last('P')->bytes : qint64(0));
    if (waitForData)
        QVERIFY(reported > 0);

    // What arrived stays in the .part, and nothing else; the old file is whole.
    QVERIFY(readFile(target) == older);
    const QByteArray onDisk = waitForData ? readFile(part) : QByteArray();
    // The part file may hold more than was last reported, but it must still be a prefix of body().
    QVERIFY(onDisk.size() >= reported);
    QCOMPARE(onDisk, body(onDisk.size()));
    if (!waitForData)
        QVERIFY(!QFile::exists(part));

    // The connection is gone and the abandoned transfer says nothing more.
    QVERIFY(QTest::qWaitFor([&] { return m_server->closedByPeerEarly > hungUpBefore; }, kWait));
    // Lets any signal still queued from the abandoned transfer arrive, so the second check would
    // catch it.
    QCoreApplication::processEvents();
    QVERIFY2(fullMatch(QStringLiteral("P*X"), rec.kinds()), qPrintable(rec.kinds()));
    // The part file must not have grown after the cancel.
    QCOMPARE(QFile::exists(part) ? readFile(part) : QByteArray(), onDisk);
}

void TestDownloader::newStartAbandonsThePrevious()
{
    const QString first = m_dir.filePath(QStringLiteral("first.flv"));
    const QString second = m_dir.filePath(QStringLiteral("second.flv"));
    const int hungUpBefore = m_server->closedByPeerEarly;

    DownloaderIII engine;
    Recorder rec(engine);
    engine.BeginDownload(m_server->url(QStringLiteral("/b?n=1000000&stall=100000")), first);
    // The first transfer has data and then stalls, so it is still live when the second start
    // comes.
    QVERIFY(QTest::qWaitFor([&] { return rec.last('P') && rec.last('P')->bytes > 0; }, kWait));
    // Events from this index on belong to the time after the restart.
    const int before = rec.events.size();

    // A second BeginDownload is called without any cancel first.
    engine.BeginDownload(m_server->url(QStringLiteral("/b?n=5000")), second);
    QCOMPARE(engine.Filename(), second);
    QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return m_server->closedByPeerEarly > hungUpBefore; }, kWait));

    // Only the second transfer speaks after the restart.
    const QList<Event> after = rec.events.mid(before);
    QString kinds;
    for (const Event &e : after) {
        kinds += QLatin1Char(e.kind);
        // Any count above 5000 could only come from the abandoned first transfer.
        QVERIFY(e.bytes <= 5000);
    }
    QVERIFY2(fullMatch(QStringLiteral("P+C"), kinds), qPrintable(kinds));
    QCOMPARE(readFile(second), body(5000));
    // The first target was never finished, so it must not exist; what it got stays in its part
    // file as a prefix of body().
    QVERIFY(!QFile::exists(first));
    const QByteArray abandoned = readFile(download::PartFile::PartPath(first));
    QCOMPARE(abandoned, body(abandoned.size()));
}

void TestDownloader::sizeQuery_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("statedSize");
    // stopsEarly: the stated length is learned and the connection is dropped before the body has
    // all been sent.
    QTest::addColumn<bool>("stopsEarly");

    // The stated bodies come slowly, so a query that read them to the end shows.
    QTest::newRow("length stated") << "/b?n=2000000&pieces=40&gap=25" << "P" << qint64(2000000) << true;
    QTest::newRow("length stated behind a redirect")
        << "/r/b?n=2000000&pieces=40&gap=25" << "P" << qint64(2000000) << true;
    // Without a stated length the body is read to the end and the size stays unknown.
    QTest::newRow("no length") << "/b?n=3000000&framing=nolen&pieces=3&gap=30" << "P*" << qint64(0) << false;
    QTest::newRow("chunked") << "/b?n=3000000&framing=chunked&pieces=3&gap=30" << "P*" << qint64(0) << false;
    QTest::newRow("404") << "/b?status=404" << "E" << qint64(0) << false;
}

void TestDownloader::sizeQuery()
{
    QFETCH(QString, path);
    QFETCH(QString, pattern);
    QFETCH(qint64, statedSize);
    QFETCH(bool, stopsEarly);

    const int hungUpBefore = m_server->closedByPeerEarly;
    // bodiesSent counts bodies the server finished sending, which tells a full read from an early
    // hang-up.
    const int bodiesBefore = m_server->bodiesSent;
    // File list taken before the query, to prove the query writes nothing into the folder.
    const QStringList filesBefore = QDir(m_dir.path()).entryList(QDir::Files);

    DownloaderIII engine;
    Recorder rec(engine);
    const QString url = m_server->url(path);
    engine.GetURLFileSize(url);
    QCOMPARE(engine.URL(), url);
    // The query sets Filename() to "temp" plus five or six digits, optionally followed by " AM" or
    // " PM".
    QVERIFY2(fullMatch(QStringLiteral("temp\\d{5,6}( [AP]M)?"), engine.Filename()), qPrintable(engine.Filename()));

    QVERIFY(QTest::qWaitFor([&] { return !engine.IsTransferring(); }, kWait));
    if (stopsEarly)
        QVERIFY(QTest::qWaitFor([&] { return m_server->closedByPeerEarly > hungUpBefore; }, kWait));
    // Lets a late signal from the dropped reply arrive before the events are checked.
    QCoreApplication::processEvents();

    QVERIFY2(fullMatch(pattern, rec.kinds()), qPrintable(rec.kinds()));
    checkProgress(rec, statedSize);
    if (stopsEarly) {
        QCOMPARE(engine.FileSize(), statedSize);
        // An unchanged count means the engine hung up before the slow body was complete.
        QCOMPARE(m_server->bodiesSent, bodiesBefore);
    } else if (pattern != QLatin1String("E")) {
        QCOMPARE(m_server->bodiesSent, bodiesBefore + 1); // read to the end, then dropped
        // With no stated length the query reports size 0.
        QCOMPARE(engine.FileSize(), qint64(0));
    }
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), filesBefore);
}

// A redirect followed by a body means two requests, and each must carry the no-cache header. The
// header name is compared case-insensitively by lowering the whole head first.
void TestDownloader::requestsBypassTheCache()
{
    DownloaderIII engine;
    Recorder rec(engine);
    const int before = m_server->requests.size();
    engine.BeginDownload(m_server->url(QStringLiteral("/r/b?n=10")), m_dir.filePath(QStringLiteral("c.flv")));
    QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
    QCOMPARE(m_server->requests.size(), before + 2);
    for (const QByteArray &head : m_server->requests.mid(before))
        QVERIFY2(head.toLower().contains("cache-control: no-cache"), head.constData());
}

void TestDownloader::speedOf_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint32>("speed");

    QTest::newRow("1,000,000 bytes in 2,000 ms") << qint64(1000000) << qint64(2000) << 500;
    QTest::newRow("no tick yet counts as one millisecond") << qint64(4096) << qint64(0) << 4096;
    QTest::newRow("a clock that went back counts as one millisecond") << qint64(4096) << qint64(-3) << 4096;
    QTest::newRow("nothing read") << qint64(0) << qint64(0) << 0;
    QTest::newRow("1.5 rounds to 2") << qint64(3) << qint64(2) << 2;
    QTest::newRow("2.5 rounds to 2") << qint64(5) << qint64(2) << 2;
    QTest::newRow("3.5 rounds to 4") << qint64(7) << qint64(2) << 4;
    QTest::newRow("a third rounds down") << qint64(1) << qint64(3) << 0;
    QTest::newRow("two thirds round up") << qint64(2) << qint64(3) << 1;
    // 2^40 bytes in 1 ms overflows qint32, so the result is capped at 2147483647.
    QTest::newRow("past 32 bits stops at the largest figure") << (qint64(1) << 40) << qint64(1) << 2147483647;
    QTest::newRow("a whole day of a 3 GiB file")
        << qint64(3) * 1024 * 1024 * 1024 << qint64(86400000) << 37;
}

void TestDownloader::speedOf()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint32, speed);
    QCOMPARE(DownloaderIII::SpeedOf(bytes, elapsedMs), speed);
}

void TestDownloader::speedOfARealTransfer()
{
    // The server spends at least 3 gaps of 100 ms on the body, so the average
    // cannot exceed 400000 bytes / 300 ms; a slower machine only lowers it.
    DownloaderIII engine;
    Recorder rec(engine);
    engine.BeginDownload(m_server->url(QStringLiteral("/b?n=400000&pieces=4&gap=100")),
                         m_dir.filePath(QStringLiteral("speed.flv")));
    QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
    QCOMPARE(rec.kinds().back(), QLatin1Char('C'));
    const Event *last = rec.last('P');
    QVERIFY(last);
    QCOMPARE(last->bytes, qint64(400000));
    // 400000/300 is 1333 in integer division; the +1 leaves room for rounding up from 1333.33.
    QVERIFY2(last->speed >= 1 && last->speed <= 400000 / 300 + 1, qPrintable(QString::number(last->speed)));
    // After completion engine.Speed still holds the figure from the final progress report.
    QCOMPARE(engine.Speed, last->speed);
}

// The guiless main runs the tests on a QCoreApplication. The moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
