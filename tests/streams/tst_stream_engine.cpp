// The stream engine against a local server that serves what ffmpeg really
// wrote; every result is read back with ffprobe.
#include "streams/StreamDownloader.h"
#include "streams/StreamFixtures.h"
#include "streams/StreamServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using testing::StreamServer;

namespace {

constexpr int kWaitMs = 120000;

struct Outcome
{
    bool complete = false;
    bool cancelled = false;
    QString error;
};

// Runs the engine until it ends the job; stopAt > 0 stops it once that many
// segments are in.
Outcome Run(StreamDownloader &engine, const QString &url, const QString &file, int stopAt = 0)
{
    Outcome out;
    QEventLoop loop;
    const auto c1 = QObject::connect(&engine, &DownloadEngine::DownloadComplete, &loop, [&] { out.complete = true; loop.quit(); });
    const auto c2 = QObject::connect(&engine, &DownloadEngine::DownloadCancelled, &loop, [&] { out.cancelled = true; loop.quit(); });
    const auto c3 = QObject::connect(&engine, &DownloadEngine::DownloadError, &loop, [&](const QString &e) { out.error = e; loop.quit(); });
    const auto c4 = QObject::connect(&engine, &DownloadEngine::DownloadProgress, &loop, [&] {
        if (stopAt > 0 && engine.SegmentsDone() >= stopAt && engine.IsTransferring())
            engine.CancelAllDownload();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] { out.error = QStringLiteral("test gave up waiting"); loop.quit(); });
    guard.start(kWaitMs);
    engine.BeginDownload(url, file);
    if (engine.IsTransferring())
        loop.exec();
    for (const auto &c : {c1, c2, c3, c4})
        QObject::disconnect(c);
    return out;
}

struct Probe
{
    bool ok = false;
    bool video = false;
    bool audio = false;
    int width = 0;
    int height = 0;
    double duration = 0;
    double videoDuration = 0;
    double audioDuration = 0;
};

Probe ProbeFile(const QString &path)
{
    Probe p;
    QProcess ff;
    ff.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_format", "-of", "json", "file:" + path});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return p;
    const QJsonObject o = QJsonDocument::fromJson(ff.readAllStandardOutput()).object();
    for (const QJsonValue &v : o.value("streams").toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value("codec_type").toString() == "video") {
            p.video = true;
            p.width = s.value("width").toInt();
            p.height = s.value("height").toInt();
            p.videoDuration = s.value("duration").toString().toDouble();
        } else if (s.value("codec_type").toString() == "audio") {
            p.audio = true;
            p.audioDuration = s.value("duration").toString().toDouble();
        }
    }
    p.duration = o.value("format").toObject().value("duration").toString().toDouble();
    p.ok = true;
    return p;
}

// H.264, as real sites send: ffmpeg cannot remux MPEG-4 part 2 out of TS
// (it loses the picture size), which is the fixture's default codec.
const QStringList kH264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

QStringList Hls(const QString &playlist, double seconds = 2, const QString &segments = QStringLiteral("seg%d.ts"))
{
    return kH264 + QStringList{"-f", "hls", "-hls_time", QString::number(seconds), "-hls_playlist_type", "vod",
            "-hls_segment_filename", segments, playlist};
}

// What ffmpeg says when it decodes the whole file; empty when it is clean.
QByteArray DecodeErrors(const QString &file)
{
    QProcess decode;
    decode.start("ffmpeg", {"-nostdin", "-v", "error", "-i", "file:" + file, "-f", "null", "-"});
    if (!decode.waitForFinished(60000))
        return "ffmpeg did not end";
    const QByteArray errors = decode.readAllStandardError().trimmed();
    return decode.exitCode() == 0 || !errors.isEmpty() ? errors : QByteArray("ffmpeg failed");
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Everything in a folder, hidden names included.
QStringList Entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}


// Two cues, the first at 1.5 s of the picture.
const QByteArray kSrt = "1\n00:00:01,500 --> 00:00:02,500\nFirst cue\n\n2\n00:00:03,000 --> 00:00:05,200\nSecond cue\n";

// ffmpeg's own HLS with a video variant, its sound as a rendition of its
// own in `audio`, and WebVTT subtitle segments in `subs` made from kSrt
// (none when `subs` is empty).
bool WriteSubtitledHls(const QString &dir, const QString &audio, const QString &subs)
{
    if (!WriteFile(QDir(dir).filePath("in.srt"), kSrt))
        return false;
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=6", "-f", "lavfi",
                     "-i", "sine=frequency=440:duration=6", "-i", "file:in.srt", "-t", "6", "-c:a", "aac", "-g", "10",
                     "-map", "0:v", "-map", "1:a"};
    if (!subs.isEmpty())
        args << "-map" << "2:s" << "-c:s" << "webvtt" << "-hls_subtitle_path" << "sub%v.m3u8";
    const QString video = subs.isEmpty() ? "v:0,agroup:aud" : "v:0,s:0,agroup:aud,sgroup:subs,language:" + subs;
    QProcess ff;
    ff.setWorkingDirectory(dir);
    ff.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ff.start("ffmpeg", args + kH264
                       + QStringList{"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-var_stream_map",
                                     video + " a:0,agroup:aud,language:" + audio,
                                     "-master_pl_name", "master.m3u8", "-hls_segment_filename", "s%v_%d.ts", "s%v.m3u8"});
    const bool done = ff.waitForFinished(120000);
    if (!done) {
        ff.kill();
        ff.waitForFinished();
    }
    return done && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

struct Tracks
{
    QString audioLanguage;
    QStringList subtitles; // "codec language" per subtitle stream
};

Tracks ProbeTracks(const QString &path)
{
    Tracks t;
    QProcess ff;
    ff.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-of", "json", "file:" + path});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return t;
    for (const QJsonValue &v : QJsonDocument::fromJson(ff.readAllStandardOutput()).object().value("streams").toArray()) {
        const QJsonObject s = v.toObject();
        const QString language = s.value("tags").toObject().value("language").toString();
        if (s.value("codec_type").toString() == "audio")
            t.audioLanguage = language;
        else if (s.value("codec_type").toString() == "subtitle")
            t.subtitles << s.value("codec_name").toString() + ' ' + language;
    }
    return t;
}

