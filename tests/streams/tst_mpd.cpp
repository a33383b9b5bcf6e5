/*
 * Drives the DASH manifest parser ParseMpd and its selection helpers through Qt Test data-driven
 * cases. Each *_data slot builds rows of MPD XML text, usually through the Mpd wrapper. The
 * matching slot parses that text against a fixed base URL and compares the resulting DashManifest
 * with expected values, flattened into strings by Describe or small lambdas. Live rows pass a
 * clock given as seconds after kStart, so what counts as available stays deterministic. Other
 * slots call ChooseDashSubtitles, DashLiveStartIndex, MatchDashRepresentation and ParseIsoDuration
 * directly on hand-built values. refused checks that bad input yields ok false, an exact error
 * string and no representations.
 */
#include "streams/MpdManifest.h"
#include "streams/StreamPlan.h"
#include "StreamFixtures.h"

#include <QTimeZone>
#include <QtTest>

using namespace streams;

namespace {

// Every parsed row resolves relative BaseURL, media and initialization references against this
// URL. Expected URLs in the parse rows begin with its directory, because resolving a relative
// reference replaces the last path segment, manifest.mpd.
QUrl Base()
{
    return QUrl(QStringLiteral("http://h.test/a/b/manifest.mpd"));
}

// Returns an empty array when the file cannot be opened. ParseMpd refuses that as not a DASH
// manifest, as the empty row of refused shows, so a missing file fails the ok check instead of
// passing silently.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Prints nothing for an unset range, so unranged segments show as a bare URL. A set range prints
// as offset and length: the inclusive attribute range 0-99 appears as @0+100.
QString Range(const StreamByteRange &r)
{
    return r.isSet() ? QStringLiteral(" @%1+%2").arg(r.offset).arg(r.length) : QString();
}

// The init line, then one line per segment: url, range, seconds, number.
QStringList Describe(const DashRepresentation &r)
{
    // The init line always comes first. When a representation has no initialization URL it reads
    // just "init " with a trailing space, which several parse rows expect.
    QStringList out{QStringLiteral("init ") + r.initUrl.toString() + Range(r.initRange)};
    // Durations go through QString::arg(double), so a 5-tick segment at timescale 10 prints as
    // 0.5, and whole values print without a fraction.
    for (const DashSegment &s : r.segments)
        out << QStringLiteral("%1%2 %3 #%4").arg(s.url.toString(), Range(s.range)).arg(s.duration).arg(s.number);
    return out;
}

// Wraps a Period fragment in an MPD root that carries the 2011 DASH namespace. The default
// attributes make a static presentation six seconds long, which bounds templates and open repeats.
// Passing attrs replaces that default entirely, so rows that pass "" or type="dynamic" have no
// presentation duration at all.
QByteArray Mpd(const QByteArray &period, const QByteArray &attrs = "type=\"static\" mediaPresentationDuration=\"PT6S\"")
{
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + attrs + ">\n" + period + "\n</MPD>\n";
}

// "video:v1:1280x720@2500000:avc1:en"
DashRepresentation Rep(const QString &text)
{
    // Missing fields come back empty from QStringList::value. Absent numbers therefore read as 0,
    // and absent codecs or language read as empty strings.
    const QStringList f = text.split(':');
    DashRepresentation r;
    r.contentType = f.value(0);
    r.id = f.value(1);
    // The third field is WIDTHxHEIGHT@BANDWIDTH and section() splits it. For example,
    // "1280x720@2500000" yields width 1280, height 720 and bandwidth 2500000.
    r.width = f.value(2).section('x', 0, 0).toInt();
    r.height = f.value(2).section('x', 1).section('@', 0, 0).toInt();
    r.bandwidth = f.value(2).section('@', 1).toLongLong();
    r.codecs = f.value(3);
    r.language = f.value(4);
    return r;
}

// Clock origin of the live rows, in UTC. It is the same instant those rows write as
// availabilityStartTime, so a row's seconds value is the time elapsed since availability started.
const QDateTime kStart(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());

} // namespace

