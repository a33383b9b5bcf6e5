/*
 * Tests ParseM3u8 and the helpers that choose among playlist entries: the default variant, the
 * audio and subtitle renditions, the variant matching another, the live start, and the variant
 * label. Real playlists come from ffmpeg in a temporary folder and are parsed against
 * StreamBase(), so LocalFile can turn each URL back into a file whose size proves it exists.
 * Hand-written playlists are parsed against Base(), and their segments are compared as the text
 * lines Describe builds. Most slots are table-driven: the rows of a name_data slot feed the slot
 * of that name. The refused table pins the exact error text for inputs that must fail.
 */
#include "streams/M3u8Playlist.h"
#include "streams/StreamPlan.h"
#include "StreamFixtures.h"

#include <QtTest>

using namespace streams;

namespace {

QUrl Base()
{
    return QUrl(QStringLiteral("http://h.test/a/b/list.m3u8"));
}

// An unreadable file yields an empty array, which ParseM3u8 refuses as "not an HLS playlist", so
// the test fails visibly.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One line per segment with what differs from the defaults, so that a table
// row states the whole expected result.
QStringList Describe(const HlsPlaylist &p)
{
    QStringList out;
    for (const HlsSegment &s : p.segments) {
        // Duration goes through arg(double), so 4 prints "4" and 4.5 prints "4.5".
        QString line = QStringLiteral("%1 %2 #%3").arg(s.url.toString()).arg(s.duration).arg(s.sequence);
        // A byte range shows as "@offset+length", for example "@100+50".
        if (s.range.isSet())
            line += QStringLiteral(" @%1+%2").arg(s.range.offset).arg(s.range.length);
        if (s.discontinuity)
            line += QStringLiteral(" D");
        if (s.gap)
            line += QStringLiteral(" G");
        // Any key method other than AES-128 shows as DRM. The IV shows as "seq" when it comes from
        // the sequence number, otherwise as hex.
        if (s.key.method != HlsKeyMethod::None) {
            line += QStringLiteral(" key=%1:%2:%3")
                        .arg(s.key.method == HlsKeyMethod::Aes128 ? "AES" : "DRM", s.key.url.toString(),
                             s.key.ivFromSequence() ? QStringLiteral("seq") : QString::fromLatin1(s.key.iv.toHex()));
            if (!s.key.keyFormat.isEmpty())
                line += QLatin1Char(':') + s.key.keyFormat;
        }
        if (s.map.isSet()) {
            line += QStringLiteral(" map=") + s.map.url.toString();
            if (s.map.range.isSet())
                line += QStringLiteral("@%1+%2").arg(s.map.range.offset).arg(s.map.range.length);
        }
        out << line;
    }
    return out;
}

} // namespace

