#pragma once
#include <QString>

namespace platform {

// Renames without ever replacing what stands at the new name: 0, or -1 with
// errno (EEXIST when the name is taken). Works like renameat(); file systems
// without RENAME_NOREPLACE get a hard link and an unlink, which keeps the
// same promise.
int RenameNoReplaceAt(int fromDir, const char *from, int toDir, const char *to);
// The same for two whole paths; 0 or the errno.
int RenameNoReplace(const QString &from, const QString &to);

} // namespace platform
