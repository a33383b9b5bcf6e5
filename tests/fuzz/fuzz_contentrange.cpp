// The parsers of what servers send and of the range map beside a .part: no
// crash on any input, every accepted answer is consistent, and an accepted
// map reads back the same from what it writes.
#include "download/DownloadParse.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>

using namespace download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), int(size));

    ContentRange r;
    if (ParseContentRange(in, &r)) {
        if (r.first >= 0 && (r.last < r.first || (r.total >= 0 && r.last >= r.total)))
            abort();
        if (r.first < 0 && (r.last != -1 || r.total < 0))
            abort();
    }

    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    if (ParseRetryAfter(in, now) < -1)
        abort();

    PartMap m;
    if (ParsePartMap(in, &m)) {
        qint64 at = -1;
        for (const ByteRange &b : m.done) {
            if (b.begin <= at || b.end <= b.begin || (m.total >= 0 && b.end > m.total))
                abort();
            at = b.end;
        }
        PartMap again;
        if (!ParsePartMap(SerializePartMap(m), &again) || !(again.done == m.done) || again.url != m.url)
            abort();
        // The gaps and the done ranges tile the whole length.
        if (m.total >= 0) {
            qint64 sum = m.doneBytes();
            for (const ByteRange &g : m.missing())
                sum += g.end - g.begin;
            if (sum != m.total)
                abort();
        }
    }
    return 0;
}
