#include "detection/MediaRecognizer.h"

#include "detection/StreamProbe.h"
#include "download/CQueueCurrency.h"
#include "download/DownloaderIII.h"
#include "platform/TextNumber.h"
#include "settings/OptionValues.h"
#include "jobs/AppContext.h"
#include "jobs/StringOperation.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <cmath>

MediaRecognizer::MediaRecognizer(AppContext &ctx, QObject *parent) : QObject(parent), m_ctx(ctx)
{
    for (int i = 0; i < kQueryCount; ++i) {
        DownloaderIII1[i] = new DownloaderIII(this);
        DownloaderIII *d = DownloaderIII1[i];
        connect(d, &DownloaderIII::DownloadProgress, this,
                [this, d](qint64) { JudgeFileSize(d->FileSize(), d->URL()); });
        // Queued: the query is wholly over only once its signal has returned.
        connect(d, &DownloaderIII::SizeQueryEnded, this, &MediaRecognizer::startWaitingQueries,
                Qt::QueuedConnection);
    }
    m_probe = new StreamProbe(this);
    connect(m_probe, &StreamProbe::Finished, this, &MediaRecognizer::onProbeFinished);
    connect(m_probe, &StreamProbe::Failed, this, [this](const QString &url, const QString &reason) {
        if (!m_streamQueue.isEmpty() && m_streamQueue.first().url == url
            && m_streamQueue.takeFirst().byHand)
            emit GivenFailed(url, reason);
        nextProbe();
    });
    m_clock.start();
}

