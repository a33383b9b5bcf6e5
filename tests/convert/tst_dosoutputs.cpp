/*
 * Exercises CDOSOutputs against real /bin/sh children and records what its signals deliver. Most
 * cases go through run(), which hooks ReceiveOutputs and CommandOver to a short-lived context
 * object, starts the command, then spins the event loop until CommandOver arrives or 30 seconds
 * pass, and finally reads Outputs(). init installs a message handler that records every box, so
 * cases can assert exactly which error texts appeared; cleanup removes it again. The cases cover
 * splitting at the read size, characters cut by a read, start failures, argument handling, exit
 * status, killing from a handler, two runners at once and event-loop responsiveness.
 */
#include "common/LoopGapWatch.h"
#include "convert/CDOSOutputs.h"
#include "platform/MessageBox.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

// The runner against real child processes (/bin/sh writes what each case needs).
class TstDosOutputs : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Every ReceiveOutputs payload, in arrival order.
        QStringList chunks;
        // Counts CommandOver emissions rather than flagging them, so a doubled signal shows up as
        // 2 against the expected 1.
        int commandOver = 0;
        // Set when a chunk arrives after CommandOver; the runner must deliver all output before it
        // announces the end.
        bool chunkAfterOver = false;
        // Outputs() read once the run ended; stays empty when ExecuteCommand refuses to start.
        QString result;
    };

    // Box texts seen since init; a box with another icon or caption is stored with a prefix, so
    // any list comparison fails and shows it.
    QStringList mMessages;

    Run runShell(CDOSOutputs &runner, const QString &script)
    {
        // The first argument is only the display text; the program and the vector are what run, so
        // the whole script reaches -c as one unsplit argument.
        runner.SetCommand(QStringLiteral("sh -c script"), QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), script});
        return run(runner);
    }

    Run run(CDOSOutputs &runner, const QString &argument = QString())
    {
        Run r;
        // Both connections use ctx as their context, so they are cut when run() returns; a later
        // run on the same runner cannot write into this dead Run.
        QObject ctx;
        connect(&runner, &CDOSOutputs::ReceiveOutputs, &ctx, [&r](const QString &c) {
            if (r.commandOver)
                r.chunkAfterOver = true;
            r.chunks << c;
        });
        connect(&runner, &CDOSOutputs::CommandOver, &ctx, [&r] { ++r.commandOver; });
        // When ExecuteCommand refuses, nothing is waited for and r stays default, which the
        // failure cases rely on (commandOver 0, no chunks, empty result).
        if (runner.ExecuteCommand(argument)) {
            // qWait keeps processing events so the runner's signals can arrive; if 30 seconds
            // pass, commandOver stays 0 and the following checks fail instead of hanging.
            for (QDeadlineTimer end(30000); r.commandOver == 0 && !end.hasExpired();)
                QTest::qWait(5);
            r.result = runner.Outputs();
        }
        return r;
    }

