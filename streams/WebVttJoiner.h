#pragma once
// The WebVTT segments of an HLS or DASH subtitle track joined into one
// WebVTT file whose cue times line up with the remuxed video, which ffmpeg
// starts at 0. Pure: no network, no files.
//
// A segment with X-TIMESTAMP-MAP=MPEGTS:m,LOCAL:l holds cue times that are
// at l when the media is at m / 90000 s; they are moved onto the media time
// line and then made relative to where the video starts. A segment without
// the map already counts from the start of the presentation.
//
// Untrusted input: the work is bounded by the segment size, the output size
// and the cue count; odd blocks are dropped, not repaired.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace streams {

constexpr qsizetype kMaxVttSegmentBytes = 2 * 1024 * 1024;
constexpr qsizetype kMaxVttBytes = 16 * 1024 * 1024;
constexpr int kMaxVttCues = 100000;

class WebVttJoiner
{
public:
    // videoStart90k: the MPEG-TS time (90 kHz clock) of the video's first
    // frame; -1 when unknown, and then the first map seen is taken as the
    // video's start.
    explicit WebVttJoiner(qint64 videoStart90k = -1);

    // The next segment in order. False when it is not WebVTT or a bound was
    // passed; what was joined before stays.
    bool Add(const QByteArray &segment, QString *error = nullptr);

    int CueCount() const { return int(m_cues.size()); }
    // "WEBVTT", then the cues by start time.
    QByteArray Result() const;

    // "[hh:]mm:ss.ttt" in milliseconds; -1 when it is not a timestamp.
    static qint64 ParseTime(const QByteArray &text);
    static QByteArray FormatTime(qint64 ms);

private:
    struct Cue
    {
        qint64 start = 0;
        qint64 end = 0;
        QByteArray settings;
        QByteArray text;
    };

    qint64 m_base;
    QList<Cue> m_cues;
    QSet<QByteArray> m_seen; // a cue that spans segments is repeated in each
    qsizetype m_bytes = 0;
};

} // namespace streams
