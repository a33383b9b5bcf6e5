#include "streams/SegmentFetcher.h"

#include "download/DownloadParse.h"
#include "download/Redirects.h"
#include "streams/SegmentCipher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

using namespace download;
using namespace streams;

namespace {

constexpr qint64 kMaxSegmentBytes = 512LL * 1024 * 1024;
// Segments that arrive ahead of the file wait in memory up to this much in
// all; past it their replies wait, bounded by a small read buffer each.
constexpr qint64 kMaxHeldBytes = 24LL * 1024 * 1024;
constexpr qint64 kSegmentReadBuffer = 512 * 1024;
// The next segment of a file reads on until the owner has this much it
// could not write out yet (a feed that falls behind).
constexpr qint64 kMaxOwnerBacklog = 8LL * 1024 * 1024;
// QNetworkAccessManager opens at most six connections to one host.
constexpr int kConnectionsPerManager = 6;

// Ends a reply whose events are no longer wanted; its deletion waits for
// the event loop, since the reply may be the sender being handled.
void dropReply(QNetworkReply *r, const QObject *owner)
{
    r->disconnect(owner);
    if (r->isRunning())
        r->abort();
    r->deleteLater();
}

// Grows a held buffer to the size its reply announced, else by a quarter
// at a time: doubling would leave up to as much again unused beside the
// bytes the bound counts.
void reserveHeld(QByteArray &buffer, qsizetype needed, qint64 announced)
{
    if (buffer.capacity() < needed)
        buffer.reserve(announced >= needed && announced <= kMaxSegmentBytes
                           ? qsizetype(announced)
                           : qMax(needed, buffer.size() + buffer.size() / 4 + 256 * 1024));
}

// What a reply holds, up to `most`, in a buffer of just that size:
// readAll's room to spare would stay allocated while the bytes wait.
QByteArray takeAvailable(QNetworkReply *reply, qint64 most)
{
    const qint64 n = qMin(reply->bytesAvailable(), most);
    if (n <= 0)
        return QByteArray();
    QByteArray chunk(qsizetype(n), Qt::Uninitialized);
    chunk.truncate(qsizetype(qMax<qint64>(0, reply->read(chunk.data(), n))));
    return chunk;
}

// The same onto the end of a held buffer: one copy, out of Qt's.
qint64 readOnto(QNetworkReply *reply, QByteArray &buffer, qint64 most, qint64 announced)
{
    const qint64 n = qMin(reply->bytesAvailable(), most);
    if (n <= 0)
        return 0;
    const qsizetype old = buffer.size();
    reserveHeld(buffer, old + qsizetype(n), announced);
    buffer.resize(old + qsizetype(n));
    const qint64 got = qMax<qint64>(0, reply->read(buffer.data() + old, n));
    buffer.truncate(old + qsizetype(got));
    return got;
}

} // namespace

struct SegmentFetcher::Fetch
{
    QPointer<QNetworkReply> reply;
    int track = -1;
    int unit = -1;
    StreamUnit u;
    QByteArray key;
    int attempt = 0;
    QByteArray body;
    // A split segment: the head stops at `half`, the tail reply brings the rest.
    qint64 half = -1;
    qint64 total = -1;
    QPointer<QNetworkReply> tailReply;
    QByteArray tail;
    bool tailRunning = false;
    bool headDone = false;
    bool tailDone = false;
    bool maySplit = false;
    int hops = 0; // redirects followed for this attempt
    int status = 0; // of the head reply, once it ended
    qint64 headGot = 0; // raw bytes the head reply brought (up to half when split)
    qint64 tailGot = 0;
    qint64 counted = 0; // raw bytes of this fetch counted, the buffered tail aside
    // The track's next segment: bytes go out as they come.
    bool streaming = false;
    qint64 outRaw = 0;   // raw bytes through sinkRaw
    qint64 streamed = 0; // bytes written out
    qint64 skip = 0;     // a range the server ignored: what to keep of the whole
    qint64 limit = -1;
    qint64 announced = -1; // Content-Length of the head reply
    std::unique_ptr<Aes128CbcDecryptor> cipher;
    bool paused = false; // the head reply waits for room
    bool tailPaused = false;
    QElapsedTimer lastData;
};

SegmentFetcher::SegmentFetcher(QObject *parent)
    : QObject(parent)
{
    m_stallCheck.setInterval(1000);
    connect(&m_stallCheck, &QTimer::timeout, this, &SegmentFetcher::checkStalls);
}