class TestM3u8 : public QObject
{
    Q_OBJECT
private slots:
    // ffmpeg variants: plain MPEG-TS segments, fMP4 with an init map, one file cut by byte ranges,
    // and AES-128 with an explicit IV.
    void ffmpegMedia_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("keyInfo"); // key info file, empty for none
        QTest::addColumn<bool>("singleFile");
        QTest::addColumn<bool>("hasMap");
        QTest::newRow("mpeg-ts") << QStringList() << QString() << false << false;
        QTest::newRow("fmp4 with map") << QStringList{"-hls_segment_type", "fmp4"} << QString() << false << true;
        QTest::newRow("single file, byte ranges") << QStringList{"-hls_flags", "single_file"} << QString() << true << false;
        // ffmpeg's key info format: the key URI written into the playlist, the local key file, and
        // the IV in hex.
        QTest::newRow("aes-128, explicit iv")
            << QStringList() << QStringLiteral("http://keys.test/k.key\nk.key\n00112233445566778899aabbccddeeff\n")
            << false << false;
    }
    void ffmpegMedia()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, keyInfo);
        QFETCH(bool, singleFile);
        QFETCH(bool, hasMap);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!keyInfo.isEmpty()) {
            QFile key(dir.filePath("k.key"));
            QVERIFY(key.open(QIODevice::WriteOnly));
            // 16 bytes, the length an AES-128 key needs.
            key.write("0123456789abcdef");
            key.close();
            QFile info(dir.filePath("ki.txt"));
            QVERIFY(info.open(QIODevice::WriteOnly));
            info.write(keyInfo.toUtf8());
            info.close();
            options << "-hls_key_info_file" << "ki.txt";
        }
        // The six-second stream has a key frame every second, so "-hls_time 2" gives three
        // segments. "-hls_list_size 0" keeps all of them and ends the list, so the playlist is not
        // live.
        QVERIFY(testing::WriteStream(dir.path(), QStringList{"-f", "hls", "-hls_time", "2", "-hls_list_size", "0"} + options
                                                     + QStringList{"index.m3u8"}));
        // The playlist is placed under StreamBase() so that LocalFile can map the parsed URLs back
        // into dir.
        const QUrl url = testing::StreamBase().resolved(QUrl("index.m3u8"));
        const HlsPlaylist p = ParseM3u8(ReadFile(dir.filePath("index.m3u8")), url);
        QVERIFY2(p.ok, qPrintable(p.error));
        QVERIFY(!p.isMaster);
        QVERIFY(!p.live);
        QCOMPARE(p.segments.size(), 3);
        QVERIFY(qAbs(p.totalDuration - 6.0) < 0.5);
        qint64 nextOffset = 0;
        for (int i = 0; i < p.segments.size(); ++i) {
            const HlsSegment &s = p.segments.at(i);
            QCOMPARE(s.sequence, qint64(i));
            QVERIFY(!s.discontinuity);
            // A size above 0 proves the URL names a file ffmpeg really wrote. In single-file mode
            // every segment names the same file.
            const qint64 size = testing::FileSize(testing::LocalFile(dir.path(), s.url));
            QVERIFY2(size > 0, qPrintable(s.url.toString()));
            QCOMPARE(s.range.isSet(), singleFile);
            // Ranges must follow each other with no gap: a first range at 0 of length L puts the
            // next at L, and the last must end exactly at the file size.
            if (singleFile) {
                QCOMPARE(s.range.offset, nextOffset);
                nextOffset = s.range.end();
                QVERIFY(nextOffset <= size);
                if (i == p.segments.size() - 1)
                    QCOMPARE(nextOffset, size);
            }
            QCOMPARE(s.map.isSet(), hasMap);
            if (hasMap)
                QVERIFY(testing::FileSize(testing::LocalFile(dir.path(), s.map.url)) > 0);
            if (keyInfo.isEmpty()) {
                QCOMPARE(s.key.method, HlsKeyMethod::None);
                continue;
            }
            QCOMPARE(s.key.method, HlsKeyMethod::Aes128);
            QCOMPARE(s.key.url, QUrl("http://keys.test/k.key"));
            // The IV comes from the key info file rather than from the sequence number.
            QCOMPARE(HlsSegmentIv(s).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
        }
    }

    // A master with two picture variants and a separate sound playlist, as
    // ffmpeg writes it, and every playlist it names.
    void ffmpegMaster()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The source is 320x240. It is mapped twice as video, scaled to 320x240 and 160x120, plus
        // once as sound. var_stream_map puts all three in the audio group "aud", so the master
        // lists three variants and one audio rendition.
        QVERIFY(testing::WriteStream(dir.path(),
                                     {"-map", "0:v", "-map", "0:v", "-map", "1:a", "-s:v:0", "320x240", "-b:v:0", "800k",
                                      "-s:v:1", "160x120", "-b:v:1", "200k", "-f", "hls", "-hls_time", "2",
                                      "-hls_list_size", "0", "-master_pl_name", "master.m3u8", "-var_stream_map",
                                      "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud", "v%v.m3u8"},
                                     QStringLiteral("320x240")));
        const QUrl url = testing::StreamBase().resolved(QUrl("master.m3u8"));
        const HlsPlaylist m = ParseM3u8(ReadFile(dir.filePath("master.m3u8")), url);
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(m.isMaster);
        QVERIFY(!m.refersToItself);
        QCOMPARE(m.variants.size(), 3);
        // The largest picture should win, so the chosen variant is the 320x240 one.
        const int best = DefaultHlsVariant(m.variants);
        QVERIFY(best >= 0);
        QCOMPARE(m.variants.at(best).width, 320);
        QCOMPARE(m.variants.at(best).height, 240);
        QVERIFY(HlsVariantLabel(m.variants.at(best)).startsWith(QString::fromUtf8("320x240 \u00b7 ")));
        // The rendition is found through the group the variant names.
        const int audio = HlsAudioRendition(m, m.variants.at(best));
        QVERIFY(audio >= 0);
        QList<QUrl> playlists{m.renditions.at(audio).url};
        for (const HlsVariant &v : m.variants) {
            QVERIFY(v.bandwidth > 0);
            // Every variant, the sound-only one included, names the same audio group.
            QCOMPARE(v.audioGroup, m.renditions.at(audio).groupId);
            playlists << v.url;
        }
        // Each playlist the master names must parse on its own, and every segment it lists must be
        // a file ffmpeg wrote.
        for (const QUrl &u : playlists) {
            const QString path = testing::LocalFile(dir.path(), u);
            const HlsPlaylist media = ParseM3u8(ReadFile(path), u);
            QVERIFY2(media.ok, qPrintable(u.toString() + ": " + media.error));
            QVERIFY(!media.segments.isEmpty());
            for (const HlsSegment &s : media.segments)
                QVERIFY2(testing::FileSize(testing::LocalFile(dir.path(), s.url)) > 0, qPrintable(s.url.toString()));
        }
    }

    void media_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QStringList>("segments");
        // Covers a same-folder URI, a parent-relative one, a root-relative one, an absolute one
        // with a query, and a scheme-relative one that takes http from the base. Text after the
        // EXTINF comma is a title and is ignored.
        QTest::newRow("relative and absolute URIs")
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\ns1.ts\n#EXTINF:4.5,title, with comma\n../up/s2.ts\n"
                          "#EXTINF:1,\n/root/s3.ts\n#EXTINF:1,\nhttps://cdn.test/s4.ts?tok=1\n#EXTINF:1,\n//other.test/s5.ts\n"
                          "#EXT-X-ENDLIST\n")
            << false
            << QStringList{"http://h.test/a/b/s1.ts 4 #0", "http://h.test/a/up/s2.ts 4.5 #1", "http://h.test/root/s3.ts 1 #2",
                           "https://cdn.test/s4.ts?tok=1 1 #3", "http://other.test/s5.ts 1 #4"};
        // CRLF line ends. A BYTERANGE without an offset continues after the previous range of the
        // same file: f gets 0+100, then 100+50. g starts at 0 because it is another file. The next
        // f resumes at 150 although g came between. An explicit @1000 overrides, and a segment
        // without BYTERANGE has no range. The tag may come before or after EXTINF.
        QTest::newRow("byte ranges with and without offsets")
            << QByteArray("#EXTM3U\r\n#EXTINF:1,\r\n#EXT-X-BYTERANGE:100@0\r\nf.ts\r\n#EXT-X-BYTERANGE:50\r\n#EXTINF:1,\r\nf.ts\r\n"
                          "#EXTINF:1,\r\n#EXT-X-BYTERANGE:10\r\ng.ts\r\n#EXTINF:1,\r\n#EXT-X-BYTERANGE:20\r\nf.ts\r\n"
                          "#EXTINF:1,\r\n#EXT-X-BYTERANGE:5@1000\r\nf.ts\r\n#EXTINF:1,\r\nf.ts\r\n#EXT-X-ENDLIST\r\n")
            << false
            << QStringList{"http://h.test/a/b/f.ts 1 #0 @0+100", "http://h.test/a/b/f.ts 1 #1 @100+50",
                           "http://h.test/a/b/g.ts 1 #2 @0+10", "http://h.test/a/b/f.ts 1 #3 @150+20",
                           "http://h.test/a/b/f.ts 1 #4 @1000+5", "http://h.test/a/b/f.ts 1 #5"};
        // Numbering starts at the media sequence, 7. A map applies to every later segment until
        // another replaces it, and BYTERANGE="720@16" means offset 16, length 720. DISCONTINUITY
        // marks only the next segment.
        QTest::newRow("maps, discontinuities, sequence")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-MAP:URI=\"init1.mp4\"\n#EXTINF:2,\na.m4s\n"
                          "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"http://cdn.test/init2.mp4\",BYTERANGE=\"720@16\"\n"
                          "#EXTINF:2,\nb.m4s\n#EXTINF:2,\nc.m4s\n#EXT-X-ENDLIST\n")
            << false
            << QStringList{"http://h.test/a/b/a.m4s 2 #7 map=http://h.test/a/b/init1.mp4",
                           "http://h.test/a/b/b.m4s 2 #8 D map=http://cdn.test/init2.mp4@16+720",
                           "http://h.test/a/b/c.m4s 2 #9 map=http://cdn.test/init2.mp4@16+720"};
        // IV=0x1F is widened to 16 bytes. A key without IV uses the sequence. A comma inside a
        // quoted URI stays in the URI. METHOD=NONE clears the key, and SAMPLE-AES keeps its
        // KEYFORMAT.
        QTest::newRow("keys change and end")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n#EXT-X-KEY:METHOD=AES-128,URI=\"key1\",IV=0x1F\n#EXTINF:1,\na.ts\n"
                          "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.test/key2?x=1,2\"\n#EXTINF:1,\nb.ts\n"
                          "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nc.ts\n"
                          "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"https://k.test/sk\",KEYFORMAT=\"com.vendor.drm\"\n#EXTINF:1,\nd.ts\n"
                          "#EXT-X-ENDLIST\n")
            << false
            << QStringList{"http://h.test/a/b/a.ts 1 #3 key=AES:http://h.test/a/b/key1:0000000000000000000000000000001f",
                           "http://h.test/a/b/b.ts 1 #4 key=AES:https://k.test/key2?x=1,2:seq", "http://h.test/a/b/c.ts 1 #5",
                           "http://h.test/a/b/d.ts 1 #6 key=DRM:https://k.test/sk:seq:com.vendor.drm"};
        // GAP marks the next segment whether it comes before or after its EXTINF, so only b and c
        // are marked.
        QTest::newRow("gaps, tag before or after EXTINF")
            << QByteArray("#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\n#EXT-X-GAP\nb.ts\n#EXT-X-GAP\n#EXTINF:2,\nc.ts\n"
                          "#EXTINF:2,\nd.ts\n#EXT-X-ENDLIST\n")
            << false
            << QStringList{"http://h.test/a/b/a.ts 2 #0", "http://h.test/a/b/b.ts 2 #1 G", "http://h.test/a/b/c.ts 2 #2 G",
                           "http://h.test/a/b/d.ts 2 #3"};
        // Without ENDLIST the playlist is live.
        QTest::newRow("live") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1000\n#EXTINF:6.006,\nlive.ts\n")
                              << true << QStringList{"http://h.test/a/b/live.ts 6.006 #1000"};
    }
    void media()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, live);
        QFETCH(QStringList, segments);
        const HlsPlaylist p = ParseM3u8(text, Base());
        QVERIFY2(p.ok, qPrintable(p.error));
        QVERIFY(!p.isMaster);
        QCOMPARE(p.live, live);
        QCOMPARE(Describe(p), segments);
        double total = 0;
        for (const HlsSegment &s : p.segments)
            total += s.duration;
        // Exact equality holds because the total is expected to be the same sum in the same order.
        QCOMPARE(p.totalDuration, total);
    }

    void master_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("variants"); // url WxH bandwidth/average codecs audio [self]
        QTest::addColumn<int>("best");
        QTest::addColumn<QString>("audio"); // the best variant's sound playlist
        // The I-frame stream is not a variant. Index 0 is best despite its lower bandwidth because
        // 1280x720 beats 640x360. Its audio is "de" because that rendition is DEFAULT. A variant
        // without CODECS prints two spaces.
        QTest::newRow("renditions and attributes")
            << QByteArray("#EXTM3U\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"en\",LANGUAGE=\"en\",URI=\"audio/en.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"de\",DEFAULT=YES,URI=\"audio/de.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=2500000,AVERAGE-BANDWIDTH=2000000,RESOLUTION=1280x720,"
                          "CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\"\nhd/index.m3u8\n"
                          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=640x360,AUDIO=\"aac\"\nhttps://cdn.test/sd.m3u8\n")
            << QStringList{"http://h.test/a/b/hd/index.m3u8 1280x720 2500000/2000000 avc1.64001f,mp4a.40.2 aac",
                           "https://cdn.test/sd.m3u8 640x360 5000000/0  aac"}
            << 0 << QStringLiteral("http://h.test/a/b/audio/de.m3u8");
        // "list.m3u8" resolves to Base() itself, so it is marked self and never chosen. The only
        // other variant, index 1, is best although its bandwidth is far lower.
        QTest::newRow("refers to itself")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=1920x1080\nlist.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=100000\nlow.m3u8\n")
            << QStringList{"http://h.test/a/b/list.m3u8 1920x1080 9000000/0   self", "http://h.test/a/b/low.m3u8 0x0 100000/0  "}
            << 1 << QString();
        // The DEFAULT rendition has no URI, so no separate sound playlist is chosen even though
        // "en" has one.
        QTest::newRow("the DEFAULT sound has no URL: the variant carries it")
            << QByteArray("#EXTM3U\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",DEFAULT=YES\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n")
            << QStringList{"http://h.test/a/b/v.m3u8 0x0 1/0  a"} << 0 << QString();
        // Only group "a" counts, and its first entry, fr, wins because none is DEFAULT.
        QTest::newRow("no DEFAULT: the group's first, other groups aside")
            << QByteArray("#EXTM3U\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"x\",URI=\"x.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",URI=\"fr.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n")
            << QStringList{"http://h.test/a/b/v.m3u8 0x0 1/0  a"} << 0 << QStringLiteral("http://h.test/a/b/fr.m3u8");
        // 1000000.6 rounds to 1000001 and "640X360" is accepted. An overflowing bandwidth, a width
        // beyond int, a negative value, the exponent form "1e9" and a bare "x" all leave 0. A bad
        // width drops the height too, giving 0x0.
        QTest::newRow("lenient numbers: fractions rounded, upper-case X, bad values left at 0")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1280000.0,AVERAGE-BANDWIDTH=1000000.6,RESOLUTION=640X360\na.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999,RESOLUTION=4000000000x2\nb.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=-5,AVERAGE-BANDWIDTH=1e9,RESOLUTION=x\nc.m3u8\n")
            << QStringList{"http://h.test/a/b/a.m3u8 640x360 1280000/1000001  ", "http://h.test/a/b/b.m3u8 0x0 0/0  ",
                           "http://h.test/a/b/c.m3u8 0x0 0/0  "}
            << 0 << QString();
    }
    void master()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, variants);
        QFETCH(int, best);
        QFETCH(QString, audio);
        const HlsPlaylist m = ParseM3u8(text, Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(m.isMaster);
        QStringList got;
        bool self = false;
        for (const HlsVariant &v : m.variants) {
            // Same layout as the table column; empty codecs or group leave adjacent spaces.
            got << QStringLiteral("%1 %2x%3 %4/%5 %6 %7%8")
                       .arg(v.url.toString())
                       .arg(v.width)
                       .arg(v.height)
                       .arg(v.bandwidth)
                       .arg(v.averageBandwidth)
                       .arg(v.codecs, v.audioGroup, v.refersToPlaylist ? QStringLiteral(" self") : QString());
            self = self || v.refersToPlaylist;
        }
        QCOMPARE(got, variants);
        QCOMPARE(m.refersToItself, self);
        QCOMPARE(DefaultHlsVariant(m.variants), best);
        const int a = HlsAudioRendition(m, m.variants.at(best));
        // An empty expected string means no rendition was chosen.
        QCOMPARE(a < 0 ? QString() : m.renditions.at(a).url.toString(), audio);
    }

    // Which subtitles come with a variant: the wanted language first, then
    // DEFAULT, AUTOSELECT, the first; FORCED only when nothing else is there.
    void subtitleChoice_data()
    {
        // Rows check that the choice follows that order and skips entries it cannot use.
        QTest::addColumn<QByteArray>("media"); // EXT-X-MEDIA lines, group "s" unless named
        QTest::addColumn<QString>("codecs");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("chosen"); // NAME, empty for none
        const QByteArray three = "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"fr\",LANGUAGE=\"fr\",URI=\"fr.m3u8\"\n"
                                 "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",LANGUAGE=\"en-GB\",AUTOSELECT=YES,URI=\"en.m3u8\"\n"
                                 "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"de\",LANGUAGE=\"de\",DEFAULT=YES,AUTOSELECT=YES,URI=\"de.m3u8\"\n";
        // DEFAULT de wins over AUTOSELECT en and over the first, fr.
        QTest::newRow("DEFAULT") << three << "" << "" << "de";
        // "eng" matches the rendition whose LANGUAGE is "en-GB".
        QTest::newRow("the wanted language, by its primary tag") << three << "" << "eng" << "en";
        // A language absent from the group falls back to the same choice as no language at all.
        QTest::newRow("a language not there: as if none") << three << "" << "ja" << "de";
        QTest::newRow("AUTOSELECT before the first")
            << QByteArray("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"fr\",URI=\"fr.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",AUTOSELECT=YES,URI=\"en.m3u8\"\n")
            << "" << "" << "en";
        QTest::newRow("FORCED skipped, even when DEFAULT")
            << QByteArray("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"f\",DEFAULT=YES,FORCED=YES,URI=\"f.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"full\",URI=\"full.m3u8\"\n")
            << "" << "" << "full";
        QTest::newRow("FORCED when nothing else")
            << QByteArray("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"f\",FORCED=YES,URI=\"f.m3u8\"\n") << "" << "" << "f";
        // Only SUBTITLES renditions of the variant's own group that have a URI are candidates, so
        // nothing is chosen here.
        QTest::newRow("other groups, other types and no URL do not count")
            << QByteArray("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"t\",NAME=\"x\",DEFAULT=YES,URI=\"x.m3u8\"\n"
                          "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"s\",NAME=\"cc\",DEFAULT=YES,INSTREAM-ID=\"CC1\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"s\",NAME=\"a\",DEFAULT=YES,URI=\"a.m3u8\"\n")
            << "" << "" << "";
        // When the variant's codecs list stpp, no subtitle rendition is chosen, even the DEFAULT
        // one.
        QTest::newRow("IMSC in fMP4: not WebVTT text") << three << "avc1.4d401f,stpp.ttml.im1t" << "" << "";
    }
    void subtitleChoice()
    {
        QFETCH(QByteArray, media);
        QFETCH(QString, codecs);
        QFETCH(QString, language);
        QFETCH(QString, chosen);
        // The single variant names group "s"; CODECS is added only for rows that give it.
        QByteArray text = "#EXTM3U\n" + media + "#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"s\"";
        if (!codecs.isEmpty())
            text += ",CODECS=\"" + codecs.toLatin1() + "\"";
        const HlsPlaylist m = ParseM3u8(text + "\nv.m3u8\n", Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        const int i = ChooseHlsSubtitles(m, m.variants.at(0), language);
        QCOMPARE(i < 0 ? QString() : m.renditions.at(i).name, chosen);
    }

    // Names the engine matches variants and renditions by across fetches.
    void attributes()
    {
        // FRAME-RATE "fast" parses to 0. AUTOSELECT=NO and a missing FORCED both read as false.
        // CHARACTERISTICS keeps its quoted comma verbatim.
        const HlsPlaylist m = ParseM3u8(
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"fr\",AUTOSELECT=YES,FORCED=YES,"
            "CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog,public.easy-to-read\",URI=\"fr.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"de\",AUTOSELECT=NO,URI=\"de.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1,FRAME-RATE=29.970,SUBTITLES=\"subs\"\nv.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1,FRAME-RATE=fast\nw.m3u8\n",
            Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        QCOMPARE(m.variants.size(), 2);
        QCOMPARE(m.variants.at(0).frameRate, 29.97);
        QCOMPARE(m.variants.at(0).subtitlesGroup, QStringLiteral("subs"));
        QCOMPARE(m.variants.at(1).frameRate, 0.0);
        QCOMPARE(m.renditions.size(), 2);
        const HlsRendition &fr = m.renditions.at(0), &de = m.renditions.at(1);
        QVERIFY(fr.autoselect && fr.forced && !de.autoselect && !de.forced);
        QCOMPARE(fr.characteristics, QStringLiteral("public.accessibility.transcribes-spoken-dialog,public.easy-to-read"));
        QVERIFY(de.characteristics.isEmpty());
    }

    // DRM keys are read, not refused: the engine tells the user why it
    // cannot download them.
    void drmKeys_data()
    {
        // Protected means any SAMPLE-AES method, ISO-23001-7, or AES-128 with a data: URI or a
        // KEYFORMAT other than "identity". A relative URI resolves against Base(), while skd: and
        // data: URIs are kept as written. Non-http key URIs pass in these rows, while the refused
        // table's ftp key with plain AES-128 fails.
        QTest::addColumn<QByteArray>("key"); // a tag line before the segment
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("keyUrl");
        QTest::newRow("sample-aes, skd") << QByteArray("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://a1b2\",KEYFORMAT=\"com.apple.streamingkeydelivery\"")
                                         << true << "skd://a1b2";
        QTest::newRow("sample-aes-ctr") << QByteArray("#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"lic\"") << true << "http://h.test/a/b/lic";
        QTest::newRow("sample-aes-cenc, no uri") << QByteArray("#EXT-X-KEY:METHOD=SAMPLE-AES-CENC") << true << "";
        QTest::newRow("iso-23001-7, data uri")
            << QByteArray("#EXT-X-KEY:METHOD=ISO-23001-7,URI=\"data:text/plain;base64,AAAA\",KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"")
            << true << "data:text/plain;base64,AAAA";
        QTest::newRow("aes-128 with a vendor key format")
            << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.test/k\",KEYFORMAT=\"com.microsoft.playready\"") << true
            << "https://k.test/k";
        QTest::newRow("aes-128 with a data key") << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"data:;base64,MDEyMzQ1Njc4OWFiY2RlZg==\"")
                                                 << true << "data:;base64,MDEyMzQ1Njc4OWFiY2RlZg==";
        QTest::newRow("aes-128, identity, https")
            << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.test/k\",KEYFORMAT=\"identity\"") << false << "https://k.test/k";
    }
    void drmKeys()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, isProtected);
        QFETCH(QString, keyUrl);
        const HlsPlaylist p = ParseM3u8("#EXTM3U\n" + key + "\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n", Base());
        QVERIFY2(p.ok, qPrintable(p.error));
        QCOMPARE(p.isProtected, isProtected);
        QCOMPARE(p.segments.size(), 1);
        const HlsKey &k = p.segments.at(0).key;
        // Every non-plain key here must map to Protected, never to an unknown method.
        QCOMPARE(k.method, isProtected ? HlsKeyMethod::Protected : HlsKeyMethod::Aes128);
        QCOMPARE(k.url.toString(), keyUrl);
    }

    // A session key in a master marks the whole master as protected. A malformed one is skipped
    // rather than refusing the playlist.
    void sessionKeys_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("sample-aes") << QByteArray("#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"") << true;
        QTest::newRow("widevine format") << QByteArray("#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES-CTR,KEYFORMAT=\"urn:uuid:x\"") << true;
        QTest::newRow("aes-128") << QByteArray("#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://k.test/k\"") << false;
        QTest::newRow("malformed, ignored") << QByteArray("#EXT-X-SESSION-KEY:METHOD=\"") << false;
    }
    void sessionKeys()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, isProtected);
        const HlsPlaylist m = ParseM3u8("#EXTM3U\n" + key + "\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", Base());
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(m.isMaster);
        QCOMPARE(m.isProtected, isProtected);
    }

    void match_data()
    {
        // WxH@bandwidth/codecs/audio[/self], one per variant
        QTest::addColumn<QStringList>("variants");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("index");
        const QStringList ladder{"640x360@800000/avc1/a", "1280x720@2500000/avc1/a", "1920x1080@5000000/avc1/a"};
        QTest::newRow("equal in every attribute") << ladder << "1280x720@2500000/avc1/a" << 1;
        // The same picture outweighs the codecs: the hvc1 variant at 1280x720 beats avc1 at
        // 640x360.
        QTest::newRow("same picture, other codecs: nearest") << QStringList{"1280x720@2500000/hvc1/a", "640x360@2500000/avc1/a"}
                                                             << "1280x720@2500000/avc1/a" << 0;
        QTest::newRow("exact wins over an earlier near one")
            << QStringList{"1280x720@2500000/avc1/b", "1280x720@2500000/avc1/a"} << "1280x720@2500000/avc1/a" << 1;
        // The second variant matches the height exactly, so it wins although only the first
        // matches the width.
        QTest::newRow("height before width") << QStringList{"1280x700@1/x/", "1000x720@1/x/"} << "1280x720@1/x/" << 1;
        QTest::newRow("width when heights tie") << QStringList{"1000x720@1/x/", "1270x720@1/x/"} << "1280x720@1/x/" << 1;
        // 2400000 is 100000 away from 2500000, against 500000 for 3000000.
        QTest::newRow("bandwidth when the picture ties")
            << QStringList{"1280x720@3000000/x/", "1280x720@2400000/x/", "1280x720@1000000/x/"} << "1280x720@2500000/x/" << 1;
        // With no picture, 128000 is 8000 from 120000 while 64000 is 56000 away.
        QTest::newRow("audio only by bandwidth") << QStringList{"0x0@64000//", "0x0@128000//"} << "0x0@120000//" << 1;
        QTest::newRow("never the master itself")
            << QStringList{"1280x720@2500000/avc1/a/self", "640x360@800000/avc1/a"} << "1280x720@2500000/avc1/a" << 1;
        QTest::newRow("only the master itself") << QStringList{"1280x720@2500000/avc1/a/self"} << "1280x720@2500000/avc1/a" << -1;
        QTest::newRow("none") << QStringList() << "1280x720@1//" << -1;
    }
    void match()
    {
        QFETCH(QStringList, variants);
        QFETCH(QString, wanted);
        QFETCH(int, index);
        // "1280x720@2500000/avc1/a/self" gives width 1280, height 720, bandwidth 2500000, codecs
        // avc1, group a and the self flag. Missing parts stay empty.
        auto make = [](const QString &item) {
            HlsVariant v;
            const QStringList parts = item.split('/');
            v.width = parts.at(0).section('x', 0, 0).toInt();
            v.height = parts.at(0).section('x', 1).section('@', 0, 0).toInt();
            v.bandwidth = parts.at(0).section('@', 1).toLongLong();
            v.codecs = parts.value(1);
            v.audioGroup = parts.value(2);
            v.refersToPlaylist = parts.value(3) == QLatin1String("self");
            // A re-signed master: every URL differs from the one we had.
            v.url = QUrl(QStringLiteral("https://cdn.test/v.m3u8?sig=%1").arg(qHash(item)));
            return v;
        };
        QList<HlsVariant> list;
        for (const QString &item : variants)
            list << make(item);
        QCOMPARE(MatchHlsVariant(list, make(wanted)), index);
    }

    // The start index is the latest from which the remaining segments last at least three target
    // durations. Six 6-second segments need 18 s, so playback starts at index 3.
    void liveStart_data()
    {
        QTest::addColumn<QString>("durations"); // comma-separated segment seconds
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("index");
        QTest::newRow("even segments") << "6,6,6,6,6,6" << 6.0 << 3;
        QTest::newRow("exactly three target durations") << "6,6,6,6" << 6.0 << 1;
        QTest::newRow("shorter than three target durations") << "6,6" << 6.0 << 0;
        // With a 4 s target, 12 s are needed: 2+2+4+4 reaches it at index 2.
        QTest::newRow("short last segments reach further back") << "4,4,4,4,2,2" << 4.0 << 2;
        // From the end, 4+4+3.9 is only 11.9, below 12, so one more segment is needed, giving
        // index 2.
        QTest::newRow("a start just inside is not enough") << "4,4,4,3.9,4,4" << 4.0 << 2;
        // Without a target, the longest segment, 2 s, stands in, so 6 s are needed: three segments
        // from the end, index 2 of 5.
        QTest::newRow("no target duration: the longest segment") << "2,2,2,2,2" << 0.0 << 2;
        QTest::newRow("empty") << "" << 6.0 << 0;
    }
    void liveStart()
    {
        QFETCH(QString, durations);
        QFETCH(double, target);
        QFETCH(int, index);
        HlsPlaylist p;
        p.targetDuration = target;
        for (const QString &d : durations.split(',', Qt::SkipEmptyParts)) {
            HlsSegment s;
            s.duration = d.toDouble();
            p.segments << s;
        }
        QCOMPARE(HlsLiveStartIndex(p), index);
    }

    // Resolution decides first: 1920x1080 at 3 Mbit/s beats 640x360 at 9 Mbit/s. Bandwidth decides
    // only among equal pictures.
    void choice_data()
    {
        QTest::addColumn<QString>("variants"); // WxH@bandwidth, ...
        QTest::addColumn<int>("best");
        QTest::newRow("resolution first") << "640x360@9000000,1920x1080@3000000,1280x720@5000000" << 1;
        QTest::newRow("then bandwidth") << "1280x720@2000000,1280x720@4000000,1280x720@3000000" << 1;
        QTest::newRow("audio only") << "0x0@64000,0x0@192000" << 1;
        QTest::newRow("none") << "" << -1;
    }
    void choice()
    {
        QFETCH(QString, variants);
        QFETCH(int, best);
        QList<HlsVariant> list;
        for (const QString &item : variants.split(',', Qt::SkipEmptyParts)) {
            HlsVariant v;
            v.width = item.section('x', 0, 0).toInt();
            v.height = item.section('x', 1).section('@', 0, 0).toInt();
            v.bandwidth = item.section('@', 1).toLongLong();
            list << v;
        }
        QCOMPARE(DefaultHlsVariant(list), best);
    }

    // Rates at or above a megabit show in Mbit/s without a trailing ".0", as in 2.5 or 3. Lower
    // ones show in rounded kbit/s, so 955900 gives 956. Sound-only variants have no picture part.
    void label_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("bandwidth");
        QTest::addColumn<QString>("label");
        QTest::newRow("hd") << 1280 << 720 << qint64(2500000) << QString::fromUtf8("1280x720 \u00b7 2.5 Mbit/s");
        QTest::newRow("whole megabits") << 1920 << 1080 << qint64(3000000) << QString::fromUtf8("1920x1080 \u00b7 3 Mbit/s");
        QTest::newRow("below a megabit") << 320 << 240 << qint64(955900) << QString::fromUtf8("320x240 \u00b7 956 kbit/s");
        QTest::newRow("audio only") << 0 << 0 << qint64(128000) << QStringLiteral("128 kbit/s");
    }
    void label()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, bandwidth);
        QFETCH(QString, label);
        HlsVariant v;
        v.width = width;
        v.height = height;
        v.bandwidth = bandwidth;
        QCOMPARE(HlsVariantLabel(v), label);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray h("#EXTM3U\n");
        QTest::newRow("empty") << QByteArray() << "not an HLS playlist";
        // "#EXTM3U" must open the text, so an HTML page that merely contains it is refused.
        QTest::newRow("html") << QByteArray("<!DOCTYPE html><html><body>#EXTM3U</body></html>") << "not an HLS playlist";
        // These rows end mid-entry: a tag with no URI line after it, or a quoted attribute left
        // open.
        QTest::newRow("truncated after EXTINF") << h + "#EXT-X-TARGETDURATION:2\n#EXTINF:2.0," << "EXTINF without a URI";
        QTest::newRow("truncated stream-inf") << h + "#EXT-X-STREAM-INF:BANDWIDTH=12" << "EXT-X-STREAM-INF without a URI";
        QTest::newRow("truncated attribute") << h + "#EXT-X-KEY:METHOD=AES-128,URI=\"http://k.test/" << "bad EXT-X-KEY";
        QTest::newRow("no segments") << h + "#EXT-X-ENDLIST\n" << "playlist without segments";
        // The only variant resolves to Base() itself, leaving nothing to play.
        QTest::newRow("only itself") << h + "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://h.test/a/b/list.m3u8\n"
                                     << "master playlist refers only to itself";
        QTest::newRow("master and media") << h + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\ns.ts\n"
                                          << "playlist mixes master and media tags";
        // The segment, key, map and variant rows each refuse a non-http scheme with an error
        // naming that kind of URI.
        QTest::newRow("file segment") << h + "#EXTINF:1,\nfile:///etc/passwd\n" << "segment URI is not http or https";
        QTest::newRow("ftp key") << h + "#EXT-X-KEY:METHOD=AES-128,URI=\"ftp://k.test/k\"\n#EXTINF:1,\ns.ts\n"
                                 << "key URI is not http or https";
        QTest::newRow("data map") << h + "#EXT-X-MAP:URI=\"data:,x\"\n#EXTINF:1,\ns.ts\n" << "map URI is not http or https";
        QTest::newRow("file variant") << h + "#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///tmp/x.m3u8\n"
                                      << "variant URI is not http or https";
        // A negative duration is refused, and so is 1e999, which overflows to infinity.
        QTest::newRow("negative duration") << h + "#EXTINF:-1,\ns.ts\n" << "bad EXTINF duration";
        QTest::newRow("infinite duration") << h + "#EXTINF:1e999,\ns.ts\n" << "bad EXTINF duration";
        // The length alone overflows qint64. In the next row, offset 1 plus the largest qint64
        // passes the limit. In the one after, the continued range would start at
        // 9223372036854775800 and add 100.
        QTest::newRow("range overflow") << h + "#EXTINF:1,\n#EXT-X-BYTERANGE:99999999999999999999\ns.ts\n"
                                        << "bad EXT-X-BYTERANGE";
        QTest::newRow("range end overflow") << h + "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775807@1\ns.ts\n"
                                            << "bad EXT-X-BYTERANGE";
        QTest::newRow("continued range overflow")
            << h + "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775800@0\ns.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\ns.ts\n"
            << "bad EXT-X-BYTERANGE";
        QTest::newRow("negative range") << h + "#EXTINF:1,\n#EXT-X-BYTERANGE:-5@0\ns.ts\n" << "bad EXT-X-BYTERANGE";
        // The largest qint64 as the first sequence number is refused.
        QTest::newRow("sequence overflow") << h + "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\ns.ts\n"
                                           << "bad EXT-X-MEDIA-SEQUENCE";
        QTest::newRow("bad iv") << h + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n#EXTINF:1,\ns.ts\n" << "bad key IV";
        QTest::newRow("unknown method") << h + "#EXT-X-KEY:METHOD=ROT13,URI=\"k\"\n#EXTINF:1,\ns.ts\n" << "unknown key method";
        QTest::newRow("key without uri") << h + "#EXT-X-KEY:METHOD=AES-128\n#EXTINF:1,\ns.ts\n" << "key without a URI";
        QTest::newRow("uri without EXTINF") << h + "s.ts\n" << "URI without EXTINF";

        // One EXTINF more than kMaxStreamSegments, so the limit itself is allowed and only the
        // extra segment fails.
        QByteArray many = h;
        for (int i = 0; i <= kMaxStreamSegments; ++i)
            many += "#EXTINF:1,\ns.ts\n";
        QTest::newRow("too many segments") << many << QString("more than %1 segments").arg(kMaxStreamSegments);
        // A valid header followed by 10 MiB of one byte is refused for its size.
        QByteArray junk = h;
        junk += QByteArray(10 * 1024 * 1024, 'x');
        QTest::newRow("10 MB of junk") << junk << "playlist too large";
    }
    // A refused playlist keeps its exact error and carries no segments or variants.
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const HlsPlaylist p = ParseM3u8(text, Base());
        QVERIFY(!p.ok);
        QCOMPARE(p.error, error);
        QVERIFY(p.segments.isEmpty());
        QVERIFY(p.variants.isEmpty());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestM3u8)
#include "tst_m3u8.moc"