// The subtitles of a file as ffmpeg reads them back, in WebVTT.
QByteArray ExtractSubtitles(const QString &path)
{
    QProcess ff;
    ff.start("ffmpeg", {"-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:s:0", "-f", "webvtt", "-"});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return QByteArray();
    return ff.readAllStandardOutput();
}

double Seconds(const QByteArray &stamp)
{
    double t = 0;
    for (const QByteArray &x : stamp.trimmed().split(':'))
        t = t * 60 + x.toDouble();
    return t;
}

// The start of the first cue in seconds; -1 when there is none.
double FirstCueStart(const QByteArray &vtt)
{
    for (const QByteArray &line : vtt.split('\n'))
        if (line.contains("-->"))
            return Seconds(line.left(line.indexOf("-->")));
    return -1;
}

// Every cue time of a WebVTT text moved by `by` seconds.
QByteArray ShiftCues(const QByteArray &vtt, double by)
{
    QByteArrayList lines = vtt.split('\n');
    for (QByteArray &line : lines) {
        const qsizetype arrow = line.indexOf("-->");
        if (arrow < 0)
            continue;
        const QByteArray end = line.mid(arrow + 3).trimmed().split(' ').value(0);
        auto stamp = [](double t) {
            const int ms = int(t * 1000 + 0.5);
            return QByteArray(QString::asprintf("%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000)
                                  .toLatin1());
        };
        line = stamp(Seconds(line.left(arrow)) + by) + " --> " + stamp(Seconds(end) + by);
    }
    return lines.join('\n');
}
} // namespace

class TestStreamEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void remux_data();
    void remux();
    void variantChoice_data();
    void variantChoice();
    void throttledParallel();
    void splitSegments_data();
    void splitSegments();
    void requestHeaders_data();
    void requestHeaders();
    void missingSegment();
    void stopThenStartResumes_data();
    void stopThenStartResumes();
    void programEndsMidway();
    void feedLeavesMidway();
    void refused_data();
    void refused();
    void discontinuity_data();
    void discontinuity();
    void resignedMaster_data();
    void resignedMaster();
    void liveStartsNearTheEdge();
    void everyDashPeriod();
    void liveDashTemplate_data();
    void liveDashTemplate();
    void subtitlesAndLanguages_data();
    void subtitlesAndLanguages();
};

void TestStreamEngine::initTestCase()
{
    QProcess which;
    which.start("sh", {"-c", "command -v ffmpeg && command -v ffprobe"});
    QVERIFY(which.waitForFinished() && which.exitCode() == 0);
}

void TestStreamEngine::remux_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("keyInfoIv"); // empty: no encryption; "seq": IV from the sequence

    QTest::newRow("HLS, TS segments") << Hls("index.m3u8") << "index.m3u8" << QByteArray();
    QTest::newRow("HLS, AES-128, IV in the tag")
        << (QStringList{"-hls_key_info_file", "key.info"} + Hls("index.m3u8")) << "index.m3u8"
        << QByteArray("00112233445566778899aabbccddeeff");
    QTest::newRow("HLS, AES-128, IV from the sequence")
        << (QStringList{"-hls_key_info_file", "key.info"} + Hls("index.m3u8")) << "index.m3u8" << QByteArray("seq");
    QTest::newRow("HLS, fMP4 segments")
        << (QStringList{"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"} + Hls("index.m3u8", 2, "seg%d.m4s"))
        << "index.m3u8" << QByteArray();
    QTest::newRow("HLS, audio as its own rendition")
        << kH264 + QStringList{"-map", "0:v", "-map", "1:a", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                       "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud", "-master_pl_name", "master.m3u8",
                       "-hls_segment_filename", "s%v_%d.ts", "s%v.m3u8"}
        << "master.m3u8" << QByteArray();
    QTest::newRow("DASH, separate audio and video")
        << kH264 + QStringList{"-map", "0:v", "-map", "1:a", "-f", "dash", "-seg_duration", "2", "-use_template", "1",
                       "-use_timeline", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a", "manifest.mpd"}
        << "manifest.mpd" << QByteArray();
}

void TestStreamEngine::remux()
{
    QFETCH(QStringList, args);
    QFETCH(QString, entry);
    QFETCH(QByteArray, keyInfoIv);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    if (!keyInfoIv.isEmpty()) {
        QVERIFY(WriteFile(www.filePath("key.bin"), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")));
        QByteArray info = "key.bin\n" + QFile::encodeName(www.filePath("key.bin")) + "\n";
        if (keyInfoIv != "seq")
            info += keyInfoIv + "\n";
        QVERIFY(WriteFile(www.filePath("key.info"), info));
    }
    QVERIFY(testing::WriteStream(www.path(), args));

    StreamServer server(www.path());
    StreamDownloader engine;
    const QString file = out.filePath("result.mp4");
    bool fed = false;
    connect(&engine, &DownloadEngine::DownloadProgress, this, [&] { fed = fed || engine.RemuxingWhileDownloading(); });
    const Outcome o = Run(engine, server.url(entry), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(fed);
    if (!keyInfoIv.isEmpty())
        QCOMPARE(server.hits.value("/key.bin"), 1);
    QCOMPARE(engine.SegmentsDone(), engine.SegmentCount());
    QCOMPARE(Entries(out.path()), QStringList{"result.mp4"});

    const Probe p = ProbeFile(file);
    QVERIFY(p.ok);
    QVERIFY(p.video);
    QVERIFY(p.audio);
    QVERIFY2(qAbs(p.duration - 6.0) <= 0.5, qPrintable(QString::number(p.duration)));
}

void TestStreamEngine::variantChoice_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("variantUrl");
    QTest::addColumn<int>("width");

    QTest::newRow("default: the highest resolution") << -1 << QString() << 320;
    QTest::newRow("by index") << 0 << QString() << 160;
    QTest::newRow("by URL") << -1 << "lo/index.m3u8" << 160;
}

void TestStreamEngine::variantChoice()
{
    QFETCH(int, index);
    QFETCH(QString, variantUrl);
    QFETCH(int, width);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    for (const char *name : {"lo", "hi"}) {
        QVERIFY(QDir(www.path()).mkdir(name));
        const QString n = QString::fromLatin1(name);
        QVERIFY(testing::WriteStream(www.path(), Hls(n + "/index.m3u8", 2, n + "/seg%d.ts"),
                                     n == "lo" ? QStringLiteral("160x120") : QStringLiteral("320x240")));
    }
    StreamServer server(www.path());
    server.files["/master.m3u8"] = "#EXTM3U\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\nlo/index.m3u8\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nhi/index.m3u8\n";
    StreamDownloader engine;
    if (index >= 0)
        engine.SetVariant(index);
    if (!variantUrl.isEmpty())
        engine.SetVariantUrl(variantUrl);
    const Outcome o = Run(engine, server.url("master.m3u8"), out.filePath("v.mp4"));
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(ProbeFile(out.filePath("v.mp4")).width, width);
    // Only the chosen variant's segments were fetched.
    QCOMPARE(server.hitsEndingWith(".ts"), engine.SegmentCount());
}

void TestStreamEngine::throttledParallel()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), Hls("index.m3u8", 1)));
    StreamServer server(www.path());
    server.bytesPerTick = 4096;
    server.tickMs = 5;
    StreamDownloader engine;
    engine.SetParallel(3);
    QSignalSpy progress(&engine, &DownloadEngine::DownloadProgress);
    const Outcome o = Run(engine, server.url("index.m3u8"), out.filePath("t.mp4"));
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(server.maxConcurrentBodies >= 2);
    QVERIFY(server.maxConcurrentBodies <= 3);
    QVERIFY(!progress.isEmpty());
    // Reported figures never go down.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i - 1][0].toLongLong() <= progress[i][0].toLongLong());
    QVERIFY(qAbs(ProbeFile(out.filePath("t.mp4")).duration - 6.0) <= 0.5);
}

