/*
 * Builds the tray tooltip from the job list and the monitor state, and the note that explains why
 * the monitor cannot catch.
 */
#include "shell/TrayTip.h"

#include "detection/frmMessage.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "platform/AppInfo.h"

QString TrayToolTip(const JobListModel &jobs, bool monitorOn, const QString &monitorNote)
{
    int running = 0;
    int waiting = 0;
    for (int row = 0; row < jobs.Count(); ++row) {
        const QString status = jobs.FieldAt(row, Status);
        // Statuses that are neither waiting nor running, such as finished ones, are not counted: 2
        // transferring, 1 pending and 2 finished rows give "2 running, 1 waiting".
        if (JobStatus::IsPending(status) || status == JobStatus::Waiting())
            ++waiting;
        else if (JobStatus::IsTransferring(status) || status.startsWith(JobStatus::Connecting())
                 || status == JobStatus::Preparing())
            ++running;
    }
    const QString monitor = !monitorNote.isEmpty()
                                ? monitorNote
                                : QStringLiteral("Browser monitor: ") + (monitorOn ? QStringLiteral("on") : QStringLiteral("off"));
    return platform::ProductName() + QLatin1Char('\n')
           + QStringLiteral("%1 running, %2 waiting").arg(running).arg(waiting) + QLatin1Char('\n') + monitor;
}

QString MonitorNote(bool listening, SnifferVC::HookStatus state, const QString &reason)
{
    // An empty reason reads "unknown reason" in the two cases that show one.
    const QString why = reason.isEmpty() ? QStringLiteral("unknown reason") : reason;
    // A closed channel wins over any helper state.
    if (!listening)
        return QStringLiteral("Browser monitor: off (no private runtime folder)");
    switch (state) {
    case SnifferVC::HookStatus::NoPermission:
        return QStringLiteral("Browser monitor: no capture permission (see README, 'Capturing without root')");
    case SnifferVC::HookStatus::CapabilitiesKept:
        return QStringLiteral("Browser monitor: off (the capture helper could not give up its capabilities)");
    case SnifferVC::HookStatus::CouldNotStart:
        return QStringLiteral("Browser monitor: capture helper could not start: ") + why;
    case SnifferVC::HookStatus::Ended:
        return QStringLiteral("Browser monitor: capture helper stopped: ") + why;
    // Off and Running give an empty note, so the tooltip shows the plain on/off line.
    case SnifferVC::HookStatus::Off:
    case SnifferVC::HookStatus::Running:
        break;
    }
    return QString();
}
