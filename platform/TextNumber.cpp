/*
 * Turns typed text into numbers, either leniently from its start (LeadingNumber) or strictly
 * within a range with a fallback (WholeNumberIn).
 */
#include "platform/TextNumber.h"

namespace platform {

double LeadingNumber(const QString &text)
{
    QString digits;
    bool point = false;
    bool any = false;
    for (const QChar c : text) {
        // Blanks are skipped anywhere, not only in front, so "1 2" reads as 12.
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        if (digits.isEmpty() && (c == QLatin1Char('-') || c == QLatin1Char('+'))) {
            digits += c;
            continue;
        }
        // Only ASCII digits count. A second point or any other character ends the number, so
        // "3.5.2" gives 3.5 and a lone "-" gives 0.
        if (c.isDigit() && c.unicode() < 128) {
            digits += c;
            any = true;
        } else if (c == QLatin1Char('.') && !point) {
            digits += c;
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return 0;
    return digits.toDouble();
}

int WholeNumberIn(const QString &text, int low, int high, int fallback)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= low && n <= high ? n : fallback;
}

} // namespace platform
