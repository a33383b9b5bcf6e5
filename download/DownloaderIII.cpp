#include "download/DownloaderIII.h"

#include "download/MultiDownloader.h"
#include "download/Redirects.h"
#include "platform/Ticks.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
#include <QUrl>

namespace {

// Enough to keep the socket busy, small enough that a fast server cannot
// push a query's memory far beyond it.
constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;
constexpr int kChunkSize = 1024 * 1024;

} // namespace

DownloaderIII::DownloaderIII(QObject *parent)
    : DownloadEngine(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_engine(new MultiDownloader(this))
{
    // Its owners count on a failure ending the job at once.
    m_retryLimit = 0;
    m_engine->SetConnections(1);
    m_reportTimer.setSingleShot(true);
    connect(&m_reportTimer, &QTimer::timeout, this, &DownloaderIII::report);
    forwardEvents();
}

DownloaderIII::~DownloaderIII()
{
    abandonTransfer();
}

bool DownloaderIII::IsTransferring() const
{
    return m_reply != nullptr || m_engine->IsTransferring();
}

// The download mode's events, with this engine's figures updated first.
void DownloaderIII::forwardEvents()
{
    auto sync = [this] {
        m_fileSize = m_engine->FileSize();
        Speed = m_engine->Speed;
    };
    connect(m_engine, &DownloadEngine::DownloadProgress, this, [this, sync](qint64 bytes) {
        sync();
        m_bytesSoFar = bytes;
        emit DownloadProgress(bytes);
    });
    connect(m_engine, &DownloadEngine::DownloadComplete, this, [this, sync](qint64 bytes) {
        sync();
        emit DownloadComplete(bytes);
    });
    connect(m_engine, &DownloadEngine::DownloadCancelled, this, [this, sync](qint64 bytes) {
        sync();
        emit DownloadCancelled(bytes);
    });
    connect(m_engine, &DownloadEngine::DownloadError, this, [this, sync](const QString &text) {
        sync();
        m_lastError = text;
        emit DownloadError(text);
    });
    connect(m_engine, &DownloadEngine::Retrying, this, &DownloadEngine::Retrying);
}

void DownloaderIII::BeginDownload(const QString &sURL, const QString &sFileName)
{
    abandonTransfer();
    m_filename = sFileName;
    m_url = sURL;
    m_sizeQuery = false;
    resetState();
    m_engine->SetOverwrite(m_overwrite);
    m_engine->SetExpectedSize(m_expectedSize);
    m_engine->SetRetryLimit(m_retryLimit);
    m_engine->SetRetryBaseMs(m_retryBaseMs);
    m_engine->SetMaxRetryAfterMs(m_maxRetryAfterMs);
    m_engine->SetTransferTimeout(m_transferTimeoutMs);
    m_engine->SetHeaderPolicy(m_headers);
    m_engine->BeginDownload(sURL, sFileName);
}

void DownloaderIII::GetURLFileSize(const QString &sURL)
{
    abandonTransfer();
    m_filename = QStringLiteral("temp")
        + platform::TimeOfDayText(QTime::currentTime()).remove(QLatin1Char(':'));
    m_url = sURL;
    m_sizeQuery = true;
    m_headers.SetHome(QUrl(sURL));
    resetState();
    start(QUrl(m_url), 0);
}

void DownloaderIII::resetState()
{
    Cancelled = false;
    m_lastError.clear();
    m_contentType.clear();
    m_fileSize = 0;
    m_bytesSoFar = 0;
    m_received = 0;
    Speed = 0;
    m_reported = false;
    m_startTick = m_lastTick = m_lastReportTick = platform::TickCount();
}

void DownloaderIII::start(const QUrl &url, int hops)
{
    // Tolerant: captured URLs are not always well-formed, and a browser
    // fetched them anyway.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(url.isValid() ? QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme())
                           : url.errorString());
        return;
    }
    m_hops = hops;
    QNetworkReply *reply = m_manager->get(download::MakeRequest(url, m_headers, m_transferTimeoutMs));
    reply->setReadBufferSize(kReadBufferSize);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

