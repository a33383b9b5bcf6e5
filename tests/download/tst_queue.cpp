/*
 * Drives CQueueCurrency through scripted rows of Create, Push and Peek calls against a fake tick
 * clock, then checks Count and a queue that never had Create called. Each row is a list of Step
 * values. script() sets the shared clock to each step's tick before the call, so every call in
 * that step reads that tick. After every Peek, both the returned value and ElapsedTime are
 * compared. Together they fix which slot the rotation visited and which stamp it measured from.
 * The rows expect Push to shift values toward the front while stamps stay with their slots, and
 * Peek(0), or an index past Count, to advance the rotation and stamp the slot it visits.
 */
#include "download/CQueueCurrency.h"

#include <QList>
#include <QtTest>

#include <cstdint>

namespace {

// One call on the queue, made while the fake clock reads `tick`. Peeks check
// both the value returned and ElapsedTime afterwards.
struct Step
{
    // arg is the count for Create, the value for Push and the index for Peek; it is qint64 so a
    // Push can carry values beyond 32 bits, and script() narrows it to int for the other two
    // kinds.
    enum Kind { Create, Push, Peek } kind = Create;
    uint32_t tick = 0;
    qint64 arg = 0;
    qint64 wantValue = 0;
    int wantElapsed = 0;
};
using Steps = QList<Step>;

Step create(int count) { return {Step::Create, 0, count, 0, 0}; }
Step push(uint32_t tick, qint64 value) { return {Step::Push, tick, value, 0, 0}; }
Step peek(uint32_t tick, int index, qint64 wantValue, int wantElapsed)
{
    return {Step::Peek, tick, index, wantValue, wantElapsed};
}

} // namespace

// Registers Steps with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Steps)

class TestQueue : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void count_data();
    void count();
    void untouchedQueueIsHarmless();
};

void TestQueue::script_data()
{
    QTest::addColumn<Steps>("steps");

    // Slot 1 has never been stamped, so the first visit gives 3000 - 0; the second reaches slot 2,
    // stamped by the push, giving 3000 - 1000 = 2000.
    QTest::newRow("first visits measure from the unstamped start")
        << Steps{create(2), push(1000, 7), peek(3000, 0, 0, 3000), peek(3000, 0, 7, 2000)};

    // Slot 2 was stamped at 1000 by the push; the indexed reads between must
    // neither stamp it nor move the cursor off it.
    QTest::newRow("indexed peek leaves rotation, stamps and elapsed alone")
        << Steps{create(2), push(1000, 7), peek(3000, 0, 0, 3000),
                 peek(4000, 1, 0, 3000), peek(4000, 2, 7, 3000), peek(5000, 0, 7, 4000)};

    // Indices 3 and 99 both exceed Count 2 and step the rotation; the third Peek is back on slot
    // 1, stamped when visited at 3000, so elapsed is 4000 - 3000 = 1000.
    QTest::newRow("index past count rotates like zero")
        << Steps{create(2), push(1000, 7), peek(3000, 3, 0, 3000),
                 peek(3500, 99, 7, 2500), peek(4000, 0, 0, 1000)};

    // After the second push, 5 sits in slot 1 with no stamp and 9 in slot 2 stamped at 200, so the
    // visits at 1000 give 1000 and 800.
    QTest::newRow("push moves values but only stamps the last slot")
        << Steps{create(2), push(100, 5), push(200, 9), peek(300, 1, 5, 0),
                 peek(300, 2, 9, 0), peek(1000, 0, 5, 1000), peek(1000, 0, 9, 800)};

    QTest::newRow("rotation returns to the first slot")
        << Steps{create(3), push(10, 1), push(20, Q_INT64_C(5000000000)), push(30, -3),
                 peek(100, 0, 1, 100), peek(100, 0, Q_INT64_C(5000000000), 100),
                 peek(100, 0, -3, 70), peek(150, 0, 1, 50)};

    QTest::newRow("push beyond count drops the oldest value")
        << Steps{create(2), push(1, 1), push(2, 2), push(3, 3),
                 peek(4, 1, 2, 0), peek(4, 2, 3, 0)};

    // Elapsed is expected from unsigned 32-bit subtraction: 0x100 - 0xFFFFFF00 wraps to 0x200,
    // that is 512; the second visit measures from the stamp the first one left.
    QTest::newRow("elapsed across the tick wrap")
        << Steps{create(1), push(0xFFFFFF00u, 42), peek(0x100u, 0, 42, 512),
                 peek(0x300u, 0, 42, 512)};

    // The two ticks straddle 0x80000000, where a signed difference would overflow; 0x80000100 -
    // 0x7FFFFF00 is still 512.
    QTest::newRow("elapsed across the signed half of the tick")
        << Steps{create(1), push(0x7FFFFF00u, 42), peek(0x80000100u, 0, 42, 512)};

    // -2147483647 - 1 spells INT_MIN as an int, since the literal 2147483648 does not fit one; the
    // last Peek shows the cursor still on slot 2, stamped at 1000.
    QTest::newRow("negative index returns 0 and changes nothing")
        << Steps{create(2), push(1000, 7), peek(3000, 0, 0, 3000),
                 peek(9000, -1, 0, 3000), peek(9000, -2147483647 - 1, 0, 3000),
                 peek(4000, 0, 7, 3000)};

    // Create(3) resets ElapsedTime to 0 and drops every stamp, so the later visits measure from
    // tick 0.
    QTest::newRow("create again starts afresh")
        << Steps{create(2), push(10, 5), peek(20, 0, 0, 20), create(3),
                 peek(50, 3, 0, 0), peek(50, 0, 0, 50), peek(60, 0, 0, 60)};

    QTest::newRow("no slots: every call is harmless")
        << Steps{create(0), push(10, 5), peek(20, 0, 0, 0), peek(20, 1, 0, 0)};
}

