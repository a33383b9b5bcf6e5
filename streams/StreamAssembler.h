#pragma once
// The output side of a stream job: the parts on disk ("<final>.part", and
// "<final>.audio.part" when the sound is a track of its own), the map that
// lets a stopped job go on, and the remux into the final file.
//
// While segments arrive, every whole segment is fed to ffmpeg through a
// pipe per track, so the final file is ready moments after the last
// segment.
//
// An on-demand stream of one track goes to ffmpeg straight from memory and
// skips the part: writing it as well would cost as much again as ffmpeg's
// own output. Only a segment too large to hold waits in the part. What
// ffmpeg made so far becomes a piece ("<final>.part.piece<n>") on Stop and
// at a run that does not join (a discontinuity, a new period or init
// section); the pieces are joined by ffmpeg's concat demuxer at the end, so
// that time stamps only go forward. Were ffmpeg to leave on the way, what
// it had is gone: FeedLost tells the owner to fetch it again.
//
// Otherwise the segments go into the parts and are fed from there; runs
// that do not join are remuxed after the download, each read on its own and
// joined the same way. A feed that breaks falls back to that second pass.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class QProcess;
class QSocketNotifier;

class StreamAssembler : public QObject
{
    Q_OBJECT
public:
    struct Resumed
    {
        int done = 0; // whole segments in the part
        qint64 bytes = 0;
    };

    explicit StreamAssembler(QObject *parent = nullptr);
    ~StreamAssembler() override;

    void SetFfmpegPath(const QString &path) { m_ffmpeg = path; }
    void SetOverwrite(bool overwrite) { m_overwrite = overwrite; }
    // The address the job downloads from, recorded in the map so that the
    // job can be listed again after the program ends.
    void SetSourceUrl(const QString &url) { m_sourceUrl = url.toUtf8(); }
    // The address a stream part map beside `fileName` records; empty when
    // there is no such map or it names none.
    static QString SourceUrlOf(const QString &fileName);
    // Off: the remux waits for the whole download (one pass afterwards).
    void SetRemuxWhileDownloading(bool on) { m_feedWanted = on; }
    // Before Open: whether a stream of one track may go to ffmpeg from
    // memory (only an on-demand one should: its segments can be fetched
    // again should ffmpeg leave).
    void SetDirectFeed(bool on) { m_directWanted = on; }
    // From memory, a segment is held until it is whole, since ffmpeg cannot
    // be given back what a failed one brought; a larger one waits in the part.
    void SetHoldLimit(qint64 bytes) { m_holdLimit = bytes; }
    // Before Open: subtitles will come, so the remux waits for the whole
    // download and takes them in the same pass.
    void SetSubtitlesExpected(bool on) { m_subsExpected = on; }
    // Language tags as Mp4Language gives them; empty leaves the track's
    // language unset. The sound's is that of the second part, or of the
    // first when there is only one.
    void SetAudioLanguage(const QString &mp4Language) { m_audioLanguage = mp4Language; }
    // Before Finish: the WebVTT segments in order, joined at the remux onto
    // the video's time line. Subtitles that do not join or do not remux are
    // left out; the file is made without them.
    void SetSubtitles(const QList<QByteArray> &segments, const QString &mp4Language);

    // Opens one part per suffix beside `fileName`. With `mayResume`, parts
    // whose map names one of `sourceIds` and the same segment counts are
    // continued after their last whole segment; `resumed` says where each
    // stands. The map goes on with the first id.
    bool Open(const QString &fileName, const QStringList &suffixes, const QList<QByteArray> &sourceIds,
              const QList<int> &unitCounts, bool mayResume, QList<Resumed> *resumed, QString *error);
    // Live streams grow: the counts the map records.
    void SetUnitCounts(const QList<int> &unitCounts);

    // Bytes of the track's current segment, in order.
    bool Append(int track, const QByteArray &data, QString *error);
    // The next segment of the track begins a run of its own.
    void StartRun(int track);
    // The current segment is whole; `saveMap` records it for a resume.
    void SegmentDone(int track, bool saveMap);
    // The current segment failed: what it wrote is cut off again.
    void CutSegment(int track);
    // Bytes of the track's whole segments, kept pieces included.
    qint64 Committed(int track) const;
    int Runs(int track) const;
    bool Feeding() const { return m_feed != nullptr; }
    bool FeedingFromMemory() const { return m_direct; }
    // Between a feed's loss and the owner starting over.
    bool Lost() const { return m_lost; }
    bool IsOpen() const { return m_dirFd >= 0; }
    // Whole segments waiting for the feed to take them.
    qint64 Backlog() const { return m_backlog; }
    // Bytes a stream part map beside `fileName` says are kept (the parts
    // and pieces); -1 when there is no such map.
    static qint64 KeptBytes(const QString &fileName);

