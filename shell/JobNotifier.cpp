/*
 * Watches the shared job list and reports each job that turns finished or failed, through the
 * desktop notifier or, when that does not show it, the fallback. m_ends holds the last seen end
 * state per row key: it is filled for every row on construction and on reset, for new rows on
 * insert, and entries are dropped before their rows leave. A status change is compared with the
 * stored state, so a row notifies once per change into Finished or Failed, and again only after it
 * has gone back to None.
 */
#include "shell/JobNotifier.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "jobs/StringOperation.h"
#include "platform/Notifier.h"
#include "settings/OptionValues.h"

JobNotifier::JobNotifier(JobListModel *jobs, platform::Notifier *notifier, const OptionValues *options,
                         Fallback fallback, QObject *parent)
    : QObject(parent), m_jobs(jobs), m_notifier(notifier), m_options(options),
      m_fallback(std::move(fallback))
{
    snapshot();
    connect(m_jobs, &JobListModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br) {
                // Only ranges that cover the Status column matter; a change to other columns alone
                // is ignored.
                if (tl.column() <= Status && br.column() >= Status)
                    rowsChanged(tl.row(), br.row());
            });
    // A row that arrives already ended was never seen running: no news.
    connect(m_jobs, &JobListModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_ends.insert(m_jobs->KeyAt(row), endOf(m_jobs->FieldAt(row, Status)));
    });
    connect(m_jobs, &JobListModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    m_ends.remove(m_jobs->KeyAt(row));
            });
    connect(m_jobs, &JobListModel::modelReset, this, &JobNotifier::snapshot);
}

JobNotifier::End JobNotifier::endOf(const QString &status)
{
    if (status == JobStatus::Finished())
        return End::Finished;
    if (JobStatus::IsFailed(status))
        return End::Failed;
    return End::None;
}

void JobNotifier::snapshot()
{
    m_ends.clear();
    for (int row = 0; row < m_jobs->Count(); ++row)
        m_ends.insert(m_jobs->KeyAt(row), endOf(m_jobs->FieldAt(row, Status)));
}

void JobNotifier::rowsChanged(int first, int last)
{
    for (int row = first; row <= last && row < m_jobs->Count(); ++row) {
        const QString status = m_jobs->FieldAt(row, Status);
        const End end = endOf(status);
        // operator[] inserts End::None for a key not seen yet, so such a row notifies on its first
        // finished or failed status.
        End &was = m_ends[m_jobs->KeyAt(row)];
        if (end == was)
            continue;
        was = end;
        if (end != End::None)
            notify(row, end, status);
    }
}

void JobNotifier::notify(int row, End end, const QString &status)
{
    if (m_options && !m_options->Flag(OptionValues::NotifyJobEnd))
        return;
    // A reason may be a server's text; neither line may carry its controls.
    const QString summary = WithoutControls(m_jobs->FieldAt(row, Name)).trimmed();
    const QString body = end == End::Finished
                             ? QStringLiteral("Finished")
                             : QStringLiteral("Failed: ") + WithoutControls(status.mid(QStringLiteral("Failed! ").size())).trimmed();
    const QString folder = m_jobs->FieldAt(row, Path);
    // The fallback runs when there is no notifier or Show returns false; Notified is emitted
    // either way once the option allows the notification.
    if (!(m_notifier && m_notifier->Show(summary, body, folder)) && m_fallback)
        m_fallback(summary, body);
    emit Notified(summary, body);
}