private slots:
    void init()
    {
        mMessages.clear();
        // Every box is answered Ok at once, so no box blocks the run modally.
        platform::SetMessageHandler([this](platform::MsgIcon icon, const QString &caption,
                                           const QString &text, platform::MsgButtons) {
            const bool asExpected =
                icon == platform::MsgIcon::Error && caption == QLatin1String("Strimble");
            mMessages << (asExpected ? text : QStringLiteral("unexpected box: ") + text);
            return platform::MsgResult::Ok;
        });
    }
    void cleanup() { platform::SetMessageHandler({}); }

    void deliversOutputInChunks_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");

        // 599 'x' plus a newline is 600 bytes, more than two 256-byte reads (256 + 256 + 88).
        const QString line600 = QString(599, QLatin1Char('x')) + QLatin1Char('\n');
        QTest::newRow("silent child") << "exit 0" << QString();
        QTest::newRow("600 bytes at once")
            << "printf '%s\\n' \"$(head -c 599 /dev/zero | tr '\\0' x)\"" << line600;
        // Three writes alternate between stdout and stderr; the expected text shows both streams
        // merged into one in writing order.
        QTest::newRow("stderr and stdout in writing order")
            << "printf 'one '; printf 'two ' >&2; printf 'three'" << "one two three";
        // The expected value is built with an explicit length of 6 because the embedded NUL would
        // otherwise end the literal.
        QTest::newRow("NUL and CR unchanged")
            << "printf 'a\\000b\\r\\nc'" << QString::fromLatin1("a\0b\r\nc", 6);
        // A two-byte character straddling the 256-byte read boundary.
        QTest::newRow("character split by the read size")
            << "printf '%s\\303\\251z' \"$(head -c 255 /dev/zero | tr '\\0' a)\""
            << QString(255, QLatin1Char('a')) + QChar(0xE9) + QLatin1Char('z');
    }
    void deliversOutputInChunks()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        CDOSOutputs runner;
        const Run r = runShell(runner, script);

        // Exactly one CommandOver, no chunk after it, and the joined chunks equal Outputs() both
        // at the end of the run and afterwards.
        QCOMPARE(r.commandOver, 1);
        QVERIFY(!r.chunkAfterOver);
        QCOMPARE(r.chunks.join(QString()), expected);
        QCOMPARE(r.result, expected);
        QCOMPARE(runner.Outputs(), expected);
        // A silent child yields no chunks at all, not a single empty one.
        QCOMPARE(r.chunks.isEmpty(), expected.isEmpty());
        // Sizes are checked in UTF-8 bytes: in the split-character case the first chunk is the 255
        // 'a' bytes and the two-byte character goes whole into the next.
        for (const QString &c : r.chunks)
            QVERIFY2(c.toUtf8().size() <= CDOSOutputs::ChunkSize, qPrintable(c));
        // Once the run is over the runner no longer holds a process.
        QVERIFY(runner.Process() == nullptr);
        QVERIFY(mMessages.isEmpty());
    }

    void lineAcrossTheReadLimitIsSplit()
    {
        CDOSOutputs runner;
        // Line 2 runs from byte 250 to byte 269.
        const Run r = runShell(runner, "printf '%s\\nLINE-ACROSS-LIMIT!!\\n' "
                                       "\"$(head -c 249 /dev/zero | tr '\\0' a)\"");
        QVERIFY(r.chunks.size() >= 2);
        QCOMPARE(r.chunks.first().size(), 256);
        QVERIFY(r.chunks.first().endsWith(QLatin1String("LINE-A")));
        QVERIFY(r.chunks.at(1).startsWith(QLatin1String("CROSS-LIMIT")));
    }

    void failuresShowMessagesAndRaiseNothing_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("message");
        // Start failures show one box each and emit neither chunks nor CommandOver.
        QTest::newRow("empty") << QString() << "Command Line empty";
        QTest::newRow("missing program")
            << "/nonexistent/avformat.dll -i \"x\" \"y\"" << "File or command not found";
        QTest::newRow("not executable") << "/etc/hostname" << "File or command not found";
    }
    void failuresShowMessagesAndRaiseNothing()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, message);
        CDOSOutputs runner;
        const Run r = run(runner, commandLine);
        QCOMPARE(r.result, QString());
        QVERIFY(r.chunks.isEmpty());
        QCOMPARE(r.commandOver, 0);
        QCOMPARE(mMessages, QStringList{message});
    }

    void argumentReplacesTheStoredCommandLine()
    {
        CDOSOutputs runner;
        runner.setCommandLine(QStringLiteral("echo stored"));
        // A stored text command line is run as it stands; a non-empty argument replaces it and
        // stays, so the third run without an argument repeats "echo given".
        QCOMPARE(run(runner).result, QStringLiteral("stored\n"));
        QCOMPARE(run(runner, QStringLiteral("echo given")).result, QStringLiteral("given\n"));
        QCOMPARE(runner.CommandLine(), QStringLiteral("echo given"));
        QCOMPARE(run(runner).result, QStringLiteral("given\n"));
    }

    void argumentVectorIsNotSplit()
    {
        // The text is only shown; the program gets the vector as it stands.
        CDOSOutputs runner;
        // printf repeats "%s|" for each argument, so the output shows the second argument kept its
        // quotes and spaces as one argument, while CommandLine() keeps the display text.
        runner.SetCommand(QStringLiteral("printf \"%s|\" a b"), QStringLiteral("printf"),
                          {QStringLiteral("%s|"), QStringLiteral("a\" -f null \"b"),
                           QStringLiteral("c d")});
        QCOMPARE(run(runner).result, QStringLiteral("a\" -f null \"b|c d|"));
        QCOMPARE(runner.CommandLine(), QStringLiteral("printf \"%s|\" a b"));
    }

    void exitCodeOfTheRunIsKept()
    {
        CDOSOutputs runner;
        // The result is ignored; ExitCode and NormalExit are read from the runner after the run.
        runShell(runner, "exit 3");
        QCOMPARE(runner.ExitCode(), 3);
        QVERIFY(runner.NormalExit());
    }

    void endingTheChildFromAHandlerEndsTheRun()
    {
        CDOSOutputs runner;
        QObject ctx;
        // The handler kills on the first chunk; exec makes sleep the very process that was
        // started, so the kill ends the process holding the pipe.
        connect(&runner, &CDOSOutputs::ReceiveOutputs, &ctx, [&runner] {
            QVERIFY(runner.Process());
            runner.Process()->kill();
        });
        const Run r = runShell(runner, "echo ready; exec sleep 30");
        QCOMPARE(r.result, QStringLiteral("ready\n"));
        QCOMPARE(r.commandOver, 1);
        // The kill gives a crash exit, yet the output before it and a single CommandOver are still
        // delivered.
        QVERIFY(!runner.NormalExit());
    }

    void startReturnsAtOnceAndRefusesASecondRun()
    {
        CDOSOutputs runner;
        runner.SetCommand(QStringLiteral("sleep"), QStringLiteral("/bin/sleep"),
                          {QStringLiteral("30")});
        // ExecuteCommand returns while sleep 30 still runs; a second start is refused while
        // running.
        QVERIFY(runner.ExecuteCommand());
        QVERIFY(runner.IsRunning());
        QVERIFY(!runner.ExecuteCommand());
        // The spy is created before the kill so the single CommandOver is caught.
        QSignalSpy over(&runner, &CDOSOutputs::CommandOver);
        runner.Process()->kill();
        QTRY_COMPARE(over.count(), 1);
        QVERIFY(!runner.IsRunning());
    }

    void runsOfTwoRunnersEndInTheirOwnOrder()
    {
        // The long run starts first; the short one must not wait for it.
        CDOSOutputs longRun, shortRun;
        QStringList ended;
        connect(&longRun, &CDOSOutputs::CommandOver, &longRun, [&] { ended << "long"; });
        connect(&shortRun, &CDOSOutputs::CommandOver, &shortRun, [&] { ended << "short"; });
        longRun.SetCommand("sleep 3", "/bin/sleep", {"3"});
        shortRun.SetCommand("true", "/bin/true", {});
        QVERIFY(longRun.ExecuteCommand());
        QVERIFY(shortRun.ExecuteCommand());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 15000);
        // true ends well before the 3-second sleep, so each runner follows its own child without
        // blocking on the other.
        QCOMPARE(ended, QStringList({"short", "long"}));
    }

    void eventLoopRunsWhileTheChildIsSilent()
    {
        CDOSOutputs runner;
        testing::LoopGapWatch watch(10);
        watch.Start();
        // The child writes nothing for a second before its output.
        const Run r = runShell(runner, "sleep 1; echo done");
        watch.Stop();
        QCOMPARE(r.result, QStringLiteral("done\n"));
        QVERIFY(watch.LastTick() >= 800); // ticks reached the end of the silent second
        // A run that blocks on the pipe leaves a gap of the whole second.
        QVERIFY2(watch.LongestGap() < 250, qPrintable(QString::number(watch.LongestGap())));
    }
};

QTEST_MAIN(TstDosOutputs)
#include "tst_dosoutputs.moc"
