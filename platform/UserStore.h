#pragma once
#include <QString>

namespace platform {

// The per-user application settings store (an INI file under the user's
// configuration folder, one per application name).
class UserStore
{
public:
    static QString Read(const QString &app, const QString &section, const QString &key,
                        const QString &defaultValue);
    static bool Write(const QString &app, const QString &section, const QString &key,
                      const QString &value);
};

} // namespace platform
