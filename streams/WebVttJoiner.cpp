#include "streams/WebVttJoiner.h"

#include <QString>

#include <algorithm>

namespace streams {

namespace {

constexpr qint64 kWrap90k = qint64(1) << 33; // the MPEG-TS clock wraps here
constexpr qsizetype kMaxSettings = 256;
// Beyond any real presentation; keeps the arithmetic far from overflow.
constexpr qint64 kMaxMs = qint64(1000) * 3600 * 24 * 366;

bool isDigits(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "WEBVTT" alone or followed by a blank and free text.
bool isHeader(const QByteArray &line)
{
    return line.startsWith("WEBVTT") && (line.size() == 6 || isBlank(line[6]));
}

bool startsBlock(const QByteArray &line, const char *word)
{
    const qsizetype n = qsizetype(qstrlen(word));
    return line.startsWith(word) && (line.size() == n || isBlank(line[n]));
}

// Cue settings are a few "name:value" words; anything else is dropped.
QByteArray cleanSettings(const QByteArray &s)
{
    const QByteArray t = s.simplified();
    if (t.size() > kMaxSettings)
        return QByteArray();
    for (char c : t)
        if (!(QChar::isLetterOrNumber(uchar(c)) || c == ':' || c == '%' || c == '.' || c == ',' || c == '-' || c == ' ')
            || uchar(c) >= 128)
            return QByteArray();
    return t;
}

// Valid UTF-8 without NULs: ffmpeg and the players read nothing else.
QByteArray cleanText(const QByteArray &s)
{
    QString t = QString::fromUtf8(s);
    t.remove(QChar(0));
    // Byte order marks: the decoder drops one at the start, so all go.
    t.remove(QChar(0xFEFF));
    return t.toUtf8();
}

} // namespace

WebVttJoiner::WebVttJoiner(qint64 videoStart90k)
    : m_base(videoStart90k >= 0 ? videoStart90k % kWrap90k : -1)
{
}

qint64 WebVttJoiner::ParseTime(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() < 2 || parts.size() > 3)
        return -1;
    const QByteArray &last = parts.last();
    const qsizetype dot = last.indexOf('.');
    if (dot != 2 || last.size() != 6)
        return -1;
    const QByteArray sec = last.left(2), ms = last.mid(3);
    const QByteArray &min = parts[parts.size() - 2];
    if (!isDigits(sec) || !isDigits(ms) || !isDigits(min) || min.size() != 2)
        return -1;
    qint64 hours = 0;
    if (parts.size() == 3) {
        if (!isDigits(parts[0]) || parts[0].size() < 2 || parts[0].size() > 6)
            return -1;
        hours = parts[0].toLongLong();
    }
    const int m = min.toInt(), s = sec.toInt();
    if (m > 59 || s > 59)
        return -1;
    return ((hours * 60 + m) * 60 + s) * 1000 + ms.toInt();
}

QByteArray WebVttJoiner::FormatTime(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    const qint64 h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", h, m, s, f).toLatin1();
}

bool WebVttJoiner::Add(const QByteArray &segment, QString *error)
{
    auto refuse = [error](const char *why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (segment.size() > kMaxVttSegmentBytes)
        return refuse("subtitle segment too large");
    QByteArray text = segment;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || !isHeader(lines[0]))
        return refuse("not WebVTT");

    // The header runs to the first blank line.
    qsizetype i = 1;
    bool mapped = false;
    qint64 mpegts = 0, local = 0;
    for (; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
        const QByteArray &l = lines[i];
        if (!l.startsWith("X-TIMESTAMP-MAP="))
            continue;
        bool gotTs = false, gotLocal = false;
        for (const QByteArray &part : l.mid(16).split(',')) {
            const QByteArray p = part.trimmed();
            if (p.startsWith("MPEGTS:") && isDigits(p.mid(7)) && p.size() <= 7 + 15) {
                mpegts = p.mid(7).toLongLong() % kWrap90k;
                gotTs = true;
            } else if (p.startsWith("LOCAL:")) {
                local = ParseTime(p.mid(6));
                gotLocal = local >= 0;
            }
        }
        if (!gotTs || !gotLocal)
            return refuse("bad X-TIMESTAMP-MAP");
        mapped = true;
    }

    qint64 shift = 0;
    if (mapped) {
        if (m_base < 0)
            m_base = (mpegts - local * 90 % kWrap90k + kWrap90k) % kWrap90k;
        // The distance from the video's start, across a wrap of the clock.
        qint64 d = (mpegts - m_base) % kWrap90k;
        if (d > kWrap90k / 2)
            d -= kWrap90k;
        else if (d < -kWrap90k / 2)
            d += kWrap90k;
        shift = (d >= 0 ? (d + 45) / 90 : -((45 - d) / 90)) - local; // to the nearest millisecond
    }

    while (i < lines.size()) {
        while (i < lines.size() && lines[i].trimmed().isEmpty())
            ++i;
        const qsizetype first = i;
        while (i < lines.size() && !lines[i].trimmed().isEmpty())
            ++i;
        if (first >= i)
            break;
        const QByteArray &head = lines[first];
        if (startsBlock(head, "NOTE") || startsBlock(head, "STYLE") || startsBlock(head, "REGION"))
            continue;
        qsizetype timing = first;
        if (!head.contains("-->")) {
            timing = first + 1; // a cue identifier; not kept, ids of segments would collide
            if (timing >= i || !lines[timing].contains("-->"))
                continue;
        }
        const QByteArray &t = lines[timing];
        const qsizetype arrow = t.indexOf("-->");
        const QByteArray startText = t.left(arrow).trimmed();
        QByteArray rest = t.mid(arrow + 3).trimmed();
        qsizetype cut = 0;
        while (cut < rest.size() && !isBlank(rest[cut]))
            ++cut;
        const qint64 start = ParseTime(startText), end = ParseTime(rest.left(cut));
        if (start < 0 || end < 0 || start > kMaxMs || end > kMaxMs)
            continue;
        QByteArray payload;
        for (qsizetype k = timing + 1; k < i; ++k) {
            // Cleaned line by line: a line left blank would end the cue early.
            const QByteArray line = cleanText(lines[k]);
            if (line.contains("-->") || line.trimmed().isEmpty())
                continue;
            if (!payload.isEmpty())
                payload += '\n';
            payload += line;
        }
        Cue c;
        c.start = qMax<qint64>(0, start + shift);
        c.end = end + shift;
        if (payload.trimmed().isEmpty() || c.end <= c.start || c.end > kMaxMs)
            continue;
        c.settings = cleanSettings(rest.mid(cut));
        c.text = payload;
        const QByteArray key = QByteArray::number(c.start) + ' ' + QByteArray::number(c.end) + ' ' + c.text;
        if (m_seen.contains(key))
            continue;
        if (m_cues.size() >= kMaxVttCues)
            return refuse("too many subtitle cues");
        const qsizetype size = key.size() + c.settings.size() + 40;
        if (m_bytes + size > kMaxVttBytes)
            return refuse("subtitles too large");
        m_bytes += size + key.size(); // the cue and its key in m_seen
        m_seen.insert(key);
        m_cues.append(c);
    }
    return true;
}

QByteArray WebVttJoiner::Result() const
{
    QList<Cue> cues = m_cues;
    std::stable_sort(cues.begin(), cues.end(), [](const Cue &a, const Cue &b) { return a.start < b.start; });
    QByteArray out = "WEBVTT\n\n";
    for (const Cue &c : std::as_const(cues)) {
        out += FormatTime(c.start) + " --> " + FormatTime(c.end);
        if (!c.settings.isEmpty())
            out += ' ' + c.settings;
        out += '\n' + c.text + "\n\n";
    }
    return out;
}

} // namespace streams
