#include "streams/StreamDownloader.h"

#include "download/DownloadParse.h"
#include "streams/M3u8Playlist.h"
#include "streams/MediaLanguage.h"
#include "streams/MpdManifest.h"
#include "download/Redirects.h"
#include "streams/SegmentCipher.h"
#include "streams/StreamAssembler.h"
#include "streams/WebVttJoiner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

using namespace download;
using namespace streams;

namespace {

constexpr qint64 kMaxKeyBytes = 1024;
constexpr int kProgressMs = 100;
// A segment at least this large is fetched in two halves at once when its
// server takes ranges: servers that pace each connection give twice as much.
constexpr qint64 kSplitMinBytes = 512 * 1024;
// Signing anew that does not bring one segment in is given up after this.
constexpr int kMaxResigns = 3;
// Subtitle segments are small; a few at a time beside the media.
constexpr int kSubtitleParallel = 3;

// What CDNs answer once a signed URL's time is up.
bool expired(int status)
{
    return status == 401 || status == 403 || status == 410;
}

// Ends a reply whose events are no longer wanted; its deletion waits for
// the event loop, since the reply may be the sender being handled.
void dropReply(QNetworkReply *r, const QObject *owner)
{
    r->disconnect(owner);
    if (r->isRunning())
        r->abort();
    r->deleteLater();
}

bool looksLikeMpd(const QByteArray &text)
{
    return text.left(4096).contains("<MPD");
}

// Media time of the first `written` units.
double writtenSeconds(const QList<StreamUnit> &units, int written)
{
    double seconds = 0;
    for (int i = 0; i < written && i < units.size(); ++i)
        seconds += units[i].duration;
    return seconds;
}

} // namespace

StreamDownloader::StreamDownloader(QObject *parent)
    : DownloadEngine(parent)
{
    m_retryLimit = 3;
    m_splitMinBytes = kSplitMinBytes;
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &StreamDownloader::refreshLive);
    m_fetch.write = [this](int track, int unit, const QByteArray &data) { return writeSegment(track, unit, data); };
    m_fetch.cut = [this](int track) { m_out.CutSegment(track); };
    m_fetch.count = [this](qint64 delta) { m_bytes += delta; };
    m_fetch.progress = [this] { emitProgress(false); };
    m_fetch.ended = [this](const SegmentFetcher::Outcome &o) { segmentEnded(o); };
    m_fetch.failed = [this](const QString &reason) { fail(reason); };
    m_fetch.backlog = [this] { return m_out.Backlog(); };
    connect(&m_out, &StreamAssembler::Finished, this, &StreamDownloader::assembled);
    connect(&m_out, &StreamAssembler::Drained, this, [this] { m_fetch.Pump(); });
    connect(&m_out, &StreamAssembler::FeedLost, this, &StreamDownloader::feedLost);
}

StreamDownloader::~StreamDownloader()
{
    ++m_generation;
    abortAll();
    // The program ends with the job under way: what ffmpeg took from memory
    // is kept as for Stop, so that the job can be picked up again.
    if (m_transferring && !m_finishing && !m_live)
        saveMap();
    m_out.Close(false);
}

void StreamDownloader::SetVariant(int index)
{
    m_variantIndex = index;
    m_wanted = WantedVariant();
}

void StreamDownloader::SetVariantUrl(const QString &urlOrId)
{
    m_wanted = WantedVariant();
    m_wanted.urlOrId = urlOrId;
    m_variantIndex = -1;
}

void StreamDownloader::SetWantedVariant(const WantedVariant &wanted)
{
    m_wanted = wanted;
    m_variantIndex = -1;
}

void StreamDownloader::SetParallel(int n)
{
    m_parallel = qBound(1, n, 16);
}

int StreamDownloader::SegmentsDone() const
{
    int n = 0;
    for (const Track &t : m_tracks)
        n += t.nextWrite;
    return n;
}

double StreamDownloader::RecordedSeconds() const
{
    return m_tracks.isEmpty() ? 0 : writtenSeconds(m_tracks[0].units, m_tracks[0].nextWrite);
}

int StreamDownloader::SegmentCount() const
{
    int n = 0;
    for (const Track &t : m_tracks)
        n += t.units.size();
    return n;
}

void StreamDownloader::reset()
{
    ++m_generation;
    abortAll();
    m_out.Close(false);
    m_refresh.stop();
    m_tracks.clear();
    m_keys.clear();
    m_keysFetching.clear();
    m_segmentsActive = 0;
    m_pendingMedia = 0;
    m_bandwidth = 0;
    m_afterResign.clear();
    m_chosen = WantedVariant();
    m_resigning = false;
    m_resigns = 0;
    m_resignPending = 0;
    m_updatePeriod = -1;
    m_audioLanguage.clear();
    m_subs = Subtitles();
    ++m_subsGeneration;
    m_live = false;
    m_isDash = false;
    m_finishing = false;
    m_stopping = false;
    m_bytes = 0;
    m_resumedBytes = 0;
    m_fileSize = 0;
    m_lastError.clear();
    Speed = 0;
    Cancelled = false;
    m_fetch.Reset(m_parallel, &m_headers, m_transferTimeoutMs, m_splitMinBytes);
}

