/*
 * Wraps a QSystemTrayIcon owned through Qt parenting. Activation reasons become the LeftClick,
 * LeftDbClick and RightClick signals. The icon is shown only while enabled and the platform has a
 * tray, and balloon messages reuse the stored base picture.
 */
#include "ui/TrayIcon.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject *parent) : QObject(parent), m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(QString());
    // Middle clicks and unknown reasons emit nothing.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        switch (r) {
        case QSystemTrayIcon::Trigger: emit LeftClick(); break;
        case QSystemTrayIcon::DoubleClick: emit LeftDbClick(); break;
        case QSystemTrayIcon::Context: emit RightClick(); break;
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown: break;
        }
    });
}

TrayIcon::~TrayIcon()
{
    m_tray->hide();
}

void TrayIcon::SetBaseIcon(const QPixmap &icon)
{
    m_icon = icon;
    m_tray->setIcon(QIcon(icon));
}

void TrayIcon::SetEnabled(bool on)
{
    m_enabled = on;
    // Enabling where no tray exists keeps m_enabled true but the icon hidden, so ShowMessage then
    // returns false.
    if (on && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
    else
        m_tray->hide();
}

void TrayIcon::SetToolTip(const QString &text)
{
    m_tray->setToolTip(text);
}

QString TrayIcon::ToolTip() const
{
    return m_tray->toolTip();
}

bool TrayIcon::ShowMessage(const QString &title, const QString &text)
{
    if (!m_tray->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_tray->showMessage(title, text, QIcon(m_icon));
    return true;
}
