#pragma once
#include "download/RequestHeaders.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QTimer;

// What a download window holds: one engine per job, whichever way it
// fetches. Events are raised synchronously on the owner's thread, each
// after the figures it reports are updated. A download is written into
// "<name>.part" and renamed onto its name only when every byte is there; a
// stopped or failed job keeps its .part and map, and the next start
// continues from them.
class DownloadEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void BeginDownload(const QString &sURL, const QString &sFileName) = 0;
    // Stops the current download, keeping what arrived for a later start.
    // Raises DownloadCancelled (or DownloadError and returns false).
    virtual bool CancelAllDownload() = 0;

    virtual QString URL() const = 0;
    virtual QString Filename() const = 0;
    // The entity's length, 0 while unknown.
    virtual qint64 FileSize() const = 0;
    virtual QString LastError() const = 0;
    virtual bool IsTransferring() const = 0;

    // A taken final name is replaced at completion (true) or the job fails.
    void SetOverwrite(bool overwrite) { m_overwrite = overwrite; }
    // The size an earlier query reported: an empty answer then is a failure.
    void SetExpectedSize(qint64 bytes) { m_expectedSize = bytes; }
    // Retries of transient failures (resets, time-outs, 5xx, 429, 408) before
    // the job fails, waiting base, 2 base, 4 base, ... milliseconds.
    void SetRetryLimit(int retries) { m_retryLimit = qBound(0, retries, 100); }
    void SetRetryBaseMs(int ms) { m_retryBaseMs = qMax(1, ms); }
    // A Retry-After longer than this is cut to it.
    void SetMaxRetryAfterMs(int ms) { m_maxRetryAfterMs = qMax(0, ms); }
    // The browser's own headers (Referer, Cookie, User-Agent, Origin) as it
    // sent them to sentTo (by default the job's URL); kept in memory only.
    // Each request carries what the browser sent to its own origin.
    void SetRequestHeaders(const download::RequestHeaders &headers, const QUrl &sentTo = QUrl())
    {
        m_headers.SetOwn(headers, sentTo);
    }
    // What the browser sent to every origin it contacted, kept up to date.
    void SetOriginHeaders(std::shared_ptr<const download::OriginHeaders> store) { m_headers.SetStore(std::move(store)); }
    // For a URL the user gave: only the Cookie the browser sent to each origin.
    void SetCookieOnly(bool on) { m_headers.SetCookieOnly(on); }
    void SetHeaderPolicy(const download::HeaderPolicy &policy) { m_headers = policy; }
    const download::HeaderPolicy &Headers() const { return m_headers; }
    // A transfer that exchanges no byte for this long fails; 0 waits forever.
    void SetTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int TransferTimeout() const { return m_transferTimeoutMs; }
    int RetryLimit() const { return m_retryLimit; }
    int RetryBaseMs() const { return m_retryBaseMs; }

    // Bytes per millisecond, rounded half to even; no elapsed time counts as
    // one millisecond.
    static qint32 SpeedOf(qint64 bytes, qint64 elapsedMs);
    // Progress goes out at most every 100 ms: true when a report is due now;
    // otherwise the single-shot timer (unless already waiting) is started
    // for when it is.
    static bool ReportDue(QTimer &timer, uint32_t lastReportTick);

    // Removes the .part and the map of a job (when the job is deleted).
    static bool RemovePartial(const QString &sFileName);

    // Average bytes per millisecond received since the start, as of the last report.
    qint32 Speed = 0;
    // Set by CancelAllDownload, cleared by every start.
    bool Cancelled = false;

signals:
    void DownloadProgress(qint64 CurBytes);
    void DownloadComplete(qint64 MaxBytes);
    void DownloadCancelled(qint64 CurBytes);
    void DownloadError(const QString &strError);
    // A transient failure; the next attempt (1, 2, ...) starts after a pause.
    void Retrying(int attempt);

protected:
    download::HeaderPolicy m_headers;
    bool m_overwrite = true;
    qint64 m_expectedSize = 0;
    int m_retryLimit = 5;
    int m_retryBaseMs = 1000;
    int m_maxRetryAfterMs = 300000;
    int m_transferTimeoutMs = 60000;
};
