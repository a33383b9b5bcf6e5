/*
 * Gives a wrapping 32-bit millisecond tick and writes a time of day in the locale's 12- or 24-hour
 * convention.
 */
#include "platform/Ticks.h"

#include <QLocale>
#include <chrono>

namespace platform {

uint32_t TickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Only the low 32 bits are kept, so the count wraps about every 49.7 days; TickDiff stays
    // right across a wrap for spans under about 24.8 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

bool LocaleUses12Hour()
{
    const QString fmt = QLocale().timeFormat(QLocale::ShortFormat);
    // An 'a' or 'A' in the short time format is the AM/PM marker.
    return fmt.contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

QString TimeOfDayText(const QTime &time)
{
    if (LocaleUses12Hour())
        return QLocale::c().toString(time, QStringLiteral("h:mm:ss AP"));
    return QLocale::c().toString(time, QStringLiteral("HH:mm:ss"));
}

} // namespace platform
