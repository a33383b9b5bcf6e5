#pragma once
// One HLS or DASH stream downloaded as one job, with the events every job
// window uses. The engine fetches the playlist or manifest itself and keeps
// it current while live; the plan says which segments go into which file,
// the fetcher brings them in several at once, and the assembler hands them
// in order to ffmpeg, which remuxes them into the final file without
// re-encoding: an on-demand stream of one track straight from memory, else
// through "<final>.part" (and "<final>.audio.part" when the sound is a
// track of its own). WebVTT subtitles and the sound's language go into
// that file too; subtitles are kept in memory, not in a part, and are
// fetched anew when a stopped job goes on.
//
// Stop (CancelAllDownload) differs with the kind of stream:
//  - on-demand: the parts, the pieces ffmpeg made from memory and
//    "<final>.part.map" stay, DownloadCancelled is raised, and the next
//    BeginDownload continues after the last whole segment they hold;
//  - live: Stop is the end of the recording. What arrived so far is remuxed
//    into the final file and DownloadComplete is raised. A track behind the
//    others first gets the segments it lacks up to where the furthest one
//    ends, so that picture and sound last as long; a second Stop, or a
//    failure meanwhile, ends it with what is there.
#include "download/DownloadEngine.h"
#include "download/RequestHeaders.h"
#include "streams/SegmentFetcher.h"
#include "streams/StreamAssembler.h"
#include "streams/StreamCommon.h"
#include "streams/StreamPlan.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;

namespace streams {
struct HlsPlaylist;
struct DashManifest;
}

class StreamDownloader : public DownloadEngine
{
    Q_OBJECT
public:
    explicit StreamDownloader(QObject *parent = nullptr);
    ~StreamDownloader() override;

    // The variant (HLS) or representation (DASH) to fetch, set before
    // BeginDownload; by default the parsers' own choice.
    void SetVariant(int index);
    // By URL (HLS variant) or representation id (DASH).
    void SetVariantUrl(const QString &urlOrId);
    // By what the variant is, for a master whose URLs are signed anew on
    // every fetch; the URL or id, when given, is tried first.
    void SetWantedVariant(const streams::WantedVariant &wanted);
    // Segments fetched at once, 1..16.
    void SetParallel(int n);
    int Parallel() const { return m_parallel; }
    // Segments at least this large are fetched in two halves at once where
    // the server takes ranges; 0 never splits.
    void SetSplitMinBytes(qint64 bytes) { m_splitMinBytes = bytes; }
    // Subtitles in this language are preferred when the stream has several;
    // empty: the stream's own default.
    void SetSubtitleLanguage(const QString &tag) { m_subtitleLanguage = tag; }
    // An on-demand segment larger than this waits for ffmpeg in the part
    // instead of memory.
    void SetSegmentHoldBytes(qint64 bytes) { m_out.SetHoldLimit(bytes); }
    // The ffmpeg that remuxes; "ffmpeg" from PATH by default.
    void SetFfmpegPath(const QString &path) { m_ffmpeg = path; }

    void BeginDownload(const QString &sURL, const QString &sFileName) override;
    bool CancelAllDownload() override;

    QString URL() const override { return m_url; }
    QString Filename() const override { return m_fileName; }
    // An estimate while the stream runs: the sum of known segment sizes,
    // else bandwidth x duration, else the average segment so far x count.
    qint64 FileSize() const override { return m_fileSize; }
    QString LastError() const override { return m_lastError; }
    bool IsTransferring() const override { return m_transferring; }

    int SegmentsDone() const;
    int SegmentCount() const;
    // Media time in the file so far (the first track's whole segments).
    double RecordedSeconds() const;
    bool IsLive() const { return m_live; }
    // Whether ffmpeg takes the segments as they arrive (else it runs once
    // the download is over).
    bool RemuxingWhileDownloading() const { return m_out.Feeding(); }

private:
    using Unit = streams::StreamUnit;
    struct Track
    {
        QString suffix; // ".part" or ".audio.part"
        QUrl playlistUrl; // HLS media playlist, refreshed while live
        qint64 bandwidth = 0;
        QList<Unit> units;
        int nextRequest = 0;
        int nextWrite = 0;
        int inFlight = 0;
        QMap<int, QByteArray> ready; // arrived ahead of nextWrite
        bool live = false;
        double targetDuration = 0;
        streams::PlanCursor cursor;
    };

