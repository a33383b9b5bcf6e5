// The DASH manifest parser on arbitrary text: no crash, and what it accepts
// keeps its promises (web URLs only, bounded segment count, sane ranges).
#include "streams/MpdManifest.h"

#include <cstdint>
#include <cstdlib>

using namespace streams;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    const DashManifest m = ParseMpd(in, QUrl(QStringLiteral("http://h.test/a/manifest.mpd")));
    double seconds = 0;
    ParseIsoDuration(QString::fromUtf8(in.left(80)), &seconds);
    if (!m.ok) {
        if (m.error.isEmpty() || !m.representations.isEmpty())
            std::abort();
        return 0;
    }
    for (const DashRepresentation &r : m.representations) {
        if (r.segments.isEmpty() || r.segments.size() > kMaxStreamSegments)
            std::abort();
        if (!r.initUrl.isEmpty() && !IsStreamUrl(r.initUrl))
            std::abort();
        for (const DashSegment &s : r.segments)
            if (!IsStreamUrl(s.url) || s.duration < 0 || (s.range.isSet() && s.range.length <= 0))
                std::abort();
    }
    if (m.defaultVideo >= m.representations.size() || m.defaultAudio >= m.representations.size())
        std::abort();
    return 0;
}
