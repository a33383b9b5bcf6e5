#pragma once
#include <QAbstractButton>
#include <QPixmap>

class QPainter;

// A skinned button with normal, hover, pressed and disabled pictures.
// Checked shows the pressed picture; Locked ignores the mouse and the keys
// entirely. Tab reaches it; Space and Enter press it.
class PictureButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PictureButton(const QString &objectName, QWidget *parent = nullptr);

    bool Checked() const { return m_checked; }
    void SetChecked(bool on);
    bool Locked() const { return m_locked; }
    void SetLocked(bool on);

    // Pictures for the four states; without them the button draws itself.
    void SetPictures(const QPixmap &normal, const QPixmap &hover, const QPixmap &pressed,
                     const QPixmap &disabled);

    QSize sizeHint() const override;

signals:
    void MouseEntered();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void keyReleaseEvent(QKeyEvent *) override;

private:
    void paintFocusFrame(QPainter &p);

    bool m_checked = false;
    bool m_locked = false;
    bool m_hover = false;
    QPixmap m_normal, m_hoverPic, m_pressed, m_disabled;
};
