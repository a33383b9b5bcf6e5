// Downloads and conversions that go wrong, with real servers on 127.0.0.1,
// real folders and a converter that crashes. Whatever fails, its row says
// "Failed! ...", its slot comes back, a job running beside it finishes
// intact, and nothing outside the chosen folder changes.
#include "common/HttpServer.h"
#include "common/PrivateRuntime.h"
#include "faults/FaultServer.h"

#include "download/DownloaderIII.h"
#include "download/DownloadEngine.h"
#include "download/frmDownload.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "shell/frmMain.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Every file under the folders with its size and time, so that any change shows.
QStringList snapshot(const QStringList &roots, const QStringList &skip)
{
    QStringList out;
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (std::any_of(skip.begin(), skip.end(), [&](const QString &s) { return (path + QLatin1Char('/')).startsWith(s); }))
                continue;
            const QFileInfo fi = it.fileInfo();
            out << path + QLatin1Char(' ') + QString::number(fi.isDir() ? 0 : fi.size()) + QLatin1Char(' ')
                       + QString::number(fi.lastModified().toMSecsSinceEpoch());
        }
    }
    out.sort();
    return out;
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestFaultDownloads : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_app;
    QString m_target; // the default folder, ending in "/"
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    testing::HttpServer m_server;
    testing::FaultServer m_faults;
    QStringList m_before;
    QStringList m_mounts;

    AppContext &ctx() { return m_main->Context(); }
    JobListModel *jobs() { return m_main->Jobs(); }
    QString status(const QString &key) { return jobs()->Field(key, Status); }

    QStringList outside()
    {
        // The program's own settings file may change; the folders jobs write to may too.
        return snapshot({m_tmp.path(), m_app}, {m_target, m_tmp.filePath(QStringLiteral("jobs/")),
                                                m_tmp.filePath(QStringLiteral("config/"))});
    }

    // Offers a URL, points it at a folder and starts it; returns the row's key.
    QString start(const QString &url, const QString &folder = QString(), int timeoutMs = 0,
                  const QString &format = QString())
    {
        QPointer<frmDownload> w = m_main->OpenDownloadWindow(url, 1000);
        if (!folder.isEmpty())
            w->ComboTargetPath->setEditText(folder);
        if (timeoutMs > 0)
            w->Downloader2->SetTransferTimeout(timeoutMs);
        w->Downloader2->SetRetryBaseMs(5); // retries of a broken server stay quick
        if (!format.isEmpty())
            w->ComboConvertType->setCurrentText(format);
        w->CmdStartDownload_Click();
        return jobs()->KeyAt(jobs()->Count() - 1);
    }
    // A good download slow enough to overlap the faulty one.
    QString startGood(const QString &name)
    {
        return start(m_server.url(QStringLiteral("/p/300000/15/60/") + name));
    }
    void checkGood(const QString &key)
    {
        QTRY_COMPARE_WITH_TIMEOUT(status(key), JobStatus::Finished(), 30000);
        QFile f(m_target + jobs()->Field(key, Name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == testing::body(300000));
    }
    void checkFailed(const QString &key, const QString &words)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!JobStatus::IsRunning(status(key)) && !status(key).startsWith(JobStatus::Connecting()), 30000);
        QVERIFY2(JobStatus::IsFailed(status(key)), qPrintable(status(key)));
        for (const QString &w : words.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            if (status(key).contains(w, Qt::CaseInsensitive))
                return;
        QVERIFY2(words.isEmpty(), qPrintable(status(key) + QStringLiteral(" names none of: ") + words));
    }

    // A folder backed by a small tmpfs of its own; empty when mounting is not possible.
    QString mountTmpfs(const QString &name, const QString &options)
    {
        if (geteuid() != 0)
            return QString();
        const QString dir = m_tmp.filePath(QStringLiteral("jobs/") + name);
        QDir().mkpath(dir);
        if (!run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", dir}))
            return QString();
        m_mounts << dir;
        return dir + QLatin1Char('/');
    }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toUtf8());
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
        m_app = qEnvironmentVariable("STRIMBLE_APP_DIR") + QLatin1Char('/');
        m_options = std::make_unique<frmOptions>(m_app);
        QDir().mkpath(m_tmp.filePath(QStringLiteral("config")));
        m_options->mINI.Path = m_tmp.filePath(QStringLiteral("config/setting.ini"));
        m_target = m_tmp.path() + QStringLiteral("/Downloads/");
        m_options->txtDownloadPath->setText(m_target);
        m_main = std::make_unique<frmMain>(m_options.get(), m_app, QString());
        QVERIFY(m_main->Load());
        // Something outside the chosen folders that must stay as it is.
        QFile keep(m_tmp.filePath(QStringLiteral("keep.flv")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write(testing::body(1000));
    }
    void cleanupTestCase()
    {
        m_main.reset();
        for (const QString &dir : std::as_const(m_mounts))
            run(QStringLiteral("umount"), {dir});
    }
    void init()
    {
        m_options->cboJobs->setCurrentIndex(2); // three at once
        m_main->SettingChanged();
        QDir(m_target).removeRecursively();
        QDir().mkpath(m_target);
        m_before = outside();
    }
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(ctx().ProcessCount == 0, 30000);
        QTRY_VERIFY(ctx().WorkingForms.isEmpty());
        QCOMPARE(outside(), m_before);
    }

    void serverFaults_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("faultServer");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("words"); // one of these is in the status
        QTest::newRow("reset mid-body") << "/reset/500000/200000/a.flv" << true << 0 << "reset|closed";
        QTest::newRow("length longer than sent") << "/b?n=500000&cut=200000&x=.flv" << false << 0 << "closed";
        QTest::newRow("stall mid-body") << "/b?n=500000&stall=100000&x=.flv" << false << 1500 << "timed out";
        QTest::newRow("never answers") << "/b?silent=1&x=.flv" << false << 1500 << "timed out";
        QTest::newRow("redirect loop") << "/loop/a.flv" << true << 0 << "redirect";
        QTest::newRow("server error") << "/b?status=500&x=.flv" << false << 0 << "500";
    }
    void serverFaults()
    {
        QFETCH(QString, path);
        QFETCH(bool, faultServer);
        QFETCH(int, timeoutMs);
        QFETCH(QString, words);
        const QString good = startGood(QStringLiteral("good.flv"));
        const QString bad = start(faultServer ? m_faults.url(path) : m_server.url(path), QString(), timeoutMs);
        checkFailed(bad, words);
        checkGood(good);
        // The failed job gives its slot back: a next job runs at once.
        const QString next = start(m_server.url(QStringLiteral("/f/5000/next.flv")));
        QTRY_COMPARE_WITH_TIMEOUT(status(next), JobStatus::Finished(), 20000);
    }

    // Bytes beyond the stated length are not the file's: the job keeps the
    // stated length, as other clients do.
    void lengthShorterThanSent()
    {
        const QString key = start(m_faults.url(QStringLiteral("/short/100000/150000/a.flv")));
        QTRY_COMPARE_WITH_TIMEOUT(status(key), JobStatus::Finished(), 20000);
        QFile f(m_target + jobs()->Field(key, Name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == testing::body(100000));
    }

    void folderNotWritable()
    {
        QString folder = mountTmpfs(QStringLiteral("ro"), QStringLiteral("ro,size=128k"));
        if (folder.isEmpty()) {
            if (geteuid() == 0)
                QSKIP("running as root and cannot mount a read-only tmpfs");
            folder = m_tmp.filePath(QStringLiteral("jobs/ro/"));
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
        const QString good = startGood(QStringLiteral("good.flv"));
        const QString bad = start(m_server.url(QStringLiteral("/f/10000/a.flv")), folder);
        checkFailed(bad, QStringLiteral("read-only|permission|denied"));
        checkGood(good);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void diskFull()
    {
        const QString folder = mountTmpfs(QStringLiteral("full"), QStringLiteral("size=256k"));
        if (folder.isEmpty())
            QSKIP("a small tmpfs needs root and a mount that works here");
        const QString good = startGood(QStringLiteral("good.flv"));
        const QString bad = start(m_server.url(QStringLiteral("/f/2000000/big.flv")), folder);
        checkFailed(bad, QStringLiteral("space"));
        checkGood(good);
        // What arrived waits in the .part where the user put it, nowhere
        // else, and never under the final name.
        const QString name = jobs()->Field(bad, Name);
        const QStringList left = QDir(folder).entryList(QDir::Files);
        QVERIFY2(left.contains(name + QStringLiteral(".part")), qPrintable(left.join(QLatin1Char(','))));
        QVERIFY(!left.contains(name));
        for (const QString &f : left)
            QVERIFY2(f == name + QStringLiteral(".part") || f == name + QStringLiteral(".part.map"), qPrintable(f));
        QVERIFY(DownloadEngine::RemovePartial(folder + name));
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        // With room again, the same folder works.
        const QString small = start(m_server.url(QStringLiteral("/f/50000/small.flv")), folder);
        QTRY_COMPARE_WITH_TIMEOUT(status(small), JobStatus::Finished(), 20000);
        QVERIFY(QFile::remove(folder + jobs()->Field(small, Name)));
    }

    // With "Overwrite" an existing file of the same name is replaced only by
    // a whole download: a failure or a stop leaves it as it was.
    void overwriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("stop");
        QTest::newRow("404") << "/b?status=404&x=.flv" << false;
        QTest::newRow("length longer than sent") << "/b?n=500000&cut=200000&x=.flv" << false;
        QTest::newRow("reset mid-body") << "fault:/reset/500000/200000/a.flv" << false;
        QTest::newRow("stopped mid-body") << "/b?n=2000000&stall=100000&x=.flv" << true;
    }
    void overwriteKeepsTheOldFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, stop);
        m_options->cboFileExistedAction->setCurrentIndex(1);
        const QByteArray old = testing::body(70000);
        const QString existing = m_target + QStringLiteral("_kept.flv");
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
        f.close();

        const QString url = path.startsWith(QLatin1String("fault:")) ? m_faults.url(path.mid(6)) : m_server.url(path);
        QPointer<frmDownload> w = m_main->OpenDownloadWindow(url, 1000);
        w->txtSaveName->setText(QStringLiteral("_kept"));
        w->SetSaveTag(QStringLiteral("flv"));
        w->Downloader2->SetRetryBaseMs(5);
        w->CmdStartDownload_Click();
        const QString key = jobs()->KeyAt(jobs()->Count() - 1);
        if (stop) {
            QTRY_VERIFY_WITH_TIMEOUT(JobStatus::IsRunning(status(key)), 20000);
            m_main->SelectJob(key);
            m_main->CmdStop();
            QTRY_VERIFY_WITH_TIMEOUT(!JobStatus::IsRunning(status(key)), 20000);
            m_main->SelectJob(key);
            m_main->CmdDelete(); // a stopped job keeps its window until then
        } else {
            checkFailed(key, QString());
        }
        m_options->cboFileExistedAction->setCurrentIndex(0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == old);
        f.close();
        DownloadEngine::RemovePartial(existing);
    }

    // A converter that dies of SIGSEGV after writing half a file.
    void converterCrashes()
    {
        const QString fakeApp = m_tmp.filePath(QStringLiteral("jobs/fakeapp/"));
        QDir().mkpath(fakeApp);
        QFile conv(fakeApp + QStringLiteral("avformat.dll"));
        QVERIFY(conv.open(QIODevice::WriteOnly));
        conv.write("#!/bin/sh\nfor a; do last=$a; done\nprintf 'half a file' > \"$last\"\nkill -SEGV $$\n");
        conv.close();
        conv.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_server.files.insert(QStringLiteral("/media/clip.flv"), testing::body(20000));

        const QString realApp = ctx().AppPath;
        ctx().AppPath = fakeApp;
        const QString good = startGood(QStringLiteral("good.flv"));
        const QString bad = start(m_server.url(QStringLiteral("/media/clip.flv")), QString(), 0,
                                  QStringLiteral("WAV - Waveform Audio (*.wav)"));
        ctx().AppPath = realApp;
        checkFailed(bad, QStringLiteral("conversion"));
        checkGood(good);
        // The download itself is not lost when its conversion fails.
        QFile src(m_target + jobs()->Field(bad, OrignalName));
        QVERIFY2(src.open(QIODevice::ReadOnly), qPrintable(src.fileName()));
        QVERIFY(src.readAll() == testing::body(20000));
    }
};

QTEST_MAIN(TestFaultDownloads)
#include "tst_fault_downloads.moc"
