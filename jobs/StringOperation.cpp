#include "jobs/StringOperation.h"

#include "platform/DiskSpace.h"
#include "platform/MessageBox.h"
#include "platform/ShellOpen.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <climits>

namespace {

const QChar kSeparator = QLatin1Char('/');
const QChar kFullWidthColon = QChar(0xFF1A);

// Bidi controls can make "clip\u202Egpj.exe" read as "clipexe.jpg".
bool IsBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString ReplaceEach(QString text, const QString &chars)
{
    for (const QChar c : chars)
        text.replace(c, QLatin1Char('_'));
    return text;
}

} // namespace

QString AddBackSlash(const QString &text)
{
    if (text.endsWith(kSeparator))
        return text;
    return text + kSeparator;
}

QString ExcludeBackSlash(const QString &text)
{
    if (text.isEmpty()) {
        platform::ShowMessage(nullptr, platform::MsgIcon::Error,
                              QStringLiteral("Error in ExcludeBackSlash"),
                              QStringLiteral("Invalid procedure call or argument: "
                                             "the path is empty."));
        return QString();
    }
    if (text.endsWith(kSeparator))
        return text.left(text.size() - 1);
    return text;
}

QString CleanFolderPath(const QString &text)
{
    // "/" and ":" stay: the first separates folders, the second is legal here.
    const QString bad = QString(kFullWidthColon) + QStringLiteral("\\*?<>|");
    return AddBackSlash(ReplaceEach(text, bad));
}

void CenterForm(QWidget *form)
{
    if (!form)
        return;
    QScreen *screen = form->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QRect frame = form->frameGeometry();
    // Relative to the screen's own corner, so a second monitor works as well.
    form->move(area.x() + (area.width() - frame.width()) / 2,
               area.y() + (area.height() - frame.height()) / 2);
}

QString WithoutControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control && !IsBidiControl(c.unicode()))
            out.append(c);
    return out;
}

QString CleanFileName(const QString &text)
{
    const QString bad = QString(kFullWidthColon) + QStringLiteral(":/*?<>|");
    return ReplaceEach(WithoutControls(text), bad);
}

QString FileNameFromUrl(const QString &url)
{
    const QString name = CleanFileName(url.mid(url.lastIndexOf(kSeparator) + 1));
    // The whole URL decides, so a query after the file name rejects it.
    const QString lower = url.toLower();
    static const char *const endings[] = {".flv", ".f4v", "iflv", ".mp4", ".mp3", ".wmv",
                                          ".wma", ".avi", ".rm",  ".rmvb"};
    for (const char *ending : endings) {
        if (lower.endsWith(QLatin1String(ending)))
            return name;
    }
    return QString();
}

QString GetExtension(const QString &text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

QString GetBaseName(const QString &text)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    return text.left(dot);
}

QString FileNameFromPath(const QString &path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

QString SiteNameFromUrl(const QString &url)
{
    const int slashes = url.indexOf(QLatin1String("//"));
    if (slashes < 0)
        return QString();
    const int hostStart = slashes + 2;
    const int hostEnd = url.indexOf(kSeparator, hostStart);
    if (hostEnd < 0)
        return QString();
    const QString host = url.mid(hostStart, hostEnd - hostStart);
    const int last = host.lastIndexOf(QLatin1Char('.'));
    // lastIndexOf(ch, -1) would search from the end again.
    if (last <= 0)
        return QString();
    const int before = host.lastIndexOf(QLatin1Char('.'), last - 1);
    if (before < 0)
        return QString();
    return host.mid(before + 1, last - before - 1);
}

QString MakeUniqueName(const QString &folder, const QString &name, const QString &ext)
{
    const QString dir = AddBackSlash(folder);
    for (int n = 1; n < INT_MAX; ++n) {
        const QString candidate = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        const QFileInfo info(dir + candidate + QLatin1Char('.') + ext);
        // Only what the user sees as a file blocks a name: folders and hidden
        // (dot) files do not.
        const bool taken = info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
        if (!taken)
            return candidate;
    }
    return QString();
}

void ShellOpenFile(const QString &path)
{
    platform::OpenFile(path);
}

double GetFreeDiskSpaceGB(const QString &path)
{
    return static_cast<double>(platform::FreeDiskBytes(path)) / (1024.0 * 1024.0 * 1024.0);
}

QString MegabytesText(qint64 bytes)
{
    return QString::number(bytes / 1024.0 / 1024.0, 'f', 2) + QStringLiteral("MB");
}
