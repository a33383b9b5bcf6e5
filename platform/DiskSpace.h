#pragma once
#include <QString>

namespace platform {

// Free bytes of the file system that holds the path (its nearest existing
// ancestor); 0 for a relative path, a path beginning with two separators, or
// a failure.
qint64 FreeDiskBytes(const QString &path);

} // namespace platform
