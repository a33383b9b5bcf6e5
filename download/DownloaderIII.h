#pragma once
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one URL over HTTP(S), either into a file (BeginDownload) or only
// far enough to learn its size (GetURLFileSize). One transfer at a time: a new
// start abandons the previous one. All events are raised synchronously on the
// thread that owns the engine, each after the state it reports is updated.
class DownloaderIII : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL)
    Q_PROPERTY(QString Filename READ Filename)
    Q_PROPERTY(qint64 FileSize READ FileSize)

public:
    explicit DownloaderIII(QObject *parent = nullptr);
    ~DownloaderIII() override;

    // Truncates or creates sFileName and streams the content of sURL into it.
    // Failure to open the file or a URL that cannot be fetched raises
    // DownloadError and nothing else.
    void BeginDownload(const QString &sURL, const QString &sFileName);
    // Reports the size through DownloadProgress/FileSize and stops at the
    // first report that states a length; a body without a length is read to
    // its end and dropped, silently.
    void GetURLFileSize(const QString &sURL);
    // Stops the current transfer; what was written so far stays on disk.
    // Raises DownloadCancelled (or DownloadError and returns false).
    bool CancelAllDownload();

    QString URL() const { return m_url; }
    QString Filename() const { return m_filename; }
    // Length stated by the server, 0 while unknown or never stated.
    qint64 FileSize() const { return m_fileSize; }

    // The text of the most recent DownloadError; cleared by every start.
    QString LastError() const { return m_lastError; }
    // True while a transfer (download or size query) is under way.
    bool IsTransferring() const { return m_reply != nullptr; }

    // A transfer that exchanges no byte for this long fails; 0 waits forever.
    void SetTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int TransferTimeout() const { return m_transferTimeoutMs; }

    // Bytes per millisecond, rounded half to even; no elapsed time counts as
    // one millisecond.
    static qint32 SpeedOf(qint64 bytes, qint64 elapsedMs);

    // Average bytes per millisecond since the start, as of the last report.
    qint32 Speed = 0;
    // Set by CancelAllDownload, cleared by every start.
    bool Cancelled = false;

signals:
    void DownloadProgress(qint64 CurBytes);
    void DownloadComplete(qint64 MaxBytes);
    void DownloadCancelled(qint64 CurBytes);
    void DownloadError(const QString &strError);

private:
    void resetState();
    void start();
    void abandonTransfer(bool abortNow = true);
    void fail(const QString &text);
    bool statusIsFailure(QNetworkReply *reply);
    bool drain(QNetworkReply *reply);
    void onMetaData(QNetworkReply *reply);
    void onReadyRead(QNetworkReply *reply);
    void report();
    void onFinished(QNetworkReply *reply);

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QFile m_file;
    QTimer m_reportTimer;
    QByteArray m_chunk; // reused read buffer, so streaming allocates nothing

    QString m_url;
    QString m_filename;
    QString m_lastError;
    qint64 m_fileSize = 0;
    qint64 m_bytesSoFar = 0;
    qint64 m_received = 0;
    uint32_t m_startTick = 0;
    uint32_t m_lastTick = 0;
    uint32_t m_lastReportTick = 0;
    bool m_sizeQuery = false;
    bool m_reported = false;
    int m_transferTimeoutMs = 60000;
};
