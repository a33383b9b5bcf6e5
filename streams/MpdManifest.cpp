/*
 * Parses DASH MPD manifest text into a DashManifest: the XML is first read into a pruned tree of
 * the elements the parser uses, then periods are timed, and each representation's segments are
 * expanded into resolved URLs with times and durations. SegmentTemplate, SegmentList and
 * SegmentBase attributes are inherited from Period through AdaptationSet to Representation by
 * merging Addressing values level by level. Parser carries shared state: element and segment
 * counters that enforce limits across the whole manifest, and the current period's start and
 * duration, which period() sets before representation() reads them. A failure records out_->error
 * and returns false up every level, and ParseMpd then keeps only the URL and that error.
 * DashLiveStartIndex and MatchDashRepresentation work on a parsed result, choosing where a live
 * stream begins and finding a representation again among a list.
 */
#include "streams/MpdManifest.h"

#include <QHash>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace streams {

namespace {

// Every representation together: one manifest may not make the engine hold
// more than this many segment entries, whatever its templates say.
constexpr qint64 kMaxTotalSegments = 4 * qint64(kMaxStreamSegments);
// Longer than any real presentation (about 30 years).
constexpr double kMaxSeconds = 1e9;
// A live template without a time-shift buffer could reach back to the
// availability start; players keep a window, so do we.
constexpr qint64 kDefaultLiveWindow = 1000;
// Big enough for 90 kHz times over decades, small enough that sums of a few
// of them cannot overflow.
constexpr qint64 kMaxNumber = qint64(1) << 60;
// Upper bound on width and height, checked in period() before they are narrowed to int.
constexpr qint64 kMaxDimension = 100000;

// The manifest elements this parser reads, nested as the schema allows; all
// others are skipped unread, which also bounds the depth.
struct Node
{
    QString name;
    QHash<QString, QString> attrs;
    // Only filled for BaseURL elements, where it holds the URL text; read() drops character data
    // everywhere else.
    QString text;
    // Children in document order, holding only the elements Allowed under this one.
    std::vector<Node> kids;