void TestQueue::script()
{
    QFETCH(Steps, steps);

    uint32_t clock = 0;
    // The lambda captures clock by reference, so each assignment in the loop is what the queue
    // reads next.
    CQueueCurrency queue([&clock] { return clock; });

    for (int i = 0; i < steps.size(); ++i) {
        const Step &s = steps.at(i);
        // Set for every kind, so a Create step runs at tick 0.
        clock = s.tick;
        switch (s.kind) {
        case Step::Create:
            queue.Create(static_cast<int>(s.arg));
            break;
        case Step::Push:
            queue.Push(s.arg);
            break;
        case Step::Peek: {
            const qint64 got = queue.Peek(static_cast<int>(s.arg));
            const int elapsed = queue.ElapsedTime();
            const QByteArray where = QByteArray("step ") + QByteArray::number(i) + ": Peek("
                + QByteArray::number(s.arg) + ") at " + QByteArray::number(s.tick);
            QVERIFY2(got == s.wantValue,
                     where + " returned " + QByteArray::number(got) + ", expected "
                         + QByteArray::number(s.wantValue));
            QVERIFY2(elapsed == s.wantElapsed,
                     where + " left ElapsedTime " + QByteArray::number(elapsed) + ", expected "
                         + QByteArray::number(s.wantElapsed));
            break;
        }
        }
    }
}

void TestQueue::count_data()
{
    QTest::addColumn<int>("created");
    QTest::addColumn<int>("expected");

    QTest::newRow("two slots, as the recognizer uses it") << 2 << 2;
    QTest::newRow("one slot") << 1 << 1;
    QTest::newRow("many slots") << 1000 << 1000;
    QTest::newRow("zero") << 0 << 0;
    // A negative count is expected to leave no slots rather than fail.
    QTest::newRow("negative") << -5 << 0;
}

void TestQueue::count()
{
    QFETCH(int, created);
    QFETCH(int, expected);

    CQueueCurrency queue([] { return 0u; });
    queue.Create(created);
    QCOMPARE(queue.Count(), expected);
}

void TestQueue::untouchedQueueIsHarmless()
{
    // Create is required first; a forgotten call must not crash the program.
    CQueueCurrency queue;
    // Push and both Peeks must return or change nothing: Count and ElapsedTime stay 0.
    queue.Push(3);
    QCOMPARE(queue.Peek(0), qint64(0));
    QCOMPARE(queue.Peek(1), qint64(0));
    QCOMPARE(queue.Count(), 0);
    QCOMPARE(queue.ElapsedTime(), 0);
}

QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
