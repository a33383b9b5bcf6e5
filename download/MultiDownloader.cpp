#include "download/MultiDownloader.h"

#include "download/Redirects.h"

#include "platform/Ticks.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>

using download::ByteRange;
using download::ContentRange;
using download::PartMap;

namespace {

constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;
constexpr qint64 kMinReadBuffer = 512 * 1024;
constexpr int kSaveIntervalMs = 1000;
// A connection that falls idle splits a piece only if both halves are worth a request.
constexpr qint64 kMinStealHalf = 1024 * 1024;
constexpr qint64 kPieceAlign = 64 * 1024;
constexpr int kMaxRestarts = 3;

bool isTransientStatus(int status)
{
    return status >= 500 || status == 429 || status == 408;
}

bool isTransientError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // Qt's transfer timeout
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

QString errorText(QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("Connection timed out")
                                                                    : reply->errorString();
}

// A weak tag cannot make a range request conditional; the date then serves.
QByteArray ifRangeValue(const PartMap &map)
{
    if (!map.etag.isEmpty() && !map.etag.startsWith("W/"))
        return map.etag;
    return map.lastModified;
}

} // namespace

MultiDownloader::MultiDownloader(QObject *parent)
    : DownloadEngine(parent)
{
    m_reportTimer.setSingleShot(true);
    connect(&m_reportTimer, &QTimer::timeout, this, &MultiDownloader::report);
    m_probeTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &MultiDownloader::onProbe);
    connect(&m_writer, &download::PartWriter::Failed, this, &MultiDownloader::onWriteFailed);
}

MultiDownloader::~MultiDownloader()
{
    Abandon();
}

void MultiDownloader::Abandon()
{
    if (!m_running)
        return;
    stopAll();
    saveMap();
    m_part.Close();
}

void MultiDownloader::stopAll()
{
    ++m_generation;
    m_running = false;
    m_reportTimer.stop();
    m_probeTimer.stop();
    for (Slot &s : m_slots) {
        releaseReply(s);
        s.retryTimer->stop();
        s.piece = -1;
    }
    // A finished job's window may stay open for long; its buffers need not.
    m_writer.Wait();
    m_writer.ReleaseBuffers();
}

