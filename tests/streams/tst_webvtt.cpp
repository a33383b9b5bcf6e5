// The WebVTT join and the language tags that go into ffmpeg arguments.
#include "streams/MediaLanguage.h"
#include "streams/WebVttJoiner.h"

#include <QtTest>

using namespace streams;

// Each data row below feeds its segments in order to one joiner and lists the video's start in 90
// kHz ticks (-1 when unknown), the exact text expected from Result() and how many segments Add
// must refuse.
class TestWebVtt : public QObject
{
    Q_OBJECT
private slots:
    void join_data()
    {
        QTest::addColumn<QByteArrayList>("segments");
        QTest::addColumn<qint64>("videoStart90k");
        QTest::addColumn<QByteArray>("joined");
        QTest::addColumn<int>("refused"); // segments refused

        // The expected text shows the output form: a bare WEBVTT header, times widened to
        // hh:mm:ss.mmm, the cue id "1" gone, cue settings such as align:start kept, and a blank
        // line after every cue, the last included.
        QTest::newRow("no map: times kept, ids, notes and styles dropped, CRLF and BOM read")
            << QByteArrayList{"\xEF\xBB\xBFWEBVTT - a title\r\n\r\nSTYLE\r\n::cue { color: red }\r\n\r\n1\r\n00:01.500 --> 00:02.500 align:start\r\nOne\r\ntwo\r\n",
                              "WEBVTT\n\nNOTE a note\n\n00:00:03.000 --> 00:00:04.000\nThree\n"}
            << qint64(-1)
            << QByteArray("WEBVTT\n\n00:00:01.500 --> 00:00:02.500 align:start\nOne\ntwo\n\n00:00:03.000 --> 00:00:04.000\nThree\n\n")
            << 0;
        // Worked through: MPEGTS 126000 is 1.4 s, so cue A at local 1.0 s sits at 2.4 s on the
        // media line; the video starts at 129000 ticks, about 1.433 s, leaving 0.967 s. Cue B:
        // local 12 s minus the map's 10 s plus 306000 ticks (3.4 s) gives 5.4 s, and minus 1.433 s
        // gives 3.967 s.
        QTest::newRow("map: onto the media time line, then from the video's start")
            << QByteArrayList{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n00:01.000 --> 00:02.000\nA\n",
                              "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:10.000,MPEGTS:306000\n\n00:12.000 --> 00:13.000\nB\n"}
            << qint64(129000)
            << QByteArray("WEBVTT\n\n00:00:00.967 --> 00:00:01.967\nA\n\n00:00:03.967 --> 00:00:04.967\nB\n\n")
            << 0;
        // Both maps carry the same MPEGTS value, and with no video start that value becomes zero,
        // so the local times pass through unchanged.
        QTest::newRow("map, video start unknown: the first map is the start")
            << QByteArrayList{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:10.000 --> 00:00:11.000\nA\n",
                              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:12.000 --> 00:00:13.000\nB\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:10.000 --> 00:00:11.000\nA\n\n00:00:12.000 --> 00:00:13.000\nB\n\n") << 0;
        // The 33-bit clock wraps: the video starts 90000 ticks before 2^33 and the map sits 90000
        // ticks after zero, 2 s apart in all, so cue A at 1 s lands at 3 s.
        QTest::newRow("the clock wraps between the video's start and the map")
            << QByteArrayList{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:90000,LOCAL:00:00:00.000\n\n00:00:01.000 --> 00:00:02.000\nA\n"}
            << ((qint64(1) << 33) - 90000) << QByteArray("WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nA\n\n") << 0;
        // The second segment's cue equals one already held and adds nothing, and the earlier cue
        // is written first even though it came second in its segment.
        QTest::newRow("a cue repeated in the next segment is kept once; cues sorted")
            << QByteArrayList{"WEBVTT\n\n00:05.000 --> 00:07.000\nLate\n\n00:01.000 --> 00:03.000\nSpans\n",
                              "WEBVTT\n\n00:01.000 --> 00:03.000\nSpans\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nSpans\n\n00:00:05.000 --> 00:00:07.000\nLate\n\n") << 0;
        // With the video starting at 180000 ticks (2 s), "Gone" runs from -1.5 s to -1.0 s and is
        // dropped, while "Cut" runs from -1.5 s to 1.0 s and starts at zero.
        QTest::newRow("before the video: cut at 0, or dropped when over")
            << QByteArrayList{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n00:00.500 --> 00:01.000\nGone\n\n00:00.500 --> 00:03.000\nCut\n"}
            << qint64(180000) << QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nCut\n\n") << 0;
        // Only the 4 to 5 s cue survives, and it comes out with its text D alone: its settings and
        // the line holding an arrow are gone.
        QTest::newRow("odd blocks dropped: bad times, empty text, end before start, arrows in text, odd settings")
            << QByteArrayList{"WEBVTT\n\n00:01.5 --> 00:02.000\nA\n\n00:61.000 --> 00:62.000\nB\n\n00:01.000 --> 00:02.000\n\n"
                              "00:03.000 --> 00:02.000\nC\n\n00:04.000 --> 00:05.000 x:\"$(rm)\"\nD\nE --> F\n\nid only\n\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nD\n\n") << 0;
        // Three of the four segments are refused: a header that is more than WEBVTT, a segment
        // that is not WebVTT at all, and a map whose MPEGTS value is not a number.
        QTest::newRow("not WebVTT, bad map: refused, the rest kept")
            << QByteArrayList{"WEBVTTX\n\n00:01.000 --> 00:02.000\nA\n", "<tt/>",
                              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:x,LOCAL:00:00:00.000\n\n00:01.000 --> 00:02.000\nB\n",
                              "WEBVTT\n\n00:03.000 --> 00:04.000\nC\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nC\n\n") << 3;
        // The 0xff byte becomes the replacement character U+FFFD and the NUL disappears.
        QTest::newRow("invalid UTF-8 and NULs cleaned")
            << QByteArrayList{QByteArray("WEBVTT\n\n00:01.000 --> 00:02.000\nA\xff", 36) + QByteArray(1, '\0') + "B\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\xEF\xBF\xBD" "B\n\n") << 0;
        QTest::newRow("byte order marks inside cue text dropped")
            << QByteArrayList{"WEBVTT\n\n00:01.000 --> 00:02.000\n\xEF\xBB\xBF\xEF\xBB\xBF" "A\xEF\xBB\xBF\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n") << 0;
        // Hours wider than two digits must keep all their digits on the way out.
        QTest::newRow("hours past 99")
            << QByteArrayList{"WEBVTT\n\n100:00:01.000 --> 100:00:02.000\nA\n"}
            << qint64(-1) << QByteArray("WEBVTT\n\n100:00:01.000 --> 100:00:02.000\nA\n\n") << 0;
    }
    void join()
    {
        QFETCH(QByteArrayList, segments);
        QFETCH(qint64, videoStart90k);
        QFETCH(QByteArray, joined);
        QFETCH(int, refused);
        WebVttJoiner j(videoStart90k);
        int no = 0;
        for (const QByteArray &s : segments) {
            QString error;
            // A refused segment must always come with an error message, and it counts towards the
            // refused column.
            if (!j.Add(s, &error)) {
                QVERIFY(!error.isEmpty());
                ++no;
            }
        }
        QCOMPARE(j.Result(), joined);
        QCOMPARE(no, refused);
    }

    // Large input is refused at the bounds, never read without end.
    void bounds()
    {
        WebVttJoiner big;
        // The bytes after the header alone reach kMaxVttSegmentBytes, so the segment must be
        // refused whole, without a single cue kept.
        QVERIFY(!big.Add("WEBVTT\n\n" + QByteArray(kMaxVttSegmentBytes, 'x')));
        QCOMPARE(big.CueCount(), 0);

        WebVttJoiner many;
        QByteArray seg = "WEBVTT\n\n";
        for (int i = 0; i < 1000; ++i)
            seg += WebVttJoiner::FormatTime(i) + " --> " + WebVttJoiner::FormatTime(i + 1) + "\nc\n\n";
        bool refused = false;
        // Each pass adds the same 1000 cues behind a map that moves them k seconds later (k times
        // 90000 ticks), and the loop ends at the first refusal.
        for (int k = 0; k <= kMaxVttCues / 1000 && !refused; ++k) {
            QByteArray shifted = seg;
            shifted.replace("WEBVTT\n", "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + QByteArray::number(qint64(k) * 90000) + ",LOCAL:00:00:00.000\n");
            refused = !many.Add(shifted);
        }
        QVERIFY(refused);
        // After the refusal the count must sit exactly at the cap.
        QCOMPARE(many.CueCount(), kMaxVttCues);
    }

    void languages_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("mp4");
        QTest::newRow("two letters") << "en" << true << "eng";
        QTest::newRow("with region") << "en-US" << true << "eng";
        QTest::newRow("ISO 639-2/T") << "deu" << true << "deu";
        // The bibliographic code maps onto the terminology code.
        QTest::newRow("ISO 639-2/B") << "ger" << true << "deu";
        QTest::newRow("upper case") << "FR" << true << "fra";
        // "und" is valid but yields an empty MP4 language.
        QTest::newRow("undetermined") << "und" << true << "";
        QTest::newRow("unknown three letters") << "qaa" << true << "qaa";
        // Private-use tags are valid and pass through exactly as given.
        QTest::newRow("private use, as given") << "x-klingon" << true << "x-klingon";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("space") << "en US" << false << "";
        // A leading dash is refused, since the tag ends up among ffmpeg arguments.
        QTest::newRow("option-like") << "-metadata" << false << "";
        QTest::newRow("equals sign") << "en=1" << false << "";
        QTest::newRow("non-ASCII") << QString::fromUtf8("dé") << false << "";
        // 36 characters is one past the longest valid tag; the next row, at 35, passes.
        QTest::newRow("36 characters") << ("a-" + QString(34, 'b')) << false << "";
        QTest::newRow("35 characters") << ("a-" + QString(33, 'b')) << true << ("a-" + QString(33, 'b'));
    }
    void languages()
    {
        QFETCH(QString, tag);
        QFETCH(bool, valid);
        QFETCH(QString, mp4);
        QCOMPARE(IsLanguageTag(tag), valid);
        QCOMPARE(Mp4Language(tag), mp4);
    }
};

QTEST_GUILESS_MAIN(TestWebVtt)
#include "tst_webvtt.moc"
