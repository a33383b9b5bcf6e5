#pragma once
#include "download/RequestHeaders.h"
#include "jobs/OfferDetails.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Looks at an HLS playlist or a DASH manifest before it is offered: its
// qualities, its length and an estimated size. One probe at a time; reads
// are bounded in size and time, and nothing is written.
class StreamProbe : public QObject
{
    Q_OBJECT
public:
    explicit StreamProbe(QObject *parent = nullptr);

    // Ends any probe under way without a report.
    void Start(const QString &url, bool dash, const QList<OfferDetails::Header> &headers);
    bool IsBusy() const { return !m_reply.isNull(); }
    void SetTimeout(int ms) { m_timeoutMs = ms; }
    // What the browser sent to every origin it contacted.
    void SetOriginHeaders(std::shared_ptr<const download::OriginHeaders> store) { m_headers.SetStore(std::move(store)); }
    // For a URL the user gave: only the Cookie the browser sent to each origin.
    void SetCookieOnly(bool on) { m_headers.SetCookieOnly(on); }

    // Whether a URL names a playlist or a manifest by its path.
    static bool IsHlsPath(const QString &url);
    static bool IsDashPath(const QString &url);

signals:
    // details carries the qualities and length; estimatedBytes is the default
    // quality's. mediaUrls are every playlist the stream consists of.
    void Finished(const QString &url, const OfferDetails &details, qint64 estimatedBytes,
                  const QStringList &mediaUrls);
    void Failed(const QString &url, const QString &reason);

private:
    void fetch(const QUrl &url, int hops);
    void onFinished(QNetworkReply *reply);
    void fail(const QString &reason);

    QNetworkAccessManager *m_net;
    QPointer<QNetworkReply> m_reply;
    download::HeaderPolicy m_headers;
    int m_hops = 0;
    QString m_url;
    bool m_dash = false;
    bool m_secondStep = false; // fetching the default variant of a master
    OfferDetails m_details;
    QStringList m_mediaUrls;
    QSet<QString> m_segmentFolders;
    void noteSegmentFolder(const QUrl &segment);
    QList<qint64> m_bandwidths;
    int m_timeoutMs = 15000;
};
