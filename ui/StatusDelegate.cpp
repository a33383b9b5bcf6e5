/*
 * Paints the job list's Status cell. Percent pulls a percentage out of the status text. When there
 * is none, paint leaves the cell to the base delegate; otherwise it draws the style's background,
 * then a framed bar filled to that share, then the original text on top.
 */
#include "ui/StatusDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>

int StatusDelegate::Percent(const QString &status)
{
    // Matches one to three digits and a percent sign inside parentheses, so "Converting (250%)"
    // reads 250 and is clamped to 100 below.
    static const QRegularExpression re(QStringLiteral("\\((\\d{1,3})%\\)"));
    const QRegularExpressionMatch m = re.match(status);
    if (!m.hasMatch())
        return -1;
    return qBound(0, m.captured(1).toInt(), 100);
}

void StatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const int percent = Percent(opt.text);
    if (percent < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    // The style draws the cell's background and selection; the bar and the
    // text go on top of it.
    opt.text.clear();
    // The text was cleared first so the style does not draw it under the bar; it is drawn once,
    // above.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QRect track = opt.rect.adjusted(2, 2, -2, -2);
    painter->save();
    painter->setPen(BarColor().darker(130));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(track.adjusted(0, 0, -1, -1));
    QRect bar = track.adjusted(1, 1, -1, -1);
    // Integer share of the inner width: a 102-pixel bar at 45% becomes 102 * 45 / 100 = 45 pixels.
    bar.setWidth(bar.width() * percent / 100);
    painter->fillRect(bar, BarColor());

    const bool selected = opt.state & QStyle::State_Selected;
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    const QRect r = textRect.isValid() ? textRect : opt.rect.adjusted(4, 0, -4, 0);
    painter->drawText(r, int(opt.displayAlignment) | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(text, opt.textElideMode, r.width()));
    painter->restore();
}
