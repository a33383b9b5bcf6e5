#include "streams/MpdManifest.h"

#include <QHash>
#include <QXmlStreamReader>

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
// Big enough for 90 kHz times over decades, small enough that sums of a few
// of them cannot overflow.
constexpr qint64 kMaxNumber = qint64(1) << 60;
constexpr qint64 kMaxDimension = 100000;

// The manifest elements this parser reads, nested as the schema allows; all
// others are skipped unread, which also bounds the depth.
struct Node
{
    QString name;
    QHash<QString, QString> attrs;
    QString text;
    std::vector<Node> kids;

    const Node *child(const char *n) const
    {
        for (const Node &k : kids)
            if (k.name == QLatin1String(n))
                return &k;
        return nullptr;
    }
    bool has(const char *n) const { return attrs.contains(QLatin1String(n)); }
    QString attr(const char *n) const { return attrs.value(QLatin1String(n)); }
};

bool Allowed(const QString &parent, QStringView child)
{
    static const QHash<QString, QStringList> kids = {
        {QStringLiteral("MPD"), {QStringLiteral("BaseURL"), QStringLiteral("Period")}},
        {QStringLiteral("Period"),
         {QStringLiteral("BaseURL"), QStringLiteral("AdaptationSet"), QStringLiteral("SegmentTemplate"),
          QStringLiteral("SegmentList"), QStringLiteral("SegmentBase")}},
        {QStringLiteral("AdaptationSet"),
         {QStringLiteral("BaseURL"), QStringLiteral("Representation"), QStringLiteral("SegmentTemplate"),
          QStringLiteral("SegmentList"), QStringLiteral("SegmentBase"), QStringLiteral("ContentProtection")}},
        {QStringLiteral("Representation"),
         {QStringLiteral("BaseURL"), QStringLiteral("SegmentTemplate"), QStringLiteral("SegmentList"),
          QStringLiteral("SegmentBase"), QStringLiteral("ContentProtection")}},
        {QStringLiteral("SegmentTemplate"), {QStringLiteral("SegmentTimeline"), QStringLiteral("Initialization")}},
        {QStringLiteral("SegmentList"),
         {QStringLiteral("SegmentTimeline"), QStringLiteral("Initialization"), QStringLiteral("SegmentURL")}},
        {QStringLiteral("SegmentBase"), {QStringLiteral("Initialization")}},
        {QStringLiteral("SegmentTimeline"), {QStringLiteral("S")}},
    };
    const auto it = kids.constFind(parent);
    return it != kids.constEnd() && it->contains(child.toString());
}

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
    const qsizetype dash = s.indexOf(QLatin1Char('-'));
    if (dash < 0 || !IsDigits(s.left(dash).trimmed()) || !IsDigits(s.mid(dash + 1).trimmed()))
        return false;
    const qint64 first = s.left(dash).trimmed().toLongLong();
    const qint64 last = s.mid(dash + 1).trimmed().toLongLong();
    if (last < first || last == std::numeric_limits<qint64>::max())
        return false;
    out->offset = first;
    out->length = last - first + 1;
    return true;
}

// SegmentTemplate values after inheritance from Period and AdaptationSet.
struct Addressing
{
    bool present = false;
    QString media;
    QString initialization;
    const Node *initNode = nullptr; // <Initialization> of a list or base
    QString startNumber, timescale, duration, presentationTimeOffset;
    const Node *timeline = nullptr;
    const Node *urlOwner = nullptr; // the SegmentList holding SegmentURLs
};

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

class Parser
{
public:
    Parser(const QUrl &url, DashManifest *out) : url_(url), out_(out) {}
    bool run(const QByteArray &text);

private:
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

    QUrl url_;
    DashManifest *out_;
    qint64 nodes_ = 0;
    qint64 segmentsTotal_ = 0;
    double periodDuration_ = -1;
};

bool Parser::read(QXmlStreamReader &r, Node *node)
{
    node->name = r.name().toString();
    for (const QXmlStreamAttribute &a : r.attributes())
        node->attrs.insert(a.name().toString(), a.value().toString());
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

bool Parser::reserve(qint64 count)
{
    if (count > kMaxStreamSegments)
        return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
    segmentsTotal_ += count;
    if (segmentsTotal_ > kMaxTotalSegments)
        return fail(QStringLiteral("manifest has too many segments"));
    return true;
}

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
            if (f.size() < 2 || !f.endsWith(QLatin1Char('d')))
                return fail(QStringLiteral("bad template format"));
            const QString w = f.chopped(1);
            if (!IsDigits(w) || w.toInt() > 32)
                return fail(QStringLiteral("bad template format"));
            width = w.toInt();
        }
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