void MultiDownloader::releaseReply(Slot &slot, bool abortNow)
{
    QNetworkReply *reply = slot.reply;
    slot.reply = nullptr;
    slot.answered = false;
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    // A reply that failed on its own (an HTTP error status) must not be
    // aborted on top; deleting it ends the connection as well.
    if (abortNow && reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

void MultiDownloader::BeginDownload(const QString &sURL, const QString &sFileName)
{
    Abandon();
    m_writer.Reset(); // a failure of the last run is not this one's
    ++m_generation;
    m_url = sURL;
    m_headers.SetHome(QUrl(sURL));
    m_filename = sFileName;
    m_lastError.clear();
    Cancelled = false;
    Speed = 0;
    m_total = -1;
    m_bytesSoFar = 0;
    m_received = 0;
    m_reported = false;
    m_answered = false;
    m_rangesWork = false;
    m_spread = false;
    m_peakConnections = 0;
    m_restarts = 0;
    m_pieces.clear();
    m_map = PartMap();
    m_startTick = m_lastReportTick = m_lastSaveTick = platform::TickCount();

    const QUrl url(m_url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(url.isValid() ? QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()) : url.errorString());
        return;
    }
    if (!m_part.OpenFolder(m_filename)) {
        fail(m_part.ErrorText());
        return;
    }

    while (int(m_slots.size()) < m_connections) {
        Slot s;
        s.manager = new QNetworkAccessManager(this);
        s.retryTimer = new QTimer(this);
        s.retryTimer->setSingleShot(true);
        const int index = int(m_slots.size());
        connect(s.retryTimer, &QTimer::timeout, this, [this, index] { request(index); });
        m_slots.push_back(s);
    }

    PartMap resumed;
    const bool found = m_part.OpenExisting(&resumed);
    if (found && (resumed.url.isEmpty() || resumed.url != download::PartMapUrl(url))) {
        // Bytes of another URL, or of a map too old to name one: never mixed
        // into this file, and not this job's to remove either.
        m_part.Close();
        fail(QStringLiteral("%1 belongs to another download").arg(download::PartFile::PartPath(m_filename)));
        return;
    }
    // Another length than the one offered: the file changed since, start over.
    if (found && resumed.doneBytes() > 0
        && (m_expectedSize <= 0 || resumed.total < 0 || resumed.total == m_expectedSize)) {
        m_map = resumed;
        m_total = m_map.total;
        m_bytesSoFar = m_map.doneBytes();
        m_answered = false; // the server's first answer must confirm the old one
        if (m_total >= 0) {
            for (const ByteRange &gap : m_map.missing())
                m_pieces.push_back({gap.begin, gap.end, 0, -1});
        } else {
            m_pieces.push_back({m_map.done.value(0).end, -1, 0, -1});
        }
        m_running = true;
        if (m_pieces.empty()) {
            finish(); // every byte arrived before; only the rename was missing
            return;
        }
        // One request first: its answer tells whether the rest can follow.
        assignWork(0);
        return;
    }
    m_map = PartMap();
    if (!m_part.Create()) {
        fail(m_part.ErrorText());
        return;
    }
    startFresh();
}

void MultiDownloader::startFresh()
{
    m_running = true;
    m_answered = false;
    m_spread = false;
    m_probeTimer.stop();
    m_total = -1;
    m_map = PartMap();
    m_pieces.assign(1, Piece{0, -1, 0, -1});
    assignWork(0);
}

int MultiDownloader::activeSlots() const
{
    int n = 0;
    for (const Slot &s : m_slots)
        n += s.piece >= 0;
    return n;
}

void MultiDownloader::request(int slotIndex, const QUrl &hop, int hops)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    if (slot.piece < 0)
        return;
    const Piece &piece = m_pieces[size_t(slot.piece)];
    slot.hops = hops;
    QNetworkRequest req = download::MakeRequest(hop.isEmpty() ? QUrl(m_url) : hop, m_headers, m_transferTimeoutMs);
    // Each piece needs a connection of its own, which HTTP/2 would share.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    slot.ranged = piece.cur > 0 || piece.end >= 0 || m_connections > 1;
    if (slot.ranged) {
        QByteArray range = "bytes=" + QByteArray::number(piece.cur) + '-';
        if (piece.end >= 0)
            range += QByteArray::number(piece.end - 1);
        req.setRawHeader("Range", range);
        const QByteArray validator = ifRangeValue(m_map);
        if (!validator.isEmpty())
            req.setRawHeader("If-Range", validator);
    }
    QNetworkReply *reply = slot.manager->get(req);
    reply->setReadBufferSize(readBufferSize());
    slot.reply = reply;
    slot.answered = false;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, slotIndex, reply] { onMetaData(slotIndex, reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, slotIndex, reply] { onReadyRead(slotIndex, reply); });
    connect(reply, &QNetworkReply::finished, this, [this, slotIndex, reply] { onFinished(slotIndex, reply); });
    m_peakConnections = std::max(m_peakConnections, activeSlots());
}