SegmentFetcher::~SegmentFetcher()
{
    AbortAll();
}

void SegmentFetcher::Reset(int parallel, const HeaderPolicy *headers, int stallMs, qint64 splitMinBytes)
{
    AbortAll();
    m_parallel = parallel;
    m_headers = headers;
    m_stallMs = stallMs;
    m_splitMinBytes = splitMinBytes;
    m_nams.clear();
    // Each segment may take a second connection for its tail.
    const int managers = (2 * parallel + kConnectionsPerManager - 1) / kConnectionsPerManager;
    for (int i = 0; i < managers; ++i) {
        m_nams.push_back(std::make_unique<QNetworkAccessManager>());
        m_nams.back()->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
}

void SegmentFetcher::AbortAll()
{
    ++m_generation;
    const auto replies = m_replies;
    m_replies.clear();
    for (const QPointer<QNetworkReply> &r : replies)
        if (r)
            dropReply(r, this);
    m_helpers = 0;
    m_active.clear();
    m_held = 0;
    m_stallCheck.stop();
}

void SegmentFetcher::fail(const QString &reason)
{
    AbortAll();
    failed(reason);
}

QNetworkReply *SegmentFetcher::Get(const QUrl &url, const StreamByteRange &range, bool segment, int timeoutMs)
{
    // Segment replies may wait for room on purpose; their stalls are
    // watched by checkStalls instead.
    QNetworkRequest req = MakeRequest(url, *m_headers, segment ? 0 : timeoutMs);
    if (range.isSet())
        req.setRawHeader("Range", "bytes=" + QByteArray::number(range.offset) + '-'
                                      + QByteArray::number(range.end() - 1));
    QNetworkAccessManager *nam = m_nams[size_t(m_namTurn++ % int(m_nams.size()))].get();
    QNetworkReply *reply = nam->get(req);
    if (segment)
        reply->setReadBufferSize(kSegmentReadBuffer);
    m_replies.removeAll(nullptr);
    m_replies.append(reply);
    return reply;
}

void SegmentFetcher::Start(int track, int unit, const StreamUnit &u, const QByteArray &key, int attempt, bool next)
{
    auto f = std::make_shared<Fetch>();
    f->track = track;
    f->unit = unit;
    f->u = u;
    f->key = key;
    f->attempt = attempt;
    // A retry takes one connection: the split may be what failed.
    f->maySplit = attempt == 0 && !u.range.isSet() && m_splitMinBytes > 0;
    m_active.append(f);
    if (!m_stallCheck.isActive() && m_stallMs > 0)
        m_stallCheck.start();
    if (next && !startStreaming(f))
        return;
    request(f, u.url);
}

void SegmentFetcher::MakeNext(int track, int unit)
{
    for (const auto &f : std::as_const(m_active))
        if (f->track == track && f->unit == unit) {
            startStreaming(f);
            return;
        }
}

void SegmentFetcher::Release(qint64 bytes)
{
    m_held -= bytes;
}

void SegmentFetcher::request(const FetchPtr &f, const QUrl &url)
{
    f->reply = Get(url, f->u.range, true);
    f->lastData.start();
    QNetworkReply *reply = f->reply;
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, f, gen] {
        if (gen != m_generation || !f->reply || f->half >= 0 || f->headDone)
            return;
        QUrl next;
        QString hopError;
        const Hop hop = NextHop(f->reply, f->hops, &next, &hopError);
        if (hop != Hop::None) {
            dropReply(f->reply, this);
            if (hop == Hop::Refused) {
                finish(f, hopError, false);
                return;
            }
            ++f->hops;
            request(f, next);
            return;
        }
        const StreamUnit &u = f->u;
        bool known = false;
        const qint64 length = f->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        f->announced = known ? length : -1;
        if (u.range.isSet() && f->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            // The server ignored the range and sends the whole resource.
            f->skip = u.range.offset;
            f->limit = u.range.length;
        }
        if (f->maySplit)
            splitSegment(f);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, f, gen] {
        if (gen == m_generation)
            readHead(f, false);
    });
    connect(reply, &QNetworkReply::finished, this, [this, f, gen] {
        if (f->reply)
            f->reply->deleteLater();
        if (gen == m_generation)
            headFinished(f);
    });
}

