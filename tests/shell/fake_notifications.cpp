// A stand-in desktop notification service for tests: it owns
// org.freedesktop.Notifications on the session bus, writes every Notify call
// to stdout as one tab-separated line ("notify", id, app, icon, summary, body,
// actions joined by "|"), and raises ActionInvoked for "invoke <id> <action>"
// lines on stdin. Its arguments are the capabilities it claims.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotifications(QStringList caps) : m_caps(std::move(caps)) {}

public slots:
    QStringList GetCapabilities() { return m_caps; }
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        const uint id = ++m_last;
        const QStringList fields{QStringLiteral("notify"), QString::number(id), app, icon, summary, body,
                                 actions.join(QLatin1Char('|'))};
        std::printf("%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
        std::fflush(stdout);
        return id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    QStringList m_caps;
    uint m_last = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeNotifications service(app.arguments().mid(1));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot own the notification service\n");
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit(); // the test has gone
            return;
        }
        pending.append(chunk, int(n));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QStringList words = QString::fromUtf8(pending.left(end)).simplified().split(QLatin1Char(' '));
            if (words.size() == 3 && words.at(0) == QLatin1String("invoke"))
                emit service.ActionInvoked(words.at(1).toUInt(), words.at(2));
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_notifications.moc"
