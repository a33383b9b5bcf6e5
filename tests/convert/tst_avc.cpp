/*
 * Checks the AVC conversion job without a converter run: its number and clock-time readers, how it
 * turns converter output chunks into Converting and Cancelled signals, the option text and command
 * line it builds from settings, and the checks ConvertMedia makes first. Command-line cases need
 * the built converter in the folder named by STRIMBLE_APP_DIR, which initTestCase requires before
 * anything else. Each case builds its own job; the command-line cases create empty source and
 * destination files in the shared temporary folder so that their paths appear in the line.
 */
#include "convert/AVC.h"
#include "convert/CDOSOutputs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "JobSettings.h"

namespace {

// Empty when the variable is unset, so paths made from it would then start at the root.
QString appDir()
{
    return qEnvironmentVariable("STRIMBLE_APP_DIR");
}

} // namespace

// One temporary folder serves all cases and lives as long as the test object, so files written by
// one case are still there in the next.
class TstAvc : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        // Command-line cases compare against this path, and a job drops a converter it cannot
        // find, so without the build they would fail with a confusing difference.
        QVERIFY2(QFile::exists(appDir() + "/avformat.dll"), "build the avformat target first");
    }

    // The rows show the reader's rule: blanks are skipped anywhere, digits and one point are
    // gathered, and the first other character ends the number. So 1 2.5 reads 12.5, 1.2.3 reads
    // 1.2, and 00:00:12 stops at the colon after 00, giving 0; a sign or no digit gives 0.
    void readNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("position then text") << "4.00 bit" << 4.0;
        QTest::newRow("leading blanks") << "  12.5" << 12.5;
        QTest::newRow("blanks inside are skipped") << "1 2.5" << 12.5;
        QTest::newRow("second point ends it") << "1.2.3" << 1.2;
        QTest::newRow("clock form stops at colon") << "00:00:12" << 0.0;
        QTest::newRow("no digits") << "N/A, sta" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("sign is not a digit") << "-3.00" << 0.0;
    }
    void readNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(AVC::ReadNumber(text), expected);
    }

    // Expects hours, minutes and seconds with an optional fraction, rounded half to even: 00:01:23
    // gives 0*3600 + 1*60 + 23 = 83, 12.5 goes down to 12 and 13.5 up to 14. A text with fewer
    // than two colons, like 01:23.45, gives 0.
    void timeToSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("minutes and seconds") << "00:01:23" << 83;
        QTest::newRow("hours") << "02:00:05" << 7205;
        QTest::newRow("half to even, down") << "00:00:12.5" << 12;
        QTest::newRow("half to even, up") << "00:00:13.5" << 14;
        QTest::newRow("not available") << "N/A, sta" << 0;
        QTest::newRow("one colon") << "01:23.45" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void timeToSeconds()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(AVC::TimeToSeconds(text), expected);
    }

    // Each row feeds the job a list of output chunks and lists the signals expected. Converting
    // carries the duration in whole seconds and the position rounded half to even. Only the first
    // time= of a chunk counts, and only in plain seconds above zero; chunks are not joined, so a
    // marker split between two is missed.
    void progressParsing_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<int>("cancelAfter"); // chunk index, -1 for never
        QTest::addColumn<QStringList>("events");

        QTest::newRow("duration then position")
            << QStringList{"  Duration: 00:01:23.45, start: 0.000000, bitrate: 9 kb/s\n",
                           "frame= 100 fps= 25 q=2.0 size= 300kB time=4.00 bitrate= 614.4kbits/s\n"}
            << -1 << QStringList{"Converting 83 4"};
        QTest::newRow("12.5 rounds down to even") << QStringList{"time=12.50\n"} << -1
                                                  << QStringList{"Converting 0 12"};
        QTest::newRow("13.5 rounds up to even") << QStringList{"time=13.50\n"} << -1
                                                << QStringList{"Converting 0 14"};
        QTest::newRow("zero position raises nothing") << QStringList{"time=0.00\n"} << -1
                                                      << QStringList{};
        QTest::newRow("clock form raises nothing") << QStringList{"time=00:00:12.00 bitrate"}
                                                   << -1 << QStringList{};
        QTest::newRow("first position of a chunk only")
            << QStringList{"time=3.00\ntime=5.00\n"} << -1 << QStringList{"Converting 0 3"};
        QTest::newRow("duration and position in one chunk")
            << QStringList{"Duration: 00:00:10.00\ntime=1.00\n"} << -1
            << QStringList{"Converting 10 1"};
        // Duration is taken once: the second chunk's 20 seconds is ignored and the earlier 10 is
        // sent with position 2.
        QTest::newRow("duration is taken once")
            << QStringList{"Duration: 00:00:10.00\n", "Duration: 00:00:20.00\ntime=2.00\n"}
            << -1 << QStringList{"Converting 10 2"};
        // The first Duration line, though unreadable, ends the search, so the readable one in the
        // next chunk is never used and 0 is sent.
        QTest::newRow("unreadable duration ends the search")
            << QStringList{"Duration: N/A, start: 0\n", "Duration: 00:00:10.00\ntime=2.00\n"}
            << -1 << QStringList{"Converting 0 2"};
        QTest::newRow("marker split over chunks is missed")
            << QStringList{"frame=1 tim", "e=3.00\n"} << -1 << QStringList{};
        // The explicit length of 11 keeps the NUL, which would otherwise end the text; once the
        // job drops it the chunk reads time=3.00.
        QTest::newRow("NUL characters are dropped")
            << QStringList{QString::fromLatin1("ti\0me=3.00\n", 11)} << -1
            << QStringList{"Converting 0 3"};
        // cancelAfter 0 cancels right after the first chunk: Cancelled follows its progress, and
        // the two later chunks raise nothing.
        QTest::newRow("after cancel")
            << QStringList{"Duration: 00:00:30.00\ntime=10.00\n", "time=20.00\n", "time=0.00\n"}
            << 0 << QStringList{"Converting 30 10", "Cancelled"};
    }
    void progressParsing()
    {
        QFETCH(QStringList, chunks);
        QFETCH(int, cancelAfter);
        QFETCH(QStringList, events);

        AVC job;
        QStringList seen;
        connect(&job, &AVC::Converting, &job, [&seen](qint32 d, qint32 p) {
            seen << QStringLiteral("Converting %1 %2").arg(d).arg(p);
        });
        connect(&job, &AVC::Cancelled, &job, [&seen] { seen << QStringLiteral("Cancelled"); });
        for (int i = 0; i < chunks.size(); ++i) {
            // Output is injected by emitting the runner's ReceiveOutputs signal, so no converter
            // process runs.
            emit job.Runner()->ReceiveOutputs(chunks[i]);
            if (i == cancelAfter)
                job.CancelConvert();
        }
        QCOMPARE(seen, events);
    }

    // The expected texts keep a fixed order whatever the settings' order: -y first when
    // overwriting, then video items, -deinterlace and -sameq, then audio items, each followed by
    // one space. Unset settings add nothing, and a codec text such as mpeg4 -vtag divx is placed
    // whole after -vcodec.
    void commandLineText_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<bool>("overWrite");
        QTest::addColumn<QString>("options");

        QTest::newRow("DivX example")
            << Settings{{"VideoCodec", "mpeg4 -vtag divx"}, {"AudioCodec", "libmp3lame"},
                        {"AudioChannels", "2"}}
            << true << "-y -vcodec mpeg4 -vtag divx -acodec libmp3lame -ac 2 ";
        QTest::newRow("no option at all") << Settings{} << false << "";
        QTest::newRow("overwrite only") << Settings{} << true << "-y ";
        QTest::newRow("no overwrite")
            << Settings{{"AudioCodec", "ac3"}} << false << "-acodec ac3 ";
        // Audio settings given first still come out after the video items and the two switches.
        QTest::newRow("switches between video and audio items")
            << Settings{{"AudioCodec", "mp2"}, {"VideoCodec", "mpeg1video"},
                        {"DeInterlace", "True"}, {"SameQuality", "True"}}
            << true << "-y -vcodec mpeg1video -deinterlace -sameq -acodec mp2 ";
        QTest::newRow("every item in its place")
            << Settings{{"AudioChannels", "1"},       {"AudioSamples", "8000"},
                        {"AudioBitrate", "12200"},    {"AudioFourCCTag", "samr"},
                        {"AudioCodec", "libamr_nb"},  {"SameQuality", "True"},
                        {"DeInterlace", "True"},      {"MaxVideoBitrate", "1500k"},
                        {"VideoQuantiserScale", "25"}, {"GroupOfPictureSize", "250"},
                        {"RateControlBuffer", "2M"},  {"TargetFormat", "pal-vcd"},
                        {"ForceFormat", "avi"},       {"VideoBitrateTolerance", "100k"},
                        {"VideoAspectRatio", "4:3"},  {"VideoFourCCTag", "XVID"},
                        {"VideoCodec", "mpeg4"},      {"VideoSize", "320x240"},
                        {"VideoFrameRate", "25"},     {"VideoBitrate", "256k"}}
            << true
            << "-y -b 256k -r 25 -s 320x240 -vcodec mpeg4 -vtag XVID -aspect 4:3 -bt 100k "
               "-f avi -target pal-vcd -bufsize 2M -g 250 -qscale 25 -maxrate 1500k "
               "-deinterlace -sameq -acodec libamr_nb -atag samr -ab 12200 -ar 8000 -ac 1 ";
    }
    void commandLineText()
    {
        QFETCH(Settings, settings);
        QFETCH(bool, overWrite);
        QFETCH(QString, options);

        // Both files are made empty only so they exist; missingFilesShowAsEmptyNames shows that a
        // missing file would appear as an empty name.
        const QString source = mDir.filePath("clip.flv");
        const QString dest = mDir.filePath("clipC.avi");
        for (const QString &f : {source, dest}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        AVC job;
        job.setAppPath(appDir());
        job.setSourceFile(source);
        job.setDestFile(dest);
        applySettings(job, settings);

        QCOMPARE(job.OptionText(overWrite), options);
        // The line is the converter path, -i and the quoted source, then the option text and the
        // quoted destination; the option text already ends with a space, so none is added before
        // the destination.
        QCOMPARE(job.BuildCommandLine(overWrite),
                 appDir() + "/avformat.dll -i \"" + source + "\" " + options + "\"" + dest + "\"");
    }

    void missingFilesShowAsEmptyNames()
    {
        AVC job;
        job.setAppPath(mDir.filePath("nowhere"));
        job.setSourceFile(mDir.filePath("missing.flv"));
        job.setDestFile(mDir.filePath("missingC.avi"));
        // With neither converter nor files present, each part is empty: the line starts with the
        // space before -i and both pairs of quotes enclose nothing.
        QCOMPARE(job.BuildCommandLine(true), QStringLiteral(" -i \"\" -y \"\""));
    }

    // Each row breaks one precondition. Exactly one error is expected and Complete never comes;
    // when only the converter is missing, the destination is expected to be left behind as an
    // empty file.
    void checksBeforeTheRun_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<bool>("converterPresent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("destCreated");

        QTest::newRow("no source") << "" << "out.avi" << true << "No source filename defined"
                                   << false;
        QTest::newRow("no destination") << "in.flv" << "" << true
                                        << "No destination filename defined" << false;
        QTest::newRow("no converter") << "in.flv" << "out.avi" << false
                                      << "Unable to locate avformat.dll" << true;
    }
    void checksBeforeTheRun()
    {
        QFETCH(QString, source);
        QFETCH(QString, dest);
        QFETCH(bool, converterPresent);
        QFETCH(QString, error);
        QFETCH(bool, destCreated);

        QTemporaryDir dir;
        const QString destPath = dest.isEmpty() ? QString() : dir.filePath(dest);
        AVC job;
        // A fresh temporary folder holds no converter, so it stands as the program folder for the
        // no-converter row.
        job.setAppPath(converterPresent ? appDir() : dir.path());
        job.setSourceFile(source.isEmpty() ? QString() : dir.filePath(source));
        job.setDestFile(destPath);
        QStringList seen;
        connect(&job, &AVC::ErrorEvent, &job, [&seen](const QString &m) { seen << m; });
        connect(&job, &AVC::Complete, &job, [&seen] { seen << QStringLiteral("Complete"); });
        job.ConvertMedia(true);
        // Nothing waits for events, so the error must be raised within ConvertMedia itself.
        QCOMPARE(seen, QStringList{error});
        if (!destPath.isEmpty()) {
            QCOMPARE(QFile::exists(destPath), destCreated);
            if (destCreated)
                QCOMPARE(QFileInfo(destPath).size(), 0);
        }
    }
};

QTEST_MAIN(TstAvc)
#include "tst_avc.moc"
