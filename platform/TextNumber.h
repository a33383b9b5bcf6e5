#pragma once
#include <QString>

namespace platform {

// The leading number of a text the lenient way: blanks skipped, an optional
// sign, digits with at most one decimal point; no digits give 0.
double LeadingNumber(const QString &text);
// A whole number in [low, high], or fallback when the text is not one.
int WholeNumberIn(const QString &text, int low, int high, int fallback);

} // namespace platform
