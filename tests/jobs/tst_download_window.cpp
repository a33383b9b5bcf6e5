// The download job window against a real server on 127.0.0.1, real files
// and the real converter: names, admission, completion, conversion, failure.
#include "common/MediaClip.h"
#include "common/MainWindowHarness.h"
#include "common/HttpServer.h"
#include "download/RangeServer.h"

#include "convert/AVCCTL.h"
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "download/MultiDownloader.h"
#include "download/DownloadParse.h"
#include "download/frmDownload.h"
#include "platform/MessageBox.h"
#include "settings/OptionValues.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "jobs/StringOperation.h"
#include "shell/frmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Drives frmMain and the frmDownload windows it opens through their widgets. The server side is
// m_server or a per-test testing::RangeServer, and the checks cover job list fields and files on
// disk. initTestCase builds one main window shared by all tests. init resets the job limit, the ad
// filter and the download folder before each test. cleanup waits until no job runs and no working
// window is left, so no test sees another's jobs.
class TestDownloadWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_target; // download folder, ending in "/"
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    testing::HttpServer m_server;

    // Tests set Offers, ProcessCount and ComboTargetPath through this context before or after
    // opening a window, so it has to be the main window's own.
    AppContext &ctx() { return m_main->Context(); }

    // Opens a download window for url with the given size, 1000 by default. The QPointer turns
    // null once the window deletes itself, which tests wait for with QTRY_VERIFY(!w).
    QPointer<frmDownload> offer(const QString &url, qint64 size = 1000)
    {
        return m_main->OpenDownloadWindow(url, size);
    }
    // The open result is ignored, so a missing file reads as empty bytes and a comparison with an
    // expected body fails rather than crashes.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Tests read the row a job has just added as the last one, so this is the status of the newest
    // job.
    QString lastStatus() { return m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, Status); }

