#include "download/DownloaderIII.h"

#include "platform/Ticks.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
#include <QUrl>

#include <limits>

namespace {

// Enough to keep the socket busy, small enough that a fast server cannot
// push a download's memory far beyond it.
constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;
constexpr int kChunkSize = 1024 * 1024;
constexpr int kReportIntervalMs = 100;

} // namespace

DownloaderIII::DownloaderIII(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    m_reportTimer.setSingleShot(true);
    connect(&m_reportTimer, &QTimer::timeout, this, &DownloaderIII::report);
}

DownloaderIII::~DownloaderIII()
{
    abandonTransfer();
    m_file.close();
}

qint32 DownloaderIII::SpeedOf(qint64 bytes, qint64 elapsedMs)
{
    if (bytes <= 0)
        return 0;
    if (elapsedMs < 1)
        elapsedMs = 1;
    qint64 q = bytes / elapsedMs;
    const qint64 r = bytes % elapsedMs;
    const qint64 twice = 2 * r;
    if (twice > elapsedMs || (twice == elapsedMs && (q & 1)))
        ++q;
    return q > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max()
                                                   : static_cast<qint32>(q);
}

void DownloaderIII::BeginDownload(const QString &sURL, const QString &sFileName)
{
    abandonTransfer();
    m_file.close();
    m_filename = sFileName;
    m_url = sURL;
    m_sizeQuery = false;
    resetState();

    // Truncated at the start, so an older and longer file leaves no tail.
    m_file.setFileName(m_filename);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail(m_file.errorString());
        return;
    }
    start();
}

void DownloaderIII::GetURLFileSize(const QString &sURL)
{
    abandonTransfer();
    m_file.close();
    m_filename = QStringLiteral("temp")
        + platform::TimeOfDayText(QTime::currentTime()).remove(QLatin1Char(':'));
    m_url = sURL;
    m_sizeQuery = true;
    resetState();
    start();
}

void DownloaderIII::resetState()
{
    Cancelled = false;
    m_lastError.clear();
    m_fileSize = 0;
    m_bytesSoFar = 0;
    m_received = 0;
    Speed = 0;
    m_reported = false;
    m_startTick = m_lastTick = m_lastReportTick = platform::TickCount();
}

void DownloaderIII::start()
{
    // Tolerant: captured URLs are not always well-formed, and a browser
    // fetched them anyway.
    const QUrl url(m_url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        m_file.close();
        fail(url.isValid() ? QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme())
                           : url.errorString());
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Media servers rarely compress; a compressed body would hide its length.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_transferTimeoutMs > 0)
        request.setTransferTimeout(m_transferTimeoutMs);

    QNetworkReply *reply = m_manager->get(request);
    reply->setReadBufferSize(kReadBufferSize);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

// Stops the tracked transfer without a word: its reply can never reach this
// engine again.
void DownloaderIII::abandonTransfer(bool abortNow)
{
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
    emit DownloadError(text);
}

// A status of 400 or more is a failed transfer, not content: nothing of its
// body reaches the file.
bool DownloaderIII::statusIsFailure(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 400)
        return false;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    abandonTransfer(false);
    m_file.close();
    fail(QStringLiteral("HTTP %1 %2").arg(status.toInt()).arg(reason).trimmed());
    return true;
}

// A short write on a full disk sets no error; writing the rest yields the
// system's reason (such as "No space left on device").
static bool writeAll(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 w = file.write(data, size);
        if (w <= 0)
            return false;
        data += w;
        size -= w;
    }
    return true;
}

// Moves what the reply holds into the file (or drops it for a size query).
bool DownloaderIII::drain(QNetworkReply *reply)
{
    if (m_chunk.size() != kChunkSize)
        m_chunk.resize(kChunkSize);
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(m_chunk.data(), m_chunk.size());
        if (n <= 0)
            break;
        if (!m_sizeQuery && !writeAll(m_file, m_chunk.constData(), n)) {
            const QString text = m_file.errorString();
            abandonTransfer();
            m_file.close();
            fail(text);
            return false;
        }
        m_received += n;
    }
    return true;
}

void DownloaderIII::onMetaData(QNetworkReply *reply)
{
    if (reply != m_reply || statusIsFailure(reply))
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location"))
        return; // Qt follows it; the size is the target's
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    m_fileSize = length.isValid() ? qMax<qint64>(0, length.toLongLong()) : 0;
    // The answer itself is the first report: a size query with a stated
    // length needs no byte of the body.
    report();
}

void DownloaderIII::onReadyRead(QNetworkReply *reply)
{
    if (reply != m_reply || statusIsFailure(reply))
        return;
    if (!drain(reply))
        return;
    // Qt's own progress signal comes at most every 100 ms and only with new
    // data, so a burst followed by a stall would never be reported; report
    // at the same pace, with the last bytes of a burst reported late.
    if (m_reportTimer.isActive())
        return;
    const int since = platform::TickDiff(platform::TickCount(), m_lastReportTick);
    if (since >= kReportIntervalMs || since < 0)
        report();
    else
        m_reportTimer.start(kReportIntervalMs - since);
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

    if (m_sizeQuery && m_fileSize != 0)
        abandonTransfer();
}

void DownloaderIII::onFinished(QNetworkReply *reply)
{
    if (reply != m_reply || statusIsFailure(reply))
        return;

    if (reply->error() != QNetworkReply::NoError) {
        // Every abort of our own disconnects first, so a cancel here is Qt's
        // transfer timeout.
        const QString text = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("Connection timed out")
                : reply->errorString();
        abandonTransfer(false);
        m_file.close();
        fail(text);
        return;
    }
    if (!drain(reply))
        return;
    // The handler sees the whole count before the completion.
    if (!m_reported || m_received != m_bytesSoFar) {
        const QPointer<DownloaderIII> self(this);
        report();
        if (!self || reply != m_reply)
            return;
    }
    abandonTransfer(false);
    if (m_sizeQuery)
        return;

    const bool flushed = m_file.flush();
    const QString text = m_file.errorString();
    m_file.close();
    if (!flushed || m_file.error() != QFileDevice::NoError) {
        fail(text);
        return;
    }
    emit DownloadComplete(m_received);
}

bool DownloaderIII::CancelAllDownload()
{
    Cancelled = true;
    abandonTransfer();
    bool ok = true;
    QString text;
    if (m_file.isOpen()) {
        ok = m_file.flush();
        text = m_file.errorString();
        m_file.close();
        ok = ok && m_file.error() == QFileDevice::NoError;
    }
    if (!ok) {
        fail(text);
        return false;
    }
    emit DownloadCancelled(m_bytesSoFar);
    return true;
}
