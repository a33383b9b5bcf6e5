#pragma once
// The browser's own request headers (Referer, Cookie, User-Agent, Origin)
// and which of them a request of the program may carry. Credentials go only
// where the browser itself sent them: they are kept per origin (scheme, host,
// port), in memory only, and a request to an origin picks that origin's.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace download {

using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;

// Only the names a site checks; a value with a line break would smuggle a
// header of its own and is dropped.
RequestHeaders CleanRequestHeaders(const RequestHeaders &in);
void ApplyRequestHeaders(QNetworkRequest *request, const RequestHeaders &headers);
// The value of a header, "" when absent (names compare case-insensitively).
QByteArray HeaderValue(const RequestHeaders &headers, const QByteArray &name);

// "scheme://host:port" with the default port filled in; "" for anything
// but http and https.
QString OriginOf(const QUrl &url);

// What the browser last sent to each origin, learnt from its own requests.
// Bounded: a flood of origins forgets the oldest.
class OriginHeaders
{
public:
    static constexpr int kMaxOrigins = 2000;

    void Learn(const QUrl &url, const RequestHeaders &headers);
    bool Knows(const QUrl &url) const;
    RequestHeaders SentTo(const QUrl &url) const;
    void Clear();

private:
    QHash<QString, RequestHeaders> m_sent;
    QList<QString> m_order; // oldest first
};

// The headers of one job's requests. A request to an origin the browser
// contacted carries what the browser last sent there; to any other origin
// only the User-Agent and, as browsers do across origins, the page's origin
// as Referer (never from https to http).
class HeaderPolicy
{
public:
    // The headers the browser sent with a request to sentTo.
    void SetOwn(const RequestHeaders &headers, const QUrl &sentTo);
    // Where the job starts: own headers given without a URL belong to it.
    void SetHome(const QUrl &url);
    // The live store of every origin's headers; may be null.
    void SetStore(std::shared_ptr<const OriginHeaders> store) { m_store = std::move(store); }
    // A URL the user gave: the browser never asked for it, so its requests
    // carry nothing of the browser's but the Cookie it sent to each
    // target's own origin, and no own headers.
    void SetCookieOnly(bool on) { m_cookieOnly = on; }
    bool CookieOnly() const { return m_cookieOnly; }
    RequestHeaders For(const QUrl &target) const;
    const RequestHeaders &Own() const { return m_own; }

private:
    RequestHeaders m_own;
    QUrl m_ownUrl; // empty: the home URL's
    QUrl m_home;
    std::shared_ptr<const OriginHeaders> m_store;
    bool m_cookieOnly = false;
};

} // namespace download
