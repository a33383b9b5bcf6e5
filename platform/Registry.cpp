/*
 * Maps registry-style reads and writes onto two stores: the Run key path goes to the user's XDG
 * autostart desktop file, and every other key path goes to a section of an INI file handled by
 * ProfileFile. GetValue, SetValue and DeleteValue each first compare the key path with RunKeyPath
 * without regard to case, then branch. In the autostart branch only the entry named after the
 * executable is handled. The Exec line is quoted on write and unquoted on read, so a stored path
 * reads back as it was given.
 */
#include "platform/Registry.h"
#include "platform/AppInfo.h"
#include "platform/ProfileFile.h"
#include "platform/RuntimeDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString ConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and the home fallback is used, as the XDG
    // base-directory rules require.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString RuntimeDir()
{
    // The runtime folder is created when missing. An empty std::string from PrivateRuntimeDir
    // gives an empty QString, and the bytes are decoded with the file-name encoding.
    return QFile::decodeName(QByteArray::fromStdString(strimble::PrivateRuntimeDir(true)));
}

QString Registry::RunKeyPath()
{
    return QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
}

QString Registry::AutostartFile()
{
    return ConfigHome() + QStringLiteral("/autostart/") + ExeBaseName() + QStringLiteral(".desktop");
}

QString Registry::StoreFile()
{
    return ConfigHome() + QStringLiteral("/strimble/registry.ini");
}

namespace {

QString execOf(const QString &desktopFile)
{
    QFile f(desktopFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return QString();
}

// Desktop-entry quoting, so that a program folder with blanks still starts.
QString quoteExec(const QString &path)
{
    QString q = path;
    // Backslashes are doubled first, so the backslashes added for the other characters are not
    // doubled again; a"b$c becomes "a\"b\$c".
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    q.replace(QLatin1Char('"'), QLatin1String("\\\""));
    q.replace(QLatin1Char('`'), QLatin1String("\\`"));
    q.replace(QLatin1Char('$'), QLatin1String("\\$"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString unquoteExec(const QString &exec)
{
    // A text not wrapped in double quotes is returned unchanged. Inside the quotes each backslash
    // takes the next character literally, so quoteExec's output reads back as its input, and a
    // final lone backslash is kept.
    if (!(exec.size() >= 2 && exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"'))))
        return exec;
    QString out;
    const QString body = exec.mid(1, exec.size() - 2);
    for (int i = 0; i < body.size(); ++i) {
        if (body.at(i) == QLatin1Char('\\') && i + 1 < body.size())
            ++i;
        out += body.at(i);
    }
    return out;
}

bool sectionExists(const QString &file, const QString &section)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&f);
    while (!in.atEnd()) {
        QString t = in.readLine().trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'))) {
            // The name is the trimmed text between the opening bracket and the first closing one,
            // compared without case as ProfileFile does.
            t = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
            if (t.compare(section, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

QVariant Registry::GetValue(const QString &keyPath, const QString &name)
{
    if (keyPath.compare(RunKeyPath(), Qt::CaseInsensitive) == 0) {
        if (name != ExeBaseName() || !QFile::exists(AutostartFile()))
            return QVariant();
        return unquoteExec(execOf(AutostartFile()));
    }
    // This default lets an absent key be told apart from a key that holds an empty value.
    const QString missing = QStringLiteral("\x01");
    const QString v = ProfileFile::Read(StoreFile(), keyPath, name, missing);
    if (v == missing)
        return QVariant();
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // Any whole number from INT32_MIN to UINT32_MAX comes back as an int, and values above
    // INT32_MAX wrap, so 4294967295 is returned as -1. Any other text comes back as a string.
    if (ok && n >= INT32_MIN && n <= UINT32_MAX)
        return QVariant(static_cast<int>(static_cast<qint32>(n)));
    return v;
}

bool Registry::SetValue(const QString &keyPath, const QString &name, const QString &text)
{
    if (keyPath.compare(RunKeyPath(), Qt::CaseInsensitive) == 0) {
        if (name != ExeBaseName())
            return true;
        // The autostart folder may not exist yet. QSaveFile writes to a temporary file and
        // replaces the entry only on commit.
        QDir().mkpath(QFileInfo(AutostartFile()).absolutePath());
        QSaveFile f(AutostartFile());
        if (!f.open(QIODevice::WriteOnly))
            return true;
        const QString body = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                            "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                                 .arg(ProductName(), quoteExec(text));
        f.write(body.toUtf8());
        // The result is inverted: true means the commit failed, as the header states.
        return !f.commit();
    }
    // A section missing from the store is not created here.
    if (!sectionExists(StoreFile(), keyPath))
        return true;
    return !ProfileFile::Write(StoreFile(), keyPath, name, text);
}

void Registry::DeleteValue(const QString &keyPath, const QString &name)
{
    if (keyPath.compare(RunKeyPath(), Qt::CaseInsensitive) == 0) {
        // Only the program's own entry is removed; for other key paths nothing is stored to
        // delete.
        if (name == ExeBaseName())
            QFile::remove(AutostartFile());
        return;
    }
    // Nothing of ours stores other values; a deletion there is a no-op.
}

} // namespace platform