    // Linear scan that returns the first child with this name, so a second BaseURL, Role or
    // SegmentTemplate at the same level is never read; nullptr when there is none.
    const Node *child(const char *n) const
    {
        for (const Node &k : kids)
            if (k.name == QLatin1String(n))
                return &k;
        return nullptr;
    }
    bool has(const char *n) const { return attrs.contains(QLatin1String(n)); }
    // Gives an empty string both for an absent and for an empty attribute; callers that must tell
    // these apart check has() first.
    QString attr(const char *n) const { return attrs.value(QLatin1String(n)); }
};

// Whitelist of parent to child names. A child not listed under its parent, or any child of an
// unlisted parent, is rejected, so read() skips its whole subtree. The table has no cycles, so the
// kept tree is at most seven levels deep (MPD, Period, AdaptationSet, Representation, SegmentList,
// SegmentTimeline, S).
bool Allowed(const QString &parent, QStringView child)
{
    static const QHash<QString, QStringList> kids = {
        {QStringLiteral("MPD"), {QStringLiteral("BaseURL"), QStringLiteral("Period")}},
        {QStringLiteral("Period"),
         {QStringLiteral("BaseURL"), QStringLiteral("AdaptationSet"), QStringLiteral("SegmentTemplate"),
          QStringLiteral("SegmentList"), QStringLiteral("SegmentBase")}},
        {QStringLiteral("AdaptationSet"),
         {QStringLiteral("BaseURL"), QStringLiteral("Representation"), QStringLiteral("SegmentTemplate"),
          QStringLiteral("SegmentList"), QStringLiteral("SegmentBase"), QStringLiteral("ContentProtection"),
          QStringLiteral("Role")}},
        {QStringLiteral("Representation"),
         {QStringLiteral("BaseURL"), QStringLiteral("SegmentTemplate"), QStringLiteral("SegmentList"),
          QStringLiteral("SegmentBase"), QStringLiteral("ContentProtection"), QStringLiteral("Role")}},
        {QStringLiteral("SegmentTemplate"), {QStringLiteral("SegmentTimeline"), QStringLiteral("Initialization")}},
        {QStringLiteral("SegmentList"),
         {QStringLiteral("SegmentTimeline"), QStringLiteral("Initialization"), QStringLiteral("SegmentURL")}},
        {QStringLiteral("SegmentBase"), {QStringLiteral("Initialization")}},
        {QStringLiteral("SegmentTimeline"), {QStringLiteral("S")}},
    };
    const auto it = kids.constFind(parent);
    return it != kids.constEnd() && it->contains(child.toString());
}

// Plain unsigned decimal: no sign, no spaces, only ASCII 0-9, and 1 to 19 characters.
bool IsDigits(const QString &s)
{
    if (s.isEmpty() || s.size() > 19)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// "first-last", inclusive, as DASH writes byte ranges.
bool ParseRange(const QString &s, StreamByteRange *out)
{
    // Example: "100-199" gives offset 100 and length 100; a missing dash, a sign, or last below
    // first is rejected.
    const qsizetype dash = s.indexOf(QLatin1Char('-'));
    if (dash < 0 || !IsDigits(s.left(dash).trimmed()) || !IsDigits(s.mid(dash + 1).trimmed()))
        return false;
    const qint64 first = s.left(dash).trimmed().toLongLong();
    const qint64 last = s.mid(dash + 1).trimmed().toLongLong();
    // A last of the qint64 maximum with first 0 would make last - first + 1 overflow.
    if (last < first || last == std::numeric_limits<qint64>::max())
        return false;
    out->offset = first;
    out->length = last - first + 1;
    return true;
}

// SegmentTemplate values after inheritance from Period and AdaptationSet.
struct Addressing
{
    // Set by Merge when a node of this kind was found at any level; period() clears it again to
    // choose which addressing a representation uses.
    bool present = false;
    QString media;
    QString initialization;
    // Points into the Node tree, as the other pointers here do, so the tree must outlive every
    // Addressing.
    const Node *initNode = nullptr; // <Initialization> of a list or base
    QString startNumber, endNumber, timescale, duration, presentationTimeOffset;
    // The nearest SegmentTimeline found while merging from Period down to Representation.
    const Node *timeline = nullptr;
    // Set only when the merged element itself has SegmentURL children; representation() walks its
    // kids for them.
    const Node *urlOwner = nullptr; // the SegmentList holding SegmentURLs
};

// Overlays n's attributes onto a; any attribute n lacks keeps the inherited value, so calling it
// for Period, then AdaptationSet, then Representation leaves the value written closest to the
// representation. A null n leaves a unchanged, present included.
void Merge(Addressing *a, const Node *n)
{
    if (!n)
        return;
    a->present = true;
    if (n->has("media"))
        a->media = n->attr("media");
    if (n->has("initialization"))
        a->initialization = n->attr("initialization");
    if (n->has("startNumber"))
        a->startNumber = n->attr("startNumber");
    if (n->has("endNumber"))
        a->endNumber = n->attr("endNumber");
    if (n->has("timescale"))
        a->timescale = n->attr("timescale");
    if (n->has("duration"))
        a->duration = n->attr("duration");
    if (n->has("presentationTimeOffset"))
        a->presentationTimeOffset = n->attr("presentationTimeOffset");
    if (const Node *t = n->child("SegmentTimeline"))
        a->timeline = t;
    if (const Node *i = n->child("Initialization"))
        a->initNode = i;
    if (n->child("SegmentURL"))
        a->urlOwner = n;
}

// Used once per manifest: run() drives everything, and the member functions share its limits and
// the current period's timing.
class Parser
{
public:
    Parser(const QUrl &url, const QDateTime &now, DashManifest *out) : url_(url), now_(now), out_(out) {}
    bool run(const QByteArray &text);

private:
    // Always returns false, so callers write return fail(...) and the message set is the one from
    // the point that failed.
    bool fail(const QString &reason)
    {
        out_->error = reason;
        return false;
    }
    bool read(QXmlStreamReader &r, Node *node);
    bool base(const Node &n, const QUrl &parent, QUrl *out);
    bool number(const QString &text, qint64 fallback, qint64 *out, const char *what);
    bool url(const QUrl &base, const QString &ref, QUrl *out);
    bool expand(const QString &tpl, const DashRepresentation &rep, qint64 num, qint64 time, QString *out);
    bool reserve(qint64 count);
    bool representation(const Node &rep, const QUrl &base, const Addressing &tpl, const Addressing &list,
                        const Addressing &segBase, DashRepresentation *out);
    bool period(const Node &node, const QUrl &mpdBase, DashPeriod *out);
    bool dateTime(const Node &n, const char *name, QDateTime *out);
    bool seconds(const Node &n, const char *name, double *out);
    // Seconds from the start of the current period to now; a live manifest
    // with an availability start only.
    bool liveElapsed(double *elapsed) const
    {
        if (!out_->live || !out_->availabilityStartTime.isValid())
            return false;
        *elapsed = double(out_->availabilityStartTime.msecsTo(now_)) / 1000.0 - periodStart_;
        return true;
    }

    QUrl url_;
    QDateTime now_;
    DashManifest *out_;
    // Counts kept elements across the whole document, so the tree size limit is global rather than
    // per level.
    qint64 nodes_ = 0;
    // Segment entries reserved so far across every representation of every period.
    qint64 segmentsTotal_ = 0;
    // Seconds from the presentation start; set by period() before its representations are parsed.
    double periodStart_ = 0;
    // Seconds, or negative when the period length is unknown; several branches in representation()
    // depend on that sign.
    double periodDuration_ = -1;
};

// Called with the reader on node's StartElement; recurses into each allowed child and returns true
// on node's own EndElement. Reaching the end of input first means the element was never closed,
// and it fails with the reader's error.
bool Parser::read(QXmlStreamReader &r, Node *node)
{
    node->name = r.name().toString();
    // Prefixed attributes keep their prefix so that they never stand in for
    // the manifest's own.
    for (const QXmlStreamAttribute &a : r.attributes())
        node->attrs.insert(a.qualifiedName().toString(), a.value().toString());
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            if (!Allowed(node->name, r.name())) {
                r.skipCurrentElement();
                break;
            }
            // A node per few bytes of input at most; this keeps the tree
            // below a fixed multiple of the input limit.
            if (++nodes_ > kMaxTotalSegments + 65536)
                return fail(QStringLiteral("manifest has too many elements"));
            // The child is read in place; pointers into kids are only taken after the whole tree
            // is built, since a later emplace_back may move earlier siblings.
            node->kids.emplace_back();
            if (!read(r, &node->kids.back()))
                return false;
            break;
        case QXmlStreamReader::Characters:
            if (node->name == QLatin1String("BaseURL"))
                node->text += r.text();
            break;
        case QXmlStreamReader::EndElement:
            return true;
        case QXmlStreamReader::DTD:
            return fail(QStringLiteral("document type declarations are not accepted"));
        default:
            break;
        }
    }
    return fail(QStringLiteral("malformed manifest: %1").arg(r.errorString()));
}

