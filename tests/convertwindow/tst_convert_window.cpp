// The convert window against the real converter and real files: its layout
// and lists, admission, a conversion to the end, restart, stop and failures.
#include "common/MediaClip.h"
#include "common/MainWindowHarness.h"
#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/frmConvertnew.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "shell/frmMain.h"
#include "ui/PictureButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Format texts as listed in the format combo, used to pick a preset and as the expected default
// choices.
const QString kAvi = QStringLiteral("AVI - DivX Video (*.avi)");
const QString kMp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
const QString kMov = QStringLiteral("MOV - QuickTime (*.mov)");

// The children of a process, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    // Scans every /proc entry; entries without a readable stat file are skipped.
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // Splitting after the ')' that closes the command name leaves a leading empty field, then
        // the state, so field 2 is the parent pid.
        const QList<QByteArray> f = stat.readAll().split(')').value(1).split(' ');
        if (f.value(2).toLongLong() == pid)
            found << entry.toLongLong();
    }
    return found;
}

// Runs `answer` on the file dialog once it is open (it runs modally inside
// the window's handler).
void whenDialogOpens(const std::function<void(QFileDialog *)> &answer)
{
    // The click that opens the dialog does not return until it closes, so a parentless 10 ms timer
    // polls from inside the dialog's own loop and deletes itself once it has answered.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // The timer is stopped before answering, so the answer runs once even if the dialog stays
        // open a moment longer.
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start();
}

} // namespace

class TestConvertWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_target; // download folder, ending in "/"
    QString m_clip;   // a real two-second clip
    QString m_longClip; // two minutes, to be stopped well before its end
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    // Counts every box shown; the failure case resets it and compares against the expected count.
    int m_messages = 0;

    AppContext &ctx() { return m_main->Context(); }
    JobListModel *jobs() { return m_main->Jobs(); }
    QString field(const QString &key, JobField f) { return jobs()->Field(key, f); }
    QString lastKey() { return jobs()->KeyAt(jobs()->Count() - 1); }

    // The combo row is max - 1 and the context stores AllowedProcess as max - 1 too, so
    // allowJobs(5) gives AllowedProcess 4.
    void allowJobs(int max)
    {
        m_options->cboJobs->setCurrentIndex(max - 1);
        m_main->SettingChanged();
        QCOMPARE(ctx().AllowedProcess, qint16(max - 1));
    }

    QPointer<frmConvertnew> open(const QString &input = QString())
    {
        // Parented to the main window so cleanup's findChildren sees any leftover; the QPointer
        // turns null once the window deletes itself, which the cases wait for.
        auto *w = new frmConvertnew(ctx(), m_main.get(), m_main.get());
        if (!input.isEmpty())
            w->txtInputFile->setText(input);
        w->show();
        return w;
    }

    // What the main window's Start does for a conversion row.
    QPointer<frmConvertnew> restart(const QString &key)
    {
        // IsResume and FileKey make the window reuse the existing row instead of adding one; it
        // stays hidden and starts through btnConvert_Click directly.
        auto *w = new frmConvertnew(ctx(), m_main.get(), m_main.get());
        w->txtInputFile->setText(field(key, OrignalName));
        w->txtOutputPath->setText(field(key, Path));
        w->ComboConvertType->setCurrentText(field(key, ConvertType));
        w->IsResume = true;
        w->FileKey = key;
        w->hide();
        w->btnConvert_Click();
        return w;
    }

    // A conversion row left waiting, as all slots were taken when it was added.
    QString waitingJob(const QString &input)
    {
        const qint16 before = ctx().ProcessCount;
        // ProcessCount above AllowedProcess means no free slot, so the click queues a waiting row;
        // the count is restored right after and the new row is the last one.
        ctx().ProcessCount = ctx().AllowedProcess + 1;
        QPointer<frmConvertnew> w = open(input);
        w->btnConvert->click();
        ctx().ProcessCount = before;
        return lastKey();
    }

