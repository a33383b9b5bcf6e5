/*
 * Reads and writes single keys of INI-style files with sections, matching section and key names
 * case-insensitively. load turns the file into lines and remembers its line ending and whether the
 * last line ended in one, so that Write can rebuild the text in the file's own style. Read and
 * Write both use only the first section of the given name. Write replaces the key's line in place,
 * or inserts the key after the section's last non-blank line, or appends a new section at the end,
 * and saves through QSaveFile so the old file stays whole until the new one is complete.
 */
#include "platform/ProfileFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace platform {

namespace {

// Defaults describe a file that does not exist: no lines, CR LF endings, a final newline when
// written.
struct Lines
{
    QStringList lines;
    QString eol = QStringLiteral("\r\n");
    bool endsWithEol = true;
};

bool load(const QString &path, Lines &out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(f.readAll());
    if (!text.isEmpty()) {
        const int lf = text.indexOf(QLatin1Char('\n'));
        // For "a\r\nb\n" the first LF at 2 follows CR, so CR LF is used; a text with no LF also
        // gets CR LF, and one starting with LF gets LF.
        out.eol = (lf > 0 && text.at(lf - 1) == QLatin1Char('\r')) || lf < 0
                      ? QStringLiteral("\r\n")
                      : QStringLiteral("\n");
        out.endsWithEol = text.endsWith(QLatin1Char('\n'));
    }
    // "a\nb\n" splits into a, b and an empty item, which is dropped; empty text splits into one
    // empty string, dropped too, leaving no lines.
    out.lines = text.split(QLatin1Char('\n'));
    if (out.endsWithEol || text.isEmpty())
        out.lines.removeLast();
    // Each line loses a trailing CR, so a CR LF file's lines come out the same as an LF file's.
    for (QString &l : out.lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return true;
}

// The section name of a "[name]" line, or a null string.
QString sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QString();
    // "  [ Main ] ; note" gives "Main"; text after the closing bracket is ignored.
    return t.mid(1, close - 1).trimmed();
}

bool isComment(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

bool keyOf(const QString &line, QString &key, QString &value)
{
    if (isComment(line))
        return false;
    // The first "=" splits the line: "a = b=c" gives key "a" and value "b=c".
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1).trimmed();
    return !key.isEmpty();
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString ProfileFile::Read(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue)
{
    Lines file;
    if (!load(path, file))
        return defaultValue;
    // inSection says whether the current section is the wanted one; seenSection says whether the
    // wanted one has begun.
    bool inSection = false;
    bool seenSection = false;
    for (const QString &line : file.lines) {
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            // Only the first section of a name counts, as with the system's reader.
            if (seenSection && inSection)
                break;
            inSection = same(s, section);
            seenSection = seenSection || inSection;
            continue;
        }
        QString k, v;
        if (inSection && keyOf(line, k, v) && same(k, key)) {
            // A value written as "x y" in double quotes comes back as x y; a lone quote character
            // stays as it is.
            if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return defaultValue;
}

bool ProfileFile::Write(const QString &path, const QString &section, const QString &key,
                        const QString &value)
{
    // A blank section or key is refused before the file is touched.
    if (section.trimmed().isEmpty() || key.trimmed().isEmpty())
        return false;
    // Line breaks would split the entry into further lines, so they are dropped: "a\r\nb" is
    // stored as "ab".
    QString clean = value;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));

    Lines file;
    const bool existed = load(path, file);
    // A missing file starts out empty; only a file that exists but could not be opened stops here.
    if (!existed && QFile::exists(path))
        return false; // unreadable: leave it as it is

    int sectionLine = -1;
    int lastInSection = -1; // last non-blank line of the section
    int keyLine = -1;
    for (int i = 0; i < file.lines.size(); ++i) {
        const QString &line = file.lines.at(i);
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            // The scan stops at the section after the first match, as Read does.
            if (sectionLine >= 0)
                break;
            if (same(s, section)) {
                sectionLine = i;
                lastInSection = i;
            }
            continue;
        }
        if (sectionLine < 0)
            continue;
        // Tracking only non-blank lines puts a new key before the blank lines that separate this
        // section from the next.
        if (!line.trimmed().isEmpty())
            lastInSection = i;
        QString k, v;
        if (keyOf(line, k, v) && same(k, key)) {
            keyLine = i;
            break;
        }
    }

    if (keyLine >= 0) {
        QString k, v;
        keyOf(file.lines.at(keyLine), k, v);
        // The key keeps its spelling from the file, while spaces around "=" and any quotes are
        // lost: "  Size = 10" set to 20 becomes "Size=20".
        file.lines[keyLine] = k + QLatin1Char('=') + clean;
    } else if (sectionLine >= 0) {
        // In "[A]", "x=1", "", "[B]", a new y=2 lands right after x=1, before the blank line.
        file.lines.insert(lastInSection + 1, key + QLatin1Char('=') + clean);
    } else {
        file.lines << QLatin1Char('[') + section + QLatin1Char(']')
                   << key + QLatin1Char('=') + clean;
        // The file always ends in a newline after an appended section, even when it had none
        // before.
        file.endsWithEol = true;
    }

    QString text = file.lines.join(file.eol);
    if (file.endsWithEol)
        text += file.eol;

    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves the old file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size()) {
        // cancelWriting discards the partial temporary file, and commit is never reached.
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace platform
