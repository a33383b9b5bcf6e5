/*
 * Filters the browser's headers and picks which of them each request may carry. OriginHeaders
 * stores the cleaned headers last seen per origin and evicts the origin learnt longest ago beyond
 * kMaxOrigins. HeaderPolicy::For chooses, by the target's origin, between that store, the job's
 * own headers, and a bare User-Agent with a Referer cut down to the page's origin.
 */
#include "download/RequestHeaders.h"

namespace download {

RequestHeaders CleanRequestHeaders(const RequestHeaders &in)
{
    static const QByteArray allowed[] = {"referer", "cookie", "user-agent", "origin"};
    RequestHeaders out;
    // Names are matched trimmed and lowercased but kept in their original case. A value with CR,
    // LF or NUL drops the whole header.
    for (const auto &h : in) {
        const QByteArray name = h.first.trimmed().toLower();
        if (h.second.contains('\r') || h.second.contains('\n') || h.second.contains('\0'))
            continue;
        for (const QByteArray &a : allowed)
            if (name == a)
                out.append({h.first.trimmed(), h.second.trimmed()});
    }
    return out;
}

void ApplyRequestHeaders(QNetworkRequest *request, const RequestHeaders &headers)
{
    for (const auto &h : headers)
        request->setRawHeader(h.first, h.second);
}

QByteArray HeaderValue(const RequestHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

QString OriginOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // The default port fills in when the URL has none: https gives :443 and http :80, so a URL
    // that writes out its default port yields the same origin.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

void OriginHeaders::Learn(const QUrl &url, const RequestHeaders &headers)
{
    const QString origin = OriginOf(url);
    if (origin.isEmpty())
        return;
    // Learning an origin again moves it to the end of m_order. A new origin at kMaxOrigins first
    // evicts the front, so the 2001st distinct origin forgets the oldest.
    if (m_sent.contains(origin)) {
        m_order.removeOne(origin);
    } else if (m_sent.size() >= kMaxOrigins) {
        m_sent.remove(m_order.takeFirst());
    }
    m_order.append(origin);
    m_sent.insert(origin, CleanRequestHeaders(headers));
}

bool OriginHeaders::Knows(const QUrl &url) const
{
    return m_sent.contains(OriginOf(url));
}

RequestHeaders OriginHeaders::SentTo(const QUrl &url) const
{
    return m_sent.value(OriginOf(url));
}

void OriginHeaders::Clear()
{
    m_sent.clear();
    m_order.clear();
}

void HeaderPolicy::SetOwn(const RequestHeaders &headers, const QUrl &sentTo)
{
    m_own = CleanRequestHeaders(headers);
    m_ownUrl = sentTo;
}

void HeaderPolicy::SetHome(const QUrl &url)
{
    m_home = url;
}

RequestHeaders HeaderPolicy::For(const QUrl &target) const
{
    const QString origin = OriginOf(target);
    if (origin.isEmpty())
        return RequestHeaders();
    // A cookie-only job takes nothing from m_own, only the Cookie the store holds for the target's
    // own origin.
    if (m_cookieOnly) {
        RequestHeaders out;
        const QByteArray cookie = m_store ? HeaderValue(m_store->SentTo(target), "Cookie") : QByteArray();
        if (!cookie.isEmpty())
            out.append({"Cookie", cookie});
        return out;
    }
    if (m_store && m_store->Knows(target))
        return m_store->SentTo(target);
    // Own headers given without a URL are tied to the home URL.
    const QUrl ownUrl = m_ownUrl.isEmpty() ? m_home : m_ownUrl;
    if (!ownUrl.isEmpty() && OriginOf(ownUrl) == origin)
        return m_own;

    // An origin the browser never contacted: nothing that identifies the user.
    RequestHeaders out;
    const QByteArray agent = HeaderValue(m_own, "User-Agent");
    if (!agent.isEmpty())
        out.append({"User-Agent", agent});
    // The page is what the browser named as Referer.
    const QByteArray referer = HeaderValue(m_own, "Referer");
    const QUrl page = QUrl::fromEncoded(referer);
    const QString pageOrigin = OriginOf(page);
    const bool downgrade = page.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
    // The Referer is cut to the page's scheme, host and port with path "/", so a page on https
    // port 8443 sends that origin with "/". A page without a port gets none.
    if (!referer.isEmpty() && !pageOrigin.isEmpty() && !downgrade) {
        QUrl o;
        o.setScheme(page.scheme().toLower());
        o.setHost(page.host().toLower());
        o.setPort(page.port());
        o.setPath(QStringLiteral("/"));
        out.append({"Referer", o.toEncoded()});
    }
    return out;
}

} // namespace download