void MultiDownloader::onMetaData(int slotIndex, QNetworkReply *reply)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    if (reply != slot.reply || slot.answered)
        return;
    const QVariant statusVar = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusVar.isValid())
        return;
    const int status = statusVar.toInt();
    QUrl next;
    QString hopError;
    const download::Hop hop = download::NextHop(reply, slot.hops, &next, &hopError);
    if (hop != download::Hop::None) {
        releaseReply(slot);
        if (hop == download::Hop::Refused)
            fail(hopError);
        else
            request(slotIndex, next, slot.hops + 1);
        return;
    }
    Piece &piece = m_pieces[size_t(slot.piece)];

    if (status != 200 && status != 206) {
        const QString text = QStringLiteral("HTTP %1 %2")
                .arg(status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        if (status == 416 && !m_answered) {
            ContentRange cr;
            if (piece.cur == 0 && download::ParseContentRange(reply->rawHeader("Content-Range"), &cr)
                && cr.first < 0 && cr.total == 0) {
                // An empty file has no byte 0 to ask for.
                releaseReply(slot);
                m_answered = true;
                m_total = m_map.total = 0;
                piece.end = 0;
                piece.slot = -1;
                slot.piece = -1;
                finish();
                return;
            }
            if (piece.cur > 0) {
                restartFromZero(slotIndex, nullptr, -1); // the file shrank since
                return;
            }
        }
        // Qt fails this reply itself right after the headers.
        if (status != 416)
            releaseReply(slot, false);
        if (isTransientStatus(status)) {
            qint64 after = -1;
            if (status == 429 || status == 503)
                after = download::ParseRetryAfter(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
            retry(slotIndex, text, after);
            return;
        }
        fail(text);
        return;
    }

    const QVariant lengthVar = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 length = lengthVar.isValid() ? qMax<qint64>(0, lengthVar.toLongLong()) : -1;
    const QByteArray etag = reply->rawHeader("ETag");
    const QByteArray modified = reply->rawHeader("Last-Modified");

    if (status == 200) {
        // The whole entity from byte 0: ranges ignored, or the file changed.
        if (piece.cur > 0 || m_answered || slotIndex != 0 || m_pieces.size() > 1) {
            restartFromZero(slotIndex, reply, length);
            return;
        }
        m_map.etag = etag;
        m_map.lastModified = modified;
        m_total = m_map.total = length;
        piece.end = length;
        m_rangesWork = reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
        slot.answered = true;
        m_answered = true;
        saveMap();
        if (m_rangesWork)
            beginProbe();
        return;
    }

    ContentRange cr;
    // The end may lie past the piece's: a connection that fell idle took
    // half of it while this request was on its way; the rest is cut off.
    if (!download::ParseContentRange(reply->rawHeader("Content-Range"), &cr) || cr.first != piece.cur) {
        fail(QStringLiteral("The server sent another range than asked for"));
        return;
    }
    const bool changed = (m_total >= 0 && cr.total >= 0 && cr.total != m_total)
            || (!m_map.etag.isEmpty() && !etag.isEmpty() && etag != m_map.etag)
            || (m_map.etag.isEmpty() && !m_map.lastModified.isEmpty() && !modified.isEmpty()
                && modified != m_map.lastModified);
    if (changed) {
        restartFromZero(slotIndex, nullptr, -1);
        return;
    }
    slot.answered = true;
    m_rangesWork = true;
    if (!m_answered) {
        m_answered = true;
        if (m_map.total < 0 && cr.total >= 0) {
            m_total = m_map.total = cr.total;
        }
        if (m_map.etag.isEmpty() && m_map.lastModified.isEmpty()) {
            m_map.etag = etag;
            m_map.lastModified = modified;
        }
        if (piece.end < 0)
            piece.end = cr.total >= 0 ? cr.total : -1;
        saveMap();
        beginProbe();
    }
}

void MultiDownloader::restartFromZero(int slotIndex, QNetworkReply *reply, qint64 length)
{
    // A server whose validator changes with every answer would never end.
    const bool changed = !reply || reply->rawHeader("ETag") != m_map.etag
            || reply->rawHeader("Last-Modified") != m_map.lastModified;
    if (changed && ++m_restarts > kMaxRestarts) {
        fail(QStringLiteral("The file keeps changing on the server"));
        return;
    }
    // Failures before the restart still count against the retry limit.
    const int attempts = m_pieces[size_t(m_slots[size_t(slotIndex)].piece)].attempts;
    // Keep the answer that already carries the whole entity; drop the rest.
    Slot &keep = m_slots[size_t(slotIndex)];
    m_probeTimer.stop();
    m_spread = false;
    for (int i = 0; i < int(m_slots.size()); ++i) {
        Slot &s = m_slots[size_t(i)];
        s.retryTimer->stop();
        if (i != slotIndex || !reply)
            releaseReply(s);
        s.piece = -1;
    }
    // What was queued belongs to the old file.
    m_writer.Reset();
    if (!m_part.Truncate()) {
        fail(m_part.ErrorText());
        return;
    }
    m_bytesSoFar = 0;
    if (!reply) {
        startFresh();
        return;
    }
    m_map = PartMap();
    m_map.etag = reply->rawHeader("ETag");
    m_map.lastModified = reply->rawHeader("Last-Modified");
    m_total = m_map.total = length;
    m_pieces.assign(1, Piece{0, length, attempts, slotIndex});
    keep.piece = 0;
    keep.answered = true;
    m_answered = true;
    m_rangesWork = false;
    saveMap();
}

// Several connections share the memory one would have.
qint64 MultiDownloader::readBufferSize() const
{
    return m_spread ? std::max<qint64>(kMinReadBuffer, kReadBufferSize / m_connections) : kReadBufferSize;
}

void MultiDownloader::beginProbe()
{
    if (m_spread)
        return;
    if (m_probeMs <= 0 || m_connections < 2) {
        spread();
        return;
    }
    m_probeReceived = m_received;
    m_probeTick = platform::TickCount();
    m_probeTimer.start(m_probeMs);
}

// On loopback or a fast line one connection outruns several, which only
// share the same pipe and cost a thread each; a server that limits every
// connection is what more of them beat.
void MultiDownloader::onProbe()
{
    if (!m_running || m_spread || !m_rangesWork)
        return;
    const uint32_t now = platform::TickCount();
    const qint64 elapsed = std::max<qint64>(1, platform::TickDiff(now, m_probeTick));
    const qint64 rate = (m_received - m_probeReceived) * 1000 / elapsed;
    if (rate < m_spreadBelow) {
        spread();
        return;
    }
    // Servers may slow a connection down after a fast start.
    m_probeReceived = m_received;
    m_probeTick = now;
    m_probeTimer.start(m_probeMs);
}

void MultiDownloader::spread()
{
    m_probeTimer.stop();
    m_spread = true;
    for (Slot &s : m_slots)
        if (s.reply)
            s.reply->setReadBufferSize(readBufferSize());
    split();
    fillSlots();
}

// Cuts the one running piece into as many as there are connections.
void MultiDownloader::split()
{
    if (m_connections < 2 || m_total < m_splitThreshold || m_pieces.size() != 1)
        return;
    Piece &first = m_pieces[0];
    if (first.end < 0)
        return;
    const qint64 remaining = first.end - first.cur;
    qint64 size = (remaining / m_connections + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
    size = std::max(size, kMinStealHalf);
    const qint64 end = first.end;
    first.end = std::min(end, first.cur + size);
    for (qint64 at = first.end; at < end; at += size)
        m_pieces.push_back({at, std::min(end, at + size), 0, -1});
    fillSlots();
}

void MultiDownloader::fillSlots()
{
    for (int i = 0; i < int(m_slots.size()) && i < m_connections; ++i) {
        if (m_slots[size_t(i)].piece >= 0)
            continue;
        assignWork(i);
        if (m_slots[size_t(i)].piece < 0)
            break;
    }
}

// Gives an idle connection a piece nobody fetches, or half of the largest.
void MultiDownloader::assignWork(int slotIndex)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    slot.piece = -1;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        Piece &p = m_pieces[size_t(i)];
        if (p.slot < 0 && (p.end < 0 || p.cur < p.end)) {
            p.slot = slotIndex;
            slot.piece = i;
            request(slotIndex);
            return;
        }
    }
    if (!m_rangesWork || !m_answered)
        return;
    int largest = -1;
    qint64 largestLeft = 0;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        const Piece &p = m_pieces[size_t(i)];
        if (p.end < 0)
            continue;
        const qint64 left = p.end - p.cur;
        if (left > largestLeft) {
            largestLeft = left;
            largest = i;
        }
    }
    if (largest < 0 || largestLeft < 2 * kMinStealHalf)
        return;
    Piece &victim = m_pieces[size_t(largest)];
    const qint64 at = victim.cur + largestLeft / 2;
    const qint64 end = victim.end;
    victim.end = at;
    m_pieces.push_back({at, end, 0, slotIndex});
    slot.piece = int(m_pieces.size()) - 1;
    request(slotIndex);
}

