// The HLS playlist parser on arbitrary text: no crash, and what it accepts
// keeps its promises (web URLs only, bounded segment count, sane ranges).
#include "streams/M3u8Playlist.h"

#include <cstdint>
#include <cstdlib>

using namespace streams;

// Each input must meet these rules. A rejected playlist carries an error and no segments or
// variants. An accepted one stays within kMaxStreamSegments, and every URL it yields passes
// IsStreamUrl.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    // The fixed base URL gives relative entries something to resolve against, so each resulting
    // URL can be checked with IsStreamUrl.
    const HlsPlaylist p = ParseM3u8(in, QUrl(QStringLiteral("http://h.test/a/list.m3u8")));
    if (!p.ok) {
        if (p.error.isEmpty() || !p.segments.isEmpty() || !p.variants.isEmpty())
            std::abort();
        return 0;
    }
    if (p.segments.size() > kMaxStreamSegments)
        std::abort();
    for (const HlsSegment &s : p.segments) {
        // A byte range counts only when isSet(): its offset must not be negative and end() must
        // not come before it.
        if (!IsStreamUrl(s.url) || s.duration < 0 || (s.range.isSet() && (s.range.offset < 0 || s.range.end() < s.range.offset)))
            std::abort();
        if ((s.key.method == HlsKeyMethod::Aes128 && !IsStreamUrl(s.key.url)) || (s.map.isSet() && !IsStreamUrl(s.map.url)))
            std::abort();
        // Any segment whose key method is not None must yield a 16-byte IV, the AES block size.
        if (HlsSegmentIv(s).size() != 16 && s.key.method != HlsKeyMethod::None)
            std::abort();
    }
    for (const HlsVariant &v : p.variants)
        if (!IsStreamUrl(v.url))
            std::abort();
    // A master playlist must always offer a default variant, and that variant's refersToPlaylist
    // flag must be clear.
    const int best = DefaultHlsVariant(p.variants);
    if (p.isMaster && (best < 0 || p.variants.at(best).refersToPlaylist))
        std::abort();
    if (best >= 0) {
        HlsVariantLabel(p.variants.at(best));
        // Matching the chosen variant against the same list must find an entry again, and that
        // entry must not be refersToPlaylist.
        const int same = MatchHlsVariant(p.variants, p.variants.at(best));
        if (same < 0 || p.variants.at(same).refersToPlaylist)
            std::abort();
    }
    // The live start index is 0 or a valid index into segments, so 0 still passes when the list is
    // empty.
    const int start = HlsLiveStartIndex(p);
    if (start < 0 || (start > 0 && start >= p.segments.size()))
        std::abort();
    return 0;
}
