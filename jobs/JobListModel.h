#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <QTime>
#include <QVector>

// The fields of a job row, in column order.
enum JobField {
    Name,
    Size,
    Completed,
    Status,
    Speed,
    Path,
    URL,
    OrignalName,
    ConvertType,
    ActionType,
    SizeSave,
    JobFieldCount
};

struct DownloadJob
{
    QString Key;
    QString Fields[JobFieldCount];
    // The file this job's download completed, while the row lives: the one
    // file a start of the job again may replace whatever the existing-file
    // action says.
    QString OwnFile;
};

// The job list: the program's only store of jobs, kept in memory. Rows are
// addressed by key; a write to a key that is gone is ignored.
class JobListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    static QStringList Captions();

    // The time of day without ":" followed by "Key"; a counter after the time
    // digits keeps two rows of the same second apart.
    QString NewKey(const QTime &now = QTime::currentTime()) const;
    // Appends a row; returns its index.
    int AddJob(const QString &key, const QString &name);
    void SetField(const QString &key, JobField field, const QString &text);
    QString Field(const QString &key, JobField field) const;
    QString FieldAt(int row, JobField field) const;
    QString KeyAt(int row) const;
    void SetOwnFile(const QString &key, const QString &path);
    QString OwnFile(const QString &key) const;
    int RowOfKey(const QString &key) const;
    bool RemoveKey(const QString &key);
    int Count() const { return m_jobs.size(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<DownloadJob> m_jobs;
};
