/*
 * Plays timed scenarios against LMHiddenGate, which runs an action at once when the interval since
 * the last run has passed and otherwise parks one action until it has. Most tests install a
 * FakeClock as the shared clock and move it by hand, so exact seconds can be compared without
 * waiting. The shared clock is global, so each of these tests puts it back through a scope guard.
 * The last test uses the real clock and the event loop.
 */
#include "kit/basics/HiddenGate.h"
#include "platform/Clock.h"

#include <QTest>

#include <memory>

// One step of a scenario: at `at` seconds, pass an action named `name`, or reset ("reset") and expect
// `expect` from it.
struct GateStep {
    int at;
    QString name;
    // Read only for "reset" steps: whether reset() found a parked action to drop.
    bool expect = false;
};
using GateSteps = QList<GateStep>;
// Lets the list travel through a test data column, which stores its values as QVariant.
Q_DECLARE_METATYPE(GateSteps)

class TestHiddenGate : public QObject {
    Q_OBJECT

private slots:
    void scenarios_data() {
        QTest::addColumn<double>("every");
        QTest::addColumn<GateSteps>("steps");
        QTest::addColumn<QStringList>("runs"); // name@second, "now" marking a run inside pass
        // A runs at 0, so the next run is due at 0 + 120. B parks for that moment; C at 60 finds
        // the place taken and is dropped, so the first parked action wins.
        QTest::newRow("0, 30, 60") << 120.0 << GateSteps{{0, "A"}, {30, "B"}, {60, "C"}}
                                   << QStringList{"A@0 now", "B@120"};
        // The reset drops B but not the time of A's run, so D at 110 still waits until 120.
        QTest::newRow("reset at 100, pass at 110")
            << 120.0 << GateSteps{{0, "A"}, {30, "B"}, {60, "C"}, {100, "reset", true}, {110, "D"}}
            << QStringList{"A@0 now", "D@120"};
        QTest::newRow("200 s after the last run")
            << 120.0 << GateSteps{{0, "A"}, {200, "B"}} << QStringList{"A@0 now", "B@200 now"};
        // B's run at 120 counts as the last run, so E at 150 waits until 120 + 120 = 240.
        QTest::newRow("a parked run starts the next interval")
            << 120.0 << GateSteps{{0, "A"}, {30, "B"}, {150, "E"}}
            << QStringList{"A@0 now", "B@120", "E@240"};
        QTest::newRow("reset with nothing parked")
            << 120.0 << GateSteps{{0, "reset", false}, {5, "A"}, {10, "reset", false}}
            << QStringList{"A@5 now"};
        QTest::newRow("reset keeps the last run")
            << 120.0 << GateSteps{{0, "A"}, {30, "B"}, {40, "reset", true}, {50, "C"}}
            << QStringList{"A@0 now", "C@120"};
        QTest::newRow("interval 0") << 0.0 << GateSteps{{0, "A"}, {0, "B"}, {1, "C"}}
                                    << QStringList{"A@0 now", "B@0 now", "C@1 now"};
        QTest::newRow("negative interval")
            << -5.0 << GateSteps{{0, "A"}, {0, "B"}} << QStringList{"A@0 now", "B@0 now"};
    }
    void scenarios() {
        QFETCH(double, every);
        QFETCH(GateSteps, steps);
        QFETCH(QStringList, runs);
        FakeClock clock;
        Clock::setShared(&clock);
        // Declared after the clock, the guard runs before the clock is destroyed, so the shared
        // pointer never outlives it.
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        const QDateTime start = clock.now();
        QStringList log;
        bool inPass = false;
        LMHiddenGate gate(every);
        for (const GateStep& step : steps) {
            // Moving the clock also runs what has fallen due on the way, at its own time: a jump
            // from 30 to 150 logs B at 120.
            clock.set(start.addSecs(step.at));
            if (step.name == QLatin1String("reset")) {
                QCOMPARE(gate.reset(), step.expect);
                continue;
            }
            inPass = true;
            // The name is copied because a parked action may run after this loop step is over; the
            // rest outlives the gate's work and is held by reference.
            gate.pass([&, name = step.name] {
                log << QStringLiteral("%1@%2%3")
                           .arg(name)
                           .arg(start.secsTo(clock.now()))
                           .arg(inPass ? " now" : "");
            });
            inPass = false;
        }
        // Far longer than the longest interval used, so any action still parked runs before the
        // log is compared.
        clock.advance(1000);
        QCOMPARE(log, runs);
        QCOMPARE(clock.pending(), 0);
    }

    void changedIntervalCountsFromTheNextPass() {
        FakeClock clock;
        Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        int runs = 0;
        LMHiddenGate gate(120);
        gate.pass([&] { ++runs; });
        gate.setEvery(10);
        QCOMPARE(gate.every(), 10.0);
        // Ten seconds after the first run is enough for the new interval of 10; under the old 120
        // the second action would be parked and the count would stay at 1.
        clock.advance(10);
        gate.pass([&] { ++runs; });
        QCOMPARE(runs, 2);
    }

    // A gate that goes before its parked run still lets the run happen.
    void parkedRunOutlivesTheGate() {
        FakeClock clock;
        Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        int runs = 0;
        auto gate = std::make_unique<LMHiddenGate>(120);
        gate->pass([&] { ++runs; });
        clock.advance(30);
        gate->pass([&] { ++runs; });
        gate.reset();
        // 30 + 89 = 119, one second short of the due time; the next step reaches 120.
        clock.advance(89);
        QCOMPARE(runs, 1);
        clock.advance(1);
        QCOMPARE(runs, 2);
        QCOMPARE(clock.pending(), 0);
    }

    // On the system clock the parked run comes from the event loop.
    void systemClock() {
        int runs = 0;
        LMHiddenGate gate(0.05);
        gate.pass([&] { ++runs; });
        gate.pass([&] { ++runs; });
        gate.pass([&] { ++runs; });
        QCOMPARE(runs, 1);
        QTRY_COMPARE(runs, 2);
        // Twice the interval of 50 ms, so a run of the third action, which should have been
        // dropped, would show up.
        QTest::qWait(100);
        QCOMPARE(runs, 2);
    }
};

QTEST_GUILESS_MAIN(TestHiddenGate)
#include "TestHiddenGate.moc"
