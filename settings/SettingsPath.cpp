#include "settings/SettingsPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString SettingsPath(const QString &appDir)
{
    const QString folder = appDir.endsWith(QLatin1Char('/')) ? appDir : appDir + QLatin1Char('/');
    const QString beside = folder + QStringLiteral("setting.ini");
    if (QFileInfo(folder).isWritable())
        return beside;

    // GenericConfigLocation honours $XDG_CONFIG_HOME and falls back to ~/.config.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/strimble");
    const QString own = dir + QStringLiteral("/setting.ini");
    if (QFile::exists(own) || !QFile::exists(beside))
        return own; // a missing file here is reported as missing, as beside the program
    if (!QDir().mkpath(dir) || !QFile::copy(beside, own))
        return beside; // read-only: writing the options then fails with the path named
    // The shipped copy may be read-only; the user's must not be.
    QFile(own).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return own;
}