void StreamDownloader::BeginDownload(const QString &sURL, const QString &sFileName)
{
    if (m_transferring || m_finishing)
        return;
    reset();
    m_url = sURL;
    m_headers.SetHome(QUrl(sURL));
    m_fileName = sFileName;
    m_transferring = true;
    m_clock.start();
    m_lastProgress.invalidate();

    const QUrl url(sURL);
    if (!IsStreamUrl(url)) {
        fail(QStringLiteral("not an http or https URL"));
        return;
    }
    const QFileInfo fi(sFileName);
    m_name = QFile::encodeName(fi.fileName());
    if (m_name.isEmpty() || m_name == "." || m_name == "..") {
        fail(QStringLiteral("no file name"));
        return;
    }
    const quint64 gen = m_generation;
    fetchText(url, [this, gen](const QByteArray &body, const QUrl &finalUrl) {
        if (gen == m_generation)
            onTopText(body, finalUrl);
    });
}

// A redirect answer: the next hop is taken, or the job fails where it may
// not be. False for any other answer.
bool StreamDownloader::redirected(const QNetworkReply *reply, int hops, const std::function<void(const QUrl &)> &follow)
{
    QUrl next;
    QString hopError;
    switch (NextHop(reply, hops, &next, &hopError)) {
    case Hop::Follow:
        follow(next);
        return true;
    case Hop::Refused:
        fail(hopError);
        return true;
    case Hop::None:
        break;
    }
    return false;
}

bool StreamDownloader::transient(int status)
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

int StreamDownloader::retryDelay(int attempt) const
{
    return m_retryBaseMs << qMin(attempt, 10);
}

void StreamDownloader::fetchText(const QUrl &url, TextDone done, int attempt, int hops, bool mayResign)
{
    if (!IsStreamUrl(url)) {
        fail(QStringLiteral("not an http or https URL"));
        return;
    }
    QNetworkReply *reply = m_fetch.Get(url, StreamByteRange(), false, m_transferTimeoutMs);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, gen] {
        // Unread data stays in the reply, so this is all that came so far.
        if (gen == m_generation && reply->bytesAvailable() > kMaxStreamTextBytes) {
            reply->disconnect(this);
            reply->abort();
            fail(QStringLiteral("playlist too large"));
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, gen, url, done, attempt, hops, mayResign] {
        reply->deleteLater();
        if (gen != m_generation)
            return;
        if (redirected(reply, hops, [=](const QUrl &next) { fetchText(next, done, attempt, hops + 1, mayResign); }))
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (mayResign && expired(status) && m_resigns < kMaxResigns) {
            resign();
            return;
        }
        if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
            if (transient(status) && attempt < m_retryLimit && reply->error() != QNetworkReply::OperationCanceledError) {
                emit Retrying(attempt + 1);
                QTimer::singleShot(retryDelay(attempt), this, [this, gen, url, done, attempt, mayResign] {
                    if (gen == m_generation)
                        fetchText(url, done, attempt + 1, 0, mayResign);
                });
                return;
            }
            fail(status ? QStringLiteral("HTTP %1 for the playlist").arg(status) : reply->errorString());
            return;
        }
        const QByteArray body = reply->read(kMaxStreamTextBytes + 1);
        if (body.size() > kMaxStreamTextBytes) {
            fail(QStringLiteral("playlist too large"));
            return;
        }
        done(body, reply->url());
    });
}

