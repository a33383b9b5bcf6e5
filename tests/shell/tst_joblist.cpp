// The job list: row format, keys, the status rules, and the states of the
// job buttons and menu that follow the selected row.
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "shell/frmMain.h"
#include "ui/PictureButton.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// Every test builds its own model or main window, and the shared temporary folder serves as home,
// config root and options folder, so no test reads or writes the user's real settings.
class TestJobList : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private slots:
    // Runs once before all tests: HOME and XDG_CONFIG_HOME point into the temporary folder, and
    // every message box answers Ok at once, so a window that would ask the user goes on without
    // waiting.
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toUtf8());
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    }

    void captions()
    {
        const QStringList c = JobListModel::Captions();
        QCOMPARE(c.size(), 11);
        // The exact padding is checked: 15 blanks after Name and 40 after Status, so a changed
        // column width fails here.
        QCOMPARE(c.at(0), QStringLiteral("Name") + QString(15, QLatin1Char(' ')));
        QCOMPARE(c.at(3), QStringLiteral("Status") + QString(40, QLatin1Char(' ')));
        // Captions 4 to 10 are compared verbatim and in this order, spellings included.
        QCOMPARE(c.mid(4), (QStringList{"Speed", "Path", "URL", "OrignalName", "ConvertType", "ActionType", "SizeSave"}));
    }

    void keys_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        // For 22:35:12 the key is the time with its separators removed plus 'Key'; en_US uses the
        // 12-hour form, so it becomes '103512 PMKey', while de_DE gives '223512Key'.
        QTest::newRow("12-hour") << "en_US" << "103512 PMKey";
        QTest::newRow("24-hour") << "de_DE" << "223512Key";
    }
    void keys()
    {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        // setDefault changes the locale for the whole process, so the test sets the C locale back
        // at its end.
        QLocale::setDefault(QLocale(locale));
        JobListModel m;
        const QTime t(22, 35, 12);
        // With no rows yet, the first key is the plain time form from the data table.
        QCOMPARE(m.NewKey(t), key);
        // Two rows in the same second still get distinct keys of the same form.
        m.AddJob(m.NewKey(t), QStringLiteral("a"));
        // Once a row holds the plain key, the next key for the same second must differ from it but
        // keep the time prefix, which is key.chopped(3), the key without its 'Key' tail, and also
        // keep the suffix.
        const QString second = m.NewKey(t);
        QVERIFY(second != key);
        QVERIFY(second.endsWith(QStringLiteral("Key")));
        QVERIFY(second.startsWith(key.chopped(3)));
        m.AddJob(second, QStringLiteral("b"));
        // A third request differs from the second one too, so the model does not hand out one
        // fixed alternative.
        QVERIFY(m.NewKey(t) != second);
        QLocale::setDefault(QLocale::c());
    }

    void rowsByKey()
    {
        JobListModel m;
        m.AddJob(QStringLiteral("1Key"), QStringLiteral("one"));
        m.AddJob(QStringLiteral("2Key"), QStringLiteral("two"));
        m.SetField(QStringLiteral("2Key"), Status, JobStatus::Downloading(45));
        // Downloading(45) is read back as 'Downloading (45%)', here by row index rather than by
        // key.
        QCOMPARE(m.FieldAt(1, Status), QStringLiteral("Downloading (45%)"));
        QVERIFY(m.RemoveKey(QStringLiteral("1Key")));
        // A writer whose row was deleted is ignored.
        m.SetField(QStringLiteral("1Key"), Status, QStringLiteral("x"));
        // After the removal the remaining row moves up to index 0, so a position read after a
        // removal names a different row than before.
        QCOMPARE(m.Count(), 1);
        QCOMPARE(m.KeyAt(0), QStringLiteral("2Key"));
        QCOMPARE(m.Field(QStringLiteral("2Key"), Name), QStringLiteral("two"));
    }

    // Each row gives a status text and the answers JobStatus must give for it; dblclick is the int
    // value of ForDoubleClick.
    void statusRules_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("atExit");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<int>("dblclick"); // 0 stop, 1 play, 2 start
        // An empty or blank status counts as running, so a row whose status was never written is
        // treated like one in progress.
        QTest::newRow("empty") << "" << true << false << false << false << 0;
        QTest::newRow("blanks") << "   " << true << false << false << false << 0;
        // Connecting and waiting count as none of running, pending, unfinished-at-exit or idle.
        QTest::newRow("connecting") << "Connectting..." << false << false << false << false << 0;
        QTest::newRow("downloading") << "Downloading (45%)" << true << false << true << false << 0;
        // Pending is left unfinished at exit, like downloading and converting, but it is not
        // running.
        QTest::newRow("pending") << "Pending..." << false << true << true << false << 0;
        QTest::newRow("waiting") << "Waitting..." << false << false << false << false << 0;
        QTest::newRow("converting") << "Converting (3%)" << true << false << true << false << 0;
        // The finished text keeps its trailing blank; finished and cancelled are both idle and
        // differ only in the double-click action.
        QTest::newRow("finished") << "Finished! " << false << false << false << true << 1;
        QTest::newRow("cancelled") << "Cancelled!" << false << false << false << true << 2;
    }
    void statusRules()
    {
        QFETCH(QString, status);
        QFETCH(bool, running);
        QFETCH(bool, pending);
        QFETCH(bool, atExit);
        QFETCH(bool, idle);
        QFETCH(int, dblclick);
        QCOMPARE(JobStatus::IsRunning(status), running);
        QCOMPARE(JobStatus::IsPending(status), pending);
        QCOMPARE(JobStatus::IsUnfinishedAtExit(status), atExit);
        QCOMPARE(JobStatus::IsIdle(status), idle);
        // The enum is compared as an int so the data table can hold plain numbers.
        QCOMPARE(int(JobStatus::ForDoubleClick(status)), dblclick);
    }

    // Expected enabled states are strings of 0 and 1, one digit per control in the order of the
    // comment below, so a failure shows every control at once.
    void buttonStates_data()
    {
        QTest::addColumn<QString>("status");
        // start, stop, delete, location | play, resume, stop, delete, location, convert
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("menu");
        QTest::newRow("cancelled") << "Cancelled!" << "1011" << "010101";
        QTest::newRow("finished") << "Finished! " << "1011" << "110111";
        // A row with no status yet gets the same controls as a running download, in line with the
        // running rule above.
        QTest::newRow("still empty") << "" << "0111" << "001100";
        QTest::newRow("downloading") << "Downloading (12%)" << "0111" << "001100";
        // Pending enables the same buttons and menu entries as finished.
        QTest::newRow("pending") << "Pending..." << "1011" << "110111";
    }
    void buttonStates()
    {
        QFETCH(QString, status);
        QFETCH(QString, buttons);
        QFETCH(QString, menu);
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(w.Load());
        w.Jobs()->AddJob(QStringLiteral("aKey"), QStringLiteral("a.flv"));
        w.Jobs()->SetField(QStringLiteral("aKey"), Status, status);
        // The current index is set first and ItemClick(0) is then called directly, so the states
        // are computed for row 0 without a real mouse click.
        w.listviewDownload->setCurrentIndex(w.Jobs()->index(0, 0));
        w.listviewDownload_ItemClick(0);

        // Turns the enabled flags into the same 0/1 string the data table uses, in argument order.
        auto bits = [](std::initializer_list<bool> l) {
            QString s;
            for (bool b : l)
                s += b ? QLatin1Char('1') : QLatin1Char('0');
            return s;
        };
        QCOMPARE(bits({w.SpeedBtnStart->isEnabled(), w.SpeedBtnStop->isEnabled(), w.SpeedBtnDelete->isEnabled(),
                       w.SpeedBtnLocation->isEnabled()}),
                 buttons);
        QCOMPARE(bits({w.mnuPlay->isEnabled(), w.mnuResume->isEnabled(), w.mnuStop->isEnabled(),
                       w.mnuDelete->isEnabled(), w.mnuLocation->isEnabled(), w.mnuConvert->isEnabled()}),
                 menu);
    }

    void emptyListAndReset()
    {
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(w.Load());
        // On a fresh window with an empty list, Location is the only one of the four buttons that
        // is enabled.
        QVERIFY(!w.SpeedBtnStart->isEnabled());
        QVERIFY(!w.SpeedBtnStop->isEnabled());
        QVERIFY(!w.SpeedBtnDelete->isEnabled());
        QVERIFY(w.SpeedBtnLocation->isEnabled());
        QVERIFY(!w.mnuConvert->isEnabled());

        // A job ending resets buttons but leaves "Convert Selected Item" alone.
        w.Jobs()->AddJob(QStringLiteral("aKey"), QStringLiteral("a.flv"));
        w.Jobs()->SetField(QStringLiteral("aKey"), Status, JobStatus::Downloading(5));
        w.listviewDownload->setCurrentIndex(w.Jobs()->index(0, 0));
        w.listviewDownload_ItemClick(0);
        QVERIFY(!w.mnuConvert->isEnabled());
        // The status moves to finished and ReSetBtnState is called by hand; afterwards Start is
        // enabled again.
        w.Jobs()->SetField(QStringLiteral("aKey"), Status, JobStatus::Finished());
        w.ReSetBtnState();
        QVERIFY(w.SpeedBtnStart->isEnabled());
        QVERIFY(!w.mnuConvert->isEnabled());
    }

    void rightClickOpensTheJobMenu()
    {
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(w.Load());
        // The window must really be shown, because mouse events go to the viewport at the first
        // row's centre.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.Jobs()->AddJob(QStringLiteral("aKey"), QStringLiteral("a.flv"));
        w.Jobs()->SetField(QStringLiteral("aKey"), Status, JobStatus::Cancelled());
        const QRect r = w.listviewDownload->visualRect(w.Jobs()->index(0, 0));
        QWidget *vp = w.listviewDownload->viewport();
        QTest::mousePress(vp, Qt::RightButton, {}, r.center());
        QTest::mouseRelease(vp, Qt::RightButton, {}, r.center());
        // The check is polled because the menu appears only after the events have been processed.
        QTRY_VERIFY(w.mnuMain->isVisible());
        // The menu is hidden so the left-click check below starts with it closed.
        w.mnuMain->hide();
        // The right click also selects exactly one row.
        QCOMPARE(w.listviewDownload->selectionModel()->selectedRows().size(), 1);
        // A left click selects without the menu.
        QTest::mouseClick(vp, Qt::LeftButton, {}, r.center());
        // A short wait lets a menu that was wrongly queued appear before the test asserts that
        // none did.
        QTest::qWait(50);
        QVERIFY(!w.mnuMain->isVisible());
    }

    void menuOrderAndTexts()
    {
        // Load is not called; the menu's actions already exist after construction, and their
        // texts, mnemonics and trailing blanks are compared in order.
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QStringList texts;
        for (QAction *a : w.mnuMain->actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"&Resume", "&Stop", "&Play", "Convert Selected Item",
                                     "&Copy URL to Clipboard    ", "&Delete", "&Location"}));
    }

    void navigation()
    {
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(w.Load());
        // After Load the download page is the one shown; the guide button swaps in the guide
        // image, hides the download frame and its buttons and unchecks the download button, and
        // the download button swaps back.
        QVERIFY(w.BtnDownload->Checked());
        QVERIFY(w.frameDownload->isVisible());
        w.BtnGUIDE->click();
        QVERIFY(w.ImgGUIDE->isVisible());
        QVERIFY(!w.frameDownload->isVisible());
        QVERIFY(!w.SpeedBtnStart->isVisible());
        QVERIFY(!w.BtnDownload->Checked());
        w.BtnDownload->click();
        QVERIFY(w.SpeedBtnLocation->isVisible());
        QVERIFY(!w.ImgGUIDE->isVisible());
    }
};

QTEST_MAIN(TestJobList)
#include "tst_joblist.moc"
