/*
 * Parses the Content-Range and Retry-After values servers send, and reads and writes the range map
 * kept beside a .part. Every parser checks length limits before it does any work and answers false
 * or -1 instead of throwing, and ParsePartMap accepts only the exact line order that
 * SerializePartMap writes.
 */
#include "download/DownloadParse.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace download {

namespace {

constexpr int kMaxMapBytes = 1 << 20;
constexpr int kMaxRanges = 4096;
constexpr int kMaxValidator = 1024;
constexpr int kMaxUrl = 16384;
const QByteArray kMapHeader = QByteArrayLiteral("strimble-part-map 2");
// Read still, so that an older .part is known as one whose URL is unknown.
const QByteArray kOldMapHeader = QByteArrayLiteral("strimble-part-map 1");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal without sign or blanks that fits 63 bits.
bool parseNumber(const char *&p, const char *end, qint64 *out)
{
    if (p == end || !isDigit(*p))
        return false;
    qint64 v = 0;
    while (p != end && isDigit(*p)) {
        const int d = *p - '0';
        // Rejects overflow before it happens: v * 10 + d fits only while v <= (max - d) / 10.
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return false;
        v = v * 10 + d;
        ++p;
    }
    *out = v;
    return true;
}

bool wholeNumber(const QByteArray &s, qint64 *out)
{
    const char *p = s.constData();
    const char *end = p + s.size();
    return parseNumber(p, end, out) && p == end;
}

} // namespace

bool ParseContentRange(const QByteArray &value, ContentRange *out)
{
    const QByteArray v = value.trimmed();
    // The unit is matched without regard to case, and the 200-byte cap bounds the work.
    if (v.size() > 200 || !v.toLower().startsWith("bytes "))
        return false;
    const char *p = v.constData() + 6;
    const char *end = v.constData() + v.size();
    while (p != end && *p == ' ')
        ++p;
    ContentRange r;
    if (p != end && *p == '*') {
        ++p;
        if (p == end || *p++ != '/' || !parseNumber(p, end, &r.total) || p != end)
            return false;
        *out = r;
        return true;
    }
    if (!parseNumber(p, end, &r.first) || p == end || *p++ != '-' || !parseNumber(p, end, &r.last)
        || p == end || *p++ != '/')
        return false;
    if (p != end && *p == '*') {
        ++p;
        r.total = -1;
    } else if (!parseNumber(p, end, &r.total)) {
        return false;
    }
    // The last byte must lie inside the total: "bytes 0-99/100" passes, "bytes 0-100/100" fails.
    if (p != end || r.last < r.first || (r.total >= 0 && r.last >= r.total))
        return false;
    *out = r;
    return true;
}

qint64 ParseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty() || v.size() > 64)
        return -1;
    qint64 seconds = 0;
    // Delta seconds become milliseconds, 120 giving 120000, and a value too large to multiply
    // saturates at the qint64 maximum.
    if (wholeNumber(v, &seconds))
        return seconds > std::numeric_limits<qint64>::max() / 1000 ? std::numeric_limits<qint64>::max()
                                                                    : seconds * 1000;
    // The three date forms HTTP allows, always in English and GMT. The
    // weekday is dropped: it adds nothing, and a two-digit year would make
    // it disagree with the date.
    const QString text = QString::fromLatin1(v).simplified();
    const QLocale c = QLocale::c();
    QDateTime when;
    // A comma marks the two forms that begin with a weekday and a comma; otherwise the weekday is
    // the first word and the rest is tried in the asctime form.
    const int comma = text.indexOf(QLatin1String(", "));
    if (comma > 0) {
        const QString rest = text.mid(comma + 2);
        when = c.toDateTime(rest, QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!when.isValid())
            when = c.toDateTime(rest, QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"));
    } else if (text.indexOf(QLatin1Char(' ')) > 0) {
        when = c.toDateTime(text.mid(text.indexOf(QLatin1Char(' ')) + 1), QStringLiteral("MMM d HH:mm:ss yyyy"));
    }
    if (!when.isValid())
        return -1;
    when.setTimeZone(QTimeZone::utc());
    // A year before 1970 is moved 100 years later.
    if (when.date().year() < 1970)
        when = when.addYears(100); // two-digit years of the second form
    // A date already past waits 0 ms.
    const qint64 ms = now.msecsTo(when);
    return ms < 0 ? 0 : ms;
}

qint64 PartMap::doneBytes() const
{
    qint64 n = 0;
    for (const ByteRange &r : done)
        n += r.end - r.begin;
    return n;
}