bool Parser::representation(const Node &rep, const QUrl &repBase, const Addressing &tpl, const Addressing &list,
                            const Addressing &segBase, DashRepresentation *out)
{
    const Addressing &a = tpl.present ? tpl : list;
    const bool isTemplate = tpl.present;
    Q_UNUSED(rep);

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
        return reserve(1) && addSegment(QString(), 1, 0, std::max(periodDuration_, 0.0), StreamByteRange());
    }

    qint64 timescale = 1, startNumber = 1, duration = 0, pto = 0;
    if (!number(a.timescale, 1, &timescale, "timescale") || !number(a.startNumber, 1, &startNumber, "startNumber")
        || !number(a.duration, 0, &duration, "segment duration")
        || !number(a.presentationTimeOffset, 0, &pto, "presentationTimeOffset"))
        return false;
    if (timescale <= 0)
        return fail(QStringLiteral("bad timescale"));

    // Initialization.
    QString initRef;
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
        qint64 time;
        qint64 duration;
    };
    std::vector<Slot> timeline;
    if (a.timeline) {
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
                // Up to the next S@t, or to the end of the period.
                qint64 end = 0;
                if (k + 1 < ss.size() && ss[k + 1].has("t")) {
                    if (!number(ss[k + 1].attr("t"), 0, &end, "S@t"))
                        return false;
                } else if (periodDuration_ > 0) {
                    const double e = double(pto) + periodDuration_ * double(timescale);
                    if (e > double(kMaxNumber))
                        return fail(QStringLiteral("timeline too long"));
                    end = qint64(std::llround(e));
                } else {
                    return fail(QStringLiteral("open timeline repeat without an end"));
                }
                count = end > t ? (end - t + d - 1) / d : 0;
            } else if (!r.isEmpty()) {
                qint64 reps = 0;
                if (!number(r, 0, &reps, "S@r"))
                    return false;
                count = reps + 1;
            }
            if (count > kMaxStreamSegments || qint64(timeline.size()) + count > kMaxStreamSegments)
                return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
            if (d > (kMaxNumber - t) / std::max<qint64>(count, 1))
                return fail(QStringLiteral("timeline times overflow"));
            for (qint64 j = 0; j < count; ++j) {
                timeline.push_back({t, d});
                t += d;
            }
        }
    }

    if (isTemplate) {
        if (a.media.isEmpty())
            return fail(QStringLiteral("segment template without media"));
        qint64 count = qint64(timeline.size());
        if (!a.timeline) {
            if (duration <= 0)
                return fail(QStringLiteral("segment template without duration or timeline"));
            if (periodDuration_ <= 0)
                return fail(QStringLiteral("no period duration for the segment template"));
            const double c = std::ceil(periodDuration_ * double(timescale) / double(duration) - 1e-9);
            if (c > kMaxStreamSegments)
                return fail(QStringLiteral("more than %1 segments").arg(kMaxStreamSegments));
            count = qint64(c);
            if (duration > (kMaxNumber - pto) / std::max<qint64>(count, 1))
                return fail(QStringLiteral("segment times overflow"));
            const double total = periodDuration_;
            for (qint64 j = 0; j < count; ++j)
                timeline.push_back({pto + j * duration,
                                 std::min(duration, qint64(std::llround(total * timescale)) - j * duration)});
        }
        if (!reserve(count))
            return false;
        QString ref;
        for (qint64 j = 0; j < count; ++j) {
            const Slot &s = timeline[size_t(j)];
            if (!expand(a.media, *out, startNumber + j, s.time, &ref)
                || !addSegment(ref, startNumber + j, s.time, double(std::max<qint64>(s.duration, 0)) / timescale,
                               StreamByteRange()))
                return false;
        }
        return true;
    }

    // SegmentList.
    const std::vector<Node> empty;
    const std::vector<Node> &items = a.urlOwner ? a.urlOwner->kids : empty;
    qint64 count = 0;
    for (const Node &n : items)
        count += n.name == QLatin1String("SegmentURL") ? 1 : 0;
    if (!reserve(count))
        return false;
    qint64 j = 0;
    for (const Node &n : items) {
        if (n.name != QLatin1String("SegmentURL"))
            continue;
        StreamByteRange range;
        if (n.has("mediaRange") && !ParseRange(n.attr("mediaRange"), &range))
            return fail(QStringLiteral("bad mediaRange"));
        const qint64 time = size_t(j) < timeline.size() ? timeline[size_t(j)].time : j * duration;
        const qint64 d = size_t(j) < timeline.size() ? timeline[size_t(j)].duration : duration;
        if (!addSegment(n.attr("media"), startNumber + j, time, double(d) / timescale, range))
            return false;
        ++j;
    }
    return true;
}