void TestStreamEngine::splitSegments_data()
{
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<bool>("ignoreRanges");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("split");

    QTest::newRow("ranges taken") << true << false << false << true;
    QTest::newRow("ranges taken, AES-128") << true << false << true << true;
    QTest::newRow("announced but ignored") << true << true << false << false;
    QTest::newRow("not announced") << false << false << false << false;
}

// Large segments come in two halves at once; the halves must join into
// exactly the segment, and a server that only claims ranges still works.
void TestStreamEngine::splitSegments()
{
    QFETCH(bool, acceptRanges);
    QFETCH(bool, ignoreRanges);
    QFETCH(bool, encrypted);
    QFETCH(bool, split);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QStringList keyArgs;
    if (encrypted) {
        QVERIFY(WriteFile(www.filePath("key.bin"), QByteArray(16, 'k')));
        QVERIFY(WriteFile(www.filePath("key.info"), "key.bin\n" + QFile::encodeName(www.filePath("key.bin")) + "\n"));
        keyArgs = QStringList{"-hls_key_info_file", "key.info"};
    }
    QVERIFY(testing::WriteStream(www.path(), keyArgs + Hls("index.m3u8", 1), QStringLiteral("320x240")));
    StreamServer server(www.path());
    server.acceptRanges = acceptRanges;
    server.ignoreRanges = ignoreRanges;
    server.bytesPerTick = 8192;
    server.tickMs = 2;
    StreamDownloader engine;
    engine.SetParallel(2);
    engine.SetSplitMinBytes(1024);
    const Outcome o = Run(engine, server.url("index.m3u8"), out.filePath("s.mp4"));
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(server.rangeRequests > 0, acceptRanges);
    if (split)
        QVERIFY(server.maxConcurrentBodies > 2);

    // The same pictures as ffmpeg's own copy of the stream.
    QProcess ref;
    ref.start("ffmpeg", {"-v", "error", "-allowed_extensions", "ALL", "-i", www.filePath("index.m3u8"), "-map", "0:v", "-c", "copy",
                         "-f", "mp4", "file:" + out.filePath("ref.mp4")});
    QVERIFY(ref.waitForFinished(60000) && ref.exitCode() == 0);
    auto hashes = [](const QString &file) {
        QProcess ff;
        ff.start("ffmpeg", {"-v", "error", "-i", "file:" + file, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
        ff.waitForFinished(60000);
        QByteArray lines;
        for (const QByteArray &l : ff.readAllStandardOutput().split('\n'))
            if (!l.isEmpty() && !l.startsWith('#'))
                lines += l.split(',').last().trimmed() + '\n';
        return lines;
    };
    const QByteArray got = hashes(out.filePath("s.mp4"));
    QVERIFY(got.count('\n') > 10);
    QCOMPARE(got, hashes(out.filePath("ref.mp4")));
}

void TestStreamEngine::requestHeaders_data()
{
    QTest::addColumn<bool>("referer");
    QTest::addColumn<bool>("cookie");
    QTest::addColumn<bool>("works");

    QTest::newRow("both") << true << true << true;
    QTest::newRow("no Referer") << false << true << false;
    QTest::newRow("no Cookie") << true << false << false;
}

void TestStreamEngine::requestHeaders()
{
    QFETCH(bool, referer);
    QFETCH(bool, cookie);
    QFETCH(bool, works);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    // Encrypted, so that the key request must carry the headers too.
    QVERIFY(WriteFile(www.filePath("key.bin"), QByteArray(16, 'k')));
    QVERIFY(WriteFile(www.filePath("key.info"), "key.bin\n" + QFile::encodeName(www.filePath("key.bin")) + "\n"));
    QVERIFY(testing::WriteStream(www.path(), QStringList{"-hls_key_info_file", "key.info"} + Hls("index.m3u8")));
    StreamServer server(www.path());
    server.required = {{"referer", "http://site.test/watch"}, {"cookie", "session=abc"}};

    StreamDownloader engine;
    engine.SetRetryBaseMs(5);
    download::RequestHeaders headers{{"User-Agent", "TestAgent/1"}};
    if (referer)
        headers.append(qMakePair(QByteArray("Referer"), QByteArray("http://site.test/watch")));
    if (cookie)
        headers.append(qMakePair(QByteArray("Cookie"), QByteArray("session=abc")));
    engine.SetRequestHeaders(headers);
    const Outcome o = Run(engine, server.url("index.m3u8"), out.filePath("h.mp4"));
    QCOMPARE(o.complete, works);
    if (works) {
        QCOMPARE(server.hits.value("/key.bin"), 1);
        QVERIFY(ProbeFile(out.filePath("h.mp4")).video);
    } else {
        QVERIFY2(o.error.contains("403"), qPrintable(o.error));
        QVERIFY(Entries(out.path()).isEmpty());
    }
}

void TestStreamEngine::missingSegment()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), Hls("index.m3u8", 1)));
    StreamServer server(www.path());
    server.notFound = {"/seg3.ts"};
    StreamDownloader engine;
    engine.SetRetryBaseMs(5);
    QSignalSpy retrying(&engine, &DownloadEngine::Retrying);
    const Outcome o = Run(engine, server.url("index.m3u8"), out.filePath("m.mp4"));
    QVERIFY(!o.complete);
    QVERIFY2(o.error.contains("404"), qPrintable(o.error));
    QCOMPARE(engine.LastError(), o.error);
    QCOMPARE(server.hits.value("/seg3.ts"), 4); // the first try and three more
    QCOMPARE(retrying.size(), 3);
    QVERIFY(!QFileInfo::exists(out.filePath("m.mp4")));
}

