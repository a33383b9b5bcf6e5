#pragma once
#include <QString>

// One INI value at a time: set Section, then Key, then read or write Value.
class cInifile
{
public:
    QString Path;
    QString Section;
    QString Key;
    QString Default;

    // At most 254 characters come back, as through the 255-character buffer.
    QString Value() const;
    // NUL characters are removed from the caller's text too. Returns whether
    // the file now holds the value.
    bool SetValue(QString &text);
};
