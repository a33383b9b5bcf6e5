/*
 * Runs whole conversions end to end through the conversion control, the job and its runner, and
 * checks the files they write with ffprobe. initTestCase must run first. It makes the short
 * sources with ffmpeg and records each one's probed length in mDuration. It also points the config
 * folder at a temporary directory and routes message boxes into mBoxes, so a test can assert that
 * none appeared. Each test then starts an AVCCTL or an AVC, waits on IsConverting, Status or
 * Complete for up to two minutes, and compares codecs, sizes, rates, channel counts, lengths and
 * names against its data row.
 */
#include "common/LoopGapWatch.h"
#include "common/MediaClip.h"
#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/CDOSOutputs.h"
#include "platform/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "JobSettings.h"

// Whole conversions: the control, the job, the runner and the converter
// program against the real ffmpeg, on short sources made once per run.
namespace {

// Returns an empty string when STRIMBLE_APP_DIR is unset, and initTestCase's check for
// "/avformat.dll" then fails before any conversion starts.
QString appDir()
{
    return qEnvironmentVariable("STRIMBLE_APP_DIR");
}

// Runs a program to completion and hands back its standard output only, waiting at most two
// minutes; the exit code is written only when the caller passes a pointer.
QByteArray runTool(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    // Separate channels keep the tools' error text out of the bytes that callers parse as JSON or
    // CSV.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    // A crash is reported as -1, so a caller that compares the code with 0 counts it as a failure.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Holds what probe reads from one file; empty strings and objects mean ffprobe reported nothing,
// and duration stays -1 until probe sets it.
struct Probe
{
    QString format;
    QString brand;
    QJsonObject video; // empty when there is no video stream
    QJsonObject audio;
    double duration = -1;
};

// One ffprobe call returns the container, brand and stream fields as JSON; a second call, made
// only when no container length is given, sums the packet times instead.
Probe probe(const QString &file)
{
    Probe r;
    const QJsonObject root = QJsonDocument::fromJson(runTool(
        "ffprobe", {"-v", "error", "-show_entries",
                    "format=format_name,duration:format_tags=major_brand:stream=codec_type,"
                    "codec_name,codec_tag_string,sample_rate,channels,width,height,pix_fmt",
                    "-of", "json", file})).object();
    const QJsonObject format = root.value("format").toObject();
    r.format = format.value("format_name").toString();
    r.brand = format.value("tags").toObject().value("major_brand").toString();
    // Only the first video and the first audio stream are kept, because the isEmpty checks stop
    // later streams of the same type from replacing them.
    for (const QJsonValue &s : root.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        if (o.value("codec_type") == "video" && r.video.isEmpty())
            r.video = o;
        else if (o.value("codec_type") == "audio" && r.audio.isEmpty())
            r.audio = o;
    }
    bool ok = false;
    // ffprobe writes the duration as a JSON string, so it is read with toString and then
    // converted; ok stays false when the field is absent or not a number.
    r.duration = format.value("duration").toString().toDouble(&ok);
    if (!ok) {
        // Some containers (SWF) state no length: take the end of the last packet.
        r.duration = 0;
        // Each CSV line holds a packet's start and length, so the file's length is the largest
        // sum; for example, a last packet at 9.96 s lasting 0.04 s gives 10.0.
        const QList<QByteArray> lines = runTool("ffprobe", {"-v", "error", "-show_entries",
                                                             "packet=pts_time,duration_time",
                                                             "-of", "csv=p=0", file})
                                            .split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> f = line.split(',');
            // Lines with fewer than two fields, such as the empty line after the final newline,
            // are skipped; a field that is not a number converts to 0.
            if (f.size() >= 2)
                r.duration = qMax(r.duration, f[0].toDouble() + f[1].toDouble());
        }
    }
    return r;
}

// Keeps every Progress pair and Status text in arrival order. The lambdas capture this, so the
// Recorder must stay alive as long as the control can emit.
struct Recorder
{
    QList<QPair<int, int>> progress;
    QStringList status;

    void attach(AVCCTL &ctl)
    {
        // The control is the connection context, so these connections end when that control is
        // destroyed.
        QObject::connect(&ctl, &AVCCTL::Progress, &ctl,
                         [this](qint32 g, qint32 c) { progress.append({g, c}); });
        QObject::connect(&ctl, &AVCCTL::Status, &ctl,
                         [this](const QString &s) { status << s; });
    }
};

} // namespace

// Owns the temporary folders and the table of generated sources that every test reads; all of it
// is filled once in initTestCase.
class TstConvert : public QObject
{
    Q_OBJECT

    QTemporaryDir mSources;
    // Set as XDG_CONFIG_HOME, so any settings the code under test writes land in a throwaway
    // folder.
    QTemporaryDir mConfig;
    // Keeps everyPresetConverts' outputs and the progress run's output until the whole test case
    // ends.
    QTemporaryDir mOut;
    QMap<QString, QString> mSource;    // kind -> file
    // The measured length of each source, which is the baseline for the half-second length checks;
    // it has no entry for "mono", which is not made here.
    QMap<QString, double> mDuration;   // kind -> seconds
    // Collects "caption: text" for each message box, and init empties it before every test.
    QStringList mBoxes;

    // Generates one source with ffmpeg, placing the output path last after the caller's arguments.
    // A failed QVERIFY here leaves makeSource only, so initTestCase carries on while the failure
    // is recorded.
    void makeSource(const QString &kind, const QString &file, const QStringList &args)
    {
        int code = -1;
        const QString path = mSources.filePath(file);
        runTool("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args + QStringList{path},
                &code);
        QVERIFY2(code == 0 && QFileInfo(path).size() > 0, qPrintable(file));
        mSource[kind] = path;
        // The length is measured rather than taken from the requested seconds, so the later
        // comparisons use what the file really holds.
        mDuration[kind] = probe(path).duration;
        QVERIFY(mDuration[kind] > 0);
    }

