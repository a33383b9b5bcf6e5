#include "ui/PictureButton.h"

#include <QMouseEvent>
#include <QPainter>

PictureButton::PictureButton(const QString &objectName, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(objectName);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void PictureButton::SetChecked(bool on)
{
    if (m_checked == on)
        return;
    m_checked = on;
    update();
}

void PictureButton::SetLocked(bool on)
{
    m_locked = on;
    if (on)
        m_hover = false;
    update();
}

void PictureButton::SetPictures(const QPixmap &normal, const QPixmap &hover,
                                const QPixmap &pressed, const QPixmap &disabled)
{
    m_normal = normal;
    m_hoverPic = hover;
    m_pressed = pressed;
    m_disabled = disabled;
    update();
}

QSize PictureButton::sizeHint() const
{
    return m_normal.isNull() ? QSize(50, 50) : m_normal.size() / m_normal.devicePixelRatio();
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool down = m_checked || (isDown() && !m_locked);
    const QPixmap *pic = &m_normal;
    if (!isEnabled() && !m_disabled.isNull())
        pic = &m_disabled;
    else if (down && !m_pressed.isNull())
        pic = &m_pressed;
    else if (m_hover && !m_hoverPic.isNull())
        pic = &m_hoverPic;
    if (!pic->isNull()) {
        p.drawPixmap(rect(), *pic);
        return;
    }
    // Plain drawing for buttons that have no pictures yet.
    QColor face = down ? QColor(40, 90, 190) : (m_hover ? QColor(120, 165, 245) : QColor(93, 142, 232));
    if (!isEnabled())
        face = QColor(150, 160, 180);
    p.setPen(QColor(255, 255, 255, 120));
    p.setBrush(face);
    p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 4, 4);
    p.setPen(isEnabled() ? Qt::white : QColor(220, 220, 220));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
}

void PictureButton::enterEvent(QEnterEvent *e)
{
    emit MouseEntered();
    if (!m_locked) {
        m_hover = true;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void PictureButton::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void PictureButton::mousePressEvent(QMouseEvent *e)
{
    if (m_locked) {
        e->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(e);
}

void PictureButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_locked) {
        e->ignore();
        return;
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void PictureButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_locked) {
        e->ignore();
        return;
    }
    QAbstractButton::mouseMoveEvent(e);
}
