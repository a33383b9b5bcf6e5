#pragma once
// DASH manifests (the common subset: one period, SegmentTemplate with or
// without a timeline, SegmentList, SegmentBase) read into plain values.
// Untrusted input: odd manifests are refused with a short reason, and the
// expansion of templates is bounded before it happens.
#include "streams/StreamCommon.h"

#include <QByteArray>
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

struct DashManifest
{
    bool ok = false;
    QString error;
    QUrl url;
    bool live = false; // MPD@type="dynamic"
    double duration = -1; // mediaPresentationDuration in seconds, -1 when absent
    int periodCount = 0; // only the first period is read
    bool isProtected = false; // any representation is
    QList<DashRepresentation> representations;
    int defaultVideo = -1; // highest resolution, then bandwidth
    int defaultAudio = -1; // highest bandwidth
};

DashManifest ParseMpd(const QByteArray &text, const QUrl &manifestUrl);

// ISO 8601 duration ("PT1H2M3.5S", "P1DT2H") in seconds; false for anything
// else, negative or absurdly long.
bool ParseIsoDuration(const QString &text, double *seconds);

} // namespace streams
