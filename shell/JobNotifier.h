#pragma once
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class JobListModel;
class OptionValues;
namespace platform {
class Notifier;
}

// Tells the user when a job ends, whatever window ran it: it reads the job
// list, where every job window writes its status, and notifies once when a
// row turns finished or failed.
class JobNotifier : public QObject
{
    Q_OBJECT
public:
    // Shows a message where the desktop has no notification service.
    using Fallback = std::function<void(const QString &summary, const QString &body)>;

    // options may be null: then every job end is notified.
    JobNotifier(JobListModel *jobs, platform::Notifier *notifier, const OptionValues *options,
                Fallback fallback, QObject *parent = nullptr);

signals:
    // After each notification, whichever way it went.
    void Notified(const QString &summary, const QString &body);

private:
    enum class End { None, Finished, Failed };
    static End endOf(const QString &status);
    void snapshot();
    void rowsChanged(int first, int last);
    void notify(int row, End end, const QString &status);

    JobListModel *m_jobs;
    platform::Notifier *m_notifier;
    const OptionValues *m_options;
    Fallback m_fallback;
    QHash<QString, End> m_ends; // by row key
};
