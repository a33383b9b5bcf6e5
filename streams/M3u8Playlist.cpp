/*
 * Reads HLS playlist text into an HlsPlaylist, and picks among the result's variants, audio
 * renditions and live start point. ParseM3u8 runs one Parser over the output value. run() checks
 * the #EXTM3U header, then sends each #EXT line to tag() and each other non-comment line to
 * uriLine(). EXT-X-STREAM-INF, EXTINF, EXT-X-BYTERANGE, EXT-X-DISCONTINUITY and EXT-X-GAP set
 * state that the next URI line uses up, while EXT-X-KEY and EXT-X-MAP stay in force and are copied
 * into every later segment. The first failure stores its reason through fail() and ends the parse;
 * ParseM3u8 then returns an empty playlist holding only the URL and that reason.
 */
#include "streams/M3u8Playlist.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace streams {

namespace {

// Longer than any real segment, short enough that sums stay exact.
constexpr double kMaxSegmentSeconds = 1e6;
// Upper bound for each RESOLUTION side, so that accepted widths and heights always fit in int.
constexpr int kMaxDimension = 100000;

using Attributes = QHash<QString, QString>;

// RFC 8216 attribute list: NAME=value pairs, values plain or quoted (quoted
// ones may hold commas). Quotes are taken off; false when malformed.
bool ParseAttributes(const QString &s, Attributes *out)
{
    // Each pass reads one NAME=value pair and the comma after it:
    // 'BANDWIDTH=800000,CODECS="avc1,mp4a"' gives two entries, and CODECS keeps its inner comma.
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && s.at(i) == QLatin1Char(' '))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && s.at(i) != QLatin1Char('='))
            ++i;
        // A name with no '=' after it, as in "A=1, B", makes the whole list malformed; a trailing
        // comma alone ends the loop and is accepted.
        if (i >= n)
            return false;
        const QString name = s.mid(nameStart, i - nameStart).trimmed();
        if (name.isEmpty())
            return false;
        ++i;
        QString value;
        if (i < n && s.at(i) == QLatin1Char('"')) {
            // There is no escaping, so the next quote always closes the value.
            const qsizetype close = s.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                return false;
            value = s.mid(i + 1, close - i - 1);
            i = close + 1;
            while (i < n && s.at(i) == QLatin1Char(' '))
                ++i;
            // After a closing quote only spaces, then a comma or the end, may follow; 'A="x"y' is
            // refused.
            if (i < n && s.at(i) != QLatin1Char(','))
                return false;
        } else {
            // An unquoted value runs to the next comma and is trimmed, so "A=,B=1" gives A an
            // empty value.
            const qsizetype comma = s.indexOf(QLatin1Char(','), i);
            const qsizetype end = comma < 0 ? n : comma;
            value = s.mid(i, end - i).trimmed();
            i = end;
        }
        if (i < n)
            ++i; // the comma
        // A repeated name replaces the earlier value.
        out->insert(name, value);
    }
    return true;
}

// decimal-integer: digits only, fits in qint64.
bool ParseInteger(const QString &s, qint64 *out)
{
    // qint64 holds at most 19 digits; a 19-digit value above the maximum is still refused by
    // toLongLong. Signs and spaces fail the digit loop.
    if (s.isEmpty() || s.size() > 19)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return false;
    *out = v;
    return true;
}

// Non-negative decimal seconds, finite and below the segment bound.
bool ParseSeconds(const QString &s, double *out)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if ((c < QLatin1Char('0') || c > QLatin1Char('9')) && c != QLatin1Char('.'))
            return false;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > kMaxSegmentSeconds)
        return false;
    *out = v;
    return true;
}

// "length[@offset]"; without an offset, *hasOffset is false.
bool ParseByteRange(const QString &s, qint64 *length, qint64 *offset, bool *hasOffset)
{
    // "500@1000" gives length 500, offset 1000 and an offset flag; "500" gives offset 0 and no
    // flag, so that uriLine can continue from the previous range of the same URL.
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    *hasOffset = at >= 0;
    if (!ParseInteger(at < 0 ? s : s.left(at), length))
        return false;
    *offset = 0;
    if (at >= 0 && !ParseInteger(s.mid(at + 1), offset))
        return false;
    // Refused when offset plus length would overflow qint64, so the end of the range can always be
    // computed.
    return *offset <= std::numeric_limits<qint64>::max() - *length;
}

