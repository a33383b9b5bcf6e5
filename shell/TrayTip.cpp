#include "shell/TrayTip.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "platform/AppInfo.h"

QString TrayToolTip(const JobListModel &jobs, bool monitorOn, const QString &monitorNote)
{
    int running = 0;
    int waiting = 0;
    for (int row = 0; row < jobs.Count(); ++row) {
        const QString status = jobs.FieldAt(row, Status);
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
