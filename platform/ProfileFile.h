#pragma once
#include <QString>

namespace platform {

// Private-profile INI access: sections and keys match without regard to case,
// keys may hold blanks, a write changes one line in place and keeps every
// other line, comment and the file's line ends. Writes are atomic.
class ProfileFile
{
public:
    static QString Read(const QString &path, const QString &section, const QString &key,
                        const QString &defaultValue);
    // Line breaks cannot live in a one-line value; they are dropped so that
    // the rest of the file survives.
    static bool Write(const QString &path, const QString &section, const QString &key,
                      const QString &value);
};

} // namespace platform