// Some servers write an upper-case X.
bool ParseResolution(const QString &s, int *w, int *h)
{
    // "1280x720" gives 1280 and 720; a zero side, or one above kMaxDimension, refuses the whole
    // value.
    qsizetype x = s.indexOf(QLatin1Char('x'));
    if (x < 0)
        x = s.indexOf(QLatin1Char('X'));
    qint64 a = 0, b = 0;
    if (x < 0 || !ParseInteger(s.left(x), &a) || !ParseInteger(s.mid(x + 1), &b))
        return false;
    if (a <= 0 || b <= 0 || a > kMaxDimension || b > kMaxDimension)
        return false;
    *w = int(a);
    *h = int(b);
    return true;
}

// A decimal-integer that some servers write with a fraction; rounded.
bool ParseRate(const QString &s, qint64 *out)
{
    // Exact integers first; "2500000.6" goes through the double path and rounds to 2500001. The
    // length cap and the 1e15 ceiling keep llround within qint64.
    if (ParseInteger(s, out))
        return true;
    if (s.isEmpty() || s.size() > 40)
        return false;
    for (QChar c : s)
        if ((c < QLatin1Char('0') || c > QLatin1Char('9')) && c != QLatin1Char('.'))
            return false;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 1e15)
        return false;
    *out = qint64(std::llround(v));
    return true;
}

// "0x" and up to 32 hex digits, right-aligned in 16 bytes.
bool ParseIv(const QString &s, QByteArray *out)
{
    // The length of 34 is the prefix plus 32 digits; "0x" alone fails the length check.
    if (s.size() < 3 || s.size() > 34 || !(s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))))
        return false;
    QString hex = s.mid(2);
    for (QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    // Short values are padded on the left: "0x1" becomes 31 zeros and a 1, a 16-byte IV whose last
    // byte is 1.
    hex = hex.rightJustified(32, QLatin1Char('0'));
    *out = QByteArray::fromHex(hex.toLatin1());
    return out->size() == 16;
}

// Every form that needs a licence or a device key rather than a plain
// AES-128 key fetched over the web.
bool IsDrmKey(const Attributes &a)
{
    // DRM when the method is in this list, or KEYFORMAT is set to anything but identity, or the
    // key URI scheme is skd or data.
    static const QStringList kDrmMethods{QStringLiteral("SAMPLE-AES"), QStringLiteral("SAMPLE-AES-CTR"),
                                         QStringLiteral("SAMPLE-AES-CENC"), QStringLiteral("ISO-23001-7")};
    const QString format = a.value(QStringLiteral("KEYFORMAT"));
    // An absent URI gives an empty scheme, so it never matches skd or data.
    const QString scheme = QUrl(a.value(QStringLiteral("URI")).trimmed()).scheme().toLower();
    return kDrmMethods.contains(a.value(QStringLiteral("METHOD"))) || (!format.isEmpty() && format != QLatin1String("identity"))
            || scheme == QLatin1String("skd") || scheme == QLatin1String("data");
}

// Holds the state carried from line to line, so each Parser reads one playlist through a single
// run().
class Parser
{
public:
    Parser(const QUrl &base, HlsPlaylist *out) : base_(base), out_(out) {}

    bool run(const QByteArray &text);

private:
    // Returns false so that a caller can return its result directly; the parse stops at the first
    // failure, so error holds that reason.
    bool fail(const QString &reason)
    {
        out_->error = reason;
        return false;
    }
    // The absolute URL of a URI, or an empty URL after fail().
    bool resolve(const QString &uri, QUrl *url, const char *what)
    {
        // StrictMode makes QUrl report malformed URIs instead of repairing them.
        const QUrl rel(uri.trimmed(), QUrl::StrictMode);
        if (uri.trimmed().isEmpty() || !rel.isValid())
            return fail(QStringLiteral("bad %1 URI").arg(QLatin1String(what)));
        *url = base_.resolved(rel);
        if (!IsStreamUrl(*url))
            return fail(QStringLiteral("%1 URI is not http or https").arg(QLatin1String(what)));
        return true;
    }
    bool tag(const QString &line);
    bool uriLine(const QString &line);
    bool key(const Attributes &a, HlsKey *k);

