// Job-end notifications: a row of the job list turning finished or failed
// reaches the desktop's notification service (a stand-in on a private
// session bus), once per change, with the file name; without a service the
// tray's message takes it; the "Open folder" action opens the row's folder.
#include "common/OpenedUrls.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "platform/Notifier.h"
#include "settings/OptionValues.h"
#include "shell/JobNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One notification as the service printed it: the logged Notify arguments, with the actions split
// on '|'.
struct Sent
{
    uint id;
    QString app, icon, summary, body;
    QStringList actions;
};

} // namespace

class TestNotify : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // The running service process, or null when none runs; each startService replaces it.
    std::unique_ptr<QProcess> m_service;
    // All standard output of the current service, appended as it arrives and cleared for each new
    // service; sent() parses it.
    QByteArray m_out;
    // Collects the URLs handed to QDesktopServices for the file scheme once initTestCase has
    // registered it.
    testing::OpenedUrls m_opened;

    // Starts the stand-in service claiming caps; stops any running one.
    bool startService(const QStringList &caps)
    {
        // Stopping first means only one process at a time can hold the notification name on the
        // bus.
        stopService();
        m_out.clear();
        m_service = std::make_unique<QProcess>();
        // stderr is forwarded to the test's own output so service errors show in the log, while
        // stdout is kept for parsing.
        m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(m_service.get(), &QProcess::readyReadStandardOutput, this,
                [this] { m_out += m_service->readAllStandardOutput(); });
        // The claimed capabilities are passed as command-line arguments to the program named by
        // FAKE_NOTIFICATIONS.
        m_service->start(QStringLiteral(FAKE_NOTIFICATIONS), caps);
        // The call succeeds only if the process started and printed 'ready' within 20 seconds, so
        // no notice is sent before the service says it is ready.
        return m_service->waitForStarted() && QTest::qWaitFor([this] { return m_out.contains("ready\n"); }, 20000);
    }

    void stopService()
    {
        if (!m_service)
            return;
        m_service->closeWriteChannel(); // it ends on end of input
        // If the service has not ended within 10 seconds it is killed and awaited.
        if (!m_service->waitForFinished(10000)) {
            m_service->kill();
            m_service->waitForFinished();
        }
        m_service.reset();
        // The bus forgets the name once the owner has gone.
        QTest::qWaitFor([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.Notifications")).value();
        });
    }

    // Only lines with exactly 7 tab-separated fields that start with 'notify' count, and an empty
    // seventh field means no actions; partial or other lines are skipped, so sent() can be called
    // while output is still arriving.
    QList<Sent> sent() const
    {
        QList<Sent> all;
        for (const QByteArray &line : m_out.split('\n')) {
            const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
            if (f.size() != 7 || f.at(0) != QLatin1String("notify"))
                continue;
            all << Sent{f.at(1).toUInt(), f.at(2), f.at(3), f.at(4), f.at(5),
                        f.at(6).isEmpty() ? QStringList() : f.at(6).split(QLatin1Char('|'))};
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The tests claim and release org.freedesktop.Notifications repeatedly, so they need a bus
        // that no real notification daemon uses.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test runs on a session bus of its own");
        // File URLs go to m_opened's open slot instead of a file manager, so the test can see
        // which folder would be opened.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }

    void cleanupTestCase()
    {
        // Ends the last service and removes the URL handler before the test program exits.
        stopService();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // An empty body means the first job must produce no notice; onTray rows expect the text
    // through the tray callback instead of the bus.
    void jobEnds_data()
    {
        QTest::addColumn<QString>("service"); // "none", or the capabilities it claims
        QTest::addColumn<bool>("optionOn");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("body");     // expected; empty: nothing shown
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("onTray");

        QTest::newRow("finished, service with actions")
            << "actions body" << true << JobStatus::Finished() << "Finished" << true << false;
        QTest::newRow("failed, service without actions")
            << "body" << true << JobStatus::Failed(QStringLiteral("HTTP 404 Not Found"))
            << "Failed: HTTP 404 Not Found" << false << false;
        QTest::newRow("no service: the tray says it")
            << "none" << true << JobStatus::Finished() << "Finished" << false << true;
        QTest::newRow("option off") << "actions" << false << JobStatus::Finished() << QString() << false << false;
        QTest::newRow("cancelled is no end worth a notice")
            << "actions" << true << JobStatus::Cancelled() << QString() << false << false;
    }

    void jobEnds()
    {
        QFETCH(QString, service);
        QFETCH(bool, optionOn);
        QFETCH(QString, status);
        QFETCH(QString, body);
        QFETCH(bool, withAction);
        QFETCH(bool, onTray);

        // For 'none' the service is stopped, so the notifier finds nothing on the bus.
        if (service == QLatin1String("none"))
            stopService();
        else
            QVERIFY(startService(service.split(QLatin1Char(' '))));

        OptionValues options(m_tmp.path());
        // The flag holds its value only while k1 changes, so the 'option off' row shows that the
        // flag is read when a status changes.
        options.SetFlag(OptionValues::NotifyJobEnd, optionOn);
        JobListModel jobs;
        platform::Notifier notifier;
        QStringList tray;
        // The tray callback gets summary and body; the test stores them as 'summary/body'.
        JobNotifier watcher(&jobs, &notifier, &options,
                            [&tray](const QString &s, const QString &b) { tray << s + QLatin1Char('/') + b; });
        jobs.AddJob(QStringLiteral("k1"), QStringLiteral("clip one.mp4"));
        jobs.SetField(QStringLiteral("k1"), Path, m_tmp.path() + QStringLiteral("/"));
        // Downloading comes first, so the next write is a change from a running state into the
        // state under test.
        jobs.SetField(QStringLiteral("k1"), Status, JobStatus::Downloading(99));
        jobs.SetField(QStringLiteral("k1"), Status, status);

        // A second job, always notified, marks the end of what the first sent.
        options.SetFlag(OptionValues::NotifyJobEnd, true);
        jobs.AddJob(QStringLiteral("k2"), QStringLiteral("marker.mp3"));
        jobs.SetField(QStringLiteral("k2"), Status, JobStatus::Converting(10));
        // Converting to finished ends k2 and gives the marker notice.
        jobs.SetField(QStringLiteral("k2"), Status, JobStatus::Finished());

        if (onTray) {
            // Without a service, both ends reach the tray in order and nothing is sent on the bus.
            QCOMPARE(tray, (QStringList{"clip one.mp4/" + body, "marker.mp3/Finished"}));
            return;
        }
        QVERIFY(tray.isEmpty());
        // One notice means only the marker arrived; two means the first job was notified as well.
        QTRY_COMPARE(sent().size(), body.isEmpty() ? 1 : 2);
        const QList<Sent> all = sent();
        QCOMPARE(all.last().summary, QStringLiteral("marker.mp3"));
        if (body.isEmpty())
            return;
        const Sent &first = all.first();
        QCOMPARE(first.app, QStringLiteral("Tarnwick Strimble"));
        QCOMPARE(first.icon, QStringLiteral("strimble"));
        QCOMPARE(first.summary, QStringLiteral("clip one.mp4"));
        QCOMPARE(first.body, body);
        // A service with the actions capability is offered both 'open-folder' and 'default', and
        // one without it is offered neither.
        QCOMPARE(first.actions.contains(QStringLiteral("open-folder")), withAction);
        QCOMPARE(first.actions.contains(QStringLiteral("default")), withAction);
    }

    // A server's text reaches the notification as text: the body escaped
    // where the service reads markup, the summary never, and neither with a
    // control or bidi character.
    void serverTextStaysText_data()
    {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QString>("body");
        // With body-markup, the body's <, >, double quote and & arrive as entities; a plain-text
        // service gets them as written.
        QTest::newRow("service reads markup") << "actions body body-markup"
            << "Failed: HTTP 502 &lt;a href=&quot;http://evil.example/&quot;&gt;click&lt;/a&gt; &amp; more";
        QTest::newRow("plain-text service") << "actions body"
            << "Failed: HTTP 502 <a href=\"http://evil.example/\">click</a> & more";
    }
    void serverTextStaysText()
    {
        QFETCH(QString, caps);
        QFETCH(QString, body);
        QVERIFY(startService(caps.split(QLatin1Char(' '))));
        JobListModel jobs;
        platform::Notifier notifier;
        // With null options and no tray callback, notices are still sent and there is no tray
        // fallback.
        JobNotifier watcher(&jobs, &notifier, nullptr, nullptr);
        // The summary keeps '&' unescaped even for a markup service, and the right-to-left
        // override in the name is dropped.
        jobs.AddJob(QStringLiteral("k"), QString::fromUtf8("Tom & Jerry\u202e4pm.exe"));
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Downloading(5));
        jobs.SetField(QStringLiteral("k"), Status,
                      JobStatus::Failed(QString::fromUtf8("HTTP 502 <a href=\"http://evil.example/\">click</a>\a & more\u2066")));
        QTRY_COMPARE(sent().size(), 1);
        QCOMPARE(sent().at(0).summary, QStringLiteral("Tom & Jerry4pm.exe"));
        QCOMPARE(sent().at(0).body, body);
    }

    // Exactly two notices are expected: one for downloading to finished and one for converting to
    // failed; repeated finished writes and writes to other fields add none.
    void oncePerTransition()
    {
        QVERIFY(startService({QStringLiteral("actions")}));
        JobListModel jobs;
        platform::Notifier notifier;
        JobNotifier watcher(&jobs, &notifier, nullptr, nullptr);
        jobs.AddJob(QStringLiteral("k"), QStringLiteral("a.flv"));
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Downloading(50));
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Finished());
        // Further writes to the finished row are no new end.
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Finished());
        jobs.SetField(QStringLiteral("k"), Speed, QStringLiteral(" - "));
        // Converting after the download ends it once more.
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Converting(3));
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Failed(QStringLiteral("no codec")));
        QTRY_COMPARE(sent().size(), 2);
        QCOMPARE(sent().at(0).body, QStringLiteral("Finished"));
        QCOMPARE(sent().at(1).body, QStringLiteral("Failed: no codec"));
    }

    void openFolderAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<bool>("opens");
        QTest::newRow("open-folder") << "open-folder" << true << true;
        QTest::newRow("default") << "default" << true << true;
        // With ours false the invocation carries an id 100 above the shown one, so it belongs to
        // no notice of this program and must open nothing.
        QTest::newRow("another program's notification") << "open-folder" << false << false;
    }

    void openFolderAction()
    {
        QFETCH(QString, action);
        QFETCH(bool, ours);
        QFETCH(bool, opens);
        QVERIFY(startService({QStringLiteral("actions")}));
        JobListModel jobs;
        platform::Notifier notifier;
        // Shown carries the id the service returned, read below from its first argument.
        QSignalSpy shown(&notifier, &platform::Notifier::Shown);
        JobNotifier watcher(&jobs, &notifier, nullptr, nullptr);
        const QString folder = m_tmp.filePath(QStringLiteral("saved")) + QLatin1Char('/');
        jobs.AddJob(QStringLiteral("k"), QStringLiteral("a.flv"));
        jobs.SetField(QStringLiteral("k"), Path, folder);
        jobs.SetField(QStringLiteral("k"), Status, JobStatus::Finished());
        QTRY_COMPARE(shown.size(), 1);
        const uint id = shown.at(0).at(0).toUInt();

        m_opened.urls.clear();
        // The test listens for ActionInvoked itself, so it can tell when the service has emitted
        // both signals.
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                                      QStringLiteral("org.freedesktop.Notifications"),
                                                      QStringLiteral("ActionInvoked"), this, SLOT(actionSeen(uint, QString))));
        // The service reads commands from its standard input; 'invoke <id> <action>' makes it emit
        // ActionInvoked.
        m_service->write(QStringLiteral("invoke %1 %2\n").arg(ours ? id : id + 100).arg(action).toUtf8());
        // A last action the program ignores marks the end of what the first one did.
        m_service->write(QStringLiteral("invoke %1 done\n").arg(id).toUtf8());
        QTRY_COMPARE(m_actionsSeen, 2);
        QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("ActionInvoked"), this, SLOT(actionSeen(uint, QString)));
        // Reset so the next data row counts from zero.
        m_actionsSeen = 0;
        // Opening means exactly one file URL, for the row's Path folder.
        QCOMPARE(m_opened.urls, opens ? QList<QUrl>{QUrl::fromLocalFile(folder)} : QList<QUrl>());
    }

protected slots:
    // Counts each ActionInvoked signal seen on the session bus.
    void actionSeen(uint, const QString &) { ++m_actionsSeen; }

private:
    int m_actionsSeen = 0;
};

QTEST_MAIN(TestNotify)
#include "tst_notify.moc"