    // Builds two generated inputs of equal length: a test picture at 25 frames a second and a 440
    // Hz tone at 48 kHz, encoded as stereo H.264 and AAC. For example, lavfi("320x240", 10) yields
    // 250 frames. Callers append a pixel format, and makeSource appends the path.
    static QStringList lavfi(const QString &size, int seconds)
    {
        const QString d = QString::number(seconds);
        return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d,
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d,
                "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    }

private slots:
    void initTestCase()
    {
        // The tests need ffmpeg and ffprobe on PATH and the built converter in the app folder;
        // initTestCase stops here when any of them is absent.
        QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(), "ffmpeg is needed");
        QVERIFY2(!QStandardPaths::findExecutable("ffprobe").isEmpty(), "ffprobe is needed");
        QVERIFY2(QFile::exists(appDir() + "/avformat.dll"), "build the avformat target first");
        // The config home is set before any control is made, so none of them sees the user's real
        // configuration.
        qputenv("XDG_CONFIG_HOME", mConfig.path().toUtf8());
        // Every box is answered Ok without showing anything, so a conversion that asks a question
        // cannot block the run.
        platform::SetMessageHandler([this](platform::MsgIcon, const QString &caption,
                                           const QString &text, platform::MsgButtons) {
            mBoxes << caption + ": " + text;
            return platform::MsgResult::Ok;
        });

        // Video with 48 kHz stereo sound: a Flash file, and an MP4 with an
        // odd frame size and 4:4:4 colour that several presets must mend.
        makeSource("flv", "src.flv", lavfi("320x240", 10) + QStringList{"-pix_fmt", "yuv420p"});
        makeSource("mp4", "src.mp4", lavfi("321x241", 10) + QStringList{"-pix_fmt", "yuv444p"});
        makeSource("mp3", "src.mp3",
                   {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                    "-ac", "2", "-c:a", "libmp3lame"});
        // Sixty seconds is long enough for the stop test to halt a conversion partway through.
        makeSource("long", "long.mp4", lavfi("320x240", 60) + QStringList{"-pix_fmt", "yuv420p"});
        // Busy enough a picture that a free encoder overshoots a low rate.
        makeSource("short", "short.mp4", lavfi("320x240", 4) + QStringList{"-pix_fmt", "yuv420p"});
        // Mono sound, and six channels.
        QVERIFY(testing::MakeClip(mSources.filePath("mono.mp4")));
        mSource["mono"] = mSources.filePath("mono.mp4");
        // The pan filter copies the single tone channel into all six 5.1 channels; the tone keeps
        // the sine source's default sample rate and lasts two seconds.
        makeSource("surround", "surround.wav",
                   {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-af",
                    "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le"});
    }
    void init() { mBoxes.clear(); }

    // Each row names a preset and the source it converts, then the exact option text and what
    // ffprobe must report afterwards. Rows alternate between the 320x240 4:2:0 source and the
    // 321x241 4:4:4 one.
    void everyPresetConverts_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("options"); // the option text the job must show
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("video");   // "" for no video stream
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<int>("rate");        // 0: any
        QTest::addColumn<int>("channels");    // 0: any