    QUrl base_;
    HlsPlaylist *out_;
    // Set by every media-playlist tag; run() refuses a text that has this and a master tag as
    // well.
    bool mediaTags_ = false;

    // State carried to the next URI line.
    bool pendingVariant_ = false;
    // Filled by EXT-X-STREAM-INF and completed with its URL by the next URI line.
    HlsVariant variant_;
    bool pendingSegment_ = false;
    // Collects duration, byte range and gap for the next URI line; it is reset after each segment.
    HlsSegment segment_;
    bool pendingRange_ = false;
    // Whether the last EXT-X-BYTERANGE gave its own offset.
    bool rangeHasOffset_ = false;
    // Applies only to the next segment; uriLine clears it.
    bool discontinuity_ = false;
    // The key and map stay in force for every following segment until the next EXT-X-KEY or
    // EXT-X-MAP.
    HlsKey key_;
    HlsMap map_;
    // Where the last byte range of each segment URL ended, for ranges written without an offset.
    QHash<QUrl, qint64> rangeEnds_;
    bool endList_ = false;
};

bool Parser::run(const QByteArray &text)
{
    // The size is checked on the raw bytes, before any decoding work.
    if (text.size() > kMaxStreamTextBytes)
        return fail(QStringLiteral("playlist too large"));
    QString all = QString::fromUtf8(text);
    // A UTF-8 byte order mark decodes to U+FEFF and would otherwise make the header comparison
    // fail.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    // Splitting on '\n' alone is enough because trimmed() removes the '\r' of CRLF lines.
    const QStringList lines = all.split(QLatin1Char('\n'));
    // Blank lines before the header are common in hand-written playlists.
    qsizetype first = 0;
    while (first < lines.size() && lines.at(first).trimmed().isEmpty())
        ++first;
    if (first >= lines.size() || lines.at(first).trimmed() != QLatin1String("#EXTM3U"))
        return fail(QStringLiteral("not an HLS playlist"));
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // Lines starting with "#EXT" are tags; other '#' lines are comments and are skipped.
        if (line.startsWith(QLatin1String("#EXT"))) {
            if (!tag(line))
                return false;
        } else if (!line.startsWith(QLatin1Char('#'))) {
            if (!uriLine(line))
                return false;
        }
    }
    // State still pending at the end means the last tag never got its URI.
    if (pendingVariant_)
        return fail(QStringLiteral("EXT-X-STREAM-INF without a URI"));
    if (pendingSegment_ || pendingRange_)
        return fail(QStringLiteral("EXTINF without a URI"));
    if (out_->isMaster && mediaTags_)
        return fail(QStringLiteral("playlist mixes master and media tags"));
    if (out_->isMaster) {
        if (out_->variants.isEmpty())
            return fail(QStringLiteral("master playlist without variants"));
        // With a non-empty list, this is -1 only when every variant is the master itself.
        if (DefaultHlsVariant(out_->variants) < 0)
            return fail(QStringLiteral("master playlist refers only to itself"));
        return true;
    }
    // A live media playlist may have no segments yet and is still accepted; only a finished one
    // must have some.
    out_->live = !endList_;
    if (out_->segments.isEmpty() && !out_->live)
        return fail(QStringLiteral("playlist without segments"));
    return true;
}

