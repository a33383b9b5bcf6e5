// The offer queue: a flood of offers never opens more than a few windows,
// keeps arrival order, takes no URL twice and stays bounded.
#include "shell/OfferQueue.h"

#include <QtTest>

class TestOfferQueue : public QObject
{
    Q_OBJECT

    struct Shown
    {
        QString url;
        bool focus;
        int slot;
    };
    QList<Shown> m_shown;

    void watch(OfferQueue &q)
    {
        connect(&q, &OfferQueue::Show, this,
                [this](const QString &url, qint64, bool focus, int slot) { m_shown.append({url, focus, slot}); });
    }
    static QString u(int i) { return QStringLiteral("http://h/%1.flv").arg(i); }

private slots:
    void init() { m_shown.clear(); }

    void threeOpenTheRestWaitInOrder()
    {
        OfferQueue q;
        watch(q);
        for (int i = 0; i < 6; ++i)
            q.Offer(u(i), 1000);
        QCOMPARE(m_shown.size(), 3);
        QCOMPARE(q.OpenCount(), 3);
        QCOMPARE(q.WaitingCount(), 3);
        // Only the first of the burst takes the focus; the others cascade.
        QCOMPARE(m_shown[0].focus, true);
        QCOMPARE(m_shown[1].focus, false);
        QCOMPARE(m_shown[2].focus, false);
        QCOMPARE((QList<int>{m_shown[0].slot, m_shown[1].slot, m_shown[2].slot}), (QList<int>{0, 1, 2}));

        q.Closed(u(1));
        QCOMPARE(m_shown.size(), 4);
        QCOMPARE(m_shown[3].url, u(3));
        q.Closed(u(1)); // a second report of the same window changes nothing
        QCOMPARE(m_shown.size(), 4);
        for (int i : {0, 2, 3})
            q.Closed(u(i));
        QCOMPARE(m_shown.size(), 6);
        QCOMPARE(m_shown[4].url, u(4));
        QCOMPARE(m_shown[5].url, u(5));
        q.Closed(u(4));
        q.Closed(u(5));
        QCOMPARE(q.OpenCount(), 0);
        // With nothing open, the next offer takes the focus again.
        q.Offer(u(9), 1);
        QCOMPARE(m_shown.last().focus, true);
        QCOMPARE(m_shown.last().slot, 0);
    }

    void aUrlIsNeverTakenTwice()
    {
        OfferQueue q;
        watch(q);
        for (int i = 0; i < 4; ++i)
            q.Offer(u(i), 1);
        q.Offer(u(0), 1); // open
        q.Offer(u(3), 1); // waiting
        QCOMPARE(m_shown.size(), 3);
        QCOMPARE(q.WaitingCount(), 1);
        // Once its window has closed, the same URL may be offered again.
        q.Closed(u(0));
        q.Offer(u(0), 1);
        QCOMPARE(q.WaitingCount(), 1);
        QCOMPARE(m_shown.last().url, u(3));
    }

    void aFloodStaysBounded()
    {
        OfferQueue q;
        watch(q);
        for (int i = 0; i < 100000; ++i)
            q.Offer(u(i), 1);
        QCOMPARE(q.OpenCount(), OfferQueue::kMaxOpen);
        QCOMPARE(q.WaitingCount(), OfferQueue::kMaxWaiting);
        // The earliest arrivals are the ones kept.
        q.Closed(u(0));
        QCOMPARE(m_shown.last().url, u(3));
    }
};

QTEST_MAIN(TestOfferQueue)
#include "tst_offerqueue.moc"