private slots:
    void initTestCase()
    {
        // Points HOME at the temporary directory, so anything written under the home folder lands
        // there.
        qputenv("HOME", m_tmp.path().toUtf8());
        platform::SetMessageHandler([this](auto, auto, auto, auto) {
            ++m_messages;
            return platform::MsgResult::Ok;
        });
        // The converter must be an executable file in STRIMBLE_APP_DIR, or no conversion case can
        // run.
        QVERIFY(QFileInfo(qEnvironmentVariable("STRIMBLE_APP_DIR") + QLatin1Char('/') + AVC::ConverterName()).isExecutable());
        QVERIFY(testing::StartMainWindow(m_tmp, m_target, m_options, m_main));

        m_clip = m_tmp.filePath(QStringLiteral("media/clip.mp4"));
        QVERIFY(QDir().mkpath(QFileInfo(m_clip).path()));
        QVERIFY(testing::MakeClip(m_clip));
        m_longClip = m_tmp.filePath(QStringLiteral("media/0_big.mp4"));
        // The long clip is 120 seconds at 320x240, so a conversion of it is still writing when it
        // is stopped.
        QVERIFY(testing::MakeClip(m_longClip, 120, QStringLiteral("320x240")));
    }
    void init()
    {
        // Each case starts with five jobs allowed and an empty download folder.
        allowJobs(5);
        m_options->txtDownloadPath->setText(m_target);
        QDir(m_target).removeRecursively();
        QVERIFY(QDir().mkpath(m_target));
    }
    void cleanup()
    {
        // Every test waits for its windows to go; one left over is a fault,
        // and must not spoil the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<frmConvertnew *> left = m_main->findChildren<frmConvertnew *>();
        // Leftovers are deleted before the check fails, so the next case starts without them.
        qDeleteAll(left);
        QVERIFY(left.isEmpty());
        QCOMPARE(ctx().ProcessCount, qint16(0));
        QVERIFY(ctx().WorkingForms.isEmpty());
    }

    void opensEmpty()
    {
        // The option's folder without its closing separator: the window cleans it.
        m_options->txtDownloadPath->setText(m_tmp.path() + QStringLiteral("/Downloads"));
        QPointer<frmConvertnew> w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Creat New Convert"));
        // A fixed 456x146 window: its minimum and maximum sizes are equal and it has no minimize
        // or maximize button.
        QCOMPARE(w->size(), QSize(456, 146));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QStringList labels;
        for (QLabel *l : w->findChildren<QLabel *>())
            labels << l->text();
        QCOMPARE(labels, (QStringList{"Add File:", "Format:", "Save to:"}));
        QCOMPARE(w->Command_addfile->text(), QStringLiteral("Browse"));
        QCOMPARE(w->BtnBrowse->text(), QStringLiteral("Browse"));
        QCOMPARE(w->btnConvert->text(), QStringLiteral("Convert"));
        QCOMPARE(w->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(w->txtInputFile->isReadOnly());
        QVERIFY(w->txtOutputPath->isReadOnly());

        QCOMPARE(w->txtInputFile->text(), QString());
        QCOMPARE(w->ComboConvertType->currentText(), QString());
        // The full list has 25 rows and nothing is chosen until an input is set.
        QCOMPARE(w->ComboConvertType->count(), 25);
        // m_target already ends in "/", so this also shows the cleaned folder from the option.
        QCOMPARE(w->txtOutputPath->text(), m_target);
        QVERIFY(!w->IsResume);
        QVERIFY(w->FileKey.isEmpty());

        w->btnCancel->click();
        // Cancel closes the window and it deletes itself.
        QTRY_VERIFY(!w);
    }

    void inputChoosesTheFormatList_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("format");
        const QStringList all = AVCCTL::PresetNames();
        const QStringList audio = AVCCTL::AudioPresetNames();
        // Extensions are matched regardless of case: mp3 and WMA switch to the audio list with MP3
        // chosen, wav keeps the full list with AVI.
        QTest::newRow("video") << QStringList{"/m/clip.mp4"} << all << kAvi;
        QTest::newRow("mp3") << QStringList{"/m/song.mp3"} << audio << kMp3;
        QTest::newRow("WMA in capitals") << QStringList{"/m/SONG.WMA"} << audio << kMp3;
        QTest::newRow("wav keeps the full list") << QStringList{"/m/a.wav"} << all << kAvi;
        // Once the audio list is shown a later video input keeps it; a second video keeps the full
        // list and the choice returns to AVI.
        QTest::newRow("audio list stays") << QStringList{"/m/song.mp3", "/m/clip.flv"} << audio << kMp3;
        QTest::newRow("a second video") << QStringList{"/m/a.flv", "/m/b.mp4"} << all << kAvi;
    }
    void inputChoosesTheFormatList()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, list);
        QFETCH(QString, format);
        QPointer<frmConvertnew> w = open();
        for (const QString &input : inputs) {
            // A row picked before is replaced by the list's first.
            w->ComboConvertType->setCurrentIndex(2);
            w->txtInputFile->setText(input);
        }
        QStringList rows;
        for (int i = 0; i < w->ComboConvertType->count(); ++i)
            rows << w->ComboConvertType->itemText(i);
        QCOMPARE(rows, list);
        QCOMPARE(w->ComboConvertType->currentText(), format);
        w->close();
    }

    void separatorRowSelectsTheFirst()
    {
        QPointer<frmConvertnew> w = open(m_clip);
        w->ComboConvertType->setCurrentText(QStringLiteral("WAV - Waveform Audio (*.wav)"));
        // The separator is a row of 46 dashes somewhere after the first row; choosing it jumps
        // back to row 0.
        const int separator = w->ComboConvertType->findText(QString(46, QLatin1Char('-')));
        QVERIFY(separator > 0);
        w->ComboConvertType->setCurrentIndex(separator);
        QCOMPARE(w->ComboConvertType->currentIndex(), 0);
        QCOMPARE(w->ComboConvertType->currentText(), kAvi);
        w->close();
    }

    void outputFolderIsKeptClean_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("clean") << "/data/out/" << "/data/out/";
        QTest::newRow("no closing separator") << "/data/out" << "/data/out/";
        QTest::newRow("bad characters") << "/data/a*b?c<d>e|f\\g" << "/data/a_b_c_d_e_f_g/";
        QTest::newRow("colon stays") << "/data/10:35" << "/data/10:35/";
    }
    void outputFolderIsKeptClean()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QPointer<frmConvertnew> w = open();
        // The text is read right after setText, so cleaning happens on the change itself.
        w->txtOutputPath->setText(text);
        QCOMPARE(w->txtOutputPath->text(), expected);
        w->close();
    }

    void pickers()
    {
        QPointer<frmConvertnew> w = open();
        QStringList filters;
        whenDialogOpens([&](QFileDialog *d) {
            filters = d->nameFilters();
            // Typed as a user does: a selection in the view would wait for the folder to load.
            d->setDirectory(QFileInfo(m_clip).path());
            if (auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(QFileInfo(m_clip).fileName());
            // done() is called through QDialog, where it is public; the call still reaches the
            // file dialog's override.
            static_cast<QDialog *>(d)->done(QDialog::Accepted);
        });
        w->Command_addfile->click();
        // The input picker offers exactly one filter, InputFileFilter().
        QCOMPARE(filters, QStringList{frmConvertnew::InputFileFilter()});
        QVERIFY(filters.first().startsWith(QStringLiteral("ALL Files (*.flv *.f4v *.iflv ")));
        QCOMPARE(w->txtInputFile->text(), m_clip);
        // Picking a file goes through the same input handling as typing it, so a video selects
        // AVI.
        QCOMPARE(w->ComboConvertType->currentText(), kAvi);

        // A cancelled file picker leaves the input alone.
        whenDialogOpens([](QFileDialog *d) { d->reject(); });
        w->Command_addfile->click();
        QCOMPARE(w->txtInputFile->text(), m_clip);

        const QString other = m_tmp.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        whenDialogOpens([&](QFileDialog *d) {
            d->setDirectory(other);
            static_cast<QDialog *>(d)->done(QDialog::Accepted);
        });
        w->BtnBrowse->click();
        // A chosen folder gets a closing "/" as well.
        QCOMPARE(w->txtOutputPath->text(), other + QLatin1Char('/'));

        // No folder chosen: back to the download folder, not to the last choice.
        whenDialogOpens([](QFileDialog *d) { d->reject(); });
        w->BtnBrowse->click();
        QCOMPARE(w->txtOutputPath->text(), m_target);
        w->close();
    }

    void convertWithoutAnInputDoesNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("   ");
        // Blanks and a file that does not exist count as no input: no row is added, the window
        // stays open without a key, and the main window's Download button stays checked.
        QTest::newRow("missing file") << QStringLiteral("/no/such/file.flv");
    }
    void convertWithoutAnInputDoesNothing()
    {
        QFETCH(QString, input);
        const int rows = jobs()->Count();
        QPointer<frmConvertnew> w = open();
        w->txtInputFile->setText(input);
        w->btnConvert->click();
        QCOMPARE(jobs()->Count(), rows);
        QVERIFY(w->isVisible());
        QVERIFY(w->FileKey.isEmpty());
        QCOMPARE(m_main->BtnDownload->Checked(), true);
        w->close();
    }

    void waitsWhenAllSlotsAreTaken_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("maxJobs");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("size");
        // Sizes are bytes / 1048576 rounded to a whole megabyte, half to even, with two decimals:
        // 13002342 is about 12.40 and gives "12.00MB", 12.5 gives 12, 13.5 gives 14, 400000 gives
        // "0.00MB".
        QTest::newRow("12.4 MB, one job allowed") << qint64(13002342) << 1 << 1 << "12.00MB";
        // max 3 gives AllowedProcess 2; with 3 running, ProcessCount exceeds it and the row waits.
        QTest::newRow("half rounds to even below") << qint64(12.5 * 1048576) << 3 << 3 << "12.00MB";
        QTest::newRow("half rounds to even above") << qint64(13.5 * 1048576) << 2 << 4 << "14.00MB";
        QTest::newRow("under half a megabyte") << qint64(400000) << 1 << 2 << "0.00MB";
    }
    void waitsWhenAllSlotsAreTaken()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, maxJobs);
        QFETCH(int, running);
        QFETCH(QString, size);
        const QString input = m_tmp.filePath(QStringLiteral("big.flv"));
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(bytes));
        f.close();

        allowJobs(maxJobs);
        // ProcessCount is set directly to fake running jobs; it is reset to 0 at the end for
        // cleanup's check.
        ctx().ProcessCount = running;
        const int rows = jobs()->Count();
        QPointer<frmConvertnew> w = open(input);
        w->btnConvert->click();
        QCOMPARE(jobs()->Count(), rows + 1);
        const QString key = lastKey();
        QCOMPARE(w->FileKey, key);
        QVERIFY(w->Waitting);
        QCOMPARE(field(key, Status), JobStatus::Waiting());
        QCOMPARE(field(key, Size), size);
        QCOMPARE(field(key, SizeSave), size);
        QCOMPARE(field(key, OrignalName), input);
        QCOMPARE(field(key, ActionType), QStringLiteral("Convert"));
        // A waiting row takes no slot and no place in WorkingForms; the window deletes itself.
        QCOMPARE(ctx().ProcessCount, qint16(running));
        QVERIFY(ctx().WorkingForms.isEmpty());
        QTRY_VERIFY(!w);
        // A waiting row does not count as running: Start is offered.
        QVERIFY(m_main->SpeedBtnStart->isEnabled());
        QVERIFY(!m_main->SpeedBtnStop->isEnabled());
        ctx().ProcessCount = 0;
    }

    void convertsToTheEnd_data()
    {
        QTest::addColumn<int>("maxJobs");
        QTest::addColumn<int>("running");
        QTest::newRow("free slots") << 5 << 0;
        // max 2 gives AllowedProcess 1; with 1 running the count is not above it, so the job is
        // still admitted and the count becomes 2.
        QTest::newRow("running equals allowed") << 2 << 1;
    }
    void convertsToTheEnd()
    {
        QFETCH(int, maxJobs);
        QFETCH(int, running);
        allowJobs(maxJobs);
        ctx().ProcessCount = running;
        QPointer<frmConvertnew> w = open(m_clip);
        const int rows = jobs()->Count();
        QStringList statuses;
        QString key;
        // dataChanged fires for any field of any row; only distinct consecutive statuses of this
        // row are kept, and nothing before its key is known.
        QMetaObject::Connection watch = connect(jobs(), &QAbstractItemModel::dataChanged, this, [&] {
            const QString s = key.isEmpty() ? QString() : field(key, Status);
            if (!s.isEmpty() && (statuses.isEmpty() || statuses.last() != s))
                statuses << s;
        });
        w->btnConvert->click();
        key = lastKey();
        QCOMPARE(jobs()->Count(), rows + 1);
        QCOMPARE(w->FileKey, key);
        // At admission the row holds placeholders: a blank name, "0.00MB" sizes and " - " speed
        // and URL; the window hides, joins WorkingForms under the key and takes a slot.
        QCOMPARE(field(key, Name), QStringLiteral("   "));
        QCOMPARE(field(key, Status), JobStatus::Preparing());
        QCOMPARE(field(key, Size), QStringLiteral("0.00MB"));
        QCOMPARE(field(key, SizeSave), QStringLiteral("0.00MB"));
        QCOMPARE(field(key, Speed), QStringLiteral(" - "));
        QCOMPARE(field(key, URL), QStringLiteral(" - "));
        QCOMPARE(field(key, Path), m_target);
        QCOMPARE(field(key, OrignalName), m_clip);
        QCOMPARE(field(key, ConvertType), kAvi);
        QCOMPARE(field(key, ActionType), QStringLiteral("Convert"));
        QCOMPARE(ctx().ProcessCount, qint16(running + 1));
        QCOMPARE(ctx().WorkingForms.value(key).data(), static_cast<QWidget *>(w.data()));
        QVERIFY(!w->isVisible());
        QVERIFY(!w->Waitting);
        QVERIFY(w->IsConvertting);
        // A running conversion enables Stop and disables Start in the main window.
        QVERIFY(m_main->SpeedBtnStop->isEnabled());
        QVERIFY(!m_main->SpeedBtnStart->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(field(key, Status), JobStatus::Finished(), 60000);
        disconnect(watch);
        // Progress is reported in steps fine enough that 1% appears as its own status.
        QVERIFY2(statuses.contains(QStringLiteral("Converting (1%)")), qPrintable(statuses.join('|')));
        QCOMPARE(statuses.last(), JobStatus::Finished());
        // The output name is the input's base name plus "C" and the target format's extension, in
        // the row's Path.
        QCOMPARE(field(key, Name), QStringLiteral("clipC.avi"));
        const qint64 out = QFileInfo(m_target + QStringLiteral("clipC.avi")).size();
        QVERIFY(out > 0);
        // The finished size comes from the real file with two decimals and no rounding to whole
        // megabytes, and Completed matches it.
        const QString outText = QString::number(out / 1048576.0, 'f', 2) + QStringLiteral("MB");
        QCOMPARE(field(key, Size), outText);
        QCOMPARE(field(key, Completed), outText);
        QCOMPARE(field(key, SizeSave), QStringLiteral("0.00MB"));
        // The slot is returned and the window leaves WorkingForms before deleting itself.
        QCOMPARE(ctx().ProcessCount, qint16(running));
        QTRY_VERIFY(!w);
        QVERIFY(ctx().WorkingForms.isEmpty());
        ctx().ProcessCount = 0;
    }

    void restartOfAWaitingJob()
    {
        const QString key = waitingJob(m_clip);
        QCOMPARE(field(key, Status), JobStatus::Waiting());
        const int rows = jobs()->Count();
        // What an earlier run left in the row.
        jobs()->SetField(key, Size, QStringLiteral("9.99MB"));
        jobs()->SetField(key, Name, QStringLiteral("old.avi"));

        // Still no free slot: it waits again under its own row.
        ctx().ProcessCount = ctx().AllowedProcess + 1;
        QPointer<frmConvertnew> w = restart(key);
        // A restart that must still wait keeps its row and resets it: the size back to "0.00MB"
        // and the name back to the input's file name.
        QCOMPARE(jobs()->Count(), rows);
        QCOMPARE(field(key, Status), JobStatus::Waiting());
        QCOMPARE(field(key, Size), QStringLiteral("0.00MB"));
        QCOMPARE(field(key, Name), QStringLiteral("clip.mp4"));
        QVERIFY(ctx().WorkingForms.isEmpty());
        QTRY_VERIFY(!w);
        ctx().ProcessCount = 0;

        // With slots free the same row runs: Preparing, one slot taken, then finished under the
        // same key.
        w = restart(key);
        QCOMPARE(field(key, Status), JobStatus::Preparing());
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QCOMPARE(ctx().WorkingForms.value(key).data(), static_cast<QWidget *>(w.data()));
        QTRY_COMPARE_WITH_TIMEOUT(field(key, Status), JobStatus::Finished(), 60000);
        QCOMPARE(jobs()->Count(), rows);
        QCOMPARE(field(key, Name), QStringLiteral("clipC.avi"));
        QVERIFY(QFileInfo(m_target + QStringLiteral("clipC.avi")).size() > 0);
        QTRY_VERIFY(!w);
    }

    void restartWithTheInputGone()
    {
        const QString input = m_tmp.filePath(QStringLiteral("moved.mp4"));
        QVERIFY(QFile::copy(m_clip, input));
        const QString key = waitingJob(input);
        // The input is removed after the row was queued, so the restart finds it gone, fails the
        // row and takes no slot.
        QVERIFY(QFile::remove(input));
        QPointer<frmConvertnew> w = restart(key);
        QVERIFY2(JobStatus::IsFailed(field(key, Status)), qPrintable(field(key, Status)));
        QCOMPARE(ctx().ProcessCount, qint16(0));
        QVERIFY(ctx().WorkingForms.isEmpty());
        QTRY_VERIFY(!w);
        QVERIFY(m_main->SpeedBtnStart->isEnabled());
    }

    void stopFromTheMainWindow_data()
    {
        QTest::addColumn<bool>("whileConverting");
        QTest::newRow("while converting") << true;
        QTest::newRow("while preparing") << false;
    }
    void stopFromTheMainWindow()
    {
        QFETCH(bool, whileConverting);
        QPointer<frmConvertnew> w = open(m_clip);
        w->btnConvert->click();
        const QString key = w->FileKey;
        QStringList statuses;
        QMetaObject::Connection watch = connect(jobs(), &QAbstractItemModel::dataChanged, this, [&] {
            const QString s = field(key, Status);
            if (statuses.isEmpty() || statuses.last() != s)
                statuses << s;
        });

        bool released = false;
        // Opposite starting values, so each check proves its call ran: the first ReleaseSlot
        // returns true, the second false, as a slot is released only once.
        bool releasedAgain = true;
        auto stop = [&] {
            // As the main window's Stop: through the working list.
            auto *job = qobject_cast<frmConvertnew *>(ctx().WorkingForms.value(key));
            QVERIFY(job);
            job->AVCCTL1->ConvertFLVStop();
            jobs()->SetField(key, Status, JobStatus::Cancelled());
            jobs()->SetField(key, Speed, QStringLiteral(" - "));
            released = job->ReleaseSlot();
            // ResumeDownload runs between the two releases, as the main window's Stop does.
            m_main->ResumeDownload();
            releasedAgain = job->ReleaseSlot();
        };
        if (whileConverting) {
            // The conversion runs nested in the window's timer: stop it from
            // inside, once the converter is under way.
            QTimer poll;
            poll.setInterval(5);
            connect(&poll, &QTimer::timeout, this, [&] {
                // The window may already be gone; the stop waits until the converter process is
                // Running.
                QProcess *p = w ? w->AVCCTL1->Job()->ConverterProcess() : nullptr;
                if (p && p->state() == QProcess::Running) {
                    poll.stop();
                    stop();
                }
            });
            poll.start();
            QTRY_VERIFY_WITH_TIMEOUT(!w, 60000);
            // A stopped poll proves stop() ran before the window went.
            QVERIFY(!poll.isActive());
        } else {
            stop();
            QTRY_VERIFY(!w);
            // Stopped while preparing, no output file is written.
            QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("clipC.avi")));
        }
        disconnect(watch);
        QVERIFY(released);
        QVERIFY(!releasedAgain);
        QCOMPARE(field(key, Status), JobStatus::Cancelled());
        QCOMPARE(field(key, Speed), QStringLiteral(" - "));
        // Finished never shows, not even for a moment, and the slot is back.
        QVERIFY2(!statuses.contains(JobStatus::Finished()), qPrintable(statuses.join('|')));
        QCOMPARE(ctx().ProcessCount, qint16(0));
    }

    // Stop and Delete of the main window while the converter writes: neither
    // the final name nor the work file is left, and the converter's whole
    // process tree has ended.
    void stopOrDeleteLeavesNoPartialFile_data()
    {
        QTest::addColumn<bool>("deleteRow");
        QTest::newRow("Stop") << false;
        QTest::newRow("Delete") << true;
    }
    void stopOrDeleteLeavesNoPartialFile()
    {
        QFETCH(bool, deleteRow);
        QPointer<frmConvertnew> w = open(m_longClip);
        w->ComboConvertType->setCurrentText(kMov);
        w->btnConvert->click();
        const QString key = w->FileKey;
        // While writing, the converter uses a work name with ".part" before the extension; the
        // final name has none.
        const QString work = m_target + QStringLiteral("0_bigC.part.mov");
        const QString target = m_target + QStringLiteral("0_bigC.mov");

        // Some of the file is written, under its work name only.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work).size() > 0, 60000);
        QVERIFY(w && w->AVCCTL1->IsConverting());
        QCOMPARE(w->AVCCTL1->WorkFile, work);
        QCOMPARE(w->AVCCTL1->TargetFile, target);
        QVERIFY(!QFileInfo::exists(target));
        const qint64 converter = w->AVCCTL1->Job()->ConverterProcess()->processId();
        // The tree is the converter's pid plus its children from /proc; exactly one child is
        // expected.
        QList<qint64> tree = childrenOf(converter) << converter;
        QCOMPARE(tree.size(), 2); // the converter and its ffmpeg

        // The row must be selected for the toolbar buttons to act on it and be enabled.
        m_main->SelectJob(key);
        PictureButton *button = deleteRow ? m_main->SpeedBtnDelete : m_main->SpeedBtnStop;
        QVERIFY(button->isEnabled());
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w, 60000);

        if (deleteRow)
            QCOMPARE(jobs()->RowOfKey(key), -1);
        else
            QCOMPARE(field(key, Status), JobStatus::Cancelled());
        // Every pid of the tree must leave /proc, and the folder must end empty, hidden files
        // included.
        for (const qint64 pid : tree)
            QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    void startRightAfterStop()
    {
        // The stopped conversion is still winding down when Start runs the
        // row again: its late "Cancelled" must not reach the new run's row.
        QPointer<frmConvertnew> first = open(m_clip);
        first->btnConvert->click();
        const QString key = first->FileKey;
        QPointer<frmConvertnew> second;
        QStringList afterRestart;
        // Statuses are recorded only once the second window exists, so only the new run's values
        // count.
        QMetaObject::Connection watch = connect(jobs(), &QAbstractItemModel::dataChanged, this, [&] {
            const QString s = field(key, Status);
            if (second && (afterRestart.isEmpty() || afterRestart.last() != s))
                afterRestart << s;
        });
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            QProcess *p = first ? first->AVCCTL1->Job()->ConverterProcess() : nullptr;
            // Waits until the first converter is Running before stopping it.
            if (!p || p->state() != QProcess::Running)
                return;
            poll.stop();
            first->AVCCTL1->ConvertFLVStop();
            jobs()->SetField(key, Status, JobStatus::Cancelled());
            QVERIFY(first->ReleaseSlot());
            // The restart happens at once, while the first conversion is still winding down.
            second = restart(key);
        });
        poll.start();
        // Both windows gone and the poll stopped mean the stop and the restart both ran.
        QTRY_VERIFY_WITH_TIMEOUT(!first && !second && !poll.isActive(), 60000);
        disconnect(watch);
        QCOMPARE(field(key, Status), JobStatus::Finished());
        QCOMPARE(afterRestart.first(), JobStatus::Preparing());
        QVERIFY2(!afterRestart.contains(JobStatus::Cancelled()), qPrintable(afterRestart.join('|')));
        QCOMPARE(ctx().ProcessCount, qint16(0));
    }

    void failureGivesTheSlotBack_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("messages");
        // The three failures give their own reasons; only the unknown format shows a box.
        QTest::newRow("converter missing") << "converter" << "Unable to locate avformat.dll" << 0;
        QTest::newRow("format unknown") << "format" << "conversion could not start" << 1;
        QTest::newRow("not a media file") << "content" << "conversion failed" << 0;
    }
    void failureGivesTheSlotBack()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        QFETCH(int, messages);
        QString input = m_clip;
        if (what == QLatin1String("content")) {
            input = m_tmp.filePath(QStringLiteral("junk.flv"));
            QFile f(input);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        QPointer<frmConvertnew> w = open(input);
        if (what == QLatin1String("converter"))
            w->AVCCTL1->setAppPath(m_tmp.filePath(QStringLiteral("nothing/")));
        if (what == QLatin1String("format"))
            w->ComboConvertType->setCurrentText(QStringLiteral("XYZ - No Such Format (*.xyz)"));
        m_messages = 0;
        w->btnConvert->click();
        const QString key = w->FileKey;
        // The slot is taken at the click even for a run that will fail, and returned once it
        // fails.
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QTRY_VERIFY_WITH_TIMEOUT(!w, 60000);
        QCOMPARE(field(key, Status), JobStatus::Failed(reason));
        QCOMPARE(field(key, Speed), QStringLiteral(" - "));
        // A failed status does not count as running.
        QVERIFY(!JobStatus::IsRunning(field(key, Status)));
        QCOMPARE(m_messages, messages);
        QCOMPARE(ctx().ProcessCount, qint16(0));
    }
};

QTEST_MAIN(TestConvertWindow)
#include "tst_convert_window.moc"
