// The engines against a real server on 127.0.0.1 that answers ranges:
// pieces over several connections, retries, resume from the .part and its
// map, and the files around a download that must stay as they are.
#include "download/DownloaderIII.h"
#include "download/MultiDownloader.h"
#include "download/PartFile.h"
#include "tests/download/RangeServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace {

using testing::RangeServer;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kWait = 30000;

// Collects every signal an engine emits during one run. Each signal appends one letter to kinds (P
// progress, C complete, X cancelled, E error), so the last letter is the outcome and the string
// keeps the order. The connections use the engine as their context, so they are dropped when that
// engine is destroyed. This lets a test replace the engine and attach a new Recorder.
struct Recorder
{
    explicit Recorder(DownloadEngine &e)
    {
        QObject::connect(&e, &DownloadEngine::DownloadProgress, &e, [this](qint64 b) {
            kinds += QLatin1Char('P');
            progress << b;
            // The hook runs inside the progress signal, so a test can act at the moment the first
            // bytes arrive, for example by cancelling.
            if (onProgress)
                onProgress(b);
        });
        QObject::connect(&e, &DownloadEngine::DownloadComplete, &e, [this](qint64 b) {
            kinds += QLatin1Char('C');
            completed = b;
        });
        // The cancelled count is ignored; only the fact that the run was cancelled is kept.
        QObject::connect(&e, &DownloadEngine::DownloadCancelled, &e, [this](qint64) { kinds += QLatin1Char('X'); });
        QObject::connect(&e, &DownloadEngine::DownloadError, &e, [this](const QString &t) {
            kinds += QLatin1Char('E');
            error = t;
        });
        // attempt is the retry number the engine reports; download() checks that it lies between 1
        // and the retry limit.
        QObject::connect(&e, &DownloadEngine::Retrying, &e, [this](int attempt) {
            attempts << attempt;
            if (onRetry)
                onRetry(attempt);
        });
    }
    // A run has ended when its last event is terminal. Progress after a terminal letter would make
    // this false again, so the wait in each test also requires the terminal event to come last.
    bool ended() const { return kinds.endsWith(QLatin1Char('C')) || kinds.endsWith(QLatin1Char('E')) || kinds.endsWith(QLatin1Char('X')); }
    // Empty before any event; otherwise the last letter, such as "C" for "PPPC".
    QString outcome() const { return kinds.isEmpty() ? QString() : kinds.right(1); }

    QString kinds;
    QList<qint64> progress;
    QList<int> attempts;
    // Stays -1 unless DownloadComplete fired, so a completion that was never reported cannot match
    // a real byte count.
    qint64 completed = -1;
    QString error;
    std::function<void(qint64)> onProgress;
    std::function<void(int)> onRetry;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as the marker instead of as empty bytes, so a missing
    // file does not silently equal an empty expectation.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Whether a request since the from-th asked for the file from past its start.
bool askedToContinue(const RangeServer &server, int from)
{
    // Matches only a Range header whose start offset begins with a nonzero digit. "bytes=0-" is a
    // fresh start and does not match, while "bytes=3500000-" does. Requests before index from are
    // skipped, so a test can look only at the second start.
    static const QRegularExpression continuing(QStringLiteral("\\r\\nRange: bytes=[1-9]"));
    for (int i = from; i < server.requests.size(); ++i)
        if (continuing.match(QString::fromLatin1(server.requests[i])).hasMatch())
            return true;
    return false;
}

// 0 selects the single-connection engine; any other count builds a MultiDownloader with that many
// connections.
std::unique_ptr<DownloadEngine> makeEngine(int connections)
{
    if (connections == 0)
        return std::make_unique<DownloaderIII>();
    auto m = std::make_unique<MultiDownloader>();
    m->SetConnections(connections);
    // A loopback server is faster than the line the probe looks for: here
    // the other connections join at once, as on a limited line.
    m->SetProbeTime(0);
    return m;
}

} // namespace

