/*
 * Decides redirects one hop at a time from a finished reply, and builds the program's GET requests
 * with automatic redirects turned off. The caller follows each hop with a new request, whose
 * headers the header policy picks for that hop's own origin.
 */
#include "download/Redirects.h"

#include <QNetworkReply>

namespace download {

Hop NextHop(const QNetworkReply *reply, int hopsSoFar, QUrl *next, QString *error)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any other status, or a redirect without a Location, is an ordinary answer.
    if ((status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        || !reply->hasRawHeader("Location"))
        return Hop::None;
    const QUrl from = reply->request().url();
    // A relative Location such as "/b" resolves against the request's URL and keeps its scheme and
    // host.
    const QUrl target = from.resolved(QUrl::fromEncoded(reply->rawHeader("Location").trimmed()));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("Redirect to an unsupported address");
        return Hop::Refused;
    }
    // Only a step from https down to http is refused here; http to https is followed.
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http")) {
        *error = QStringLiteral("Insecure redirect");
        return Hop::Refused;
    }
    // hopsSoFar counts the hops already followed, so with kMaxRedirects at 10 the eleventh is
    // refused.
    if (hopsSoFar >= kMaxRedirects) {
        *error = QStringLiteral("Too many redirects");
        return Hop::Refused;
    }
    *next = target;
    return Hop::Follow;
}

QNetworkRequest MakeRequest(const QUrl &url, const HeaderPolicy &headers, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Media servers rarely compress; a compressed body would hide its length.
    request.setRawHeader("Accept-Encoding", "identity");
    ApplyRequestHeaders(&request, headers.For(url));
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    return request;
}

} // namespace download
