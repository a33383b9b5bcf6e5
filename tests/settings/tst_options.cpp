// The options dialog: loading setting.ini into its controls, Apply, and the
// dialog's own handlers, on the offscreen platform against real files.
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "settings/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

using platform::ProfileFile;

// Each test builds a frmOptions over a program folder inside a temporary home and checks its
// controls against setting.ini on disk; message boxes go to m_messages instead of showing, so no
// modal box stops the run.
class TestOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_app; // program folder, ending in "/"
    // Each message box raised during a test, as "caption|text"; init empties it, so a test counts
    // only its own boxes.
    QStringList m_messages;
    // The handler installed before initTestCase, put back by cleanupTestCase.
    platform::MessageHandler m_previous;

    QString ini() const { return m_app + QStringLiteral("setting.ini"); }
    // Truncate makes the given bytes the whole file, replacing whatever an earlier row left.
    void writeIni(const QByteArray &content)
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Raw bytes, so tests can see that CRLF line ends and comment lines survive a rewrite; an
    // unreadable file gives an empty array.
    QByteArray readIni() const
    {
        QFile f(ini());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The "<missing>" default keeps an absent key apart from a key stored with an empty value.
    QString value(const char *section, const char *key) const
    {
        return ProfileFile::Read(ini(), QLatin1String(section), QLatin1String(key), QStringLiteral("<missing>"));
    }

    // A full file in CRLF with all three sections and a comment line; tests splice lines in with
    // replace, using "; keep me" (the last line of [General]) and the "[Monitor]" header as
    // anchors.
    static QByteArray shipped()
    {
        return "[General]\r\nEnable video monitor engine=1\r\nStart on system statup=0\r\n"
               "Minimise to system tray=0\r\nClose to system tray=1\r\nCheck for update automatically=0\r\n"
               "; keep me\r\n[Monitor]\r\nEnable Advertising Filter=1\r\nFileSize=10\r\n"
               "Monitor file types=.flv;.mp4;\r\n[Download]\r\nDefault location=<HomeDrive>/Downloads/\r\n"
               "If the file already exists=0\r\nDelete the original file after conversion=1\r\n"
               "Max simultaneous jobs=3\r\nDownload immediately=1\r\n";
    }

private slots:
    // HOME must point at the temporary folder before any dialog exists, because the default
    // Downloads folder and the <HomeDrive> placeholder are both taken from it.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QDir(m_home.path()).mkpath(QStringLiteral("app"));
        m_app = m_home.filePath(QStringLiteral("app")) + QLatin1Char('/');
        // The handler answers Ok to every box, and SetMessageHandler hands back the old handler so
        // it can be restored later.
        m_previous = platform::SetMessageHandler(
            [this](platform::MsgIcon, const QString &caption, const QString &text, platform::MsgButtons) {
                m_messages << caption + QLatin1Char('|') + text;
                return platform::MsgResult::Ok;
            });
    }
    void cleanupTestCase() { platform::SetMessageHandler(m_previous); }
    // With the file removed, a test that writes nothing sees the no-file case.
    void init()
    {
        m_messages.clear();
        QFile::remove(ini());
    }

    void loadReadsEveryOption()
    {
        writeIni(shipped());
        frmOptions o(m_app);
        // The date passed in is the day used for run-day counting; a good file raises no box.
        QVERIFY(o.LoadSettings(QDate(2026, 12, 13)));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(o.chkEnableEngine->isChecked());
        QVERIFY(!o.chkStartStartUp->isChecked());
        QVERIFY(o.chkClosetoTray->isChecked());
        QCOMPARE(o.txtFileTypes->toPlainText(), QStringLiteral(".flv;.mp4;"));
        QCOMPARE(o.txtDownloadPath->text(), m_home.path() + QStringLiteral("/Downloads/"));
        // The jobs combo lists 1 to 20, so its index is the count minus one: the stored 3 shows as
        // index 2.
        QCOMPARE(o.cboJobs->currentIndex(), 2);
        // Filling the controls from the file does not count as an edit, so Apply starts disabled
        // and the dialog stays hidden.
        QVERIFY(!o.cmdApply->isEnabled());
        QVERIFY(o.isHidden());
    }

    // The box sits on the General tab, shows the stored key (off when the
    // file has none) and Apply writes what it shows.
    void pickUpBoxReadsAndWritesItsKey_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: no such line
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<QString>("written");
        QTest::newRow("missing, left off") << QByteArray() << false << false << "0";
        QTest::newRow("missing, turned on") << QByteArray() << false << true << "1";
        QTest::newRow("on, left on") << QByteArray("1") << true << false << "1";
        QTest::newRow("on, turned off") << QByteArray("1") << true << true << "0";
        QTest::newRow("off, turned on") << QByteArray("0") << false << true << "1";
    }
    void pickUpBoxReadsAndWritesItsKey()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, shown);
        QFETCH(bool, clicked);
        QFETCH(QString, written);
        QByteArray content = shipped();
        // An empty stored value leaves the file without the key; otherwise the key goes just
        // before "; keep me", which puts it at the end of [General].
        if (!stored.isEmpty())
            content.replace("; keep me\r\n", "Pick up unfinished downloads=" + stored + "\r\n; keep me\r\n");
        writeIni(content);
        frmOptions o(m_app);
        QVERIFY(o.LoadSettings());
        // Looking the box up under the first panel, not the whole dialog, proves it sits on the
        // General tab.
        auto *box = o.picOptions[0]->findChild<QCheckBox *>(QStringLiteral("chkPickUp"));
        QVERIFY(box);
        QCOMPARE(box, o.chkPickUp);
        QCOMPARE(box->text(), QStringLiteral("Pick up unfinished downloads"));
        QCOMPARE(box->isChecked(), shown);
        // The control and the OptionValues flag must agree right after loading.
        QCOMPARE(o.Values()->Flag(OptionValues::PickUpUnfinished), shown);
        if (clicked) {
            o.show();
            QVERIFY(QTest::qWaitForWindowExposed(&o));
            // Clicking changes the value object at once and enables Apply, before anything is
            // written.
            box->click();
            QVERIFY(o.cmdApply->isEnabled());
            QCOMPARE(o.Values()->Flag(OptionValues::PickUpUnfinished), !shown);
        }
        // Apply writes the key even when nothing changed, so "missing, left off" ends with "0" in
        // the file.
        QVERIFY(o.Apply());
        QCOMPARE(value("General", "Pick up unfinished downloads"), written);
    }

    // RunDay holds the last day settings were loaded and RunDays the number of such days: an
    // earlier stored day adds one (5 becomes 6), the same day leaves the count, and no day, a
    // count that is not a number, or no count at all restart it at 1.
    void runDayCounting_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("days");
        QTest::newRow("first run") << QByteArray() << "12-13-2026" << "1";
        QTest::newRow("new day") << QByteArray("RunDay=12-12-2026\r\nRunDays=5\r\n") << "12-13-2026" << "6";
        QTest::newRow("same day") << QByteArray("RunDay=12-13-2026\r\nRunDays=5\r\n") << "12-13-2026" << "5";
        QTest::newRow("count not a number") << QByteArray("RunDay=12-13-2026\r\nRunDays=abc\r\n") << "12-13-2026" << "1";
        QTest::newRow("count missing") << QByteArray("RunDay=12-13-2026\r\n") << "12-13-2026" << "1";
    }
    void runDayCounting()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, day);
        QFETCH(QString, days);
        QByteArray content = shipped();
        // The run-day lines go just before "[Monitor]", that is, at the end of [General].
        content.replace("[Monitor]", stored + "[Monitor]");
        writeIni(content);
        frmOptions o(m_app);
        // Loading itself writes both keys, which are read back here without any Apply.
        o.LoadSettings(QDate(2026, 12, 13));
        QCOMPARE(value("General", "RunDay"), day);
        QCOMPARE(value("General", "RunDays"), days);
        // Every other line stays as it was.
        QVERIFY(readIni().contains("; keep me\r\n"));
        // A key from the last section shows that the tail of the file survived the rewrite as
        // well.
        QVERIFY(readIni().contains("Download immediately=1\r\n"));
    }

    // Each row swaps one line of the shipped file and names a control by object name; expected is
    // the combo index, or the check state as 0 or 1.
    void odd_values_take_control_defaults_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("expected");
        // Counts above 20 or not numeric fall back to index 0 (one job), while 20 itself is the
        // last index, 19.
        QTest::newRow("jobs above 20") << QByteArray("Max simultaneous jobs=3") << QByteArray("Max simultaneous jobs=25") << "cboJobs" << 0;
        QTest::newRow("jobs not a number") << QByteArray("Max simultaneous jobs=3") << QByteArray("Max simultaneous jobs=x") << "cboJobs" << 0;
        QTest::newRow("jobs 20") << QByteArray("Max simultaneous jobs=3") << QByteArray("Max simultaneous jobs=20") << "cboJobs" << 19;
        QTest::newRow("exists index out of range") << QByteArray("If the file already exists=0") << QByteArray("If the file already exists=7") << "cboFileExistedAction" << 0;
        // "yes" is not a stored state, so the box keeps its initial state, which for this box is
        // checked.
        QTest::newRow("check box garbage") << QByteArray("Close to system tray=1") << QByteArray("Close to system tray=yes") << "chkClosetoTray" << 1;
        // An empty replacement removes the whole line with its CRLF, so the key is absent and the
        // box keeps its initial unchecked state.
        QTest::newRow("check box missing") << QByteArray("Start on system statup=0\r\n") << QByteArray() << "chkStartStartUp" << 0;
    }
    void odd_values_take_control_defaults()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, control);
        QFETCH(int, expected);
        QByteArray content = shipped();
        content.replace(from, to);
        writeIni(content);
        frmOptions o(m_app);
        o.LoadSettings();
        // findChild matches object names, so each control needs one equal to the name given in the
        // row.
        QObject *c = o.findChild<QObject *>(control);
        QVERIFY(c);
        // Combos compare their index; every other control named in the rows is a check box.
        if (auto *box = qobject_cast<QComboBox *>(c))
            QCOMPARE(box->currentIndex(), expected);
        else
            QCOMPARE(int(qobject_cast<QCheckBox *>(c)->isChecked()), expected);
    }

    void missingFileKeepsInitialValuesAndApplyCreatesIt()
    {
        frmOptions o(m_app);
        // With no file, LoadSettings fails after one message box and leaves Apply enabled so the
        // user can create the file, while the controls keep their initial values.
        QVERIFY(!o.LoadSettings());
        QCOMPARE(m_messages, QStringList{QStringLiteral("Strimble|missed Setting file!")});
        QVERIFY(o.cmdApply->isEnabled());
        QCOMPARE(o.cboJobs->currentIndex(), 0);
        // Only the start is compared, since the control's list is broken over several lines.
        QVERIFY(o.txtFileTypes->toPlainText().startsWith(QStringLiteral(".flv;.f4v;.iflv;.wmv;")));
        QCOMPARE(o.txtDownloadPath->text(), m_home.path() + QStringLiteral("/Downloads/"));

        QSignalSpy applied(&o, &frmOptions::SettingsApplied);
        // The first Apply creates the file and emits SettingsApplied exactly once.
        QVERIFY(o.Apply());
        QCOMPARE(applied.size(), 1);
        // The home folder is stored back as the <HomeDrive> placeholder, and index 0 as one job.
        QCOMPARE(value("Download", "Default location"), QStringLiteral("<HomeDrive>/Downloads/"));
        QCOMPARE(value("Download", "Max simultaneous jobs"), QStringLiteral("1"));
        // The list with its line breaks is stored on one line, nothing lost.
        QCOMPARE(value("Monitor", "Monitor file types"),
                 QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;"
                                ".mpeg;.mp3;.wma;.mp3;.wav;"));
    }

    void applyWritesEveryKeyWithPlaceholders()
    {
        writeIni(shipped());
        frmOptions o(m_app);
        o.LoadSettings();
        // Three controls are edited: a check box stores "1", index 19 stores "20", and a path
        // under the program folder is stored with a placeholder.
        o.chkStartStartUp->setChecked(true);
        o.cboJobs->setCurrentIndex(19);
        o.txtDownloadPath->setText(m_app + QStringLiteral("Download/"));
        QVERIFY(o.Apply());
        QCOMPARE(value("General", "Start on system statup"), QStringLiteral("1"));
        QCOMPARE(value("Download", "Max simultaneous jobs"), QStringLiteral("20"));
        // The program folder lies under the home folder: the home placeholder wins.
        QCOMPARE(value("Download", "Default location"), QStringLiteral("<HomeDrive>/app/Download/"));
        // A successful Apply clears the pending state.
        QVERIFY(!o.cmdApply->isEnabled());
        const QByteArray text = readIni();
        // Keys nobody edited are still written; each key also serves as the failure message.
        for (const char *key : {"Enable video monitor engine=", "Minimise to system tray=", "Close to system tray=",
                                "Check for update automatically=", "Enable Advertising Filter=", "FileSize=",
                                "If the file already exists=", "Delete the original file after conversion="})
            QVERIFY2(text.contains(key), key);
        QVERIFY(text.contains("; keep me\r\n"));
    }

    // The program folder is a second temporary folder outside HOME, so only the <app> placeholder
    // can match it.
    void appPlaceholderOutsideHome()
    {
        QTemporaryDir other;
        const QString app = other.path() + QLatin1Char('/');
        QFile::copy(ini(), app + QStringLiteral("setting.ini"));
        frmOptions o(app);
        // A placeholder typed into the path box is expanded on the spot.
        o.txtDownloadPath->setText(QStringLiteral("<app>/Download/"));
        QCOMPARE(o.txtDownloadPath->text(), app + QStringLiteral("Download/"));
        // Apply writes this folder's setting.ini and turns the path back into the <app> form.
        QVERIFY(o.Apply());
        QCOMPARE(ProfileFile::Read(app + QStringLiteral("setting.ini"), QStringLiteral("Download"),
                                   QStringLiteral("Default location"), QString()),
                 QStringLiteral("<app>/Download/"));
    }

    void applyThatCannotWriteSaysSo()
    {
        QTemporaryDir ro;
        const QString app = ro.path() + QLatin1Char('/');
        // The owner keeps read and execute but loses write, so setting.ini cannot be created in
        // the folder; rights that ignore this skip the test.
        QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::ExeOwner);
        if (QFileInfo(ro.path()).isWritable())
            QSKIP("running with rights that ignore folder permissions");
        frmOptions o(app);
        // A failed Apply returns false, shows one box with the "Error" caption and keeps Apply
        // enabled for another try.
        QVERIFY(!o.Apply());
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().startsWith(QStringLiteral("Error|")));
        QVERIFY(o.cmdApply->isEnabled());
        // Write permission is given back so QTemporaryDir can delete the folder.
        QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The box holds seconds: anything outside 1 to 60, and an empty text, is replaced by 10 as
    // soon as it is set, while text that starts with a number in range, as "30s", stays as typed.
    void secondsBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("61") << "61" << "10";
        QTest::newRow("0") << "0" << "10";
        QTest::newRow("empty") << "" << "10";
        QTest::newRow("60") << "60" << "60";
        QTest::newRow("1") << "1" << "1";
        QTest::newRow("leading number") << "30s" << "30s";
    }
    void secondsBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        frmOptions o(m_app);
        o.txtFileSize->setText(typed);
        // The check happens on setText itself, with no focus change or Apply needed.
        QCOMPARE(o.txtFileSize->text(), shown);
    }

    void restoreDefaults()
    {
        writeIni(shipped());
        frmOptions o(m_app);
        o.LoadSettings();
        o.Check_adfilter->setChecked(false);
        // The seconds box follows the ad filter box and is disabled while that box is off.
        QVERIFY(!o.txtFileSize->isEnabled());
        o.txtDownloadPath->setText(QStringLiteral("/elsewhere/"));
        o.cboJobs->setCurrentIndex(7);

        // Each panel's button works only while its tab is shown.
        o.tbsOptions->setCurrentIndex(1);
        o.cmdReset[1]->click();
        // The Monitor panel's reset turns the filter back on, which enables the seconds box again,
        // and restores the default file types exactly.
        QVERIFY(o.Check_adfilter->isChecked());
        QVERIFY(o.txtFileSize->isEnabled());
        QCOMPARE(o.txtFileTypes->toPlainText(), frmOptions::DefaultFileTypes());

        o.tbsOptions->setCurrentIndex(2);
        o.cmdReset[2]->click();
        // The Download panel's reset restores the home Downloads folder and one job, and a reset
        // leaves Apply enabled.
        QCOMPARE(o.txtDownloadPath->text(), m_home.path() + QStringLiteral("/Downloads/"));
        QCOMPARE(o.cboJobs->currentIndex(), 0);
        QVERIFY(o.cmdApply->isEnabled());
    }

    void cancelKeepsEditsButNotTheFile()
    {
        writeIni(shipped());
        frmOptions o(m_app);
        o.LoadSettings();
        o.ShowOptions();
        // The Monitor panel is disabled while another tab is current, and clicking a disabled
        // button does nothing.
        o.tbsOptions->setCurrentIndex(1);
        o.Check_adfilter->click();
        // Cancel hides the dialog and drops the pending Apply, but it neither writes the file nor
        // reverts the edited box.
        o.cmdCancel->click();
        QVERIFY(o.isHidden());
        QVERIFY(!o.cmdApply->isEnabled());
        QVERIFY(!o.Check_adfilter->isChecked());
        QCOMPARE(value("Monitor", "Enable Advertising Filter"), QStringLiteral("1"));
    }

    void trayEntryWritesTheBox()
    {
        frmOptions o(m_app);
        // Apply is forced on first, so the test shows the tray call turning it off rather than
        // merely leaving it off.
        o.cmdApply->setEnabled(true);
        // The tray path sets the engine box without leaving an Apply pending.
        o.SetEngineFromTray(false);
        QVERIFY(!o.chkEnableEngine->isChecked());
        QVERIFY(!o.cmdApply->isEnabled());
    }

    void ctrlTabWalksTheTabs()
    {
        frmOptions o(m_app);
        o.show();
        QVERIFY(QTest::qWaitForWindowExposed(&o));
        o.tbsOptions->setCurrentIndex(2);
        // Only the current tab's panel sits at x 14 and is enabled; the others are moved to a
        // negative x and disabled.
        QCOMPARE(o.picOptions[2]->x(), 14);
        QVERIFY(!o.picOptions[0]->isEnabled());
        // From a control inside a panel, as a user would press it.
        QTest::keyClick(o.cboJobs, Qt::Key_Tab, Qt::ControlModifier);
        // Ctrl+Tab wraps from the last tab, 2, to the first; the next press moves from 0 to 1.
        QCOMPARE(o.tbsOptions->currentIndex(), 0);
        QCOMPARE(o.picOptions[0]->x(), 14);
        QCOMPARE(o.picOptions[2]->x(), -1333);
        QVERIFY(o.picOptions[0]->isEnabled());
        QVERIFY(!o.picOptions[2]->isEnabled());
        QTest::keyClick(o.txtFileSize, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(o.tbsOptions->currentIndex(), 1);
    }
};

// QTEST_MAIN creates a QApplication, which the dialog's widgets need; the moc include supplies the
// meta-object code of the class defined in this file.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
