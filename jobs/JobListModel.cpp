#include "jobs/JobListModel.h"
#include "platform/Ticks.h"

QStringList JobListModel::Captions()
{
    return {QStringLiteral("Name               "),
            QStringLiteral("Size"),
            QStringLiteral("Completed"),
            QStringLiteral("Status") + QString(40, QLatin1Char(' ')),
            QStringLiteral("Speed"),
            QStringLiteral("Path"),
            QStringLiteral("URL"),
            QStringLiteral("OrignalName"),
            QStringLiteral("ConvertType"),
            QStringLiteral("ActionType"),
            QStringLiteral("SizeSave")};
}

QString JobListModel::NewKey(const QTime &now) const
{
    const QString time = platform::TimeOfDayText(now).remove(QLatin1Char(':'));
    QString key = time + QStringLiteral("Key");
    for (int n = 2; RowOfKey(key) >= 0; ++n)
        key = time + QString::number(n) + QStringLiteral("Key");
    return key;
}

int JobListModel::AddJob(const QString &key, const QString &name)
{
    const int row = m_jobs.size();
    beginInsertRows(QModelIndex(), row, row);
    DownloadJob job;
    job.Key = key;
    job.Fields[Name] = name;
    m_jobs.append(job);
    endInsertRows();
    return row;
}

void JobListModel::SetField(const QString &key, JobField field, const QString &text)
{
    const int row = RowOfKey(key);
    if (row < 0 || field < 0 || field >= JobFieldCount)
        return;
    if (m_jobs[row].Fields[field] == text)
        return;
    m_jobs[row].Fields[field] = text;
    const QModelIndex i = index(row, field);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

QString JobListModel::Field(const QString &key, JobField field) const
{
    return FieldAt(RowOfKey(key), field);
}

QString JobListModel::FieldAt(int row, JobField field) const
{
    if (row < 0 || row >= m_jobs.size() || field < 0 || field >= JobFieldCount)
        return QString();
    return m_jobs.at(row).Fields[field];
}

QString JobListModel::KeyAt(int row) const
{
    return row >= 0 && row < m_jobs.size() ? m_jobs.at(row).Key : QString();
}

void JobListModel::SetOwnFile(const QString &key, const QString &path)
{
    const int row = RowOfKey(key);
    if (row >= 0)
        m_jobs[row].OwnFile = path;
}

QString JobListModel::OwnFile(const QString &key) const
{
    const int row = RowOfKey(key);
    return row >= 0 ? m_jobs.at(row).OwnFile : QString();
}

int JobListModel::RowOfKey(const QString &key) const
{
    for (int i = 0; i < m_jobs.size(); ++i)
        if (m_jobs.at(i).Key == key)
            return i;
    return -1;
}

bool JobListModel::RemoveKey(const QString &key)
{
    const int row = RowOfKey(key);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_jobs.remove(row);
    endRemoveRows();
    return true;
}

int JobListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_jobs.size();
}

int JobListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : JobFieldCount;
}

QVariant JobListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    return FieldAt(index.row(), static_cast<JobField>(index.column()));
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= JobFieldCount)
        return QVariant();
    return Captions().at(section);
}
