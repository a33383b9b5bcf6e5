#pragma once
#include <QString>

#include <functional>

namespace platform {

// Opens a file with the desktop's default program for its type. When the
// type has none, offers a choice of program (the Open With picker) and runs
// the one picked with the file. Nothing is reported.
void OpenFile(const QString &path);
// Opens a folder in the desktop's file manager.
void OpenFolder(const QString &path);
// Opens a web address or a local page in the default browser.
void OpenUrl(const QString &address);

// The desktop's default program (its .desktop name) for the type of the file,
// as xdg-mime reports it; empty when there is none or xdg-mime gave no answer.
QString DefaultProgramFor(const QString &path);

// The Open With picker: given the file, returns the program to run it with,
// or empty for none. Tests answer it instead of a person.
using OpenWithPicker = std::function<QString(const QString &path)>;
// Returns the previous picker; an empty one restores the real dialog.
OpenWithPicker SetOpenWithPicker(OpenWithPicker picker);

} // namespace platform
