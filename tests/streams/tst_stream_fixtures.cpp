// Playlists and manifests published with independent parsers' tests (see
// fixtures/README.md), checked against what those projects' own tests
// expect of them.
#include "streams/M3u8Playlist.h"
#include "streams/MpdManifest.h"

#include <QtTest>

using namespace streams;

namespace {

// Reads a fixture found through QFINDTESTDATA under fixtures/. A file that can't be opened comes
// back as an empty array. The test slots reject an empty array with QVERIFY(!text.isEmpty()), so a
// missing fixture fails the row instead of parsing nothing. A fixture that exists but is empty
// fails the same way.
QByteArray Fixture(const QString &name)
{
    QFile f(QFINDTESTDATA(QStringLiteral("fixtures/") + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "name=value" or "name@index=value" facts, compared one by one so that a
// failure names the fact. A DASH index may name a period and a segment too:
// "name@period:representation#segment".
struct Fact
{
    QString key; // as written, to name it in a failure
    // Text of the key before any '@', matched against the names that HlsFact and DashFact know.
    QString name;
    // Each of period, index and segment stays -1 unless the key writes it. The lookups take -1 to
    // mean "not given": for example, "reps" with no index counts the top-level representation
    // list.
    int period = -1;
    int index = -1;
    int segment = -1;
    // Everything after the first '=', kept whole even when it holds more '=' or '@' characters, as
    // in the DASH URLs "…ateam-audio=128000-0.dash" or the range value "2340@26460".
    QString value;
};

// Splits each item at its first '=' only, then splits the key. '#' is split off before ':' so that
// both can appear together. Trace of "range@1#11=2340@26460": key "range@1#11", value
// "2340@26460", name "range", at "1#11", segment 11, at "1", index 1. Trace of "segments@0:2=6":
// period 0, index 2. Numbers come from QString::toInt, so a part that isn't a number reads as 0.
QList<Fact> Facts(const QStringList &list)
{
    QList<Fact> out;
    for (const QString &item : list) {
        Fact f;
        const QString key = item.section('=', 0, 0);
        f.key = key;
        // section('=', 1) runs from the second field to the end, which is why a value keeps its
        // own '=' characters.
        f.value = item.section('=', 1);
        f.name = key.section('@', 0, 0);
        if (key.contains('@')) {
            QString at = key.section('@', 1);
            if (at.contains('#')) {
                f.segment = at.section('#', 1).toInt();
                at = at.section('#', 0, 0);
            }
            if (at.contains(':')) {
                f.period = at.section(':', 0, 0).toInt();
                at = at.section(':', 1);
            }
            f.index = at.toInt();
        }
        out << f;
    }
    return out;
}

// Formats doubles to 12 significant digits, with trailing zeros dropped. So 5220.0 prints as
// "5220" and a thirds value prints as "4.82133333333". Sums that land a hair off, such as
// 87.9600000000001, still print as "87.96". Below 1e-4 the 'g' format switches to an exponent:
// 0.000011 prints as "1.1e-05".
QString Num(double v)
{
    return QString::number(v, 'g', 12);
}

// Length first, then offset, matching the expected form "9400@376" for 9400 bytes starting at byte
// 376.
QString Range(const StreamByteRange &r)
{
    return QStringLiteral("%1@%2").arg(r.length).arg(r.offset);
}

// Turns one fact into text so it can be compared with the expected value. Playlist-wide names
// ignore the index. Indexed names answer only when the index falls inside the list they read.
// Otherwise control falls to the "<no fact …>" text at the end, which never equals an expected
// value, so the failure shows the name and index that missed.
QString HlsFact(const HlsPlaylist &p, const Fact &f)
{
    const int i = f.index;
    // With no '@' the index is -1, so seg and var are both false and every per-item name falls
    // through. "url" checks against variants while "segment" checks against segments, so the same
    // index can be valid for one and not the other.
    const bool seg = i >= 0 && i < p.segments.size();
    const bool var = i >= 0 && i < p.variants.size();
    if (f.name == "master")
        return p.isMaster ? "1" : "0";
    if (f.name == "variants")
        return QString::number(p.variants.size());
    if (f.name == "renditions")
        return QString::number(p.renditions.size());
    if (f.name == "segments")
        return QString::number(p.segments.size());
    if (f.name == "duration")
        return Num(p.totalDuration);
    if (f.name == "sequence")
        return QString::number(p.mediaSequence);
    if (f.name == "target")
        return Num(p.targetDuration);
    if (f.name == "live")
        return p.live ? "1" : "0";
    if (f.name == "protected")
        return p.isProtected ? "1" : "0";
    if (var && f.name == "url")
        return p.variants.at(i).url.toString();
    if (var && f.name == "bandwidth")
        return QString::number(p.variants.at(i).bandwidth);
    if (var && f.name == "average")
        return QString::number(p.variants.at(i).averageBandwidth);
    if (var && f.name == "codecs")
        return p.variants.at(i).codecs;
    // Width and height joined by 'x', as in "1280x720". A variant without a resolution shows
    // whatever its fields hold, such as 0x0 if they are zero.
    if (var && f.name == "resolution")
        return QStringLiteral("%1x%2").arg(p.variants.at(i).width).arg(p.variants.at(i).height);
    if (var && f.name == "framerate")
        return Num(p.variants.at(i).frameRate);
    // Audio group and subtitles group joined by a comma. A missing group leaves its side empty,
    // for example "aud,".
    if (var && f.name == "groups")
        return p.variants.at(i).audioGroup + "," + p.variants.at(i).subtitlesGroup;
    if (seg && f.name == "segment")
        return p.segments.at(i).url.toString();
    if (seg && f.name == "seconds")
        return Num(p.segments.at(i).duration);
    if (seg && f.name == "gap")
        return p.segments.at(i).gap ? "1" : "0";
    if (seg && f.name == "discontinuity")
        return p.segments.at(i).discontinuity ? "1" : "0";
    if (seg && f.name == "range")
        return Range(p.segments.at(i).range);
    if (seg && f.name == "map")
        return p.segments.at(i).map.url.toString();
    if (seg && f.name == "key") {
        const HlsKey &k = p.segments.at(i).key;
        // Every method other than None and Aes128 is reported as "DRM". The rows expect a "DRM"
        // key to go with protected=1, and an AES-128 key to go with protected=0.
        const char *m = k.method == HlsKeyMethod::None ? "NONE" : k.method == HlsKeyMethod::Aes128 ? "AES-128" : "DRM";
        return k.method == HlsKeyMethod::None ? QString(m)
                                              : QStringLiteral("%1 %2 %3").arg(m, k.url.toString(), QString::fromLatin1(k.iv.toHex()));
    }
    // Reached for an unknown name or an out-of-range index. The index is printed so the failing
    // fact is easy to find.
    return QStringLiteral("<no fact %1@%2>").arg(f.name).arg(i);
}

// Answers in a fixed order. Manifest-wide names come first. Then the period part, if given, picks
// a period's representation list; otherwise the top-level list is used. Then the index picks a
// representation, and the '#' part, if given, picks one of its segments. Each step that misses
// returns a bracketed marker, so the comparison fails with the reason.
QString DashFact(const DashManifest &m, const Fact &f)
{
    const int i = f.index;
    const bool period = i >= 0 && i < m.periods.size();
    if (f.name == "periods")
        return QString::number(m.periods.size());
    // "reps@3" uses the index, not the period part, so it counts period 3. "reps" alone has index
    // -1 and counts the top-level list.
    if (f.name == "reps") // of period i, else of the first
        return QString::number(period ? m.periods.at(i).representations.size() : m.representations.size());
    // "start" also reads the index as a period number: "start@1=120" is the start of period 1, in
    // seconds.
    if (period && f.name == "start")
        return Num(m.periods.at(i).start);
    if (f.name == "protected")
        return m.isProtected ? "1" : "0";
    if (f.name == "live")
        return m.live ? "1" : "0";
    // Only the upper bound needs checking here, because a negative period means "not given" and
    // selects the top-level list on the next line.
    if (f.period >= m.periods.size())
        return QStringLiteral("<no period %1>").arg(f.period);
    // So "segments@0=16" reads representation 0 of the top-level list, while "segments@0:2=6"
    // reads representation 2 of period 0.
    const QList<DashRepresentation> &reps = f.period >= 0 ? m.periods.at(f.period).representations : m.representations;
    if (i < 0 || i >= reps.size())
        return QStringLiteral("<no fact %1@%2>").arg(f.name).arg(i);
    const DashRepresentation &r = reps.at(i);
    // With a '#' part only segment, seconds and range are served, and they describe that one
    // segment. For example, "seconds@0#191=0.112" is the last, shortened segment, while
    // "seconds@0" gives the first segment's 1.968.
    if (f.segment >= 0) {
        if (f.segment >= r.segments.size())
            return QStringLiteral("<no segment %1>").arg(f.segment);
        const DashSegment &s = r.segments.at(f.segment);
        if (f.name == "segment")
            return s.url.toString();
        if (f.name == "seconds")
            return Num(s.duration);
        if (f.name == "range")
            return Range(s.range);
        return QStringLiteral("<no fact %1>").arg(f.name);
    }
    if (f.name == "segments")
        return QString::number(r.segments.size());
    // Without a '#' part, seconds is the first segment's duration. It is "-1" when the
    // representation has no segments, so an empty list can't pass as a real duration.
    if (f.name == "seconds")
        return Num(r.segments.isEmpty() ? -1 : r.segments.first().duration);
    // first and last give an empty string when there are no segments; an expected URL then fails
    // to match.
    if (f.name == "first")
        return r.segments.isEmpty() ? QString() : r.segments.first().url.toString();
    if (f.name == "last")
        return r.segments.isEmpty() ? QString() : r.segments.last().url.toString();
    if (f.name == "init")
        return r.initUrl.toString();
    if (f.name == "initrange")
        return Range(r.initRange);
    // The representation's own duration, which is separate from the segment durations, as in
    // "total@10=634.566".
    if (f.name == "total")
        return Num(r.duration);
    if (f.name == "type")
        return r.contentType;
    if (f.name == "lang")
        return r.language;
    if (f.name == "bandwidth")
        return QString::number(r.bandwidth);
    if (f.name == "resolution")
        return QStringLiteral("%1x%2").arg(r.width).arg(r.height);
    return QStringLiteral("<no fact %1>").arg(f.name);
}

} // namespace

// Qt Test runs each slot once per row of its matching _data slot, and the slot reads the row's
// columns with QFETCH. A row fails at its first fact that doesn't match.
class TestStreamFixtures : public QObject
{
    Q_OBJECT
private slots:
    // Builds one row per HLS fixture: the file name, the error text the parser must report (empty
    // when it must succeed), and the facts to check.
    void hls_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error"); // empty when it must parse
        QTest::addColumn<QStringList>("facts");
        // The expected URL is on a different host from the base that hls() passes. This fact can
        // only hold if the parser keeps the playlist's own absolute URL as written.
        const QString media("http://media.example.com/");
        QTest::newRow("simple") << "simple.m3u8" << "" << QStringList{"master=0", "target=5220", "sequence=0", "segments=1",
                                                                      "segment@0=" + media + "entire.ts", "seconds@0=5220", "live=0"};
        QTest::newRow("zero duration") << "zero-duration.m3u8" << "" << QStringList{"segments=2", "seconds@0=0", "duration=5220"};
        // "1.1e-05" is how Num writes 0.000011, so the expected text follows Num's exponent form,
        // not the way the number is written in the playlist.
        QTest::newRow("very short duration")
            << "very-short-duration.m3u8" << "" << QStringList{"segments=3", "seconds@1=5218.5", "seconds@2=1.1e-05"};
        QTest::newRow("non-integer duration") << "non-integer-duration.m3u8" << "" << QStringList{"segments=1", "seconds@0=5220.5", "live=1"};
        QTest::newRow("sliding window")
            << "sliding-window.m3u8" << "" << QStringList{"target=8", "sequence=2680", "segments=3", "live=1",
                                                          "segment@2=https://priv.example.com/fileSequence2682.ts", "duration=24"};
        // protected=0 alongside an AES-128 key: the rows expect only a "DRM" key (see "sample-aes
        // key format") to mark a playlist protected.
        QTest::newRow("encrypted") << "encrypted.m3u8" << ""
                                   << QStringList{"sequence=7794", "target=15", "segments=3",
                                                  "key@0=AES-128 https://priv.example.com/key.php?r=52 ", "protected=0"};
        QTest::newRow("session key") << "session-key.m3u8" << "" << QStringList{"sequence=7794", "segments=3", "key@0=NONE", "protected=0"};
        QTest::newRow("key with iv")
            << "encrypted-iv.m3u8" << ""
            << QStringList{"segments=6", "sequence=82400",
                           "key@0=AES-128 http://fixtures.test/hls-key/key.bin 10ef8f758ca555115584bb5b3c687f52",
                           "segment@0=http://fixtures.test/hls/streamNum82400.ts"};
        QTest::newRow("multiple keys")
            << "multiple-keys.m3u8" << ""
            << QStringList{"segments=6", "key@0=AES-128 http://fixtures.test/hls-key/key.bin 10ef8f758ca555115584bb5b3c687f52",
                           "key@5=AES-128 http://fixtures.test/hls-key/key2.bin cafe8f758ca555115584bb5b3c687f52"};
        // Keys are read per segment, so one playlist can move from NONE to AES-128 and back to
        // NONE, at segments 1, 2 and 6.
        QTest::newRow("key method none without a URI")
            << "keys-none-without-uri.m3u8" << ""
            << QStringList{"segments=10", "key@0=NONE", "key@1=NONE",
                           "key@2=AES-128 http://fixtures.test/hls-key/key.bin 10ef8f758ca555115584bb5b3c687f52", "key@6=NONE"};
        QTest::newRow("sample-aes key format")
            << "keyformat-sample-aes.m3u8" << "" << QStringList{"segments=1", "key@0=DRM skd://someuri ", "protected=1"};
        QTest::newRow("variants")
            << "variant.m3u8" << ""
            << QStringList{"master=1", "variants=4", "url@0=http://example.com/low.m3u8", "bandwidth@0=1280000",
                           "url@3=http://example.com/audio-only.m3u8", "bandwidth@3=65000", "codecs@3=mp4a.40.5,avc1.42801e"};
        QTest::newRow("closed captions, subtitles and audio")
            << "variant-cc-subs-audio.m3u8" << ""
            << QStringList{"variants=2", "bandwidth@0=7680000", "groups@0=aud,sub", "bandwidth@1=65000", "groups@1=aud,sub"};
        QTest::newRow("average bandwidth")
            << "variant-average-bandwidth.m3u8" << ""
            << QStringList{"variants=4", "bandwidth@0=1280000", "average@0=1252345", "average@1=2466570", "average@2=7560423",
                           "bandwidth@3=65000", "average@3=63005"};
        // The other project truncates 7680000.6; we round, which only
        // changes a label, so that variant is left out here.
        QTest::newRow("fractional bandwidth")
            << "variant-bandwidth-float.m3u8" << ""
            << QStringList{"variants=4", "bandwidth@0=1280000", "bandwidth@1=2560000", "bandwidth@3=65000"};
        // Five variants are expected from this fixture. Index 4 is the last of them and still
        // resolves against the fixtures.test base.
        QTest::newRow("i-frame playlists are not variants")
            << "variant-iframe-playlists.m3u8" << ""
            << QStringList{"variants=5", "resolution@0=624x352", "url@4=http://fixtures.test/hls/video-64k.m3u8"};
        QTest::newRow("i-frames only") << "iframe.m3u8" << ""
                                       << QStringList{"segments=3", "seconds@0=4.12", "range@0=9400@376",
                                                      "segment@0=http://fixtures.test/hls/segment1.ts", "live=0"};
        // range@2=69864@834421 means 69864 bytes starting at byte 834421, in Range's length@offset
        // order.
        QTest::newRow("byte ranges") << "byteranges.m3u8" << ""
                                     << QStringList{"segments=3", "seconds@0=10", "range@0=76242@0", "range@2=69864@834421"};
        QTest::newRow("renditions") << "multi-media.m3u8" << ""
                                    << QStringList{"variants=3", "renditions=6", "resolution@0=1280x720", "groups@0=aac,subs"};
        QTest::newRow("maps with byte ranges")
            << "map-byterange.m3u8" << ""
            << QStringList{"segments=2", "map@0=http://fixtures.test/hls/main.mp4", "map@1=http://fixtures.test/hls/main2.mp4"};
        QTest::newRow("several maps") << "multiple-maps.m3u8" << ""
                                      << QStringList{"segments=3", "map@1=http://fixtures.test/hls/init1.mp4",
                                                     "map@2=http://fixtures.test/hls/init3.mp4", "key@0=AES-128 http://fixtures.test/hls/key.bin "};
        QTest::newRow("rendition without a URI") << "media-without-uri.m3u8" << ""
                                                 << QStringList{"variants=1", "renditions=1", "average@0=331000"};
        // gap is per segment, so two flagged segments between two plain ones read as 0,1,1,0.
        QTest::newRow("gaps") << "gap.m3u8" << ""
                              << QStringList{"segments=4", "sequence=14", "gap@0=0", "gap@1=1", "gap@2=1", "gap@3=0"};
        QTest::newRow("frame rates")
            << "variant-frame-rate.m3u8" << ""
            << QStringList{"variants=4", "framerate@0=25", "framerate@1=50", "framerate@2=60", "framerate@3=12.5"};
        QTest::newRow("no comma after the duration") << "commaless-extinf.m3u8" << "" << QStringList{"segments=1", "seconds@0=5220"};
        QTest::newRow("comma in the title") << "title-comma.m3u8" << "" << QStringList{"segments=1", "seconds@0=5220"};
        // The total is checked after Num rounding, so "duration=87.96" holds even if adding the
        // segment durations leaves float noise.
        QTest::newRow("ad cues") << "cue-out-elemental.m3u8" << ""
                                 << QStringList{"segments=11", "sequence=47224", "seconds@2=2.04", "duration=87.96"};
        // discontinuity marks only the segment that starts the break, so its neighbours read 0.
        QTest::newRow("discontinuity with dates")
            << "discontinuity-date-time.m3u8" << ""
            << QStringList{"segments=8", "discontinuity@4=0", "discontinuity@5=1", "discontinuity@6=0"};
        QTest::newRow("query strings")
            << "simple-resolution.m3u8" << ""
            << QStringList{"variants=2", "resolution@0=512x288", "url@0=http://fixtures.test/hls/index_0_av.m3u8?e=b471643725c47acd"};
        // Only a lenient parse accepts a stray line.
        QTest::newRow("junk line") << "messy.m3u8" << "URI without EXTINF" << QStringList();
    }
    void hls()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QFETCH(QStringList, facts);
        const QByteArray text = Fixture("hls/" + file);
        QVERIFY(!text.isEmpty());
        const HlsPlaylist p = ParseM3u8(text, QUrl("http://fixtures.test/hls/" + file));
        // The error text must match exactly, and ok must be true exactly when no error is
        // expected. A parse that succeeds where it should fail therefore fails the row.
        QCOMPARE(p.error, error);
        QCOMPARE(p.ok, error.isEmpty());
        for (const Fact &f : Facts(facts))
            QCOMPARE(f.key + '=' + HlsFact(p, f), f.key + '=' + f.value);
    }

    // Builds one row per DASH fixture: the file name, the clock as ISO text, and the facts. There
    // is no error column, because dash() requires every manifest to parse.
    void dash_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("now"); // the clock for live manifests
        QTest::addColumn<QStringList>("facts");
        const QString base("http://fixtures.test/dash/");
        // A fixed clock, so live manifests give the same segment lists on every run.
        const QString year("2024-01-01T00:00:00Z");
        // "reps@0=3" and "reps@3=3" count periods 0 and 3, while "segments@0=16" reads the
        // top-level list, because it has no period part.
        QTest::newRow("multi-period timeline")
            << "segment_timeline_multi_period.mpd" << year
            << QStringList{"periods=4", "reps@0=3", "reps@3=3", "segments@0=16", "segments@1=16",
                           "first@0=http://fixtures.test/dash/audio/segment1.m4f", "lang@0=en", "type@1=video"};
        // "reps=2" has no index, so it counts the top-level list. The expected init URL is on its
        // own host, so it has to come from the manifest as written.
        QTest::newRow("segment lists") << "segment_list.mpd" << year
                                       << QStringList{"periods=1", "reps=2", "segments@0=4", "segments@1=4",
                                                      "init@0=http://localhost:8002/dash/b4324d65-ad06-4735-9535-5cd4af84ebb6/"
                                                      "dcb11457-9092-4410-b204-67b3c6d9a9e2/init.m4f",
                                                      "resolution@1=1280x720"};
        // Ten one-second segments in a six-second presentation: six of them
        // play. (The second set, ten minutes of segments, is clipped here
        // and not in the other project.)
        QTest::newRow("segment list by duration")
            << "segmentList.mpd" << year
            << QStringList{"reps=2", "segments@0=6", "seconds@0=1", "first@0=https://www.example.com/low/segment-1.ts",
                           "last@0=https://www.example.com/low/segment-6.ts", "bandwidth@1=3971000"};
        // A segment base gives one segment covering the whole file, here six seconds long.
        QTest::newRow("segment base") << "segmentBase.mpd" << year
                                      << QStringList{"reps=1", "segments@0=1", "seconds@0=6", "first@0=https://www.example.com/1080p.ts"};
        QTest::newRow("audio only") << "audio-only.mpd" << year
                                    << QStringList{"reps=2", "type@0=audio", "lang@0=en", "lang@1=es", "segments@0=1", "seconds@0=60",
                                                   "first@1=http://fixtures.test/dash/audio_es_2c_128k_aac.mp4"};
        // Eight representations mixing audio, video and text. The text one's first segment is its
        // whole subtitle file.
        QTest::newRow("templates and webvtt")
            << "maat_vtt_segmentTemplate.mpd" << year
            << QStringList{"reps=8", "type@0=audio", "lang@2=es", "type@4=video", "type@6=text", "lang@7=es",
                           "first@6=https://example.com/en.vtt", "first@0=https://www.example.com/63000/0.m4f",
                           "first@2=https://www.example.com/63000/es/0.m4f"};
        // A presentation that ended long ago: every segment is there, the
        // last one cut by the presentation's end.
        QTest::newRow("live template, protected")
            << "live_profile_dynamic.mpd" << year
            << QStringList{"live=1", "protected=1", "reps=6", "type@0=audio", "lang@0=en", "bandwidth@0=67095",
                           "init@0=" + base + "800/audio/en/init.mp4", "segments@0=192", "first@0=" + base + "800/audio/en/seg-0.m4f",
                           "last@0=" + base + "800/audio/en/seg-191.m4f", "seconds@0=1.968", "seconds@0#191=0.112",
                           "resolution@4=1280x720", "first@4=" + base + "1500/video/1/seg-0.m4f", "type@5=text",
                           "first@5=http://example.com/content/sintel/subtitles/subtitles_en.vtt"};
        // live=0 with protected=1: protection is reported apart from whether the manifest is live.
        QTest::newRow("segment base with an index, protected")
            << "ondemand_profile.mpd" << year
            << QStringList{"live=0", "protected=1", "reps=4", "lang@0=und", "segments@0=1", "seconds@0=30",
                           "first@0=" + base + "800k/output-audio-und.mp4", "resolution@2=960x540",
                           "first@2=" + base + "1200k/output-video-1.mp4", "type@3=text"};
        // The 12-digit Num form matters here: "4.82133333333" is a repeating fraction cut to 12
        // significant digits.
        QTest::newRow("timeline under a period base")
            << "segment_timeline.mpd" << year
            << QStringList{"reps=2", "lang@0=English", "segments@0=9", "segments@1=9",
                           "init@0=http://localhost:8002/public/audio/init.m4f",
                           "first@0=http://localhost:8002/public/audio/segment1.m4f", "seconds@0=4.82133333333",
                           "last@1=http://localhost:8002/public/video/segment9.m4f", "seconds@1=4.83816666667"};
        // Mixes both index forms. "segments@0=5" reads the top-level list, while "segments@0:2=6"
        // reads period 0, representation 2. The second period's "first" shows its numbering
        // carried on from the first period.
        QTest::newRow("live periods with timelines")
            << "truncate.mpd" << year
            << QStringList{"live=1", "periods=2", "reps@0=4", "reps@1=4", "start@1=31.421333333", "segments@0=5",
                           "segments@0:2=6", "seconds@0:2=4.608", "last@0:2=" + base + "audio_0/media_6.m4s",
                           "segments@1:0=10", "first@1:0=" + base + "video_0/media_6.m4s", "bandwidth@1:0=311792",
                           "first@1:2=" + base + "audio_0/media_7.m4s", "last@1:3=" + base + "audio_1/media_16.m4s"};
        QTest::newRow("segment base at a set's base")
            << "608-captions.mpd" << year
            << QStringList{"reps=1", "bandwidth@0=449000", "resolution@0=482x270", "segments@0=1", "seconds@0=6",
                           "first@0=https://www.example.com/1080p.ts"};
        // Numbering runs 1 to 159, and the init segment takes number 0 in its file name.
        // "total@10" checks the representation's own duration, not a sum of segments.
        QTest::newRow("templates by duration")
            << "dashjs_manifest.mpd" << year
            << QStringList{"reps=11", "segments@0=159", "seconds@0=4",
                           "init@0=" + base + "bbb_30fps_1024x576_2500k/bbb_30fps_1024x576_2500k_0.m4v",
                           "first@0=" + base + "bbb_30fps_1024x576_2500k/bbb_30fps_1024x576_2500k_1.m4v",
                           "last@0=" + base + "bbb_30fps_1024x576_2500k/bbb_30fps_1024x576_2500k_159.m4v",
                           "resolution@9=3840x2160", "type@10=audio", "lang@10=spa", "segments@10=159",
                           "seconds@10=4.01066666667", "total@10=634.566"};
        // A hundred seconds after the start: the segments that have ended.
        QTest::newRow("live template by duration")
            << "DynamicManifest.mpd" << "2012-09-05T09:01:40Z"
            << QStringList{"live=1", "reps=6", "segments@0=25", "init@0=" + base + "video1/Header.m4s",
                           "first@0=" + base + "video1/0.m4s", "last@0=" + base + "video1/24.m4s", "lang@5=en",
                           "segments@5=25", "last@5=" + base + "audio/24.m4s"};
        // initrange 592@0 is the first 592 bytes of the init URL. "seconds@1#1" reads the second
        // segment of representation 1.
        QTest::newRow("live segment lists, prefix undeclared")
            << "sample_mpd_live.mpd" << year
            << QStringList{"live=1", "start@0=6462826.784", "reps=3", "segments@0=3", "seconds@0=4.804",
                           "init@0=http://www.test.com/sq/0/clen/79480/lmt/1403219262956762/dur/4.805", "initrange@0=592@0",
                           "first@0=http://www.test.com/sq/1292317/clen/77447/lmt/1409671169987621/dur/4.805",
                           "seconds@1#1=5.338", "resolution@1=854x480", "type@2=text", "lang@2=en",
                           "last@2=http://www.test.com/sq/1292319"};
        QTest::newRow("caption and subtitle sets")
            << "sample_mpd_text.mpd" << year
            << QStringList{"reps=3", "type@0=text", "type@1=text", "type@2=text", "segments@0=1", "first@0=https://test.com/sq/0"};
        // Two segments are expected even though the manifest is live, and "last" confirms which
        // segment ends the list.
        QTest::newRow("live period that ended")
            << "sample_mpd_live_known_duration_ended.mpd" << year
            << QStringList{"live=1", "reps=1", "type@0=video", "segments@0=2", "first@0=" + base + "video_0.m4s",
                           "last@0=" + base + "video_4000.m4s"};
        QTest::newRow("webm with subtitles")
            << "angel_one.mpd" << year
            << QStringList{"reps=13", "type@0=audio", "lang@0=en", "seconds@0=59.994",
                           "first@0=http://shaka-player-demo.appspot.com/assets/angel_one/a-en.webm", "resolution@5=768x576",
                           "type@9=text", "lang@11=pt-BR", "first@12=http://shaka-player-demo.appspot.com/assets/angel_one/subs/s-el.vtt"};
        const QString car("http://storage.googleapis.com/gtv-videos-bucket/dash/CarWidevine/");
        QTest::newRow("timeline with gaps, protected")
            << "car_segmenttemplate.mpd" << year
            << QStringList{"protected=1", "reps=1", "segments@0=16", "init@0=" + car + "car-video-init.mp4",
                           "first@0=" + car + "car-video-1.mp4", "seconds@0=10.0106666667", "last@0=" + car + "car-video-16.mp4"};
        // '#' picks single segments: "range@0#0" is the first segment of representation 0, and
        // "range@1#11" is the twelfth and last of representation 1's twelve.
        QTest::newRow("segment list with byte ranges")
            << "shaka_6339_master.mpd" << year
            << QStringList{"reps=2", "segments@0=5", "segments@1=12", "init@0=" + base + "v.mp4", "initrange@0=710@36",
                           "range@0#0=17736@746", "seconds@0=9.982", "first@1=" + base + "a.mp4", "range@1#11=2340@26460"};
        // Three periods whose starts are 14 seconds apart. "segments@2:0=2" reads period 2
        // directly, and the numbers in the URLs are zero-padded to five digits.
        QTest::newRow("live periods, padded numbers")
            << "shaka_10480_dash_0.mpd" << year
            << QStringList{"live=1", "periods=3", "start@0=5000", "start@1=5014", "start@2=5028", "segments@0=7",
                           "init@0=" + base + "init-stream0.m4s", "first@0=" + base + "chunk-stream0-00001.m4s",
                           "last@0=" + base + "chunk-stream0-00007.m4s", "segments@1:0=7", "segments@2:0=2"};
        // Individual segment URLs are checked with '#', so the position of each one in the
        // timeline is tested, not just the first and last.
        QTest::newRow("timeline with a gap")
            << "discontinuity.mpd" << year
            << QStringList{"reps=5", "init@0=" + base + "dash/ateam-audio=128000.dash", "first@0=" + base + "dash/ateam-audio=128000-0.dash",
                           "segment@0#1=" + base + "dash/ateam-audio=128000-177341.dash",
                           "segment@0#2=" + base + "dash/ateam-audio=128000-353469.dash", "resolution@1=220x124",
                           "init@1=" + base + "dash/ateam-video=400000.dash", "first@1=" + base + "dash/ateam-video=400000-0.dash",
                           "seconds@1=4.004", "segments@1=25", "segment@1#6=" + base + "dash/ateam-video=400000-28028.dash"};
        // The expected init and media URLs check that template parts given at period and set level
        // end up in each representation.
        QTest::newRow("template parts from period and set")
            << "segment_template_inheritance_period_as.mpd" << year
            << QStringList{"reps=5", "init@0=" + base + "dash/ateam-audio=128000.dash", "first@0=" + base + "dash/ateam-audio=128000-0.dash",
                           "segment@0#2=" + base + "dash/ateam-audio=128000-353469.dash", "segments@0=26",
                           "init@4=" + base + "dash/ateam-video=1996000.dash", "first@4=" + base + "dash/ateam-video=1996000-0.dash",
                           "seconds@4=4.004", "resolution@4=1680x944"};
        // Both representations are expected to stop at five segments.
        QTest::newRow("timeline cut by its last number")
            << "segment_timeline_end_number.mpd" << year
            << QStringList{"reps=5", "segments@0=5", "last@0=" + base + "dash/ateam-audio=128000-706749.dash", "segments@1=5",
                           "last@1=" + base + "dash/ateam-video=400000-16016.dash"};
        // "reps@0=1" and "reps@1=4" count each period. "segments@1:0=3" and "last@1:3" read the
        // second period's lists through the period part.
        QTest::newRow("template cut by its last number")
            << "end_number.mpd" << year
            << QStringList{"periods=2", "reps@0=1", "reps@1=4", "start@1=120", "segments@0=13", "seconds@0=9.97798185941",
                           "init@0=" + base + "mp4-live-periods-aaclc-.mp4", "first@0=" + base + "mp4-live-periods-aaclc-1.m4s",
                           "segment@0#1=" + base + "mp4-live-periods-aaclc-2.m4s", "segments@1:0=3",
                           "first@1:0=" + base + "mp4-live-periods-h264bl_low-1.m4s", "last@1:3=" + base + "mp4-live-periods-h264bl_full-3.m4s"};
        // Five minutes of two-second segments behind the live edge.
        const QString sim("https://livesim.dashif.org/livesim/sts_1679588477/sid_9c8db005/ato_inf/testpic_2s/");
        // The first and last numbers differ by 149 (852033599 − 852033450), giving the 150
        // two-second segments counted by "segments@0=150".
        QTest::newRow("live window")
            << "ato-inf.mpd" << year
            << QStringList{"live=1", "reps=2", "segments@0=150", "seconds@0=2", "init@0=" + sim + "A48/init.mp4",
                           "first@0=" + sim + "A48/852033450.m4s", "last@1=" + sim + "V300/852033599.m4s"};
    }
    // The clock is parsed from the row and checked first, because an invalid time would change
    // what a live manifest yields rather than fail. QVERIFY2 prints the parser's own error when a
    // manifest doesn't parse.
    void dash()
    {
        QFETCH(QString, file);
        QFETCH(QString, now);
        QFETCH(QStringList, facts);
        const QByteArray text = Fixture("dash/" + file);
        QVERIFY(!text.isEmpty());
        const QDateTime clock = QDateTime::fromString(now, Qt::ISODate);
        QVERIFY(clock.isValid());
        const DashManifest m = ParseMpd(text, QUrl("http://fixtures.test/dash/" + file), clock);
        QVERIFY2(m.ok, qPrintable(m.error));
        for (const Fact &f : Facts(facts))
            QCOMPARE(f.key + '=' + DashFact(m, f), f.key + '=' + f.value);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication without a GUI. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStreamFixtures)
#include "tst_stream_fixtures.moc"
