/*
 * Implements the fixed-length value queue whose Peek(0) walks the slots in rotation and times each
 * visit against that slot's stamp. Create sizes the value and stamp vectors together, Push shifts
 * values toward slot 1 and stamps only the last slot, and Peek either reads a slot by its 1-based
 * index or advances m_cursor and leaves the measured gap in m_elapsed.
 */
#include "download/CQueueCurrency.h"

#include "platform/Ticks.h"

#include <new>
#include <utility>

CQueueCurrency::CQueueCurrency(TickSource tickSource)
{
    SetTickSource(std::move(tickSource));
}

void CQueueCurrency::SetTickSource(TickSource tickSource)
{
    // An empty function falls back to the platform tick count, so m_tick is always callable.
    m_tick = tickSource ? std::move(tickSource) : TickSource(platform::TickCount);
}

void CQueueCurrency::Create(int lngCount)
{
    // A zero or negative count becomes an empty queue.
    const std::size_t n = lngCount > 0 ? static_cast<std::size_t>(lngCount) : 0;
    m_cursor = 0;
    m_elapsed = 0;
    try {
        m_values.assign(n, 0);
        m_stamps.assign(n, 0);
    } catch (const std::bad_alloc &) {
        // An absurd count leaves an empty queue rather than an exception.
        m_values.clear();
        m_stamps.clear();
    }
}

void CQueueCurrency::Push(qint64 Value)
{
    if (m_values.empty())
        return;
    // Only the values move: the older stamps stay with their slots.
    for (std::size_t i = 0; i + 1 < m_values.size(); ++i)
        m_values[i] = m_values[i + 1];
    m_values.back() = Value;
    m_stamps.back() = m_tick();
}

qint64 CQueueCurrency::Peek(int lngIndex)
{
    if (lngIndex < 0 || m_values.empty())
        return 0;
    // Reading by index leaves the cursor and m_elapsed untouched.
    if (lngIndex >= 1 && lngIndex <= Count())
        return m_values[static_cast<std::size_t>(lngIndex - 1)];

    const auto slot = static_cast<std::size_t>(m_cursor);
    const uint32_t now = m_tick();
    m_elapsed = platform::TickDiff(now, m_stamps[slot]);
    m_stamps[slot] = now;
    // With Count 3 and the cursor at 2, slot 2 is visited and the cursor wraps to 0.
    m_cursor = (m_cursor + 1) % Count();
    return m_values[slot];
}

int CQueueCurrency::Count() const
{
    return static_cast<int>(m_values.size());
}

int CQueueCurrency::ElapsedTime() const
{
    return m_elapsed;
}