void MultiDownloader::onReadyRead(int slotIndex, QNetworkReply *reply)
{
    const Slot &slot = m_slots[size_t(slotIndex)];
    if (reply != slot.reply || !slot.answered)
        return;
    if (!drain(slotIndex))
        return;
    scheduleReport();
}

// Moves what the reply holds into the .part at the piece's offset; false
// when the transfer ended here (piece done, or a failure).
bool MultiDownloader::drain(int slotIndex)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    QNetworkReply *reply = slot.reply;
    Piece &piece = m_pieces[size_t(slot.piece)];
    while (reply->bytesAvailable() > 0) {
        qint64 want = download::PartWriter::kBlockSize;
        if (piece.end >= 0)
            want = std::min(want, piece.end - piece.cur);
        if (want <= 0)
            break;
        QByteArray block = m_writer.TakeBuffer();
        const qint64 n = reply->read(block.data(), want);
        if (n <= 0) {
            m_writer.GiveBack(std::move(block));
            break;
        }
        m_writer.Write(std::move(block), n, piece.cur, slot.piece);
        piece.cur += n;
        m_received += n;
    }
    if (piece.end >= 0 && piece.cur >= piece.end) {
        pieceDone(slotIndex);
        return false;
    }
    return true;
}

void MultiDownloader::pieceDone(int slotIndex)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    releaseReply(slot);
    m_pieces[size_t(slot.piece)].slot = -1;
    m_pieces[size_t(slot.piece)].attempts = 0;
    slot.piece = -1;
    if (allDone()) {
        finish();
        return;
    }
    assignWork(slotIndex);
    scheduleReport();
}

