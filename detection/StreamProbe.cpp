#include "detection/StreamProbe.h"

#include "streams/M3u8Playlist.h"
#include "streams/MpdManifest.h"
#include "download/Redirects.h"
#include "streams/StreamCommon.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>

namespace {

QString pathOf(const QString &url)
{
    return QUrl(url).path().toLower();
}

QString dashLabel(const streams::DashRepresentation &r)
{
    const QString rate = r.bandwidth >= 1000000 ? QString::number(r.bandwidth / 1e6, 'f', 1) + QStringLiteral(" Mbit/s")
                                                : QString::number(r.bandwidth / 1000) + QStringLiteral(" kbit/s");
    if (r.width > 0 && r.height > 0)
        return QStringLiteral("%1x%2 · ").arg(r.width).arg(r.height) + rate;
    return rate;
}

qint64 estimate(qint64 bitsPerSecond, double seconds)
{
    return seconds > 0 ? qint64(std::llround(double(bitsPerSecond) * seconds / 8.0)) : 0;
}

} // namespace

StreamProbe::StreamProbe(QObject *parent)
    : QObject(parent), m_net(new QNetworkAccessManager(this))
{
}

bool StreamProbe::IsHlsPath(const QString &url)
{
    return pathOf(url).endsWith(QLatin1String(".m3u8"));
}

bool StreamProbe::IsDashPath(const QString &url)
{
    return pathOf(url).endsWith(QLatin1String(".mpd"));
}

void StreamProbe::Start(const QString &url, bool dash, const QList<OfferDetails::Header> &headers)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_url = url;
    m_dash = dash;
    m_headers.SetOwn(headers, QUrl(url));
    m_headers.SetHome(QUrl(url));
    m_secondStep = false;
    m_details = OfferDetails();
    m_details.isStream = true;
    m_details.headers = headers;
    m_mediaUrls = QStringList{url};
    m_segmentFolders.clear();
    m_bandwidths.clear();
    const QUrl u(url);
    if (!streams::IsStreamUrl(u)) {
        fail(QStringLiteral("not a web address"));
        return;
    }
    fetch(u, 0);
}

