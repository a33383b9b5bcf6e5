#pragma once
#include <QString>

// Where setting.ini lives. In a program folder the user may write to (a build,
// an install in the home folder) it sits beside the program, as it always has.
// In one the user may not write to (installed under /usr/local or /usr) it is
// $XDG_CONFIG_HOME/strimble/setting.ini (default ~/.config), seeded once from
// the copy shipped in the program folder.
// appDir: the program folder, with or without the trailing slash.
QString SettingsPath(const QString &appDir);