bool MultiDownloader::allDone() const
{
    return std::all_of(m_pieces.begin(), m_pieces.end(),
                       [](const Piece &p) { return p.end >= 0 && p.cur >= p.end; });
}

void MultiDownloader::onFinished(int slotIndex, QNetworkReply *reply)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    if (reply != slot.reply)
        return;
    if (!slot.answered) {
        // No acceptable status came: a network error before the answer.
        if (reply->error() == QNetworkReply::NoError) {
            fail(QStringLiteral("The server sent no answer"));
            return;
        }
        if (isTransientError(reply->error()))
            retry(slotIndex, errorText(reply), -1);
        else
            fail(errorText(reply));
        return;
    }
    const quint64 generation = m_generation;
    if (!drain(slotIndex))
        return;
    if (generation != m_generation)
        return;
    Piece &piece = m_pieces[size_t(slot.piece)];
    if (reply->error() != QNetworkReply::NoError) {
        if (isTransientError(reply->error()))
            retry(slotIndex, errorText(reply), -1);
        else
            fail(errorText(reply));
        return;
    }
    if (piece.end >= 0) {
        // Fewer bytes than the length stated.
        retry(slotIndex,
              QStringLiteral("Connection closed after %1 of %2 bytes").arg(doneBytes()).arg(m_total > 0 ? m_total : piece.end),
              -1);
        return;
    }
    // No length: the close ends the body.
    // FileSize stays what the server stated: nothing.
    piece.end = piece.cur;
    pieceDone(slotIndex);
}

void MultiDownloader::retry(int slotIndex, const QString &reason, qint64 retryAfterMs)
{
    Slot &slot = m_slots[size_t(slotIndex)];
    releaseReply(slot);
    Piece &piece = m_pieces[size_t(slot.piece)];
    if (piece.attempts >= m_retryLimit) {
        fail(reason);
        return;
    }
    ++piece.attempts;
    qint64 delay = qint64(m_retryBaseMs) << std::min(piece.attempts - 1, 20);
    if (retryAfterMs >= 0)
        delay = std::min<qint64>(retryAfterMs, m_maxRetryAfterMs);
    slot.retryTimer->start(int(std::min<qint64>(delay, 24 * 3600 * 1000)));
    emit Retrying(piece.attempts);
}

void MultiDownloader::fail(const QString &text)
{
    const bool wasRunning = m_running;
    stopAll();
    if (wasRunning) {
        saveMap();
        m_part.Close();
        // A job that got no byte leaves nothing behind.
        if (doneBytes() == 0)
            download::PartFile::RemovePartial(m_filename);
    }
    m_lastError = text;
    emit DownloadError(text);
}

