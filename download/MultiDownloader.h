#pragma once
#include "download/DownloadEngine.h"
#include "download/DownloadParse.h"
#include "download/PartFile.h"
#include "download/PartWriter.h"

#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one URL into "<name>.part" over up to Connections() HTTP
// connections at once when the server answers ranges and the file is large
// enough, each piece written at its own offset; otherwise over one. With a
// probe time set, the first connection runs alone for that long and the
// others join only while it is slower than SpreadBelow(); by default all
// start at once, which measured fastest both on a line that limits each
// connection and on loopback. A connection that runs out
// of work takes half of the largest piece left. Transient failures retry
// the piece they hit; a changed file starts over.
class MultiDownloader : public DownloadEngine
{
    Q_OBJECT
public:
    explicit MultiDownloader(QObject *parent = nullptr);
    ~MultiDownloader() override;

    void BeginDownload(const QString &sURL, const QString &sFileName) override;
    bool CancelAllDownload() override;
    // Stops without any event, keeping the .part and its map.
    void Abandon();

    QString URL() const override { return m_url; }
    QString Filename() const override { return m_filename; }
    qint64 FileSize() const override { return m_total > 0 ? m_total : 0; }
    QString LastError() const override { return m_lastError; }
    bool IsTransferring() const override { return m_running; }

    // Connections at once, 1 to 16.
    void SetConnections(int n) { m_connections = qBound(1, n, 16); }
    int Connections() const { return m_connections; }
    // Files smaller than this use one connection.
    void SetSplitThreshold(qint64 bytes) { m_splitThreshold = qMax<qint64>(1, bytes); }
    // How long the first connection runs alone before its rate is looked
    // at, and again and again while it stays alone; 0 spreads at once.
    void SetProbeTime(int ms) { m_probeMs = qMax(0, ms); }
    // Bytes per second below which the other connections join; 0 never.
    void SetSpreadBelow(qint64 bytesPerSecond) { m_spreadBelow = qMax<qint64>(0, bytesPerSecond); }
    // Connections used at some moment of the current download, for tests and figures.
    int PeakConnections() const { return m_peakConnections; }

private:
    struct Piece
    {
        qint64 cur = 0;
        qint64 end = -1; // exclusive; -1 while the length is unknown
        int attempts = 0;
        int slot = -1;
    };
    struct Slot
    {
        QNetworkAccessManager *manager = nullptr;
        QNetworkReply *reply = nullptr;
        QTimer *retryTimer = nullptr;
        int piece = -1;
        bool answered = false; // the reply's status was accepted
        bool ranged = false;   // the request asked for a range
        int hops = 0;          // redirects followed for the current request
    };

    void stopAll();
    void releaseReply(Slot &slot, bool abortNow = true);
    // A new piece starts at the job's URL; a redirect's hop follows it.
    void request(int slotIndex, const QUrl &hop = QUrl(), int hops = 0);
    void onMetaData(int slotIndex, QNetworkReply *reply);
    void onReadyRead(int slotIndex, QNetworkReply *reply);
    void onFinished(int slotIndex, QNetworkReply *reply);
    bool drain(int slotIndex);
    bool flushWrites();
    void onWriteFailed();
    void pieceDone(int slotIndex);
    void assignWork(int slotIndex);
    void fillSlots();
    void split();
    void beginProbe();
    void onProbe();
    void spread();
    qint64 readBufferSize() const;
    void restartFromZero(int slotIndex, QNetworkReply *reply, qint64 length);
    void startFresh();
    void retry(int slotIndex, const QString &reason, qint64 retryAfterMs);
    void fail(const QString &text);
    void finish();
    void scheduleReport();
    void report();
    void saveMap();
    qint64 doneBytes() const;
    download::PartMap currentMap() const;
    bool allDone() const;
    int activeSlots() const;

    std::vector<Slot> m_slots;
    std::vector<Piece> m_pieces;
    download::PartFile m_part;
    download::PartWriter m_writer{m_part}; // after m_part: it writes into it until it ends
    download::PartMap m_map; // validators and length; done ranges come from m_pieces
    QTimer m_reportTimer;
    QTimer m_probeTimer;

    QString m_url;
    QString m_filename;
    QString m_lastError;
    qint64 m_total = -1;
    qint64 m_bytesSoFar = 0;
    qint64 m_received = 0;
    qint64 m_splitThreshold = 4 * 1024 * 1024;
    qint64 m_spreadBelow = 60 * 1000 * 1000;
    qint64 m_probeReceived = 0; // m_received when the current measurement began
    uint32_t m_probeTick = 0;
    int m_probeMs = 0;
    uint32_t m_startTick = 0;
    uint32_t m_lastReportTick = 0;
    uint32_t m_lastSaveTick = 0;
    quint64 m_generation = 0;
    int m_connections = 8;
    int m_peakConnections = 0;
    int m_restarts = 0;
    bool m_running = false;
    bool m_answered = false; // the first answer fixed length and validators
    bool m_rangesWork = false;
    bool m_spread = false; // the other connections may work
    bool m_reported = false;
};
