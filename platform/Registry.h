#pragma once
#include <QString>
#include <QVariant>

namespace platform {

// $XDG_CONFIG_HOME, or ~/.config.
QString ConfigHome();
// The private runtime folder (see RuntimeDir.h), created when missing;
// empty when no safe one can be had.
QString RuntimeDir();

// The machine-wide switches. The start-up entry is the user's XDG autostart
// file; every other value lives in registry.ini in our configuration folder,
// one section per key path.
class Registry
{
public:
    static QString RunKeyPath();
    static QString AutostartFile();
    static QString StoreFile();

    // A string or a 32-bit number; an invalid QVariant when missing.
    static QVariant GetValue(const QString &keyPath, const QString &name);
    // Does not create a missing key. Returns true when the write failed.
    static bool SetValue(const QString &keyPath, const QString &name, const QString &text);
    static void DeleteValue(const QString &keyPath, const QString &name);
};

} // namespace platform