bool Parser::tag(const QString &line)
{
    // "#EXTINF:9.5,title" gives name "#EXTINF" and value "9.5,title"; "#EXT-X-ENDLIST" has no
    // colon and an empty value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? line : line.left(colon);
    const QString value = colon < 0 ? QString() : line.mid(colon + 1);
    Attributes a;

    if (name == QLatin1String("#EXT-X-STREAM-INF")) {
        if (!ParseAttributes(value, &a))
            return fail(QStringLiteral("bad EXT-X-STREAM-INF"));
        // Reset so that fields of the previous variant do not leak into this one.
        variant_ = HlsVariant();
        // These only label and match variants: a bad value is left at 0
        // rather than losing the whole master.
        if (!ParseRate(a.value(QStringLiteral("BANDWIDTH")), &variant_.bandwidth))
            variant_.bandwidth = 0;
        if (!ParseRate(a.value(QStringLiteral("AVERAGE-BANDWIDTH")), &variant_.averageBandwidth))
            variant_.averageBandwidth = 0;
        if (!ParseResolution(a.value(QStringLiteral("RESOLUTION")), &variant_.width, &variant_.height))
            variant_.width = variant_.height = 0;
        if (!ParseSeconds(a.value(QStringLiteral("FRAME-RATE")), &variant_.frameRate))
            variant_.frameRate = 0;
        variant_.codecs = a.value(QStringLiteral("CODECS"));
        variant_.audioGroup = a.value(QStringLiteral("AUDIO"));
        variant_.subtitlesGroup = a.value(QStringLiteral("SUBTITLES"));
        pendingVariant_ = true;
        out_->isMaster = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-MEDIA")) {
        if (!ParseAttributes(value, &a))
            return fail(QStringLiteral("bad EXT-X-MEDIA"));
        HlsRendition r;
        r.type = a.value(QStringLiteral("TYPE"));
        r.groupId = a.value(QStringLiteral("GROUP-ID"));
        r.name = a.value(QStringLiteral("NAME"));
        r.language = a.value(QStringLiteral("LANGUAGE"));
        r.isDefault = a.value(QStringLiteral("DEFAULT")) == QLatin1String("YES");
        r.autoselect = a.value(QStringLiteral("AUTOSELECT")) == QLatin1String("YES");
        r.forced = a.value(QStringLiteral("FORCED")) == QLatin1String("YES");
        r.characteristics = a.value(QStringLiteral("CHARACTERISTICS"));
        // URI is optional; when present it must resolve, and when absent the url stays empty.
        if (a.contains(QStringLiteral("URI")) && !resolve(a.value(QStringLiteral("URI")), &r.url, "rendition"))
            return false;
        // Renditions are capped by the same limit as segments.
        if (out_->renditions.size() >= kMaxStreamSegments)
            return fail(QStringLiteral("too many renditions"));
        out_->renditions.append(r);
        out_->isMaster = true;
        return true;
    }
    if (name == QLatin1String("#EXTINF")) {
        // The duration is the text before the first comma and the title is dropped: "10.010,Intro"
        // gives 10.010.
        const QString d = value.section(QLatin1Char(','), 0, 0).trimmed();
        if (!ParseSeconds(d, &segment_.duration))
            return fail(QStringLiteral("bad EXTINF duration"));
        pendingSegment_ = true;
        mediaTags_ = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-TARGETDURATION")) {
        mediaTags_ = true;
        if (!ParseSeconds(value.trimmed(), &out_->targetDuration))
            return fail(QStringLiteral("bad EXT-X-TARGETDURATION"));
        return true;
    }
    if (name == QLatin1String("#EXT-X-MEDIA-SEQUENCE")) {
        mediaTags_ = true;
        // Sequence numbers are computed from this value at each URI line, so it must come before
        // any segment.
        if (!out_->segments.isEmpty() || pendingSegment_)
            return fail(QStringLiteral("EXT-X-MEDIA-SEQUENCE after a segment"));
        // Room left so that sequence numbers of every segment still fit.
        if (!ParseInteger(value.trimmed(), &out_->mediaSequence)
            || out_->mediaSequence > std::numeric_limits<qint64>::max() - kMaxStreamSegments)
            return fail(QStringLiteral("bad EXT-X-MEDIA-SEQUENCE"));
        return true;
    }
    if (name == QLatin1String("#EXT-X-BYTERANGE")) {
        mediaTags_ = true;
        qint64 length = 0, offset = 0;
        // The offset is settled only at the URI line, because an offset-less range depends on the
        // segment's URL.
        if (!ParseByteRange(value.trimmed(), &length, &offset, &rangeHasOffset_))
            return fail(QStringLiteral("bad EXT-X-BYTERANGE"));
        segment_.range.length = length;
        segment_.range.offset = offset;
        pendingRange_ = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-DISCONTINUITY")) {
        mediaTags_ = true;
        discontinuity_ = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-KEY")) {
        mediaTags_ = true;
        if (!ParseAttributes(value, &a))
            return fail(QStringLiteral("bad EXT-X-KEY"));
        HlsKey k;
        if (!key(a, &k))
            return false;
        // For METHOD=NONE, key() leaves k at its defaults, so this ends encryption for the
        // following segments.
        key_ = k;
        return true;
    }
    if (name == QLatin1String("#EXT-X-SESSION-KEY")) {
        // Only a preview of the media playlists' keys: it never refuses the
        // master, but a DRM one tells the engine early.
        if (ParseAttributes(value, &a) && IsDrmKey(a))
            out_->isProtected = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-GAP")) {
        mediaTags_ = true;
        // Marks only the pending segment, since segment_ is reset after each URI line.
        segment_.gap = true;
        return true;
    }
    if (name == QLatin1String("#EXT-X-MAP")) {
        mediaTags_ = true;
        if (!ParseAttributes(value, &a) || !a.contains(QStringLiteral("URI")))
            return fail(QStringLiteral("bad EXT-X-MAP"));
        HlsMap m;
        if (!resolve(a.value(QStringLiteral("URI")), &m.url, "map"))
            return false;
        // BYTERANGE is optional; its offset flag is ignored, so a map range without an offset
        // starts at 0.
        if (a.contains(QStringLiteral("BYTERANGE"))) {
            bool hasOffset = false;
            if (!ParseByteRange(a.value(QStringLiteral("BYTERANGE")), &m.range.length, &m.range.offset, &hasOffset))
                return fail(QStringLiteral("bad EXT-X-MAP BYTERANGE"));
        }
        map_ = m;
        return true;
    }
    if (name == QLatin1String("#EXT-X-ENDLIST")) {
        mediaTags_ = true;
        endList_ = true;
        return true;
    }
    return true; // other tags change nothing we download
}

