#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The browser extension's way in: native messaging manifests that let the
// browsers start strimble-nativehost from the program folder, and a marker
// beside the message channel that tells running hosts the monitor is on.
//
// Header-only so that every target that builds SnifferVC from its sources
// gets it without a change to its source list.
namespace browserhook {

inline const char kHostName[] = "org.tarnwick.strimble";
inline const char kHostFile[] = "strimble-nativehost";
// Fixed by the "key" in extension/manifest.json.
inline const char kChromiumExtensionId[] = "nokafkfcjncfiijdoccmbglehcongoog";
inline const char kFirefoxExtensionId[] = "strimble@tarnwick.org";
// The host forwards only while D/<prefix>PID exists for the program PID.
inline const char kMarkerPrefix[] = "strimble-browser-hook.";

} // namespace browserhook

class HostRegistration
{
public:
    HostRegistration() = default;
    HostRegistration(const HostRegistration &) = delete;
    HostRegistration &operator=(const HostRegistration &) = delete;
    ~HostRegistration() { Disable(); }

    // The user-level manifest folders of the browsers present: a browser
    // counts as present when its own settings folder exists (Firefox also
    // when it is installed).
    static QStringList ManifestFolders()
    {
        const QString home = QDir::homePath();
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty() || !QDir::isAbsolutePath(config))
            config = home + QStringLiteral("/.config");
        QStringList folders;
        for (const char *browser : {"chromium", "google-chrome", "BraveSoftware/Brave-Browser", "vivaldi",
                                    "microsoft-edge"}) {
            const QString dir = config + QLatin1Char('/') + QLatin1String(browser);
            if (QFileInfo(dir).isDir())
                folders << dir + QStringLiteral("/NativeMessagingHosts");
        }
        // Firefox reads manifests from ~/.mozilla even where it keeps its
        // profiles under ~/.config/mozilla and never makes ~/.mozilla.
        if (QFileInfo(home + QStringLiteral("/.mozilla")).isDir() || QFileInfo(config + QStringLiteral("/mozilla")).isDir()
            || !QStandardPaths::findExecutable(QStringLiteral("firefox")).isEmpty()
            || !QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty())
            folders << home + QStringLiteral("/.mozilla/native-messaging-hosts");
        return folders;
    }

    static bool IsFirefoxFolder(const QString &folder)
    {
        return folder.endsWith(QLatin1String("/native-messaging-hosts"));
    }

    static QString MarkerPath(qint64 pid)
    {
        const QString dir = platform::RuntimeDir();
        if (dir.isEmpty())
            return QString();
        return dir + QLatin1Char('/') + QLatin1String(browserhook::kMarkerPrefix) + QString::number(pid);
    }

    static QByteArray Manifest(const QString &hostPath, bool firefox)
    {
        QJsonObject o;
        o.insert(QStringLiteral("name"), QLatin1String(browserhook::kHostName));
        o.insert(QStringLiteral("description"), QStringLiteral("Tarnwick Strimble browser hook"));
        o.insert(QStringLiteral("path"), hostPath);
        o.insert(QStringLiteral("type"), QStringLiteral("stdio"));
        if (firefox)
            o.insert(QStringLiteral("allowed_extensions"),
                     QJsonArray{QLatin1String(browserhook::kFirefoxExtensionId)});
        else
            o.insert(QStringLiteral("allowed_origins"),
                     QJsonArray{QStringLiteral("chrome-extension://%1/")
                                    .arg(QLatin1String(browserhook::kChromiumExtensionId))});
        return QJsonDocument(o).toJson();
    }

    // appPath: the program folder, ending in "/". Returns the manifests
    // written; none when the host is missing from the program folder.
    QStringList Enable(const QString &appPath, qint64 pid)
    {
        Disable();
        const QFileInfo host(appPath + QLatin1String(browserhook::kHostFile));
        // Browsers insist on an absolute path; resolving links also keeps a
        // later swap of a link from redirecting them.
        const QString hostPath = host.canonicalFilePath();
        if (hostPath.isEmpty() || !host.isFile() || !host.isExecutable())
            return {};
        for (const QString &folder : ManifestFolders()) {
            if (!QDir().mkpath(folder))
                continue;
            const QString file = folder + QLatin1Char('/') + QLatin1String(browserhook::kHostName)
                                 + QStringLiteral(".json");
            QSaveFile out(file);
            if (!out.open(QIODevice::WriteOnly))
                continue;
            out.write(Manifest(hostPath, IsFirefoxFolder(folder)));
            if (out.commit())
                m_written << file;
        }
        const QString marker = MarkerPath(pid);
        if (!marker.isEmpty()) {
            const QByteArray native = QFile::encodeName(marker);
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                ::close(fd);
                m_marker = marker;
            }
        }
        return m_written;
    }

    void Disable()
    {
        if (!m_marker.isEmpty())
            QFile::remove(m_marker);
        m_marker.clear();
        for (const QString &file : std::as_const(m_written))
            QFile::remove(file);
        m_written.clear();
    }

private:
    QStringList m_written;
    QString m_marker;
};