bool Parser::run(const QByteArray &text)
{
    if (text.size() > kMaxStreamTextBytes)
        return fail(QStringLiteral("manifest too large"));
    QXmlStreamReader r(text);
    Node root;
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
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        return fail(QStringLiteral("malformed manifest: %1").arg(r.errorString()));

    const QString type = root.attr("type");
    if (type == QLatin1String("dynamic"))
        out_->live = true;
    else if (!type.isEmpty() && type != QLatin1String("static"))
        return fail(QStringLiteral("bad MPD type"));
    if (root.has("mediaPresentationDuration") && !ParseIsoDuration(root.attr("mediaPresentationDuration"), &out_->duration))
        return fail(QStringLiteral("bad mediaPresentationDuration"));

    QUrl mpdBase;
    if (!base(root, url_, &mpdBase))
        return false;
    const Node *period = nullptr;
    const Node *next = nullptr;
    for (const Node &k : root.kids) {
        if (k.name != QLatin1String("Period"))
            continue;
        ++out_->periodCount;
        if (!period)
            period = &k;
        else if (!next)
            next = &k;
    }
    if (!period)
        return fail(QStringLiteral("manifest without a period"));

    double start = 0;
    if (period->has("start") && !ParseIsoDuration(period->attr("start"), &start))
        return fail(QStringLiteral("bad Period start"));
    if (period->has("duration")) {
        if (!ParseIsoDuration(period->attr("duration"), &periodDuration_))
            return fail(QStringLiteral("bad Period duration"));
    } else if (next && next->has("start")) {
        double nextStart = 0;
        if (!ParseIsoDuration(next->attr("start"), &nextStart))
            return fail(QStringLiteral("bad Period start"));
        periodDuration_ = nextStart - start;
    } else if (out_->duration >= 0 && !next) {
        periodDuration_ = out_->duration - start;
    }

    QUrl periodBase;
    if (!base(*period, mpdBase, &periodBase))
        return false;
    Addressing pTpl, pList, pBase;
    Merge(&pTpl, period->child("SegmentTemplate"));
    Merge(&pList, period->child("SegmentList"));
    Merge(&pBase, period->child("SegmentBase"));

    int setIndex = -1;
    for (const Node &as : period->kids) {
        if (as.name != QLatin1String("AdaptationSet"))
            continue;
        ++setIndex;
        QUrl asBase;
        if (!base(as, periodBase, &asBase))
            return false;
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
            d.mimeType = rep.has("mimeType") ? rep.attr("mimeType") : as.attr("mimeType");
            d.codecs = rep.has("codecs") ? rep.attr("codecs") : as.attr("codecs");
            d.contentType = as.attr("contentType");
            if (d.contentType.isEmpty())
                d.contentType = d.mimeType.section(QLatin1Char('/'), 0, 0);
            qint64 w = 0, h = 0;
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
            if (d.segments.isEmpty())
                return fail(QStringLiteral("representation without segments"));
            out_->isProtected = out_->isProtected || d.isProtected;
            out_->representations.append(d);
        }
    }
    if (out_->representations.isEmpty())
        return fail(QStringLiteral("manifest without representations"));

    for (int i = 0; i < out_->representations.size(); ++i) {
        const DashRepresentation &d = out_->representations.at(i);
        if (d.contentType == QLatin1String("video")) {
            if (out_->defaultVideo < 0) {
                out_->defaultVideo = i;
                continue;
            }
            const DashRepresentation &b = out_->representations.at(out_->defaultVideo);
            const qint64 area = qint64(d.width) * d.height, bestArea = qint64(b.width) * b.height;
            if (area > bestArea || (area == bestArea && d.bandwidth > b.bandwidth))
                out_->defaultVideo = i;
        } else if (d.contentType == QLatin1String("audio")) {
            if (out_->defaultAudio < 0 || d.bandwidth > out_->representations.at(out_->defaultAudio).bandwidth)
                out_->defaultAudio = i;
        }
    }
    return true;
}

} // namespace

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
        if (total > kMaxSeconds)
            return false;
    }
    if (!any)
        return false;
    *seconds = total;
    return true;
}

DashManifest ParseMpd(const QByteArray &text, const QUrl &manifestUrl)
{
    DashManifest out;
    out.url = manifestUrl;
    Parser p(manifestUrl, &out);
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
