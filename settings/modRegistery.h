#pragma once
#include <QString>
#include <QVariant>

// Registry access for the two machine-wide switches.
namespace modRegistery {

enum Root { HKEY_LOCAL_MACHINE };

// Returns true when the write failed; a missing key is not created.
bool SetKeyValue(Root root, const QString &subKey, const QString &valueName, const QString &text);
// A string or a 32-bit number; an invalid QVariant for anything else.
QVariant GetKeyValue(Root root, const QString &subKey, const QString &valueName);
void DeleteKeyValue(Root root, const QString &subKey, const QString &valueName);

} // namespace modRegistery
