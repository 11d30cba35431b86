/*
 * Checks two clocks through the same calls: a fake one that the tests move by hand, and a system
 * one tested by running the Qt event loop while real time passes. Scheduling returns an owning
 * handle, and dropping it cancels the action, so handles are kept in locals even where nothing
 * reads them. The fake clock allows exact seconds to be asserted; the system tests wait for a
 * result, then wait a little longer to show that nothing more runs.
 */
#include "platform/Clock.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void fakeRunsWhatFallsDueInOrder();
    void fakeRepeatsUntilTheHandleGoes();
    void fakeHandleMayGoInsideItsAction();
    void fakeActionsScheduleMore();
    void fakeBackwardsRunsNothing();
    void systemOnceAndRepeating();
    void systemHandleMayGoInsideItsAction();
    void systemWallClockOnce();
};

void TestClock::fakeRunsWhatFallsDueInOrder() {
    FakeClock clock;
    const QDateTime start = clock.now();
    QStringList log;
    const auto note = [&](const QString& name) {
        // Copies the name and start time, since the action runs after this call has returned, and
        // logs the clock's time at the moment of running.
        return [&log, &clock, start, name] {
            log << QStringLiteral("%1@%2").arg(name).arg(start.secsTo(clock.now()));
        };
    };
    // Scheduled out of order on purpose: due time decides first, and the two actions due at 30 s
    // run in the order they were added.
    const auto late = clock.after(90s, note(QStringLiteral("late")));
    const auto early = clock.after(30s, note(QStringLiteral("early")));
    const auto same = clock.after(30s, note(QStringLiteral("same")));
    auto cancelled = clock.after(40s, note(QStringLiteral("cancelled")));
    QCOMPARE(clock.pending(), 4);

    clock.advance(29);
    QVERIFY(log.isEmpty());
    cancelled.reset();
    // One jump from 29 to 129 s, yet each action sees its own due time, 30 or 90, not the end of
    // the jump.
    clock.advance(100);
    QCOMPARE(log, QStringList({"early@30", "same@30", "late@90"}));
    QCOMPARE(start.secsTo(clock.now()), 129);
    QCOMPARE(clock.pending(), 0);
}

void TestClock::fakeRepeatsUntilTheHandleGoes() {
    FakeClock clock;
    int ticks = 0;
    auto timer = clock.after(
        60s, [&] { ++ticks; }, Clock::Repeat::repeating);
    clock.advance(59);
    QCOMPARE(ticks, 0);
    clock.advance(1);
    QCOMPARE(ticks, 1);
    // From 60 to 240 s, the periods ending at 120, 180 and 240 each run, giving 3 more ticks.
    clock.advance(180);
    QCOMPARE(ticks, 4);
    timer.reset();
    clock.advance(600);
    QCOMPARE(ticks, 4);
}

void TestClock::fakeHandleMayGoInsideItsAction() {
    FakeClock clock;
    int runs = 0;
    std::unique_ptr<ClockTimer> timer;
    timer = clock.after(
        10s,
        [&] {
            ++runs;
            // Destroys the handle while its own action is running. Without the cancellation, 100 s
            // would give 10 runs.
            timer.reset();
        },
        Clock::Repeat::repeating);
    clock.advance(100);
    QCOMPARE(runs, 1);
    QCOMPARE(clock.pending(), 0);
}

void TestClock::fakeActionsScheduleMore() {
    FakeClock clock;
    const QDateTime start = clock.now();
    // Lives outside the action, because a handle local to it would be dropped on return and cancel
    // the second timer.
    std::unique_ptr<ClockTimer> second;
    qint64 secondAt = -1;
    const auto first =
        clock.after(10s, [&] { second = clock.after(5s, [&] { secondAt = start.secsTo(clock.now()); }); });
    clock.advance(20);
    // The 5 s count from the first action's due time, 10, and still fall within the same advance
    // to 20.
    QCOMPARE(secondAt, 15);
}

void TestClock::fakeBackwardsRunsNothing() {
    FakeClock clock;
    bool ran = false;
    const auto timer = clock.after(10s, [&] { ran = true; });
    clock.set(clock.now().addSecs(-3600));
    QVERIFY(!ran);
    // The due time is a fixed point, not a countdown: from -3600 this reaches only 5 s, short of
    // 10.
    clock.advance(3605);
    QVERIFY(!ran);
    clock.advance(5);
    QVERIFY(ran);
}

void TestClock::systemOnceAndRepeating() {
    const SystemClock clock;
    int once = 0;
    int repeated = 0;
    const auto single = clock.after(1ms, [&] { ++once; });
    auto repeating = clock.after(
        1ms, [&] { ++repeated; }, Clock::Repeat::repeating);
    QTRY_VERIFY(repeated >= 3);
    QCOMPARE(once, 1);
    repeating.reset();
    // Taken after the reset, as the number of ticks by then varies from run to run.
    const int stopped = repeated;
    QTest::qWait(30);
    QCOMPARE(repeated, stopped);
    QCOMPARE(once, 1);

    bool cancelledRan = false;
    // The handle goes before the event loop gets a chance to run the action.
    clock.after(1ms, [&] { cancelledRan = true; }).reset();
    QTest::qWait(30);
    QVERIFY(!cancelledRan);
}

void TestClock::systemHandleMayGoInsideItsAction() {
    const SystemClock clock;
    int runs = 0;
    std::unique_ptr<ClockTimer> timer;
    timer = clock.after(
        1ms,
        [&] {
            ++runs;
            timer.reset();
        },
        Clock::Repeat::repeating);
    // Only the action empties the handle, so this waits for the first run.
    QTRY_VERIFY(!timer);
    QTest::qWait(30);
    QCOMPARE(runs, 1);
}

void TestClock::systemWallClockOnce() {
    const SystemClock clock;
    int runs = 0;
    std::unique_ptr<ClockTimer> timer;
    timer = clock.afterWall(2ms, [&] {
        ++runs;
        timer.reset(); // the handle may go inside its own action
    });
    QTRY_COMPARE(runs, 1);
    QTest::qWait(30);
    QCOMPARE(runs, 1);

    bool cancelledRan = false;
    clock.afterWall(1ms, [&] { cancelledRan = true; }).reset();
    QTest::qWait(30);
    QVERIFY(!cancelledRan);

    // The fake clock counts wall time like any other.
    FakeClock fake;
    bool fired = false;
    const auto wall = fake.afterWall(std::chrono::seconds(27), [&] { fired = true; });
    fake.advance(26);
    QVERIFY(!fired);
    fake.advance(1);
    QVERIFY(fired);
}

QTEST_GUILESS_MAIN(TestClock)
#include "TestClock.moc"