    using TextDone = std::function<void(const QByteArray &body, const QUrl &finalUrl)>;
    using QuietDone = std::function<void(bool ok, const QByteArray &body, const QUrl &finalUrl)>;

    // WebVTT subtitles, fetched beside the tracks and handed to the remux
    // whole. They are extra: whatever goes wrong with them, the job goes
    // on without them.
    struct Subtitles
    {
        bool pending = false; // being fetched; the remux waits for them
        QString language; // as Mp4Language gives it
        QList<Unit> units;
        QList<QByteArray> bodies;
        int next = 0;
        int inFlight = 0;
        int done = 0;
        qint64 bytes = 0;
    };

    void reset();
    // mayResign: an answer that says the signature expired signs anew
    // instead of failing.
    void fetchText(const QUrl &url, TextDone done, int attempt = 0, int hops = 0, bool mayResign = false);
    void onTopText(const QByteArray &text, const QUrl &url);
    // A fetch whose failure is only reported to `done`, never to the job.
    void fetchQuiet(const QUrl &url, const streams::StreamByteRange &range, qint64 limit, QuietDone done,
                    int attempt = 0, int hops = 0);
    void startHlsSubtitles(const QUrl &playlist);
    void pumpSubtitles();
    void dropSubtitles();
    void onHlsMedia(int track, const QByteArray &text, const QUrl &url);
    void resign();
    void onResignText(const QByteArray &text, const QUrl &url);
    void resigned();
    void mediaKnown();
    void startSegments();
    bool openParts(QString *error);
    void saveMap();
    void feedLost();
    void segmentDone(int track);
    QByteArray sourceId(bool signedUrls) const;
    void schedule();
    void fetchKey(const QUrl &url, int attempt = 0, const QUrl &hop = QUrl(), int hops = 0);
    void startSegment(int track, int unit, int attempt);
    void segmentEnded(const SegmentFetcher::Outcome &o);
    bool writeSegment(int track, int unit, const QByteArray &data);
    bool writeReady(int track);
    void refreshLive();
    void checkDone();
    void stopLive();
    void finalize();
    void assembled(bool ok, const QString &error);
    void abortAll();
    void fail(const QString &reason);
    void emitProgress(bool force);
    void updateEstimate();
    int retryDelay(int attempt) const;
    bool redirected(const QNetworkReply *reply, int hops, const std::function<void(const QUrl &)> &follow);
    static bool transient(int status);

    QString m_url;
    QString m_fileName;
    QString m_lastError;
    QString m_ffmpeg = QStringLiteral("ffmpeg");
    qint64 m_fileSize = 0;
    bool m_transferring = false;
    bool m_live = false;
    bool m_isDash = false;
    bool m_finishing = false;
    bool m_stopping = false; // live, stopped: tracks behind catch up
    int m_variantIndex = -1;
    streams::WantedVariant m_wanted; // as the offer chose it
    streams::WantedVariant m_chosen; // as found in the master, for signing anew
    struct Retry { int track; int unit; int attempt; };
    QList<Retry> m_afterResign; // segments refused as expired
    bool m_resigning = false;
    int m_resigns = 0; // in a row, without a segment in between
    int m_resignPending = 0;
    double m_updatePeriod = -1; // live DASH: minimumUpdatePeriod
    int m_parallel = 4;
    quint64 m_generation = 0;
    bool m_directFeedLost = false; // for this engine, the parts take every segment

    int m_segmentsActive = 0;
    qint64 m_splitMinBytes;
    QList<Track> m_tracks;
    int m_pendingMedia = 0;
    qint64 m_bandwidth = 0; // bit/s of the whole choice, 0 unknown
    QUrl m_manifestUrl; // DASH, after redirects
    QHash<QString, QByteArray> m_keys;
    QSet<QString> m_keysFetching;
    QTimer m_refresh;

    QString m_subtitleLanguage;
    QString m_audioLanguage; // as Mp4Language gives it
    Subtitles m_subs;
    quint64 m_subsGeneration = 0;

    SegmentFetcher m_fetch;
    StreamAssembler m_out;
    QByteArray m_name; // final name inside its folder
    qint64 m_bytes = 0; // in the parts, arrived, or on the way
    qint64 m_resumedBytes = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_lastProgress;
};
