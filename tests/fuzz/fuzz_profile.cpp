// The INI layer on arbitrary files, sections, keys and values: no crash, and
// a value written under a plain section and key reads back as written.
#include "platform/ProfileFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::ProfileFile;

namespace {

// A name the line format can hold: one line, no surrounding blanks, not a
// comment, section or key-value line by itself.
bool plainName(const QString &s, bool isKey)
{
    if (s.isEmpty() || s.trimmed() != s || s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')))
        return false;
    if (s.startsWith(QLatin1Char(';')) || s.startsWith(QLatin1Char('#')) || s.startsWith(QLatin1Char('[')))
        return false;
    return isKey ? !s.contains(QLatin1Char('=')) : !s.contains(QLatin1Char(']'));
}

} // namespace

// Input: section, key and value on the first three lines, the file after them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setting.ini"));
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> parts = in.split('\n');
    while (parts.size() < 4)
        parts << QByteArray();
    const QString section = QString::fromUtf8(parts.at(0));
    const QString key = QString::fromUtf8(parts.at(1));
    const QString value = QString::fromUtf8(parts.at(2));
    const QByteArray content = in.mid(parts.at(0).size() + parts.at(1).size() + parts.at(2).size() + 3);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(content);
    }

    ProfileFile::Read(path, section, key, QStringLiteral("default"));
    const bool wrote = ProfileFile::Write(path, section, key, value);
    if (!plainName(section, false) || !plainName(key, true))
        return 0;
    if (!wrote) {
        std::fprintf(stderr, "write refused for a plain section and key\n");
        std::abort();
    }
    QString expected = value;
    expected.remove(QLatin1Char('\r'));
    expected.remove(QLatin1Char('\n'));
    expected = expected.trimmed();
    if (expected.size() >= 2 && expected.startsWith(QLatin1Char('"')) && expected.endsWith(QLatin1Char('"')))
        expected = expected.mid(1, expected.size() - 2);
    const QString got = ProfileFile::Read(path, section, key, QStringLiteral("\x01missing"));
    if (got != expected) {
        std::fprintf(stderr, "read back \"%s\", wrote \"%s\"\n", qPrintable(got), qPrintable(expected));
        std::abort();
    }
    return 0;
}
