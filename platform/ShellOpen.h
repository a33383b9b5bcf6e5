#pragma once
#include <QString>

namespace platform {

// Opens a file with the program associated with it. When none is, offers a
// choice of program. Nothing is reported.
void OpenFile(const QString &path);
// Opens a folder in the desktop's file manager.
void OpenFolder(const QString &path);
// Opens a web address or a local page in the default browser.
void OpenUrl(const QString &address);

} // namespace platform
