#pragma once
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <vector>

// A fixed-length queue of 64-bit values whose slots carry millisecond time
// stamps. Peek(0) visits the slots in rotation and measures, in ElapsedTime,
// how long ago the visited slot was last visited or filled.
class CQueueCurrency
{
public:
    using TickSource = std::function<uint32_t()>;

    // An empty source means the system tick count.
    explicit CQueueCurrency(TickSource tickSource = TickSource());

    void SetTickSource(TickSource tickSource);

    // Slots 1..lngCount, all values and stamps 0; a count below 1 gives an
    // empty queue on which every call is harmless.
    void Create(int lngCount);
    void Push(qint64 Value);
    // 1..Count reads a slot; 0 or past Count visits the next slot in rotation;
    // a negative index returns 0 and changes nothing.
    qint64 Peek(int lngIndex);
    int Count() const;
    int ElapsedTime() const;

private:
    TickSource m_tick;
    std::vector<qint64> m_values;
    std::vector<uint32_t> m_stamps;
    int m_cursor = 0; // 0-based
    int m_elapsed = 0;
};
