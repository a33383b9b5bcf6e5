// The start procedure against a real program folder in a temporary place:
// its checks, their messages, and what a good start leaves behind.
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "platform/Registry.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "shell/StartInitial.h"
#include "shell/frmMain.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"
#include "ui/PictureButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// Each case rebuilds the program folder, runs StartInitial::Start on it and checks the outcome
// against the message boxes caught by the handler set in initTestCase, so no dialog ever waits for
// a click.
class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Every message box is recorded as "icon|caption|text", with the icon as its integer value,
    // and the tests compare these strings exactly.
    QStringList m_messages;
    // Ends with a slash, so file names are appended to it directly.
    QString m_app;

    // The folder is wiped first so that nothing from an earlier case carries over; a null ini
    // writes no settings file at all, while an empty but non-null one would write an empty file.
    void makeProgramFolder(bool withCore, const QByteArray &ini)
    {
        QDir(m_app).removeRecursively();
        QDir().mkpath(m_app);
        // A failed QVERIFY here records the failure and returns from this helper only, so the
        // calling test goes on and fails later at its own checks.
        if (withCore)
            QVERIFY(QFile::copy(qEnvironmentVariable("STRIMBLE_APP_DIR") + QStringLiteral("/Core.dll"),
                                m_app + QStringLiteral("Core.dll")));
        if (!ini.isNull()) {
            QFile f(m_app + QStringLiteral("setting.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
    }
    // Builds the settings text with CRLF line ends; extra lands at the end of [General], and the
    // location goes in verbatim, including the "<HomeDrive>" prefix, which the good start expects
    // to resolve to the temporary folder that HOME points at.
    static QByteArray settings(const QByteArray &location, const QByteArray &extra = QByteArray())
    {
        return "[General]\r\nEnable video monitor engine=1\r\nStart on system statup=1\r\n" + extra
               + "[Download]\r\nDefault location=" + location + "\r\nMax simultaneous jobs=3\r\n";
    }

private slots:
    // HOME and the XDG folders are pointed into the temporary folder so that whatever the start
    // procedure writes under the user's home or config folders disappears with it; the handler
    // answers Ok to every box.
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_tmp.path().toUtf8());
        m_app = m_tmp.filePath(QStringLiteral("prog")) + QLatin1Char('/');
        platform::SetMessageHandler(
            [this](platform::MsgIcon icon, const QString &caption, const QString &text, platform::MsgButtons) {
                m_messages << QStringLiteral("%1|%2|%3").arg(int(icon)).arg(caption, text);
                return platform::MsgResult::Ok;
            });
    }
    // Cleared before each case, so each case sees only its own messages.
    void init() { m_messages.clear(); }

    // The start must stop at the first check and create neither the main window nor the options
    // form.
    void missingCoreEndsBeforeAnyWindow()
    {
        makeProgramFolder(false, settings("<HomeDrive>/Downloads/"));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::MissingCoreFile);
        QCOMPARE(m_messages, QStringList{QStringLiteral("%1|Strimble|Missed requisite file!").arg(int(platform::MsgIcon::Error))});
        QVERIFY(!s.MainWindow());
        QVERIFY(!s.Options());
    }

    // The parent of the location does not exist, so the folder cannot be created; the message
    // shows the path without its trailing slash.
    void invalidSaveDirectory()
    {
        makeProgramFolder(true, settings("/nonexistent-parent-of-strimble/New/"));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::InvalidSaveDirectory);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().endsWith(
            QStringLiteral("|Load|'/nonexistent-parent-of-strimble/New' is Invalid Save Directory!")));
    }

    void goodStart()
    {
        makeProgramFolder(true, settings("<HomeDrive>/Videos/"));
        // Removes the Videos folder if an earlier case made it, so that the start itself has to
        // create the leaf folder.
        QDir(m_tmp.path()).rmdir(QStringLiteral("Videos"));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::Running);
        QVERIFY(m_messages.isEmpty());
        frmMain *w = s.MainWindow();
        QVERIFY(w->isVisible());
        QCOMPARE(w->size(), QSize(800, 570));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tarnwick Strimble"));
        QCOMPARE(w->lblTitle->text(), QStringLiteral("Tarnwick Strimble 2.0"));
        QCOMPARE(w->listviewDownload->model()->columnCount(), 11);
        QCOMPARE(w->Jobs()->Count(), 0);
        QVERIFY(s.Options()->isHidden());

        // The missing leaf folder was created.
        const QString downloads = m_tmp.path() + QStringLiteral("/Videos/");
        QVERIFY(QFileInfo(downloads).isDir());
        AppContext &ctx = w->Context();
        QCOMPARE(ctx.AppPath, m_app);
        QCOMPARE(ctx.DownloadPath, downloads);
        QCOMPARE(ctx.ComboTargetPath, (QStringList{downloads, QStringLiteral("Clear")}));
        QCOMPARE(ctx.AllowedProcess, qint16(2));
        QVERIFY(ctx.bEnableVideoMonitor);
        QCOMPARE(ctx.qRecentSizes->Count(), 2);
        QVERIFY(ctx.MonitorFileTypes.startsWith(QStringLiteral(".flv;")));

        // Start on system start-up: the entry exists and points at the program.
        QCOMPARE(platform::Registry::GetValue(platform::Registry::RunKeyPath(), QStringLiteral("strimble")).toString(),
                 m_app + QStringLiteral("strimble"));
        // The start records the current day in the settings file as MM-dd-yyyy.
        const QString runDay = platform::ProfileFile::Read(m_app + QStringLiteral("setting.ini"), QStringLiteral("General"),
                                                           QStringLiteral("RunDay"), QString());
        QCOMPARE(runDay, QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy")));

        // Switching the option off and applying removes the entry at once.
        s.Options()->chkStartStartUp->setChecked(false);
        QVERIFY(s.Options()->Apply());
        QVERIFY(!QFile::exists(platform::Registry::AutostartFile()));

        // The monitor comes on two seconds later, not at once.
        QVERIFY(!w->Sniffer1()->Sniffing());
        // QTRY polls for up to five seconds, which covers the two-second delay.
        QTRY_VERIFY_WITH_TIMEOUT(w->Sniffer1()->Sniffing(), 5000);
        QVERIFY(!w->cmdStart->isEnabled());

        // A second instance ends without a word.
        StartInitial second(m_app);
        // Same folder while the first instance still runs: it must end at once without a message
        // box and without a window.
        QCOMPARE(second.Start(), StartInitial::Outcome::SecondInstance);
        QVERIFY(!second.MainWindow());
        QVERIFY(m_messages.isEmpty());
    }

    // A bare relative name is taken as it stands with a slash appended; no folder of that name
    // appears in the current directory.
    void bareNameIsNeitherTestedNorCreated()
    {
        makeProgramFolder(true, settings("Video"));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::Running);
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("Video"))));
        QCOMPARE(s.MainWindow()->Context().DownloadPath, QStringLiteral("Video/"));
    }

    // An empty location raises one error box but the start still runs, with downloads sent to the
    // Downloads folder under HOME.
    void emptyLocationIsReportedAndDownloadsGoHome()
    {
        makeProgramFolder(true, settings(""));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::Running);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(
                     QStringLiteral("%1|Error in ExcludeBackSlash|").arg(int(platform::MsgIcon::Error))),
                 qPrintable(m_messages.first()));
        // Never the root folder: the default folder, created when missing.
        const QString downloads = m_tmp.path() + QStringLiteral("/Downloads/");
        QCOMPARE(s.MainWindow()->Context().DownloadPath, downloads);
        QVERIFY(QFileInfo(downloads).isDir());
        // The setting itself stays as the user left it.
        QCOMPARE(platform::ProfileFile::Read(m_app + QStringLiteral("setting.ini"), QStringLiteral("Download"),
                                             QStringLiteral("Default location"), QStringLiteral("<missing>")),
                 QString());
    }

    // Without a settings file the start still runs: AllowedProcess stays 0, the default Downloads
    // folder is created and no settings file is written.
    void missingSettingsFileStillStarts()
    {
        makeProgramFolder(true, QByteArray());
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::Running);
        QCOMPARE(m_messages, QStringList{QStringLiteral("%1|Strimble|missed Setting file!").arg(int(platform::MsgIcon::Error))});
        QCOMPARE(s.MainWindow()->Context().AllowedProcess, qint16(0));
        QVERIFY(QFileInfo(m_tmp.path() + QStringLiteral("/Downloads")).isDir());
        QVERIFY(!QFile::exists(m_app + QStringLiteral("setting.ini")));
    }

    void uacSwitchLocksNavigation()
    {
        // The registry store is written before the start so that the start reads EnableLUA=1; the
        // file is removed at the end of the case.
        const QString store = platform::Registry::StoreFile();
        QDir().mkpath(QFileInfo(store).absolutePath());
        QFile f(store);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\nEnableLUA=1\n");
        f.close();
        makeProgramFolder(true, settings("<HomeDrive>/Downloads/"));
        StartInitial s(m_app);
        QCOMPARE(s.Start(), StartInitial::Outcome::Running);
        frmMain *w = s.MainWindow();
        QVERIFY(w->picUACHint->isVisible());
        // The four navigation buttons are locked while About stays usable.
        for (PictureButton *b : {w->BtnOptions, w->BtnConvert, w->BtnDownload, w->BtnGUIDE})
            QVERIFY(b->Locked());
        QVERIFY(!w->BtnAbout->Locked());
        // A locked button sends no click.
        QSignalSpy clicks(w->BtnGUIDE, &QAbstractButton::clicked);
        QTest::mouseClick(w->BtnGUIDE, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);
        QFile::remove(store);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