qint64 MultiDownloader::doneBytes() const
{
    if (m_total < 0)
        return m_pieces.empty() ? 0 : m_pieces.front().cur;
    qint64 left = 0;
    for (const Piece &p : m_pieces)
        left += std::max<qint64>(0, (p.end < 0 ? m_total : p.end) - p.cur);
    return m_total - left;
}

PartMap MultiDownloader::currentMap() const
{
    PartMap map = m_map;
    map.url = download::PartMapUrl(QUrl(m_url));
    map.done.clear();
    if (m_total < 0) {
        if (!m_pieces.empty() && m_pieces.front().cur > 0)
            map.done.append({0, m_pieces.front().cur});
        return map;
    }
    map.total = m_total;
    map.done.append({0, m_total});
    // Cut out what is still missing.
    QList<ByteRange> left;
    for (const Piece &p : m_pieces)
        if (p.cur < (p.end < 0 ? m_total : p.end))
            left.append({p.cur, p.end < 0 ? m_total : p.end});
    std::sort(left.begin(), left.end(), [](const ByteRange &a, const ByteRange &b) { return a.begin < b.begin; });
    QList<ByteRange> done;
    qint64 at = 0;
    for (const ByteRange &r : left) {
        if (r.begin > at)
            done.append({at, r.begin});
        at = std::max(at, r.end);
    }
    if (at < m_total)
        done.append({at, m_total});
    map.done = done;
    return map;
}

// Waits for the queued writes; on a failure the pieces go back to what
// reached the file, and ErrorText says why. False then.
bool MultiDownloader::flushWrites()
{
    m_writer.Wait();
    const int err = m_writer.Error();
    if (err == 0)
        return true;
    for (const auto &[tag, offset] : m_writer.Unwritten())
        if (tag >= 0 && tag < int(m_pieces.size()))
            m_pieces[size_t(tag)].cur = std::min(m_pieces[size_t(tag)].cur, offset);
    return m_part.WriteFailed(err);
}

void MultiDownloader::onWriteFailed()
{
    if (m_running && !flushWrites())
        fail(m_part.ErrorText());
}

// The map records only what reached the file.
void MultiDownloader::saveMap()
{
    flushWrites();
    if (!m_part.IsOpen() || !m_answered)
        return;
    m_part.SaveMap(currentMap());
    m_lastSaveTick = platform::TickCount();
}

void MultiDownloader::scheduleReport()
{
    if (m_running && ReportDue(m_reportTimer, m_lastReportTick))
        report();
}

void MultiDownloader::report()
{
    m_reportTimer.stop();
    if (!m_running)
        return;
    m_bytesSoFar = doneBytes();
    const uint32_t now = platform::TickCount();
    m_lastReportTick = now;
    Speed = SpeedOf(m_received, platform::TickDiff(now, m_startTick));
    m_reported = true;
    const int sinceSave = platform::TickDiff(now, m_lastSaveTick);
    if (sinceSave >= kSaveIntervalMs || sinceSave < 0)
        saveMap();
    emit DownloadProgress(m_bytesSoFar);
}

void MultiDownloader::finish()
{
    if (!flushWrites()) {
        fail(m_part.ErrorText());
        return;
    }
    const qint64 total = doneBytes();
    if (m_expectedSize > 0 && total == 0) {
        fail(QStringLiteral("The server sent an empty file"));
        return;
    }
    // The handler sees the whole count before the completion.
    if (!m_reported || m_bytesSoFar != total) {
        const QPointer<MultiDownloader> self(this);
        const quint64 generation = m_generation;
        report();
        if (!self || generation != m_generation)
            return; // the handler stopped or restarted this download
    }
    saveMap();
    stopAll();
    if (!m_part.Commit(m_overwrite)) {
        const QString text = m_part.ErrorText();
        m_running = true; // keep the .part: the bytes are all there
        m_answered = true;
        fail(text);
        return;
    }
    emit DownloadComplete(total);
}

bool MultiDownloader::CancelAllDownload()
{
    Cancelled = true;
    if (m_running) {
        stopAll();
        saveMap();
        m_part.Close();
        if (doneBytes() == 0)
            download::PartFile::RemovePartial(m_filename);
    }
    emit DownloadCancelled(m_bytesSoFar);
    return true;
}
