#pragma once
// HLS playlists (master and media) read into plain values. Untrusted input:
// anything odd is refused with a short reason, and the work is bounded by
// the input limit and the segment limit.
#include "streams/StreamCommon.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace streams {

// Protected: any DRM form (SAMPLE-AES and its kin, a key format other than
// identity, skd: or data: keys); such segments cannot be decrypted here.
enum class HlsKeyMethod { None, Aes128, Protected };

struct HlsKey
{
    HlsKeyMethod method = HlsKeyMethod::None;
    QUrl url; // http(s) for AES-128; as written for Protected, maybe empty
    QByteArray iv; // 16 bytes, or empty: the IV is the media sequence number
    QString keyFormat; // empty when the playlist names none ("identity")
    bool ivFromSequence() const { return method != HlsKeyMethod::None && iv.isEmpty(); }
};

// The initialization section (EXT-X-MAP); url empty when there is none.
struct HlsMap
{
    QUrl url;
    StreamByteRange range;
    bool isSet() const { return !url.isEmpty(); }
};

struct HlsSegment
{
    QUrl url;
    double duration = 0; // seconds
    StreamByteRange range;
    qint64 sequence = 0; // media sequence number
    bool discontinuity = false; // a discontinuity comes before this segment
    bool gap = false; // EXT-X-GAP: the server has no media for it
    HlsKey key;
    HlsMap map;
};

struct HlsVariant
{
    QUrl url;
    qint64 bandwidth = 0; // bit/s, peak
    qint64 averageBandwidth = 0; // 0 when not given
    int width = 0; // 0 x 0 when not given (audio only)
    int height = 0;
    QString codecs;
    QString audioGroup;
    QString subtitlesGroup;
    double frameRate = 0; // 0 when not given
    bool refersToPlaylist = false; // url is the master's own URL
};

// EXT-X-MEDIA; url empty when the rendition is carried in the variant.
struct HlsRendition
{
    QString type; // AUDIO, VIDEO, SUBTITLES, CLOSED-CAPTIONS
    QString groupId;
    QString name;
    QString language;
    bool isDefault = false;
    bool autoselect = false;
    bool forced = false;
    QString characteristics;
    QUrl url;
};

struct HlsPlaylist
{
    bool ok = false;
    QString error;
    QUrl url;
    bool isMaster = false;

    // Master playlist.
    QList<HlsVariant> variants;
    QList<HlsRendition> renditions;
    bool refersToItself = false; // some variant is the master itself
    bool isProtected = false; // a DRM key (or session key) is named

    // Media playlist.
    QList<HlsSegment> segments;
    double targetDuration = 0;
    qint64 mediaSequence = 0;
    double totalDuration = 0;
    bool live = false; // no EXT-X-ENDLIST
};

HlsPlaylist ParseM3u8(const QByteArray &text, const QUrl &playlistUrl);

// The variant to fetch by default: highest resolution, then highest
// bandwidth; variants that are the master itself are never chosen. -1 when
// there is none.
int DefaultHlsVariant(const QList<HlsVariant> &variants);
// The variant of a newly fetched master that is the same as wanted, whose
// URL may differ (re-signed query strings): equal resolution, bandwidth,
// codecs and audio group, else the nearest in resolution, then bandwidth.
// Never one that is the master itself; -1 when there is none.
int MatchHlsVariant(const QList<HlsVariant> &variants, const HlsVariant &wanted);
// Where a live recording starts: the latest segment that starts at least
// three target durations before the end of the playlist; 0 when the
// playlist is shorter than that.
int HlsLiveStartIndex(const HlsPlaylist &media);
// The audio rendition a variant plays with, as players pick it: its group's
// DEFAULT, else its first. -1 when the variant names no group.
int HlsAudioChoice(const HlsPlaylist &master, const HlsVariant &variant);
// The same when that rendition has its own URL; -1 when the variant's own
// stream carries the sound.
int HlsAudioRendition(const HlsPlaylist &master, const HlsVariant &variant);
// "1280x720 · 2.5 Mbit/s"; audio only: "128 kbit/s".
QString HlsVariantLabel(const HlsVariant &variant);
// The 16-byte AES IV of a segment: the key's own or its sequence number.
QByteArray HlsSegmentIv(const HlsSegment &segment);

} // namespace streams
