#pragma once
// What the recognizer's tests look at: the URLs whose size was asked for.
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"

#include <QStringList>

namespace testing {

// The size queries started so far, in order (up to one round of the five).
inline QStringList SizeQueries(const MediaRecognizer &r)
{
    QStringList q;
    for (int i = 0; i < r.nSizeQuery; ++i)
        q << r.DownloaderIII1[i]->URL();
    return q;
}

} // namespace testing
