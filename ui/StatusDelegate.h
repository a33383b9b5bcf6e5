#pragma once
#include <QColor>
#include <QStyledItemDelegate>

// The job list's Status cell: while a job downloads or converts, a bar for
// its percentage behind the unchanged status text.
class StatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The percentage in a status text such as "Downloading (45%)", within
    // 0..100; -1 when the text carries none.
    static int Percent(const QString &status);
    static QColor BarColor() { return QColor(96, 186, 96); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
