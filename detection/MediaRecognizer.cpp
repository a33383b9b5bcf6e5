#include "detection/MediaRecognizer.h"

#include "download/CQueueCurrency.h"
#include "download/DownloaderIII.h"
#include "platform/TextNumber.h"
#include "settings/OptionValues.h"
#include "jobs/AppContext.h"
#include "jobs/StringOperation.h"

#include <QCoreApplication>
#include <cmath>

MediaRecognizer::MediaRecognizer(AppContext &ctx, QObject *parent) : QObject(parent), m_ctx(ctx)
{
    for (int i = 0; i < kQueryCount; ++i) {
        DownloaderIII1[i] = new DownloaderIII(this);
        DownloaderIII *d = DownloaderIII1[i];
        connect(d, &DownloaderIII::DownloadProgress, this,
                [this, d](qint64) { JudgeFileSize(d->FileSize(), d->URL()); });
    }
}

MediaRecognizer::~MediaRecognizer() = default;

bool MediaRecognizer::Filter(const QString &strURL)
{
    static const QStringList suffixes = {QStringLiteral(".js"), QStringLiteral("css"), QStringLiteral("vbs"),
                                         QStringLiteral("jpg"), QStringLiteral("gif"), QStringLiteral("png"),
                                         QStringLiteral("bmp"), QStringLiteral("swf"), QStringLiteral("tml")};
    return suffixes.contains(strURL.toLower().right(3));
}

void MediaRecognizer::SetSites()
{
    const QString list = SiteList();
    if (list.size() != 1)
        vSites = list.split(QLatin1Char(','));
}

void MediaRecognizer::SetFileTypes()
{
    vFileTypes = m_ctx.MonitorFileTypes.split(QLatin1Char(';'));
    if (SnifferMenuChecked)
        m_ctx.bEnableVideoMonitor = SnifferMenuChecked();
}

void MediaRecognizer::OnHookPacket(const QString &cPacket)
{
    if (!m_ctx.bEnableVideoMonitor)
        return;
    if (cPacket.contains(QLatin1String("scanscout")) || cPacket.contains(QLatin1String("Error")))
        return;

    if (SiteList() != QLatin1String("*")) {
        bool found = false;
        for (const QString &word : std::as_const(vSites)) {
            const QString w = word.trimmed();
            if (w.size() > 1 && cPacket.contains(w)) {
                found = true;
                break;
            }
        }
        if (!found)
            return;
    }

    // Request form: "GET /path HTTP/..." with its Host line.
    QString url;
    bool haveRequest = false;
    const int g = cPacket.indexOf(QLatin1String("GET /"));
    if (g >= 0) {
        const int h = cPacket.indexOf(QLatin1String("HTTP/"), g);
        if (h < 0)
            return;
        const QString path = cPacket.mid(g + 4, h - g - 5);
        if (Filter(path))
            return;
        const int k = cPacket.indexOf(QLatin1String("Host: "));
        if (k < 0)
            return;
        const int e = cPacket.indexOf(QLatin1String("\r\n"), k);
        if (e >= 0) {
            QString host = cPacket.mid(k + 6, e - k - 6);
            host.remove(QLatin1String("\r\n"));
            // The browser extension sees requests after TLS and marks those
            // with the HTTP/2 pseudo-header line; keeping their scheme spares
            // the size query a port 80 that may not answer. Captured plain
            // HTTP never carries the line, so it still yields "http://".
            const bool secure = cPacket.contains(QLatin1String("\r\n:scheme: https\r\n"));
            url = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + path;
            haveRequest = true;
        }
    }

    // At most two candidates: the request URL, then the redirect target.
    for (int round = 0; round < 2; ++round) {
        if (!haveRequest || round > 0) {
            const int l = cPacket.indexOf(QLatin1String("Location: "));
            if (l < 0)
                return;
            const int r = cPacket.indexOf(QLatin1Char('\r'), l);
            if (r < 0)
                return;
            url = cPacket.mid(l + 10, r - l - 10);
        }
        if (url == strLastURL)
            return;
        // Let a burst of texts and the size replies run, without idling.
        QCoreApplication::processEvents();
        strLastURL = url;
        if (examine(url))
            return;
    }
}

bool MediaRecognizer::examine(const QString &url)
{
    const QString lower = url.toLower();
    // The piece after the final ";" is never examined.
    for (int i = 0; i + 1 < vFileTypes.size(); ++i) {
        const QString &piece = vFileTypes.at(i);
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty() && trimmed.size() > 2 && lower.contains(piece)) {
            PopDownloadWindow(url);
            return true;
        }
    }
    if (lower.contains(QLatin1String("videoplayback?"))
        || (lower.contains(QLatin1String("get_video?")) && lower.contains(QLatin1String("youtube")))
        || (lower.contains(QLatin1String(".fid")) && lower.contains(QLatin1String("empflix")))
        || lower.contains(QLatin1String("getflv"))) {
        PopDownloadWindow(url);
        return true;
    }
    return false;
}

void MediaRecognizer::PopDownloadWindow(const QString &strURL)
{
    if (Filter(strURL))
        return;
    for (const QString &open : std::as_const(m_ctx.PopURLS))
        if (open == strURL)
            return;
    DownloaderIII1[nSizeQuery]->GetURLFileSize(strURL);
    nSizeQuery = (nSizeQuery + 1) % kQueryCount;
}

double MediaRecognizer::SizeThreshold(const QString &strURL) const
{
    const OptionValues *o = m_ctx.Values;
    if (!o || !o->Flag(OptionValues::AdFilter))
        return 204800;
    const QString ext = GetExtension(strURL);
    const double rate = (ext == QLatin1String("mp3") || ext == QLatin1String("wma")) ? 7168 : 59733;
    const double seconds = platform::LeadingNumber(o->Text(OptionValues::FileSize));
    return std::round(rate * seconds * 10000.0) / 10000.0;
}

void MediaRecognizer::JudgeFileSize(qint64 FileSize, const QString &strURL)
{
    if (static_cast<double>(FileSize) <= SizeThreshold(strURL))
        return;
    CQueueCurrency &recent = *m_ctx.qRecentSizes;
    for (int i = 0, n = recent.Count(); i < n; ++i) {
        if (recent.Peek(0) == FileSize && recent.ElapsedTime() < 5000)
            return;
    }
    recent.Push(FileSize);
    emit OpenDownloadWindow(strURL, FileSize);
}
