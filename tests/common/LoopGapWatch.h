#pragma once
// Measures how long the event loop went without running a short timer: the
// longest gap shows whether the user interface stayed alive during a call.
#include <QElapsedTimer>
#include <QTimer>

namespace testing {

class LoopGapWatch
{
public:
    explicit LoopGapWatch(int intervalMs)
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0)
                m_longestGap = qMax(m_longestGap, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        m_clock.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    qint64 Elapsed() const { return m_clock.elapsed(); }
    qint64 LongestGap() const { return m_longestGap; }
    // When the timer last ran, in milliseconds since Start.
    qint64 LastTick() const { return m_last; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_longestGap = 0;
};

} // namespace testing
