#include "platform/UserStore.h"
#include "platform/Registry.h"

#include <QFile>
#include <QSettings>

namespace platform {

namespace {
QString storePath(const QString &app)
{
    return ConfigHome() + QLatin1Char('/') + app + QLatin1Char('/') + app + QStringLiteral(".conf");
}

// An INI value as one text: quotes dropped and escapes read as QSettings
// reads them, but a comma kept in place instead of splitting a list.
QString unescapeWhole(const QString &raw)
{
    QString out;
    bool quoted = false;
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            continue;
        }
        if (c == QLatin1Char(';') && !quoted) {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            break; // a comment follows
        }
        if (c != QLatin1Char('\\') || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const QChar e = raw.at(++i);
        switch (e.unicode()) {
        case 'a': out += QChar(7); break;
        case 'b': out += QChar(8); break;
        case 'f': out += QChar(12); break;
        case 'n': out += QChar(10); break;
        case 'r': out += QChar(13); break;
        case 't': out += QChar(9); break;
        case 'v': out += QChar(11); break;
        case 'x': {
            uint code = 0;
            for (int n = 0; n < 4 && i + 1 < raw.size(); ++n) {
                const int digit = QString(raw.at(i + 1)).toInt(nullptr, 16);
                if (digit == 0 && raw.at(i + 1) != QLatin1Char('0'))
                    break;
                code = code * 16 + uint(digit);
                ++i;
            }
            out += QChar(char16_t(code));
            break;
        }
        default:
            if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                uint code = uint(e.unicode() - '0');
                for (int n = 0; n < 2 && i + 1 < raw.size() && raw.at(i + 1) >= QLatin1Char('0')
                                && raw.at(i + 1) <= QLatin1Char('7');
                     ++n)
                    code = code * 8 + uint(raw.at(++i).unicode() - '0');
                out += QChar(char16_t(code));
            } else {
                out += e; // \\ \" \' \? and anything unknown
            }
        }
    }
    return out;
}

// The text of a value that QSettings would hand back as a list: a file
// written by hand (or by an older program) may hold "a,b" unquoted.
QString rawValue(const QString &file, const QString &section, const QString &key,
                 const QString &fallback)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return fallback;
    QString current;
    QString found = fallback;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || current != section || line.left(eq).trimmed() != key)
            continue;
        found = unescapeWhole(line.mid(eq + 1).trimmed());
    }
    return found;
}
} // namespace

QString UserStore::Read(const QString &app, const QString &section, const QString &key,
                        const QString &defaultValue)
{
    const QString path = storePath(app);
    QSettings s(path, QSettings::IniFormat);
    const QVariant v = s.value(section + QLatin1Char('/') + key);
    if (!v.isValid())
        return defaultValue;
    if (v.metaType().id() == QMetaType::QStringList)
        return rawValue(path, section, key, v.toStringList().join(QLatin1Char(',')));
    return v.toString();
}

bool UserStore::Write(const QString &app, const QString &section, const QString &key,
                      const QString &value)
{
    // QSettings quotes a text holding a comma, so it reads back as one text.
    QSettings s(storePath(app), QSettings::IniFormat);
    s.setValue(section + QLatin1Char('/') + key, value);
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace platform
