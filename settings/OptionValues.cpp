/*
 * Holds the program's options in memory, one QVariant per option, and moves them to and from the
 * settings file through the Ini member. Ini's Path, Section and Key are set before each Value or
 * SetValue call. The kRows table gives each option's section, key, kind, stored default and range;
 * Load and Apply walk it in order, checking values read back against those ranges. Folder values
 * are stored with <HomeDrive>/ and <app>/ placeholders and resolved when set. Load also counts run
 * days, and separate calls keep the immediate-download switch and a most-recent-first list of job
 * folders.
 */
#include "settings/OptionValues.h"
#include "platform/TextNumber.h"
#include "settings/SettingsPath.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

using Kind = OptionValues::Kind;

// One option's place in the file: section, key, kind and default as stored text; low and high
// bound Number and NumberText values.
struct Row
{
    const char *section;
    const char *key;
    Kind kind;
    const char *defaultValue; // as stored
    int low;
    int high;
};

// One row per option, in the order Load and Apply walk them.
const Row kRows[OptionValues::OptionCount] = {
    {"General", "Enable video monitor engine", Kind::Flag, "1", 0, 1},
    {"General", "Start on system statup", Kind::Flag, "0", 0, 1},
    {"General", "Minimise to system tray", Kind::Flag, "0", 0, 1},
    {"General", "Close to system tray", Kind::Flag, "1", 0, 1},
    {"General", "Check for update automatically", Kind::Number, "0", 0, 4},
    {"General", "Show a notification when a job ends", Kind::Flag, "1", 0, 1},
    {"General", "Pick up unfinished downloads", Kind::Flag, "0", 0, 1},
    {"Monitor", "Enable Advertising Filter", Kind::Flag, "1", 0, 1},
    {"Monitor", "FileSize", Kind::NumberText, "10", 1, 60},
    {"Monitor", "Monitor file types", Kind::Text, nullptr, 0, 0},
    {"Monitor", "Sites", Kind::Text, "dailymotion", 0, 0},
    {"Download", "Default location", Kind::Folder, "<HomeDrive>/Downloads/", 0, 0},
    {"Download", "If the file already exists", Kind::Number, "0", 0, 1},
    {"Download", "Delete the original file after conversion", Kind::Flag, "1", 0, 1},
    {"Download", "Max simultaneous jobs", Kind::Number, "1", 1, 20},
    {"Download", "Connections per download", Kind::Number, "8", 1, 16},
};

// Never in a stored value: writes drop NUL characters.
const QString kMissing = QString(QChar(0));

// The user's download folder as the file would hold it: the desktop's own
// (user-dirs.dirs), else ~/Downloads; under the home placeholder when it lies
// in the home folder, so that the file follows a moved home.
QString storedDownloadDefault(const QString &fallback)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString dir = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    // xdg-user-dirs switches a folder off by pointing it at the home folder.
    if (dir.isEmpty() || dir == QLatin1String(".") || dir == home)
        return fallback;
    // A folder under home is stored relative to it: home /home/u with /home/u/Downloads gives
    // <HomeDrive>/Downloads/. A folder elsewhere stays absolute, with a trailing slash.
    if (dir.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("<HomeDrive>/") + dir.mid(home.size() + 1) + QLatin1Char('/');
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

bool inRange(double n, int low, int high)
{
    return n >= low && n <= high;
}

} // namespace

QString OptionValues::DefaultFileTypes()
{
    return QStringLiteral(".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                          ".mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;");
}

OptionValues::Kind OptionValues::KindOf(Option o) { return kRows[o].kind; }
QString OptionValues::SectionOf(Option o) { return QLatin1String(kRows[o].section); }
QString OptionValues::KeyOf(Option o) { return QLatin1String(kRows[o].key); }
int OptionValues::Low(Option o) { return kRows[o].low; }
int OptionValues::High(Option o) { return kRows[o].high; }

QVariant OptionValues::Default(Option o)
{
    // These two defaults are computed rather than taken from the table's text.
    if (o == FileTypes)
        return DefaultFileTypes();
    if (o == DownloadLocation)
        return storedDownloadDefault(QLatin1String(kRows[o].defaultValue));
    const QString stored = QLatin1String(kRows[o].defaultValue);
    switch (kRows[o].kind) {
    // Any stored default other than "0" is on.
    case Kind::Flag: return stored != QLatin1String("0");
    case Kind::Number: return stored.toInt();
    default: return stored;
    }
}

OptionValues::OptionValues(const QString &appDir, QObject *parent) : QObject(parent)
{
    // A trailing slash is ensured so that replacing "<app>/" leaves exactly one slash between the
    // folder and the rest.
    AppDir = appDir.endsWith(QLatin1Char('/')) ? appDir : appDir + QLatin1Char('/');
    HomeDriveRoot = QDir::homePath() + QLatin1Char('/');
    Ini.Path = SettingsPath(AppDir);
    for (int i = 0; i < OptionCount; ++i)
        m_values[i] = Default(Option(i));
    // Without a settings file: the shipped list as first typed, and the
    // default folder resolved.
    m_values[FileTypes] = QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                                         ".mov;.avi;.\nmpg;.mpeg;.mp3;.wma;.mp3;.wav;\n");
    // The computed default is resolved to an absolute path here, whereas Default keeps the
    // placeholder.
    m_values[DownloadLocation] = DefaultDownloadFolder();
}

