#pragma once
#include <QHash>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace platform {

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications). A notification can carry a folder: the
// service's "Open folder" action, where it has actions, opens it.
class Notifier : public QObject
{
    Q_OBJECT
public:
    explicit Notifier(QObject *parent = nullptr);

    // Whether a notification service is running or can be started on the
    // session bus.
    bool Available() const;
    // Sends the notification; false when there is no service to send it to.
    // Both texts are shown as they are, markup-like characters included.
    bool Show(const QString &summary, const QString &body, const QString &folder = QString());

signals:
    // The service has answered a Notify call with its id.
    void Shown(uint id);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void send(const QString &summary, const QString &body, const QString &folder);

    bool m_capsKnown = false;
    bool m_actions = false;
    bool m_markup = false; // the service reads the body as markup
    bool m_subscribed = false;
    QHash<uint, QString> m_folders;
};

} // namespace platform
