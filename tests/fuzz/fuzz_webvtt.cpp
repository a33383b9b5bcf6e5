// The WebVTT join on arbitrary segments: no crash, the bounds hold, and
// what it writes reads back to itself, so ffmpeg gets well-formed text.
#include "streams/WebVttJoiner.h"

#include <cstdint>
#include <cstdlib>

using namespace streams;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    // "S" and a byte first pick the video's start; a NUL ends a segment.
    qint64 start = -1;
    if (size >= 2 && data[0] == 'S') {
        start = qint64(data[1]) * 90000;
        in.remove(0, 2);
    }
    const QList<QByteArray> segments = in.split('\0');
    WebVttJoiner join(start);
    for (const QByteArray &s : segments)
        join.Add(s);
    if (join.CueCount() > kMaxVttCues)
        std::abort();
    const QByteArray out = join.Result();
    if (!out.startsWith("WEBVTT\n\n") || out.contains('\0') || out.contains('\r'))
        std::abort();
    WebVttJoiner again;
    if (!again.Add(out) || again.Result() != out || again.CueCount() != join.CueCount())
        std::abort();
    return 0;
}