void TestStreamEngine::stopThenStartResumes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QList<int>>("stops"); // whole segments by each Stop
    QTest::addColumn<qint64>("hold"); // 0: the engine's own
    QTest::addColumn<QStringList>("kept"); // after the last Stop

    const QStringList oneTrack = Hls("index.m3u8", 1);
    QTest::newRow("from memory, stopped once") << oneTrack << "index.m3u8" << QList<int>{2} << qint64(0)
                                               << QStringList{"r.mp4.part", "r.mp4.part.map", "r.mp4.part.piece1"};
    QTest::newRow("from memory, stopped twice")
        << oneTrack << "index.m3u8" << QList<int>{2, 4} << qint64(0)
        << QStringList{"r.mp4.part", "r.mp4.part.map", "r.mp4.part.piece1", "r.mp4.part.piece2"};
    QTest::newRow("segments too large to hold") << oneTrack << "index.m3u8" << QList<int>{2} << qint64(1000)
                                                << QStringList{"r.mp4.part", "r.mp4.part.map", "r.mp4.part.piece1"};
    QTest::newRow("sound on its own, through the parts")
        << kH264 + QStringList{"-map", "0:v", "-map", "1:a", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                       "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud", "-master_pl_name", "master.m3u8",
                       "-hls_segment_filename", "s%v_%d.ts", "s%v.m3u8"}
        << "master.m3u8" << QList<int>{4} << qint64(0) << QStringList{"r.mp4.audio.part", "r.mp4.part", "r.mp4.part.map"};
}

void TestStreamEngine::stopThenStartResumes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, entry);
    QFETCH(QList<int>, stops);
    QFETCH(qint64, hold);
    QFETCH(QStringList, kept);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), args));
    StreamServer server(www.path());
    server.bytesPerTick = 2048;
    server.tickMs = 5;
    const QString file = out.filePath("r.mp4");

    StreamDownloader engine;
    engine.SetParallel(1);
    if (hold > 0)
        engine.SetSegmentHoldBytes(hold);
    for (int stop : std::as_const(stops)) {
        const Outcome o = Run(engine, server.url(entry), file, stop);
        QVERIFY2(o.cancelled, qPrintable(o.error));
    }
    const int total = engine.SegmentCount();
    QVERIFY(total >= 6);
    // What ffmpeg took from memory is kept as pieces; the rest is fetched again.
    QCOMPARE(Entries(out.path()), kept);

    const int before = server.hitsEndingWith(".ts");
    const Outcome last = Run(engine, server.url(entry), file);
    QVERIFY2(last.complete, qPrintable(last.error));
    QVERIFY(server.hitsEndingWith(".ts") - before <= total - stops.last());
    QCOMPARE(Entries(out.path()), QStringList{"r.mp4"});
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(qAbs(p.duration - 6.0) <= 0.5, qPrintable(QString::number(p.duration)));
    const QByteArray errors = DecodeErrors(file);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

