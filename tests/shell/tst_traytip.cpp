// The tray's words for the browser monitor: what it says for each state of
// the capture helper, and that the tooltip carries it.
#include "detection/frmMessage.h"
#include "jobs/JobListModel.h"
#include "shell/TrayTip.h"

#include <QtTest>

// Lets HookStatus values be stored in QTest data columns.
Q_DECLARE_METATYPE(SnifferVC::HookStatus)

class TestTrayTip : public QObject
{
    Q_OBJECT
private slots:
    void monitorNote_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<SnifferVC::HookStatus>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("note");
        using S = SnifferVC::HookStatus;
        // Running and Off both give no note, so the tooltip shows the monitor as on.
        QTest::newRow("capturing") << true << S::Running << QString() << QString();
        QTest::newRow("not started yet") << true << S::Off << QString() << QString();
        QTest::newRow("helper cannot be run")
            << true << S::CouldNotStart << "Permission denied"
            << "Browser monitor: capture helper could not start: Permission denied";
        // The reason follows 'stopped:', and an empty reason becomes 'unknown reason'.
        QTest::newRow("helper died") << true << S::Ended << "ended by signal 9"
                                     << "Browser monitor: capture helper stopped: ended by signal 9";
        QTest::newRow("no reason given") << true << S::Ended << QString()
                                         << "Browser monitor: capture helper stopped: unknown reason";
        QTest::newRow("no permission")
            << true << S::NoPermission << QString()
            << "Browser monitor: no capture permission (see README, 'Capturing without root')";
        // When not listening, the no-channel note is given even though the state is Running.
        QTest::newRow("no channel") << false << S::Running << QString()
                                    << "Browser monitor: off (no private runtime folder)";
    }

    void monitorNote()
    {
        QFETCH(bool, listening);
        QFETCH(SnifferVC::HookStatus, state);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QCOMPARE(MonitorNote(listening, state, reason), note);
        // The tooltip says "on" only where there is nothing to say.
        JobListModel jobs;
        // Built over an empty job list, the tooltip ends with the note, or with 'Browser monitor:
        // on' when the note is empty.
        const QString tip = TrayToolTip(jobs, true, MonitorNote(listening, state, reason));
        QCOMPARE(tip.endsWith(QLatin1String("Browser monitor: on")), note.isEmpty());
        if (!note.isEmpty())
            QVERIFY(tip.endsWith(note));
    }
};

// No window is needed, since only strings are compared.
QTEST_GUILESS_MAIN(TestTrayTip)
#include "tst_traytip.moc"