// Moves what the head reply holds on: into the part when the segment is the
// next one of its file, else into memory while the held bytes stay under
// their bound. Past it the reply keeps its data and its small read buffer
// holds the connection back until the file catches up.
void SegmentFetcher::readHead(const FetchPtr &f, bool force)
{
    if (!f->reply || f->headDone)
        return;
    f->paused = !force && mustWait(f->streaming);
    if (f->paused)
        return;
    // Past the half, the rest of the head is the tail's.
    const qint64 most = f->half >= 0 ? f->half - f->headGot : std::numeric_limits<qint64>::max();
    QByteArray chunk;
    qint64 got = 0;
    if (f->streaming) {
        chunk = takeAvailable(f->reply, most);
        got = chunk.size();
    } else {
        // A split segment's head is joined by its tail in the same buffer.
        got = readOnto(f->reply, f->body, most, f->half >= 0 ? f->total : f->announced);
    }
    if (got <= 0)
        return;
    f->lastData.start();
    count(got);
    f->counted += got;
    f->headGot += got;
    if (f->streaming) {
        if (!sinkRaw(f, chunk))
            return;
    } else {
        m_held += got;
    }
    if (f->half >= 0 && f->headGot >= f->half) {
        headReached(f);
        return;
    }
    if (f->headGot > kMaxSegmentBytes) {
        dropReply(f->reply, this);
        fail(QStringLiteral("segment too large"));
        return;
    }
    progress();
}

void SegmentFetcher::readTail(const FetchPtr &f, bool force)
{
    if (!f->tailRunning || !f->tailReply)
        return;
    const bool live = f->streaming && f->headDone;
    f->tailPaused = !force && mustWait(live);
    if (f->tailPaused)
        return;
    const qint64 most = std::numeric_limits<qint64>::max();
    QByteArray chunk;
    qint64 got = 0;
    if (live) {
        chunk = takeAvailable(f->tailReply, most);
        got = chunk.size();
    } else {
        got = readOnto(f->tailReply, f->tail, most, f->total - f->half);
    }
    if (got <= 0)
        return;
    f->lastData.start();
    count(got);
    f->tailGot += got;
    if (f->tailGot > f->total - f->half) {
        if (!live)
            m_held += got; // dropTail takes it off again
        tailFailed(f, QStringLiteral("segment %1 is longer than announced").arg(f->unit + 1));
        return;
    }
    if (live) {
        f->counted += got;
        if (!sinkRaw(f, chunk))
            return;
    } else {
        m_held += got;
    }
    progress();
}

// Raw bytes of the segment, in order: cut to the range a server ignored,
// decrypted, and appended to the part.
bool SegmentFetcher::sinkRaw(const FetchPtr &f, const QByteArray &raw)
{
    qint64 from = qMax<qint64>(0, f->skip - f->outRaw);
    qint64 to = raw.size();
    if (f->limit >= 0)
        to = qMin<qint64>(to, f->skip + f->limit - f->outRaw);
    f->outRaw += raw.size();
    if (to <= from)
        return true;
    QByteArray plain = (from == 0 && to == raw.size()) ? raw : raw.mid(int(from), int(to - from));
    QByteArray clear;
    if (f->cipher && !f->cipher->Update(plain, &clear)) {
        finish(f, QStringLiteral("segment %1 does not decrypt").arg(f->unit + 1), true);
        return false;
    }
    return writeOut(f, f->cipher ? clear : plain);
}

bool SegmentFetcher::writeOut(const FetchPtr &f, const QByteArray &plain)
{
    const quint64 gen = m_generation;
    if (!write(f->track, f->unit, plain) || gen != m_generation)
        return false;
    f->streamed += plain.size();
    return true;
}

bool SegmentFetcher::startStreaming(const FetchPtr &f)
{
    if (f->streaming)
        return true;
    f->streaming = true;
    const StreamUnit &u = f->u;
    if (!u.keyUrl.isEmpty()) {
        f->cipher = std::make_unique<Aes128CbcDecryptor>();
        if (!f->cipher->Init(f->key, u.iv)) {
            fail(QStringLiteral("segment %1 does not decrypt").arg(f->unit + 1));
            return false;
        }
    }
    const quint64 gen = m_generation;
    const QByteArray body = f->body;
    m_held -= body.size();
    f->body.clear();
    if (!sinkRaw(f, body) || gen != m_generation)
        return false;
    if (f->headDone && !f->tail.isEmpty()) {
        const QByteArray tail = f->tail;
        m_held -= tail.size();
        f->counted += tail.size();
        f->tail.clear();
        if (!sinkRaw(f, tail) || gen != m_generation)
            return false;
    }
    if (f->headDone && f->tailDone) {
        joinSplit(f);
        return false;
    }
    readHead(f, false);
    readTail(f, false);
    return gen == m_generation;
}