// A relative ref is resolved against base and an absolute one replaces it; the result, even when
// it is just base, must pass IsStreamUrl.
bool Parser::url(const QUrl &base, const QString &ref, QUrl *out)
{
    // An empty reference is the base itself (SegmentBase, a SegmentURL
    // with only a range).
    const QUrl rel(ref.trimmed());
    if (!ref.trimmed().isEmpty() && !rel.isValid())
        return fail(QStringLiteral("bad URL in manifest"));
    *out = ref.trimmed().isEmpty() ? base : base.resolved(rel);
    if (!IsStreamUrl(*out))
        return fail(QStringLiteral("URL is not http or https"));
    return true;
}

// The first BaseURL of a level applied to its parent's; the parent's when
// there is none.
bool Parser::base(const Node &n, const QUrl &parent, QUrl *out)
{
    const Node *b = n.child("BaseURL");
    if (!b || b->text.trimmed().isEmpty()) {
        *out = parent;
        return true;
    }
    return url(parent, b->text, out);
}

// An absent attribute arrives as empty text and yields fallback. Anything else must be plain
// digits up to kMaxNumber, so negative values fail here.
bool Parser::number(const QString &text, qint64 fallback, qint64 *out, const char *what)
{
    if (text.isEmpty()) {
        *out = fallback;
        return true;
    }
    if (!IsDigits(text.trimmed()) || text.trimmed().toLongLong() > kMaxNumber)
        return fail(QStringLiteral("bad %1").arg(QLatin1String(what)));
    *out = text.trimmed().toLongLong();
    return true;
}

// Enforces both the per-representation limit and the manifest-wide total; count is added even when
// the total is then exceeded, since the parse fails anyway.
bool Parser::reserve(qint64 count)
{
    if (count > kMaxStreamSegments)
        return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
    segmentsTotal_ += count;
    if (segmentsTotal_ > kMaxTotalSegments)
        return fail(QStringLiteral("manifest has too many segments"));
    return true;
}

// Replaces $Name$ and $Name%0<width>d$ identifiers, and $$ with a literal '$'. Example:
// "seg-$Number%05d$.m4s" with num 42 gives "seg-00042.m4s". Any '$' without a closing partner
// fails.
bool Parser::expand(const QString &tpl, const DashRepresentation &rep, qint64 num, qint64 time, QString *out)
{
    out->clear();
    qsizetype i = 0;
    while (i < tpl.size()) {
        const qsizetype open = tpl.indexOf(QLatin1Char('$'), i);
        if (open < 0) {
            out->append(QStringView(tpl).mid(i));
            break;
        }
        out->append(QStringView(tpl).mid(i, open - i));
        const qsizetype close = tpl.indexOf(QLatin1Char('$'), open + 1);
        if (close < 0)
            return fail(QStringLiteral("unterminated template identifier"));
        const QString id = tpl.mid(open + 1, close - open - 1);
        i = close + 1;
        if (id.isEmpty()) {
            out->append(QLatin1Char('$'));
            continue;
        }
        const qsizetype pct = id.indexOf(QLatin1Char('%'));
        const QString name = pct < 0 ? id : id.left(pct);
        int width = 1;
        if (pct >= 0) {
            // Only the integer form %0<width>d the standard allows.
            const QString f = id.mid(pct + 1);
            // f is the text after '%'; "%d" alone is too short and is refused, and "%05d" leaves w
            // = "05", so width 5.
            if (f.size() < 2 || !f.endsWith(QLatin1Char('d')))
                return fail(QStringLiteral("bad template format"));
            const QString w = f.chopped(1);
            if (!IsDigits(w) || w.toInt() > 32)
                return fail(QStringLiteral("bad template format"));
            width = w.toInt();
        }
        // RepresentationID takes no format; with one it falls through to the unknown identifier
        // failure.
        if (name == QLatin1String("RepresentationID") && pct < 0)
            out->append(rep.id);
        else if (name == QLatin1String("Number"))
            out->append(QString::number(num).rightJustified(width, QLatin1Char('0')));
        else if (name == QLatin1String("Time"))
            out->append(QString::number(time).rightJustified(width, QLatin1Char('0')));
        else if (name == QLatin1String("Bandwidth"))
            out->append(QString::number(rep.bandwidth).rightJustified(width, QLatin1Char('0')));
        else
            return fail(QStringLiteral("unknown template identifier"));
    }
    return true;
}