void StreamDownloader::onTopText(const QByteArray &text, const QUrl &url)
{
    if (looksLikeMpd(text)) {
        m_isDash = true;
        m_manifestUrl = url;
        const DashManifest m = ParseMpd(text, url);
        if (!m.ok) {
            fail(m.error);
            return;
        }
        if (m.isProtected) {
            fail(QStringLiteral("protected stream"));
            return;
        }
        int video = m.defaultVideo;
        int audio = m.defaultAudio;
        if (m_variantIndex >= 0 || !m_wanted.urlOrId.isEmpty()) {
            int chosen = m_variantIndex;
            if (!m_wanted.urlOrId.isEmpty()) {
                chosen = -1;
                for (int i = 0; i < m.representations.size(); ++i)
                    if (m.representations[i].id == m_wanted.urlOrId)
                        chosen = i;
                if (chosen < 0 && m_wanted.hasTraits()) {
                    DashRepresentation want;
                    want.contentType = m_wanted.width > 0 || m_wanted.height > 0 ? QStringLiteral("video") : QStringLiteral("audio");
                    want.width = m_wanted.width;
                    want.height = m_wanted.height;
                    want.bandwidth = m_wanted.bandwidth;
                    want.codecs = m_wanted.codecs;
                    chosen = MatchDashRepresentation(m.representations, want);
                }
            }
            if (chosen < 0 || chosen >= m.representations.size()) {
                fail(QStringLiteral("no such representation"));
                return;
            }
            if (m.representations[chosen].contentType == QLatin1String("audio"))
                audio = chosen, video = -1;
            else
                video = chosen;
        }
        if (video < 0 && audio < 0) {
            fail(QStringLiteral("manifest without video or audio"));
            return;
        }
        m_live = m.live;
        if (audio >= 0)
            m_audioLanguage = Mp4Language(m.representations[audio].language);
        // Cue times count from their period's start; one period keeps them
        // on the picture's time line as they are.
        const int subtitles = m.live || video < 0 || m.periods.size() != 1
                                      ? -1
                                      : ChooseDashSubtitles(m.representations, m_subtitleLanguage);
        if (subtitles >= 0) {
            PlanCursor c;
            c.wanted = m.representations[subtitles];
            c.wanted.segments.clear();
            QString ignored;
            bool usable = AddDashUnits(m_subs.units, c, m, false, &ignored);
            for (const Unit &u : std::as_const(m_subs.units))
                usable = usable && IsStreamUrl(u.url) && !IsInsecureFrom(url, u.url) && u.keyUrl.isEmpty();
            if (usable && !m_subs.units.isEmpty()) {
                m_subs.pending = true;
                m_subs.language = Mp4Language(m.representations[subtitles].language);
                m_subs.bodies.resize(m_subs.units.size());
            } else {
                m_subs = Subtitles();
            }
        }
        for (int rep : {video, audio}) {
            if (rep < 0)
                continue;
            Track t;
            t.suffix = m_tracks.isEmpty() ? QStringLiteral(".part") : QStringLiteral(".audio.part");
            t.cursor.wanted = m.representations[rep];
            t.cursor.wanted.segments.clear();
            t.bandwidth = m.representations[rep].bandwidth;
            t.live = m.live;
            m_bandwidth += t.bandwidth;
            m_tracks.append(t);
        }
        for (Track &t : m_tracks) {
            QString error;
            if (!AddDashUnits(t.units, t.cursor, m, false, &error)) {
                fail(error);
                return;
            }
        }
        m_updatePeriod = m.minimumUpdatePeriod;
        startSegments();
        if (m_transferring && m_subs.pending)
            pumpSubtitles();
        return;
    }

    const HlsPlaylist p = ParseM3u8(text, url);
    if (!p.ok) {
        fail(p.error);
        return;
    }
    if (!p.isMaster) {
        Track t;
        t.suffix = QStringLiteral(".part");
        t.playlistUrl = url;
        m_tracks.append(t);
        m_pendingMedia = 1;
        onHlsMedia(0, text, url);
        return;
    }

    const int chosen = m_variantIndex >= 0 ? m_variantIndex : ChooseHlsVariant(p, m_wanted);
    if (chosen < 0 || chosen >= p.variants.size()) {
        fail(QStringLiteral("no such variant"));
        return;
    }
    const HlsVariant &v = p.variants[chosen];
    m_chosen = WantedVariant();
    m_chosen.width = v.width;
    m_chosen.height = v.height;
    m_chosen.bandwidth = v.bandwidth;
    m_chosen.codecs = v.codecs;
    m_chosen.audioGroup = v.audioGroup;
    if (v.refersToPlaylist || v.url == url) {
        fail(QStringLiteral("master playlist refers to itself"));
        return;
    }
    m_bandwidth = v.averageBandwidth > 0 ? v.averageBandwidth : v.bandwidth;
    QList<QUrl> media{v.url};
    const int audio = HlsAudioRendition(p, v);
    if (audio >= 0 && p.renditions[audio].url != v.url)
        media << p.renditions[audio].url;
    for (const QUrl &m : std::as_const(media))
        if (IsInsecureFrom(url, m)) {
            fail(QStringLiteral("insecure stream URL"));
            return;
        }
    const int sound = HlsAudioChoice(p, v);
    if (sound >= 0 && (audio >= 0 || p.renditions[sound].url.isEmpty()))
        m_audioLanguage = Mp4Language(p.renditions[sound].language);
    const int subtitles = ChooseHlsSubtitles(p, v, m_subtitleLanguage);
    if (subtitles >= 0 && !IsInsecureFrom(url, p.renditions[subtitles].url)) {
        m_subs.pending = true;
        m_subs.language = Mp4Language(p.renditions[subtitles].language);
    }
    m_pendingMedia = media.size();
    for (int i = 0; i < media.size(); ++i) {
        Track t;
        t.suffix = i == 0 ? QStringLiteral(".part") : QStringLiteral(".audio.part");
        t.playlistUrl = media[i];
        m_tracks.append(t);
    }
    const quint64 gen = m_generation;
    for (int i = 0; i < media.size(); ++i) {
        fetchText(media[i], [this, gen, i](const QByteArray &body, const QUrl &finalUrl) {
            if (gen == m_generation)
                onHlsMedia(i, body, finalUrl);
        });
        if (gen != m_generation)
            return;
    }
    if (m_subs.pending)
        startHlsSubtitles(p.renditions[subtitles].url);
}

