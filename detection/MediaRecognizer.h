#pragma once
#include "jobs/OfferDetails.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class DownloaderIII;
class StreamProbe;
struct AppContext;

// Turns hooked HTTP texts into offers: the text stage finds candidate URLs,
// five downloaders ask for their sizes (each candidate takes the next one
// that is free; when none is, it waits for one), and the size stage drops
// advertising clips and repeats before asking for a download window.
class MediaRecognizer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueryCount = 5;

    explicit MediaRecognizer(AppContext &ctx, QObject *parent = nullptr);
    ~MediaRecognizer() override;

    // The comma-separated site words of the options; "*" switches the site
    // test off.
    QString SiteList() const;

    // The text stage, run for every hooked text.
    void OnHookPacket(const QString &cPacket);
    // True when the URL ends in a suffix that is never media.
    static bool Filter(const QString &strURL);
    // Starts the size query of a candidate.
    void PopDownloadWindow(const QString &strURL);
    // The size stage.
    void JudgeFileSize(qint64 FileSize, const QString &strURL);
    void SetSites();
    void SetFileTypes();
    // The size a candidate must exceed, from the advertising-filter options.
    double SizeThreshold(const QString &strURL) const;

    // Whether the tray's "Enable video monitor engine" entry is ticked.
    std::function<bool()> SnifferMenuChecked;

    DownloaderIII *DownloaderIII1[kQueryCount];
    QString strLastURL;
    // The downloader the next size query tries first.
    int nSizeQuery = 0;
    // Candidates waiting for a free downloader, in arrival order.
    QStringList WaitingQueries() const { return m_waitingQueries; }
    QStringList vSites;
    QStringList vFileTypes;

    // The browser's headers that downloads may need, from a header text.
    static QList<OfferDetails::Header> BrowserHeaders(const QString &text);
    // The URL of a request text ("GET /path HTTP/..." and its Host line);
    // "" when the text holds none, *malformed when it is cut short.
    static QString RequestUrl(const QString &cPacket, bool *malformed);
    // The file name of a Content-Disposition value, as a bare name; "" if none.
    static QString DispositionName(const QString &value);
    // A page's title as the base name of a stream's file; "" when nothing of
    // it is left.
    static QString TitleName(const QString &title);
    // Takes the ":title: " line the browser extension's host adds out of a
    // text, and gives its value; "" when there is none.
    static QString TakeTitle(QString *text);
    // Whether a response's type makes its URL a media candidate (0), a
    // stream (1 HLS, 2 DASH), or neither (-1).
    int ResponseKind(const QString &contentType, const QString &dispositionName) const;

    // A playlist or manifest: probed, then offered once as one download.
    // One the user gave is offered again even if it was before.
    void PopStream(const QString &strURL, bool dash, const QList<OfferDetails::Header> &headers,
                   const QString &title = QString(), bool byHand = false);

    // Links the user gave (typed, pasted or dropped), one a line: each
    // http(s) URL is asked for its size and offered, a playlist or manifest
    // (by its path or its answer's type) probed and offered as a stream.
    // The user asked for them: neither the site list, the monitored types
    // nor the advertising filter has a say, and their requests carry only the
    // Cookie the browser itself sent to each origin.
    void OfferGiven(const QString &text);
    // The http(s) URLs of a text, one a line, each once, in order.
    static QStringList GivenUrls(const QString &text);
    // Given links waiting for or under their size query.
    int GivenInFlight() const { return int(m_givenPending.size()); }
    // Size queries of given links at once; the rest wait, up to kMaxGiven.
    static constexpr int kMaxGiven = 1000;

signals:
    // An accepted candidate: the main window opens its download window.
    void OpenDownloadWindow(const QString &strURL, qint64 FileSize);
    // A link the user gave could not be offered.
    void GivenFailed(const QString &strURL, const QString &reason);

private:
    // The last URL sent for its size: the answer to a request already
    // offered by its name, or a second answer to it, is no news.
    QString m_lastOffered;

    void learnHeaders(const QString &cPacket);
    bool examine(const QString &url, const QList<OfferDetails::Header> &headers, const QString &title);
    bool onResponse(const QString &text, const QString &title);
    void rememberHeaders(const QString &url, const OfferDetails &details);
    bool underStream(const QString &url) const;
    void nextProbe();
    bool startSizeQuery(const QString &url);
    void startWaitingQueries();
    void onProbeFinished(const QString &url, const OfferDetails &details, qint64 bytes, const QStringList &media);
    void nextGiven();
    void onGivenAnswer(DownloaderIII *query, const QString &error);

    struct PendingStream
    {
        QString url;
        bool dash;
        QList<OfferDetails::Header> headers;
        QString title;
        bool byHand = false;
    };
    StreamProbe *m_probe;
    QList<PendingStream> m_streamQueue;
    QSet<QString> m_streams;                 // every playlist of a stream already taken
    QHash<QString, qint64> m_streamFolders;  // "host/path/" of stream playlists -> when seen
    QElapsedTimer m_clock;
    QStringList m_waitingQueries;
    QStringList m_givenWaiting;  // given links before their size query
    QSet<QString> m_givenPending; // waiting or being asked
    int m_givenAsking = 0;

    AppContext &m_ctx;
};
