#pragma once
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>

#include <deque>

// Keeps offers from flooding the desktop: a few offer windows at once, the
// rest waiting in arrival order until one closes. Widget-free: the main
// window opens what this lets through.
class OfferQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxOpen = 3;
    // Beyond this, a flood is dropped rather than held in memory.
    static constexpr int kMaxWaiting = 1000;
    // How far each further open offer is moved from the previous one.
    static constexpr int kCascadeStep = 28;

    explicit OfferQueue(QObject *parent = nullptr);

    // A new offer: shown now when fewer than kMaxOpen are open, else kept
    // for later. A URL that already waits or is open is not taken twice.
    void Offer(const QString &url, qint64 size);
    // An offer window has closed (whatever the answer).
    void Closed(const QString &url);

    int OpenCount() const { return int(m_open.size()); }
    int WaitingCount() const { return int(m_waiting.size()); }

signals:
    // Open an offer window. takeFocus is true only when no other offer is
    // open, so a burst does not keep stealing the focus; slot is the cascade
    // position (0 for the first open offer).
    void Show(const QString &url, qint64 size, bool takeFocus, int slot);

private:
    struct Pending
    {
        QString url;
        qint64 size;
    };
    void show(const Pending &p);

    std::deque<Pending> m_waiting;
    QSet<QString> m_waitingUrls;
    QList<QString> m_open; // by slot; an empty entry is a free slot
};