bool Parser::key(const Attributes &a, HlsKey *k)
{
    const QString method = a.value(QStringLiteral("METHOD"));
    if (method == QLatin1String("NONE"))
        return true;
    const QString uri = a.value(QStringLiteral("URI")).trimmed();
    k->keyFormat = a.value(QStringLiteral("KEYFORMAT"));
    // Checked before the method, so SAMPLE-AES and its kin are kept as Protected instead of
    // failing as an unknown method.
    if (IsDrmKey(a)) {
        // Kept for the record only; the engine refuses these segments.
        k->method = HlsKeyMethod::Protected;
        const QUrl named(uri);
        // The URI is kept as written and resolved only when relative and non-empty, so an skd: URI
        // stays as it is.
        k->url = named.isRelative() && !uri.isEmpty() ? base_.resolved(named) : named;
        // A bad IV on a protected key is dropped instead of failing the playlist.
        if (a.contains(QStringLiteral("IV")) && !ParseIv(a.value(QStringLiteral("IV")), &k->iv))
            k->iv.clear();
        out_->isProtected = true;
        return true;
    }
    // Any other method, or a missing METHOD, fails the parse.
    if (method != QLatin1String("AES-128"))
        return fail(QStringLiteral("unknown key method"));
    k->method = HlsKeyMethod::Aes128;
    if (!a.contains(QStringLiteral("URI")))
        return fail(QStringLiteral("key without a URI"));
    if (!resolve(uri, &k->url, "key"))
        return false;
    if (a.contains(QStringLiteral("IV")) && !ParseIv(a.value(QStringLiteral("IV")), &k->iv))
        return fail(QStringLiteral("bad key IV"));
    return true;
}