// Fills out's initialization and segments from the merged addressing: a template with a timeline
// or a fixed duration, a SegmentList of SegmentURLs, or, with neither, the representation's base
// URL as one whole file.
bool Parser::representation(const Node &rep, const QUrl &repBase, const Addressing &tpl, const Addressing &list,
                            const Addressing &segBase, DashRepresentation *out)
{
    // When both are present the template is used; period() has already cleared whichever one the
    // representation overrides.
    const Addressing &a = tpl.present ? tpl : list;
    const bool isTemplate = tpl.present;
    Q_UNUSED(rep);

    // Each segment ref is resolved against repBase, and its seconds are added to out->duration so
    // the representation's length is the sum of its segments.
    auto addSegment = [&](const QString &ref, qint64 num, qint64 time, double seconds, StreamByteRange range) {
        DashSegment s;
        if (!url(repBase, ref, &s.url))
            return false;
        s.number = num;
        s.time = time;
        s.duration = seconds;
        s.range = range;
        out->duration += seconds;
        out->segments.append(s);
        return true;
    };

    if (!tpl.present && !list.present) {
        // One file: SegmentBase, or just a BaseURL.
        Q_UNUSED(segBase);
        // The single segment lasts the period, or 0 when the period length is unknown
        // (periodDuration_ is -1); an empty range means the whole file.
        return reserve(1) && addSegment(QString(), 1, 0, std::max(periodDuration_, 0.0), StreamByteRange());
    }

    // Defaults when the attributes are absent: timescale 1, startNumber 1, no fixed duration and
    // no time offset.
    qint64 timescale = 1, startNumber = 1, duration = 0, pto = 0;
    if (!number(a.timescale, 1, &timescale, "timescale") || !number(a.startNumber, 1, &startNumber, "startNumber")
        || !number(a.duration, 0, &duration, "segment duration")
        || !number(a.presentationTimeOffset, 0, &pto, "presentationTimeOffset"))
        return false;
    if (timescale <= 0)
        return fail(QStringLiteral("bad timescale"));
    // endNumber, as a count of segments; -1 when there is no last number.
    qint64 endCount = -1;
    if (isTemplate && !a.endNumber.isEmpty()) {
        qint64 endNumber = 0;
        if (!number(a.endNumber, 0, &endNumber, "endNumber"))
            return false;
        // Example: startNumber 5 and endNumber 14 give 10 segments; an endNumber below startNumber
        // gives 0.
        endCount = std::max<qint64>(endNumber - startNumber + 1, 0);
    }

    // Initialization.
    QString initRef;
    // A template initialization is expanded with $Number$ as startNumber and $Time$ as 0, e.g.
    // "init-$RepresentationID$.mp4".
    if (isTemplate && !a.initialization.isEmpty()) {
        if (!expand(a.initialization, *out, startNumber, 0, &initRef))
            return false;
        if (!url(repBase, initRef, &out->initUrl))
            return false;
    } else if (a.initNode) {
        if (a.initNode->has("range") && !ParseRange(a.initNode->attr("range"), &out->initRange))
            return fail(QStringLiteral("bad initialization range"));
        if (!url(repBase, a.initNode->attr("sourceURL"), &out->initUrl))
            return false;
    }

    // The timeline, each S with its repeats; counted before it is expanded.
    struct Slot
    {
        // In timescale units, like duration; number is the $Number$ value of that slot.
        qint64 time;
        qint64 duration;
        qint64 number;
    };
    std::vector<Slot> timeline;
    double elapsed = 0;
    const bool liveClock = liveElapsed(&elapsed);
    if (a.timeline) {
        // Running media time: an S without t starts where the previous one ended. Example: S t=0
        // d=90000 r=2 then S d=45000 gives times 0, 90000, 180000 and 270000.
        qint64 t = 0;
        const std::vector<Node> &ss = a.timeline->kids;
        for (size_t k = 0; k < ss.size(); ++k) {
            const Node &s = ss[k];
            qint64 d = 0;
            if (!number(s.attr("t"), t, &t, "S@t") || !number(s.attr("d"), 0, &d, "S@d"))
                return false;
            if (d <= 0)
                return fail(QStringLiteral("bad S@d"));
            qint64 count = 1;
            const QString r = s.attr("r").trimmed();
            if (r == QLatin1String("-1")) {
                // Up to the next S@t, else the end of the period; a live one
                // that is still open goes on up to now.
                if (k + 1 < ss.size() && ss[k + 1].has("t")) {
                    qint64 end = 0;
                    if (!number(ss[k + 1].attr("t"), 0, &end, "S@t"))
                        return false;
                    // Rounds up so the segments reach the next start. Example: t=0, d=4 and a next
                    // t of 10 give (10 + 3) / 4 = 3 segments, at 0, 4 and 8.
                    count = end > t ? (end - t + d - 1) / d : 0;
                } else {
                    double n = -1;
                    if (periodDuration_ > 0)
                        n = std::ceil((double(pto) + periodDuration_ * double(timescale) - double(t)) / double(d) - 1e-9);
                    if (liveClock) {
                        // Only segments that have fully ended by now. Example: pto 0, elapsed 10
                        // s, timescale 1, t 0 and d 4 give 2, at 0 and 4; the one starting at 8 is
                        // still running.
                        const double upToNow = std::floor((double(pto) + elapsed * double(timescale) - double(t)) / double(d));
                        n = n < 0 ? upToNow : std::min(n, upToNow);
                    } else if (periodDuration_ <= 0) {
                        return fail(QStringLiteral("open timeline repeat without an end"));
                    }
                    // Checked while still a double, so the conversion to qint64 below stays in
                    // range.
                    if (n > double(kMaxStreamSegments))
                        return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
                    count = n > 0 ? qint64(n) : 0;
                }
            } else if (!r.isEmpty()) {
                qint64 reps = 0;
                if (!number(r, 0, &reps, "S@r"))
                    return false;
                count = reps + 1;
            }
            // The limit applies to the whole timeline of this representation, summed over all its
            // S elements.
            if (count > kMaxStreamSegments || qint64(timeline.size()) + count > kMaxStreamSegments)
                return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
            // Keeps t + count * d within kMaxNumber, so every slot time and later sums with pto
            // stay far from overflow.
            if (d > (kMaxNumber - t) / std::max<qint64>(count, 1))
                return fail(QStringLiteral("timeline times overflow"));
            for (qint64 j = 0; j < count; ++j) {
                // Numbers follow the position in the timeline, so they run on across S elements
                // from startNumber.
                timeline.push_back({t, d, startNumber + qint64(timeline.size())});
                t += d;
            }
        }
        if (endCount >= 0 && qint64(timeline.size()) > endCount)
            timeline.resize(size_t(endCount));
    }

    // Where the period ends, in media time: nothing that starts there or
    // later belongs to it.
    const bool clip = periodDuration_ > 0;
    // Media time of the period end, less a microsecond's worth of ticks so that a segment starting
    // just short of the end through rounding is dropped too. Example: pto 0, 10 s and timescale
    // 1000 give 9999.999, so a slot at 10000 is cut.
    const double periodEnd = double(pto) + periodDuration_ * double(timescale) - 1e-6 * double(timescale);

    if (isTemplate) {
        if (a.media.isEmpty())
            return fail(QStringLiteral("segment template without media"));
        if (!a.timeline) {
            if (duration <= 0)
                return fail(QStringLiteral("segment template without duration or timeline"));
            // Length of one segment in seconds; first and last below are segment indexes counted
            // from the period start.
            const double seg = double(duration) / double(timescale);
            double first = 0, last = 0; // segment indexes, last exclusive
            if (liveClock) {
                // Available: ended by now; kept: started within the
                // time-shift buffer, else the newest ones only.
                last = std::max(0.0, std::floor(elapsed / seg + 1e-9));
                if (periodDuration_ > 0)
                    last = std::min(last, std::ceil(periodDuration_ / seg - 1e-9));
                if (endCount >= 0)
                    last = std::min(last, double(endCount));
                if (last > double(kMaxNumber))
                    return fail(QStringLiteral("segment times overflow"));
                // Example: elapsed 25 s, a 10 s buffer and 4 s segments give ceil(15 / 4) = 4, so
                // indexes 4 and 5 are kept.
                if (out_->timeShiftBufferDepth >= 0)
                    first = std::ceil((elapsed - out_->timeShiftBufferDepth) / seg - 1e-9);
                else
                    first = last - double(kDefaultLiveWindow);
                // Never before the first segment and never more than kMaxStreamSegments before
                // last.
                first = std::max({first, last - double(kMaxStreamSegments), 0.0});
            } else {
                if (periodDuration_ <= 0)
                    return fail(QStringLiteral("no period duration for the segment template"));
                // Enough segments to cover the period, the last one possibly short. Example: 10 s
                // in 4 s segments gives 3.
                last = std::ceil(periodDuration_ / seg - 1e-9);
                if (endCount >= 0)
                    last = std::min(last, double(endCount));
                if (last > kMaxStreamSegments)
                    return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
            }
            const qint64 from = qint64(first), to = std::max(from, qint64(last));
            // Keeps pto + to * duration within kMaxNumber, so the slot times below cannot
            // overflow.
            if (to > 0 && duration > (kMaxNumber - pto) / to)
                return fail(QStringLiteral("segment times overflow"));
            // The last segment of a period may be cut short by its end.
            const qint64 total = periodDuration_ > 0 ? qint64(std::llround(periodDuration_ * double(timescale))) : -1;
            for (qint64 n = from; n < to; ++n)
                timeline.push_back({pto + n * duration, total < 0 ? duration : std::min(duration, total - n * duration),
                                    startNumber + n});
        }
        // Reserves every slot, including any that the period end then cuts off below.
        if (!reserve(qint64(timeline.size())))
            return false;
        QString ref;
        for (const Slot &s : timeline) {
            // Slots are in time order, so the first one starting at the period end ends the loop.
            if (clip && double(s.time) >= periodEnd)
                break;
            if (!expand(a.media, *out, s.number, s.time, &ref)
                || !addSegment(ref, s.number, s.time, double(std::max<qint64>(s.duration, 0)) / double(timescale),
                               StreamByteRange()))
                return false;
        }
        return true;
    }

    // SegmentList.
    const std::vector<Node> empty;
    // Only SegmentURL children count; urlOwner may also hold Initialization and SegmentTimeline.
    const std::vector<Node> &items = a.urlOwner ? a.urlOwner->kids : empty;
    qint64 count = 0;
    for (const Node &n : items)
        count += n.name == QLatin1String("SegmentURL") ? 1 : 0;
    if (!reserve(count))
        return false;
    // Keeps j * duration within kMaxNumber for every listed segment.
    if (duration > kMaxNumber / std::max<qint64>(count, 1))
        return fail(QStringLiteral("segment times overflow"));
    qint64 j = 0;
    for (const Node &n : items) {
        if (n.name != QLatin1String("SegmentURL"))
            continue;
        StreamByteRange range;
        if (n.has("mediaRange") && !ParseRange(n.attr("mediaRange"), &range))
            return fail(QStringLiteral("bad mediaRange"));
        const bool timed = size_t(j) < timeline.size();
        // Timeline times already include the presentation time offset; fixed-duration times are
        // counted from 0, and pto is added only for the period end test below.
        const qint64 time = timed ? timeline[size_t(j)].time : j * duration;
        const qint64 d = timed ? timeline[size_t(j)].duration : duration;
        // A segment with no known duration is never cut, since nothing places it in time.
        if (clip && d > 0 && double(timed ? time : pto + time) >= periodEnd)
            break;
        // An empty media attribute resolves to repBase, with mediaRange, when given, selecting the
        // bytes.
        if (!addSegment(n.attr("media"), startNumber + j, time, double(d) / double(timescale), range))
            return false;
        ++j;
    }
    return true;
}

