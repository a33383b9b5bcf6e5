#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace Pictures {

namespace {

// A film-strip disc with a downward arrow: the program's mark.
QPixmap mark(int size, const QColor &disc, const QColor &arrow)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    p.setBrush(QColor(255, 255, 255, 70));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(s * (0.22 + i * 0.16), s * 0.14, s * 0.08, s * 0.08));
    QPainterPath a;
    a.moveTo(s * 0.40, s * 0.26);
    a.lineTo(s * 0.60, s * 0.26);
    a.lineTo(s * 0.60, s * 0.50);
    a.lineTo(s * 0.74, s * 0.50);
    a.lineTo(s * 0.50, s * 0.78);
    a.lineTo(s * 0.26, s * 0.50);
    a.lineTo(s * 0.40, s * 0.50);
    a.closeSubpath();
    p.setBrush(arrow);
    p.drawPath(a);
    return pm;
}

} // namespace

QIcon AppIcon()
{
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(mark(s, QColor(93, 142, 232), Qt::white));
    return icon;
}

QPixmap TrayIconActive()
{
    return mark(32, QColor(40, 170, 80), Qt::white);
}

QPixmap TrayIconDeActive()
{
    return mark(32, QColor(140, 140, 140), QColor(230, 230, 230));
}

} // namespace Pictures
