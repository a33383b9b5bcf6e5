#pragma once
// Which segments a stream job fetches, in file order, from the playlists or
// manifests as they come: where a live recording starts, gaps left out,
// runs that do not join marked, DRM and clear-text URLs refused, and every
// DASH period followed with the same quality. Pure: no network, no files.
#include "streams/M3u8Playlist.h"
#include "streams/MpdManifest.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace streams {

struct StreamUnit
{
    QUrl url;
    StreamByteRange range;
    QUrl keyUrl; // empty: not encrypted
    QByteArray iv;
    double duration = 0;
    bool newRun = false; // starts a run that does not join the one before
    QString key; // the same segment in a re-fetched playlist has the same key
};

// Where a track's plan stands between refreshes of a live stream.
struct PlanCursor
{
    bool started = false;
    qint64 lastSequence = -1; // HLS: newest media sequence taken
    QUrl lastMap; // HLS: the init section last put in
    QString lastPeriod; // DASH: the period of the last unit
    QSet<QString> seen; // DASH live: segments already taken
    DashRepresentation wanted; // DASH: what to find in every period
};

// A variant chosen in an offer, to be found again in a master that may have
// been signed anew since.
struct WantedVariant
{
    QString urlOrId;
    int width = 0;
    int height = 0;
    qint64 bandwidth = 0;
    QString codecs;
    QString audioGroup;
    bool hasTraits() const { return width > 0 || height > 0 || bandwidth > 0 || !codecs.isEmpty(); }
};

// The variant of a master to fetch: the one with the wanted URL, else the
// one with the wanted traits, else the default. -1 when there is none.
int ChooseHlsVariant(const HlsPlaylist &master, const WantedVariant &wanted);

// The WebVTT subtitles to fetch with a variant: of its SUBTITLES group,
// those in `language` when there are any (else all), then the DEFAULT, else
// the AUTOSELECT, else the first; FORCED ones only when nothing else is
// there. -1 when the variant has none or they are not plain WebVTT.
int ChooseHlsSubtitles(const HlsPlaylist &master, const HlsVariant &variant, const QString &language);
// The same for a DASH period: a text representation of text/vtt, role
// "main" or "subtitle" before others, "forced-subtitle" last.
int ChooseDashSubtitles(const QList<DashRepresentation> &reps, const QString &language);

// Appends the units of an HLS media playlist that are new to the cursor.
// A live playlist seen for the first time starts near its end, unless
// `fromStart`.
bool AddHlsUnits(QList<StreamUnit> &units, PlanCursor &cursor, const HlsPlaylist &media, bool fromStart,
                 QString *error);
// Appends the units of every period of a manifest that are new to the
// cursor, each period with the representation that matches cursor.wanted.
bool AddDashUnits(QList<StreamUnit> &units, PlanCursor &cursor, const DashManifest &m, bool fromStart,
                  QString *error);

// Points units[from..] at the URLs of a freshly fetched plan (expired
// signatures): false when one of them is not in it.
bool ResignUnits(QList<StreamUnit> &units, int from, const QList<StreamUnit> &fresh);

} // namespace streams