// A redirect answer: the next hop starts with its own origin's headers.
bool DownloaderIII::followed(QNetworkReply *reply)
{
    QUrl next;
    QString error;
    const download::Hop hop = download::NextHop(reply, m_hops, &next, &error);
    if (hop == download::Hop::None)
        return false;
    abandonTransfer();
    if (hop == download::Hop::Refused)
        fail(error);
    else
        start(next, m_hops + 1);
    return true;
}

// Stops the tracked transfer without a word: its reply can never reach this
// engine again.
void DownloaderIII::abandonTransfer(bool abortNow)
{
    if (!m_sizeQuery)
        m_engine->Abandon();
    m_reportTimer.stop();
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Qt sets its own error on an HTTP error status right after the headers;
    // aborting as well would report twice. Deleting the reply ends the
    // connection just the same.
    // A reply that already failed or finished has nothing left to abort.
    if (abortNow && reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

void DownloaderIII::fail(const QString &text)
{
    m_lastError = text;
    const QPointer<DownloaderIII> self(this);
    emit DownloadError(text);
    if (self)
        endQuery();
}

void DownloaderIII::endQuery()
{
    // A handler may already have started the next query on this engine.
    if (m_sizeQuery && !m_reply)
        emit SizeQueryEnded();
}

// A status of 400 or more is a failed query.
bool DownloaderIII::statusIsFailure(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 400)
        return false;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    abandonTransfer(false);
    fail(QStringLiteral("HTTP %1 %2").arg(status.toInt()).arg(reason).trimmed());
    return true;
}

// Drops what the reply holds: a size query keeps no byte.
bool DownloaderIII::drain(QNetworkReply *reply)
{
    if (m_chunk.size() != kChunkSize)
        m_chunk.resize(kChunkSize);
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(m_chunk.data(), m_chunk.size());
        if (n <= 0)
            break;
        m_received += n;
    }
    return true;
}

void DownloaderIII::onMetaData(QNetworkReply *reply)
{
    if (reply != m_reply || followed(reply) || statusIsFailure(reply))
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    m_fileSize = length.isValid() ? qMax<qint64>(0, length.toLongLong()) : 0;
    m_contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // The answer itself is the first report: a size query with a stated
    // length needs no byte of the body.
    report();
}

void DownloaderIII::onReadyRead(QNetworkReply *reply)
{
    if (reply != m_reply || followed(reply) || statusIsFailure(reply))
        return;
    drain(reply);
    // Qt's own progress signal comes at most every 100 ms and only with new
    // data, so a burst followed by a stall would never be reported; report
    // at the same pace, with the last bytes of a burst reported late.
    if (ReportDue(m_reportTimer, m_lastReportTick))
        report();
}

void DownloaderIII::report()
{
    m_reportTimer.stop();
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_bytesSoFar = m_received;
    m_lastTick = m_lastReportTick = platform::TickCount();
    Speed = SpeedOf(m_bytesSoFar, platform::TickDiff(m_lastTick, m_startTick));
    m_reported = true;

    const QPointer<DownloaderIII> self(this);
    emit DownloadProgress(m_bytesSoFar);
    if (!self || reply != m_reply)
        return; // the handler cancelled, restarted or finished this transfer

    if (m_fileSize != 0) {
        abandonTransfer();
        endQuery();
    }
}

void DownloaderIII::onFinished(QNetworkReply *reply)
{
    if (reply != m_reply || followed(reply) || statusIsFailure(reply))
        return;

    if (reply->error() != QNetworkReply::NoError) {
        // Every abort of our own disconnects first, so a cancel here is Qt's
        // transfer timeout.
        const QString text = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("Connection timed out")
                : reply->errorString();
        abandonTransfer(false);
        fail(text);
        return;
    }
    drain(reply);
    if (!m_reported || m_received != m_bytesSoFar) {
        const QPointer<DownloaderIII> self(this);
        report();
        if (!self || reply != m_reply)
            return;
    }
    // A length-less query read to its end says nothing more.
    abandonTransfer(false);
    endQuery();
}

bool DownloaderIII::CancelAllDownload()
{
    Cancelled = true;
    if (!m_sizeQuery)
        return m_engine->CancelAllDownload();
    abandonTransfer();
    const QPointer<DownloaderIII> self(this);
    emit DownloadCancelled(m_bytesSoFar);
    if (self)
        endQuery();
    return true;
}
