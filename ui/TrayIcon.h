#pragma once
#include <QObject>
#include <QPixmap>

class QSystemTrayIcon;
class QMenu;

// The notification-area icon: a picture (BaseIcon) shown while Enabled, and
// the four mouse events of the icon.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    void SetBaseIcon(const QPixmap &icon);
    QPixmap BaseIcon() const { return m_icon; }
    void SetEnabled(bool on);
    bool Enabled() const { return m_enabled; }
    void SetToolTip(const QString &text);
    QString ToolTip() const;
    // A balloon from the icon, for desktops without a notification service.
    // False when there is no notification area to show it in.
    bool ShowMessage(const QString &title, const QString &text);

signals:
    void LeftClick();
    void LeftDbClick();
    void RightClick();
    void RightDbClick();

private:
    QSystemTrayIcon *m_tray;
    QPixmap m_icon;
    bool m_enabled = false;
};