        // ffprobe gives every member of the MP4 family this one format name, so the major brand
        // tells MOV, 3GP, 3G2 and MP4 apart.
        const QString mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
        // Each option text ends in a space because the command line puts the quoted work file
        // straight after it.
        QTest::newRow("AVI DivX") << "AVI - DivX Video (*.avi)" << "flv"
            << "-y -vcodec mpeg4 -vtag divx -acodec libmp3lame -ac 2 "
            << "avi" << "" << "mpeg4" << "320x240" << "mp3" << 48000 << 2;
        // The 321x241 source must come out as 320x240 and 4:2:0, so this preset has to change both
        // size and colour layout.
        QTest::newRow("AVI XviD") << "AVI - XviD Video (*.avi)" << "mp4"
            << "-y -vcodec libxvid -aspect 16:9 -acodec libmp3lame -ac 2 "
            << "avi" << "" << "mpeg4" << "320x240" << "mp3" << 48000 << 2;
        QTest::newRow("MPEG-1") << "MPEG - MPEG-1 Video (*.mpg)" << "flv"
            << "-y -r 25 -vcodec mpeg1video -acodec mp2 -ac 2 "
            << "mpeg" << "" << "mpeg1video" << "320x240" << "mp2" << 48000 << 2;
        QTest::newRow("MPEG-2") << "MPEG - MPEG-2 Video (*.mpg)" << "mp4"
            << "-y -r 25 -vcodec mpeg2video -acodec mp2 "
            << "mpeg" << "" << "mpeg2video" << "320x240" << "mp2" << 48000 << 2;
        QTest::newRow("WMV") << "WMV - Windows Media Video (*.wmv)" << "flv"
            << "-y -vcodec wmv2 -acodec wmav2 -ac 2 "
            << "asf" << "" << "wmv2" << "320x240" << "wmav2" << 48000 << 2;
        QTest::newRow("MOV") << "MOV - QuickTime (*.mov)" << "mp4"
            << "-y -acodec libfaac -ac 2 "
            << mp4 << "qt  " << "h264" << "320x240" << "aac" << 48000 << 2;
        // The expected 44100 Hz differs from the source's 48000 Hz, so the sound must be
        // resampled.
        QTest::newRow("FLV") << "FLV - Flash Video (*.flv)" << "flv"
            << "-y -r 15 -vcodec flv -acodec libmp3lame -ac 2 "
            << "flv" << "" << "flv1" << "320x240" << "mp3" << 44100 << 2;
        // SWF output gives no container length, so this row's length check relies on probe's
        // packet fallback.
        QTest::newRow("SWF") << "SWF - Shockwave Flash (*.swf)" << "mp4"
            << "-y -r 15 -vcodec flv -acodec libmp3lame -ac 2 "
            << "swf" << "" << "flv1" << "320x240" << "mp3" << 44100 << 2;
        // The expected values here are mono at 8000 Hz and 176x144, which are all set by the
        // preset's options rather than taken from the source.
        QTest::newRow("3GP") << "Mobile Phone 3GP Video (*.3gp)" << "flv"
            << "-y -b 256k -r 15 -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 "
            << mp4 << "3gp4" << "h263" << "176x144" << "amr_nb" << 8000 << 1;
        QTest::newRow("3G2") << "Mobile Phone 3G2 Video (*.3g2)" << "mp4"
            << "-y -b 256k -r 15 -s 176x144 -vcodec mpeg4 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 "
            << mp4 << "3g2a" << "mpeg4" << "176x144" << "amr_nb" << 8000 << 1;
        QTest::newRow("iPhone") << "iPhone MPEG-4 video (*.mp4)" << "flv"
            << "-y -b 256k -r 25 -s 480x320 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "mpeg4" << "480x320" << "aac" << 48000 << 2;
        QTest::newRow("iPod MPEG-4") << "iPod MPEG-4 Video (*.mp4)" << "mp4"
            << "-y -b 256k -r 25 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "mpeg4" << "320x240" << "aac" << 48000 << 2;
        QTest::newRow("iPod AVC") << "iPod MPEG-4 AVC Video (*.mp4)" << "flv"
            << "-y -b 256k -r 25 -s 320x240 -vcodec libx264 -aspect 4:3 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "h264" << "320x240" << "aac" << 48000 << 2;
        QTest::newRow("iPod 5.5G AVC") << "iPod 5.5G MPEG-4 AVC Video (*.mp4)" << "mp4"
            << "-y -b 256k -r 25 -s 640x480 -vcodec libx264 -aspect 4:3 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "h264" << "640x480" << "aac" << 48000 << 2;
        QTest::newRow("PSP MPEG-4") << "PSP MPEG-4 Video (*.mp4)" << "flv"
            << "-y -b 256k -r 29.97 -s 368x208 -vcodec mpeg4 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "mpeg4" << "368x208" << "aac" << 48000 << 2;
        QTest::newRow("PSP AVC") << "PSP MPEG-4 AVC Video (*.mp4)" << "mp4"
            << "-y -b 256k -r 29.97 -s 368x208 -vcodec libx264 -maxrate 1500k -acodec libfaac -ac 2 "
            << mp4 << "isom" << "h264" << "368x208" << "aac" << 48000 << 2;
        QTest::newRow("Zune MPEG-4") << "Zune MPEG-4 Video (*.mp4)" << "flv"
            << "-y -b 256k -r 25 -s 320x240 -vcodec mpeg4 -acodec libfaac -ac 2 "
            << mp4 << "isom" << "mpeg4" << "320x240" << "aac" << 48000 << 2;
        QTest::newRow("Zune AVC") << "Zune MPEG-4 AVC Video(*.mp4)" << "mp4"
            << "-y -b 256k -r 25 -s 320x240 -vcodec libx264 -g 250 -qscale 25 -maxrate 1500k -acodec libfaac -ac 2 "
            << mp4 << "isom" << "h264" << "320x240" << "aac" << 48000 << 2;
        QTest::newRow("Zune WMV") << "Zune WMV Windows Media Video (*.wmv)" << "flv"
            << "-y -b 256k -r 25 -s 320x240 -vcodec wmv2 -acodec wmav2 -ac 2 "
            << "asf" << "" << "wmv2" << "320x240" << "wmav2" << 48000 << 2;
        // The audio-only rows leave video empty, which requires probe to find no video stream at
        // all.
        QTest::newRow("MP3") << "MP3 - MPEG Layer-3 Audio (*.mp3)" << "mp3"
            << "-y -f mp3 -acodec libmp3lame -ab 128k -ar 44100 "
            << "mp3" << "" << "" << "" << "mp3" << 44100 << 2;
        QTest::newRow("WAV") << "WAV - Waveform Audio (*.wav)" << "mp3"
            << "-y -f wav -acodec pcm_s16le -ac 2 "
            << "wav" << "" << "" << "" << "pcm_s16le" << 48000 << 2;
        QTest::newRow("AAC") << "AAC - Advanced Audio Coding (*.aac)" << "mp3"
            << "-y -f aac -acodec libfaac -ab 128k -ar 48000 -ac 2 "
            << "aac" << "" << "" << "" << "aac" << 48000 << 2;
        QTest::newRow("AC3") << "AC3 - Dolby Digital AC-3 (*.ac3)" << "mp3"
            << "-y -f ac3 -acodec ac3 -ab 128k -ar 48000 -ac 2 "
            << "ac3" << "" << "" << "" << "ac3" << 48000 << 2;
    }
    // Converts one source with one preset through AVCCTL, then checks the signals, names, command
    // line, leftover files and the probed result against the row.
    void everyPresetConverts()
    {
        QFETCH(QString, preset);
        QFETCH(QString, source);
        QFETCH(QString, options);
        QFETCH(QString, format);
        QFETCH(QString, brand);
        QFETCH(QString, video);
        QFETCH(QString, size);
        QFETCH(QString, audio);
        QFETCH(int, rate);
        QFETCH(int, channels);

        // Each row gets its own folder named after its data tag, so rows that produce the same
        // file name never meet.
        const QString folder = mOut.filePath(QTest::currentDataTag()) + "/";
        QVERIFY(QDir().mkpath(folder));
        AVCCTL ctl(nullptr, appDir());
        Recorder rec;
        rec.attach(ctl);
        ctl.ConvertFLV(preset, mSource[source], folder);
        // QTRY keeps the event loop running while it polls, which lets the asynchronous conversion
        // advance and deliver its signals.
        QTRY_VERIFY_WITH_TIMEOUT(!ctl.IsConverting(), 120000);

        QVERIFY2(mBoxes.isEmpty(), qPrintable(mBoxes.join('\n')));
        // Exactly one Status, "Done", must arrive for a good conversion.
        QCOMPARE(rec.status, QStringList{"Done"});
        QVERIFY2(ctl.LastSucceeded(), qPrintable(ctl.Job()->Runner()->Outputs()));
        // The first Progress must be (0, 1), sent before the converter reports any real progress.
        QCOMPARE(rec.progress.value(0), qMakePair(0, 1));
        // The target is the source's base name with "C" appended, followed by the preset's
        // extension; for example, src.flv becomes srcC plus that extension.
        QCOMPARE(ctl.TargetFile, folder + QFileInfo(mSource[source]).baseName() + "C"
                                     + AVCCTL::PresetExtension(preset));
        // The converter writes beside the final name and keeps its extension.
        const QString work = folder + QFileInfo(mSource[source]).baseName() + "C.part"
            + AVCCTL::PresetExtension(preset);
        // The command line is compared in full: the converter path, then -i with the quoted
        // source, then the preset options, then the quoted work file.
        QCOMPARE(ctl.Job()->CommandLine(), appDir() + "/avformat.dll -i \"" + mSource[source]
                                               + "\" " + options + "\"" + work + "\"");
        // After success only the final name remains, so the work file must be gone.
        QVERIFY(!QFileInfo::exists(work));

        const Probe p = probe(ctl.TargetFile);
        QCOMPARE(p.format, format);
        if (!brand.isEmpty())
            QCOMPARE(p.brand, brand);
        // Comparing with an empty expected value checks that no video stream exists.
        QCOMPARE(p.video.value("codec_name").toString(), video);
        if (!video.isEmpty()) {
            QCOMPARE(QStringLiteral("%1x%2").arg(p.video.value("width").toInt())
                         .arg(p.video.value("height").toInt()), size);
            // Players decode 4:2:0 only.
            QCOMPARE(p.video.value("pix_fmt").toString(), QStringLiteral("yuv420p"));
        }
        // DivX output must carry the divx stream tag that -vtag asks for.
        if (preset.startsWith("AVI - DivX"))
            QCOMPARE(p.video.value("codec_tag_string").toString(), QStringLiteral("divx"));
        QCOMPARE(p.audio.value("codec_name").toString(), audio);
        if (rate)
            QCOMPARE(p.audio.value("sample_rate").toString().toInt(), rate);
        if (channels)
            QCOMPARE(p.audio.value("channels").toInt(), channels);
        // A converted file may differ from its source by at most half a second.
        QVERIFY2(qAbs(p.duration - mDuration[source]) <= 0.5,
                 qPrintable(QStringLiteral("%1 s, source %2 s").arg(p.duration).arg(mDuration[source])));
    }

    // Each row sets options on a job through applySettings and names the output file and the
    // codecs ffprobe must find in it.
    void converterTakesEveryLegacyOption_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");

        QTest::newRow("deinterlace and same quality")
            << Settings{{"VideoCodec", "mpeg4"}, {"DeInterlace", "True"},
                        {"SameQuality", "True"}, {"AudioCodec", "mp2"}}
            << "out.avi" << "mpeg4" << "mp2";
        QTest::newRow("same quality with libx264")
            << Settings{{"VideoCodec", "libx264"}, {"SameQuality", "True"},
                        {"AudioCodec", "libfaac"}}
            << "out.mp4" << "h264" << "aac";
        QTest::newRow("every value option")
            << Settings{{"VideoBitrate", "300k"},        {"VideoFrameRate", "25"},
                        {"VideoSize", "160x120"},        {"VideoCodec", "mpeg4"},
                        {"VideoFourCCTag", "XVID"},      {"VideoAspectRatio", "4:3"},
                        {"VideoBitrateTolerance", "100k"}, {"ForceFormat", "avi"},
                        {"RateControlBuffer", "1M"},     {"GroupOfPictureSize", "12"},
                        {"VideoQuantiserScale", "5"},    {"MaxVideoBitrate", "1000k"},
                        {"AudioCodec", "libmp3lame"},    {"AudioFourCCTag", "0x55"},
                        {"AudioBitrate", "96k"},         {"AudioSamples", "22050"},
                        {"AudioChannels", "1"}}
            << "out.avi" << "mpeg4" << "mp3";
        QTest::newRow("named target") << Settings{{"TargetFormat", "pal-vcd"}} << "out.mpg"
                                      << "mpeg1video" << "mp2";
        // A 44100 Hz request with AMR must still convert successfully.
        QTest::newRow("AMR from a stereo source at any rate")
            << Settings{{"VideoCodec", "h263"}, {"VideoSize", "176x144"},
                        {"AudioCodec", "libamr_nb"}, {"AudioSamples", "44100"}}
            << "out.3gp" << "h263" << "amr_nb";
    }
    // Drives an AVC job directly, without a control, and waits on its runner's IsRunning flag
    // instead of the Status signal.
    void converterTakesEveryLegacyOption()
    {
        QFETCH(Settings, settings);
        QFETCH(QString, dest);
        QFETCH(QString, video);
        QFETCH(QString, audio);

        // The temporary folder and its output are deleted when the test returns.
        QTemporaryDir dir;
        AVC job;
        job.setAppPath(appDir());
        job.setSourceFile(mSource["flv"]);
        job.setDestFile(dir.filePath(dest));
        applySettings(job, settings);
        job.ConvertMedia(true);
        QTRY_VERIFY_WITH_TIMEOUT(!job.Runner()->IsRunning(), 120000);

        QVERIFY2(job.ExitCode() == 0, qPrintable(job.Runner()->Outputs()));
        const Probe p = probe(dir.filePath(dest));
        QCOMPARE(p.video.value("codec_name").toString(), video);
        QCOMPARE(p.audio.value("codec_name").toString(), audio);
        // The result must match the flv source's length to within half a second.
        QVERIFY(qAbs(p.duration - mDuration["flv"]) <= 0.5);
    }

    // The converter may end after ConvertFLV returned: these wait for Status.
    void devicePresetsMakeH264TheirPlayersTake_data()
    {
        // profiles lists the ffprobe profile names that are accepted, and x264 lists setting
        // tokens that must appear in the encoder's note inside the file.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<bool>("bFrames");      // allowed at all
        QTest::addColumn<QStringList>("x264"); // settings the encoder must note in the file

        // ffprobe can name the baseline profile either way, so both names are accepted.
        const QStringList baseline = {"Baseline", "Constrained Baseline"};
        const QStringList baselineSettings = {"cabac=0", "8x8dct=0", "bframes=0"};
        QTest::newRow("iPod AVC") << "iPod MPEG-4 AVC Video (*.mp4)" << baseline << false
                                  << baselineSettings;
        QTest::newRow("iPod 5.5G AVC") << "iPod 5.5G MPEG-4 AVC Video (*.mp4)" << baseline
                                       << false << baselineSettings;
        QTest::newRow("PSP AVC") << "PSP MPEG-4 AVC Video (*.mp4)" << QStringList{"Main"} << true
                                 << QStringList{"8x8dct=0"};
        QTest::newRow("Zune AVC") << "Zune MPEG-4 AVC Video(*.mp4)" << baseline << false
                                  << baselineSettings;
    }
    // Converts the busy four-second source with each device preset, then checks the H.264 profile,
    // level and B-frame use, and the encoder settings written into the file.
    void devicePresetsMakeH264TheirPlayersTake()
    {
        QFETCH(QString, preset);
        QFETCH(QStringList, profiles);
        QFETCH(bool, bFrames);
        QFETCH(QStringList, x264);

        QTemporaryDir dir;
        AVCCTL ctl(nullptr, appDir());
        QSignalSpy status(&ctl, &AVCCTL::Status);
        ctl.ConvertFLV(preset, mSource["short"], dir.path() + "/");
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 120000);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Done"));
        QVERIFY2(ctl.LastSucceeded(), qPrintable(ctl.Job()->Runner()->Outputs()));

        // Only video streams are selected, so the array must hold exactly one entry.
        const QJsonArray streams = QJsonDocument::fromJson(runTool(
            "ffprobe", {"-v", "error", "-select_streams", "v",
                        "-show_entries", "stream=codec_name,profile,level,has_b_frames",
                        "-of", "json", ctl.TargetFile})).object().value("streams").toArray();
        QCOMPARE(streams.size(), 1);
        const QJsonObject v = streams.first().toObject();
        QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
        QVERIFY2(profiles.contains(v.value("profile").toString()),
                 qPrintable(v.value("profile").toString()));
        const int level = v.value("level").toInt();
        // ffprobe reports the H.264 level times ten, so 30 stands for level 3.0; any level from
        // above 0 up to that is accepted.
        QVERIFY2(level > 0 && level <= 30, qPrintable(QString::number(level)));
        if (!bFrames)
            QCOMPARE(v.value("has_b_frames").toInt(), 0);

        QFile file(ctl.TargetFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // x264 stores its settings in the stream as plain text after "options: ", so the whole
        // file is searched for the first such marker.
        const qsizetype at = data.indexOf("options: ");
        QVERIFY(at >= 0);
        // Nine is the length of "options: ". The text runs up to the next NUL byte, or to the end
        // of the data if no NUL follows, because a negative length makes mid take the rest.
        // Padding with spaces lets each setting match only as a whole token, so " cabac=0 ref=1 "
        // contains " cabac=0 ".
        const QByteArray options = " " + data.mid(at + 9, data.indexOf('\0', at) - at - 9) + " ";
        for (const QString &setting : x264)
            QVERIFY2(options.contains(" " + setting.toUtf8() + " "), qPrintable(setting));
    }

    void phonePresetsKeepTheirRate_data()
    {
        QTest::addColumn<QString>("preset");
        // The target of 256000 matches the presets' -b 256k, and a result within 10% passes, which
        // is 230400 to 281600 bits a second.
        QTest::addColumn<double>("target"); // bits a second of video
        QTest::newRow("3GP") << "Mobile Phone 3GP Video (*.3gp)" << 256000.0;
        QTest::newRow("3G2") << "Mobile Phone 3G2 Video (*.3g2)" << 256000.0;
    }
    void phonePresetsKeepTheirRate()
    {
        QFETCH(QString, preset);
        QFETCH(double, target);

        QTemporaryDir dir;
        AVCCTL ctl(nullptr, appDir());
        QSignalSpy status(&ctl, &AVCCTL::Status);
        ctl.ConvertFLV(preset, mSource["short"], dir.path() + "/");
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 120000);
        QVERIFY2(ctl.LastSucceeded(), qPrintable(ctl.Job()->Runner()->Outputs()));

        // csv=p=0 prints the bare bit rate; if ffprobe prints "N/A", it converts to 0 and the
        // check fails.
        const double rate = runTool("ffprobe", {"-v", "error", "-select_streams", "v",
                                                "-show_entries", "stream=bit_rate",
                                                "-of", "csv=p=0", ctl.TargetFile})
                                .trimmed()
                                .toDouble();
        QVERIFY2(qAbs(rate - target) <= target * 0.10,
                 qPrintable(QStringLiteral("%1 b/s").arg(rate)));
    }

    // Mono must stay mono unless a channel count is named, and the six-channel source must come
    // out as two channels for WMA and MP2.
    void channelCountIsKeptUnlessNamed_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<int>("channels");

        const Settings mp3Preset = {{"ForceFormat", "mp3"}, {"AudioCodec", "libmp3lame"},
                                    {"AudioBitrate", "128k"}, {"AudioSamples", "44100"}};
        const Settings mpeg2Preset = {{"VideoFrameRate", "25"}, {"VideoCodec", "mpeg2video"},
                                      {"AudioCodec", "mp2"}};
        const Settings wma = {{"AudioCodec", "wmav2"}};
        QTest::newRow("mono into MP3") << "mono" << mp3Preset << "out.mp3" << 1;
        QTest::newRow("mono into MPEG-2 with MP2") << "mono" << mpeg2Preset << "out.mpg" << 1;
        QTest::newRow("mono into WMA") << "mono" << wma << "out.wma" << 1;
        QTest::newRow("a named count is taken")
            << "mono" << Settings{{"AudioCodec", "libmp3lame"}, {"AudioChannels", "2"}}
            << "out.mp3" << 2;
        QTest::newRow("surround into WMA is mixed down") << "surround" << wma << "out.wma" << 2;
        QTest::newRow("surround into MP2 is mixed down")
            << "surround" << Settings{{"AudioCodec", "mp2"}} << "out.mp2" << 2;
    }
    // Waits on the job's Complete signal instead of polling the runner, then checks only the
    // channel count.
    void channelCountIsKeptUnlessNamed()
    {
        QFETCH(QString, source);
        QFETCH(Settings, settings);
        QFETCH(QString, dest);
        QFETCH(int, channels);

        QTemporaryDir dir;
        AVC job;
        job.setAppPath(appDir());
        job.setSourceFile(mSource[source]);
        job.setDestFile(dir.filePath(dest));
        applySettings(job, settings);
        QSignalSpy complete(&job, &AVC::Complete);
        job.ConvertMedia(true);
        QTRY_VERIFY_WITH_TIMEOUT(!complete.isEmpty(), 120000);

        QVERIFY2(job.ExitCode() == 0, qPrintable(job.Runner()->Outputs()));
        QCOMPARE(probe(dir.filePath(dest)).audio.value("channels").toInt(), channels);
    }

    void namesWithBackslashesConvert_data()
    {
        QTest::addColumn<QString>("folder"); // made inside the temporary folder
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("targetName");

        // On this platform a backslash is an ordinary character in a name, so it stays in the
        // target and the name is not split at it.
        QTest::newRow("in the file name") << "" << "a\\b.flv" << "a\\bC.flv";
        QTest::newRow("in the folder name") << "x\\y/" << "clip.flv" << "clipC.flv";
    }
    void namesWithBackslashesConvert()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, targetName);

        QTemporaryDir dir;
        // When folder is empty, where ends with the slash added here, so source and target are
        // plain concatenations.
        const QString where = dir.path() + "/" + folder;
        QVERIFY(QDir().mkpath(where));
        const QString source = where + file;
        QVERIFY(QFile::copy(mSource["mono"], source));
        AVCCTL ctl(nullptr, appDir());
        QSignalSpy status(&ctl, &AVCCTL::Status);
        // The folder is passed with its trailing slash, and the target is expected to be exactly
        // where plus the name.
        ctl.ConvertFLV("FLV - Flash Video (*.flv)", source, where);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 120000);

        QCOMPARE(ctl.TargetFileName, targetName);
        QCOMPARE(ctl.TargetFile, where + targetName);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Done"));
        QVERIFY2(ctl.LastSucceeded(), qPrintable(ctl.Job()->Runner()->Outputs()));
        QCOMPARE(probe(ctl.TargetFile).format, QStringLiteral("flv"));
    }

    // Checks that progress arrives in order while the event loop stays responsive; the watch
    // records the gaps between its ticks over the whole conversion.
    void progressArrivesWhileTheWindowsKeepRunning()
    {
        const QString folder = mOut.filePath("progress") + "/";
        QVERIFY(QDir().mkpath(folder));
        AVCCTL ctl(nullptr, appDir());
        Recorder rec;
        rec.attach(ctl);

        testing::LoopGapWatch watch(20);
        watch.Start();
        ctl.ConvertFLV("iPod 5.5G MPEG-4 AVC Video (*.mp4)", mSource["flv"], folder);
        QTRY_VERIFY_WITH_TIMEOUT(!ctl.IsConverting(), 120000);
        const qint64 runTime = watch.Elapsed();
        watch.Stop();

        QCOMPARE(rec.status, QStringList{"Done"});
        QVERIFY(rec.progress.size() >= 2);
        // After the opening (0, 1) pair, every later pair has 10 as its first value, the flv
        // source's length in seconds, and a second value that never falls back.
        QCOMPARE(rec.progress.first(), qMakePair(0, 1));
        int previous = 0;
        for (int i = 1; i < rec.progress.size(); ++i) {
            QCOMPARE(rec.progress[i].first, 10);
            QVERIFY(rec.progress[i].second >= previous);
            previous = rec.progress[i].second;
        }
        // The last reported position must land between 9 and 11, near the end of the ten-second
        // source.
        QVERIFY2(previous >= 9 && previous <= 11, qPrintable(QString::number(previous)));
        // The converter reports twice a second; a loop that waited on it
        // would leave gaps of that length. Generous against a busy machine.
        QVERIFY(watch.LastTick() >= runTime - 250);
        QVERIFY2(watch.LongestGap() < 250, qPrintable(QString::number(watch.LongestGap())));
    }

    // Starts A on the sixty-second source, starts B once A has reported twice, and stops A once B
    // has reported twice. The test then checks that A's ffmpeg is gone within a second, that A
    // reports only cancellation, and that B still finishes whole.
    void stopEndsOnlyItsOwnConversion()
    {
        QTemporaryDir dirA, dirB;
        AVCCTL a(nullptr, appDir());
        AVCCTL b(nullptr, appDir());
        Recorder recA, recB;
        recA.attach(a);
        recB.attach(b);

        QElapsedTimer sinceStop;
        qint64 aEndedAfter = -1;
        qint64 ffmpegOfA = -1;
        bool bStarted = false;
        bool stopped = false;

        connect(&a, &AVCCTL::Progress, &a, [&](qint32, qint32) {
            // The Recorder's handler was connected first and so has already run for this signal,
            // which means the size check counts the current report.
            if (bStarted || recA.progress.size() < 2)
                return;
            bStarted = true;
            // Started while A runs, as two job windows do.
            b.ConvertFLV("FLV - Flash Video (*.flv)", mSource["flv"], dirB.path() + "/");
        });
        connect(&b, &AVCCTL::Progress, &b, [&](qint32, qint32) {
            if (stopped || recB.progress.size() < 2)
                return;
            QProcess *conv = a.Job()->ConverterProcess();
            QVERIFY(conv && b.Job()->ConverterProcess());
            // A's ffmpeg: the child of A's converter.
            const QString convPid = QString::number(conv->processId());
            // The directory is scanned for the process whose parent is A's converter, which finds
            // the ffmpeg that A's converter started.
            for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
                QFile stat("/proc/" + pid + "/stat");
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                // In /proc/<pid>/stat, the text after the command name's closing parenthesis
                // begins with a space, so the split gives an empty field, then the state, then the
                // parent pid. For example, "123 (ffmpeg) S 100" yields f[2] equal to "100".
                const QList<QByteArray> f = stat.readAll().split(')').value(1).split(' ');
                if (f.value(2) == convPid.toUtf8())
                    ffmpegOfA = pid.toLongLong();
            }
            // The handler captures by reference and is connected before the timer starts and
            // before Stop is called, so the finish time is measured from the stop request.
            connect(conv, &QProcess::finished, &a, [&] { aEndedAfter = sinceStop.elapsed(); });
            stopped = true;
            sinceStop.start();
            a.ConvertFLVStop();
        });

        a.ConvertFLV("iPod 5.5G MPEG-4 AVC Video (*.mp4)", mSource["long"], dirA.path() + "/");
        // The wait ends only once the stop has happened, A is idle and B has reported its outcome.
        QTRY_VERIFY_WITH_TIMEOUT(stopped && !a.IsConverting() && !recB.status.isEmpty(), 120000);

        QVERIFY(stopped);
        QVERIFY(ffmpegOfA > 0);
        QVERIFY2(aEndedAfter >= 0 && aEndedAfter < 1000, qPrintable(QString::number(aEndedAfter)));
        // A missing /proc entry shows that A's ffmpeg has exited and no longer exists as a
        // process.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(ffmpegOfA)));
        QVERIFY(!recA.status.isEmpty());
        QVERIFY(!recA.status.contains("Done"));
        // Every status that A sent must contain "Cancelled".
        QCOMPARE(recA.status.filter("Cancelled").size(), recA.status.size());
        QVERIFY(!a.LastSucceeded());
        QVERIFY(!a.IsBusy());

        QCOMPARE(recB.status, QStringList{"Done"});
        QVERIFY(b.LastSucceeded());
        QVERIFY(qAbs(probe(b.TargetFile).duration - mDuration["flv"]) <= 0.5);
    }

    // The source name holds quotes and option text. The job's displayed command line shows the
    // name as it is, while the started arguments must hold the whole path as a single element, and
    // the output must still be a real flv file.
    void sourceNameCannotInjectOptions()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("a\" -f null \"b.flv");
        QVERIFY(QFile::copy(mSource["flv"], source));
        AVCCTL ctl(nullptr, appDir());
        Recorder rec;
        rec.attach(ctl);
        ctl.ConvertFLV("FLV - Flash Video (*.flv)", source, dir.path() + "/");
        QTRY_VERIFY_WITH_TIMEOUT(!ctl.IsConverting(), 120000);

        QCOMPARE(ctl.TargetFileName, QStringLiteral("a\" -f null \"bC.flv"));
        QCOMPARE(ctl.Job()->CommandLine(),
                 appDir() + "/avformat.dll -i \"" + source
                     + "\" -y -r 15 -vcodec flv -acodec libmp3lame -ac 2 \""
                     + dir.filePath("a\" -f null \"bC.part.flv") + "\"");
        QVERIFY(ctl.Job()->StartedArguments().contains(source));
        QCOMPARE(rec.status, QStringList{"Done"});
        QVERIFY(ctl.LastSucceeded());
        const Probe p = probe(ctl.TargetFile);
        QCOMPARE(p.format, QStringLiteral("flv"));
        QVERIFY(qAbs(p.duration - mDuration["flv"]) <= 0.5);
    }

    // Two conversions that arrive at one converted name, and a name a file
    // already holds: every result is kept, under a name of its own.
    void convertedNamesNeverReplaceAFile_data()
    {
        QTest::addColumn<bool>("fileStandsThere");
        QTest::addColumn<int>("conversions");
        QTest::addColumn<QStringList>("names"); // in the order the conversions started

        // With two conversions at once, the second takes "(1)" because the first has already
        // claimed the plain name.
        QTest::newRow("two at once") << false << 2 << QStringList{"clipC.wav", "clipC(1).wav"};
        QTest::newRow("a file holds the name") << true << 1 << QStringList{"clipC(1).wav"};
        QTest::newRow("both, with a file there") << true << 2
                                                 << QStringList{"clipC(1).wav", "clipC(2).wav"};
    }
    void convertedNamesNeverReplaceAFile()
    {
        QFETCH(bool, fileStandsThere);
        QFETCH(int, conversions);
        QFETCH(QStringList, names);

        QTemporaryDir dir;
        const QString out = dir.filePath("out") + "/";
        QVERIFY(QDir().mkpath(out));
        const QByteArray mine = "the user's own file\n";
        if (fileStandsThere) {
            QFile f(out + "clipC.wav");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(mine);
        }
        // One base name from two folders and two containers.
        const QStringList sources = {dir.filePath("p/clip.flv"), dir.filePath("q/clip.mp4")};
        QVERIFY(QDir().mkpath(dir.filePath("p")) && QDir().mkpath(dir.filePath("q")));
        QVERIFY(QFile::copy(mSource["flv"], sources[0]));
        QVERIFY(QFile::copy(mSource["mp4"], sources[1]));

        // Names are checked right after each ConvertFLV returns, before any file exists, so the
        // shared set is what lets a later control see an earlier control's claim.
        const auto claimed = std::make_shared<QSet<QString>>(); // as the main window shares it
        // The controls are held by pointer so that each QObject keeps its address as the vector
        // grows.
        std::vector<std::unique_ptr<AVCCTL>> ctls;
        std::vector<std::unique_ptr<Recorder>> recs;
        for (int i = 0; i < conversions; ++i) {
            ctls.push_back(std::make_unique<AVCCTL>(nullptr, appDir()));
            ctls.back()->SetClaimedNames(claimed);
            recs.push_back(std::make_unique<Recorder>());
            recs.back()->attach(*ctls.back());
            ctls.back()->ConvertFLV("WAV - Waveform Audio (*.wav)", sources[i], out);
            QCOMPARE(ctls.back()->TargetFileName, names[i]);
            QVERIFY(ctls.back()->IsConverting());
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(ctls.begin(), ctls.end(),
                                              [](const auto &c) { return c->IsConverting(); }),
                                 120000);

        // entryList sorts by name, so the expected list is sorted too; "(" comes before ".", which
        // puts "clipC(1).wav" ahead of "clipC.wav".
        QStringList expected = names;
        if (fileStandsThere)
            expected << "clipC.wav";
        expected.sort();
        QCOMPARE(QDir(out).entryList(QDir::Files), expected);
        for (int i = 0; i < conversions; ++i) {
            QCOMPARE(recs[i]->status, QStringList{"Done"});
            QVERIFY(ctls[i]->LastSucceeded());
            QCOMPARE(ctls[i]->TargetFile, out + names[i]);
            const Probe p = probe(ctls[i]->TargetFile);
            QCOMPARE(p.format, QStringLiteral("wav"));
            // Conversion 0 reads the flv copy and conversion 1 reads the mp4 copy, so each is
            // checked against its own source's length.
            QVERIFY(qAbs(p.duration - mDuration[i == 0 ? "flv" : "mp4"]) <= 0.5);
        }
        // The file that stood there beforehand must keep its exact bytes.
        if (fileStandsThere) {
            QFile f(out + "clipC.wav");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), mine);
        }
    }

    void failedConversionIsToldApart_data()
    {
        // "junk" and "missing" are made below, while any other value is looked up in mSource.
        QTest::addColumn<QString>("source"); // "junk", "missing" or a source kind
        QTest::addColumn<bool>("withoutFfmpeg");
        QTest::addColumn<QString>("outputHas");

        QTest::newRow("source is no media") << "junk" << false << "Invalid data";
        QTest::newRow("source missing") << "missing" << false << "No such file";
        QTest::newRow("no ffmpeg on PATH") << "flv" << true << "ffmpeg was not found";
    }
    void failedConversionIsToldApart()
    {
        QFETCH(QString, source);
        QFETCH(bool, withoutFfmpeg);
        QFETCH(QString, outputHas);

        QTemporaryDir dir;
        // value returns an empty path for "junk" and "missing", and the branches below then
        // replace it.
        QString path = mSource.value(source);
        if (source == "junk") {
            path = dir.filePath("junk.flv");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a video\n");
        } else if (source == "missing") {
            path = dir.filePath("missing.flv");
        }
        // PATH is pointed at the empty temporary folder so that no ffmpeg can be found, and it is
        // set back once the wait ends.
        const QByteArray savedPath = qgetenv("PATH");
        if (withoutFfmpeg)
            qputenv("PATH", dir.path().toUtf8());
        AVCCTL ctl(nullptr, appDir());
        Recorder rec;
        rec.attach(ctl);
        ctl.ConvertFLV("AVI - DivX Video (*.avi)", path, dir.path() + "/");
        QTRY_VERIFY_WITH_TIMEOUT(!ctl.IsConverting(), 120000);
        qputenv("PATH", savedPath);

        QVERIFY(mBoxes.isEmpty());
        // A failed conversion still reports "Done"; LastSucceeded and the exit code are what tell
        // the outcome apart.
        QCOMPARE(rec.status, QStringList{"Done"});
        QVERIFY(!ctl.LastSucceeded());
        QVERIFY(ctl.Job()->ExitCode() != 0);
        // The runner's collected output must carry the message that matches each failure.
        QVERIFY2(ctl.Job()->Runner()->Outputs().contains(outputHas),
                 qPrintable(ctl.Job()->Runner()->Outputs()));
        // Neither a final nor a work file is left of it.
        QVERIFY(!QFileInfo::exists(ctl.TargetFile));
        // The work file name is cleared after a failure.
        QVERIFY(ctl.WorkFile.isEmpty());
        // The patterns cover both the final name and the work name, so neither may remain in the
        // folder.
        QVERIFY(QDir(dir.path()).entryList({"*C.avi", "*C.part.avi"}, QDir::Files).isEmpty());
    }
};

// Creates the application object and runs every private slot in order; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstConvert)
#include "tst_convert.moc"
