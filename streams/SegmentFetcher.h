#pragma once
// Fetches the segments of a stream job, several at once: each through its
// own redirects, a large one in two halves where its server takes ranges,
// AES-128 decrypted on the way. The segment that is next in its file goes
// straight to the owner as it arrives; segments that run ahead wait in
// memory up to a bound, past which their replies stop being read and a
// small read buffer each holds their connections back. Stalls are watched
// here, since Qt's own time-out would also end replies that wait on purpose.
#include "download/RequestHeaders.h"
#include "streams/StreamPlan.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

class SegmentFetcher : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        int track = -1;
        int unit = -1;
        int attempt = 0;
        int status = 0; // HTTP status of the answer, 0 when none
        QString error; // empty: the segment is whole
        bool retryable = true;
        bool streamed = false; // went to write(); else body holds it
        QByteArray body; // decrypted; stays counted as held until Release
    };

    explicit SegmentFetcher(QObject *parent = nullptr);
    ~SegmentFetcher() override;

    // A new job: fresh connections for `parallel` segments (and their
    // halves), the owner's header policy, its stall limit (0 none).
    void Reset(int parallel, const download::HeaderPolicy *headers, int stallMs, qint64 splitMinBytes);
    // Every request of the job goes through here, so that AbortAll ends it.
    QNetworkReply *Get(const QUrl &url, const streams::StreamByteRange &range, bool segment = false,
                       int timeoutMs = 0);
    // key: the 16-byte AES key when the unit is encrypted.
    void Start(int track, int unit, const streams::StreamUnit &u, const QByteArray &key, int attempt, bool next);
    // The segment became the next of its file: what it holds goes out now.
    void MakeNext(int track, int unit);
    // Held bytes the owner wrote out.
    void Release(qint64 bytes);
    qint64 Held() const { return m_held; }
    // Replies that waited for room read on.
    void Pump();
    void AbortAll();

    // Bytes of a segment in file order; false when the owner failed.
    std::function<bool(int track, int unit, const QByteArray &data)> write;
    // What write() got of a segment that then failed is to be cut off.
    std::function<void(int track)> cut;
    // Raw bytes arrived (positive) or taken back after a failure.
    std::function<void(qint64 delta)> count;
    std::function<void()> progress;
    // Bytes the owner took but could not write out yet; counted with the
    // held ones, so that memory stays bounded whichever side is slower.
    std::function<qint64()> backlog;
    std::function<void(const Outcome &outcome)> ended;
    // A fault that ends the job.
    std::function<void(const QString &reason)> failed;

private:
    struct Fetch;
    using FetchPtr = std::shared_ptr<Fetch>;

    void request(const FetchPtr &f, const QUrl &url);
    void readHead(const FetchPtr &f, bool force);
    void readTail(const FetchPtr &f, bool force);
    bool sinkRaw(const FetchPtr &f, const QByteArray &raw);
    bool writeOut(const FetchPtr &f, const QByteArray &plain);
    bool startStreaming(const FetchPtr &f);
    void checkStalls();
    bool mustWait(bool next) const;
    void splitSegment(const FetchPtr &f);
    void headReached(const FetchPtr &f);
    void dropTail(const FetchPtr &f);
    void tailFailed(const FetchPtr &f, const QString &error);
    void joinSplit(const FetchPtr &f);
    void headFinished(const FetchPtr &f);
    void finish(const FetchPtr &f, const QString &error, bool retryable);
    void fail(const QString &reason);

    std::vector<std::unique_ptr<QNetworkAccessManager>> m_nams;
    int m_namTurn = 0;
    QList<QPointer<QNetworkReply>> m_replies;
    QList<FetchPtr> m_active;
    const download::HeaderPolicy *m_headers = nullptr;
    int m_parallel = 4;
    int m_stallMs = 0;
    qint64 m_splitMinBytes = 0;
    qint64 m_held = 0; // segment bytes in memory, waiting for their turn
    int m_helpers = 0; // tail replies of split segments
    quint64 m_generation = 0;
    QTimer m_stallCheck;
};
