// The scheduler and the job commands with real downloads from a slow local
// server, so that jobs overlap. Whatever the order of events, a slot is taken
// once and given back once.
#include "common/MainWindowHarness.h"
#include "common/HttpServer.h"
#include "common/MediaClip.h"

#include "convert/frmConvertnew.h"
#include "detection/MediaRecognizer.h"
#include "shell/OfferQueue.h"

#include "download/DownloadEngine.h"
#include "download/frmDownload.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "shell/frmMain.h"
#include "ui/PictureButton.h"

#include <QAction>
#include <QCheckBox>
#include <QMouseEvent>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Holds one main window and one options dialog for every test. init sets the job limit back to
// one, and cleanup waits for all jobs to end and then deletes every row, so each test starts with
// an empty list and no slot taken.
class TestScheduler : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Folder filled in by the harness where downloads and conversions land; the tests put a row's
    // Name straight after it to find the output file.
    QString m_target;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    testing::HttpServer m_server;
    // Text of each message box shown, in order, recorded by the handler installed in initTestCase
    // and cleared before each test.
    QStringList m_prompts;
    // Answer each message box gets; only exitPromptCountsUnfinishedRows changes it, and it sets
    // Yes again at its end.
    platform::MsgResult m_answer = platform::MsgResult::Yes;

    AppContext &ctx() { return m_main->Context(); }
    JobListModel *jobs() { return m_main->Jobs(); }
    // Status column of the row with this key.
    QString status(const QString &key) { return jobs()->Field(key, Status); }

    // Offers a URL and confirms it; returns the new row's key.
    QString add(const QString &path)
    {
        // The offer window is confirmed at once, so its row is appended last; add returns
        // KeyAt(Count() - 1) on that basis.
        frmDownload *w = m_main->OpenDownloadWindow(m_server.url(path), 1000);
        w->Downloader2->SetRetryBaseMs(5); // a failing server fails the job within the test's patience
        w->CmdStartDownload_Click();
        return jobs()->KeyAt(jobs()->Count() - 1);
    }
    // A file big and slow enough to be running for a few seconds.
    QString slow(const QString &name) { return QStringLiteral("/p/400000/40/100/") + name; }
    // The first number is the body size the tests check: 20000 bytes for fast files, while a slow
    // file's partial copy is checked as smaller than 400000.
    QString fast(const QString &name) { return QStringLiteral("/f/20000/") + name; }

    // The combo's index is n - 1, so setJobs(3) picks the third entry; SettingChanged applies it,
    // and raisingTheLimitStartsWaitingJobsInOrder shows it can start pending jobs on the spot.
    void setJobs(int n)
    {
        m_options->cboJobs->setCurrentIndex(n - 1);
        m_main->SettingChanged();
    }
    // Counts rows in a working state: either still connecting or showing a percentage.
    int running()
    {
        int n = 0;
        for (int i = 0; i < jobs()->Count(); ++i) {
            const QString s = jobs()->FieldAt(i, Status);
            // The bool adds 1 for a working row and 0 otherwise.
            n += s.contains(QLatin1Char('%')) || s == JobStatus::Connecting();
        }
        return n;
    }
    // The count of taken slots is exactly the windows that hold one.
    bool slotsBalance()
    {
        // Every JobWindow under the main window is checked, hidden ones too, so a slot held by a
        // window nobody sees still counts.
        const auto windows = m_main->findChildren<JobWindow *>();
        const auto holders = std::count_if(windows.begin(), windows.end(),
                                           [](JobWindow *w) { return w->HoldsSlot(); });
        if (holders == ctx().ProcessCount)
            return true;
        // Both counts go to the log so a failed balance shows which side is ahead.
        qWarning("ProcessCount %d, windows holding a slot %d", int(ctx().ProcessCount), int(holders));
        return false;
    }
    QString convert(const QString &input, const QString &preset)
    {
        // Fills in the input, preset and output folder and clicks Convert; like add, it returns
        // the key of the row appended last.
        auto *w = new frmConvertnew(ctx(), m_main.get(), m_main.get());
        w->txtInputFile->setText(input);
        w->ComboConvertType->setCurrentText(preset);
        w->txtOutputPath->setText(m_target);
        w->btnConvert_Click();
        return jobs()->KeyAt(jobs()->Count() - 1);
    }
    // Finished, cancelled and failed rows all count as ended; only running, pending or connecting
    // rows keep this false.
    bool allEnded()
    {
        for (int i = 0; i < jobs()->Count(); ++i) {
            const QString s = jobs()->FieldAt(i, Status);
            if (JobStatus::IsRunning(s) || JobStatus::IsPending(s) || s == JobStatus::Connecting())
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // HOME points into the temporary folder so the program's settings and files stay out of
        // the real home folder.
        qputenv("HOME", m_tmp.path().toUtf8());
        // No dialog is shown: each message box records its text and returns m_answer.
        platform::SetMessageHandler([this](auto, auto, const QString &text, auto) {
            m_prompts << text;
            return m_answer;
        });
        QVERIFY(testing::StartMainWindow(m_tmp, m_target, m_options, m_main));
    }
    void init()
    {
        // Most tests need a single slot so that a second job has to wait.
        setJobs(1);
        m_prompts.clear();
    }
    void cleanup()
    {
        // Every job has ended: no slot is held and no window works.
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(), 20000);
        QVERIFY(slotsBalance());
        QCOMPARE(ctx().ProcessCount, qint16(0));
        // A working window may linger hidden for a while; a null QPointer counts as gone.
        QTRY_VERIFY(ctx().WorkingForms.isEmpty() || std::all_of(ctx().WorkingForms.begin(), ctx().WorkingForms.end(),
                                                                 [](const QPointer<QWidget> &w) { return !w || w->isHidden(); }));
        // Each CmdDelete removes the selected row, so selecting row 0 each time empties the list.
        while (jobs()->Count() > 0) {
            m_main->SelectJob(jobs()->KeyAt(0));
            m_main->CmdDelete();
        }
        // Windows leave WorkingForms through the event loop, hence the waiting check.
        QTRY_VERIFY(ctx().WorkingForms.isEmpty());
        QCOMPARE(ctx().ProcessCount, qint16(0));
    }

    void secondWaitsThenStartsByItself()
    {
        const QString a = add(slow(QStringLiteral("a.flv")));
        const QString b = add(fast(QStringLiteral("b.flv")));
        // Depending on how fast the server answers, the first job is either still connecting or
        // already showing a percentage.
        QVERIFY(status(a) == JobStatus::Connecting() || status(a).contains(QLatin1Char('%')));
        // With one slot the second job must wait.
        QCOMPARE(status(b), JobStatus::Pending());
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QTRY_COMPARE_WITH_TIMEOUT(status(a), JobStatus::Finished(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(status(b), JobStatus::Finished(), 20000);
        // The whole 20000-byte body reached the target folder.
        QCOMPARE(QFileInfo(m_target + jobs()->Field(b, Name)).size(), 20000);
    }

    void stopRunningStartsThePendingOne()
    {
        const QString a = add(slow(QStringLiteral("a.flv")));
        const QString b = add(slow(QStringLiteral("b.flv")));
        QTRY_VERIFY(status(a).contains(QLatin1Char('%')));
        m_main->SelectJob(a);
        // The freed slot passes to b synchronously: the checks below run without waiting.
        m_main->CmdStop();
        QCOMPARE(status(a), JobStatus::Cancelled());
        QVERIFY(status(b) == JobStatus::Connecting() || status(b).contains(QLatin1Char('%')));
        // Still one slot: a gave its slot back and b took it, so the count is unchanged.
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QCOMPARE(running(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(b), JobStatus::Finished(), 20000);
        // The stopped one stays stopped, its partial file on disk.
        QCOMPARE(status(a), JobStatus::Cancelled());
        // Smaller than the 400000-byte body: the download stopped partway.
        QVERIFY(QFileInfo(m_target + jobs()->Field(a, Name)).size() < 400000);
    }

    void stopWhileConnecting()
    {
        // A URL the test expects to stay Connecting until it is stopped.
        const QString a = add(QStringLiteral("/b?silent=1&x=.flv"));
        QCOMPARE(status(a), JobStatus::Connecting());
        m_main->SelectJob(a);
        m_main->CmdStop();
        QCOMPARE(status(a), JobStatus::Cancelled());
        // A stop during connecting gives the slot back at once.
        QCOMPARE(ctx().ProcessCount, qint16(0));
        // Lets pending events run, so a late answer on the stopped connection would show up as a
        // changed status.
        QTest::qWait(300);
        QCOMPARE(status(a), JobStatus::Cancelled());
    }

    void startOnAConnectingRowKeepsItsSlot()
    {
        const QString a = add(QStringLiteral("/b?silent=1&x=.flv"));
        QCOMPARE(status(a), JobStatus::Connecting());
        QVERIFY(slotsBalance());
        m_main->SelectJob(a);
        // Start on a row that is already connecting must not take a second slot.
        m_main->CmdStart();
        QCOMPARE(status(a), JobStatus::Connecting());
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QVERIFY(slotsBalance());
        m_main->SelectJob(a);
        m_main->CmdStop();
        QVERIFY(slotsBalance());
        // The row is still selected from the SelectJob just above.
        m_main->CmdDelete();
        QVERIFY(slotsBalance());
        // With one slot, a leaked slot would leave this one pending for good.
        const QString b = add(fast(QStringLiteral("after.flv")));
        // With a leaked slot and a limit of one, b could never start and the wait below would time
        // out.
        QVERIFY(slotsBalance());
        QTRY_COMPARE_WITH_TIMEOUT(status(b), JobStatus::Finished(), 20000);
        QVERIFY(slotsBalance());
    }

    void raisingTheLimitStartsWaitingJobsInOrder()
    {
        QStringList keys;
        // Five slow jobs under a limit of one: r0 runs and r1 to r4 wait.
        for (const char *name : {"r0.flv", "r1.flv", "r2.flv", "r3.flv", "r4.flv"})
            keys << add(slow(QString::fromLatin1(name)));
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QVERIFY(slotsBalance());
        // Raising the limit to 3 fills the two new slots from the front of the queue: r1 and r2
        // start, r3 and r4 stay pending.
        setJobs(3);
        QCOMPARE(ctx().ProcessCount, qint16(3));
        QVERIFY(slotsBalance());
        for (int i = 1; i < 3; ++i)
            QVERIFY2(!JobStatus::IsPending(status(keys[i])), qPrintable(status(keys[i])));
        QCOMPARE(status(keys[3]), JobStatus::Pending());
        QCOMPARE(status(keys[4]), JobStatus::Pending());
        // A lowered limit stops nothing; freed slots are simply not refilled.
        setJobs(1);
        QCOMPARE(ctx().ProcessCount, qint16(3));
        QVERIFY(slotsBalance());
        // After lowering to 1 with three jobs running, r3 can start only once all three have ended
        // and the count drops below one; r4 then waits for r3.
        for (const QString &k : keys)
            QTRY_COMPARE_WITH_TIMEOUT(status(k), JobStatus::Finished(), 30000);
        QVERIFY(slotsBalance());
    }

    void conversionsEndWhenTheirConverterEnds()
    {
        // A short conversion started first ends while a longer one started
        // after it still runs, and gives its slot back at once.
        const QString shortClip = m_tmp.filePath(QStringLiteral("short.mp4"));
        // The long clip is made bigger than the default one, so its conversion outlasts the short
        // one.
        const QString longClip = m_tmp.filePath(QStringLiteral("long.mp4"));
        QVERIFY(testing::MakeClip(shortClip));
        QVERIFY(testing::MakeClip(longClip, 90, QStringLiteral("640x480")));
        // Two slots, so both conversions run at once.
        setJobs(2);
        const QString s = convert(shortClip, QStringLiteral("WAV - Waveform Audio (*.wav)"));
        QVERIFY(slotsBalance());
        const QString l = convert(longClip, QStringLiteral("iPod 5.5G MPEG-4 AVC Video (*.mp4)"));
        QCOMPARE(ctx().ProcessCount, qint16(2));
        QVERIFY(slotsBalance());
        QTRY_COMPARE_WITH_TIMEOUT(status(s), JobStatus::Finished(), 30000);
        // The long conversion must still be working when the short one has ended.
        QVERIFY2(status(l) != JobStatus::Finished(), qPrintable(status(l)));
        // The short conversion gave its slot back when its converter ended, not when the long one
        // did.
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QVERIFY(slotsBalance());
        QTRY_COMPARE_WITH_TIMEOUT(status(l), JobStatus::Finished(), 120000);
        QCOMPARE(ctx().ProcessCount, qint16(0));
        QVERIFY(slotsBalance());
        QVERIFY(QFileInfo(m_target + jobs()->Field(s, Name)).size() > 0);
        QVERIFY(QFileInfo(m_target + jobs()->Field(l, Name)).size() > 0);
    }

    void offersWaitTheirTurn()
    {
        // Collects the URLs of shown offer windows; hidden ones are waiting their turn or are
        // done.
        auto visibleOffers = [this] {
            QStringList urls;
            for (frmDownload *w : m_main->findChildren<frmDownload *>())
                if (w->isVisible())
                    urls << w->lblURL->text();
            return urls;
        };
        QStringList urls;
        // Eight offers, more than can be shown at once.
        for (int i = 0; i < 8; ++i)
            urls << m_server.url(fast(QStringLiteral("offer%1.flv").arg(i)));
        for (const QString &u : urls)
            emit m_main->Recognizer()->OpenDownloadWindow(u, 20000);
        emit m_main->Recognizer()->OpenDownloadWindow(urls[5], 20000); // already waiting
        // Only the first three are shown, in the order they were offered.
        QCOMPARE(visibleOffers(), urls.mid(0, 3));
        // Answering one lets the next in; Download and Cancel alike.
        for (frmDownload *w : m_main->findChildren<frmDownload *>())
            if (w->isVisible() && w->lblURL->text() == urls[0])
                w->CmdStartDownload_Click();
        // The answered window is gone and the first waiting offer, urls[3], takes its place.
        QTRY_COMPARE(visibleOffers().size(), 3);
        QVERIFY(visibleOffers().contains(urls[3]));
        // Closing counts as an answer: each close lets a waiting offer in, and processEvents shows
        // it before the next pass, until none are left.
        while (!visibleOffers().isEmpty()) {
            for (frmDownload *w : m_main->findChildren<frmDownload *>())
                if (w->isVisible())
                    w->close();
            QCoreApplication::processEvents();
        }
        // Both counts are zero: the offer sent twice left no extra entry in the queue.
        QCOMPARE(m_main->Offers()->OpenCount(), 0);
        QCOMPARE(m_main->Offers()->WaitingCount(), 0);
    }

    void stopOnPendingChangesNothing()
    {
        const QString a = add(slow(QStringLiteral("a.flv")));
        const QString b = add(fast(QStringLiteral("b.flv")));
        m_main->SelectJob(b);
        m_main->CmdStop();
        // Stop on a row that never started leaves it pending and frees no slot.
        QCOMPARE(status(b), JobStatus::Pending());
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QTRY_COMPARE_WITH_TIMEOUT(status(b), JobStatus::Finished(), 20000);
        // a only holds the slot that keeps b pending.
        Q_UNUSED(a);
    }

    void deleteRunningAndPending()
    {
        const QString a = add(slow(QStringLiteral("a.flv")));
        const QString b = add(slow(QStringLiteral("b.flv")));
        const QString c = add(fast(QStringLiteral("c.flv")));
        // Two slow jobs ahead of it, so c waits behind b.
        QCOMPARE(status(c), JobStatus::Pending());
        // The pending one goes; the running one is untouched.
        m_main->SelectJob(b);
        // Deleting a pending row takes no slot back, because it held none.
        m_main->CmdDelete();
        QCOMPARE(jobs()->RowOfKey(b), -1);
        QCOMPARE(ctx().ProcessCount, qint16(1));
        // The running one goes; its slot passes to the next pending row.
        QTRY_VERIFY(status(a).contains(QLatin1Char('%')));
        m_main->SelectJob(a);
        // a held the slot; deleting it passes the slot to c, the next pending row, so the count
        // stays 1.
        m_main->CmdDelete();
        QCOMPARE(jobs()->RowOfKey(a), -1);
        QCOMPARE(ctx().ProcessCount, qint16(1));
        // State the toolbar is expected to show once the selected row is gone.
        QVERIFY(!m_main->SpeedBtnDelete->isEnabled());
        QVERIFY(m_main->SpeedBtnLocation->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(status(c), JobStatus::Finished(), 20000);
    }

    void startOnFinishedRestartsUnderTheSameRow()
    {
        // Three slots, so the restart does not wait behind other jobs.
        setJobs(3);
        const QString a = add(fast(QStringLiteral("again.flv")));
        QTRY_COMPARE(status(a), JobStatus::Finished());
        const QString name = jobs()->Field(a, Name);
        // With the file removed, the size check below proves the restart downloaded it again.
        QFile::remove(m_target + name);
        const int rows = jobs()->Count();
        m_main->SelectJob(a);
        m_main->CmdStart();
        QTRY_COMPARE(status(a), JobStatus::Finished());
        // The restart reuses the row: same count of rows and same name.
        QCOMPARE(jobs()->Count(), rows);
        QCOMPARE(jobs()->Field(a, Name), name);
        QCOMPARE(QFileInfo(m_target + name).size(), 20000);
    }

    void failedJobRetriesWithStart()
    {
        // A server error; the 5 ms retry base lets the job fail within the wait below.
        const QString a = add(QStringLiteral("/b?status=500&x=.flv"));
        QTRY_VERIFY(JobStatus::IsFailed(status(a)));
        QCOMPARE(ctx().ProcessCount, qint16(0));
        // Double-clicking a failed row maps to Start.
        QCOMPARE(int(JobStatus::ForDoubleClick(status(a))), int(JobStatus::DoubleClickCommand::Start));
        // The row's URL is changed, and the Start below is expected to fetch this new one under
        // the same row.
        jobs()->SetField(a, URL, m_server.url(fast(QStringLiteral("fixed.flv"))));
        m_main->SelectJob(a);
        m_main->CmdStart();
        QTRY_COMPARE(status(a), JobStatus::Finished());
    }

    void copyUrlAndMenuSteps()
    {
        const QString a = add(fast(QStringLiteral("copy.flv")));
        QTRY_COMPARE(status(a), JobStatus::Finished());
        m_main->SelectJob(a);
        // Copy URL puts the row's URL on the clipboard.
        m_main->mnuCopyURL->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), jobs()->Field(a, URL));
        m_main->mnuDelete->trigger();
        QCOMPARE(jobs()->RowOfKey(a), -1);
        QVERIFY(!m_main->mnuResume->isEnabled());
        QVERIFY(!m_main->mnuLocation->isEnabled());
    }

    void exitPromptCountsUnfinishedRows()
    {
        const QString a = add(slow(QStringLiteral("a.flv")));
        const QString b = add(fast(QStringLiteral("b.flv")));
        QTRY_VERIFY(status(a).contains(QLatin1Char('%')));
        // Answering No to the exit prompt makes close() return false and keeps the window open.
        m_answer = platform::MsgResult::No;
        QVERIFY(!m_main->close());
        // Exactly one prompt; its two lines are joined by a CR LF pair.
        QCOMPARE(m_prompts, QStringList{QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?")});
        QVERIFY(m_main->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(status(b), JobStatus::Finished(), 20000);
        // Sets the default answer back for the tests that follow.
        m_answer = platform::MsgResult::Yes;
    }

    void hoverRuleAndTrayEntry()
    {
        const QString a = add(fast(QStringLiteral("h.flv")));
        QTRY_COMPARE(status(a), JobStatus::Finished());
        m_main->SelectJob(a);
        QVERIFY(m_main->SpeedBtnStart->isEnabled());
        QTest::mouseMove(m_main.get(), QPoint(420, 110));
        QMouseEvent move(QEvent::MouseMove, QPointF(420, 110), QPointF(420, 110), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // At (420, 110) Start stays enabled for the selected finished row.
        QCoreApplication::sendEvent(m_main.get(), &move);
        QVERIFY(m_main->SpeedBtnStart->isEnabled());
        QMouseEvent gap(QEvent::MouseMove, QPointF(300, 110), QPointF(300, 110), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // At (300, 110) Start, Delete and Resume turn off while Location stays on; selecting the
        // row again turns Start back on.
        QCoreApplication::sendEvent(m_main.get(), &gap);
        QVERIFY(!m_main->SpeedBtnStart->isEnabled());
        QVERIFY(!m_main->SpeedBtnDelete->isEnabled());
        QVERIFY(m_main->SpeedBtnLocation->isEnabled());
        QVERIFY(!m_main->mnuResume->isEnabled());
        m_main->SelectJob(a);
        QVERIFY(m_main->SpeedBtnStart->isEnabled());

        // The tray entry switches recognition and the dialog's box together.
        m_options->cmdApply->setEnabled(false);
        // Apply was disabled first so the checks can show the tray toggle does not mark the dialog
        // as changed.
        QVERIFY(m_main->mnuEnableSniffer->isChecked());
        // One trigger turns recognition off and clears the dialog's box together.
        m_main->mnuEnableSniffer->trigger();
        QVERIFY(!ctx().bEnableVideoMonitor);
        QVERIFY(!m_options->chkEnableEngine->isChecked());
        // Apply stays disabled: the tray change needs no applying.
        QVERIFY(!m_options->cmdApply->isEnabled());
        m_main->mnuEnableSniffer->trigger();
        QVERIFY(ctx().bEnableVideoMonitor);
    }
};

QTEST_MAIN(TestScheduler)
#include "tst_scheduler.moc"
