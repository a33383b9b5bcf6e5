/*
 * Static helpers that every engine shares: removing both parts of a job, rounding an average
 * speed, and pacing progress reports.
 */
#include "download/DownloadEngine.h"

#include "download/PartFile.h"
#include "platform/Ticks.h"

#include <QTimer>

#include <limits>

bool DownloadEngine::RemovePartial(const QString &sFileName)
{
    // A stream keeps its sound in a second part beside the first.
    const bool audio = download::PartFile::RemovePartial(sFileName + QStringLiteral(".audio"));
    return download::PartFile::RemovePartial(sFileName) && audio;
}

qint32 DownloadEngine::SpeedOf(qint64 bytes, qint64 elapsedMs)
{
    if (bytes <= 0)
        return 0;
    if (elapsedMs < 1)
        elapsedMs = 1;
    qint64 q = bytes / elapsedMs;
    const qint64 r = bytes % elapsedMs;
    const qint64 twice = 2 * r;
    // Rounds half to even: 7 bytes in 2 ms gives 3 remainder 1, an exact half, and odd 3 becomes
    // 4; 5 bytes in 2 ms stays 2.
    if (twice > elapsedMs || (twice == elapsedMs && (q & 1)))
        ++q;
    return q > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max()
                                                   : static_cast<qint32>(q);
}

bool DownloadEngine::ReportDue(QTimer &timer, uint32_t lastReportTick)
{
    constexpr int kReportIntervalMs = 100;
    if (timer.isActive())
        return false;
    const int since = platform::TickDiff(platform::TickCount(), lastReportTick);
    // A negative difference counts as due, so a report is never held back by it.
    if (since >= kReportIntervalMs || since < 0)
        return true;
    // The timer waits only the rest of the interval: 30 ms since the last report starts it for 70
    // ms.
    timer.start(kReportIntervalMs - since);
    return false;
}