// Its private slots run as test functions. Each slot with a _data partner runs once per row added
// there, reading the row's columns with QFETCH.
class TestMpd : public QObject
{
    Q_OBJECT
private slots:
    // Rows vary how the written manifest addresses segments: a template with a timeline, a
    // template by number, an explicit segment list, or one file addressed by byte ranges. exact
    // requires the parsed segment files to equal the .m4s files on disk. ranges requires every
    // segment to carry a byte range.
    void ffmpeg_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("exact"); // the segments are exactly the files written
        QTest::addColumn<bool>("ranges");
        QTest::newRow("template with timeline") << QStringList{"-use_template", "1", "-use_timeline", "1"} << true << false;
        QTest::newRow("template by number") << QStringList{"-use_template", "1", "-use_timeline", "0"} << false << false;
        QTest::newRow("segment list") << QStringList{"-use_template", "0", "-use_timeline", "0"} << true << false;
        QTest::newRow("single file, ranges")
            << QStringList{"-use_template", "0", "-use_timeline", "0", "-single_file", "1"} << false << true;
    }
    void ffmpeg()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, exact);
        QFETCH(bool, ranges);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The DASH output options ask for two-second segments, add the row's layout options, and
        // end with the output name m.mpd in the temporary directory.
        QVERIFY(testing::WriteStream(dir.path(), QStringList{"-f", "dash", "-seg_duration", "2"} + options
                                                     + QStringList{"m.mpd"}));
        // The manifest is parsed against testing::StreamBase, not a file URL. testing::LocalFile
        // later maps each segment URL back to a path inside the temporary directory.
        const QUrl url = testing::StreamBase().resolved(QUrl("m.mpd"));
        const DashManifest m = ParseMpd(ReadFile(dir.filePath("m.mpd")), url);
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(!m.live);
        QVERIFY(!m.isProtected);
        // Exactly one video and one audio representation are expected, and both must be picked as
        // defaults.
        QCOMPARE(m.representations.size(), 2);
        QVERIFY(m.defaultVideo >= 0 && m.defaultAudio >= 0);
        const DashRepresentation &video = m.representations.at(m.defaultVideo);
        QCOMPARE(video.contentType, QStringLiteral("video"));
        QCOMPARE(video.width, 160);
        QCOMPARE(video.height, 120);
        QCOMPARE(m.representations.at(m.defaultAudio).contentType, QStringLiteral("audio"));

        // Collects every local file the manifest refers to, init files included, for the exact
        // comparison at the end.
        QSet<QString> named;
        for (const DashRepresentation &r : m.representations) {
            // The written stream is expected to last about six seconds, checked with a half-second
            // tolerance.
            QVERIFY(qAbs(r.duration - 6.0) < 0.5);
            const QString init = testing::LocalFile(dir.path(), r.initUrl);
            QVERIFY2(testing::FileSize(init) > 0, qPrintable(r.initUrl.toString()));
            named << init;
            // In byte-range mode the segments must tile the single file. next starts where the
            // init range ends, or at 0 without one. Each segment's offset must equal next, and
            // next then moves to that segment's end.
            qint64 next = r.initRange.isSet() ? r.initRange.end() : 0;
            for (const DashSegment &s : r.segments) {
                const QString file = testing::LocalFile(dir.path(), s.url);
                const qint64 size = testing::FileSize(file);
                QVERIFY2(size > 0, qPrintable(s.url.toString()));
                named << file;
                QCOMPARE(s.range.isSet(), ranges);
                if (ranges) {
                    QCOMPARE(s.url, r.initUrl);
                    QCOMPARE(s.range.offset, next);
                    next = s.range.end();
                    // No range may reach past the size of the file it addresses.
                    QVERIFY(next <= size);
                }
            }
            // The last range must end exactly at the file size, so no bytes after the last segment
            // go unaddressed.
            if (ranges)
                QCOMPARE(next, testing::FileSize(init));
        }
        // named also holds the init files. Set equality therefore requires the init files to be
        // among the .m4s files written, not only the media segments.
        if (exact) {
            QSet<QString> written;
            for (const QString &f : QDir(dir.path()).entryList({"*.m4s"}, QDir::Files))
                written << dir.filePath(f);
            QCOMPARE(named, written);
        }
    }

    // Each row gives manifest text, the index of the representation to describe, and the Describe
    // lines expected for it, with URLs resolved against Base.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("representation");
        QTest::addColumn<QStringList>("expected");
        // Timescale 10 makes ticks tenths of a second. S t=100 d=10 r=1 gives segments at 100 and
        // 110. The following S has no t, so it starts at 120 with d=5, which is 0.5 s. The last S
        // repeats from 130 up to the presentation end, presentationTimeOffset 100 plus 6 s times
        // 10, that is 160. That gives 130, 140 and 150, numbered on from startNumber 5 to 10.
        QTest::newRow("timeline repeats, open repeat to the period end, $Time$")
            << Mpd("<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
                   "<SegmentTemplate timescale=\"10\" media=\"t/$RepresentationID$-$Time$.m4s\" initialization=\"i.mp4\""
                   " startNumber=\"5\" presentationTimeOffset=\"100\"><SegmentTimeline><S t=\"100\" d=\"10\" r=\"1\"/><S d=\"5\"/><S t=\"130\" d=\"10\" r=\"-1\"/>"
                   "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>",
                   "mediaPresentationDuration=\"PT6S\"")
            << 0
            << QStringList{"init http://h.test/a/b/i.mp4",       "http://h.test/a/b/t/v-100.m4s 1 #5",
                           "http://h.test/a/b/t/v-110.m4s 1 #6", "http://h.test/a/b/t/v-120.m4s 0.5 #7",
                           "http://h.test/a/b/t/v-130.m4s 1 #8", "http://h.test/a/b/t/v-140.m4s 1 #9",
                           "http://h.test/a/b/t/v-150.m4s 1 #10"};
        // The open repeat from t=0 with d=2 emits 0, 2 and 4, then stops because the next start,
        // 6, is past the following S@t of 5. The segment at 4 keeps its full duration of 2. With
        // no initialization attribute the init line is empty, and numbering starts at 1 by
        // default.
        QTest::newRow("open repeat up to the next S@t")
            << Mpd("<Period duration=\"PT100S\"><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\">"
                   "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S t=\"0\" d=\"2\" r=\"-1\"/><S t=\"5\" d=\"1\"/>"
                   "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>")
            << 0
            << QStringList{"init ", "http://h.test/a/b/0 2 #1", "http://h.test/a/b/2 2 #2", "http://h.test/a/b/4 2 #3",
                           "http://h.test/a/b/5 1 #4"};
        // The SegmentTemplate sits on the AdaptationSet and the Representation inherits it.
        // Timescale 1000 with duration 2000 gives 2 s segments, so a 5 s period needs three and
        // the last is cut to 1 s. $Number%05d$ pads to five digits, $$ emits a literal dollar
        // sign, and startNumber 0 makes the first number 0.
        QTest::newRow("number template inherited, padded, last segment shorter")
            << Mpd("<Period duration=\"PT5S\"><AdaptationSet contentType=\"audio\">"
                   "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"0\""
                   " media=\"$RepresentationID$/$Bandwidth$/$Number%05d$$$.m4s\" initialization=\"$RepresentationID$/init\"/>"
                   "<Representation id=\"hi\" bandwidth=\"128000\"/></AdaptationSet></Period>")
            << 0
            << QStringList{"init http://h.test/a/b/hi/init", "http://h.test/a/b/hi/128000/00000$.m4s 2 #0",
                           "http://h.test/a/b/hi/128000/00001$.m4s 2 #1", "http://h.test/a/b/hi/128000/00002$.m4s 1 #2"};
        // An absolute BaseURL on representation 2 replaces the whole chain above it. duration="2"
        // with no timescale is taken as 2 s, so the 2 s period holds exactly one segment.
        QTest::newRow("base URLs at every level")
            << Mpd("<BaseURL>http://cdn.test/root/</BaseURL><Period duration=\"PT2S\"><BaseURL>p/</BaseURL>"
                   "<AdaptationSet><BaseURL>../s/</BaseURL><SegmentTemplate media=\"$Number$.m4s\" duration=\"2\"/>"
                   "<Representation id=\"1\"><BaseURL>r1/</BaseURL></Representation>"
                   "<Representation id=\"2\"><BaseURL>https://other.test/x/</BaseURL></Representation>"
                   "</AdaptationSet></Period>")
            << 1 << QStringList{"init ", "https://other.test/x/1.m4s 2 #1"};
        // Relative BaseURLs resolve level by level. root/ plus p/ gives root/p/, then ../s/ steps
        // back to root/s/, and r1/ gives root/s/r1/. The media name 1.m4s is resolved last.
        QTest::newRow("base URLs, relative chain")
            << Mpd("<BaseURL>http://cdn.test/root/</BaseURL><Period duration=\"PT2S\"><BaseURL>p/</BaseURL>"
                   "<AdaptationSet><BaseURL>../s/</BaseURL><SegmentTemplate media=\"$Number$.m4s\" duration=\"2\"/>"
                   "<Representation id=\"1\"><BaseURL>r1/</BaseURL></Representation></AdaptationSet></Period>")
            << 0 << QStringList{"init ", "http://cdn.test/root/s/r1/1.m4s 2 #1"};
        // Timescale 90000 with duration 180000 gives 2 s per segment. A SegmentURL without media
        // uses the representation's BaseURL file, and one with media replaces it. A SegmentURL
        // without mediaRange has no range.
        QTest::newRow("segment list with ranges")
            << Mpd("<Period><AdaptationSet><Representation id=\"1\"><BaseURL>f.mp4</BaseURL>"
                   "<SegmentList timescale=\"90000\" duration=\"180000\"><Initialization range=\"0-99\"/>"
                   "<SegmentURL mediaRange=\"100-199\"/><SegmentURL media=\"other.mp4\" mediaRange=\"0-9\"/>"
                   "<SegmentURL media=\"plain.mp4\"/></SegmentList></Representation></AdaptationSet></Period>")
            << 0
            << QStringList{"init http://h.test/a/b/f.mp4 @0+100", "http://h.test/a/b/f.mp4 @100+100 2 #1",
                           "http://h.test/a/b/other.mp4 @0+10 2 #2", "http://h.test/a/b/plain.mp4 2 #3"};
        // SegmentBase turns the whole file into one segment lasting the presentation's 6 s. The
        // Initialization range inside it shows up neither as an init URL nor as an init range.
        QTest::newRow("segment base: the whole file")
            << Mpd("<Period><AdaptationSet><Representation id=\"1\"><BaseURL>https://cdn.test/v.mp4</BaseURL>"
                   "<SegmentBase indexRange=\"800-1000\"><Initialization range=\"0-799\"/></SegmentBase>"
                   "</Representation></AdaptationSet></Period>")
            << 0 << QStringList{"init ", "https://cdn.test/v.mp4 6 #1"};
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, representation);
        QFETCH(QStringList, expected);
        const DashManifest m = ParseMpd(text, Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        // The index is checked against the count first, so a short list fails the test instead of
        // reading out of range.
        QVERIFY(representation < m.representations.size());
        QCOMPARE(Describe(m.representations.at(representation)), expected);
    }

    // video and audio hold the ids expected as defaults, or an empty string when none is chosen.
    // tpl gives every representation a Period-level template, so each one has segments.
    void properties_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("video"); // id of the default video representation
        QTest::addColumn<QString>("audio");
        const QByteArray tpl("<SegmentTemplate media=\"$Number$\" duration=\"1\"/>");
        // Resolution outranks bandwidth, so sd at 9 Mbit/s loses to both 720p entries. Between
        // those two, the higher bandwidth wins, hd-high. Audio likewise takes the higher
        // bandwidth, a128.
        QTest::newRow("choice")
            << Mpd("<Period>" + tpl + "<AdaptationSet contentType=\"video\">"
                   "<Representation id=\"sd\" width=\"640\" height=\"360\" bandwidth=\"9000000\"/>"
                   "<Representation id=\"hd-low\" width=\"1280\" height=\"720\" bandwidth=\"2000000\"/>"
                   "<Representation id=\"hd-high\" width=\"1280\" height=\"720\" bandwidth=\"3000000\"/></AdaptationSet>"
                   "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a64\" bandwidth=\"64000\"/>"
                   "<Representation id=\"a128\" bandwidth=\"128000\"/></AdaptationSet></Period>")
            << false << false << "hd-high" << "a128";
        // A ContentProtection element on the AdaptationSet marks the manifest protected. With no
        // audio set, the audio default stays empty.
        QTest::newRow("protected set")
            << Mpd("<Period>" + tpl + "<AdaptationSet contentType=\"video\"><ContentProtection schemeIdUri=\"urn:x\"/>"
                   "<Representation id=\"v\" width=\"2\" height=\"2\"/></AdaptationSet></Period>")
            << false << true << "v" << "";
        // Protection on the Representation alone also counts, and its mimeType there makes it
        // audio. type dynamic makes the manifest live. The explicit period duration lets the
        // number template be expanded although no presentation duration is given.
        QTest::newRow("protected representation, dynamic")
            << Mpd("<Period start=\"PT0S\" duration=\"PT10S\">" + tpl
                       + "<AdaptationSet><Representation id=\"a\" mimeType=\"audio/mp4\">"
                         "<ContentProtection schemeIdUri=\"urn:x\"/></Representation></AdaptationSet></Period>",
                   "type=\"dynamic\"")
            << true << true << "" << "a";
        // Both the text/vtt set and the set typed audio with codecs stpp are treated as text, as
        // the text rows show. Neither becomes a default despite higher bandwidth, so the
        // bandwidth-1 set a is chosen.
        QTest::newRow("subtitle sets are never the default")
            << Mpd("<Period>" + tpl + "<AdaptationSet mimeType=\"text/vtt\" lang=\"en\"><Representation id=\"vtt\" bandwidth=\"9\"/>"
                   "</AdaptationSet><AdaptationSet contentType=\"audio\" mimeType=\"application/mp4\" codecs=\"stpp\">"
                   "<Representation id=\"ttml\" bandwidth=\"99\"/></AdaptationSet>"
                   "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\"/></AdaptationSet></Period>")
            << false << false << "" << "a";
    }
    void properties()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, live);
        QFETCH(bool, isProtected);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        const DashManifest m = ParseMpd(text, Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        QCOMPARE(m.live, live);
        QCOMPARE(m.isProtected, isProtected);
        // A negative index means no default. It is turned into an empty id so that rows can state
        // none with an empty string.
        QCOMPARE(m.defaultVideo < 0 ? QString() : m.representations.at(m.defaultVideo).id, video);
        QCOMPARE(m.defaultAudio < 0 ? QString() : m.representations.at(m.defaultAudio).id, audio);
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("set"); // an AdaptationSet with one Representation
        QTest::addColumn<QString>("expected"); // contentType language role
        // Each row leaves its elements open, and text closes them. rep carries a template so the
        // representation has segments. The expected string joins content type, language and role
        // with spaces, so empty fields leave double or trailing spaces.
        const QByteArray rep("<Representation id=\"r\" bandwidth=\"1\"><SegmentTemplate media=\"$Number$\" duration=\"1\"/>");
        // text/vtt maps to content type text. With no Role the third field is empty, which leaves
        // a trailing space.
        QTest::newRow("webvtt") << "<AdaptationSet mimeType=\"text/vtt\" lang=\"de\">" + rep << "text de ";
        QTest::newRow("ttml file") << "<AdaptationSet mimeType=\"application/ttml+xml\"><Role schemeIdUri=\"urn:mpeg:dash:role:2011\""
                                      " value=\"subtitle\"/>" + rep
                                   << "text  subtitle";
        // application/mp4 with codecs stpp.ttml.im1t counts as text. With neither lang nor Role,
        // both later fields are empty.
        QTest::newRow("ttml in mp4") << "<AdaptationSet mimeType=\"application/mp4\" codecs=\"stpp.ttml.im1t\">" + rep << "text  ";
        // codecs wvtt on the Representation makes an mp4 set text. The Representation's lang fr
        // overrides the set's en, and a Role without schemeIdUri is still read.
        QTest::newRow("webvtt in mp4, language on the representation")
            << QByteArray("<AdaptationSet mimeType=\"application/mp4\" lang=\"en\"><Representation id=\"r\" codecs=\"wvtt\" lang=\"fr\">"
                          "<Role value=\"caption\"/><SegmentTemplate media=\"$Number$\" duration=\"1\"/>")
            << "text fr caption";
        // With codecs mp4a.40.2 the type stays the mimeType's first part, application.
        QTest::newRow("other mp4 stays as written") << "<AdaptationSet mimeType=\"application/mp4\" codecs=\"mp4a.40.2\">" + rep
                                                    << "application  ";
        QTest::newRow("sound with a role")
            << "<AdaptationSet mimeType=\"audio/mp4\" lang=\"en\"><Role value=\"commentary\"/>" + rep << "audio en commentary";
    }
    void text()
    {
        QFETCH(QByteArray, set);
        QFETCH(QString, expected);
        // Closes the row's open elements and makes them the only Period.
        const DashManifest m = ParseMpd(Mpd("<Period>" + set + "</Representation></AdaptationSet></Period>"), Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        const DashRepresentation &r = m.representations.at(0);
        QCOMPARE(QStringList({r.contentType, r.language, r.role}).join(' '), expected);
    }

    // Which text set comes with the picture: WebVTT files only, the wanted
    // language first, plain subtitles before other roles, forced ones last.
    void subtitleChoice_data()
    {
        QTest::addColumn<QByteArrayList>("sets"); // mimeType lang role [protected]
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("chosen"); // index among the sets, -1 for none
        QTest::newRow("the first WebVTT") << QByteArrayList{"text/vtt fr -", "text/vtt de -"} << "" << 0;
        // The three-letter code ger is expected to select the set tagged de-AT over the French
        // one.
        QTest::newRow("the wanted language") << QByteArrayList{"text/vtt fr -", "text/vtt de-AT -"} << "ger" << 1;
        // Only text/vtt sets qualify. The TTML file and the mp4 set with a subtitle role are
        // skipped, which leaves index 2.
        QTest::newRow("TTML and WebVTT in mp4 are not text to join")
            << QByteArrayList{"application/ttml+xml en -", "application/mp4 en subtitle", "text/vtt en -"} << "" << 2;
        // The expected set, index 2, is listed last, so list order alone does not decide.
        QTest::newRow("forced last, other roles after plain ones")
            << QByteArrayList{"text/vtt en forced-subtitle", "text/vtt en commentary", "text/vtt en subtitle"} << "" << 2;
        QTest::newRow("forced when nothing else") << QByteArrayList{"text/vtt en forced-subtitle"} << "" << 0;
        // A lone TTML set gives -1 even when its language is the one wanted.
        QTest::newRow("none") << QByteArrayList{"application/ttml+xml en -"} << "en" << -1;
    }
    void subtitleChoice()
    {
        QFETCH(QByteArrayList, sets);
        QFETCH(QString, language);
        QFETCH(int, chosen);
        // A video set comes first, so the text sets sit next to a picture. Each text set gets id
        // t<i> and a BaseURL t<i>.vtt, which is enough for it to parse with segments; the second
        // case of liveFields parses such a bare BaseURL representation.
        QByteArray period = "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\" width=\"2\" "
                            "height=\"2\"><SegmentTemplate media=\"v$Number$\" duration=\"1\"/></Representation></AdaptationSet>";
        for (int i = 0; i < sets.size(); ++i) {
            const QByteArrayList f = sets[i].split(' ');
            period += "<AdaptationSet mimeType=\"" + f[0] + "\" lang=\"" + f[1] + "\">";
            // A "-" in the role field means no Role element is written.
            if (f[2] != "-")
                period += "<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"" + f[2] + "\"/>";
            period += "<Representation id=\"t" + QByteArray::number(i) + "\" bandwidth=\"1\"><BaseURL>t" + QByteArray::number(i)
                      + ".vtt</BaseURL></Representation></AdaptationSet>";
        }
        const DashManifest m = ParseMpd(Mpd(period + "</Period>"), Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        // The returned index points into m.representations, where the video representation is 0.
        // Set i is therefore compared by its id t<i>, not by index i.
        const int i = ChooseDashSubtitles(m.representations, language);
        QCOMPARE(i < 0 ? QString() : m.representations.at(i).id, chosen < 0 ? QString() : QStringLiteral("t%1").arg(chosen));
    }

    void periods_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Each expected line holds the period id, start and duration in seconds, then every
        // segment of its first representation as name and duration.
        QTest::addColumn<QStringList>("periods"); // id start duration: segments of the first representation
        const QByteArray as("<AdaptationSet contentType=\"video\"><Representation id=\"v\" width=\"2\" height=\"2\">"
                            "<SegmentTemplate media=\"$Number$.m4s\" duration=\"4\"/></Representation></AdaptationSet>");
        // Period a runs from 0 to 6 s. b has no start, so it begins where a ends, at 6, and lasts
        // until c's start at 10, which is 4 s. c runs to the 12 s presentation end, 2 s. With 4 s
        // template segments, a holds 4 and 2, b holds 4, and c holds one cut to 2.
        QTest::newRow("starts and durations that follow from each other")
            << Mpd("<Period id=\"a\" duration=\"PT6S\">" + as + "</Period><Period id=\"b\">" + as + "</Period>"
                   "<Period id=\"c\" start=\"PT10S\">" + as + "</Period>", "mediaPresentationDuration=\"PT12S\"")
            << QStringList{"a 0 6: 1.m4s 4, 2.m4s 2", "b 6 4: 1.m4s 4", "c 10 2: 1.m4s 2"};
        // The first period starts at 1 s and ends at main's 5 s start, 4 s. main runs to 9 s, also
        // 4 s. ad/ resolves against the MPD-level BaseURL, while main's absolute BaseURL replaces
        // it.
        QTest::newRow("first start, base URLs per period")
            << Mpd("<BaseURL>http://cdn.test/</BaseURL><Period id=\"ad\" start=\"PT1S\"><BaseURL>ad/</BaseURL>" + as
                       + "</Period><Period id=\"main\" start=\"PT5S\"><BaseURL>https://other.test/m/</BaseURL>" + as + "</Period>",
                   "mediaPresentationDuration=\"PT9S\"")
            << QStringList{"ad 1 4: http://cdn.test/ad/1.m4s 4", "main 5 4: https://other.test/m/1.m4s 4"};
        // The timeline offers six 2 s segments from 10 to 20, but the 5 s period after
        // presentationTimeOffset 10 ends at 15. Only starts 10, 12 and 14 are kept, and 14 keeps
        // its full 2 s. Period l starts at 5 s and lasts 3 s, so x and y fit and z, starting at 4
        // s, is dropped.
        QTest::newRow("timeline and list clipped to the period")
            << Mpd("<Period id=\"t\" duration=\"PT5S\"><AdaptationSet><Representation id=\"1\">"
                   "<SegmentTemplate media=\"$Time$\" presentationTimeOffset=\"10\"><SegmentTimeline><S t=\"10\" d=\"2\" r=\"5\"/>"
                   "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>"
                   "<Period id=\"l\" duration=\"PT3S\"><AdaptationSet><Representation id=\"1\"><SegmentList duration=\"2\">"
                   "<SegmentURL media=\"x\"/><SegmentURL media=\"y\"/><SegmentURL media=\"z\"/></SegmentList>"
                   "</Representation></AdaptationSet></Period>")
            << QStringList{"t 0 5: 10 2, 12 2, 14 2", "l 5 3: x 2, y 2"};
    }
    void periods()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, periods);
        const DashManifest m = ParseMpd(text, Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        // periodCount must agree with the periods list itself.
        QCOMPARE(m.periodCount, int(m.periods.size()));
        QStringList got;
        for (const DashPeriod &p : m.periods) {
            QStringList segs;
            for (const DashSegment &s : p.representations.at(0).segments)
                segs << QStringLiteral("%1 %2").arg(s.url.toString().remove(QStringLiteral("http://h.test/a/b/"))).arg(s.duration);
            // Period start and duration print in seconds. Segment URLs have the Base directory
            // stripped, so only URLs on other hosts keep their full form.
            got << QStringLiteral("%1 %2 %3: %4").arg(p.id).arg(p.start).arg(p.duration).arg(segs.join(QStringLiteral(", ")));
        }
        QCOMPARE(got, periods);
        // The flat fields stay the first period's.
        QCOMPARE(m.representations.size(), m.periods.first().representations.size());
        QCOMPARE(m.representations.at(0).segments.size(), m.periods.first().representations.at(0).segments.size());
        QCOMPARE(m.defaultVideo, m.periods.first().defaultVideo);
    }

    // Live templates: what is available depends on the clock.
    void live_data()
    {
        QTest::addColumn<QByteArray>("attrs"); // extra MPD attributes
        QTest::addColumn<QByteArray>("period"); // Period attributes
        QTest::addColumn<QByteArray>("tpl"); // SegmentTemplate attributes or timeline
        QTest::addColumn<int>("seconds"); // now, after the availability start
        QTest::addColumn<QStringList>("segments"); // first and last "url #number"; the count
        // Two-second segments numbered from 10, with no timescale. $Time$ steps by 2, as the
        // expected names from 10-0 to 14-8 show.
        const QByteArray byNumber("duration=\"2\" startNumber=\"10\" media=\"$Number$-$Time$\"/>");
        // At 11 s the segments ending at 2, 4, 6, 8 and 10 s have ended and the one ending at 12 s
        // has not, which gives numbers 10 to 14.
        QTest::newRow("ended segments only") << QByteArray() << QByteArray() << byNumber << 11
                                             << QStringList{"10-0 #10", "14-8 #14", "5"};
        // At exactly 10 s, the segment ending at 10 s is already counted.
        QTest::newRow("a segment ending now is available") << QByteArray() << QByteArray() << byNumber << 10
                                                           << QStringList{"10-0 #10", "14-8 #14", "5"};
        // A 4 s buffer at 11 s leaves only number 14, the segment from 8 to 10 s.
        QTest::newRow("time-shift buffer") << QByteArray("timeShiftBufferDepth=\"PT4S\"") << QByteArray() << byNumber << 11
                                           << QStringList{"14-8 #14", "14-8 #14", "1"};
        // With the period starting at 4 s, 11 s is 7 s into it. Segments ending at 2, 4 and 6 s
        // count, three in all, and $Time$ runs from the period's own start.
        QTest::newRow("period start") << QByteArray() << QByteArray("start=\"PT4S\"") << byNumber << 11
                                      << QStringList{"10-0 #10", "12-4 #12", "3"};
        // A 5 s period caps the list at numbers 10 to 12, however late the clock is.
        QTest::newRow("period end") << QByteArray() << QByteArray("start=\"PT0S\" duration=\"PT5S\"") << byNumber << 600
                                    << QStringList{"10-0 #10", "12-4 #12", "3"};
        // Timescale 100 makes duration 200 two seconds, and $Time$ starts at
        // presentationTimeOffset 1000. At 5 s the ended segments are 1000 and 1200, numbered from
        // the default 1.
        QTest::newRow("timescale and offset") << QByteArray() << QByteArray()
                                              << QByteArray("timescale=\"100\" duration=\"200\" presentationTimeOffset=\"1000\""
                                                            " media=\"$Number$-$Time$\"/>")
                                              << 5 << QStringList{"1-1000 #1", "2-1200 #2", "2"};
        // At 10001 s, 5000 segments have ended. The k-th from zero has number 10+k and time 2k.
        // Keeping the newest 1000 means k from 4000 to 4999: numbers 4010 to 5009 and times 8000
        // to 9998.
        QTest::newRow("no buffer depth: the newest thousand") << QByteArray() << QByteArray() << byNumber << 10001
                                                              << QStringList{"4010-8000 #4010", "5009-9998 #5009", "1000"};
        // A clock before the availability start yields an empty list, so only the count 0 is
        // expected.
        QTest::newRow("before the start") << QByteArray() << QByteArray() << byNumber << -30 << QStringList{"0"};
        // endNumber 12 stops the list at 12, although 14 would have ended by 11 s.
        QTest::newRow("last number before now")
            << QByteArray() << QByteArray() << QByteArray("duration=\"2\" startNumber=\"10\" endNumber=\"12\" media=\"$Number$-$Time$\"/>")
            << 11 << QStringList{"10-0 #10", "12-4 #12", "3"};
        // One segment at 0, then an open 2 s repeat. It runs until the clock, a period end or
        // endNumber stops it, as the next three rows show.
        const QByteArray open("media=\"$Number$-$Time$\"><SegmentTimeline><S t=\"0\" d=\"2\"/><S d=\"2\" r=\"-1\"/></SegmentTimeline>"
                              "</SegmentTemplate>");
        // At 7 s the segments 0-2, 2-4 and 4-6 have ended and 6-8 has not, so three.
        QTest::newRow("open repeat up to now") << QByteArray() << QByteArray() << open << 7
                                               << QStringList{"1-0 #1", "3-4 #3", "3"};
        // A 4 s period stops the repeat after two segments, although 7 s have passed.
        QTest::newRow("open repeat up to a period end before now")
            << QByteArray() << QByteArray("duration=\"PT4S\"") << open << 7 << QStringList{"1-0 #1", "2-2 #2", "2"};
        QTest::newRow("open repeat up to a last number")
            << QByteArray() << QByteArray() << QByteArray("endNumber=\"2\" " + open) << 7 << QStringList{"1-0 #1", "2-2 #2", "2"};
    }
    void live()
    {
        QFETCH(QByteArray, attrs);
        QFETCH(QByteArray, period);
        QFETCH(QByteArray, tpl);
        QFETCH(int, seconds);
        QFETCH(QStringList, segments);
        // The row's attributes are spliced into an open SegmentTemplate tag. byNumber ends in
        // "/>", and open closes its own element, so both produce well-formed XML.
        const QByteArray text = Mpd("<Period " + period + "><AdaptationSet contentType=\"video\"><Representation id=\"v\">"
                                        "<SegmentTemplate " + tpl + "</Representation></AdaptationSet></Period>",
                                    "type=\"dynamic\" availabilityStartTime=\"2026-01-01T00:00:00Z\" " + attrs);
        // The third argument is the clock. It is kStart plus the row's seconds, which may be
        // negative.
        const DashManifest m = ParseMpd(text, Base(), kStart.addSecs(seconds));
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(m.live);
        QCOMPARE(m.availabilityStartTime, kStart);
        const QList<DashSegment> &list = m.representations.at(0).segments;
        QStringList got;
        auto describe = [](const DashSegment &s) {
            // The URL carries the template's $Number$ and $Time$, the fields
            // the engine keys segments by must say the same.
            return QStringLiteral("%1 #%2").arg(s.url.fileName()).arg(s.number) + (s.url.fileName().endsWith(QString::number(s.time)) ? "" : " time?");
        };
        // An empty list adds only the count, which matches the one-entry expectations.
        if (!list.isEmpty())
            got << describe(list.first()) << describe(list.last());
        got << QString::number(list.size());
        QCOMPARE(got, segments);
    }

    void liveFields()
    {
        const DashManifest m = ParseMpd(
            Mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\"><SegmentTemplate media=\"$Number$\""
                " duration=\"2\"/></Representation></AdaptationSet></Period>",
                "type=\"dynamic\" availabilityStartTime=\"2026-01-01T01:00:00+01:00\" publishTime=\"2026-01-01T00:10:00.5\""
                " minimumUpdatePeriod=\"PT2S\" suggestedPresentationDelay=\"PT10S\" timeShiftBufferDepth=\"PT1M\""),
            Base(), kStart.addSecs(3600));
        QVERIFY2(m.ok, qPrintable(m.error));
        // availabilityStartTime is written one hour ahead with a +01:00 offset, so it must equal
        // kStart in UTC.
        QCOMPARE(m.availabilityStartTime, kStart);
        // Ten minutes and half a second after kStart give 600500 ms.
        QCOMPARE(m.publishTime, kStart.addMSecs(600500)); // no zone means UTC
        QCOMPARE(m.minimumUpdatePeriod, 2.0);
        QCOMPARE(m.suggestedPresentationDelay, 10.0);
        QCOMPARE(m.timeShiftBufferDepth, 60.0);
        // One hour in, with 2 s segments, 1800 have ended. The 60 s time-shift buffer keeps the
        // last 30.
        QCOMPARE(m.representations.at(0).segments.size(), 30);

        // A static manifest with none of these attributes leaves both times invalid and the three
        // durations at -1, which stands for not given.
        const DashManifest s = ParseMpd(Mpd("<Period><AdaptationSet><Representation id=\"v\"><BaseURL>v.mp4</BaseURL>"
                                            "</Representation></AdaptationSet></Period>"),
                                        Base());
        QVERIFY2(s.ok, qPrintable(s.error));
        QVERIFY(!s.availabilityStartTime.isValid() && !s.publishTime.isValid());
        QCOMPARE(s.minimumUpdatePeriod, -1.0);
        QCOMPARE(s.suggestedPresentationDelay, -1.0);
        QCOMPARE(s.timeShiftBufferDepth, -1.0);
    }

    void liveStart_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<double>("delay"); // -1: none given
        // Comma-separated segment durations in seconds; index is what DashLiveStartIndex must
        // return for them.
        QTest::addColumn<QString>("durations");
        QTest::addColumn<int>("index");
        // Five 2 s segments end at 10 s. Index 3 starts at 6 s, which leaves at least 3 s before
        // the end. Index 4 starts at 8 s and leaves only 2 s, so index 3.
        QTest::newRow("suggested delay") << true << 3.0 << "2,2,2,2,2" << 3;
        // A 4 s delay lands exactly on index 3's start at 6 s, and that index is still chosen.
        QTest::newRow("delay on a boundary") << true << 4.0 << "2,2,2,2,2" << 3;
        // Without a delay, the rows expect room for three of the longest segment. Three times 2 s
        // before the 10 s end is 4 s, which is index 2.
        QTest::newRow("three longest segments") << true << -1.0 << "2,2,2,2,2" << 2;
        // Here the longest segment is 3 s, so 9 s are needed. The segments end at 11 s and index 2
        // starts at 2 s, the latest start that leaves 9 s.
        QTest::newRow("longest, not last") << true << -1.0 << "1,1,1,1,1,1,3,1,1" << 2;
        QTest::newRow("no delay: the last") << true << 0.0 << "2,2,2" << 2;
        // When all segments together are shorter than the delay, index 0 is expected, as it is for
        // a static manifest or an empty list.
        QTest::newRow("shorter than the delay") << true << 100.0 << "2,2,2" << 0;
        QTest::newRow("static") << false << 3.0 << "2,2,2,2,2" << 0;
        QTest::newRow("nothing yet") << true << 3.0 << "" << 0;
    }
    void liveStart()
    {
        QFETCH(bool, live);
        QFETCH(double, delay);
        QFETCH(QString, durations);
        QFETCH(int, index);
        DashManifest m;
        m.live = live;
        m.suggestedPresentationDelay = delay;
        DashRepresentation r;
        // SkipEmptyParts turns an empty string into no segments. Only duration is set on each
        // segment.
        for (const QString &d : durations.split(',', Qt::SkipEmptyParts)) {
            DashSegment s;
            s.duration = d.toDouble();
            r.segments << s;
        }
        QCOMPARE(DashLiveStartIndex(m, r), index);
    }

    void match_data()
    {
        QTest::addColumn<QStringList>("reps");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("index");
        // The entries use the Rep format. The third is audio, which lets the video rows show that
        // index 2 is not chosen for them.
        const QStringList ladder{"video:1:640x360@800000:avc1:", "video:2:1280x720@2500000:avc1:", "audio:3:0x0@128000:mp4a:en"};
        QTest::newRow("same id and attributes") << ladder << "video:2:1280x720@2500000:avc1:" << 1;
        QTest::newRow("id wins among equals")
            << QStringList{"video:x:1280x720@2500000:avc1:", "video:2:1280x720@2500000:avc1:"} << "video:2:1280x720@2500000:avc1:" << 1;
        QTest::newRow("renamed: equal attributes") << ladder << "video:v720:1280x720@2500000:avc1:" << 1;
        // 1024x576 is nearer to 1280x720 than to 640x360, so index 1 wins although codec and
        // bandwidth differ.
        QTest::newRow("nearest resolution") << ladder << "video:9:1024x576@9000000:hvc1:" << 1;
        // With equal resolutions, 1.9 Mbit/s is nearer to 2 Mbit/s than to 1 Mbit/s.
        QTest::newRow("then bandwidth")
            << QStringList{"video:a:1280x720@1000000:avc1:", "video:b:1280x720@2000000:avc1:"} << "video:c:1280x720@1900000:hev1:" << 1;
        // The wanted language de narrows the choice to b and c. 64000 is 64000 away from 128000
        // while 256000 is 128000 away, so b.
        QTest::newRow("sound: language before bandwidth")
            << QStringList{"audio:a:0x0@128000:mp4a:en", "audio:b:0x0@64000:mp4a:de", "audio:c:0x0@256000:mp4a:de"}
            << "audio:x:0x0@128000:ec-3:de" << 1;
        // Neither entry is French. 128000 and 64000 are both 32000 away from 96000, and the
        // expected answer is the first.
        QTest::newRow("sound: no such language, nearest bandwidth")
            << QStringList{"audio:a:0x0@128000:mp4a:en", "audio:b:0x0@64000:mp4a:de"} << "audio:x:0x0@96000:mp4a:fr" << 0;
        // A matching id and attributes do not help across content types, and -1 means no match.
        QTest::newRow("content type required") << QStringList{"audio:2:1280x720@2500000:avc1:"} << "video:2:1280x720@2500000:avc1:" << -1;
        QTest::newRow("none") << QStringList() << "video:2:1x1@1::" << -1;
    }
    void match()
    {
        QFETCH(QStringList, reps);
        QFETCH(QString, wanted);
        QFETCH(int, index);
        QList<DashRepresentation> list;
        for (const QString &r : reps)
            list << Rep(r);
        QCOMPARE(MatchDashRepresentation(list, Rep(wanted)), index);
    }

    void isoDuration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("seconds");
        // 3600 plus 120 plus 3.5 gives 3723.5.
        QTest::newRow("hours minutes seconds") << "PT1H2M3.5S" << true << 3723.5;
        // One day of 86400 s plus two hours of 7200 s gives 93600.
        QTest::newRow("days") << "P1DT2H" << true << 93600.0;
        QTest::newRow("minutes only") << "PT90M" << true << 5400.0;
        // Refused forms here: a sign, a missing unit, H without T, no components, a value too
        // large and a malformed decimal.
        QTest::newRow("negative") << "-PT5S" << false << 0.0;
        QTest::newRow("no unit") << "PT5" << false << 0.0;
        // Before T, M means months, counted as 30 days: 30 times 86400 gives 2592000.
        QTest::newRow("minutes before T are months") << "P1M" << true << 2592000.0;
        QTest::newRow("hours without T") << "P1H" << false << 0.0;
        QTest::newRow("empty") << "P" << false << 0.0;
        QTest::newRow("absurd") << "P99999999999Y" << false << 0.0;
        QTest::newRow("two points") << "PT1.2.3S" << false << 0.0;
    }
    void isoDuration()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, seconds);
        // got starts at -1 and is compared only on success, so whatever a failed parse leaves
        // there is not checked.
        double got = -1;
        QCOMPARE(ParseIsoDuration(text, &got), ok);
        if (ok)
            QCOMPARE(got, seconds);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray as("<AdaptationSet><Representation id=\"1\">");
        const QByteArray end("</Representation></AdaptationSet></Period>");
        QTest::newRow("empty") << QByteArray() << "not a DASH manifest";
        QTest::newRow("html") << QByteArray("<html><body><p>MPD</p></body></html>") << "not a DASH manifest";
        // Cutting the wrapped document to 120 bytes ends it mid-element. The XML reader's own
        // message follows the "malformed manifest" prefix.
        QTest::newRow("truncated")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end).left(120)
            << "malformed manifest: Premature end of document.";
        // The error names the declaration itself, not the entities defined in it.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<MPD>&b;</MPD>")
            << "document type declarations are not accepted";
        // Mpd("") produces an MPD root with no Period at all.
        QTest::newRow("no period") << Mpd("") << "manifest without a period";
        // A BaseURL and an initialization URL with a non-http scheme are both refused with the
        // same message.
        QTest::newRow("ftp segment") << Mpd("<Period><BaseURL>ftp://x.test/</BaseURL>" + as + end)
                                     << "URL is not http or https";
        QTest::newRow("file init") << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\""
                                                          " initialization=\"file:///etc/passwd\"/>" + end)
                                   << "URL is not http or https";
        // r=2000000000 asks for two billion segments. The message embeds the value of
        // kMaxStreamSegments.
        QTest::newRow("timeline repeats past the limit")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"2000000000\"/>"
                   "</SegmentTimeline></SegmentTemplate>" + end)
            << QString("more than %1 segments").arg(kMaxStreamSegments);
        // 3000 days of 1 s segments is 259200000 segments.
        QTest::newRow("open repeat past the limit")
            << Mpd("<Period duration=\"P3000D\">" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-1\"/>"
                   "</SegmentTimeline></SegmentTemplate>" + end)
            << QString("more than %1 segments").arg(kMaxStreamSegments);
        // Static attributes without a presentation duration, and a period without a duration,
        // leave the open repeat nothing to stop at.
        QTest::newRow("open repeat without an end")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-1\"/>"
                   "</SegmentTimeline></SegmentTemplate>" + end, "type=\"static\"")
            << "open timeline repeat without an end";
        // The dynamic manifest is parsed with no clock argument, so there is no current time to
        // stop at either.
        QTest::newRow("live open repeat without a clock")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-1\"/>"
                   "</SegmentTimeline></SegmentTemplate>" + end, "type=\"dynamic\"")
            << "open timeline repeat without an end";
        // Passing "" drops the default attributes. The first period has no duration, so the
        // second, which has no start, has no start to derive.
        QTest::newRow("period without a start")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end + "<Period>" + as
                   + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end, "")
            << "period without a start";
        // Period starts may not go backwards, here from 5 s to 1 s.
        QTest::newRow("periods out of order")
            << Mpd("<Period start=\"PT5S\">" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end
                   + "<Period start=\"PT1S\">" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end)
            << "periods out of order";
        QTest::newRow("bad availability start")
            << Mpd("<Period>" + as + end, "type=\"dynamic\" availabilityStartTime=\"yesterday\"") << "bad availabilityStartTime";
        // The duration is so large that the second segment's start no longer fits. That is
        // reported as an error, not wrapped.
        QTest::newRow("list times overflow")
            << Mpd("<Period>" + as + "<BaseURL>f.mp4</BaseURL><SegmentList duration=\"1152921504606846975\"><SegmentURL/><SegmentURL/>"
                   "</SegmentList>" + end)
            << "segment times overflow";
        QTest::newRow("number template past the limit")
            << Mpd("<Period duration=\"P3000D\">" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end)
            << QString("more than %1 segments").arg(kMaxStreamSegments);
        // A dynamic manifest with no presentation or period duration, parsed without a clock,
        // gives the number template no end.
        QTest::newRow("number template without duration")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end, "type=\"dynamic\"")
            << "no period duration for the segment template";
        // -1 means an open repeat, while -2 is refused.
        QTest::newRow("negative repeat")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-2\"/>"
                   "</SegmentTimeline></SegmentTemplate>" + end)
            << "bad S@r";
        // A very large start plus six segments of 1000 ticks no longer fits and is reported as an
        // overflow.
        QTest::newRow("times overflow")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Time$\"><SegmentTimeline>"
                   "<S t=\"1152921504606846975\" d=\"1000\" r=\"5\"/></SegmentTimeline></SegmentTemplate>" + end)
            << "timeline times overflow";
        QTest::newRow("zero timescale")
            << Mpd("<Period>" + as + "<SegmentTemplate timescale=\"0\" media=\"$Number$\" duration=\"1\"/>" + end)
            << "bad timescale";
        // A negative width and a bandwidth beyond 64-bit integers are refused with
        // attribute-specific messages.
        QTest::newRow("negative width") << Mpd("<Period><AdaptationSet><Representation id=\"1\" width=\"-5\">"
                                               "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end)
                                        << "bad width";
        QTest::newRow("bandwidth overflow") << Mpd("<Period><AdaptationSet><Representation id=\"1\" bandwidth=\"99999999999999999999\">"
                                                   "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end)
                                            << "bad bandwidth";
        // Template identifiers are checked: an unknown name, a missing closing $, and the
        // non-integer format %s each have their own message.
        QTest::newRow("unknown identifier")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Nmber$\" duration=\"1\"/>" + end)
            << "unknown template identifier";
        QTest::newRow("unterminated identifier")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number\" duration=\"1\"/>" + end)
            << "unterminated template identifier";
        QTest::newRow("string format")
            << Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number%5s$\" duration=\"1\"/>" + end)
            << "bad template format";
        // A negative duration inside the ISO text is refused for this MPD attribute too.
        QTest::newRow("bad presentation duration")
            << Mpd("<Period>" + as + end, "mediaPresentationDuration=\"PT-1S\"") << "bad mediaPresentationDuration";
        // An inclusive range whose end lies before its start is refused.
        QTest::newRow("bad media range")
            << Mpd("<Period>" + as + "<BaseURL>f.mp4</BaseURL><SegmentList duration=\"1\"><SegmentURL mediaRange=\"9-1\"/>"
                   "</SegmentList>" + end)
            << "bad mediaRange";
        // An empty SegmentList yields no segments, which is an error, not an empty representation.
        QTest::newRow("no segments")
            << Mpd("<Period>" + as + "<SegmentList duration=\"1\"/>" + end) << "representation without segments";
        QByteArray junk = Mpd("<Period>" + as + "<SegmentTemplate media=\"$Number$\" duration=\"1\"/>" + end);
        // The comment goes in before the Period, so the document stays well-formed and only its
        // size, above 10 MiB, is at fault.
        junk.insert(junk.indexOf("<Period>"), "<!--" + QByteArray(10 * 1024 * 1024, 'x') + "-->");
        QTest::newRow("10 MB") << junk << "manifest too large";
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const DashManifest m = ParseMpd(text, Base());
        QVERIFY(!m.ok);
        QCOMPARE(m.error, error);
        // A refused manifest must also leave no partial representations behind.
        QVERIFY(m.representations.isEmpty());
    }
};

// Runs the tests without a GUI application object. The .moc include is needed because the Q_OBJECT
// class TestMpd is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMpd)
#include "tst_mpd.moc"