bool Parser::uriLine(const QString &line)
{
    // A URI after EXT-X-STREAM-INF is a variant, even if an EXTINF is also pending.
    if (pendingVariant_) {
        pendingVariant_ = false;
        if (!resolve(line, &variant_.url, "variant"))
            return false;
        // Fragments are ignored in this comparison, so "master.m3u8#x" counts as the master
        // itself.
        variant_.refersToPlaylist = variant_.url.adjusted(QUrl::RemoveFragment) == base_.adjusted(QUrl::RemoveFragment);
        out_->refersToItself = out_->refersToItself || variant_.refersToPlaylist;
        if (out_->variants.size() >= kMaxStreamSegments)
            return fail(QStringLiteral("too many variants"));
        out_->variants.append(variant_);
        return true;
    }
    if (!pendingSegment_)
        return fail(QStringLiteral("URI without EXTINF"));
    pendingSegment_ = false;
    // Checked before appending, so the list never grows past kMaxStreamSegments.
    if (out_->segments.size() >= kMaxStreamSegments)
        return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
    if (!resolve(line, &segment_.url, "segment"))
        return false;
    if (pendingRange_) {
        pendingRange_ = false;
        if (!rangeHasOffset_) // continues where the last range of this file ended
            segment_.range.offset = rangeEnds_.value(segment_.url, 0);
        // Checked again because the offset taken from rangeEnds_ may differ from the parsed one.
        if (segment_.range.offset > std::numeric_limits<qint64>::max() - segment_.range.length)
            return fail(QStringLiteral("bad EXT-X-BYTERANGE"));
        // This end is where the next offset-less range of this URL begins.
        rangeEnds_.insert(segment_.url, segment_.range.end());
    }
    // With media sequence 100, the third segment gets 102; the bound checked at
    // EXT-X-MEDIA-SEQUENCE keeps this sum from overflowing.
    segment_.sequence = out_->mediaSequence + out_->segments.size();
    segment_.discontinuity = discontinuity_;
    discontinuity_ = false;
    // Copied so that each segment carries the key and map in force when it was listed.
    segment_.key = key_;
    segment_.map = map_;
    out_->totalDuration += segment_.duration;
    out_->segments.append(segment_);
    // Reset so that duration, range and gap never carry over to the next segment.
    segment_ = HlsSegment();
    return true;
}

QString FormatRate(qint64 bps)
{
    // 2500000 gives "2.5 Mbit/s", and 3000000 gives "3.0", cut to "3 Mbit/s".
    if (bps >= 1000000) {
        QString s = QString::number(double(bps) / 1e6, 'f', 1);
        if (s.endsWith(QLatin1String(".0")))
            s.chop(2);
        return s + QStringLiteral(" Mbit/s");
    }
    // Rounded to the nearest kbit: 128000 gives 128, and 999600 gives 1000.
    return QString::number((bps + 500) / 1000) + QStringLiteral(" kbit/s");
}

} // namespace

HlsPlaylist ParseM3u8(const QByteArray &text, const QUrl &playlistUrl)
{
    HlsPlaylist out;
    out.url = playlistUrl;
    Parser p(playlistUrl, &out);
    out.ok = p.run(text);
    // On failure, everything but the URL and the reason is dropped, so partial variants or
    // segments never reach callers.
    if (!out.ok) {
        const QString error = out.error;
        out = HlsPlaylist();
        out.url = playlistUrl;
        out.error = error;
    }
    return out;
}

int DefaultHlsVariant(const QList<HlsVariant> &variants)
{
    int best = -1;
    for (int i = 0; i < variants.size(); ++i) {
        const HlsVariant &v = variants.at(i);
        // Variants that are the master itself are skipped; the first other one starts as the best.
        if (v.refersToPlaylist)
            continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const HlsVariant &b = variants.at(best);
        const qint64 area = qint64(v.width) * v.height, bestArea = qint64(b.width) * b.height;
        // Larger area wins, so 1920x1080 at 1.5 Mbit/s beats 1280x720 at 2 Mbit/s; equal areas go
        // to the higher bandwidth, and full ties keep the earlier.
        if (area > bestArea || (area == bestArea && v.bandwidth > b.bandwidth))
            best = i;
    }
    return best;
}

