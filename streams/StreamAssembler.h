#pragma once
// The output side of a stream job: the parts on disk ("<final>.part", and
// "<final>.audio.part" when the sound is a track of its own), the map that
// lets a stopped job go on, and the remux into the final file.
//
// While segments arrive, every whole segment is fed to ffmpeg through a
// pipe per track, so the final file is ready moments after the last
// segment. A stream made of runs that do not join (a discontinuity, a new
// period or init section) is instead remuxed after the download with each
// run read on its own and the runs joined by ffmpeg's concat demuxer, so
// that time stamps only go forward. A feed that breaks falls back to that
// same second pass.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // whose map names the same source and segment counts are continued
    // after their last whole segment; `resumed` says where each stands.
    bool Open(const QString &fileName, const QStringList &suffixes, const QByteArray &sourceId,
              const QList<int> &unitCounts, bool mayResume, QList<Resumed> *resumed, QString *error);
    // Live streams grow: the counts the map records.
    void SetUnitCounts(const QList<int> &unitCounts);

    // Bytes of the track's current segment, in order.
    bool Append(int track, const char *data, qint64 size, QString *error);
    // The next segment of the track begins a run of its own.
    void StartRun(int track);
    // The current segment is whole; `saveMap` records it for a resume.
    void SegmentDone(int track, bool saveMap);
    // The current segment failed: what it wrote is cut off again.
    void CutSegment(int track);
    qint64 Committed(int track) const;
    int Runs(int track) const;
    bool Feeding() const { return m_feed != nullptr; }
    bool IsOpen() const { return m_dirFd >= 0; }

    void SaveMap();
    // The download is over: the remux finishes and Finished follows.
    void Finish();
    // Stop or failure: ffmpeg ends, the parts (and with `saveMap` the map)
    // stay for a resume.
    void Close(bool saveMap);

signals:
    void Finished(bool ok, const QString &error);

private:
    struct Out
    {
        QByteArray name; // part name inside the folder
        int fd = -1;
        qint64 written = 0; // in the file, the current segment included
        qint64 committed = 0; // whole segments
        int done = 0;
        int count = 0;
        QList<qint64> runs; // offsets where a new run begins
        int pipe = -1; // write end of the feed
        qint64 fed = 0;
        QSocketNotifier *notifier = nullptr;
    };

    bool tryResume(const QByteArray &sourceId, QList<Resumed> *resumed);
    bool makeTempDir(QString *error);
    void startFeed();
    void feed(int track);
    void dropFeed();
    void closePipes();
    void feedFinished(int exitCode, bool crashed);
    void remuxAfter();
    QString writeSubtitles();
    void remuxFinished(int exitCode, bool crashed);
    void publish();
    void endWith(bool ok, const QString &error);
    void stopProcess(QProcess *&p);
    QString partPath(int track) const;

    QString m_ffmpeg = QStringLiteral("ffmpeg");
    bool m_overwrite = true;
    bool m_feedWanted = true;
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