void StreamDownloader::fetchQuiet(const QUrl &url, const StreamByteRange &range, qint64 limit, QuietDone done,
                                  int attempt, int hops)
{
    if (!IsStreamUrl(url)) {
        done(false, QByteArray(), url);
        return;
    }
    QNetworkReply *reply = m_fetch.Get(url, range, false, m_transferTimeoutMs);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, gen, limit, done, url] {
        if (gen == m_generation && reply->bytesAvailable() > limit) {
            dropReply(reply, this);
            done(false, QByteArray(), url);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, gen, url, range, limit, done, attempt, hops] {
        reply->deleteLater();
        if (gen != m_generation)
            return;
        QUrl next;
        QString ignored;
        switch (NextHop(reply, hops, &next, &ignored)) {
        case Hop::Follow:
            fetchQuiet(next, range, limit, done, attempt, hops + 1);
            return;
        case Hop::Refused:
            done(false, QByteArray(), url);
            return;
        case Hop::None:
            break;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
            if (transient(status) && attempt < m_retryLimit && reply->error() != QNetworkReply::OperationCanceledError) {
                QTimer::singleShot(retryDelay(attempt), this, [this, gen, url, range, limit, done, attempt] {
                    if (gen == m_generation)
                        fetchQuiet(url, range, limit, done, attempt + 1);
                });
                return;
            }
            done(false, QByteArray(), url);
            return;
        }
        const QByteArray body = reply->read(limit + 1);
        done(body.size() <= limit, body, reply->url());
    });
}

void StreamDownloader::startHlsSubtitles(const QUrl &playlist)
{
    const quint64 subsGen = m_subsGeneration;
    fetchQuiet(playlist, StreamByteRange(), kMaxStreamTextBytes,
               [this, subsGen](bool ok, const QByteArray &body, const QUrl &finalUrl) {
                   if (subsGen != m_subsGeneration)
                       return;
                   const HlsPlaylist p = ok ? ParseM3u8(body, finalUrl) : HlsPlaylist();
                   // A live subtitle playlist would need a plan of its own.
                   PlanCursor c;
                   QString ignored;
                   if (!p.ok || p.isMaster || p.live || !AddHlsUnits(m_subs.units, c, p, true, &ignored)) {
                       dropSubtitles();
                       return;
                   }
                   for (const Unit &u : std::as_const(m_subs.units))
                       if (!IsStreamUrl(u.url) || IsInsecureFrom(finalUrl, u.url) || !u.keyUrl.isEmpty()) {
                           dropSubtitles();
                           return;
                       }
                   m_subs.bodies.resize(m_subs.units.size());
                   pumpSubtitles();
               });
}

void StreamDownloader::pumpSubtitles()
{
    if (!m_subs.pending)
        return;
    if (m_subs.done == m_subs.units.size()) {
        m_subs.pending = false;
        checkDone();
        return;
    }
    const quint64 subsGen = m_subsGeneration;
    while (m_subs.inFlight < kSubtitleParallel && m_subs.next < m_subs.units.size()) {
        const int i = m_subs.next++;
        ++m_subs.inFlight;
        const Unit &u = m_subs.units[i];
        fetchQuiet(u.url, u.range, kMaxVttSegmentBytes, [this, subsGen, i](bool ok, const QByteArray &body, const QUrl &) {
            if (subsGen != m_subsGeneration)
                return;
            --m_subs.inFlight;
            m_subs.bytes += body.size();
            if (!ok || m_subs.bytes > kMaxVttBytes) {
                dropSubtitles();
                return;
            }
            m_subs.bodies[i] = body;
            ++m_subs.done;
            pumpSubtitles();
        });
        if (subsGen != m_subsGeneration)
            return;
    }
}

// Subtitles that cannot be had are left out: the video is saved without
// them rather than not at all.
void StreamDownloader::dropSubtitles()
{
    ++m_subsGeneration;
    m_subs = Subtitles();
    checkDone();
}

void StreamDownloader::onHlsMedia(int track, const QByteArray &text, const QUrl &url)
{
    const HlsPlaylist p = ParseM3u8(text, url);
    if (!p.ok) {
        fail(p.error);
        return;
    }
    if (p.isMaster) {
        fail(QStringLiteral("master playlist inside a master playlist"));
        return;
    }
    Track &t = m_tracks[track];
    t.playlistUrl = url;
    t.live = p.live;
    t.targetDuration = p.targetDuration;
    QString error;
    if (!AddHlsUnits(t.units, t.cursor, p, false, &error)) {
        fail(error);
        return;
    }
    m_live = m_live || p.live;
    if (--m_pendingMedia == 0)
        mediaKnown();
}

void StreamDownloader::mediaKnown()
{
    startSegments();
}

void StreamDownloader::startSegments()
{
    for (const Track &t : m_tracks)
        for (const Unit &u : t.units)
            if (!IsStreamUrl(u.url) || (!u.keyUrl.isEmpty() && !IsStreamUrl(u.keyUrl))) {
                fail(QStringLiteral("segment URL is not http or https"));
                return;
            }
    QString error;
    if (!openParts(&error)) {
        fail(error);
        return;
    }
    updateEstimate();
    emitProgress(true);
    if (m_live) {
        double target = 0;
        for (const Track &t : m_tracks)
            target = qMax(target, t.targetDuration);
        if (m_isDash)
            for (const Track &t : m_tracks)
                for (const Unit &u : t.units)
                    target = qMax(target, u.duration);
        if (m_isDash && m_updatePeriod > 0)
            target = m_updatePeriod;
        m_refresh.setInterval(int(qBound(1.0, target, 30.0) * 1000));
        m_refresh.start();
    }
    schedule();
    checkDone();
}

