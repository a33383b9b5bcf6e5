#include "platform/UserStore.h"
#include "platform/Registry.h"

#include <QSettings>

namespace platform {

namespace {
QString storePath(const QString &app)
{
    return ConfigHome() + QLatin1Char('/') + app + QLatin1Char('/') + app + QStringLiteral(".conf");
}
} // namespace

QString UserStore::Read(const QString &app, const QString &section, const QString &key,
                        const QString &defaultValue)
{
    QSettings s(storePath(app), QSettings::IniFormat);
    const QVariant v = s.value(section + QLatin1Char('/') + key);
    return v.isValid() ? v.toString() : defaultValue;
}

bool UserStore::Write(const QString &app, const QString &section, const QString &key,
                      const QString &value)
{
    QSettings s(storePath(app), QSettings::IniFormat);
    s.setValue(section + QLatin1Char('/') + key, value);
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace platform
