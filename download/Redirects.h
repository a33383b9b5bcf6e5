#pragma once
// Redirects are followed by the engines themselves, one hop at a time, so
// that every hop carries the headers of its own origin: Qt would copy the
// first request's headers, credentials included, onto every target.
#include "download/RequestHeaders.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace download {

constexpr int kMaxRedirects = 10;

enum class Hop { None, Follow, Refused };

// Whether an answer is a redirect, and where it leads: *next for Follow,
// *error for Refused (another scheme than http(s), https to http, more
// than kMaxRedirects hops after hopsSoFar).
Hop NextHop(const QNetworkReply *reply, int hopsSoFar, QUrl *next, QString *error);

// A GET of the program: never from the cache, redirects left to the
// caller, the body uncompressed, and the headers the policy gives url.
QNetworkRequest MakeRequest(const QUrl &url, const HeaderPolicy &headers, int transferTimeoutMs);

} // namespace download
