#pragma once
// Headers the browser sent with the page's own requests (Referer, Cookie,
// User-Agent, Origin), replayed on every request of a job. They are kept in
// memory only: cookies never reach a file.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>

namespace download {

using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;

// Only the names a site checks; a value with a line break would smuggle a
// header of its own and is dropped.
inline RequestHeaders CleanRequestHeaders(const RequestHeaders &in)
{
    static const QByteArray allowed[] = {"referer", "cookie", "user-agent", "origin"};
    RequestHeaders out;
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

inline void ApplyRequestHeaders(QNetworkRequest *request, const RequestHeaders &headers)
{
    for (const auto &h : headers)
        request->setRawHeader(h.first, h.second);
}

} // namespace download