class TestMultiDownloader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A fresh server is made in init for each test row, so its request log and version start anew
    // every time.
    std::unique_ptr<RangeServer> m_server;

    // Every download goes under the "in" folder, so the "outside" folder can be checked for files
    // it must not gain.
    QString target(const QString &name) { return m_dir.filePath(QStringLiteral("in/") + name); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Qt runs init before each row. Removing both folders first keeps files left by an earlier
        // row, such as a .part or a symlink, from affecting the next one.
        QDir(m_dir.filePath(QStringLiteral("in"))).removeRecursively();
        QDir(m_dir.filePath(QStringLiteral("outside"))).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("in"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("outside"))));
        m_server = std::make_unique<RangeServer>();
    }

    void download_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("connections"); // 0: the single-connection engine
        QTest::addColumn<int>("retryLimit");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QString>("outcome");  // C or E
        QTest::addColumn<QString>("words");    // part of the error text
        QTest::addColumn<int>("retries");      // Retrying events, -1 for any number above 0
        QTest::addColumn<bool>("parallel");    // more than one connection at once

        const qint64 big = 8 * kMiB;
        // Builds "/f/<size>/a.mp4<query>"; download() later reads the size back out of this path.
        const auto f = [](qint64 n, const char *query = "") {
            return QStringLiteral("/f/%1/a.mp4%2").arg(n).arg(QLatin1String(query));
        };
        // Columns in order: path, connections, retry limit, expected size (0 for none), outcome,
        // error words, retry count, parallel.
        QTest::newRow("ranges honoured, eight connections") << f(big) << 8 << 5 << qint64(0) << "C" << "" << 0 << true;
        QTest::newRow("ranges honoured, Last-Modified only")
            << f(big, "?validator=lm") << 8 << 5 << qint64(0) << "C" << "" << 0 << true;
        QTest::newRow("ranges ignored: one connection")
            << f(big, "?ranges=0") << 8 << 5 << qint64(0) << "C" << "" << 0 << false;
        QTest::newRow("small file: one connection") << f(300000) << 8 << 5 << qint64(0) << "C" << "" << 0 << false;
        QTest::newRow("one connection asked") << f(big) << 1 << 5 << qint64(0) << "C" << "" << 0 << false;
        QTest::newRow("first answer without a length")
            << f(big, "?probe=open") << 8 << 5 << qint64(0) << "C" << "" << 0 << false;
        QTest::newRow("reset in the middle of a piece")
            << f(big, "?resetat=3500000") << 8 << 5 << qint64(0) << "C" << "" << 1 << true;
        QTest::newRow("reset, one connection, resumed by range")
            << f(big, "?resetat=3500000") << 1 << 5 << qint64(0) << "C" << "" << 1 << false;
        QTest::newRow("reset with retries off") << f(big, "?resetat=3500000") << 1 << 0 << qint64(0) << "E"
                                                << "closed|reset" << 0 << false;
        QTest::newRow("one slow connection among eight")
            << f(big, "?slow=3") << 8 << 5 << qint64(0) << "C" << "" << 0 << true;
        QTest::newRow("404 fails at once") << f(big, "?status=404&times=99") << 8 << 5 << qint64(0) << "E" << "404" << 0
                                           << false;
        QTest::newRow("410 fails at once") << f(big, "?status=410&times=99") << 1 << 5 << qint64(0) << "E" << "410" << 0
                                           << false;
        QTest::newRow("500 twice, then the file") << f(big, "?status=500&times=2") << 8 << 5 << qint64(0) << "C" << ""
                                                  << 2 << true;
        // With a limit of five and a status that never clears, exactly five Retrying events come
        // before the error.
        QTest::newRow("500 for ever: five retries") << f(big, "?status=500&times=99") << 8 << 5 << qint64(0) << "E"
                                                    << "500" << 5 << false;
        QTest::newRow("429 with Retry-After, then the file")
            << f(big, "?status=429&times=1&after=1") << 8 << 5 << qint64(0) << "C" << "" << 1 << true;
        QTest::newRow("408 is retried") << f(300000, "?status=408&times=1") << 1 << 5 << qint64(0) << "C" << "" << 1
                                        << false;
        QTest::newRow("204 is no file") << f(big, "?status=204&times=99") << 1 << 5 << qint64(0) << "E" << "204" << 0
                                        << false;
        QTest::newRow("304 is no file") << f(big, "?status=304&times=99") << 1 << 5 << qint64(0) << "E" << "304" << 0
                                        << false;
        QTest::newRow("empty body where 2 MB was expected")
            << f(2000000, "?empty=1") << 1 << 5 << qint64(2000000) << "E" << "empty" << 0 << false;
        QTest::newRow("empty body through the single engine")
            << f(2000000, "?empty=1") << 0 << 0 << qint64(2000000) << "E" << "empty" << 0 << false;
        QTest::newRow("short body, ranges ignored")
            << f(500000, "?ranges=0&short=200000&times=99") << 1 << 2 << qint64(0) << "E" << "closed" << 2 << false;
        QTest::newRow("short body, single engine")
            << f(500000, "?ranges=0&short=200000&times=99") << 0 << 0 << qint64(0) << "E" << "closed" << 0 << false;
    }
    void download()
    {
        QFETCH(QString, path);
        QFETCH(int, connections);
        QFETCH(int, retryLimit);
        QFETCH(qint64, expectedSize);
        QFETCH(QString, outcome);
        QFETCH(QString, words);
        QFETCH(int, retries);
        QFETCH(bool, parallel);

        // The retry base of 10 ms and the Retry-After cap of 1000 ms keep retry waits short; the
        // 429 row asks for a wait of 1.
        auto engine = makeEngine(connections);
        engine->SetRetryLimit(retryLimit);
        engine->SetRetryBaseMs(10);
        engine->SetMaxRetryAfterMs(1000);
        engine->SetExpectedSize(expectedSize);
        Recorder rec(*engine);
        const QString file = target(QStringLiteral("a.mp4"));
        engine->BeginDownload(m_server->url(path), file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QVERIFY(!engine->IsTransferring());
        QCOMPARE(rec.outcome(), outcome);

        // For path "/f/8388608/a.mp4?ranges=0", path() is "/f/8388608". Section 2 of that, split
        // on '/', is "8388608", the size the server serves.
        const qint64 n = QFileInfo(path).path().section(QLatin1Char('/'), 2, 2).toLongLong();
        // Progress only grows (nothing here restarts) and the last report is the whole count.
        for (int i = 1; i < rec.progress.size(); ++i)
            QVERIFY(rec.progress[i] >= rec.progress[i - 1]);
        // -1 in the column means any nonzero number of retries is accepted.
        if (retries >= 0)
            QCOMPARE(rec.attempts.size(), retries);
        else
            QVERIFY(!rec.attempts.isEmpty());
        for (int i = 0; i < rec.attempts.size(); ++i)
            QVERIFY(rec.attempts[i] >= 1 && rec.attempts[i] <= qMax(1, retryLimit));

        if (outcome == QLatin1String("C")) {
            QCOMPARE(rec.completed, n);
            QCOMPARE(rec.progress.last(), n);
            // The probe=open row gets a first answer without a length, so FileSize stays 0 even
            // though the file completes.
            QCOMPARE(engine->FileSize(), path.contains(QLatin1String("probe=open")) ? 0 : n);
            QVERIFY(readFile(file) == m_server->content(n));
            // After a complete download, both the .part and its map must be gone.
            QVERIFY(!QFile::exists(download::PartFile::PartPath(file)));
            QVERIFY(!QFile::exists(download::PartFile::MapPath(file)));
        } else {
            QVERIFY(!QFile::exists(file));
            bool named = false;
            // words may hold alternatives split by '|'. One match, ignoring case, is enough.
            for (const QString &w : words.split(QLatin1Char('|')))
                named = named || rec.error.contains(w, Qt::CaseInsensitive);
            QVERIFY2(named, qPrintable(rec.error));
            // LastError must report the same text the error signal carried.
            QCOMPARE(engine->LastError(), rec.error);
        }
        // qobject_cast gives null for the single engine, so peak connections are checked only for
        // MultiDownloader.
        if (auto *m = qobject_cast<MultiDownloader *>(engine.get())) {
            if (parallel)
                QVERIFY2(m->PeakConnections() > 1, qPrintable(QString::number(m->PeakConnections())));
            else if (outcome == QLatin1String("C"))
                QCOMPARE(m->PeakConnections(), 1);
        }
        // With one connection, no retries and no reset, no request should carry a Range header at
        // all. A row with retries or resets may legitimately resume by range.
        if (connections == 1 && rec.attempts.isEmpty() && !path.contains(QLatin1String("resetat")))
            QCOMPARE(m_server->countWith("Range"), 0); // one connection asks for the whole file
    }

    // Whether the first connection's rate lets the others join; the
    // thresholds lie beyond any rate, so the outcome does not hang on timing.
    void firstConnectionAlone_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("spreadBelow");
        QTest::addColumn<bool>("parallel");
        // A threshold of 0 is below no rate, so the first connection always stays alone. The
        // maximum qint64 is above every rate, so the others always join.
        const qint64 never = 0;
        const qint64 always = std::numeric_limits<qint64>::max();
        QTest::newRow("fast enough: stays alone") << "?slow=1" << never << false;
        QTest::newRow("too slow: the others join") << "?slow=1" << always << true;
        QTest::newRow("too slow, Last-Modified only") << "?slow=1&validator=lm" << always << true;
        QTest::newRow("too slow, ranges ignored: nobody joins") << "?slow=1&ranges=0" << always << false;
    }
    void firstConnectionAlone()
    {
        QFETCH(QString, query);
        QFETCH(qint64, spreadBelow);
        QFETCH(bool, parallel);
        // The 2 MiB file is twice the split threshold set below. With a 50 ms probe, the first
        // connection's rate is measured before any decision.
        const qint64 n = 2 * kMiB;
        MultiDownloader engine;
        engine.SetSplitThreshold(kMiB);
        engine.SetProbeTime(50);
        // SpreadBelow is the threshold the probe compares against, taken from the row.
        engine.SetSpreadBelow(spreadBelow);
        Recorder rec(engine);
        const QString file = target(QStringLiteral("p.mp4"));
        engine.BeginDownload(m_server->url(QStringLiteral("/f/%1/p.mp4").arg(n) + query), file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QCOMPARE(rec.outcome(), QStringLiteral("C"));
        QVERIFY(readFile(file) == m_server->content(n));
        // Peak connections above one must match the row's expectation exactly, in both directions.
        QCOMPARE(engine.PeakConnections() > 1, parallel);
        // Alone, the first request fetches every byte.
        QCOMPARE(m_server->requests.size() > 1, parallel);
    }

    // The file changes on the server between two attempts: the bytes of
    // the old one must not mix with the new.
    void validatorChanges_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<int>("connections");
        QTest::newRow("ETag, eight connections") << "etag" << 8;
        QTest::newRow("ETag, one connection") << "etag" << 1;
        QTest::newRow("Last-Modified, eight connections") << "lm" << 8;
        QTest::newRow("Last-Modified, one connection") << "lm" << 1;
    }
    void validatorChanges()
    {
        QFETCH(QString, validator);
        QFETCH(int, connections);
        const qint64 n = 8 * kMiB;
        auto engine = makeEngine(connections);
        engine->SetRetryBaseMs(10);
        Recorder rec(*engine);
        // The first retry after the reset at byte 5000000 switches the server to version 2. The
        // bytes read before that come from the old version.
        rec.onRetry = [this](int) { m_server->version = 2; };
        const QString file = target(QStringLiteral("v.mp4"));
        engine->BeginDownload(m_server->url(QStringLiteral("/f/%1/v.mp4?resetat=5000000&validator=%2").arg(n).arg(validator)),
                              file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QCOMPARE(rec.outcome(), QStringLiteral("C"));
        // Proves a retry happened, since only onRetry sets version 2.
        QCOMPARE(m_server->version, 2);
        // The whole file must equal version 2's content, so no bytes of the old version remain
        // mixed in.
        QVERIFY(readFile(file) == m_server->content(n));
        // At least one request carried If-Range, which is how the engine ties its continuation to
        // the old version's validator.
        QVERIFY(m_server->countWith("If-Range") >= 1);
    }

    void resume_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("newEngine"); // as after a restart of the program
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("changeFile"); // the server's file changes while stopped
        QTest::addColumn<bool>("rangeExpected"); // the second start asks for a range
        // Every row expects a Range request on the second start, including the ones where the file
        // changed or where ranges are ignored.
        QTest::newRow("same engine, one connection") << 1 << false << "?slow=1" << false << true;
        QTest::newRow("new engine, one connection") << 1 << true << "?slow=1" << false << true;
        QTest::newRow("new engine, eight connections") << 8 << true << "?slow=1" << false << true;
        QTest::newRow("single engine, new object") << 0 << true << "?slow=1" << false << true;
        QTest::newRow("Last-Modified only") << 1 << true << "?slow=1&validator=lm" << false << true;
        QTest::newRow("no validator at all") << 1 << true << "?slow=1&validator=none" << false << true;
        QTest::newRow("file changed meanwhile") << 1 << true << "?slow=1" << true << true;
        QTest::newRow("file changed, eight connections") << 8 << true << "?slow=1" << true << true;
        QTest::newRow("server ignores ranges") << 1 << true << "?slow=1&ranges=0" << false << true;
    }
    void resume()
    {
        QFETCH(int, connections);
        QFETCH(bool, newEngine);
        QFETCH(QString, query);
        QFETCH(bool, changeFile);
        QFETCH(bool, rangeExpected);
        // 6 MiB served slowly, so the cancel at the first bytes lands long before the end.
        const qint64 n = 6 * kMiB;
        const QString url = m_server->url(QStringLiteral("/f/%1/r.mp4").arg(n) + query);
        const QString file = target(QStringLiteral("r.mp4"));

        auto engine = makeEngine(connections);
        Recorder rec(*engine);
        // Cancels at the first nonzero progress. The Cancelled check keeps later progress events
        // from calling CancelAllDownload again.
        rec.onProgress = [&](qint64 b) {
            if (b > 0 && !engine->Cancelled)
                engine->CancelAllDownload();
        };
        engine->BeginDownload(url, file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QCOMPARE(rec.outcome(), QStringLiteral("X"));
        // A cancelled run leaves no final file, but it leaves a non-empty .part and its map for
        // the next start.
        QVERIFY(!QFile::exists(file));
        const QString part = download::PartFile::PartPath(file);
        QVERIFY(QFileInfo(part).isFile());
        QVERIFY(QFileInfo(download::PartFile::MapPath(file)).isFile());
        QVERIFY(QFileInfo(part).size() > 0);

        // Changing the version changes the server's content and validator while the download is
        // stopped. The check below then requires the new version's bytes.
        if (changeFile)
            m_server->version = 3;
        const int before = m_server->requests.size();
        // The lambda captures engine by reference to the unique_ptr, so left in place it would
        // cancel the replacement engine too.
        rec.onProgress = nullptr;
        // A new object can only learn about the earlier bytes from the .part and map on disk, as
        // after a restart.
        if (newEngine)
            engine = makeEngine(connections);
        Recorder again(*engine);
        engine->BeginDownload(url, file);
        QVERIFY(QTest::qWaitFor([&] { return again.ended(); }, kWait));
        QCOMPARE(again.outcome(), QStringLiteral("C"));
        QVERIFY(readFile(file) == m_server->content(n));
        QVERIFY(!QFile::exists(part));
        QVERIFY(!QFile::exists(download::PartFile::MapPath(file)));
        // The second start asked to continue, not to start over.
        QCOMPARE(askedToContinue(*m_server, before), rangeExpected);
        // With validator=none there is nothing to send in If-Range, so that check is skipped.
        if (!query.contains(QLatin1String("validator=none")))
            QVERIFY(m_server->countWith("If-Range", before) >= 1);
    }

    // A .part goes on only with a download of its own URL: a signed URL
    // with a new query continues it; another path or port, or a map that
    // names no URL, never does, and the .part stays as it was. No
    // validator here, so that only the URL tells the files apart.
    void partBelongsToItsUrl_data()
    {
        // The first start is always the same URL, cancelled at its first bytes. Each row changes
        // one thing for the second start.
        QTest::addColumn<QString>("second"); // how the second start differs
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("continued");
        QTest::newRow("same URL") << "same" << "C" << true;
        QTest::newRow("another query") << "query" << "C" << true;
        QTest::newRow("another path") << "path" << "E" << false;
        QTest::newRow("another port") << "port" << "E" << false;
        QTest::newRow("map of the version before") << "old map" << "E" << false;
        QTest::newRow("another length offered") << "length" << "C" << false;
    }
    void partBelongsToItsUrl()
    {
        QFETCH(QString, second);
        QFETCH(QString, outcome);
        QFETCH(bool, continued);
        const qint64 n = 6 * kMiB;
        const QString path = QStringLiteral("/f/%1/p.mp4").arg(n);
        // validator=none keeps ETag and Last-Modified out, and sig=1 stands for the signature part
        // of the query.
        const QString first = m_server->url(path + QStringLiteral("?slow=1&validator=none&sig=1"));
        const QString file = target(QStringLiteral("p.mp4"));
        const QString mapPath = download::PartFile::MapPath(file);
        {
            MultiDownloader engine;
            engine.SetConnections(1);
            Recorder rec(engine);
            rec.onProgress = [&](qint64 b) {
                if (b > 0 && !engine.Cancelled)
                    engine.CancelAllDownload();
            };
            engine.BeginDownload(first, file);
            QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
            QCOMPARE(rec.outcome(), QStringLiteral("X"));
        }
        if (second == QLatin1String("old map")) {
            // The same map as the version before wrote it: no URL line.
            QByteArray map = readFile(mapPath);
            // The current map starts with a version-2 header line followed by a url line.
            QVERIFY(map.startsWith("strimble-part-map 2\nurl "));
            // "strimble-part-map 2\n" is 20 bytes, so the search from index 20 finds the end of
            // the url line. Everything after it is kept under a version-1 header, which is a map
            // that names no URL.
            map = "strimble-part-map 1\n" + map.mid(map.indexOf('\n', 20) + 1);
            writeFile(mapPath, map);
        }
        // Snapshots of the .part and map taken here are compared at the end to prove a refused
        // start left them untouched.
        const QByteArray part = readFile(download::PartFile::PartPath(file));
        const QByteArray map = readFile(mapPath);
        QVERIFY(!part.isEmpty());

        // A second server listens on another port; its empty request log proves a refused start
        // never contacted it.
        RangeServer otherPort;
        QString url = first;
        if (second == QLatin1String("query"))
            url = m_server->url(path + QStringLiteral("?validator=none&sig=2"));
        else if (second == QLatin1String("path"))
            url = m_server->url(QStringLiteral("/f/%1/q.mp4?validator=none&sig=1").arg(n));
        else if (second == QLatin1String("port"))
            url = otherPort.url(path + QStringLiteral("?slow=1&validator=none&sig=1"));
        const int before = m_server->requests.size();
        MultiDownloader engine;
        engine.SetConnections(1);
        if (second == QLatin1String("length"))
            engine.SetExpectedSize(n + 1);
        Recorder again(engine);
        engine.BeginDownload(url, file);
        QVERIFY(QTest::qWaitFor([&] { return again.ended(); }, kWait));
        QCOMPARE(again.outcome(), outcome);
        if (outcome == QLatin1String("C")) {
            QVERIFY(readFile(file) == m_server->content(n));
            QCOMPARE(askedToContinue(*m_server, before), continued);
            return;
        }
        QVERIFY2(again.error.contains(QLatin1String("p.mp4.part belongs to another download")), qPrintable(again.error));
        // A refused start sends no request to the original server either. The check happens before
        // any network use.
        QCOMPARE(m_server->requests.size(), before);
        QVERIFY(otherPort.requests.isEmpty());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(readFile(download::PartFile::PartPath(file)) == part);
        QCOMPARE(readFile(mapPath), map);
    }

    // Writes that fail part-way (here past a file size limit, so that the
    // map still fits) end the download, and the map keeps only what reached
    // the file: once writing works again the download goes on from there and
    // ends byte for byte.
    void writeFailsThenResumes_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("one connection") << 1;
        QTest::newRow("eight connections") << 8;
    }
    void writeFailsThenResumes()
    {
        QFETCH(int, connections);
        const qint64 n = 12 * kMiB;
        const QString url = m_server->url(QStringLiteral("/f/%1/w.mp4?slow=1").arg(n));
        const QString file = target(QStringLiteral("w.mp4"));
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // test process.
        const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // The limit lies below the 12 MiB file, so writing the .part fails part-way. As the
        // comment above says, it leaves room for the much smaller map.
        small.rlim_cur = rlim_t(5 * kMiB + 12345);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The guard restores the limit and the signal handler even if a QVERIFY returns early.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, oldSignal);
        });

        auto engine = makeEngine(connections);
        Recorder rec(*engine);
        engine->BeginDownload(url, file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QCOMPARE(rec.outcome(), QStringLiteral("E"));
        QVERIFY2(rec.error.contains(QLatin1String("w.mp4.part")), qPrintable(rec.error));
        QVERIFY(!QFile::exists(file));
        // Every range the map calls done is in the .part as served.
        download::PartMap map;
        QVERIFY(download::ParsePartMap(readFile(download::PartFile::MapPath(file)), &map));
        // Some bytes must be recorded as done before the failure, otherwise the resume check below
        // would prove nothing.
        QVERIFY(map.doneBytes() > 0);
        const QByteArray part = readFile(download::PartFile::PartPath(file));
        const QByteArray served = m_server->content(n);
        // Each done range [begin, end) in the map must hold the served bytes at the same offsets
        // in the .part.
        for (const download::ByteRange &r : map.done)
            QVERIFY2(part.mid(r.begin, r.end - r.begin) == served.mid(r.begin, r.end - r.begin),
                     qPrintable(QStringLiteral("%1-%2 of %3").arg(r.begin).arg(r.end).arg(part.size())));

        // Restored here, before the guard runs, so the second run can write the whole file.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        const int before = m_server->requests.size();
        engine = makeEngine(connections);
        Recorder again(*engine);
        engine->BeginDownload(url, file);
        QVERIFY(QTest::qWaitFor([&] { return again.ended(); }, kWait));
        QCOMPARE(again.outcome(), QStringLiteral("C"));
        QVERIFY(readFile(file) == m_server->content(n));
        // The new engine must continue from the map's done ranges instead of starting from byte 0.
        QVERIFY(askedToContinue(*m_server, before));
    }

    // Whatever stands at the final or the .part name, nothing outside the
    // folder changes, and an existing file changes only by a whole download.
    void namesAroundTheDownload_data()
    {
        QTest::addColumn<QString>("setup");  // link-final, link-part, existing, existing-keep
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("stop");       // stopped once data arrived
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("symlink at the final name") << "link-final" << "" << false << true << "C";
        QTest::newRow("symlink at the final name, no overwrite") << "link-final" << "" << false << false << "E";
        QTest::newRow("symlink at the .part name") << "link-part" << "" << false << true << "C";
        QTest::newRow("dangling symlink at the final name") << "dangling-final" << "" << false << true << "C";
        QTest::newRow("existing file, 404 under overwrite") << "existing" << "?status=404&times=9" << false << true << "E";
        QTest::newRow("existing file, stopped under overwrite") << "existing" << "?slow=1" << true << true << "X";
        QTest::newRow("existing file, short body under overwrite")
            << "existing" << "?ranges=0&short=1000&times=9" << false << true << "E";
        QTest::newRow("existing file, replaced when whole") << "existing" << "" << false << true << "C";
        QTest::newRow("existing file, no overwrite") << "existing" << "" << false << false << "E";
    }
    void namesAroundTheDownload()
    {
        QFETCH(QString, setup);
        QFETCH(QString, query);
        QFETCH(bool, stop);
        QFETCH(bool, overwrite);
        QFETCH(QString, outcome);
        const qint64 n = 5 * kMiB;
        const QString file = target(QStringLiteral("s.mp4"));
        // The victim lives outside the download folder, and its content must never change in any
        // row.
        const QString victim = m_dir.filePath(QStringLiteral("outside/victim.mp4"));
        const QByteArray old = "old content, which only a whole download may replace";
        writeFile(victim, old);
        if (setup == QLatin1String("link-final"))
            QVERIFY(QFile::link(victim, file));
        else if (setup == QLatin1String("dangling-final"))
            QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside/none.mp4")), file));
        else if (setup == QLatin1String("link-part"))
            QVERIFY(QFile::link(victim, download::PartFile::PartPath(file)));
        else
            writeFile(file, old);

        MultiDownloader engine;
        engine.SetOverwrite(overwrite);
        // Retries are off, so the 404 and short-body rows fail on the first answer.
        engine.SetRetryLimit(0);
        Recorder rec(engine);
        if (stop)
            rec.onProgress = [&](qint64 b) {
                if (b > 0 && !engine.Cancelled)
                    engine.CancelAllDownload();
            };
        engine.BeginDownload(m_server->url(QStringLiteral("/f/%1/s.mp4").arg(n) + query), file);
        QVERIFY(QTest::qWaitFor([&] { return rec.ended(); }, kWait));
        QCOMPARE(rec.outcome(), outcome);

        // In every row, whatever stood at the final or .part name, the file outside is unchanged.
        QCOMPARE(readFile(victim), old);
        // QDir::System also lists broken symlinks. The list must hold only victim.mp4, so no file
        // appeared outside, including at the dangling link's target.
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("outside"))).entryList(QDir::Files | QDir::System),
                 QStringList{QStringLiteral("victim.mp4")});
        if (outcome == QLatin1String("C")) {
            // A completed download replaces a symlink at the final name with a regular file rather
            // than writing through it.
            QVERIFY(!QFileInfo(file).isSymLink());
            QVERIFY(readFile(file) == m_server->content(n));
        } else if (setup == QLatin1String("existing")) {
            // A failed or stopped run, even with overwrite on, leaves an existing file exactly as
            // it was.
            QCOMPARE(readFile(file), old);
        } else {
            QVERIFY(QFileInfo(file).isSymLink());
        }

        // Deleting the job removes what it left, and only that.
        QVERIFY(DownloadEngine::RemovePartial(file));
        QVERIFY(!QFileInfo::exists(download::PartFile::PartPath(file)));
        QVERIFY(!QFileInfo::exists(download::PartFile::MapPath(file)));
        QCOMPARE(readFile(victim), old);
    }
};

QTEST_GUILESS_MAIN(TestMultiDownloader)
#include "tst_multidownloader.moc"
