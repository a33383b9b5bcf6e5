// The main window without a mouse and at a glance: the job list's keys, the
// picture buttons' focus, keys and names, the progress bar in the Status
// cell, the tray tooltip, and the guide page the Sites button opens.
#include "common/OpenedUrls.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "platform/MessageBox.h"
#include "platform/ShellOpen.h"
#include "settings/frmOptions.h"
#include "shell/frmMain.h"
#include "ui/PictureButton.h"
#include "ui/StatusDelegate.h"
#include "ui/TrayIcon.h"

#include <QAccessible>
#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// Each test builds its own frmOptions and frmMain over one temporary directory. initTestCase
// points the home and config folders there, answers every message box with Yes, and records file
// URL opens and open-with picks, so that "played" and "guide opened" can be seen without starting
// any other program.
class TestAccess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Every file: URL passed to QDesktopServices while the handler is installed. Tests clear it
    // just before the key press they check, so a count or a contains reflects only that press.
    testing::OpenedUrls m_opened;
    // Paths handed to the open-with picker. A job counts as played if its file shows up here or in
    // m_opened, because playing may take either way.
    QStringList m_picked;

    // The window loaded and shown, its monitor start held back.
    static bool load(frmMain &w)
    {
        // A failed Load returns false at once, so the caller's QVERIFY stops the test before any
        // timer is touched.
        if (!w.Load())
            return false;
        w.tmrStart->stop();
        w.activateWindow();
        // qWaitForWindowActive returns false on timeout. Key clicks and Tab focus moves need the
        // window active.
        return QTest::qWaitForWindowActive(&w);
    }

    // The job's file name is its key plus ".mp4". With Path set to the temporary folder,
    // jobListKeys finds job "second" at "<tmp>/second.mp4". Status is set after the job is added.
    static void addJob(frmMain &w, const QString &key, const QString &status)
    {
        w.Jobs()->AddJob(key, key + QStringLiteral(".mp4"));
        w.Jobs()->SetField(key, Status, status);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Both variables point into the temporary directory, so any settings read or written
        // during the run land there.
        qputenv("HOME", m_tmp.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toUtf8());
        // Every message box gets Yes at once, so a confirmation, such as one for Delete, never
        // waits for a user.
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Yes; });
        // file: URLs go to m_opened's "open" slot instead of a real program. cleanupTestCase
        // removes the handler again.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
        // The picker only records the path it was offered and returns an empty string.
        platform::SetOpenWithPicker([this](const QString &path) {
            m_picked << path;
            return QString();
        });
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        platform::SetOpenWithPicker(nullptr);
    }

    // Each row gives the second job's status, one key with its modifiers, and the single outcome
    // expected. The "nothing" row expects none of the three outcomes and no menu.
    void jobListKeys_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expect"); // "removed", "played", "menu"

        QTest::newRow("Delete removes the job") << JobStatus::Cancelled() << int(Qt::Key_Delete) << 0 << "removed";
        QTest::newRow("Return plays a finished job") << JobStatus::Finished() << int(Qt::Key_Return) << 0 << "played";
        // Enter comes from the keypad, so it carries KeypadModifier as a real keypad press would.
        QTest::newRow("Enter plays a finished job") << JobStatus::Finished() << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "played";
        QTest::newRow("Shift+F10 opens the job menu") << JobStatus::Cancelled() << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "menu";
        QTest::newRow("the Menu key opens the job menu") << JobStatus::Finished() << int(Qt::Key_Menu) << 0 << "menu";
        QTest::newRow("F10 alone does nothing") << JobStatus::Cancelled() << int(Qt::Key_F10) << 0 << "nothing";
    }

    // Two jobs are added and row 1 ("second") is selected before one key goes to the list. Every
    // outcome is then checked both ways: removal, playing and the menu may each happen only in its
    // own row, and "first" must stay at row 0 each time.
    void jobListKeys()
    {
        QFETCH(QString, status);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expect);

        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(load(w));
        addJob(w, QStringLiteral("first"), JobStatus::Downloading(10));
        addJob(w, QStringLiteral("second"), status);
        // The trailing slash makes the played file tmp + "/second.mp4", the same path built after
        // the key press.
        w.Jobs()->SetField(QStringLiteral("second"), Path, m_tmp.path() + QLatin1Char('/'));
        w.SelectJob(QStringLiteral("second"));
        // Cleared after setup, so nothing opened while loading or adding jobs counts as played.
        m_opened.urls.clear();
        m_picked.clear();

        QTest::keyClick(w.listviewDownload, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        const QString file = m_tmp.path() + QStringLiteral("/second.mp4");
        const bool played = m_opened.urls.contains(QUrl::fromLocalFile(file)) || m_picked.contains(file);
        QCOMPARE(w.Jobs()->RowOfKey(QStringLiteral("second")) < 0, expect == QLatin1String("removed"));
        // The key must act only on the selected job; "first" is never removed or moved.
        QCOMPARE(w.Jobs()->RowOfKey(QStringLiteral("first")), 0);
        QCOMPARE(played, expect == QLatin1String("played"));
        if (expect == QLatin1String("menu")) {
            // QTRY polls, since the popup may appear after the key event has returned.
            QTRY_VERIFY(w.mnuMain->isVisible());
            // At the selected row, with that row's commands.
            const QRect row = w.listviewDownload->visualRect(w.Jobs()->index(1, 0));
            // The point one pixel below and right of the row's bottom-left corner, in global
            // coordinates, must lie inside the menu. This shows the menu opens at the row and not
            // at the mouse pointer.
            QVERIFY(w.mnuMain->geometry().contains(
                w.listviewDownload->viewport()->mapToGlobal(row.bottomLeft()) + QPoint(1, 1)));
            QVERIFY(w.mnuDelete->isEnabled());
            w.mnuMain->hide();
        } else {
            QVERIFY(!w.mnuMain->isVisible());
        }
    }

    void tabAndSpacePressAPictureButton()
    {
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(load(w));
        w.listviewDownload->setFocus();
        QTRY_VERIFY(w.listviewDownload->hasFocus());
        // Taken while the list still has the focus, to compare with the button's look once it has
        // it.
        const QImage before = w.BtnSites->grab().toImage();
        int tabs = 0;
        // At most 30 Tab presses from the list. If the button is never reached, the loop ends and
        // the QCOMPARE below fails instead of looping forever.
        while (QApplication::focusWidget() != w.BtnSites && tabs++ < 30)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.BtnSites);
        // The focus shows.
        QVERIFY(w.BtnSites->grab().toImage() != before);

        m_opened.urls.clear();
        QTest::keyClick(w.BtnSites, Qt::Key_Space);
        // One press opens exactly one URL.
        QCOMPARE(m_opened.urls.size(), 1);
        const QUrl guide = m_opened.urls.first();
        // The Sites button opens guide.html at its "sites" fragment.
        QCOMPARE(guide.fileName(), QStringLiteral("guide.html"));
        QCOMPARE(guide.fragment(), QStringLiteral("sites"));

        // Enter presses it as well; a locked button takes no key.
        QTest::keyClick(w.BtnSites, Qt::Key_Return);
        QCOMPARE(m_opened.urls.size(), 2);
        // Once locked, neither Space nor Return opens anything, so the count stays at 2.
        w.BtnSites->SetLocked(true);
        QTest::keyClick(w.BtnSites, Qt::Key_Space);
        QTest::keyClick(w.BtnSites, Qt::Key_Return);
        QCOMPARE(m_opened.urls.size(), 2);
    }

    // Reads guide.html from the folder named by STRIMBLE_APP_DIR. It requires an element with id
    // "sites", and each src attribute must name an existing file relative to that folder. At least
    // one picture is required, so a page with no matches does not pass.
    void guidePageHasTheSitesSectionAndItsPictures()
    {
        // The page as built into the program folder.
        const QString app = qEnvironmentVariable("STRIMBLE_APP_DIR") + QLatin1Char('/');
        QFile page(app + QStringLiteral("guide.html"));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QString html = QString::fromUtf8(page.readAll());
        QVERIFY(html.contains(QStringLiteral("id=\"sites\"")));
        // Captures the quoted value of every src attribute. The value is joined to the folder as
        // it stands.
        QRegularExpression src(QStringLiteral("src=\"([^\"]+)\""));
        int pictures = 0;
        for (const QRegularExpressionMatch &m : src.globalMatch(html)) {
            QVERIFY2(QFileInfo(app + m.captured(1)).isFile(), qPrintable(m.captured(1)));
            ++pictures;
        }
        QVERIFY(pictures > 0);
    }

    // The list alternates object name and expected accessible name. The loop steps by two, making
    // one row per button, named after the object.
    void buttonNames_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        const QStringList names{"btnMinimize", "Minimise", "btnExit", "Close", "BtnGUIDE", "Guide",
                                "BtnDownload", "Download", "BtnConvert", "Convert", "BtnOptions", "Options",
                                "BtnAbout", "About", "BtnSites", "Sites", "SpeedBtnStart", "Start",
                                "SpeedBtnStop", "Stop", "SpeedBtnDelete", "Delete", "SpeedBtnLocation", "Location"};
        for (int i = 0; i < names.size(); i += 2)
            QTest::newRow(qPrintable(names.at(i))) << names.at(i) << names.at(i + 1);
    }

    // The window is built but not loaded or shown. The button is found by object name; its
    // accessible name is compared, and Tab must be part of its focus policy.
    void buttonNames()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        auto *b = w.findChild<PictureButton *>(button);
        QVERIFY(b);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
        // A bit test, so StrongFocus, which includes TabFocus, also passes.
        QVERIFY(b->focusPolicy() & Qt::TabFocus);
    }

    void progressBar_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("bar");
        QTest::newRow("downloading 50%") << JobStatus::Downloading(50) << true;
        QTest::newRow("converting 50%") << JobStatus::Converting(50) << true;
        QTest::newRow("finished") << JobStatus::Finished() << false;
        QTest::newRow("pending") << JobStatus::Pending() << false;
    }

    void progressBar()
    {
        QFETCH(QString, status);
        QFETCH(bool, bar);
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(load(w));
        // At 400 px the 40% and 60% sample points fall 160 and 240 px into the cell.
        w.listviewDownload->header()->resizeSection(Status, 400);
        addJob(w, QStringLiteral("job"), status);
        // Without a selection, no highlight paints over the cell colour being sampled.
        w.listviewDownload->clearSelection();
        const QRect cell = w.listviewDownload->visualRect(w.Jobs()->index(0, Status));
        QVERIFY(cell.width() == 400);
        const QImage shot = w.listviewDownload->viewport()->grab().toImage();
        // Well clear of the text, on either side of the half-way mark.
        const int y = cell.center().y();
        // At 50% a bar would fill the cell up to 200 px. So x=160 is inside the bar and x=240 lies
        // beyond it. Rows without a bar must not show the bar colour at 160, and no row may show
        // it at 240.
        const QColor inside = shot.pixelColor(cell.left() + cell.width() * 40 / 100, y);
        const QColor beyond = shot.pixelColor(cell.left() + cell.width() * 60 / 100, y);
        QCOMPARE(inside == StatusDelegate::BarColor(), bar);
        QVERIFY(beyond != StatusDelegate::BarColor());

        // The cell's text and what a screen reader hears stay the status text.
        QCOMPARE(w.Jobs()->index(0, Status).data().toString(), status);
        // The accessible cell (0, Status) must give the status text as its Name, so the bar adds
        // nothing to what is read out.
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(w.listviewDownload);
        QVERIFY(view && view->tableInterface());
        QAccessibleInterface *c = view->tableInterface()->cellAt(0, Status);
        QVERIFY(c);
        QCOMPARE(c->text(QAccessible::Name), status);
    }

    // Downloading and converting jobs count as running, pending ones as waiting, and finished or
    // failed ones as neither. The monitor line follows mnuEnableSniffer after its click handler
    // runs.
    void trayToolTip()
    {
        frmOptions options(m_tmp.path());
        frmMain w(&options, m_tmp.path() + QLatin1Char('/'), QString());
        QVERIFY(load(w));
        // The check state is set first and then the handler is called directly, the order a click
        // would give.
        w.mnuEnableSniffer->setChecked(true);
        w.mnuEnableSniffer_Click();
        addJob(w, QStringLiteral("a"), JobStatus::Downloading(5));
        addJob(w, QStringLiteral("b"), JobStatus::Converting(70));
        addJob(w, QStringLiteral("c"), JobStatus::Pending());
        addJob(w, QStringLiteral("d"), JobStatus::Finished());
        // a and b are running, c is waiting, and d is not counted: "2 running, 1 waiting".
        QCOMPARE(w.TaskBarIcon1->ToolTip(),
                 QStringLiteral("Tarnwick Strimble\n2 running, 1 waiting\nBrowser monitor: on"));
        // Once a has failed, only b is running. Removing c afterwards leaves no job waiting.
        w.Jobs()->SetField(QStringLiteral("a"), Status, JobStatus::Failed(QStringLiteral("gone")));
        w.mnuEnableSniffer->setChecked(false);
        w.mnuEnableSniffer_Click();
        QCOMPARE(w.TaskBarIcon1->ToolTip(),
                 QStringLiteral("Tarnwick Strimble\n1 running, 1 waiting\nBrowser monitor: off"));
        w.Jobs()->RemoveKey(QStringLiteral("c"));
        QCOMPARE(w.TaskBarIcon1->ToolTip(),
                 QStringLiteral("Tarnwick Strimble\n1 running, 0 waiting\nBrowser monitor: off"));
    }
};

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