// Order matters: the whole tree is built and checked before any attribute is read, period timing
// is worked out before periods are parsed, and the first period's results are copied to the top
// level last.
bool Parser::run(const QByteArray &text)
{
    if (text.size() > kMaxStreamTextBytes)
        return fail(QStringLiteral("manifest too large"));
    QXmlStreamReader r(text);
    // Prefixes are not resolved: served manifests carry undeclared ones
    // (yt:...) that a namespace-checking reader would refuse.
    r.setNamespaceProcessing(false);
    Node root;
    // Skips the prolog up to the first element, which must be MPD.
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::DTD)
            return fail(QStringLiteral("document type declarations are not accepted"));
        if (token == QXmlStreamReader::StartElement) {
            if (r.name() != QLatin1String("MPD"))
                return fail(QStringLiteral("not a DASH manifest"));
            if (!read(r, &root))
                return false;
            break;
        }
    }
    if (root.name.isEmpty())
        return fail(QStringLiteral("not a DASH manifest"));
    // Reads the rest of the input so that errors after the root element, such as more content
    // after it, are still reported.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        return fail(QStringLiteral("malformed manifest: %1").arg(r.errorString()));

    // An absent type counts as static.
    const QString type = root.attr("type");
    if (type == QLatin1String("dynamic"))
        out_->live = true;
    else if (!type.isEmpty() && type != QLatin1String("static"))
        return fail(QStringLiteral("bad MPD type"));
    if (root.has("mediaPresentationDuration") && !ParseIsoDuration(root.attr("mediaPresentationDuration"), &out_->duration))
        return fail(QStringLiteral("bad mediaPresentationDuration"));
    // Each of these is optional; an absent one leaves the manifest's default.
    if (!dateTime(root, "availabilityStartTime", &out_->availabilityStartTime)
        || !dateTime(root, "publishTime", &out_->publishTime)
        || !seconds(root, "minimumUpdatePeriod", &out_->minimumUpdatePeriod)
        || !seconds(root, "suggestedPresentationDelay", &out_->suggestedPresentationDelay)
        || !seconds(root, "timeShiftBufferDepth", &out_->timeShiftBufferDepth))
        return false;

    QUrl mpdBase;
    if (!base(root, url_, &mpdBase))
        return false;
    std::vector<const Node *> nodes;
    for (const Node &k : root.kids)
        if (k.name == QLatin1String("Period"))
            nodes.push_back(&k);
    if (nodes.empty())
        return fail(QStringLiteral("manifest without a period"));
    out_->periodCount = int(nodes.size());

    // Starts first (a start may follow from the one before and its
    // duration), then the durations that follow from the next start.
    std::vector<double> starts(nodes.size(), 0), durations(nodes.size(), -1);
    for (size_t k = 0; k < nodes.size(); ++k) {
        const Node &n = *nodes[k];
        if (n.has("duration") && !ParseIsoDuration(n.attr("duration"), &durations[k]))
            return fail(QStringLiteral("bad Period duration"));
        if (n.has("start")) {
            if (!ParseIsoDuration(n.attr("start"), &starts[k]))
                return fail(QStringLiteral("bad Period start"));
        } else if (k > 0) {
            if (durations[k - 1] < 0)
                return fail(QStringLiteral("period without a start"));
            starts[k] = starts[k - 1] + durations[k - 1];
        }
        // Starts must never decrease, so every derived duration is zero or more.
        if (k > 0 && starts[k] < starts[k - 1])
            return fail(QStringLiteral("periods out of order"));
    }
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (durations[k] >= 0)
            continue;
        if (k + 1 < nodes.size())
            durations[k] = starts[k + 1] - starts[k];
        else if (out_->duration >= 0 && out_->duration > starts[k])
            durations[k] = out_->duration - starts[k];
    }

    bool any = false;
    for (size_t k = 0; k < nodes.size(); ++k) {
        DashPeriod p;
        p.id = nodes[k]->attr("id");
        p.start = starts[k];
        p.duration = durations[k];
        if (!period(*nodes[k], mpdBase, &p))
            return false;
        // Any period with a representation is enough; others may be empty in a live manifest.
        any = any || !p.representations.isEmpty();
        out_->periods.append(p);
    }
    if (!any)
        return fail(QStringLiteral("manifest without representations"));
    // The top-level representations and defaults mirror the first period; periods keeps them all.
    const DashPeriod &first = out_->periods.first();
    out_->representations = first.representations;
    out_->defaultVideo = first.defaultVideo;
    out_->defaultAudio = first.defaultAudio;
    return true;
}