// What a map must name for the parts to be continued. `signedUrls`: the
// form of earlier versions, with the playlists' whole URLs, which a CDN
// signing them anew on every fetch of the master would change.
QByteArray StreamDownloader::sourceId(bool signedUrls) const
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(m_url.toUtf8());
    h.addData(QByteArray::number(m_variantIndex));
    h.addData(m_wanted.urlOrId.toUtf8());
    if (signedUrls) {
        for (const Track &t : m_tracks)
            h.addData(t.playlistUrl.toString().toUtf8() + t.cursor.wanted.id.toUtf8());
        return h.result().toHex();
    }
    // The variant by what it is, so that one reached through a query of its
    // own is still told from its neighbours.
    h.addData(QByteArray::number(m_chosen.width) + 'x' + QByteArray::number(m_chosen.height) + ' '
              + QByteArray::number(m_chosen.bandwidth) + ' ' + m_chosen.codecs.toUtf8() + ' '
              + m_chosen.audioGroup.toUtf8());
    for (const Track &t : m_tracks)
        h.addData(t.playlistUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toUtf8() + '\n'
                  + t.cursor.wanted.id.toUtf8());
    return "2-" + h.result().toHex();
}

bool StreamDownloader::openParts(QString *error)
{
    QStringList suffixes;
    QList<int> counts;
    for (const Track &t : std::as_const(m_tracks)) {
        suffixes << t.suffix;
        counts << int(t.units.size());
    }
    m_out.SetFfmpegPath(m_ffmpeg);
    m_out.SetOverwrite(m_overwrite);
    m_out.SetSourceUrl(m_url);
    m_out.SetAudioLanguage(m_audioLanguage);
    m_out.SetSubtitlesExpected(m_subs.pending && !m_live);
    // A live segment may be gone by the time it would be fetched again.
    m_out.SetDirectFeed(!m_live && !m_directFeedLost);
    QList<StreamAssembler::Resumed> resumed;
    if (!m_out.Open(m_fileName, suffixes, {sourceId(false), sourceId(true)}, counts, !m_live, &resumed, error))
        return false;
    for (int i = 0; i < m_tracks.size() && i < resumed.size(); ++i) {
        Track &t = m_tracks[i];
        t.nextRequest = t.nextWrite = resumed[i].done;
        m_resumedBytes += resumed[i].bytes;
    }
    m_bytes = m_resumedBytes;
    return true;
}

void StreamDownloader::saveMap()
{
    if (m_live)
        return;
    QList<int> counts;
    for (const Track &t : std::as_const(m_tracks))
        counts << int(t.units.size());
    m_out.SetUnitCounts(counts);
    m_out.Keep();
}

// ffmpeg left while it took the stream from memory: the job goes on from
// what is kept, through the part this time, and fetches the rest again.
void StreamDownloader::feedLost()
{
    if (!m_transferring)
        return;
    m_directFeedLost = true;
    ++m_generation;
    abortAll();
    m_refresh.stop();
    saveMap();
    m_out.Close(false);
    m_transferring = false;
    m_finishing = false;
    BeginDownload(m_url, m_fileName);
}

void StreamDownloader::schedule()
{
    if (!m_transferring || m_finishing)
        return;
    while (m_segmentsActive < m_parallel) {
        int pick = -1;
        for (int i = 0; i < m_tracks.size(); ++i) {
            const Track &t = m_tracks[i];
            // The reorder window: never more than `parallel` segments ahead of
            // the file, so memory stays a few segments whatever the length.
            if (t.nextRequest >= t.units.size() || t.nextRequest >= t.nextWrite + m_parallel)
                continue;
            if (pick < 0 || t.inFlight + t.ready.size() < m_tracks[pick].inFlight + m_tracks[pick].ready.size())
                pick = i;
        }
        if (pick < 0)
            return;
        Track &t = m_tracks[pick];
        const Unit &u = t.units[t.nextRequest];
        if (!u.keyUrl.isEmpty() && !m_keys.contains(u.keyUrl.toString())) {
            fetchKey(u.keyUrl);
            return;
        }
        const int unit = t.nextRequest++;
        ++t.inFlight;
        ++m_segmentsActive;
        startSegment(pick, unit, 0);
    }
}

void StreamDownloader::fetchKey(const QUrl &url, int attempt, const QUrl &hop, int hops)
{
    const QString k = url.toString();
    if (m_keysFetching.contains(k) && attempt == 0 && hops == 0)
        return;
    m_keysFetching.insert(k);
    QNetworkReply *reply = m_fetch.Get(hop.isEmpty() ? url : hop, StreamByteRange(), false, m_transferTimeoutMs);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, gen, url, k, attempt, hops] {
        reply->deleteLater();
        if (gen != m_generation)
            return;
        if (redirected(reply, hops, [=](const QUrl &next) { fetchKey(url, attempt, next, hops + 1); }))
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
            if (transient(status) && attempt < m_retryLimit) {
                emit Retrying(attempt + 1);
                QTimer::singleShot(retryDelay(attempt), this, [this, gen, url, attempt] {
                    if (gen == m_generation)
                        fetchKey(url, attempt + 1);
                });
                return;
            }
            fail(status ? QStringLiteral("HTTP %1 for the key").arg(status) : reply->errorString());
            return;
        }
        const QByteArray key = reply->read(kMaxKeyBytes);
        if (key.size() != 16) {
            fail(QStringLiteral("the key is not 16 bytes"));
            return;
        }
        m_keysFetching.remove(k);
        m_keys.insert(k, key);
        schedule();
    });
}

