#pragma once
// DASH manifests (the common subset: periods, SegmentTemplate with or
// without a timeline, SegmentList, SegmentBase; static or live) read into
// plain values.
// Untrusted input: odd manifests are refused with a short reason, and the
// expansion of templates is bounded before it happens.
#include "streams/StreamCommon.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

namespace streams {

struct DashSegment
{
    QUrl url;
    StreamByteRange range;
    double duration = 0; // seconds
    qint64 number = 0; // $Number$ (or the position in a list)
    qint64 time = 0; // $Time$, in timescale units
};

struct DashRepresentation
{
    QString id;
    QString contentType; // "video", "audio", "text" or as written
    QString mimeType;
    QString codecs;
    QString language; // @lang of it or its set
    QString role; // Role@value, e.g. "main", "subtitle"
    qint64 bandwidth = 0;
    int width = 0;
    int height = 0;
    bool isProtected = false; // ContentProtection on it or its set
    int adaptationSet = 0; // index of its AdaptationSet in the period

    QUrl initUrl; // empty when there is no separate initialization
    StreamByteRange initRange;
    QList<DashSegment> segments;
    double duration = 0; // sum of segment durations
};

struct DashPeriod
{
    QString id;
    double start = 0; // seconds from the presentation start
    double duration = -1; // -1 when unknown (an open live period)
    QList<DashRepresentation> representations;
    int defaultVideo = -1; // highest resolution, then bandwidth
    int defaultAudio = -1; // highest bandwidth; text never counts
};

struct DashManifest
{
    bool ok = false;
    QString error;
    QUrl url;
    bool live = false; // MPD@type="dynamic"
    double duration = -1; // mediaPresentationDuration in seconds, -1 when absent
    int periodCount = 0;
    bool isProtected = false; // any representation is
    QList<DashPeriod> periods;
    // The first period's, as in periods.first().
    QList<DashRepresentation> representations;
    int defaultVideo = -1;
    int defaultAudio = -1;

    // Live (dynamic) manifests; invalid or -1 when absent.
    QDateTime availabilityStartTime;
    QDateTime publishTime;
    double minimumUpdatePeriod = -1; // seconds
    double suggestedPresentationDelay = -1;
    double timeShiftBufferDepth = -1;
};

// now decides which segments of a live template are available.
DashManifest ParseMpd(const QByteArray &text, const QUrl &manifestUrl,
                      const QDateTime &now = QDateTime::currentDateTimeUtc());

// The first segment of a live recording: the one holding the point
// suggestedPresentationDelay (else three of the longest segments) before
// the end of the last available one. 0 for a static manifest.
int DashLiveStartIndex(const DashManifest &m, const DashRepresentation &rep);

// The representation of another period or a refreshed manifest that is the
// same as wanted: same content type always; equal id and attributes, else
// equal picture, bandwidth and codecs, else the nearest resolution then
// bandwidth (sound: same language first, then nearest bandwidth). -1 when
// there is none.
int MatchDashRepresentation(const QList<DashRepresentation> &reps, const DashRepresentation &wanted);

// ISO 8601 duration ("PT1H2M3.5S", "P1DT2H") in seconds; false for anything
// else, negative or absurdly long.
bool ParseIsoDuration(const QString &text, double *seconds);

} // namespace streams