// Optional: an absent attribute leaves *out unchanged. Text over 64 characters fails even when Qt
// parsed it.
bool Parser::dateTime(const Node &n, const char *name, QDateTime *out)
{
    if (!n.has(name))
        return true;
    const QString text = n.attr(name).trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid() || text.size() > 64)
        return fail(QStringLiteral("bad %1").arg(QLatin1String(name)));
    // Without a zone the standard means UTC, not the local time Qt assumes.
    if (t.timeSpec() == Qt::LocalTime)
        t = QDateTime(t.date(), t.time(), QTimeZone::utc());
    *out = t.toUTC();
    return true;
}

// Reads an ISO 8601 duration attribute into seconds; an absent one leaves *out unchanged.
bool Parser::seconds(const Node &n, const char *name, double *out)
{
    if (n.has(name) && !ParseIsoDuration(n.attr(name), out))
        return fail(QStringLiteral("bad %1").arg(QLatin1String(name)));
    return true;
}

// "text" for the subtitle and caption formats, whatever the set says it is.
QString ContentType(const QString &written, const QString &mimeType, const QString &codecs)
{
    const QString mime = mimeType.trimmed().toLower();
    if (mime == QLatin1String("text/vtt") || mime == QLatin1String("application/ttml+xml")
        || mime == QLatin1String("application/x-rawcc")
        || (mime == QLatin1String("application/mp4")
            && (codecs.startsWith(QLatin1String("stpp")) || codecs.startsWith(QLatin1String("wvtt")))))
        return QStringLiteral("text");
    return written.isEmpty() ? mime.section(QLatin1Char('/'), 0, 0) : written;
}

