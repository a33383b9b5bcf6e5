/*
 * Draws a button from up to four pictures chosen by state and falls back to a painted rounded face
 * when none is set. SetChecked keeps the button looking pressed, separate from QAbstractButton's
 * own checked state. SetLocked makes the mouse and key handlers ignore their events so they pass
 * on to the parent, and it clears hover. A two-tone focus frame is drawn last whenever the button
 * has focus.
 */
#include "ui/PictureButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PictureButton::PictureButton(const QString &objectName, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(objectName);
    setMouseTracking(true);
    // Tab only: a click must not take the focus from the job list.
    setFocusPolicy(Qt::TabFocus);
}

// Skips the repaint when nothing changes.
void PictureButton::SetChecked(bool on)
{
    if (m_checked == on)
        return;
    m_checked = on;
    update();
}

// Locking clears hover so the hover picture does not linger; unlocking does not bring it back
// until the mouse enters again.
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

// Logical size: a 100x100 pixmap with a ratio of 2 gives 50x50.
QSize PictureButton::sizeHint() const
{
    return m_normal.isNull() ? QSize(50, 50) : m_normal.size() / m_normal.devicePixelRatio();
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Checked shows pressed even while locked; a press still held when the lock came is masked.
    const bool down = m_checked || (isDown() && !m_locked);
    // Disabled beats pressed, which beats hover; a state without its picture falls back to the
    // normal one.
    const QPixmap *pic = &m_normal;
    if (!isEnabled() && !m_disabled.isNull())
        pic = &m_disabled;
    else if (down && !m_pressed.isNull())
        pic = &m_pressed;
    else if (m_hover && !m_hoverPic.isNull())
        pic = &m_hoverPic;
    if (!pic->isNull()) {
        // The picture is stretched to the widget's rect whatever its own size.
        p.drawPixmap(rect(), *pic);
        paintFocusFrame(p);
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
    paintFocusFrame(p);
}

void PictureButton::paintFocusFrame(QPainter &p)
{
    if (!hasFocus())
        return;
    // Two tones, so that the frame shows on light and dark pictures alike.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(rect().adjusted(2, 2, -3, -3));
}

void PictureButton::keyPressEvent(QKeyEvent *e)
{
    // Ignoring the event lets it go on to the parent widget.
    if (m_locked) {
        e->ignore();
        return;
    }
    // Enter and Return click on the press itself; auto-repeat is skipped so that holding the key
    // clicks only once. Space is left to the base class.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void PictureButton::keyReleaseEvent(QKeyEvent *e)
{
    if (m_locked) {
        e->ignore();
        return;
    }
    QAbstractButton::keyReleaseEvent(e);
}

void PictureButton::enterEvent(QEnterEvent *e)
{
    // Emitted even while locked, before the hover check.
    emit MouseEntered();
    if (!m_locked) {
        m_hover = true;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void PictureButton::leaveEvent(QEvent *e)
{
    // Hover clears on leave even while locked.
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
