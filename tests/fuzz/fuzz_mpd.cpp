// The DASH manifest parser on arbitrary text: no crash, and what it accepts
// keeps its promises (web URLs only, bounded segment count, sane ranges).
#include "streams/MpdManifest.h"

#include <cstdint>
#include <cstdlib>

using namespace streams;

// A rejected manifest carries an error and no representations. An accepted one keeps each
// representation's segment list within kMaxStreamSegments and uses web URLs only. Its byte ranges
// have positive lengths, its default indices stay below the representation count, and it has
// exactly periodCount entries in periods.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    const DashManifest m = ParseMpd(in, QUrl(QStringLiteral("http://h.test/a/manifest.mpd")));
    double seconds = 0;
    // The first 80 bytes go through ParseIsoDuration only to check it does not crash; its result
    // and return value are not checked.
    ParseIsoDuration(QString::fromUtf8(in.left(80)), &seconds);
    if (!m.ok) {
        if (m.error.isEmpty() || !m.representations.isEmpty())
            std::abort();
        return 0;
    }
    for (const DashRepresentation &r : m.representations) {
        // A live period may have nothing available yet.
        if ((r.segments.isEmpty() && !m.live) || r.segments.size() > kMaxStreamSegments)
            std::abort();
        if (!r.initUrl.isEmpty() && !IsStreamUrl(r.initUrl))
            std::abort();
        for (const DashSegment &s : r.segments)
            if (!IsStreamUrl(s.url) || s.duration < 0 || (s.range.isSet() && s.range.length <= 0))
                std::abort();
    }
    // Only the upper bound is checked, so a negative default index passes.
    if (m.defaultVideo >= m.representations.size() || m.defaultAudio >= m.representations.size())
        std::abort();
    if (m.periods.size() != m.periodCount || m.periods.isEmpty())
        std::abort();
    // total counts segments across every period's representations. The bound at the end allows
    // four times the per-representation cap.
    qint64 total = 0;
    for (const DashPeriod &p : m.periods) {
        for (const DashRepresentation &r : p.representations) {
            total += r.segments.size();
            const int start = DashLiveStartIndex(m, r);
            if (start < 0 || (start > 0 && start >= r.segments.size()))
                std::abort();
            // Each representation must find a match within its own period's list, not the
            // top-level one.
            if (MatchDashRepresentation(p.representations, r) < 0)
                std::abort();
        }
    }
    if (total > 4 * qint64(kMaxStreamSegments))
        std::abort();
    return 0;
}