void StreamDownloader::startSegment(int track, int unit, int attempt)
{
    const Track &t = m_tracks[track];
    const Unit &u = t.units[unit];
    m_fetch.Start(track, unit, u, u.keyUrl.isEmpty() ? QByteArray() : m_keys.value(u.keyUrl.toString()), attempt,
                  t.nextWrite == unit);
}

// A segment fetch ended: whole, to be tried again, or the end of the job.
void StreamDownloader::segmentEnded(const SegmentFetcher::Outcome &o)
{
    if (!o.error.isEmpty()) {
        if (expired(o.status) && m_resigns < kMaxResigns) {
            // Its signature ran out: the same segment, signed anew.
            m_afterResign.append({o.track, o.unit, o.attempt});
            resign();
            m_fetch.Pump();
            return;
        }
        if (o.attempt < m_retryLimit && o.retryable) {
            emit Retrying(o.attempt + 1);
            const quint64 gen = m_generation;
            const int track = o.track, unit = o.unit, attempt = o.attempt + 1;
            QTimer::singleShot(retryDelay(o.attempt), this, [this, gen, track, unit, attempt] {
                if (gen == m_generation)
                    startSegment(track, unit, attempt);
            });
            m_fetch.Pump();
            return;
        }
        fail(o.error);
        return;
    }
    Track &t = m_tracks[o.track];
    --t.inFlight;
    --m_segmentsActive;
    m_resigns = 0;
    if (o.streamed) {
        ++t.nextWrite;
        segmentDone(o.track);
    } else {
        t.ready.insert(o.unit, o.body);
    }
    if (!writeReady(o.track))
        return;
    // The file moved on: the fetch of its next segment writes straight in.
    const quint64 gen = m_generation;
    m_fetch.MakeNext(o.track, m_tracks[o.track].nextWrite);
    if (gen != m_generation)
        return;
    m_fetch.Pump();
    emitProgress(false);
    schedule();
    checkDone();
}

// Bytes of a segment in file order, from the fetcher.
bool StreamDownloader::writeSegment(int track, int unit, const QByteArray &data)
{
    if (m_tracks[track].units[unit].newRun)
        m_out.StartRun(track);
    QString error;
    if (!m_out.Append(track, data, &error)) {
        fail(error);
        return false;
    }
    return true;
}

bool StreamDownloader::writeReady(int track)
{
    Track &t = m_tracks[track];
    while (!t.ready.isEmpty() && t.ready.firstKey() == t.nextWrite) {
        const QByteArray data = t.ready.take(t.nextWrite);
        m_fetch.Release(data.size());
        if (t.units[t.nextWrite].newRun)
            m_out.StartRun(track);
        QString error;
        if (!m_out.Append(track, data, &error)) {
            fail(error);
            return false;
        }
        ++t.nextWrite;
        segmentDone(track);
    }
    return true;
}

void StreamDownloader::segmentDone(int track)
{
    if (!m_live) {
        QList<int> counts;
        for (const Track &t : std::as_const(m_tracks))
            counts << int(t.units.size());
        m_out.SetUnitCounts(counts);
    }
    m_out.SegmentDone(track, !m_live);
}

// Signed URLs ran out: the playlist or manifest is fetched again from the
// page's URL, the same variant found by what it is, and the segments still
// to come pointed at their new URLs. Segments refused meanwhile wait.
void StreamDownloader::resign()
{
    if (m_resigning)
        return;
    m_resigning = true;
    ++m_resigns;
    m_refresh.stop();
    const quint64 gen = m_generation;
    fetchText(QUrl(m_url), [this, gen](const QByteArray &text, const QUrl &url) {
        if (gen == m_generation)
            onResignText(text, url);
    });
}

