/*
 * Finds the free bytes of the file system under a path, climbing to the nearest existing ancestor
 * when the path itself is not there yet.
 */
#include "platform/DiskSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace platform {

qint64 FreeDiskBytes(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || path.startsWith(QLatin1String("//")))
        return 0;
    QString p = QDir::cleanPath(path);
    // For /data/new/sub with only /data existing, p becomes /data/new, then /data; a path that is
    // its own parent ends with 0.
    while (!QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).absolutePath();
        if (up == p)
            return 0;
        p = up;
    }
    QStorageInfo info(p);
    if (!info.isValid())
        return 0;
    return info.bytesAvailable();
}

} // namespace platform