void StreamProbe::fetch(const QUrl &url, int hops)
{
    m_hops = hops;
    QNetworkReply *reply = m_net->get(download::MakeRequest(url, m_headers, m_timeoutMs));
    m_reply = reply;
    // A playlist is small: a body beyond the parser's limit is not one.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > streams::kMaxStreamTextBytes && reply == m_reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
            fail(QStringLiteral("playlist too large"));
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void StreamProbe::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    QUrl next;
    QString hopError;
    switch (download::NextHop(reply, m_hops, &next, &hopError)) {
    case download::Hop::Follow:
        fetch(next, m_hops + 1);
        return;
    case download::Hop::Refused:
        fail(hopError);
        return;
    case download::Hop::None:
        break;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        fail(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        return;
    }
    const QByteArray body = reply->readAll();
    const QUrl url = reply->url();

    if (m_dash) {
        const streams::DashManifest mpd = streams::ParseMpd(body, url);
        if (!mpd.ok) {
            fail(mpd.error);
            return;
        }
        if (mpd.isProtected) {
            fail(QStringLiteral("protected stream"));
            return;
        }
        m_details.live = mpd.live;
        const double seconds = mpd.duration > 0 ? mpd.duration : 0;
        m_details.seconds = seconds;
        const qint64 audioBits = mpd.defaultAudio >= 0 ? mpd.representations[mpd.defaultAudio].bandwidth : 0;
        int chosen = -1;
        for (int i = 0; i < mpd.representations.size(); ++i) {
            const auto &r = mpd.representations[i];
            if (r.contentType != QLatin1String("video"))
                continue;
            if (i == mpd.defaultVideo)
                chosen = m_details.variantLabels.size();
            m_details.variantLabels << dashLabel(r);
            m_details.variantUrls << r.id;
            m_details.variantBytes << estimate(r.bandwidth + audioBits, seconds);
            m_details.variantTraits << OfferDetails::VariantTraits{r.width, r.height, r.bandwidth, r.codecs, QString()};
        }
        if (m_details.variantLabels.isEmpty() && mpd.defaultAudio >= 0) {
            const auto &a = mpd.representations[mpd.defaultAudio];
            m_details.variantLabels << dashLabel(a);
            m_details.variantUrls << a.id;
            m_details.variantTraits << OfferDetails::VariantTraits{0, 0, a.bandwidth, a.codecs, QString()};
            m_details.variantBytes << estimate(audioBits, seconds);
            chosen = 0;
        }
        if (m_details.variantLabels.isEmpty()) {
            fail(QStringLiteral("no playable representation"));
            return;
        }
        m_details.defaultVariant = qMax(0, chosen);
        for (const auto &r : mpd.representations) {
            noteSegmentFolder(r.initUrl);
            for (const auto &seg : r.segments)
                noteSegmentFolder(seg.url);
        }
        m_reply.clear();
        emit Finished(m_url, m_details, m_details.variantBytes.value(m_details.defaultVariant), m_mediaUrls);
        return;
    }

    const streams::HlsPlaylist list = streams::ParseM3u8(body, url);
    if (!list.ok) {
        fail(list.error);
        return;
    }
    if (list.isMaster) {
        if (m_secondStep) {
            fail(QStringLiteral("nested master playlist"));
            return;
        }
        const int best = streams::DefaultHlsVariant(list.variants);
        if (best < 0) {
            fail(QStringLiteral("no playable variant"));
            return;
        }
        for (int i = 0; i < list.variants.size(); ++i) {
            const auto &v = list.variants[i];
            if (v.refersToPlaylist)
                continue;
            if (i == best)
                m_details.defaultVariant = m_details.variantLabels.size();
            m_details.variantLabels << streams::HlsVariantLabel(v);
            m_details.variantUrls << v.url.toString();
            m_details.variantTraits << OfferDetails::VariantTraits{v.width, v.height, v.bandwidth, v.codecs, v.audioGroup};
            m_bandwidths << v.bandwidth;
            m_mediaUrls << v.url.toString();
        }
        for (const auto &r : list.renditions)
            if (r.url.isValid())
                m_mediaUrls << r.url.toString();
        // The length lives in the media playlists: read the default one.
        if (streams::IsInsecureFrom(url, list.variants[best].url)) {
            fail(QStringLiteral("insecure stream URL"));
            return;
        }
        m_secondStep = true;
        fetch(list.variants[best].url, 0);
        return;
    }

    for (const auto &s : list.segments) {
        if (s.key.method == streams::HlsKeyMethod::Protected
            || (!s.key.keyFormat.isEmpty() && s.key.keyFormat != QLatin1String("identity"))) {
            fail(QStringLiteral("protected stream"));
            return;
        }
    }
    m_details.live = list.live;
    m_details.seconds = list.live ? 0 : list.totalDuration;
    for (const auto &seg : list.segments)
        noteSegmentFolder(seg.url);
    if (!m_secondStep) {
        // A media playlist on its own: one quality.
        m_details.variantLabels << QString();
        m_details.variantUrls << m_url;
        m_details.variantBytes << 0;
        m_details.defaultVariant = 0;
    } else {
        for (qint64 bw : std::as_const(m_bandwidths))
            m_details.variantBytes << estimate(bw, m_details.seconds);
    }
    m_reply.clear();
    emit Finished(m_url, m_details, m_details.variantBytes.value(m_details.defaultVariant), m_mediaUrls);
}

// CDNs keep segments in folders of their own, often deeper than one below
// the playlist: one URL of each such folder goes with the playlists, so
// that its segments are known as the stream's and not offered alone.
void StreamProbe::noteSegmentFolder(const QUrl &segment)
{
    constexpr int kMaxFolders = 32;
    if (!segment.isValid() || segment.isEmpty())
        return;
    const QString folder = segment.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (m_segmentFolders.contains(folder) || m_segmentFolders.size() >= kMaxFolders)
        return;
    m_segmentFolders.insert(folder);
    m_mediaUrls << segment.toString();
}

void StreamProbe::fail(const QString &reason)
{
    m_reply.clear();
    emit Failed(m_url, reason);
}
