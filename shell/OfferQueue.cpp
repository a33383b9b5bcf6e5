/*
 * Limits offer windows to kMaxOpen at once, queues the rest in arrival order and opens the oldest
 * when one closes; m_waitingUrls mirrors the queue so duplicate checks need no scan.
 */
#include "shell/OfferQueue.h"

OfferQueue::OfferQueue(QObject *parent)
    : QObject(parent)
{
}

void OfferQueue::Offer(const QString &url, qint64 size)
{
    if (m_waitingUrls.contains(url) || m_open.contains(url))
        return;
    if (OpenCount() < kMaxOpen) {
        show({url, size});
        return;
    }
    if (int(m_waiting.size()) >= kMaxWaiting)
        return;
    m_waiting.push_back({url, size});
    m_waitingUrls.insert(url);
}

void OfferQueue::Closed(const QString &url)
{
    const int slot = m_open.indexOf(url);
    if (slot < 0)
        return;
    m_open.removeAt(slot);
    if (m_waiting.empty())
        return;
    const Pending next = m_waiting.front();
    m_waiting.pop_front();
    m_waitingUrls.remove(next.url);
    show(next);
}

void OfferQueue::show(const Pending &p)
{
    const bool takeFocus = m_open.isEmpty();
    m_open.append(p.url);
    // The slot is the new entry's index: with two open, the next gets slot 2 and no focus.
    emit Show(p.url, p.size, takeFocus, int(m_open.size()) - 1);
}
