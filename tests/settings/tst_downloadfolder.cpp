// The default download folder: the desktop's download folder from
// user-dirs.dirs, else ~/Downloads, kept under the home placeholder when it
// lies in the home folder; a settings file written before keeps its folder.
#include "settings/OptionValues.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// HOME and XDG_CONFIG_HOME both point into the temporary folder, so the test writes the desktop's
// user-dirs.dirs itself and sees how OptionValues turns it into a default download folder.
class TestDownloadFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // The fake home folder is "<tmp>/home", so "<tmp>/homeward" shares its prefix as text without
    // lying inside it.
    QString m_home;

    // A null line removes the file, meaning no user-dirs.dirs at all; any other line is written
    // after a desktop line, and each write truncates the last row's file.
    void writeUserDirs(const QString &downloadLine)
    {
        const QString config = m_tmp.filePath(QStringLiteral("config"));
        QDir().mkpath(config);
        QFile f(config + QStringLiteral("/user-dirs.dirs"));
        if (downloadLine.isNull()) {
            f.remove();
            return;
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        f.write(downloadLine.toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = m_tmp.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        qputenv("HOME", m_home.toUtf8());
        // user-dirs.dirs is looked for under this folder, the same one writeUserDirs writes to.
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toUtf8());
    }

    void defaultFolder_data()
    {
        QTest::addColumn<QString>("userDirsLine"); // null: no user-dirs.dirs at all
        QTest::addColumn<QString>("stored");       // "@" stands for the test's folder
        QTest::addColumn<QString>("resolved");     // "~" for the home folder

        // Inside home the stored form uses the "<HomeDrive>" placeholder, and the resolved form is
        // the real path.
        QTest::newRow("no user-dirs.dirs") << QString() << "<HomeDrive>/Downloads/" << "~/Downloads/";
        QTest::newRow("no download line") << QString("XDG_MUSIC_DIR=\"$HOME/Music\"")
                                          << "<HomeDrive>/Downloads/" << "~/Downloads/";
        QTest::newRow("translated name under home") << QString("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"")
                                                    << "<HomeDrive>/Téléchargements/" << "~/Téléchargements/";
        QTest::newRow("deeper under home") << QString("XDG_DOWNLOAD_DIR=\"$HOME/media/incoming\"")
                                           << "<HomeDrive>/media/incoming/" << "~/media/incoming/";
        QTest::newRow("outside home") << QString("XDG_DOWNLOAD_DIR=\"@/elsewhere/dl\"")
                                      << "@/elsewhere/dl/" << "@/elsewhere/dl/";
        // A download line naming the home folder itself is treated as unset, so ~/Downloads is
        // used.
        QTest::newRow("switched off: the home folder itself") << QString("XDG_DOWNLOAD_DIR=\"$HOME/\"")
                                                               << "<HomeDrive>/Downloads/" << "~/Downloads/";
        // "@/homeward" starts like the home path as text but is not under it, so it is stored in
        // full, with no placeholder.
        QTest::newRow("a sibling that only starts like home") << QString("XDG_DOWNLOAD_DIR=\"@/homeward\"")
                                                              << "@/homeward/" << "@/homeward/";
    }

    void defaultFolder()
    {
        QFETCH(QString, userDirsLine);
        QFETCH(QString, stored);
        QFETCH(QString, resolved);
        const QString tmp = m_tmp.path();
        // Only a non-null line is edited, so the rows meaning "no file" keep their null.
        if (!userDirsLine.isNull())
            userDirsLine.replace(QLatin1Char('@'), tmp);
        writeUserDirs(userDirsLine);
        stored.replace(QLatin1Char('@'), tmp);
        resolved.replace(QLatin1Char('@'), tmp).replace(QLatin1Char('~'), m_home);

        QCOMPARE(OptionValues::Default(OptionValues::DownloadLocation).toString(), stored);
        // Each row gets its own settings folder named after its tag, with blanks turned to
        // underscores, so no row finds a file written by an earlier one.
        const QString app = m_tmp.filePath(QStringLiteral("app-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(app));
        OptionValues values(app);
        QCOMPARE(values.DefaultDownloadFolder(), resolved);
        // Without a settings file the option starts there, and is written back
        // with its placeholder.
        QCOMPARE(values.Text(OptionValues::DownloadLocation), resolved);
        QCOMPARE(values.DownloadFolder(), resolved);
        // Apply writes the settings file, where the folder must be stored in its placeholder form.
        QVERIFY(values.Apply());
        QFile ini(values.Ini.Path);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(ini.readAll()).contains(QStringLiteral("Default location=") + stored));
    }

    void storedFolderStays()
    {
        // A file from before names ~/Downloads; a desktop folder set later
        // does not move it.
        writeUserDirs(QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\""));
        const QString app = m_tmp.filePath(QStringLiteral("app-stored"));
        QVERIFY(QDir().mkpath(app));
        OptionValues values(app);
        QFile ini(values.Ini.Path);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The older file is written before Load, so what is read comes from it and not from the
        // desktop's folder.
        ini.write("[Download]\nDefault location=<HomeDrive>/Downloads/\n");
        ini.close();
        QVERIFY(values.Load());
        QCOMPARE(values.Text(OptionValues::DownloadLocation), m_home + QStringLiteral("/Downloads/"));
        // A blank one falls back to the desktop's folder.
        values.SetText(OptionValues::DownloadLocation, QString());
        QCOMPARE(values.DownloadFolder(), m_home + QStringLiteral("/Telechargements/"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadFolder)
#include "tst_downloadfolder.moc"