// Sets the period timing that representation() and liveElapsed() read, then parses each
// AdaptationSet's representations with values inherited from the period and the set, and finally
// picks the period's default video and audio.
bool Parser::period(const Node &node, const QUrl &mpdBase, DashPeriod *out)
{
    periodStart_ = out->start;
    periodDuration_ = out->duration;
    QUrl periodBase;
    if (!base(node, mpdBase, &periodBase))
        return false;
    Addressing pTpl, pList, pBase;
    Merge(&pTpl, node.child("SegmentTemplate"));
    Merge(&pList, node.child("SegmentList"));
    Merge(&pBase, node.child("SegmentBase"));

    // Counts every AdaptationSet, including ones with no representations, so indexes follow the
    // document.
    int setIndex = -1;
    for (const Node &as : node.kids) {
        if (as.name != QLatin1String("AdaptationSet"))
            continue;
        ++setIndex;
        QUrl asBase;
        if (!base(as, periodBase, &asBase))
            return false;
        // Copies, so each set starts from the period's values and one set's overrides never reach
        // the next.
        Addressing aTpl = pTpl, aList = pList, aBase = pBase;
        Merge(&aTpl, as.child("SegmentTemplate"));
        Merge(&aList, as.child("SegmentList"));
        Merge(&aBase, as.child("SegmentBase"));
        const bool asProtected = as.child("ContentProtection") != nullptr;
        for (const Node &rep : as.kids) {
            if (rep.name != QLatin1String("Representation"))
                continue;
            DashRepresentation d;
            d.adaptationSet = setIndex;
            d.id = rep.attr("id");
            // Each of these is taken from the representation when it has the attribute, else from
            // its AdaptationSet.
            d.mimeType = rep.has("mimeType") ? rep.attr("mimeType") : as.attr("mimeType");
            d.codecs = rep.has("codecs") ? rep.attr("codecs") : as.attr("codecs");
            d.contentType = ContentType(as.attr("contentType"), d.mimeType, d.codecs);
            d.language = rep.has("lang") ? rep.attr("lang") : as.attr("lang");
            // The representation's first Role, else the set's first; value is empty when there is
            // none.
            const Node *role = rep.child("Role") ? rep.child("Role") : as.child("Role");
            d.role = role ? role->attr("value") : QString();
            qint64 w = 0, h = 0;
            // Bandwidth is read only from the representation; an absent one is 0.
            if (!number(rep.has("bandwidth") ? rep.attr("bandwidth") : QString(), 0, &d.bandwidth, "bandwidth")
                || !number(rep.has("width") ? rep.attr("width") : as.attr("width"), 0, &w, "width")
                || !number(rep.has("height") ? rep.attr("height") : as.attr("height"), 0, &h, "height"))
                return false;
            if (w > kMaxDimension || h > kMaxDimension)
                return fail(QStringLiteral("bad width or height"));
            d.width = int(w);
            d.height = int(h);
            d.isProtected = asProtected || rep.child("ContentProtection");
            QUrl repBase;
            if (!base(rep, asBase, &repBase))
                return false;
            Addressing rTpl = aTpl, rList = aList, rBase = aBase;
            Merge(&rTpl, rep.child("SegmentTemplate"));
            Merge(&rList, rep.child("SegmentList"));
            Merge(&rBase, rep.child("SegmentBase"));
            // The addressing written closest to the representation wins.
            if (rep.child("SegmentList") || (rep.child("SegmentBase") && !rep.child("SegmentTemplate")))
                rTpl.present = false;
            if (rep.child("SegmentBase") && !rep.child("SegmentList"))
                rList.present = false;
            if (!representation(rep, repBase, rTpl, rList, rBase, &d))
                return false;
            // A live period may have nothing available yet; a static one
            // must have something.
            if (d.segments.isEmpty() && !out_->live)
                return fail(QStringLiteral("representation without segments"));
            out_->isProtected = out_->isProtected || d.isProtected;
            out->representations.append(d);
        }
    }

    // Video: the largest width times height, with higher bandwidth breaking ties; audio: the
    // highest bandwidth. On a full tie the earlier one stays; the indexes refer to this period's
    // representations.
    for (int i = 0; i < out->representations.size(); ++i) {
        const DashRepresentation &d = out->representations.at(i);
        if (d.contentType == QLatin1String("video")) {
            if (out->defaultVideo < 0) {
                out->defaultVideo = i;
                continue;
            }
            const DashRepresentation &b = out->representations.at(out->defaultVideo);
            const qint64 area = qint64(d.width) * d.height, bestArea = qint64(b.width) * b.height;
            if (area > bestArea || (area == bestArea && d.bandwidth > b.bandwidth))
                out->defaultVideo = i;
        } else if (d.contentType == QLatin1String("audio")) {
            if (out->defaultAudio < 0 || d.bandwidth > out->representations.at(out->defaultAudio).bandwidth)
                out->defaultAudio = i;
        }
    }
    return true;
}

} // namespace