void StreamDownloader::onResignText(const QByteArray &text, const QUrl &url)
{
    QString error;
    if (m_isDash) {
        const DashManifest m = ParseMpd(text, url);
        if (!m.ok) {
            fail(m.error);
            return;
        }
        m_manifestUrl = url;
        for (Track &t : m_tracks) {
            QList<Unit> fresh;
            PlanCursor c;
            c.wanted = t.cursor.wanted;
            c.started = true;
            if (!AddDashUnits(fresh, c, m, true, &error)) {
                fail(error);
                return;
            }
            if (!ResignUnits(t.units, t.nextWrite, fresh)) {
                fail(QStringLiteral("the stream changed while it was signed anew"));
                return;
            }
        }
        resigned();
        return;
    }
    const HlsPlaylist top = ParseM3u8(text, url);
    if (!top.ok) {
        fail(top.error);
        return;
    }
    QList<QUrl> media;
    if (!top.isMaster) {
        media << url;
    } else {
        const int v = ChooseHlsVariant(top, m_chosen);
        if (v < 0) {
            fail(QStringLiteral("no such variant"));
            return;
        }
        media << top.variants[v].url;
        const int audio = HlsAudioRendition(top, top.variants[v]);
        if (audio >= 0 && top.renditions[audio].url != top.variants[v].url)
            media << top.renditions[audio].url;
    }
    if (media.size() != m_tracks.size()) {
        fail(QStringLiteral("the stream changed while it was signed anew"));
        return;
    }
    for (const QUrl &m : std::as_const(media))
        if (IsInsecureFrom(url, m)) {
            fail(QStringLiteral("insecure stream URL"));
            return;
        }
    m_resignPending = int(media.size());
    const quint64 gen = m_generation;
    for (int i = 0; i < media.size(); ++i) {
        auto apply = [this, gen, i](const QByteArray &body, const QUrl &mediaUrl) {
            if (gen != m_generation)
                return;
            const HlsPlaylist p = ParseM3u8(body, mediaUrl);
            if (!p.ok || p.isMaster) {
                fail(p.ok ? QStringLiteral("master playlist inside a master playlist") : p.error);
                return;
            }
            Track &t = m_tracks[i];
            QList<Unit> fresh;
            PlanCursor c;
            c.started = true;
            QString err;
            if (!AddHlsUnits(fresh, c, p, true, &err)) {
                fail(err);
                return;
            }
            if (!ResignUnits(t.units, t.nextWrite, fresh)) {
                fail(QStringLiteral("the stream changed while it was signed anew"));
                return;
            }
            t.playlistUrl = mediaUrl;
            if (--m_resignPending == 0)
                resigned();
        };
        if (media[i] == url && !top.isMaster)
            apply(text, url);
        else
            fetchText(media[i], apply);
        if (gen != m_generation)
            return;
    }
}

void StreamDownloader::resigned()
{
    m_resigning = false;
    const QList<Retry> retries = m_afterResign;
    m_afterResign.clear();
    const quint64 gen = m_generation;
    for (const Retry &r : retries) {
        startSegment(r.track, r.unit, r.attempt);
        if (gen != m_generation)
            return;
    }
    if (m_live)
        m_refresh.start();
    schedule();
    checkDone();
}

void StreamDownloader::refreshLive()
{
    if (!m_transferring || m_finishing || !m_live || m_resigning)
        return;
    const quint64 gen = m_generation;
    if (m_isDash) {
        fetchText(m_manifestUrl, [this, gen](const QByteArray &text, const QUrl &url) {
            if (gen != m_generation || m_finishing)
                return;
            const DashManifest m = ParseMpd(text, url);
            if (!m.ok) {
                fail(m.error);
                return;
            }
            for (Track &t : m_tracks) {
                QString error;
                if (!AddDashUnits(t.units, t.cursor, m, false, &error)) {
                    fail(error);
                    return;
                }
            }
            m_live = m.live;
            updateEstimate();
            schedule();
            if (m_live)
                m_refresh.start();
            checkDone();
        });
        return;
    }
    m_pendingMedia = 0;
    for (int i = 0; i < m_tracks.size(); ++i) {
        if (!m_tracks[i].live)
            continue;
        ++m_pendingMedia;
        fetchText(m_tracks[i].playlistUrl, [this, gen, i](const QByteArray &text, const QUrl &url) {
            if (gen != m_generation || m_finishing)
                return;
            const HlsPlaylist p = ParseM3u8(text, url);
            if (!p.ok || p.isMaster) {
                fail(p.ok ? QStringLiteral("master playlist inside a master playlist") : p.error);
                return;
            }
            Track &t = m_tracks[i];
            QString error;
            if (!AddHlsUnits(t.units, t.cursor, p, false, &error)) {
                fail(error);
                return;
            }
            t.live = p.live;
            if (p.targetDuration > 0)
                t.targetDuration = p.targetDuration;
            if (--m_pendingMedia > 0)
                return;
            m_live = false;
            for (const Track &tr : m_tracks)
                m_live = m_live || tr.live;
            updateEstimate();
            schedule();
            if (m_live)
                m_refresh.start();
            checkDone();
        }, 0, 0, true);
        if (gen != m_generation)
            return;
    }
}

void StreamDownloader::checkDone()
{
    if (!m_transferring || m_finishing || m_live || m_pendingMedia > 0 || m_resigning || m_subs.pending
        || m_out.Lost())
        return;
    for (const Track &t : m_tracks)
        if (t.nextWrite < t.units.size())
            return;
    finalize();
}

