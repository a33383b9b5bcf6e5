#pragma once
#include <QString>
#include <QTime>
#include <cstdint>

namespace platform {

// Milliseconds of a steady clock cut to 32 bits; it wraps like the system tick.
uint32_t TickCount();
// now - then across a wrap, as a signed 32-bit difference.
inline int32_t TickDiff(uint32_t now, uint32_t then)
{
    return static_cast<int32_t>(now - then);
}

// Hours, minutes and seconds in the locale's 12- or 24-hour convention,
// without a time zone: "10:35:12 PM" or "22:35:12".
QString TimeOfDayText(const QTime &time);
bool LocaleUses12Hour();

} // namespace platform