// Whether a reply waits for room: the next segment of a file only for an
// owner that falls behind, the others also while enough is held ahead.
bool SegmentFetcher::mustWait(bool next) const
{
    const qint64 owed = backlog ? backlog() : 0;
    return next ? owed >= kMaxOwnerBacklog : m_held + owed >= kMaxHeldBytes;
}

// Held bytes went out: replies that waited read on.
void SegmentFetcher::Pump()
{
    const quint64 gen = m_generation;
    const auto active = m_active;
    for (const auto &f : active) {
        if (gen != m_generation)
            return;
        if (f->paused)
            readHead(f, false);
        if (gen == m_generation && f->tailPaused)
            readTail(f, false);
    }
}

// Qt's own time-out would also end replies that only wait for the file to
// catch up; only a reply that is reading may stall.
void SegmentFetcher::checkStalls()
{
    if (m_stallMs <= 0)
        return;
    const auto active = m_active;
    for (const auto &f : active) {
        const bool waiting = (f->reply && f->paused) || (f->tailRunning && f->tailPaused);
        if (!waiting && !f->lastData.hasExpired(m_stallMs))
            continue;
        if (waiting) {
            f->lastData.start();
            continue;
        }
        if (f->reply)
            dropReply(f->reply, this);
        dropTail(f);
        finish(f, QStringLiteral("segment %1: Connection timed out").arg(f->unit + 1), false);
        return;
    }
}

void SegmentFetcher::splitSegment(const FetchPtr &f)
{
    QNetworkReply *reply = f->reply;
    if (m_helpers >= m_parallel || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
        || reply->rawHeader("Accept-Ranges").trimmed().toLower() != "bytes")
        return;
    bool ok = false;
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (!ok || total < m_splitMinBytes || total > kMaxSegmentBytes || f->headGot >= total / 2)
        return;
    f->total = total;
    f->half = total / 2;
    f->tailRunning = true;
    ++m_helpers;
    StreamByteRange range;
    range.offset = f->half;
    range.length = total - f->half;
    // The head's URL after its redirects, so both halves come from one place.
    f->tailReply = Get(reply->url(), range, true);
    QNetworkReply *tail = f->tailReply;
    const quint64 gen = m_generation;
    connect(tail, &QNetworkReply::metaDataChanged, this, [this, f, gen] {
        if (gen != m_generation || !f->tailRunning)
            return;
        ContentRange cr;
        const int status = f->tailReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 206 || !ParseContentRange(f->tailReply->rawHeader("Content-Range"), &cr) || cr.first != f->half
            || cr.last != f->total - 1 || (cr.total >= 0 && cr.total != f->total))
            tailFailed(f, QStringLiteral("segment %1: the server did not send the range asked for").arg(f->unit + 1));
    });
    connect(tail, &QNetworkReply::readyRead, this, [this, f, gen] {
        if (gen == m_generation)
            readTail(f, false);
    });
    connect(tail, &QNetworkReply::finished, this, [this, f, gen] {
        if (gen != m_generation || !f->tailRunning)
            return;
        readTail(f, true);
        if (gen != m_generation || !f->tailRunning)
            return;
        QNetworkReply *r = f->tailReply;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (r->error() != QNetworkReply::NoError || status != 206 || f->tailGot != f->total - f->half) {
            tailFailed(f, status && status != 206 ? QStringLiteral("HTTP %1 for segment %2").arg(status).arg(f->unit + 1)
                                                  : QStringLiteral("segment %1: %2").arg(f->unit + 1).arg(r->errorString()));
            return;
        }
        f->tailRunning = false;
        f->tailDone = true;
        --m_helpers;
        r->deleteLater();
        joinSplit(f);
    });
}

void SegmentFetcher::headReached(const FetchPtr &f)
{
    // The head's connection is free: the tail brings the rest.
    f->headDone = true;
    if (f->reply)
        dropReply(f->reply, this);
    progress();
    if (f->streaming) {
        const quint64 gen = m_generation;
        const QByteArray tail = f->tail;
        m_held -= tail.size();
        f->counted += tail.size();
        f->tail.clear();
        if (!sinkRaw(f, tail) || gen != m_generation)
            return;
        readTail(f, false);
        if (gen != m_generation)
            return;
    }
    joinSplit(f);
}