void StreamDownloader::stopLive()
{
    m_live = false;
    double end = 0;
    for (const Track &t : std::as_const(m_tracks))
        end = qMax(end, writtenSeconds(t.units, t.nextWrite));
    // Refreshes, retries and fetches under way are of the recording that
    // went on; only what ends the tracks together is fetched from here.
    ++m_generation;
    abortAll();
    m_refresh.stop();
    m_pendingMedia = 0;
    m_resigning = false;
    m_afterResign.clear();
    m_keysFetching.clear();
    bool behind = false;
    for (int i = 0; i < m_tracks.size(); ++i) {
        Track &t = m_tracks[i];
        m_out.CutSegment(i);
        t.ready.clear();
        // Whole segments up to the end, and one more where that comes
        // nearer to it; an init section only with a segment after it.
        double at = writtenSeconds(t.units, t.nextWrite);
        int keep = t.nextWrite;
        for (int u = t.nextWrite; u < t.units.size(); ++u) {
            const double d = t.units[u].duration;
            if (d <= 0)
                continue;
            if (at + d / 2 >= end)
                break;
            at += d;
            keep = u + 1;
        }
        t.units = t.units.mid(0, keep);
        t.nextRequest = t.nextWrite;
        behind = behind || keep > t.nextWrite;
    }
    if (!behind) {
        finalize();
        return;
    }
    m_stopping = true;
    schedule();
    checkDone();
}

void StreamDownloader::finalize()
{
    m_finishing = true;
    m_stopping = false;
    m_refresh.stop();
    abortAll();
    for (Track &t : m_tracks)
        t.ready.clear();
    // A segment cut off by Stop is not part of the recording.
    m_bytes = 0;
    for (int i = 0; i < m_tracks.size(); ++i) {
        m_out.CutSegment(i);
        m_bytes += m_out.Committed(i);
    }
    emitProgress(true);
    if (m_tracks.isEmpty() || m_out.Committed(0) == 0) {
        fail(QStringLiteral("nothing was recorded"));
        return;
    }
    m_out.SetSubtitles(m_subs.pending ? QList<QByteArray>() : m_subs.bodies, m_subs.language);
    m_out.Finish();
}

void StreamDownloader::assembled(bool ok, const QString &error)
{
    if (!m_transferring)
        return;
    if (!ok) {
        fail(error);
        return;
    }
    m_finishing = false;
    m_transferring = false;
    m_fileSize = QFileInfo(m_fileName).size();
    Speed = SpeedOf(m_bytes - m_resumedBytes, m_clock.elapsed());
    emit DownloadComplete(m_fileSize);
}

bool StreamDownloader::CancelAllDownload()
{
    if (!m_transferring)
        return false;
    Cancelled = true;
    if (m_finishing)
        return true; // the remux ends the job either way
    if (m_stopping) {
        for (Track &t : m_tracks)
            t.units = t.units.mid(0, t.nextWrite);
        finalize();
        return true;
    }
    if (m_live && !m_tracks.isEmpty() && m_out.IsOpen()) {
        // For a live stream Stop is the end of the recording.
        stopLive();
        return true;
    }
    ++m_generation;
    abortAll();
    m_refresh.stop();
    saveMap();
    m_out.Close(false);
    m_bytes = m_resumedBytes;
    for (Track &t : m_tracks) {
        t.ready.clear();
    }
    qint64 kept = 0;
    for (int i = 0; i < m_tracks.size(); ++i)
        kept += m_out.Committed(i);
    m_transferring = false;
    emit DownloadCancelled(kept);
    return true;
}

void StreamDownloader::abortAll()
{
    m_fetch.AbortAll();
    m_segmentsActive = 0;
    for (Track &t : m_tracks)
        t.inFlight = 0;
}

void StreamDownloader::fail(const QString &reason)
{
    if (!m_transferring)
        return;
    if (m_stopping) {
        // The recording was stopped already: it keeps what it has.
        for (Track &t : m_tracks)
            t.units = t.units.mid(0, t.nextWrite);
        finalize();
        return;
    }
    ++m_generation;
    abortAll();
    m_refresh.stop();
    if (!m_live)
        saveMap();
    m_out.Close(false);
    m_finishing = false;
    m_transferring = false;
    m_lastError = reason;
    emit DownloadError(reason);
}

void StreamDownloader::emitProgress(bool force)
{
    if (!force && m_lastProgress.isValid() && m_lastProgress.elapsed() < kProgressMs)
        return;
    m_lastProgress.start();
    updateEstimate();
    Speed = SpeedOf(m_bytes - m_resumedBytes, m_clock.elapsed());
    emit DownloadProgress(m_bytes);
}

void StreamDownloader::updateEstimate()
{
    qint64 known = 0;
    bool allKnown = !m_tracks.isEmpty();
    double seconds = 0;
    int units = 0;
    int done = 0;
    qint64 doneBytes = 0;
    for (int i = 0; i < m_tracks.size(); ++i) {
        const Track &t = m_tracks[i];
        for (const Unit &u : t.units) {
            if (u.range.isSet() && u.keyUrl.isEmpty())
                known += u.range.length;
            else
                allKnown = false;
        }
        if (&t == &m_tracks.first())
            for (const Unit &u : t.units)
                seconds += u.duration;
        units += t.units.size();
        done += t.nextWrite;
        doneBytes += m_out.Committed(i);
    }
    qint64 estimate = 0;
    if (allKnown)
        estimate = known;
    else if (m_bandwidth > 0 && seconds > 0)
        estimate = qint64(double(m_bandwidth) * seconds / 8);
    else if (done > 0)
        estimate = doneBytes / done * units;
    m_fileSize = qMax(estimate, m_bytes);
}