void OptionValues::SetFlag(Option o, bool on)
{
    m_values[o] = on;
}

void OptionValues::SetNumber(Option o, int n)
{
    // Out-of-range numbers are clamped, so 25 simultaneous jobs becomes 20.
    m_values[o] = qBound(Low(o), n, High(o));
}

void OptionValues::SetText(Option o, const QString &text)
{
    switch (KindOf(o)) {
    case Kind::Folder:
        m_values[o] = ResolvePlaceholders(text);
        break;
    case Kind::NumberText:
        // The text is kept as typed when its leading number lies in range. For FileSize, "30 MB"
        // stays, while "abc" reads as 0 and falls back to "10".
        m_values[o] = inRange(platform::LeadingNumber(text), Low(o), High(o)) ? text : Default(o).toString();
        break;
    default:
        m_values[o] = text;
    }
}

QString OptionValues::ResolvePlaceholders(const QString &text) const
{
    QString t = text;
    t.replace(QStringLiteral("<app>/"), AppDir);
    t.replace(QStringLiteral("<HomeDrive>/"), HomeDriveRoot);
    return t;
}

QString OptionValues::DefaultDownloadFolder() const
{
    return ResolvePlaceholders(Default(DownloadLocation).toString());
}

QString OptionValues::DownloadFolder() const
{
    const QString location = Text(DownloadLocation);
    // A blank location falls back to the default folder.
    return location.trimmed().isEmpty() ? DefaultDownloadFolder() : location;
}

QString OptionValues::read(Option o, bool *present)
{
    Ini.Section = SectionOf(o);
    Ini.Key = KeyOf(o);
    // The sentinel default tells an absent key apart from an empty one. Clearing it afterwards
    // makes later Value calls default to empty text.
    Ini.Default = kMissing;
    const QString v = Ini.Value();
    Ini.Default.clear();
    *present = v != kMissing;
    return *present ? v : QString();
}

bool OptionValues::Load(const QDate &today)
{
    // Only these two options are reset before reading; the others keep their current values when
    // the file lacks their key.
    m_values[FileExistedAction] = Default(FileExistedAction);
    m_values[UpdateCheck] = Default(UpdateCheck);

    Ini.Path = SettingsPath(AppDir);
    // Without a settings file nothing is read and the run-day count is left untouched.
    if (!QFile::exists(Ini.Path))
        return false;

    bool counted = false;
    for (int i = 0; i < OptionCount; ++i) {
        const Option o = Option(i);
        // The run-day count sits at the end of the General section.
        if (!counted && SectionOf(o) != QLatin1String("General")) {
            countRunDay(today);
            counted = true;
        }
        bool present = false;
        const QString v = read(o, &present);
        if (!present)
            continue;
        switch (KindOf(o)) {
        case Kind::Flag: {
            // 2 is the grayed state: not unchecked.
            const int n = platform::WholeNumberIn(v, 0, 2, -1);
            m_values[o] = n < 0 ? Default(o) : QVariant(n != 0);
            break;
        }
        case Kind::Number:
            // Unlike SetNumber, an out-of-range value is not clamped but replaced by the default,
            // so "25" jobs gives 1.
            m_values[o] = platform::WholeNumberIn(v, Low(o), High(o), Default(o).toInt());
            break;
        case Kind::Text:
        case Kind::NumberText:
        case Kind::Folder:
            // An empty location stays empty: the main window reports it.
            SetText(o, v);
            break;
        }
    }
    if (!counted)
        countRunDay(today);
    return true;
}

