/*
 * Sends desktop notifications over the session D-Bus and opens a notification's folder when its
 * action is clicked. Show first checks that a service is running or can be started, subscribes
 * once to the service's ActionInvoked and NotificationClosed signals, and on its first use asks
 * the service's capabilities without blocking; send then issues Notify with or without actions and
 * with the body escaped or not, according to those answers. Each Notify reply gives an id, and ids
 * of notifications that carry a folder are kept until the service reports them closed, so that a
 * later action can be matched to its folder.
 */
#include "platform/Notifier.h"
#include "platform/AppInfo.h"
#include "platform/ShellOpen.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {

namespace {

// Service name, object path and interface as the freedesktop notification specification defines
// them; kOpenFolder is this program's action key.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenFolder = QStringLiteral("open-folder");

// Every call goes to the same service, path and interface; only the method differs.
QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

Notifier::Notifier(QObject *parent) : QObject(parent) {}

bool Notifier::Available() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kService).value())
        return true;
    // Most services start on their first call.
    const QDBusReply<QStringList> activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    // ListActivatableNames lists the services the bus can start on demand; a failed call counts as
    // no service.
    return activatable.isValid() && activatable.value().contains(kService);
}

bool Notifier::Show(const QString &summary, const QString &body, const QString &folder)
{
    // Available makes blocking bus calls, and it runs on every Show.
    if (!Available())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The signal subscriptions are made once per Notifier, on the first Show that finds a service.
    if (!m_subscribed) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
        m_subscribed = true;
    }
    if (m_capsKnown) {
        send(summary, body, folder);
        return true;
    }
    // Asked once, without blocking the window: the answer decides whether
    // the notification offers its action.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    // Several Shows before the first reply each start their own query; only the first answer sets
    // the flags, and each one then sends its own notification.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, folder](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QStringList> caps = *w;
                if (!m_capsKnown) {
                    m_capsKnown = true;
                    // A failed query leaves both features off: the notification goes out without
                    // actions and with the body as it is.
                    m_actions = !caps.isError() && caps.value().contains(QStringLiteral("actions"));
                    m_markup = !caps.isError() && caps.value().contains(QStringLiteral("body-markup"));
                }
                send(summary, body, folder);
            });
    return true;
}

void Notifier::send(const QString &summary, const QString &body, const QString &folder)
{
    QStringList actions;
    // Actions are a flat list of key and label pairs; "default" and "open-folder" both read Open
    // folder. Without a folder there are no actions, so a click opens nothing.
    if (m_actions && !folder.isEmpty())
        actions << QStringLiteral("default") << QStringLiteral("Open folder") << kOpenFolder
                << QStringLiteral("Open folder");
    // A server that renders markup in the body would show a failure
    // reason's "<a href=...>" as a link of the remote server's choosing.
    // The summary is plain text by definition.
    QDBusMessage m = call(QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaced id 0 for a new notification, icon
    // name, summary, body, actions, empty hints and expiry -1 for the server's default. Escaping
    // turns "<" into "&lt;" so a markup server shows it literally.
    m << ProductName() << uint(0) << ExeBaseName() << summary << (m_markup ? body.toHtmlEscaped() : body) << actions
      << QVariantMap() << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return;
        // Only notifications with a folder are remembered, since only they have something to open.
        if (!folder.isEmpty())
            m_folders.insert(reply.value(), folder);
        // Shown follows every Notify the service accepted, with or without a folder.
        emit Shown(reply.value());
    });
}

void Notifier::onActionInvoked(uint id, const QString &action)
{
    // Every program's notifications come through here: only ours count.
    const auto it = m_folders.constFind(id);
    if (it == m_folders.constEnd())
        return;
    // "default" is the key servers invoke when the notification itself is clicked.
    if (action == QLatin1String("default") || action == kOpenFolder)
        OpenFolder(it.value());
}

void Notifier::onClosed(uint id, uint)
{
    // Dropping the id on close keeps m_folders from growing; the close reason does not matter
    // here.
    m_folders.remove(id);
}

} // namespace platform
