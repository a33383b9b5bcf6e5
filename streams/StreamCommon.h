#pragma once
// What the playlist and manifest parsers share: their limits, byte ranges
// and the rule for which URLs a stream may send us to.
#include <QString>
#include <QUrl>

namespace streams {

// Anything larger is refused before parsing: real playlists are far smaller.
constexpr qsizetype kMaxStreamTextBytes = 8 * 1024 * 1024;
// Per playlist or per representation; more is refused, not truncated.
constexpr int kMaxStreamSegments = 100000;

// A byte sub-range of a resource; unset (length -1) means the whole resource.
struct StreamByteRange
{
    qint64 offset = 0;
    qint64 length = -1;
    bool isSet() const { return length >= 0; }
    qint64 end() const { return offset + length; } // one past the last byte
    bool operator==(const StreamByteRange &o) const { return offset == o.offset && length == o.length; }
};

// Only the web schemes: a playlist must not point the engine at local files
// or at anything else a URL can name.
inline bool IsStreamUrl(const QUrl &url)
{
    const QString s = url.scheme();
    return url.isValid() && (s == QLatin1String("http") || s == QLatin1String("https")) && !url.host().isEmpty();
}

// Whether a playlist or manifest read over https names a clear-text URL,
// which a browser would block as mixed content.
inline bool IsInsecureFrom(const QUrl &playlist, const QUrl &named)
{
    return playlist.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && named.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

} // namespace streams