// Example: "PT1H30M" gives 5400 and "P1DT12H" gives 129600; a year counts 365 days and a month 30.
// Units may come in any order or repeat, any number may have a fraction, and "P" or "PT" alone
// fails.
bool ParseIsoDuration(const QString &text, double *seconds)
{
    const QString s = text.trimmed();
    if (s.size() < 3 || s.size() > 64 || s.at(0) != QLatin1Char('P'))
        return false;
    double total = 0;
    bool inTime = false, any = false;
    qsizetype i = 1;
    while (i < s.size()) {
        if (s.at(i) == QLatin1Char('T')) {
            if (inTime)
                return false;
            inTime = true;
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < s.size() && (s.at(i).isDigit() || s.at(i) == QLatin1Char('.')))
            ++i;
        // Every number must be followed by a unit letter.
        if (i == start || i >= s.size())
            return false;
        bool ok = false;
        const double v = s.mid(start, i - start).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        const QChar unit = s.at(i++);
        double scale = 0;
        if (!inTime && unit == QLatin1Char('Y'))
            scale = 365 * 86400.0;
        else if (!inTime && unit == QLatin1Char('M'))
            scale = 30 * 86400.0;
        else if (!inTime && unit == QLatin1Char('W'))
            scale = 7 * 86400.0;
        else if (!inTime && unit == QLatin1Char('D'))
            scale = 86400.0;
        else if (inTime && unit == QLatin1Char('H'))
            scale = 3600.0;
        else if (inTime && unit == QLatin1Char('M'))
            scale = 60.0;
        else if (inTime && unit == QLatin1Char('S'))
            scale = 1.0;
        else
            return false;
        total += v * scale;
        any = true;
        // Checked after each part, so the total never passes kMaxSeconds.
        if (total > kMaxSeconds)
            return false;
    }
    if (!any)
        return false;
    *seconds = total;
    return true;
}

// On failure the result is reset, so no periods or representations from a partial parse reach the
// caller; only url, error and ok = false remain.
DashManifest ParseMpd(const QByteArray &text, const QUrl &manifestUrl, const QDateTime &now)
{
    DashManifest out;
    out.url = manifestUrl;
    Parser p(manifestUrl, now, &out);
    out.ok = p.run(text);
    if (!out.ok) {
        const QString error = out.error;
        out = DashManifest();
        out.url = manifestUrl;
        out.error = error;
    }
    return out;
}

} // namespace streams

namespace streams {

// For a live manifest, picks the segment to start playing from: the point that lies the
// presentation delay before the end of the listed segments, with 3 times the longest segment when
// no delay is given. Example: ten 4 s segments end at 40; with no delay the point is 40 - 12 = 28,
// and the segment covering 28 to 32 is index 7. Static manifests and empty lists give 0.
int DashLiveStartIndex(const DashManifest &m, const DashRepresentation &rep)
{
    if (!m.live || rep.segments.isEmpty())
        return 0;
    double end = 0, longest = 0;
    for (const DashSegment &s : rep.segments) {
        end += s.duration;
        longest = std::max(longest, s.duration);
    }
    // A suggestedPresentationDelay of zero or more is used as given, so 0 starts at the newest
    // segment.
    const double delay = m.suggestedPresentationDelay >= 0 ? m.suggestedPresentationDelay : 3 * longest;
    const double at = end - delay;
    double start = 0;
    for (int i = 0; i < rep.segments.size(); ++i) {
        start += rep.segments.at(i).duration;
        if (at < start - 1e-9) // start is now this segment's end
            return i;
    }
    // Reached when the point lies at or past the end of the listed segments.
    return int(rep.segments.size()) - 1;
}

// Finds wanted again in reps in three passes: the same type, id, size, bandwidth, codecs, mime
// type, language and role; then the same type with the same size, bandwidth and codecs; then the
// nearest of the same type. Returns -1 when no representation has that content type.
int MatchDashRepresentation(const QList<DashRepresentation> &reps, const DashRepresentation &wanted)
{
    auto same = [&](const DashRepresentation &r) {
        return r.width == wanted.width && r.height == wanted.height && r.bandwidth == wanted.bandwidth
                && r.codecs == wanted.codecs;
    };
    for (int i = 0; i < reps.size(); ++i) {
        const DashRepresentation &r = reps.at(i);
        if (r.contentType == wanted.contentType && r.id == wanted.id && same(r) && r.mimeType == wanted.mimeType
            && r.language == wanted.language && r.role == wanted.role)
            return i;
    }
    for (int i = 0; i < reps.size(); ++i)
        if (reps.at(i).contentType == wanted.contentType && same(reps.at(i)))
            return i;
    // Sound and text are told apart by language first; pictures by size.
    const bool byLanguage = wanted.contentType != QLatin1String("video");
    int best = -1;
    qint64 bestKey[3] = {0, 0, 0};
    for (int i = 0; i < reps.size(); ++i) {
        const DashRepresentation &r = reps.at(i);
        if (r.contentType != wanted.contentType)
            continue;
        // Keys compare in order. Example: wanted audio "en" at 128000 against "fr" at 128000,
        // giving (1, 0, 0), and "en" at 96000, giving (0, 0, 32000): the English one wins. Video
        // compares height difference, then width difference, then bandwidth difference.
        const qint64 key[3] = {byLanguage ? qint64(r.language != wanted.language) : qAbs(qint64(r.height) - wanted.height),
                               byLanguage ? 0 : qAbs(qint64(r.width) - wanted.width), qAbs(r.bandwidth - wanted.bandwidth)};
        // A strictly smaller key is needed to replace best, so the earliest of equal candidates is
        // kept.
        if (best < 0 || std::lexicographical_compare(key, key + 3, bestKey, bestKey + 3)) {
            best = i;
            std::copy(key, key + 3, bestKey);
        }
    }
    return best;
}

} // namespace streams
