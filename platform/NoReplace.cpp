/*
 * Moves a file to a new name only when that name is free, with renameat2 where supported and a
 * link followed by an unlink elsewhere.
 */
#include "platform/NoReplace.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
// Supplied for C libraries whose headers lack the flag, with the Linux value.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

int RenameNoReplaceAt(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only errors meaning the flag or call is unsupported fall through; EEXIST and every other
    // failure go back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A link fails on a taken name just as the rename would.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    ::unlinkat(fromDir, from, 0);
    return 0;
}

int RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    // errno is read right after the call, while it still holds that call's failure.
    return RenameNoReplaceAt(AT_FDCWD, f.constData(), AT_FDCWD, t.constData()) == 0 ? 0 : errno;
}

} // namespace platform