namespace {
// Bounds on what the recognizer remembers, whatever a flood sends.
constexpr int kMaxRemembered = 2000;
constexpr qint64 kStreamFolderMs = 30 * 60 * 1000;
// A title is a name to read, not a description; ext4 holds 255 bytes a name,
// which also has to fit "(n)", ".mp4" and ".part".
constexpr int kTitleChars = 120;
constexpr int kTitleBytes = 200;

QString lineValue(const QString &text, const QString &name)
{
    // Header names are case-insensitive; values end at the line's end.
    const QRegularExpression re(QStringLiteral("(?:^|\\r\\n)") + QRegularExpression::escape(name)
                                    + QStringLiteral(":[ \\t]*([^\\r\\n]*)"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QString folderOf(const QString &url)
{
    const QUrl u(url);
    const QString path = u.path();
    return u.host().toLower() + QLatin1Char(':') + QString::number(u.port()) + path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

QString MediaRecognizer::SiteList() const
{
    return m_ctx.Values ? m_ctx.Values->Text(OptionValues::Sites) : QStringLiteral("dailymotion");
}

QList<OfferDetails::Header> MediaRecognizer::BrowserHeaders(const QString &text)
{
    QList<OfferDetails::Header> out;
    for (const char *name : {"Referer", "Cookie", "User-Agent", "Origin"}) {
        const QString v = lineValue(text, QLatin1String(name));
        if (!v.isEmpty())
            out.append({QByteArray(name), v.toLatin1()});
    }
    return out;
}

QString MediaRecognizer::DispositionName(const QString &value)
{
    QString name;
    static const QRegularExpression ext(QStringLiteral("filename\\*\\s*=\\s*[^']*'[^']*'([^;]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("filename\\s*=\\s*(\"([^\"]*)\"|[^;]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = ext.match(value);
    if (m.hasMatch()) {
        name = QUrl::fromPercentEncoding(m.captured(1).trimmed().toLatin1());
    } else if ((m = plain.match(value)).hasMatch()) {
        name = m.captured(2).isNull() ? m.captured(1).trimmed() : m.captured(2);
    }
    // Only a bare name: nothing from a server chooses a folder.
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    // Cleaned before the dot test: "..%07" or " .. " must not slip through.
    name = CleanFileName(name).trimmed();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

QString MediaRecognizer::TitleName(const QString &title)
{
    // Line breaks and tabs part words; then every other control goes before
    // the tests below, so that none can hide a dot or a blank.
    // A lone half of a surrogate pair (JSON may carry one) is no character.
    QString paired;
    paired.reserve(title.size());
    for (int i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c.isHighSurrogate() && i + 1 < title.size() && title.at(i + 1).isLowSurrogate()) {
            paired += c;
            paired += title.at(++i);
        } else if (!c.isSurrogate()) {
            paired += c;
        }
    }
    QString name = CleanFileName(paired.simplified()).simplified();
    // A leading dot would hide the file.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    // Cut between characters as the reader sees them, never inside one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    int cut = 0, bytes = 0;
    for (int at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        // The finder may place a boundary inside a pair for code points it
        // does not know; a cut there would leave half a character.
        if (at < name.size() && name.at(at - 1).isHighSurrogate() && name.at(at).isLowSurrogate())
            continue;
        bytes += QStringView(name).mid(cut, at - cut).toUtf8().size();
        if (at > kTitleChars || bytes > kTitleBytes)
            break;
        cut = at;
    }
    return name.left(cut).trimmed();
}

QString MediaRecognizer::TakeTitle(QString *text)
{
    static const QString kLine = QStringLiteral("\r\n:title: ");
    const int at = text->indexOf(kLine);
    if (at < 0)
        return QString();
    int end = text->indexOf(QLatin1String("\r\n"), at + kLine.size());
    if (end < 0)
        end = text->size();
    const QString title = text->mid(at + kLine.size(), end - at - kLine.size());
    text->remove(at, end - at);
    return title;
}

int MediaRecognizer::ResponseKind(const QString &contentType, const QString &dispositionName) const
{
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type == QLatin1String("application/vnd.apple.mpegurl") || type == QLatin1String("application/x-mpegurl")
        || type == QLatin1String("audio/mpegurl") || type == QLatin1String("audio/x-mpegurl"))
        return 1;
    if (type == QLatin1String("application/dash+xml"))
        return 2;
    if (type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/")))
        return 0;
    if (type == QLatin1String("application/octet-stream") && !dispositionName.isEmpty()) {
        const int dot = dispositionName.lastIndexOf(QLatin1Char('.'));
        const QString e = dot >= 0 ? dispositionName.mid(dot).toLower() : QString();
        for (const QString &t : vFileTypes)
            if (!e.isEmpty() && t.trimmed().toLower() == e)
                return 0;
    }
    return -1;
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

void MediaRecognizer::OnHookPacket(const QString &packet)
{
    if (!m_ctx.bEnableVideoMonitor)
        return;
    // The page's title is no part of the request: no word in it counts below.
    QString cPacket = packet;
    const QString title = TakeTitle(&cPacket);
    if (cPacket.contains(QLatin1String("scanscout")) || cPacket.contains(QLatin1String("Error")))
        return;
    // Every request of the browser tells what it sends to that origin,
    // whichever site it belongs to: segment and key hosts carry no site word.
    learnHeaders(cPacket);

    const QString sites = SiteList();
    if (sites != QLatin1String("*")) {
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

    // An answer that names its request's URL: media known by its type.
    if (cPacket.startsWith(QLatin1String("HTTP/")) && cPacket.contains(QLatin1String("\r\n:url: "))) {
        onResponse(cPacket, title);
        return;
    }
    const QList<OfferDetails::Header> headers = BrowserHeaders(cPacket);

    // Request form: "GET /path HTTP/..." with its Host line.
    bool malformed = false;
    QString url = RequestUrl(cPacket, &malformed);
    if (malformed)
        return;
    const bool haveRequest = !url.isEmpty();
    if (haveRequest && Filter(url))
        return;

    // At most two candidates: the request URL, then the redirect target.
    // The browser's headers went to the request's origin, not the target's.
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
        if (examine(url, round == 0 && haveRequest ? headers : QList<OfferDetails::Header>(), title))
            return;
    }
}

QString MediaRecognizer::RequestUrl(const QString &cPacket, bool *malformed)
{
    *malformed = false;
    const int g = cPacket.indexOf(QLatin1String("GET /"));
    if (g < 0)
        return QString();
    const int h = cPacket.indexOf(QLatin1String("HTTP/"), g);
    if (h < 0) {
        *malformed = true;
        return QString();
    }
    const QString path = cPacket.mid(g + 4, h - g - 5);
    const int k = cPacket.indexOf(QLatin1String("Host: "));
    if (k < 0) {
        *malformed = true;
        return QString();
    }
    const int e = cPacket.indexOf(QLatin1String("\r\n"), k);
    if (e < 0)
        return QString();
    QString host = cPacket.mid(k + 6, e - k - 6);
    host.remove(QLatin1String("\r\n"));
    // The browser extension sees requests after TLS and marks those
    // with the HTTP/2 pseudo-header line; keeping their scheme spares
    // the size query a port 80 that may not answer. Captured plain
    // HTTP never carries the line, so it still yields "http://".
    const bool secure = cPacket.contains(QLatin1String("\r\n:scheme: https\r\n"));
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + path;
}

void MediaRecognizer::learnHeaders(const QString &cPacket)
{
    if (!m_ctx.BrowserSent)
        return;
    bool malformed = false;
    QString url = RequestUrl(cPacket, &malformed);
    if (url.isEmpty() && cPacket.startsWith(QLatin1String("HTTP/")))
        url = lineValue(cPacket, QStringLiteral(":url"));
    if (!url.isEmpty())
        m_ctx.BrowserSent->Learn(QUrl(url), BrowserHeaders(cPacket));
}

bool MediaRecognizer::onResponse(const QString &text, const QString &title)
{
    const QString url = lineValue(text, QStringLiteral(":url"));
    const QUrl u(url);
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
        return false;
    const QString name = DispositionName(lineValue(text, QStringLiteral("Content-Disposition")));
    const int kind = ResponseKind(lineValue(text, QStringLiteral("Content-Type")), name);
    if (kind < 0)
        return false;
    const QList<OfferDetails::Header> headers = BrowserHeaders(text);
    if (kind > 0) {
        PopStream(url, kind == 2, headers, title);
        return true;
    }
    // The request's own text came first and set strLastURL to this URL, so
    // only what was offered before decides.
    if (url == m_lastOffered || underStream(url))
        return true;
    strLastURL = url;
    OfferDetails details;
    details.headers = headers;
    details.dispositionName = name;
    rememberHeaders(url, details);
    PopDownloadWindow(url);
    return true;
}

void MediaRecognizer::rememberHeaders(const QString &url, const OfferDetails &details)
{
    if (m_ctx.Offers.size() >= kMaxRemembered && !m_ctx.Offers.contains(url))
        m_ctx.Offers.erase(m_ctx.Offers.begin());
    m_ctx.Offers.insert(url, details);
}

bool MediaRecognizer::underStream(const QString &url) const
{
    const auto it = m_streamFolders.constFind(folderOf(url));
    if (it != m_streamFolders.constEnd() && m_clock.elapsed() - it.value() < kStreamFolderMs)
        return true;
    // Segments often sit one folder below the playlist.
    QString folder = folderOf(url);
    folder.chop(1);
    folder = folder.left(folder.lastIndexOf(QLatin1Char('/')) + 1);
    const auto up = m_streamFolders.constFind(folder);
    return up != m_streamFolders.constEnd() && m_clock.elapsed() - up.value() < kStreamFolderMs;
}

void MediaRecognizer::PopStream(const QString &strURL, bool dash, const QList<OfferDetails::Header> &headers,
                                const QString &title, bool byHand)
{
    // A stream is one offer: its variants and re-fetches are not new ones.
    if (!byHand && m_streams.contains(strURL))
        return;
    for (const PendingStream &p : std::as_const(m_streamQueue))
        if (p.url == strURL)
            return;
    if (m_streamQueue.size() >= kMaxRemembered)
        return;
    m_streamQueue.append({strURL, dash, headers, title, byHand});
    if (!m_probe->IsBusy() && m_streamQueue.size() == 1)
        nextProbe();
}

void MediaRecognizer::nextProbe()
{
    // One probe at a time, in arrival order: a master's answer names its
    // variants before their own requests are looked at.
    while (!m_streamQueue.isEmpty() && !m_probe->IsBusy()) {
        if (!m_streamQueue.first().byHand && m_streams.contains(m_streamQueue.first().url)) {
            m_streamQueue.removeFirst();
            continue;
        }
        const PendingStream p = m_streamQueue.first();
        if (m_streams.size() >= kMaxRemembered)
            m_streams.clear();
        m_streams.insert(p.url);
        m_streamFolders.insert(folderOf(p.url), m_clock.elapsed());
        m_probe->SetOriginHeaders(m_ctx.BrowserSent);
        m_probe->SetCookieOnly(p.byHand);
        m_probe->Start(p.url, p.dash, p.headers);
        return;
    }
}

void MediaRecognizer::onProbeFinished(const QString &url, const OfferDetails &details, qint64 bytes,
                                      const QStringList &media)
{
    QString title;
    bool byHand = false;
    if (!m_streamQueue.isEmpty() && m_streamQueue.first().url == url) {
        const PendingStream p = m_streamQueue.takeFirst();
        title = p.title;
        byHand = p.byHand;
    }
    for (const QString &m : media) {
        m_streams.insert(m);
        m_streamFolders.insert(folderOf(m), m_clock.elapsed());
    }
    // The advertising filter judges a stream by its length.
    const OptionValues *o = m_ctx.Values;
    const double minimum = o && o->Flag(OptionValues::AdFilter) ? platform::LeadingNumber(o->Text(OptionValues::FileSize)) : 0;
    const bool tooShort = !byHand && !details.live && details.seconds > 0 && details.seconds < minimum;
    if (!tooShort) {
        OfferDetails named = details;
        named.titleName = TitleName(title);
        named.givenByHand = byHand;
        rememberHeaders(url, named);
        emit OpenDownloadWindow(url, bytes);
    }
    nextProbe();
}

bool MediaRecognizer::examine(const QString &url, const QList<OfferDetails::Header> &headers, const QString &title)
{
    if (StreamProbe::IsHlsPath(url) || StreamProbe::IsDashPath(url)) {
        PopStream(url, StreamProbe::IsDashPath(url), headers, title);
        return true;
    }
    // A stream's segments and init sections are never offers of their own.
    if (underStream(url))
        return true;
    if (!headers.isEmpty()) {
        OfferDetails details;
        details.headers = headers;
        rememberHeaders(url, details);
    }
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
    m_lastOffered = strURL;
    // A downloader still asking must not be taken from its candidate: that
    // one's offer would be lost.
    if (startSizeQuery(strURL) || m_waitingQueries.contains(strURL))
        return;
    if (m_waitingQueries.size() < kMaxRemembered)
        m_waitingQueries.append(strURL);
}

bool MediaRecognizer::startSizeQuery(const QString &url)
{
    for (int i = 0; i < kQueryCount; ++i) {
        const int at = (nSizeQuery + i) % kQueryCount;
        DownloaderIII *d = DownloaderIII1[at];
        if (d->IsTransferring())
            continue;
        nSizeQuery = (at + 1) % kQueryCount;
        // A server that answers only the page's own requests answers its size
        // query only with the browser's headers as well.
        d->SetRequestHeaders(m_ctx.Offers.value(url).headers);
        d->SetOriginHeaders(m_ctx.BrowserSent);
        d->GetURLFileSize(url);
        return true;
    }
    return false;
}

void MediaRecognizer::startWaitingQueries()
{
    while (!m_waitingQueries.isEmpty() && startSizeQuery(m_waitingQueries.first()))
        m_waitingQueries.removeFirst();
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

QStringList MediaRecognizer::GivenUrls(const QString &text)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        // A URL holds no blank: a line with one is a sentence, not a link.
        if (t.isEmpty() || t.contains(QRegularExpression(QStringLiteral("\\s"))))
            continue;
        const QUrl u(t);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            continue;
        const QString url = u.toString(QUrl::FullyEncoded);
        if (seen.contains(url))
            continue;
        seen.insert(url);
        out << url;
    }
    return out;
}

void MediaRecognizer::OfferGiven(const QString &text)
{
    for (const QString &url : GivenUrls(text)) {
        // Its offer is open or on its way already.
        if (m_givenPending.contains(url) || std::as_const(m_ctx.PopURLS).values().contains(url))
            continue;
        if (StreamProbe::IsHlsPath(url) || StreamProbe::IsDashPath(url)) {
            PopStream(url, StreamProbe::IsDashPath(url), {}, QString(), true);
            continue;
        }
        if (m_givenWaiting.size() >= kMaxGiven)
            break;
        m_givenWaiting << url;
        m_givenPending.insert(url);
    }
    nextGiven();
}

void MediaRecognizer::nextGiven()
{
    // Queries of their own: the monitor's five are taken over by whatever
    // the browser fetches next, and a given link must not be lost to that.
    while (m_givenAsking < kQueryCount && !m_givenWaiting.isEmpty()) {
        auto *query = new DownloaderIII(this);
        query->SetOriginHeaders(m_ctx.BrowserSent);
        query->SetCookieOnly(true);
        ++m_givenAsking;
        connect(query, &DownloaderIII::DownloadProgress, this, [this, query](qint64) { onGivenAnswer(query, QString()); });
        connect(query, &DownloaderIII::DownloadError, this, [this, query](const QString &e) { onGivenAnswer(query, e); });
        query->GetURLFileSize(m_givenWaiting.takeFirst());
    }
}

void MediaRecognizer::onGivenAnswer(DownloaderIII *query, const QString &error)
{
    const QString url = query->URL();
    const qint64 size = query->FileSize();
    const QString type = query->ContentType();
    // The answer's head says all; no byte of the body is wanted.
    query->disconnect(this);
    query->CancelAllDownload();
    query->deleteLater();
    --m_givenAsking;
    m_givenPending.remove(url);
    QMetaObject::invokeMethod(this, &MediaRecognizer::nextGiven, Qt::QueuedConnection);
    if (!error.isEmpty()) {
        emit GivenFailed(url, error);
        return;
    }
    const int kind = ResponseKind(type, QString());
    if (kind > 0) {
        PopStream(url, kind == 2, {}, QString(), true);
        return;
    }
    OfferDetails details;
    details.givenByHand = true;
    rememberHeaders(url, details);
    emit OpenDownloadWindow(url, size);
}
