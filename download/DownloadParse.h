#pragma once
// Bounded parsers for what servers send and for the range map kept beside a
// partial download. All input is untrusted; none of these touch the network
// or the disk.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

namespace download {

// "bytes A-B/T" or "bytes A-B/*" of a 206 answer; "bytes */T" of a 416.
struct ContentRange
{
    qint64 first = -1; // -1 for the unsatisfied form
    qint64 last = -1;  // inclusive
    qint64 total = -1; // -1 when the server writes "*"
};
// False for anything that is not exactly one well-formed range.
bool ParseContentRange(const QByteArray &value, ContentRange *out);

// Milliseconds to wait from a Retry-After value: delta seconds or an HTTP
// date (compared with now). -1 when the value is neither. A date in the past
// gives 0; large values stay as they are for the caller to cap.
qint64 ParseRetryAfter(const QByteArray &value, const QDateTime &now);

// Half-open byte interval [begin, end).
struct ByteRange
{
    qint64 begin = 0;
    qint64 end = 0;
    bool operator==(const ByteRange &o) const { return begin == o.begin && end == o.end; }
};

// What is known about a partial download: the URL it belongs to, the
// validators of the first answer, the entity length and which bytes of the
// .part are final.
struct PartMap
{
    QByteArray url; // PartMapUrl of the download; empty in maps of older versions
    QByteArray etag;
    QByteArray lastModified;
    qint64 total = -1; // -1 while the length is unknown
    QList<ByteRange> done; // sorted, disjoint, non-adjacent, inside [0, total)

    qint64 doneBytes() const;
    // The gaps of done inside [0, total); empty when total is unknown.
    QList<ByteRange> missing() const;
    // Adds [begin, end) and keeps done sorted and merged.
    void addDone(qint64 begin, qint64 end);
};

// What a .part records of its URL: scheme, host, port and path. The query
// is left out, since a signed URL changes it between two fetches of one file.
QByteArray PartMapUrl(const QUrl &url);

QByteArray SerializePartMap(const PartMap &map);
// False (and *out untouched) for anything this program did not write:
// another version, a broken line, ranges out of order or outside the length.
// A map of the version before reads with an empty url.
bool ParsePartMap(const QByteArray &text, PartMap *out);

} // namespace download