void SegmentFetcher::dropTail(const FetchPtr &f)
{
    if (f->tailRunning) {
        f->tailRunning = false;
        --m_helpers;
    }
    if (f->tailReply)
        dropReply(f->tailReply, this);
    // Tail bytes already in the part count with the segment's own.
    const qint64 unsunk = f->tail.size();
    count(-unsunk);
    m_held -= unsunk;
    f->tail.clear();
    f->tailGot = 0;
    f->tailDone = false;
    f->tailPaused = false;
}

void SegmentFetcher::tailFailed(const FetchPtr &f, const QString &error)
{
    dropTail(f);
    if (!f->headDone) {
        // The head is still under way: it simply goes on to the end.
        f->half = -1;
        return;
    }
    finish(f, error, true);
}

void SegmentFetcher::joinSplit(const FetchPtr &f)
{
    if (!f->headDone || !f->tailDone)
        return;
    if (f->streaming) {
        const QByteArray tail = f->tail;
        m_held -= tail.size();
        f->counted += tail.size();
        f->tail.clear();
        if (!sinkRaw(f, tail))
            return;
    } else {
        // Room for exactly both halves: the held bound counts sizes, and
        // a doubled buffer would keep as much again unused.
        f->body.reserve(f->body.size() + f->tail.size());
        f->body += f->tail;
        f->counted += f->tail.size();
        f->tail.clear();
    }
    finish(f, QString(), true);
}

void SegmentFetcher::headFinished(const FetchPtr &f)
{
    QNetworkReply *reply = f->reply;
    const quint64 gen = m_generation;
    // A finished reply holds at most its read buffer.
    readHead(f, true);
    if (gen != m_generation || f->headDone || f->reply != reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f->status = status;
    const bool failed = reply->error() != QNetworkReply::NoError || status / 100 != 2;
    const QString httpError = status ? QStringLiteral("HTTP %1 for segment %2").arg(status).arg(f->unit + 1)
                                     : QStringLiteral("segment %1: %2").arg(f->unit + 1).arg(reply->errorString());
    const bool retryable = reply->error() != QNetworkReply::OperationCanceledError;
    if (f->half >= 0) {
        // A split segment whose head ended before the cut was seen.
        dropTail(f);
        finish(f, failed ? httpError : QStringLiteral("segment %1 is short").arg(f->unit + 1), retryable);
        return;
    }
    const StreamUnit &u = f->u;
    QString error;
    if (failed)
        error = httpError;
    else if (u.range.isSet() && (f->limit >= 0 ? f->headGot < u.range.end() : f->headGot != u.range.length))
        error = QStringLiteral("segment %1 is short").arg(f->unit + 1);
    finish(f, error, retryable);
}

void SegmentFetcher::finish(const FetchPtr &f, const QString &reason, bool retryable)
{
    if (!m_active.contains(f))
        return; // ended already
    QString error = reason;
    const StreamUnit &u = f->u;
    if (error.isEmpty() && f->streaming && f->cipher) {
        QByteArray rest;
        if (!f->cipher->Final(&rest))
            error = QStringLiteral("segment %1 does not decrypt").arg(f->unit + 1);
        else if (!writeOut(f, rest))
            return;
    } else if (error.isEmpty() && !f->streaming) {
        // Arrived ahead of its turn: cut and decrypted now, written later.
        QByteArray data = f->limit >= 0 ? f->body.mid(int(f->skip), int(f->limit)) : f->body;
        if (!u.keyUrl.isEmpty() && !DecryptAes128Cbc(data, f->key, u.iv, &data))
            error = QStringLiteral("segment %1 does not decrypt").arg(f->unit + 1);
        m_held += data.size() - f->body.size();
        f->body = data;
        f->body.squeeze(); // it may wait a while: the room grown for it goes back
    }
    m_active.removeOne(f);
    if (f->reply)
        dropReply(f->reply, this);
    if (!error.isEmpty()) {
        if (f->streaming)
            cut(f->track);
        count(-f->counted);
        f->counted = 0;
        m_held -= f->body.size();
        f->body.clear();
        dropTail(f);
    }
    Outcome o;
    o.track = f->track;
    o.unit = f->unit;
    o.attempt = f->attempt;
    o.status = f->status;
    o.error = error;
    o.retryable = retryable;
    o.streamed = f->streaming;
    o.body = f->body;
    f->body.clear();
    ended(o);
}