    void SaveMap();
    // Stop or failure of an on-demand job: what ffmpeg took becomes a piece,
    // and the map records it with the parts.
    void Keep();
    // The download is over: the remux finishes and Finished follows.
    void Finish();
    // Stop or failure: ffmpeg ends, the parts (and with `saveMap` the map)
    // stay for a resume.
    void Close(bool saveMap);

signals:
    void Finished(bool ok, const QString &error);
    // ffmpeg left while it took a stream from memory: the segments since
    // the last piece are gone, and the job has to fetch them again. Comes
    // through the event loop, never from inside a call of the owner.
    void FeedLost();
    // The feed took some of its backlog: readers held back may go on.
    void Drained();

private:
    struct Chunk
    {
        QByteArray data; // empty: bytes [at, end) of the part
        qint64 at = 0;
        qint64 end = 0;
        bool file = false;
    };
    struct Out
    {
        QByteArray name; // part name inside the folder
        int fd = -1;
        qint64 written = 0; // in the file, the current segment included
        // Whole segments: in the part, or from memory those the running
        // feed took; the kept pieces are counted apart.
        qint64 committed = 0;
        int done = 0; // whole segments, the pieces' included
        int count = 0;
        QList<qint64> runs; // offsets where a new run begins
        int pipe = -1; // write end of the feed
        qint64 fed = 0;
        QSocketNotifier *notifier = nullptr;
        // From memory: the segment being received, unless it grew too
        // large and went to the part from `spillFrom` on.
        QList<QByteArray> held;
        qint64 heldBytes = 0;
        bool spilled = false;
        qint64 spillFrom = 0;
        std::deque<Chunk> queue; // whole segments for the feed, in order
        int fileChunks = 0; // of the queue, in the part
    };
    struct Piece
    {
        int units = 0;
        qint64 bytes = 0;
    };

    bool tryResume(const QList<QByteArray> &sourceIds, QList<Resumed> *resumed);
    bool writePart(int track, const char *data, qint64 size, QString *error);
    bool launchFeed(const QString &output);
    int feedQueue(Out &o);
    bool sealFeed();
    void lose();
    void outputReady(bool haveOut);
    void joinFinished(int exitCode, bool crashed);
    void startRemux(const QStringList &args, void (StreamAssembler::*done)(int, bool));
    bool endRemux(int exitCode, bool crashed, QString *failure);
    void dropWaiting();
    QByteArray pieceName(int index) const;
    void removeStalePieces();
    bool makeTempDir(QString *error);
    void startFeed();
    void feed(int track);
    void dropFeed();
    void closePipes();
    void feedFinished(int exitCode, bool crashed);
    void remuxAfter();
    QString writeSubtitles();
    void remuxFinished(int exitCode, bool crashed);
    void publish(const QString &path);
    void endWith(bool ok, const QString &error);
    void stopProcess(QProcess *&p);
    QString partPath(int track) const;

    QString m_ffmpeg = QStringLiteral("ffmpeg");
    bool m_overwrite = true;
    bool m_feedWanted = true;
    bool m_directWanted = true;
    qint64 m_holdLimit = 8LL * 1024 * 1024;
    bool m_direct = false; // segments go to the feed from memory
    bool m_lost = false; // until the owner starts again: segments are dropped
    qint64 m_backlog = 0;
    int m_feedUnits = 0; // whole segments the running direct feed took
    QList<Piece> m_pieces;
    qint64 m_pieceBytes = 0;
    QString m_fileName;
    QByteArray m_name;
    QByteArray m_sourceId;
    QByteArray m_sourceUrl;
    int m_dirFd = -1;
    QList<Out> m_out;
    QString m_tempDir;
    QProcess *m_feed = nullptr;
    QProcess *m_remux = nullptr;
    bool m_finishing = false;
    bool m_feedDone = false; // the feed's ffmpeg ended well after its input closed
    bool m_subsExpected = false;
    QList<QByteArray> m_subtitles;
    QString m_subsLanguage;
    QString m_audioLanguage;
    bool m_subsInRemux = false; // the running remux takes the subtitles
};
