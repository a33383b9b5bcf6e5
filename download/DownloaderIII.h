#pragma once
#include "download/DownloadEngine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class MultiDownloader;
class QUrl;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one URL over HTTP(S) on one connection, either into a file
// (BeginDownload) or only far enough to learn its size (GetURLFileSize). One
// transfer at a time: a new start abandons the previous one. All events are
// raised synchronously on the thread that owns the engine, each after the
// state it reports is updated. Downloads go through "<name>.part" and resume
// from it; transient failures are not retried unless SetRetryLimit asks.
class DownloaderIII : public DownloadEngine
{
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL)
    Q_PROPERTY(QString Filename READ Filename)
    Q_PROPERTY(qint64 FileSize READ FileSize)

public:
    explicit DownloaderIII(QObject *parent = nullptr);
    ~DownloaderIII() override;

    // Streams the content of sURL into sFileName + ".part" (continuing what
    // an earlier start left there) and renames it onto sFileName once whole.
    // Failure to open the file or a URL that cannot be fetched raises
    // DownloadError and nothing else.
    void BeginDownload(const QString &sURL, const QString &sFileName) override;
    // Reports the size through DownloadProgress/FileSize and stops at the
    // first report that states a length; a body without a length is read to
    // its end and dropped, silently.
    void GetURLFileSize(const QString &sURL);
    // Stops the current transfer; what arrived stays in the .part.
    // Raises DownloadCancelled (or DownloadError and returns false).
    bool CancelAllDownload() override;

    QString URL() const override { return m_url; }
    QString Filename() const override { return m_filename; }
    // Length stated by the server, 0 while unknown or never stated.
    qint64 FileSize() const override { return m_fileSize; }
    // The Content-Type of a size query's answer, "" until it came.
    QString ContentType() const { return m_contentType; }

    // The text of the most recent DownloadError; cleared by every start.
    QString LastError() const override { return m_lastError; }
    // True while a transfer (download or size query) is under way.
    bool IsTransferring() const override;

signals:
    // A size query has come to its end, whatever its outcome: raised after
    // its last report or its error, once it no longer transfers. Not raised
    // for one abandoned by a new start.
    void SizeQueryEnded();

private:
    void forwardEvents();
    void resetState();
    void start(const QUrl &url, int hops);
    bool followed(QNetworkReply *reply);
    void abandonTransfer(bool abortNow = true);
    void fail(const QString &text);
    void endQuery();
    bool statusIsFailure(QNetworkReply *reply);
    bool drain(QNetworkReply *reply);
    void onMetaData(QNetworkReply *reply);
    void onReadyRead(QNetworkReply *reply);
    void report();
    void onFinished(QNetworkReply *reply);

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    MultiDownloader *m_engine = nullptr; // the download mode
    QTimer m_reportTimer;
    QByteArray m_chunk; // reused read buffer, so streaming allocates nothing

    QString m_url;
    QString m_filename;
    QString m_lastError;
    QString m_contentType;
    qint64 m_fileSize = 0;
    qint64 m_bytesSoFar = 0;
    qint64 m_received = 0;
    int m_hops = 0;
    uint32_t m_startTick = 0;
    uint32_t m_lastTick = 0;
    uint32_t m_lastReportTick = 0;
    bool m_sizeQuery = false;
    bool m_reported = false;
};