// With done [0,10) and [20,30) and a total of 50, the gaps are [10,20) and [30,50).
QList<ByteRange> PartMap::missing() const
{
    QList<ByteRange> gaps;
    if (total < 0)
        return gaps;
    qint64 at = 0;
    for (const ByteRange &r : done) {
        if (r.begin > at)
            gaps.append({at, r.begin});
        at = r.end;
    }
    if (at < total)
        gaps.append({at, total});
    return gaps;
}

// Ranges that overlap or merely touch are merged: adding [10,20) to [0,10) and [20,30) grows add
// to [0,20), then to [0,30), leaving one range.
void PartMap::addDone(qint64 begin, qint64 end)
{
    if (end <= begin)
        return;
    QList<ByteRange> merged;
    merged.reserve(done.size() + 1);
    ByteRange add{begin, end};
    bool placed = false;
    for (const ByteRange &r : std::as_const(done)) {
        // Ranges wholly before add are kept as they are; the first range wholly after it places
        // add once, just in front of it.
        if (r.end < add.begin) {
            merged.append(r);
        } else if (add.end < r.begin) {
            if (!placed) {
                merged.append(add);
                placed = true;
            }
            merged.append(r);
        } else {
            add.begin = std::min(add.begin, r.begin);
            add.end = std::max(add.end, r.end);
        }
    }
    if (!placed)
        merged.append(add);
    done = merged;
}

QByteArray PartMapUrl(const QUrl &url)
{
    QUrl u = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if ((u.scheme() == QLatin1String("http") && u.port() == 80) || (u.scheme() == QLatin1String("https") && u.port() == 443))
        u.setPort(-1);
    if (u.path().isEmpty())
        u.setPath(QStringLiteral("/"));
    return u.toEncoded();
}

QByteArray SerializePartMap(const PartMap &map)
{
    // The header and the url, etag, modified and total lines come first in a fixed order, followed
    // by one done line per range.
    QByteArray out = kMapHeader + '\n';
    out += "url " + map.url + '\n';
    out += "etag " + map.etag + '\n';
    out += "modified " + map.lastModified + '\n';
    out += "total " + QByteArray::number(map.total) + '\n';
    for (const ByteRange &r : map.done)
        out += "done " + QByteArray::number(r.begin) + ' ' + QByteArray::number(r.end) + '\n';
    return out;
}

bool ParsePartMap(const QByteArray &text, PartMap *out)
{
    // The closing newline is required and is cut off before the split, so no empty last line is
    // produced.
    if (text.size() > kMaxMapBytes || !text.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    // head counts the lines before the first done line: five for the current header and four for
    // the older one, which has no url line.
    const int head = lines.value(0) == kMapHeader ? 5 : lines.value(0) == kOldMapHeader ? 4 : 0;
    if (head == 0 || lines.size() < head || lines.size() > head + kMaxRanges)
        return false;
    PartMap m;
    // A key must be followed by a space; a value longer than its limit or holding CR or NUL is
    // rejected.
    auto value = [](const QByteArray &line, const char *key, QByteArray *v, int limit = kMaxValidator) {
        const QByteArray k = QByteArray(key) + ' ';
        if (!line.startsWith(k))
            return false;
        *v = line.mid(k.size());
        return v->size() <= limit && !v->contains('\r') && !v->contains('\0');
    };
    int at = 1;
    if (head == 5 && !value(lines[at++], "url", &m.url, kMaxUrl))
        return false;
    QByteArray totalText;
    if (!value(lines[at], "etag", &m.etag) || !value(lines[at + 1], "modified", &m.lastModified)
        || !value(lines[at + 2], "total", &totalText))
        return false;
    // Only the literal "-1" is allowed as a negative total, since wholeNumber accepts no sign.
    if (totalText == "-1")
        m.total = -1;
    else if (!wholeNumber(totalText, &m.total))
        return false;
    qint64 previousEnd = -1;
    for (int i = head; i < lines.size(); ++i) {
        QByteArray range;
        if (!value(lines[i], "done", &range))
            return false;
        const int blank = range.indexOf(' ');
        ByteRange r;
        if (blank < 0 || !wholeNumber(range.left(blank), &r.begin) || !wholeNumber(range.mid(blank + 1), &r.end))
            return false;
        // Sorted and merged as written; a length-less download has one range from 0.
        if (r.end <= r.begin || r.begin <= previousEnd || (m.total >= 0 && r.end > m.total)
            || (m.total < 0 && r.begin != 0))
            return false;
        previousEnd = r.end;
        m.done.append(r);
    }
    *out = m;
    return true;
}

} // namespace download
