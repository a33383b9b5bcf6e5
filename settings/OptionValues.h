#pragma once
#include "settings/cInifile.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The user's options as plain values: loaded from setting.ini at start,
// edited by the options dialog, read by every engine and job window at the
// moment of use. No widget involved.
class OptionValues : public QObject
{
    Q_OBJECT
public:
    // Every option stored in setting.ini. Adding one takes an entry here, a
    // row in the table in OptionValues.cpp and a control in the dialog.
    enum Option {
        // General
        EnableEngine,
        StartOnStartup,
        MinimiseToTray,
        CloseToTray,
        UpdateCheck, // list index: Never, 1Week, 2Weeks, 1Month, 3Month
        NotifyJobEnd,
        PickUpUnfinished, // the job list comes back from the .part files at start
        // Monitor
        AdFilter,
        FileSize,  // seconds, as typed: its leading number lies in 1..60
        FileTypes, // as typed, line breaks included
        Sites,     // comma-separated site words; "*" for every site
        // Download
        DownloadLocation,  // placeholders resolved; may be empty
        FileExistedAction, // list index: 0 Rename, 1 Overwrite
        DeleteOriginalFile,
        MaxJobs, // 1..20
        ConnectionsPerDownload, // 1..16
        OptionCount
    };
    enum class Kind {
        Flag,       // "0" or "1"
        Number,     // a whole number within its range
        Text,       // kept as stored
        NumberText, // a text whose leading number must lie within its range
        Folder,     // a path with the <app>/ and <HomeDrive>/ placeholders when stored
    };

    // appDir: the program folder; SettingsPath() says where setting.ini is.
    explicit OptionValues(const QString &appDir, QObject *parent = nullptr);

    // Reads every option. False when the file is missing: the values then stay
    // as they were. A missing key keeps the value held before; a value that
    // cannot be read or lies out of range takes the option's default.
    bool Load(const QDate &today = QDate::currentDate());
    // Writes every option, then raises Changed(). On a failed write the rest
    // is skipped, failedKey names the key and false comes back.
    bool Apply(QString *failedKey = nullptr);

    bool Flag(Option o) const { return m_values[o].toBool(); }
    int Number(Option o) const { return m_values[o].toInt(); }
    QString Text(Option o) const { return m_values[o].toString(); }
    void SetFlag(Option o, bool on);
    void SetNumber(Option o, int n); // kept within the option's range
    void SetText(Option o, const QString &text);

    static Kind KindOf(Option o);
    static QString SectionOf(Option o);
    static QString KeyOf(Option o);
    static int Low(Option o);
    static int High(Option o);
    // The default as the file would hold it (placeholders unresolved).
    static QVariant Default(Option o);
    // The monitored types the program starts with.
    static QString DefaultFileTypes();

    // The folder downloads go to: the option, or the default folder when the
    // option is blank (never the root folder).
    QString DownloadFolder() const;
    QString DefaultDownloadFolder() const;
    QString ResolvePlaceholders(const QString &text) const;

    // The download window's own setting in the same file: read at its load,
    // written at every start. Empty when not stored.
    QString DownloadImmediately() const;
    void SetDownloadImmediately(bool on);

    // Folders that jobs downloaded into, newest first, at most
    // kJobFolderCount: where unfinished downloads are looked for at start.
    static constexpr int kJobFolderCount = 8;
    QStringList JobFolders() const;
    void RememberJobFolder(const QString &folder);

    cInifile Ini; // Path is the settings file
    QString RunDay;
    int RunDays = 0;
    QString AppDir;        // ends in "/"
    QString HomeDriveRoot; // the home folder, ends in "/"

signals:
    // After every successful Apply.
    void Changed();

private:
    QString read(Option o, bool *present);
    void countRunDay(const QDate &today);

    QVariant m_values[OptionCount];
};
