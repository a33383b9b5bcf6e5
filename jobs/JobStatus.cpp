#include "jobs/JobStatus.h"

namespace JobStatus {

QString Downloading(int percent)
{
    return QStringLiteral("Downloading (%1%)").arg(percent);
}

QString Converting(int percent)
{
    return QStringLiteral("Converting (%1%)").arg(percent);
}

QString Recording(qint64 seconds)
{
    return QStringLiteral("Recording %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool IsRecording(const QString &status)
{
    return status.startsWith(QLatin1String("Recording "));
}

bool IsTransferring(const QString &status)
{
    return status.contains(QLatin1Char('%')) || IsRecording(status);
}

bool IsRunning(const QString &status)
{
    return IsTransferring(status) || status.trimmed().isEmpty();
}

bool IsPending(const QString &status)
{
    return status.contains(QLatin1String("Pending"));
}

bool IsUnfinishedAtExit(const QString &status)
{
    return status.contains(QLatin1String("Pending...")) || IsTransferring(status);
}

bool IsIdle(const QString &status)
{
    return status.contains(QLatin1String("Finished")) || status.contains(QLatin1String("Cancelled"))
           || status.startsWith(QLatin1String("Failed! "));
}

bool IsCancelled(const QString &status)
{
    return status == Cancelled();
}

bool DoubleClickMeansStop(const QString &status)
{
    return status.contains(QLatin1String("ing"));
}

} // namespace JobStatus

namespace JobStatus {

DoubleClickCommand ForDoubleClick(const QString &status)
{
    // A failed job has no window left to stop: a double-click retries it.
    if (status.startsWith(QLatin1String("Failed! ")))
        return DoubleClickCommand::Start;
    if (DoubleClickMeansStop(status))
        return DoubleClickCommand::Stop;
    if (status.contains(QLatin1String("Finished")))
        return DoubleClickCommand::Play;
    if (!status.trimmed().isEmpty())
        return DoubleClickCommand::Start;
    return DoubleClickCommand::Stop;
}

} // namespace JobStatus

namespace JobStatus {

QString Failed(const QString &reason)
{
    // A "%" would make the row look running to every reader.
    QString r = reason.simplified();
    r.replace(QLatin1Char('%'), QStringLiteral(" percent"));
    return QStringLiteral("Failed! ") + r;
}

bool IsFailed(const QString &status)
{
    return status.startsWith(QLatin1String("Failed! "));
}

} // namespace JobStatus