// The program ends while a job runs: the next start goes on from what
// ffmpeg had taken.
void TestStreamEngine::programEndsMidway()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), Hls("index.m3u8", 1)));
    StreamServer server(www.path());
    server.bytesPerTick = 2048;
    server.tickMs = 5;
    const QString file = out.filePath("q.mp4");
    {
        StreamDownloader engine;
        engine.SetParallel(1);
        QEventLoop loop;
        connect(&engine, &DownloadEngine::DownloadProgress, &loop, [&] {
            if (engine.SegmentsDone() >= 2)
                loop.quit();
        });
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        engine.BeginDownload(server.url("index.m3u8"), file);
        loop.exec();
        QVERIFY(engine.IsTransferring());
    }
    QCOMPARE(Entries(out.path()), (QStringList{"q.mp4.part", "q.mp4.part.map", "q.mp4.part.piece1"}));
    StreamDownloader engine;
    const int before = server.hitsEndingWith(".ts");
    const Outcome o = Run(engine, server.url("index.m3u8"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(server.hitsEndingWith(".ts") - before <= engine.SegmentCount() - 2);
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(qAbs(p.duration - 6.0) <= 0.5, qPrintable(QString::number(p.duration)));
    const QByteArray errors = DecodeErrors(file);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

// ffmpeg leaves while it takes a stream from memory: what it had is fetched
// again and the job ends as if nothing happened.
void TestStreamEngine::feedLeavesMidway()
{
    QTemporaryDir www, out, bin;
    QVERIFY(www.isValid() && out.isValid() && bin.isValid());
    QVERIFY(testing::WriteStream(www.path(), Hls("index.m3u8", 1)));
    const QString mark = bin.filePath("left");
    const QString wrapper = bin.filePath("ffmpeg");
    QVERIFY(WriteFile(wrapper, "#!/bin/sh\n"
                               "for a; do\n"
                               "  if [ \"$a\" = pipe:0 ] && [ ! -e '" + QFile::encodeName(mark) + "' ]; then\n"
                               "    : > '" + QFile::encodeName(mark) + "'; head -c 50000 > /dev/null; exit 1\n"
                               "  fi\n"
                               "done\n"
                               "exec ffmpeg \"$@\"\n"));
    QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    StreamServer server(www.path());
    StreamDownloader engine;
    engine.SetFfmpegPath(wrapper);
    const QString file = out.filePath("m.mp4");
    const Outcome o = Run(engine, server.url("index.m3u8"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(QFileInfo::exists(mark));
    QCOMPARE(Entries(out.path()), QStringList{"m.mp4"});
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(qAbs(p.duration - 6.0) <= 0.5, qPrintable(QString::number(p.duration)));
    const QByteArray errors = DecodeErrors(file);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestStreamEngine::refused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const QByteArray seg = "#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("SAMPLE-AES") << "/a.m3u8"
                                << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.bin\"\n" + seg
                                << "protected stream";
    QTest::newRow("SAMPLE-AES-CTR") << "/a.m3u8"
                                    << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k.bin\"\n" + seg
                                    << "protected stream";
    QTest::newRow("skd key") << "/a.m3u8"
                             << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k1\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n" + seg
                             << "protected stream";
    QTest::newRow("data key") << "/a.m3u8"
                              << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"data:text/plain;base64,AAAA\",KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n" + seg
                              << "protected stream";
    QTest::newRow("key format other than identity")
        << "/a.m3u8" << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",KEYFORMAT=\"com.example.drm\"\n" + seg
        << "protected stream";
    QTest::newRow("DASH ContentProtection")
        << "/a.mpd"
        << QByteArray("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                      "mediaPresentationDuration=\"PT6S\"><Period><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
                      "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\"/>"
                      "<Representation id=\"v\" bandwidth=\"100000\" width=\"160\" height=\"120\">"
                      "<SegmentTemplate initialization=\"init.mp4\" media=\"s$Number$.m4s\" duration=\"2\" startNumber=\"1\"/>"
                      "</Representation></AdaptationSet></Period></MPD>\n")
        << "protected stream";
    QTest::newRow("HTML page") << "/a.m3u8" << QByteArray("<!DOCTYPE html><html><body>Sign in</body></html>") << "not an HLS playlist";
    QTest::newRow("10 MB of junk") << "/a.m3u8" << QByteArray(10 * 1024 * 1024, 'x') << "too large";
    QTest::newRow("master that is only itself") << "/a.m3u8"
                                                << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n")
                                                << "refers only to itself";
    QTest::newRow("master inside a master") << "/a.m3u8"
                                            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnested.m3u8\n")
                                            << "master playlist inside a master playlist";
    QByteArray many = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i <= 100000; ++i)
        many += "#EXTINF:1,\ns.ts\n";
    QTest::newRow("more than 100,000 segments") << "/a.m3u8" << many << "segments";
    QTest::newRow("not http") << "file:///etc/hostname" << QByteArray() << "not an http or https URL";
}

void TestStreamEngine::refused()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    StreamServer server(www.path());
    server.files[path] = content;
    server.files["/nested.m3u8"] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nother.m3u8\n";
    StreamDownloader engine;
    engine.SetRetryBaseMs(5);
    const Outcome o = Run(engine, path.startsWith('/') ? server.url(path.mid(1)) : path, out.filePath("x.mp4"));
    QVERIFY(!o.complete);
    QVERIFY2(o.error.contains(reason), qPrintable(o.error));
    QVERIFY(!engine.IsTransferring());
    QCOMPARE(server.hitsEndingWith(".ts") + server.hitsEndingWith(".m4s") + server.hitsEndingWith(".bin"), 0);
    QVERIFY(Entries(out.path()).isEmpty());
}


// Runs whose time stamps do not join, as inserted parts bring: the file
// must play the runs one after the other with time stamps that only go on.
void TestStreamEngine::discontinuity_data()
{
    QTest::addColumn<QString>("firstOffset");
    QTest::addColumn<QString>("secondOffset");
    QTest::addColumn<bool>("fmp4");
    // Jumps under ten seconds: players (and ffmpeg) only notice larger ones.
    QTest::newRow("TS, the second run starts earlier") << "0" << "3" << false;
    QTest::newRow("TS, the second run starts later") << "0" << "14" << false;
    QTest::newRow("fMP4, each run with its init section") << "300" << "0" << true;
}

void TestStreamEngine::discontinuity()
{
    QFETCH(QString, firstOffset);
    QFETCH(QString, secondOffset);
    QFETCH(bool, fmp4);
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    int run = 0;
    for (const QString &offset : {firstOffset, secondOffset}) {
        const QString name = QStringLiteral("r%1").arg(run);
        QStringList args{"-output_ts_offset", offset};
        if (fmp4)
            args += QStringList{"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", name + "init.mp4"};
        QVERIFY(testing::WriteStream(www.path(), args + Hls(name + ".m3u8", 2, name + (fmp4 ? "_%d.m4s" : "_%d.ts"))));
        QFile f(www.filePath(name + ".m3u8"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        if (run > 0)
            playlist += "#EXT-X-DISCONTINUITY\n";
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("#EXTINF") || line.startsWith("#EXT-X-MAP") || (!line.isEmpty() && !line.startsWith('#')))
                playlist += line + '\n';
        ++run;
    }
    playlist += "#EXT-X-ENDLIST\n";
    QVERIFY(WriteFile(www.filePath("joined.m3u8"), playlist));

    StreamServer server(www.path());
    StreamDownloader engine;
    const QString file = out.filePath("joined.mp4");
    const Outcome o = Run(engine, server.url("joined.m3u8"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(Entries(out.path()), QStringList{"joined.mp4"});
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(qAbs(p.duration - 12.0) <= 0.6, qPrintable(QString::number(p.duration)));

    const QByteArray errors = DecodeErrors(file);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

// A CDN that signs the variant URLs anew on every fetch of the master and
// lets a signature run out after a few segments: the engine finds its
// variant by what it is and goes on with fresh signatures.
void TestStreamEngine::resignedMaster_data()
{
    QTest::addColumn<bool>("traits");
    QTest::addColumn<bool>("works");
    QTest::addColumn<int>("stopAt"); // segments before a Stop and Start; 0 none
    QTest::newRow("offer knows the variant's traits") << true << true << 0;
    QTest::newRow("offer knows its URL only") << false << false << 0;
    QTest::newRow("stopped, then started under new signatures") << true << true << 3;
}

void TestStreamEngine::resignedMaster()
{
    QFETCH(bool, traits);
    QFETCH(bool, works);
    QFETCH(int, stopAt);
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), Hls("small.m3u8", 1, "a%d.ts")));
    QVERIFY(testing::WriteStream(www.path(), Hls("big.m3u8", 1, "b%d.ts"), "320x240"));
    StreamServer server(www.path());
    int epoch = 0;
    int segmentsThisEpoch = 0;
    const auto token = [&] { return QStringLiteral("token=%1").arg(epoch); };
    server.handler = [&](const QString &path, const QString &query, QByteArray *content) {
        if (path == "/master.m3u8") {
            ++epoch;
            segmentsThisEpoch = 0;
            *content = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\nsmall.m3u8?" + token().toUtf8()
                       + "\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nbig.m3u8?" + token().toUtf8() + "\n";
            return 0;
        }
        if (query != token())
            return 403;
        if (path.endsWith(".m3u8")) {
            QFile f(www.filePath(path.mid(1)));
            if (!f.open(QIODevice::ReadOnly))
                return 404;
            // Each segment URL carries the playlist's signature.
            for (const QByteArray &line : f.readAll().split('\n'))
                *content += (line.endsWith(".ts") ? line + "?" + token().toUtf8() : line) + '\n';
            return 0;
        }
        // Two segments per signature, then it is out of date.
        if (++segmentsThisEpoch > 2)
            return 403;
        return 0;
    };

    StreamDownloader engine;
    engine.SetParallel(1);
    streams::WantedVariant wanted;
    wanted.urlOrId = server.url("big.m3u8?token=0"); // from the offer's fetch of the master
    if (traits) {
        wanted.width = 320;
        wanted.height = 240;
        wanted.bandwidth = 900000;
    }
    engine.SetWantedVariant(wanted);
    const QString file = out.filePath("signed.mp4");
    if (stopAt > 0) {
        server.bytesPerTick = 1024; // slow enough for Stop to come mid-way
        server.tickMs = 5;
        const Outcome stopped = Run(engine, server.url("master.m3u8"), file, stopAt);
        QVERIFY2(stopped.cancelled, qPrintable(stopped.error));
    }
    const Outcome o = Run(engine, server.url("master.m3u8"), file);
    if (!works) {
        QCOMPARE(o.error, QStringLiteral("no such variant"));
        return;
    }
    QVERIFY2(o.complete, qPrintable(o.error));
    QVERIFY(server.hits.value("/master.m3u8") >= 3);
    QCOMPARE(server.hitsEndingWith("a0.ts"), 0);
    // Going on after Stop: what was kept is not fetched again.
    QCOMPARE(server.hitsEndingWith("b0.ts"), 1);
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QCOMPARE(p.width, 320);
    QVERIFY2(qAbs(p.duration - 6.0) <= 0.5, qPrintable(QString::number(p.duration)));
}

// A live playlist is recorded from three target durations before its end,
// as players start, not from the oldest segment it still lists.
void TestStreamEngine::liveStartsNearTheEdge()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), kH264 + QStringList{"-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                                                 "-hls_segment_filename", "seg%d.ts", "vod.m3u8"}));
    QFile f(www.filePath("vod.m3u8"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray live = f.readAll();
    live.replace("#EXT-X-ENDLIST\n", "");
    StreamServer server(www.path());
    server.files.insert("/live.m3u8", live);
    QVERIFY(!live.contains("ENDLIST"));

    StreamDownloader engine;
    const QString file = out.filePath("live.mp4");
    // Stop once the segments the first playlist offered are in.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (engine.IsLive() && engine.SegmentCount() > 0 && engine.SegmentsDone() == engine.SegmentCount()) {
            poll.stop();
            engine.CancelAllDownload();
        }
    });
    poll.start(50);
    const Outcome o = Run(engine, server.url("live.m3u8"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(server.hits.value("/seg0.ts"), 0);
    QCOMPARE(server.hits.value("/seg1.ts"), 0);
    QCOMPARE(server.hits.value("/seg5.ts"), 1);
    const Probe p = ProbeFile(file);
    QVERIFY(p.video);
    QVERIFY2(p.duration > 2.5 && p.duration < 4.5, qPrintable(QString::number(p.duration)));
}

// Two periods, each with its own init section and time line: both are in
// the file, one after the other.
void TestStreamEngine::everyDashPeriod()
{
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QByteArray periods;
    for (int i = 0; i < 2; ++i) {
        const QString dir = www.filePath(QStringLiteral("p%1").arg(i));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(testing::WriteStream(dir, kH264 + QStringList{"-f", "dash", "-seg_duration", "2", "-use_template", "1",
                                                              "-use_timeline", "1", "manifest.mpd"}));
        QFile f(dir + "/manifest.mpd");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray mpd = f.readAll();
        const int from = mpd.indexOf("<AdaptationSet");
        const int to = mpd.lastIndexOf("</Period>");
        QVERIFY(from > 0 && to > from);
        periods += QStringLiteral("<Period id=\"%1\" start=\"PT%2S\" duration=\"PT6S\"><BaseURL>p%1/</BaseURL>")
                       .arg(i).arg(6 * i).toUtf8()
                   + mpd.mid(from, to - from) + "</Period>\n";
    }
    const QByteArray mpd = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                           "mediaPresentationDuration=\"PT12S\" minBufferTime=\"PT2S\" "
                           "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\">\n"
                           + periods + "</MPD>\n";
    StreamServer server(www.path());
    server.files.insert("/two.mpd", mpd);
    StreamDownloader engine;
    const QString file = out.filePath("two.mp4");
    const Outcome o = Run(engine, server.url("two.mpd"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(qAbs(p.duration - 12.0) <= 0.6, qPrintable(QString::number(p.duration)));
    QProcess decode;
    decode.start("ffmpeg", {"-nostdin", "-v", "error", "-i", "file:" + file, "-f", "null", "-"});
    QVERIFY(decode.waitForFinished(60000));
    const QByteArray errors = decode.readAllStandardError();
    QVERIFY2(decode.exitCode() == 0 && errors.trimmed().isEmpty(), errors.constData());
}

// Live DASH as most sites serve it: a template with a segment duration and
// no timeline, counted from the availability start by the wall clock. The
// recording starts at the live edge less the suggested delay. Picture and
// sound are tracks of their own, and Stop ends them at the same time even
// when one of them is behind.
void TestStreamEngine::liveDashTemplate_data()
{
    QTest::addColumn<int>("soundLateMs"); // the newest sound segment answers this late
    QTest::newRow("stopped with everything in") << 0;
    QTest::newRow("stopped while the sound is behind") << 1500;
}

void TestStreamEngine::liveDashTemplate()
{
    QFETCH(int, soundLateMs);
    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QVERIFY(testing::WriteStream(www.path(), kH264 + QStringList{"-f", "dash", "-seg_duration", "1", "-use_template", "1",
                                                                 "-use_timeline", "0", "static.mpd"}));
    QFile f(www.filePath("static.mpd"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray mpd = f.readAll();
    QVERIFY(mpd.contains("type=\"static\"") && mpd.contains("<Period id=\"0\" start=\"PT0.0S\">"));
    // Six one-second segments, all out by now; the period ends with them.
    const QByteArray start = QDateTime::currentDateTimeUtc().addMSecs(-6300).toString(Qt::ISODateWithMs).toUtf8();
    mpd.replace("type=\"static\"", "type=\"dynamic\" availabilityStartTime=\"" + start
                                       + "\" minimumUpdatePeriod=\"PT1S\" suggestedPresentationDelay=\"PT2S\" "
                                         "timeShiftBufferDepth=\"PT30S\"");
    mpd.replace("<Period id=\"0\" start=\"PT0.0S\">", "<Period id=\"0\" start=\"PT0S\" duration=\"PT6S\">");
    StreamServer server(www.path());
    server.files.insert("/live.mpd", mpd);
    server.delayMs.insert("/chunk-stream1-00006.m4s", soundLateMs);

    StreamDownloader engine;
    // Stop once the segments the first manifest offered are in, but for
    // the late one.
    const int missing = soundLateMs > 0 ? 1 : 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (engine.IsLive() && engine.SegmentCount() > 0 && engine.SegmentsDone() >= engine.SegmentCount() - missing) {
            poll.stop();
            engine.CancelAllDownload();
        }
    });
    poll.start(50);
    const QString file = out.filePath("live.mp4");
    const Outcome o = Run(engine, server.url("live.mpd"), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(server.hits.value("/chunk-stream0-00001.m4s"), 0);
    QCOMPARE(server.hits.value("/chunk-stream0-00003.m4s"), 0);
    QCOMPARE(server.hits.value("/chunk-stream0-00005.m4s"), 1);
    QCOMPARE(server.hits.value("/chunk-stream0-00006.m4s"), 1);
    QVERIFY(server.hits.value("/chunk-stream1-00006.m4s") >= 1);
    const Probe p = ProbeFile(file);
    QVERIFY(p.video && p.audio);
    QVERIFY2(p.duration > 1.5 && p.duration < 2.6, qPrintable(QString::number(p.duration)));
    QVERIFY2(qAbs(p.videoDuration - p.audioDuration) < 0.3,
             qPrintable(QStringLiteral("picture %1 s, sound %2 s").arg(p.videoDuration).arg(p.audioDuration)));
}


// Subtitles go into the mp4 as mov_text with their language, on the
// picture's time line; the sound keeps its language. Subtitles that cannot
// be had leave a file without them, never a failed job.
void TestStreamEngine::subtitlesAndLanguages_data()
{
    QTest::addColumn<QString>("kind"); // hls, dash (one file), dash-segments
    QTest::addColumn<QString>("audio"); // the stream's tags
    QTest::addColumn<QString>("subs");
    QTest::addColumn<QByteArray>("map"); // X-TIMESTAMP-MAP put into each HLS segment; empty: as ffmpeg wrote them
    QTest::addColumn<double>("shift"); // seconds added to the cue times of each HLS segment
    // "": whole; "missing": a subtitle segment answers 404; "garbage": not
    // WebVTT; "remux": the ffmpeg that remuxes refuses subtitles.
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("audioTag"); // expected in the mp4
    QTest::addColumn<QString>("subsTag"); // empty: no subtitle stream
    QTest::addColumn<int>("stopAt"); // > 0: stopped once that many segments are in, then started again

    // ffmpeg's TS time line starts at 1.4 s; its WebVTT counts from 0.
    QTest::newRow("HLS, as ffmpeg writes it") << "hls" << "deu" << "en" << QByteArray() << 0.0 << "" << "deu" << "eng" << 0;
    QTest::newRow("HLS, timestamp map") << "hls" << "en" << "fr" << QByteArray("MPEGTS:126000,LOCAL:00:00:00.000") << 0.0 << ""
                                        << "eng" << "fra" << 0;
    // Only the video's own start in the TS puts these cues back at 1.5 s.
    QTest::newRow("HLS, timestamp map after the video's start")
        << "hls" << "deu" << "en" << QByteArray("MPEGTS:216000,LOCAL:00:00:00.000") << -1.0 << "" << "deu" << "eng" << 0;
    QTest::newRow("HLS, timestamp map with a local offset")
        << "hls" << "deu" << "en-US" << QByteArray("LOCAL:00:00:10.000,MPEGTS:126000") << 10.0 << "" << "deu" << "eng" << 0;
    QTest::newRow("HLS, a subtitle segment missing") << "hls" << "deu" << "en" << QByteArray() << 0.0 << "missing" << "deu" << "" << 0;
    QTest::newRow("HLS, subtitles that are not WebVTT") << "hls" << "deu" << "en" << QByteArray() << 0.0 << "garbage" << "deu" << "" << 0;
    QTest::newRow("HLS, ffmpeg refuses the subtitles") << "hls" << "deu" << "en" << QByteArray() << 0.0 << "remux" << "deu" << "" << 0;
    QTest::newRow("HLS without subtitles: the sound's language through the feed")
        << "hls" << "en-GB" << "" << QByteArray() << 0.0 << "" << "eng" << "" << 0;
    QTest::newRow("HLS, stopped and started again") << "hls" << "deu" << "en" << QByteArray() << 0.0 << "" << "deu" << "eng" << 3;
    QTest::newRow("DASH, one WebVTT file") << "dash" << "deu" << "fr" << QByteArray() << 0.0 << "" << "deu" << "fra" << 0;
    QTest::newRow("DASH, WebVTT segments") << "dash-segments" << "en" << "de" << QByteArray() << 0.0 << "" << "eng" << "deu" << 0;
}

void TestStreamEngine::subtitlesAndLanguages()
{
    QFETCH(QString, kind);
    QFETCH(QString, audio);
    QFETCH(QString, subs);
    QFETCH(QByteArray, map);
    QFETCH(double, shift);
    QFETCH(QString, broken);
    QFETCH(QString, audioTag);
    QFETCH(QString, subsTag);
    QFETCH(int, stopAt);

    QTemporaryDir www, out;
    QVERIFY(www.isValid() && out.isValid());
    QString entry = "master.m3u8";
    StreamServer server(www.path());
    if (kind == "hls") {
        QVERIFY(WriteSubtitledHls(www.path(), audio, subs));
        const QStringList vtts = QDir(www.path()).entryList({"*.vtt"}, QDir::Files, QDir::Name);
        QVERIFY(vtts.size() >= 2 || subs.isEmpty());
        for (const QString &name : vtts) {
            QFile f(www.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray text = ShiftCues(f.readAll(), shift);
            if (!map.isEmpty())
                text.replace("WEBVTT\n", "WEBVTT\nX-TIMESTAMP-MAP=" + map + "\n");
            server.files.insert("/" + name, text);
        }
        if (broken == "missing")
            server.notFound.insert("/" + vtts.last());
        else if (broken == "garbage")
            for (const QString &name : vtts)
                server.files.insert("/" + name, "<tt xmlns=\"http://www.w3.org/ns/ttml\"/>");
    } else {
        QVERIFY(testing::WriteStream(www.path(), kH264 + QStringList{"-map", "0:v", "-map", "1:a", "-f", "dash", "-seg_duration", "2",
                                                                  "-use_template", "1", "-use_timeline", "1", "-adaptation_sets",
                                                                  "id=0,streams=v id=1,streams=a", "manifest.mpd"}));
        QFile f(www.filePath("manifest.mpd"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray mpd = f.readAll();
        QByteArray text = "<AdaptationSet id=\"2\" contentType=\"text\" mimeType=\"text/vtt\" lang=\"" + subs.toLatin1()
                          + "\"><Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"subtitle\"/>"
                            "<Representation id=\"t\" bandwidth=\"300\">";
        if (kind == "dash") {
            text += "<BaseURL>subs.vtt</BaseURL>";
            QVERIFY(WriteFile(www.filePath("subs.vtt"),
                              "WEBVTT\n\n00:01.500 --> 00:02.500\nFirst cue\n\n00:03.000 --> 00:05.200\nSecond cue\n"));
        } else {
            // The second cue spans two segments and comes in both.
            text += "<SegmentTemplate timescale=\"1\" duration=\"2\" startNumber=\"1\" media=\"sub-$Number$.vtt\"/>";
            QVERIFY(WriteFile(www.filePath("sub-1.vtt"), "WEBVTT\n\n00:01.500 --> 00:02.500\nFirst cue\n"));
            QVERIFY(WriteFile(www.filePath("sub-2.vtt"), "WEBVTT\n\n00:03.000 --> 00:05.200\nSecond cue\n"));
            QVERIFY(WriteFile(www.filePath("sub-3.vtt"), "WEBVTT\n\n00:03.000 --> 00:05.200\nSecond cue\n"));
        }
        text += "</Representation></AdaptationSet>";
        mpd.replace("</Period>", text + "</Period>");
        mpd.replace("contentType=\"audio\"", "contentType=\"audio\" lang=\"" + audio.toLatin1() + "\"");
        server.files.insert("/manifest.mpd", mpd);
        entry = "manifest.mpd";
    }

    StreamDownloader engine;
    engine.SetParallel(1);
    if (broken == "remux") {
        const QString wrapper = www.filePath("ffmpeg-without-subtitles");
        QVERIFY(WriteFile(wrapper, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = mov_text ] && exit 1; done\nexec ffmpeg \"$@\"\n"));
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        engine.SetFfmpegPath(wrapper);
    }
    const QString file = out.filePath("result.mp4");
    int tsBefore = 0;
    if (stopAt > 0) {
        server.bytesPerTick = 2048;
        server.tickMs = 5;
        const Outcome stopped = Run(engine, server.url(entry), file, stopAt);
        QVERIFY2(stopped.cancelled, qPrintable(stopped.error));
        QCOMPARE(Entries(out.path()), (QStringList{"result.mp4.audio.part", "result.mp4.part", "result.mp4.part.map"}));
        server.bytesPerTick = 0;
        tsBefore = server.hitsEndingWith(".ts");
    }
    bool fed = false;
    connect(&engine, &DownloadEngine::DownloadProgress, this, [&] { fed = fed || engine.RemuxingWhileDownloading(); });
    const Outcome o = Run(engine, server.url(entry), file);
    QVERIFY2(o.complete, qPrintable(o.error));
    QCOMPARE(Entries(out.path()), QStringList{"result.mp4"});
    // Subtitles come in the one pass after the download.
    QVERIFY(!fed || subsTag.isEmpty());
    if (subs.isEmpty())
        QVERIFY(fed);
    if (stopAt > 0)
        QVERIFY(server.hitsEndingWith(".ts") - tsBefore <= engine.SegmentCount() - stopAt);

    const Probe p = ProbeFile(file);
    QVERIFY(p.ok && p.video && p.audio);
    QVERIFY2(p.duration > 5.5, qPrintable(QString::number(p.duration)));
    const Tracks t = ProbeTracks(file);
    QCOMPARE(t.audioLanguage, audioTag);
    QCOMPARE(t.subtitles, subsTag.isEmpty() ? QStringList() : QStringList{"mov_text " + subsTag});
    if (!subsTag.isEmpty()) {
        const QByteArray vtt = ExtractSubtitles(file);
        QVERIFY2(qAbs(FirstCueStart(vtt) - 1.5) < 0.1, vtt.constData());
        QCOMPARE(vtt.count("First cue"), 1);
        QCOMPARE(vtt.count("Second cue"), 1);
    }

    QProcess decode;
    decode.start("ffmpeg", {"-nostdin", "-v", "error", "-i", "file:" + file, "-f", "null", "-"});
    QVERIFY(decode.waitForFinished(60000));
    const QByteArray errors = decode.readAllStandardError();
    QVERIFY2(decode.exitCode() == 0 && errors.trimmed().isEmpty(), errors.constData());
}

QTEST_GUILESS_MAIN(TestStreamEngine)
#include "tst_stream_engine.moc"