int MatchHlsVariant(const QList<HlsVariant> &variants, const HlsVariant &wanted)
{
    int best = -1;
    qint64 bestKey[3] = {0, 0, 0};
    for (int i = 0; i < variants.size(); ++i) {
        const HlsVariant &v = variants.at(i);
        if (v.refersToPlaylist)
            continue;
        // The first exact match is returned at once.
        if (v.width == wanted.width && v.height == wanted.height && v.bandwidth == wanted.bandwidth
            && v.codecs == wanted.codecs && v.audioGroup == wanted.audioGroup)
            return i;
        // Keys compare height distance first, then width, then bandwidth: when wanting 720p at 3
        // Mbit/s, 720p at 2 Mbit/s beats 1080p at 3 Mbit/s.
        const qint64 key[3] = {qAbs(qint64(v.height) - wanted.height), qAbs(qint64(v.width) - wanted.width),
                               qAbs(v.bandwidth - wanted.bandwidth)};
        if (best < 0 || std::lexicographical_compare(key, key + 3, bestKey, bestKey + 3)) {
            best = i;
            std::copy(key, key + 3, bestKey);
        }
    }
    return best;
}

int HlsLiveStartIndex(const HlsPlaylist &media)
{
    double target = media.targetDuration;
    // Stays at 0 for an empty playlist with no target, which leads to index 0 below.
    if (target <= 0) // not given: the longest segment stands in for it
        for (const HlsSegment &s : media.segments)
            target = std::max(target, s.duration);
    const double back = 3 * target;
    double fromEnd = 0;
    // Sums durations backward from the end. With a target of 6 and ten 6-second segments, the sum
    // reaches 18 at index 7; the epsilon absorbs rounding in sums of fractional durations.
    for (int i = int(media.segments.size()) - 1; i >= 0; --i) {
        fromEnd += media.segments.at(i).duration;
        if (fromEnd >= back - 1e-9)
            return i;
    }
    return 0;
}

int HlsAudioChoice(const HlsPlaylist &master, const HlsVariant &variant)
{
    if (variant.audioGroup.isEmpty())
        return -1;
    int first = -1;
    for (int i = 0; i < master.renditions.size(); ++i) {
        const HlsRendition &r = master.renditions.at(i);
        // Only AUDIO renditions of the variant's own group count; the first DEFAULT=YES wins, and
        // otherwise the first of the group does.
        if (r.type != QLatin1String("AUDIO") || r.groupId != variant.audioGroup)
            continue;
        if (r.isDefault)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

int HlsAudioRendition(const HlsPlaylist &master, const HlsVariant &variant)
{
    // A rendition without a URL is the sound the variant's own stream carries.
    const int chosen = HlsAudioChoice(master, variant);
    return chosen >= 0 && !master.renditions.at(chosen).url.isEmpty() ? chosen : -1;
}

QString HlsVariantLabel(const HlsVariant &variant)
{
    // Peak bandwidth first, average only when the peak is missing.
    const qint64 rate = variant.bandwidth > 0 ? variant.bandwidth : variant.averageBandwidth;
    QStringList parts;
    if (variant.width > 0 && variant.height > 0)
        parts << QStringLiteral("%1x%2").arg(variant.width).arg(variant.height);
    if (rate > 0)
        parts << FormatRate(rate);
    // With neither resolution nor rate, the label is empty.
    return parts.join(QStringLiteral(" \u00b7 "));
}

QByteArray HlsSegmentIv(const HlsSegment &segment)
{
    if (!segment.key.iv.isEmpty())
        return segment.key.iv;
    // Without an explicit IV, the sequence number is written big-endian into the last 8 bytes:
    // sequence 258 makes bytes 14 and 15 0x01 and 0x02.
    QByteArray iv(16, '\0');
    quint64 n = quint64(segment.sequence);
    for (int i = 15; i >= 8; --i, n >>= 8)
        iv[i] = char(n & 0xff);
    return iv;
}

} // namespace streams