private slots:
    void initTestCase()
    {
        // HOME points into the temporary folder, so whatever the program writes under the home
        // directory stays inside it.
        qputenv("HOME", m_tmp.path().toUtf8());
        // Every message box answers Ok at once, so no dialog blocks a test.
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
        // StartMainWindow fills m_target, m_options and m_main. The context's download path must
        // be that same folder.
        QVERIFY(testing::StartMainWindow(m_tmp, m_target, m_options, m_main));
        QCOMPARE(ctx().DownloadPath, m_target);
    }
    void init()
    {
        // Index 4 of the jobs combo is the limit most tests run under; pendingWhenAllSlotsAreTaken
        // switches to index 0, a single slot. SettingChanged makes the main window take the
        // combo's value.
        m_options->cboJobs->setCurrentIndex(4);
        m_main->SettingChanged();
        m_options->Check_adfilter->setChecked(true);
        // Each test starts from an empty folder, so expectations such as "_video.flv" rather than
        // "(1)" do not depend on earlier tests.
        QDir(m_target).removeRecursively();
        QDir().mkpath(m_target);
    }
    void cleanup()
    {
        // A job still running or a window still open would otherwise carry into the next test.
        QTRY_COMPARE(ctx().ProcessCount, qint16(0));
        QTRY_VERIFY(ctx().WorkingForms.isEmpty());
    }

    // Each row gives the offered URL, whether it is marked a stream, its page title name, the
    // expected proposed name, the extension, and the number of entries in the conversion combo. A
    // name ending in "*" means a generated part follows.
    void derivedNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("stream");   // probed as one
        QTest::addColumn<QString>("title"); // the page's, as the recognizer made it a name
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("formats");
        // File URLs get names built from the host and file name as listed here. Video extensions
        // offer 26 formats; ".MP3" is lowered to "mp3" and offers 5.
        QTest::newRow("three-label host") << "http://www.clips.net/v/myvideo.flv" << false << "" << "clips_yvideo" << "flv" << 26;
        QTest::newRow("two-label host") << "http://clips.net/a.flv" << false << "" << "_a" << "flv" << 26;
        QTest::newRow("audio") << "http://www.clips.net/m/song.MP3" << false << "" << "clips_song" << "mp3" << 5;
        // With no file name in the path, the proposal is the host label followed by six characters
        // checked below.
        QTest::newRow("no file name") << "http://www.clips.net/get?id=1" << false << "" << "clips_*" << "flv" << 26;
        // A page title names only streams: a plain file keeps its URL-derived name even when a
        // title is known.
        QTest::newRow("a file keeps its name whatever its page")
            << "http://www.clips.net/v/myvideo.flv" << false << "Holiday" << "clips_yvideo" << "flv" << 26;
        QTest::newRow("stream named by its page")
            << "http://www.clips.net/hls/master.m3u8" << true << "Holiday_ the film" << "Holiday_ the film" << "mp4" << 26;
        QTest::newRow("manifest named by its page")
            << "http://www.clips.net/dash/manifest.mpd" << true << "Mr. Bean" << "Mr. Bean" << "mp4" << 26;
        QTest::newRow("stream without a title") << "http://www.clips.net/hls/master.m3u8" << true << "" << "clips_*" << "mp4" << 26;
    }
    void derivedNames()
    {
        QFETCH(QString, url);
        QFETCH(bool, stream);
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QFETCH(int, formats);
        // Offers entries are read when the window opens, so they are set before offer() and can be
        // removed right after it.
        ctx().Offers[url].isStream = stream;
        ctx().Offers[url].titleName = title;
        QPointer<frmDownload> w = offer(url);
        ctx().Offers.remove(url);
        if (name.endsWith(QLatin1Char('*'))) {
            // For "clips_*", mid(name.size() - 1) takes what follows "clips_"; for example,
            // "clips_104512" gives "104512", which must be six characters and read as a number.
            const QString time = w->txtSaveName->text().mid(name.size() - 1);
            QVERIFY2(time.size() == 6 && time.toInt() >= 0, qPrintable(time));
        } else {
            QCOMPARE(w->txtSaveName->text(), name);
        }
        // The first conversion entry is "Original Format(No Conversion)" with the window's
        // extension, and it is preselected.
        QCOMPARE(w->SaveTag(), ext);
        QCOMPARE(w->ComboConvertType->count(), formats);
        const QString original = QStringLiteral("Original Format(No Conversion)(*.%1)").arg(ext);
        QCOMPARE(w->ComboConvertType->itemText(0), original);
        QCOMPARE(w->ComboConvertType->currentText(), original);
        // While open, the window holds its URL in PopURLS under PopKey. Cancelling removes that
        // entry, and the window then deletes itself.
        QCOMPARE(ctx().PopURLS.value(w->PopKey()), url);
        QVERIFY(w->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
        w->CmdCancelDownload->click();
        QVERIFY(!ctx().PopURLS.contains(w->PopKey()));
        QTRY_VERIFY(!w);
    }

    // The separator row of 46 dashes cannot be chosen: selecting it puts the combo back on row 0.
    void separatorRowIsNotAFormat()
    {
        QPointer<frmDownload> w = offer(QStringLiteral("http://a.b.c/v.flv"));
        w->ComboConvertType->setCurrentIndex(w->ComboConvertType->findText(QString(46, QLatin1Char('-'))));
        QCOMPARE(w->ComboConvertType->currentIndex(), 0);
        w->CmdCancelDownload->click();
    }

    // Choosing "Clear" leaves only the application's Download folder and "Clear", both in the
    // combo and in ctx().ComboTargetPath.
    void clearFolderList()
    {
        QPointer<frmDownload> w = offer(QStringLiteral("http://a.b.c/v.flv"));
        w->ComboTargetPath->setCurrentIndex(w->ComboTargetPath->findText(QStringLiteral("Clear")));
        const QString appDownload = ctx().AppPath + QStringLiteral("Download");
        QCOMPARE(w->ComboTargetPath->count(), 2);
        QCOMPARE(w->ComboTargetPath->currentText(), appDownload);
        QCOMPARE(ctx().ComboTargetPath, (QStringList{appDownload, QStringLiteral("Clear")}));
        w->CmdCancelDownload->click();
        // The folder list is restored so later windows propose m_target again.
        ctx().ComboTargetPath = {m_target, QStringLiteral("Clear")};
    }

    void downloadsAndFinishes()
    {
        // Under "/f/300000/..." the server must send exactly testing::body(300000), which the
        // saved file is compared with.
        const QString url = m_server.url(QStringLiteral("/f/300000/a.b.c/movie.flv"));
        QPointer<frmDownload> w = offer(url, 300000);
        const QString key = w->PopKey();
        // Start takes the URL out of PopURLS and takes a slot (ProcessCount 1) at once, before any
        // byte arrives.
        w->CmdStartDownload->click();
        QVERIFY(!ctx().PopURLS.contains(key));
        QCOMPARE(ctx().ProcessCount, qint16(1));
        QTRY_COMPARE(lastStatus(), JobStatus::Finished());
        const QString file = m_target + m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, Name);
        QCOMPARE(read(file), testing::body(300000));
        JobListModel *jobs = m_main->Jobs();
        const int row = jobs->Count() - 1;
        // 300000 bytes show as "0.29MB": 300000 / 1048576 = 0.286, rounded to two places.
        QCOMPARE(jobs->FieldAt(row, Completed), QStringLiteral("0.29MB"));
        QCOMPARE(jobs->FieldAt(row, Size), QStringLiteral("0.29MB"));
        QCOMPARE(jobs->FieldAt(row, ActionType), QStringLiteral("Download"));
        QCOMPARE(jobs->FieldAt(row, URL), url);
        QCOMPARE(jobs->FieldAt(row, Path), m_target);
        QTRY_VERIFY(!w);
    }

    // action is the index in cboFileExistedAction: 0 renames, 1 overwrites.
    void renameOrOverwrite_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rename") << 0 << "_video(2).flv";
        QTest::newRow("overwrite") << 1 << "_video.flv";
    }
    void renameOrOverwrite()
    {
        QFETCH(int, action);
        QFETCH(QString, expected);
        // With "_video.flv" and "_video(1).flv" present, rename goes on to "(2)" while overwrite
        // reuses the base name. The long old content shows that overwriting truncates, since the
        // file must equal the 10-byte body.
        for (const char *n : {"_video.flv", "_video(1).flv"}) {
            QFile f(m_target + QLatin1String(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content that is longer than the new one, by far, really");
        }
        m_options->cboFileExistedAction->setCurrentIndex(action);
        QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/f/10/x/video.flv")));
        w->txtSaveName->setText(QStringLiteral("_video"));
        w->CmdStartDownload->click();
        QTRY_COMPARE(lastStatus(), JobStatus::Finished());
        QCOMPARE(m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, Name), expected);
        QCOMPARE(read(m_target + expected), testing::body(10));
        // Puts the rename action back for later tests.
        m_options->cboFileExistedAction->setCurrentIndex(0);
    }

    // Whatever the user types and whatever the server calls the file, it
    // lands in the chosen folder under a name without separators, control
    // or bidi characters.
    void namesAreCleaned_data()
    {
        QTest::addColumn<QString>("typed"); // empty: the proposal stays
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QString>("proposal"); // how the proposed name ends
        QTest::addColumn<QString>("saved");    // how the saved name ends
        // Typed "/" becomes "_", so the file stays in the chosen folder instead of a subfolder.
        QTest::newRow("a typed folder separator") << "sub/clip" << "" << "_v" << "sub_clip.flv";
        QTest::newRow("typed controls and bidi")
            << QString::fromUtf8("a\tb\u202ec\u0085d\u2066e") << "" << "_v" << "abcde.flv";
        // The encoded name holds a newline, an RLO and a C1 control; after decoding, these go and
        // "_abc.mp4" remains.
        QTest::newRow("server name with controls")
            << "" << "attachment; filename*=UTF-8''a%0Ab%E2%80%AEc%C2%9B.mp4" << "_abc" << "_abc.mp4";
        QTest::newRow("server name with a mark and a bell, quoted")
            << "" << QString::fromUtf8("attachment; filename=\"d\u200fe\x07.mp4\"") << "_de" << "_de.mp4";
    }
    void namesAreCleaned()
    {
        QFETCH(QString, typed);
        QFETCH(QString, disposition);
        QFETCH(QString, proposal);
        QFETCH(QString, saved);
        // With a disposition, the path "/f/10/x/get" has no file name, so the name can only come
        // from the server's header.
        const QString url = m_server.url(disposition.isEmpty() ? QStringLiteral("/f/10/x/v.flv") : QStringLiteral("/f/10/x/get"));
        // The header is turned into a name by DispositionName, as the recognizer does, before the
        // window opens.
        ctx().Offers[url].dispositionName = MediaRecognizer::DispositionName(disposition);
        QPointer<frmDownload> w = offer(url, 10);
        QVERIFY2(w->txtSaveName->text().endsWith(proposal), qPrintable(w->txtSaveName->text()));
        if (!typed.isEmpty())
            w->txtSaveName->setText(typed);
        w->CmdStartDownload->click();
        QTRY_COMPARE(lastStatus(), JobStatus::Finished());
        const QString name = m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, Name);
        QVERIFY2(name.endsWith(saved), qPrintable(name));
        // The folder must hold exactly the saved file: no subfolder, no hidden file and no
        // leftover .part.
        QCOMPARE(QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name});
        QCOMPARE(read(m_target + name), testing::body(10));
        ctx().Offers.remove(url);
    }

    void twoJobsNeverShareAName_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("rename") << 0;
        QTest::newRow("overwrite") << 1;
    }
    // Both jobs are only added, not started, so no file exists yet. The second must still get
    // "_movie(1).flv" under both actions, because the first row already holds the name.
    void twoJobsNeverShareAName()
    {
        // Two offers of one name from different folders of a site, both
        // added to the list before either has written a byte.
        QFETCH(int, action);
        m_options->cboFileExistedAction->setCurrentIndex(action);
        QStringList names;
        for (const char *path : {"/f/10/c/movie.flv", "/f/20/d/movie.flv"}) {
            QPointer<frmDownload> w = offer(m_server.url(QLatin1String(path)));
            w->txtSaveName->setText(QStringLiteral("_movie"));
            w->Check_downloadnow->setChecked(false);
            w->CmdStartDownload->click();
            // OrignalName is the name the job reserved when it was added.
            names << m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, OrignalName);
        }
        QCOMPARE(names, (QStringList{"_movie.flv", "_movie(1).flv"}));
        m_options->cboFileExistedAction->setCurrentIndex(0);
        // Unchecking downloadnow is remembered for the next offer, so it is switched back on
        // before the two added rows are removed.
        m_options->Values()->SetDownloadImmediately(true);
        for (int i = 0; i < 2; ++i)
            m_main->Jobs()->RemoveKey(m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1));
    }

    void partIsResumedAfterARestartAndGoesWithItsJob()
    {
        // RangeServer records each request, so the test can tell a ranged resume from a fresh
        // start.
        testing::RangeServer range;
        const qint64 size = 6000000;
        QString url = range.url(QStringLiteral("/f/6000000/x/big.flv?slow=1"));
        // Opens an offer, fixes the name to "_big", starts it and returns the new row's key.
        auto start = [&] {
            QPointer<frmDownload> w = offer(url, size);
            w->txtSaveName->setText(QStringLiteral("_big"));
            w->CmdStartDownload->click();
            return m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1);
        };
        const QString final = m_target + QStringLiteral("_big.flv");
        QString key = start();
        // Stop only once the .part holds data, so the second run has something to resume.
        QTRY_VERIFY(QFileInfo(final + ".part").size() > 0);
        m_main->SelectJob(key);
        m_main->CmdStop();
        QTRY_COMPARE(ctx().ProcessCount, qint16(0));
        QVERIFY(!QFileInfo::exists(final));
        QVERIFY(QFileInfo::exists(final + ".part"));
        // The program ends: its windows and list are gone, the partial file stays.
        if (QPointer<QWidget> stopped = ctx().WorkingForms.value(key))
            stopped->close();
        // Closing the stopped window and removing its row leaves only the .part on disk, as after
        // a restart.
        m_main->Jobs()->RemoveKey(key);
        QTRY_VERIFY(ctx().WorkingForms.isEmpty());
        // Only the second job's requests stay, so a Range request not starting at 0 shows that it
        // resumed.
        range.requests.clear();
        key = start();
        QTRY_COMPARE_WITH_TIMEOUT(m_main->Jobs()->Field(key, Status), JobStatus::Finished(), 30000);
        QCOMPARE(m_main->Jobs()->Field(key, Name), QStringLiteral("_big.flv"));
        QCOMPARE(read(final), range.content(size));
        bool resumed = false;
        // Any ranged request not from 0 counts; on failure, all requests are printed.
        for (const QByteArray &r : std::as_const(range.requests))
            resumed |= r.contains("Range: bytes=") && !r.contains("Range: bytes=0-");
        QVERIFY2(resumed, range.requests.join("\n---\n").constData());

        // Deleting a stopped job takes its partial file; a finished one keeps its file.
        QFile::remove(final);
        // Another folder on the server but the same proposed name, while the first row, finished,
        // still holds "_big.flv".
        url = range.url(QStringLiteral("/f/6000000/y/big.flv?slow=1"));
        key = start();
        // The finished row still holds its name: this job takes the next one.
        const QString other = m_target + m_main->Jobs()->Field(key, OrignalName);
        QCOMPARE(other, m_target + QStringLiteral("_big(1).flv"));
        QTRY_VERIFY(QFileInfo(other + ".part").size() > 0);
        m_main->SelectJob(key);
        m_main->CmdStop();
        m_main->SelectJob(key);
        // Deleting the stopped job must remove both its .part and its .part.map.
        m_main->CmdDelete();
        QTRY_COMPARE(ctx().ProcessCount, qint16(0));
        QVERIFY(!QFileInfo::exists(other + ".part"));
        QVERIFY(!QFileInfo::exists(other + ".part.map"));
    }

    // A .part under the proposed name goes on only with a download of its
    // own URL; any other job, a new offer or one started again from the
    // list, takes the next free name and leaves that .part as it is.
    void partOfAnotherUrlTakesTheNextName_data()
    {
        QTest::addColumn<QString>("second"); // query, path, old map
        QTest::addColumn<QString>("saved");
        // A change of only the query still counts as the .part's own URL, so that row resumes
        // under "_part.flv".
        QTest::newRow("new offer of the same file, signed anew") << "query" << "_part.flv";
        QTest::newRow("new offer of another file") << "path" << "_part(1).flv";
        QTest::newRow("listed job over a map of the version before") << "old map" << "_part(1).flv";
    }
    void partOfAnotherUrlTakesTheNextName()
    {
        QFETCH(QString, second);
        QFETCH(QString, saved);
        testing::RangeServer range;
        const qint64 size = 6000000;
        const QString first = range.url(QStringLiteral("/f/6000000/x/part.flv?slow=1&validator=none&sig=1"));
        const QString final = m_target + QStringLiteral("_part.flv");
        {
            // A bare MultiDownloader on one connection is cancelled at its first progress with
            // bytes. It leaves a .part and its map behind, with no row in the job list.
            MultiDownloader engine;
            engine.SetConnections(1);
            QSignalSpy stopped(&engine, &DownloadEngine::DownloadCancelled);
            connect(&engine, &DownloadEngine::DownloadProgress, &engine, [&engine](qint64 b) {
                // The Cancelled check keeps later progress signals from cancelling again.
                if (b > 0 && !engine.Cancelled)
                    engine.CancelAllDownload();
            });
            engine.BeginDownload(first, final);
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 30000);
        }
        // Keys are listed before any job of this test, so the scope guard removes only the rows
        // added here and switches downloading immediately back on.
        const QStringList keys = [this] {
            QStringList k;
            for (int row = 0; row < m_main->Jobs()->Count(); ++row)
                k << m_main->Jobs()->KeyAt(row);
            return k;
        }();
        const auto removeNewJobs = qScopeGuard([&] {
            for (int row = m_main->Jobs()->Count() - 1; row >= 0; --row)
                if (!keys.contains(m_main->Jobs()->KeyAt(row)))
                    m_main->Jobs()->RemoveKey(m_main->Jobs()->KeyAt(row));
            m_options->Values()->SetDownloadImmediately(true);
        });

        QString key;
        if (second == QLatin1String("old map")) {
            // Listed while the .part was its own, then its map read as the
            // version before wrote it, without a URL.
            QPointer<frmDownload> w = offer(first, size);
            w->txtSaveName->setText(QStringLiteral("_part"));
            w->Check_downloadnow->setChecked(false);
            w->CmdStartDownload->click();
            key = m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1);
            QCOMPARE(m_main->Jobs()->Field(key, OrignalName), QStringLiteral("_part.flv"));
            // The version-2 map starts with a 20-byte header line, so searching for '\n' from
            // index 20 finds the end of the "url" line. The rewrite keeps what follows both lines
            // under a version-1 header.
            QByteArray map = read(final + ".part.map");
            QVERIFY(map.startsWith("strimble-part-map 2\nurl "));
            QFile f(final + ".part.map");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("strimble-part-map 1\n" + map.mid(map.indexOf('\n', 20) + 1));
        }
        // Copies taken before the second job let the test show that a job under another name
        // leaves the .part and map byte for byte.
        const QByteArray part = read(final + ".part");
        const QByteArray map = read(final + ".part.map");
        QVERIFY(!part.isEmpty());
        range.requests.clear();
        if (second == QLatin1String("old map")) {
            m_main->SelectJob(key);
            m_main->CmdStart();
        } else {
            const QString url = second == QLatin1String("query")
                                    ? range.url(QStringLiteral("/f/6000000/x/part.flv?validator=none&sig=2"))
                                    : range.url(QStringLiteral("/f/6000000/y/part.flv?validator=none&sig=1"));
            QPointer<frmDownload> w = offer(url, size);
            w->txtSaveName->setText(QStringLiteral("_part"));
            w->CmdStartDownload->click();
            key = m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_main->Jobs()->Field(key, Status), JobStatus::Finished(), 30000);
        QCOMPARE(m_main->Jobs()->Field(key, Name), saved);
        QCOMPARE(read(m_target + saved), range.content(size));
        // The job's first request: from where the .part ends, or from the start.
        const QByteArray firstAsked = range.requests.value(0);
        const bool continued = firstAsked.contains("Range: bytes=") && !firstAsked.contains("Range: bytes=0-");
        // Only a job saved under "_part.flv" may continue; the others must ask from byte 0.
        QCOMPARE(continued, saved == QLatin1String("_part.flv"));
        if (saved != QLatin1String("_part.flv")) {
            QVERIFY(read(final + ".part") == part);
            QCOMPARE(read(final + ".part.map"), map);
        }
    }

    // Start on a finished row downloads the file again under its own name
    // and the new file takes the old one's place, whatever the existing-file
    // action; a job of another URL still never gets that name.
    void finishedJobStartedAgainReplacesItsOwnFile_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("rename") << 0;
        QTest::newRow("overwrite") << 1;
    }
    void finishedJobStartedAgainReplacesItsOwnFile()
    {
        QFETCH(int, action);
        m_options->cboFileExistedAction->setCurrentIndex(action);
        // The guard puts the rename action back even when a check returns early.
        const auto restore = qScopeGuard([this] { m_options->cboFileExistedAction->setCurrentIndex(0); });
        testing::RangeServer range;
        const qint64 size = 300000;
        QPointer<frmDownload> w = offer(range.url(QStringLiteral("/f/300000/x/again.flv")), size);
        w->txtSaveName->setText(QStringLiteral("_again"));
        w->CmdStartDownload->click();
        const QString key = m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1);
        QTRY_COMPARE(m_main->Jobs()->Field(key, Status), JobStatus::Finished());
        const QString file = m_target + QStringLiteral("_again.flv");
        QCOMPARE(read(file), range.content(size));

        const int rows = m_main->Jobs()->Count();
        // Each pass sets range.version and starts the finished row again. The file must then equal
        // range.content(size), keep the name "_again.flv", add no row and leave no other file in
        // the folder.
        for (int version : {2, 3}) {
            range.version = version;
            m_main->SelectJob(key);
            m_main->CmdStart();
            QTRY_COMPARE(m_main->Jobs()->Field(key, Status), JobStatus::Finished());
            QCOMPARE(m_main->Jobs()->Field(key, Name), QStringLiteral("_again.flv"));
            QCOMPARE(m_main->Jobs()->Count(), rows);
            QCOMPARE(read(file), range.content(size));
            QCOMPARE(QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("_again.flv")});
        }

        // A job of another URL asking for the same name gets "_again(1).flv" and leaves the first
        // file as it was.
        QPointer<frmDownload> other = offer(range.url(QStringLiteral("/f/20/y/again.flv")), 20);
        other->txtSaveName->setText(QStringLiteral("_again"));
        other->CmdStartDownload->click();
        const QString otherKey = m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1);
        QTRY_COMPARE(m_main->Jobs()->Field(otherKey, Status), JobStatus::Finished());
        QCOMPARE(m_main->Jobs()->Field(otherKey, Name), QStringLiteral("_again(1).flv"));
        QCOMPARE(read(file), range.content(size));
        for (const QString &k : {otherKey, key})
            m_main->Jobs()->RemoveKey(k);
    }

    // With the option on, a new start lists the .part files an earlier run
    // left, in the download folder and in folders its jobs used, as stopped
    // rows that Start takes up where they ended; with it off, nothing.
    void unfinishedDownloadsComeBackWhenAsked_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("where"); // download, used, unknown
        QTest::addColumn<bool>("listed");
        QTest::newRow("on, download folder") << true << "download" << true;
        QTest::newRow("on, folder a job used") << true << "used" << true;
        QTest::newRow("on, folder no job used") << true << "unknown" << false;
        QTest::newRow("off, download folder") << false << "download" << false;
        QTest::newRow("off, folder a job used") << false << "used" << false;
    }
    void unfinishedDownloadsComeBackWhenAsked()
    {
        QFETCH(bool, on);
        QFETCH(QString, where);
        QFETCH(bool, listed);
        m_options->chkPickUp->setChecked(on);
        // "download" uses m_target; the other cases use a new folder under the temporary
        // directory.
        const QString folder = where == QLatin1String("download") ? m_target : m_tmp.filePath(where) + QLatin1Char('/');
        QDir().mkpath(folder);
        const auto cleanUp = qScopeGuard([this, folder, where] {
            m_options->chkPickUp->setChecked(false);
            m_options->Values()->SetDownloadImmediately(true);
            if (where != QLatin1String("download"))
                QDir(folder).removeRecursively();
        });
        // For "used", a job is added with that folder and removed at once, so the folder is one a
        // job used although no row remains. "unknown" never has a job.
        if (where == QLatin1String("used")) {
            QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/f/10/x/used.flv")));
            w->ComboTargetPath->setEditText(folder);
            w->Check_downloadnow->setChecked(false);
            w->CmdStartDownload->click();
            m_main->Jobs()->RemoveKey(m_main->Jobs()->KeyAt(m_main->Jobs()->Count() - 1));
        }

        testing::RangeServer range;
        const qint64 size = 6000000;
        const QString url = range.url(QStringLiteral("/f/6000000/x/left.flv?slow=1"));
        const QString final = folder + QStringLiteral("_left.flv");
        {
            // As in partOfAnotherUrlTakesTheNextName, the engine alone leaves a .part and map
            // without a row.
            MultiDownloader engine;
            engine.SetConnections(1);
            QSignalSpy stopped(&engine, &DownloadEngine::DownloadCancelled);
            connect(&engine, &DownloadEngine::DownloadProgress, &engine, [&engine](qint64 b) {
                if (b > 0 && !engine.Cancelled)
                    engine.CancelAllDownload();
            });
            engine.BeginDownload(url, final);
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 30000);
        }
        // The map is parsed before the new run, so Completed can be checked against doneBytes, and
        // an unlisted .part can be shown to keep its map.
        download::PartMap map;
        QVERIFY(download::ParsePartMap(read(final + ".part.map"), &map));

        // The program started again: a main window of its own on the same settings.
        frmMain again(m_options.get(), qEnvironmentVariable("STRIMBLE_APP_DIR") + QLatin1Char('/'), QString());
        // Load reads the settings and jobs for the new window; tmrStart is stopped right after,
        // before the checks.
        QVERIFY(again.Load());
        again.tmrStart->stop();
        JobListModel *jobs = again.Jobs();
        QCOMPARE(jobs->Count(), listed ? 1 : 0);
        if (!listed) {
            // The map file must still equal its own serialization, so a run that lists nothing
            // leaves it as written.
            QCOMPARE(read(final + ".part.map"), download::SerializePartMap(map));
            return;
        }
        const QString key = jobs->KeyAt(0);
        QCOMPARE(jobs->Field(key, Status), JobStatus::Cancelled());
        QCOMPARE(jobs->Field(key, Name), QStringLiteral("_left.flv"));
        QCOMPARE(jobs->Field(key, OrignalName), QStringLiteral("_left.flv"));
        QCOMPARE(jobs->Field(key, Path), folder);
        // The row's URL is the map's, in PartMapUrl's form.
        QCOMPARE(jobs->Field(key, URL), QString::fromUtf8(download::PartMapUrl(QUrl(url))));
        // 6000000 bytes show as "5.72MB": 6000000 / 1048576 = 5.722.
        QCOMPARE(jobs->Field(key, Size), QStringLiteral("5.72MB"));
        QCOMPARE(jobs->Field(key, SizeSave), QStringLiteral("5.72MB"));
        QCOMPARE(jobs->Field(key, Completed), MegabytesText(map.doneBytes()));
        QCOMPARE(jobs->Field(key, ActionType), QStringLiteral("Download"));

        range.requests.clear();
        again.SelectJob(key);
        again.CmdStart();
        QTRY_COMPARE_WITH_TIMEOUT(jobs->Field(key, Status), JobStatus::Finished(), 30000);
        QCOMPARE(read(final), range.content(size));
        QVERIFY(!range.requests.isEmpty());
        // Every request of the picked-up row must be ranged and not from 0.
        for (const QByteArray &r : std::as_const(range.requests))
            QVERIFY2(r.contains("Range: bytes=") && !r.contains("Range: bytes=0-"), r.constData());
        QFile::remove(final);
    }

    void addOnlyWithoutDownloadImmediately()
    {
        // m_server.connections counts connections so far; an unchanged count shows that add-only
        // opened none.
        const int connections = m_server.connections;
        QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/f/10/x/later.flv")));
        w->Check_downloadnow->setChecked(false);
        w->CmdStartDownload->click();
        QCOMPARE(lastStatus(), JobStatus::Cancelled());
        QTRY_VERIFY(!w);
        QCOMPARE(m_server.connections, connections);
        // The choice is remembered for the next offer.
        QPointer<frmDownload> next = offer(m_server.url(QStringLiteral("/f/10/x/next.flv")));
        QVERIFY(!next->Check_downloadnow->isChecked());
        next->Check_downloadnow->setChecked(true);
        next->CmdStartDownload->click();
        QTRY_COMPARE(lastStatus(), JobStatus::Finished());
    }

    void pendingWhenAllSlotsAreTaken()
    {
        m_options->cboJobs->setCurrentIndex(0);
        m_main->SettingChanged();
        // With a one-slot limit and ProcessCount faked to 1, the new job must wait as Pending,
        // with Waitting set on its window.
        ctx().ProcessCount = 1; // another job holds the only slot
        QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/f/10/x/wait.flv")));
        w->txtSaveName->setText(QStringLiteral("Mr. Bean vol. 2"));
        w->CmdStartDownload->click();
        QCOMPARE(lastStatus(), JobStatus::Pending());
        QVERIFY(w->Waitting);
        QTRY_VERIFY(!w);
        QCOMPARE(ctx().ProcessCount, qint16(1));
        // The waiting row starts with the next freed slot, under its whole
        // name: its dots are no extension.
        ctx().ProcessCount = 0;
        // ResumeDownload starts the waiting row once the slot is free. "Mr. Bean vol. 2" gets
        // ".flv" appended, as the expected name shows.
        m_main->ResumeDownload();
        QTRY_COMPARE(lastStatus(), JobStatus::Finished());
        const QString name = m_main->Jobs()->FieldAt(m_main->Jobs()->Count() - 1, Name);
        QCOMPARE(name, QStringLiteral("Mr. Bean vol. 2.flv"));
        QCOMPARE(read(m_target + name), testing::body(10));
    }

    void failedDownloadGivesItsSlotBack()
    {
        // The x=.flv parameter gives the URL a .flv ending. The status must carry the 404 and
        // count as neither running nor unfinished at exit, and the window still closes.
        QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/b?status=404&x=.flv")));
        w->CmdStartDownload->click();
        QTRY_VERIFY(JobStatus::IsFailed(lastStatus()));
        QVERIFY2(lastStatus().contains(QStringLiteral("404")), qPrintable(lastStatus()));
        QVERIFY(!JobStatus::IsRunning(lastStatus()));
        QVERIFY(!JobStatus::IsUnfinishedAtExit(lastStatus()));
        QTRY_VERIFY(!w);
    }

    // The size query found 2 MB; the download's answer then brings nothing.
    void emptyBodyAfterASizeFails_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("path");
        // n=0 sends an empty body; framing=nolen leaves out the length. The offer states 2000000
        // bytes, so both single and multi-connection downloads must fail with "empty".
        const QString stated = QStringLiteral("/b?n=0&x=.flv");
        const QString unstated = QStringLiteral("/b?n=0&framing=nolen&x=.flv");
        QTest::newRow("one connection, length 0") << 1 << stated;
        QTest::newRow("one connection, no length") << 1 << unstated;
        QTest::newRow("several connections, length 0") << 8 << stated;
        QTest::newRow("several connections, no length") << 8 << unstated;
    }
    void emptyBodyAfterASizeFails()
    {
        QFETCH(int, connections);
        QFETCH(QString, path);
        const int before = ctx().Values->Number(OptionValues::ConnectionsPerDownload);
        // The guard restores the per-download connection count, so 8 connections do not carry into
        // later tests.
        const auto restore = qScopeGuard([&] { ctx().Values->SetNumber(OptionValues::ConnectionsPerDownload, before); });
        ctx().Values->SetNumber(OptionValues::ConnectionsPerDownload, connections);
        QPointer<frmDownload> w = offer(m_server.url(path), 2000000);
        w->CmdStartDownload->click();
        QTRY_VERIFY(JobStatus::IsFailed(lastStatus()));
        QVERIFY2(lastStatus().startsWith(QStringLiteral("Failed! ")) && lastStatus().contains(QStringLiteral("empty")),
                 qPrintable(lastStatus()));
        QTRY_VERIFY(!w);
        // No file may remain, including hidden .part or map files.
        QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    void convertsAfterDownload()
    {
        // A real two-second clip, made by ffmpeg and served by the server.
        const QString clip = m_tmp.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(testing::MakeClip(clip));
        QFile f(clip);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The clip bytes are served under "/media/clip.mp4", so the download is a real mp4 for the
        // converter.
        m_server.files.insert(QStringLiteral("/media/clip.mp4"), f.readAll());

        // With this option on, only the converted file may remain, as checked below.
        m_options->chkDeleteOriginalFile->setChecked(true);
        QPointer<frmDownload> w = offer(m_server.url(QStringLiteral("/media/clip.mp4")));
        w->ComboConvertType->setCurrentText(QStringLiteral("WAV - Waveform Audio (*.wav)"));
        QCOMPARE(w->ComboConvertType->currentText(), QStringLiteral("WAV - Waveform Audio (*.wav)"));
        QStringList statuses;
        // Each change in the model records the last row's status when it differs from the one
        // before, so statuses is the sequence of distinct states.
        QMetaObject::Connection watch = connect(m_main->Jobs(), &QAbstractItemModel::dataChanged, this, [&] {
            if (statuses.isEmpty() || statuses.last() != lastStatus())
                statuses << lastStatus();
        });
        w->CmdStartDownload->click();
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(), JobStatus::Finished(), 60000);
        disconnect(watch);
        // The conversion showed its progress before it finished.
        QVERIFY2(statuses.contains(QStringLiteral("Converting (1%)")), qPrintable(statuses.join(QLatin1Char('|'))));
        // At least two "Converting" states show that progress was reported more than once.
        QVERIFY(statuses.filter(QStringLiteral("Converting")).size() >= 2);
        JobListModel *jobs = m_main->Jobs();
        const int row = jobs->Count() - 1;
        const QString out = jobs->FieldAt(row, Name);
        QVERIFY2(out.endsWith(QStringLiteral("C.wav")), qPrintable(out));
        QVERIFY(QFileInfo(m_target + out).size() > 100000);
        // After conversion, Size and Completed describe the same finished output.
        QCOMPARE(jobs->FieldAt(row, Size), jobs->FieldAt(row, Completed));
        // Only the converted file is left.
        QCOMPARE(QDir(m_target).entryList(QDir::Files), QStringList{out});
        QTRY_VERIFY(!w);
    }
};

// QTEST_MAIN creates the application and runs every private slot as a test, each _data slot
// feeding its rows to the test of the same name.
QTEST_MAIN(TestDownloadWindow)
#include "tst_download_window.moc"
