#include "streams/StreamPlan.h"

#include "streams/MediaLanguage.h"

#include <QHash>

namespace streams {

namespace {

bool isDrm(const HlsKey &key)
{
    return key.method == HlsKeyMethod::Protected
           || (!key.keyFormat.isEmpty() && key.keyFormat != QLatin1String("identity"));
}

bool roomFor(const QList<StreamUnit> &units, QString *error)
{
    if (units.size() < kMaxStreamSegments)
        return true;
    *error = QStringLiteral("more than %1 segments").arg(kMaxStreamSegments);
    return false;
}

QString periodKey(const DashPeriod &p, int index)
{
    return p.id.isEmpty() ? QStringLiteral("#%1@%2").arg(index).arg(p.start) : p.id;
}

} // namespace

int ChooseHlsVariant(const HlsPlaylist &master, const WantedVariant &wanted)
{
    if (!wanted.urlOrId.isEmpty()) {
        const QUrl url = master.url.resolved(QUrl(wanted.urlOrId));
        for (int i = 0; i < master.variants.size(); ++i)
            if (master.variants[i].url == url && !master.variants[i].refersToPlaylist)
                return i;
    }
    if (wanted.hasTraits()) {
        HlsVariant v;
        v.width = wanted.width;
        v.height = wanted.height;
        v.bandwidth = wanted.bandwidth;
        v.codecs = wanted.codecs;
        v.audioGroup = wanted.audioGroup;
        return MatchHlsVariant(master.variants, v);
    }
    // An offer without traits names its variant by URL only: a re-signed
    // master has none with that URL, and another quality is no answer.
    if (!wanted.urlOrId.isEmpty())
        return -1;
    return DefaultHlsVariant(master.variants);
}

bool AddHlsUnits(QList<StreamUnit> &units, PlanCursor &cursor, const HlsPlaylist &p, bool fromStart, QString *error)
{
    if (p.isProtected) {
        *error = QStringLiteral("protected stream");
        return false;
    }
    for (const HlsSegment &s : p.segments) {
        if (isDrm(s.key)) {
            *error = QStringLiteral("protected stream");
            return false;
        }
        if (IsInsecureFrom(p.url, s.url) || (s.map.isSet() && IsInsecureFrom(p.url, s.map.url))
            || (s.key.method == HlsKeyMethod::Aes128 && IsInsecureFrom(p.url, s.key.url))) {
            *error = QStringLiteral("insecure stream URL");
            return false;
        }
    }
    int first = 0;
    if (!cursor.started && p.live && !fromStart)
        first = HlsLiveStartIndex(p);
    cursor.started = true;
    bool pendingBreak = false;
    for (int i = first; i < p.segments.size(); ++i) {
        const HlsSegment &s = p.segments[i];
        if (cursor.lastSequence >= 0 && s.sequence <= cursor.lastSequence)
            continue;
        cursor.lastSequence = s.sequence;
        if (s.gap) {
            // Nothing to fetch; the time line keeps the hole.
            pendingBreak = pendingBreak || s.discontinuity;
            continue;
        }
        if (!roomFor(units, error))
            return false;
        // Time stamps start over after a discontinuity or a new init section.
        bool runBreak = !units.isEmpty()
                        && (pendingBreak || s.discontinuity
                            || (s.map.isSet() && s.map.url != cursor.lastMap && !cursor.lastMap.isEmpty()));
        pendingBreak = false;
        const QString seq = QString::number(s.sequence);
        if (s.map.isSet() && s.map.url != cursor.lastMap) {
            StreamUnit init;
            init.newRun = runBreak;
            runBreak = false;
            init.url = s.map.url;
            init.range = s.map.range;
            init.key = QStringLiteral("i") + seq;
            if (s.key.method == HlsKeyMethod::Aes128) {
                init.keyUrl = s.key.url;
                init.iv = HlsSegmentIv(s);
            }
            units.append(init);
            cursor.lastMap = s.map.url;
        }
        StreamUnit u;
        u.url = s.url;
        u.range = s.range;
        u.duration = s.duration;
        u.newRun = runBreak;
        u.key = QStringLiteral("s") + seq;
        if (s.key.method == HlsKeyMethod::Aes128) {
            u.keyUrl = s.key.url;
            u.iv = HlsSegmentIv(s);
        }
        units.append(u);
    }
    return true;
}

bool AddDashUnits(QList<StreamUnit> &units, PlanCursor &cursor, const DashManifest &m, bool fromStart, QString *error)
{
    // A live recording starts in the last period, near its live edge.
    const bool liveStart = !cursor.started && m.live && !fromStart;
    cursor.started = true;
    const int lastPeriod = int(m.periods.size()) - 1;
    for (int pi = 0; pi <= lastPeriod; ++pi) {
        const DashPeriod &period = m.periods[pi];
        const int r = MatchDashRepresentation(period.representations, cursor.wanted);
        const bool skipped = liveStart && pi < lastPeriod;
        if (r < 0 && skipped)
            continue;
        if (r < 0) {
            *error = QStringLiteral("no matching representation in period %1").arg(pi + 1);
            return false;
        }
        const DashRepresentation &rep = period.representations[r];
        if (rep.isProtected) {
            *error = QStringLiteral("protected stream");
            return false;
        }
        if (IsInsecureFrom(m.url, rep.initUrl)) {
            *error = QStringLiteral("insecure stream URL");
            return false;
        }
        for (const DashSegment &s : rep.segments)
            if (IsInsecureFrom(m.url, s.url)) {
                *error = QStringLiteral("insecure stream URL");
                return false;
            }
        const QString pk = periodKey(period, pi);
        const int first = skipped ? int(rep.segments.size()) : liveStart ? DashLiveStartIndex(m, rep) : 0;
        for (int si = 0; si < rep.segments.size(); ++si) {
            const DashSegment &s = rep.segments[si];
            const QString key = pk + QLatin1Char('/') + QString::number(s.number) + QLatin1Char('/') + QString::number(s.time)
                                + QLatin1Char('/') + QString::number(s.range.offset);
            if (cursor.seen.contains(key))
                continue;
            cursor.seen.insert(key);
            if (si < first)
                continue;
            if (!roomFor(units, error))
                return false;
            bool runBreak = false;
            if (cursor.lastPeriod != pk) {
                // Each period begins with its own init section and time line.
                runBreak = !units.isEmpty();
                cursor.lastPeriod = pk;
                if (!rep.initUrl.isEmpty()) {
                    StreamUnit init;
                    init.url = rep.initUrl;
                    init.range = rep.initRange;
                    init.newRun = runBreak;
                    init.key = pk + QStringLiteral("/init");
                    units.append(init);
                    runBreak = false;
                }
            }
            StreamUnit u;
            u.url = s.url;
            u.range = s.range;
            u.duration = s.duration;
            u.newRun = runBreak;
            u.key = key;
            units.append(u);
        }
    }
    if (!m.live)
        cursor.seen.clear();
    return true;
}

bool ResignUnits(QList<StreamUnit> &units, int from, const QList<StreamUnit> &fresh)
{
    QHash<QString, int> byKey;
    for (int i = 0; i < fresh.size(); ++i)
        byKey.insert(fresh[i].key, i);
    QList<StreamUnit> next = units;
    for (int i = qMax(0, from); i < next.size(); ++i) {
        const auto it = byKey.constFind(next[i].key);
        if (it == byKey.constEnd())
            return false;
        const StreamUnit &f = fresh[*it];
        next[i].url = f.url;
        next[i].range = f.range;
        next[i].keyUrl = f.keyUrl;
        next[i].iv = f.iv;
    }
    units = next;
    return true;
}

namespace {

// Index of the best candidate by rank (lower first), ties to the earlier.
template <typename Rank>
int bestOf(int count, Rank rank)
{
    int best = -1, bestRank = 0;
    for (int i = 0; i < count; ++i) {
        const int r = rank(i);
        if (r >= 0 && (best < 0 || r < bestRank)) {
            best = i;
            bestRank = r;
        }
    }
    return best;
}

} // namespace

int ChooseHlsSubtitles(const HlsPlaylist &master, const HlsVariant &variant, const QString &language)
{
    if (variant.subtitlesGroup.isEmpty())
        return -1;
    // IMSC or WebVTT inside fMP4 segments: not text this engine can join.
    const QString codecs = variant.codecs.toLower();
    if (codecs.contains(QLatin1String("stpp")) || codecs.contains(QLatin1String("wvtt")))
        return -1;
    const auto &rs = master.renditions;
    auto usable = [&](int i) {
        const HlsRendition &r = rs.at(i);
        return r.type == QLatin1String("SUBTITLES") && r.groupId == variant.subtitlesGroup && IsStreamUrl(r.url);
    };
    bool inLanguage = false;
    for (int i = 0; i < rs.size(); ++i)
        inLanguage = inLanguage || (usable(i) && SameLanguage(rs.at(i).language, language));
    return bestOf(int(rs.size()), [&](int i) {
        if (!usable(i) || (inLanguage && !SameLanguage(rs.at(i).language, language)))
            return -1;
        const HlsRendition &r = rs.at(i);
        return (r.forced ? 3 : 0) + (r.isDefault ? 0 : r.autoselect ? 1 : 2);
    });
}

int ChooseDashSubtitles(const QList<DashRepresentation> &reps, const QString &language)
{
    auto usable = [&](int i) {
        const DashRepresentation &r = reps.at(i);
        return r.contentType == QLatin1String("text") && r.mimeType.trimmed().toLower() == QLatin1String("text/vtt")
               && !r.isProtected && !r.segments.isEmpty();
    };
    bool inLanguage = false;
    for (int i = 0; i < reps.size(); ++i)
        inLanguage = inLanguage || (usable(i) && SameLanguage(reps.at(i).language, language));
    return bestOf(int(reps.size()), [&](int i) {
        if (!usable(i) || (inLanguage && !SameLanguage(reps.at(i).language, language)))
            return -1;
        const QString role = reps.at(i).role;
        if (role == QLatin1String("forced-subtitle"))
            return 2;
        return role.isEmpty() || role == QLatin1String("main") || role == QLatin1String("subtitle") ? 0 : 1;
    });
}

} // namespace streams