void OptionValues::countRunDay(const QDate &today)
{
    // The stored RunDay is compared with this text, so both must use the same format.
    const QString todayText = today.toString(QStringLiteral("MM-dd-yyyy"));
    Ini.Section = QStringLiteral("General");
    Ini.Key = QStringLiteral("RunDay");
    RunDay = Ini.Value();
    if (!RunDay.isEmpty()) {
        Ini.Key = QStringLiteral("RunDays");
        RunDays = static_cast<int>(platform::LeadingNumber(Ini.Value()));
        // No count: take the day as unknown, so that today counts as new.
        if (RunDays == 0)
            RunDay = QStringLiteral("1");
        // Started again on the same day: nothing is written, so the count grows at most once per
        // day.
        if (RunDay == todayText)
            return;
        RunDays += 1;
    } else {
        RunDays = 1;
    }
    RunDay = todayText;
    QString day = todayText;
    QString days = QString::number(RunDays);
    // Both keys are rewritten with today's text and the new count; a failed write is not reported.
    Ini.Key = QStringLiteral("RunDay");
    Ini.SetValue(day);
    Ini.Key = QStringLiteral("RunDays");
    Ini.SetValue(days);
}

bool OptionValues::Apply(QString *failedKey)
{
    if (Ini.Path.isEmpty())
        Ini.Path = SettingsPath(AppDir);
    for (int i = 0; i < OptionCount; ++i) {
        const Option o = Option(i);
        QString text;
        switch (KindOf(o)) {
        case Kind::Flag: text = Flag(o) ? QStringLiteral("1") : QStringLiteral("0"); break;
        case Kind::Number: text = QString::number(Number(o)); break;
        case Kind::Text:
        case Kind::NumberText: text = Text(o); break;
        case Kind::Folder:
            // Home first: a program folder under the home folder is stored
            // under the home placeholder.
            text = Text(o);
            // With home /home/u/ and AppDir /home/u/app/, /home/u/app/out becomes
            // <HomeDrive>/app/out, and the <app>/ replace then finds nothing.
            text.replace(HomeDriveRoot, QStringLiteral("<HomeDrive>/"));
            text.replace(AppDir, QStringLiteral("<app>/"));
            break;
        }
        Ini.Section = SectionOf(o);
        Ini.Key = KeyOf(o);
        // The first failed write stops the loop: earlier options stay written, later ones are not,
        // and Changed is not emitted.
        if (!Ini.SetValue(text)) {
            if (failedKey)
                *failedKey = KeyOf(o);
            return false;
        }
    }
    emit Changed();
    return true;
}

QString OptionValues::DownloadImmediately() const
{
    // A copy keeps this const call from changing the shared Ini's section, key and default.
    cInifile ini = Ini;
    ini.Section = QStringLiteral("Download");
    ini.Key = QStringLiteral("Download immediately");
    ini.Default.clear();
    return ini.Value();
}

void OptionValues::SetDownloadImmediately(bool on)
{
    Ini.Section = QStringLiteral("Download");
    Ini.Key = QStringLiteral("Download immediately");
    QString v = on ? QStringLiteral("1") : QStringLiteral("0");
    Ini.SetValue(v);
}

namespace {
const QString kJobFolders = QStringLiteral("Job folders");
// Keys run Folder1, Folder2 and onward, one per slot.
QString jobFolderKey(int i) { return QStringLiteral("Folder%1").arg(i + 1); }
} // namespace

QStringList OptionValues::JobFolders() const
{
    cInifile ini = Ini;
    ini.Section = kJobFolders;
    ini.Default.clear();
    QStringList folders;
    // Empty slots and repeats are skipped, so the list may be shorter than kJobFolderCount.
    for (int i = 0; i < kJobFolderCount; ++i) {
        ini.Key = jobFolderKey(i);
        const QString f = ini.Value();
        if (!f.isEmpty() && !folders.contains(f))
            folders << f;
    }
    return folders;
}

void OptionValues::RememberJobFolder(const QString &folder)
{
    // A value is read back cut at 254 characters: a longer path is not kept
    // rather than kept wrong.
    if (folder.isEmpty() || folder.size() > 254)
        return;
    QStringList folders = JobFolders();
    // When the folder is already first, nothing is written.
    if (folders.value(0) == folder)
        return;
    // The folder moves to the front: with A, B, C stored, remembering B gives B, A, C. A new
    // folder on a full list pushes the last one out.
    folders.removeAll(folder);
    folders.prepend(folder);
    cInifile ini = Ini;
    ini.Section = kJobFolders;
    // Every slot is written, with empty text past the list's end, so slots beyond the new list are
    // cleared.
    for (int i = 0; i < kJobFolderCount; ++i) {
        ini.Key = jobFolderKey(i);
        QString v = folders.value(i);
        ini.SetValue(v);
    }
}
