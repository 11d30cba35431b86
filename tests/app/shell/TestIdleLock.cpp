/*
 * Drives the idle lock with a clock the test moves by hand, so that minutes and days without input
 * pass at once. Each test opens the lock through a prompt that answers by itself, makes a
 * controller over a chosen window state, moves the clock, and then reads what changed: the locked
 * flag of Nav, the last activity of Lock and the closeWindow signal. The settings, Nav, Lock and
 * the clock are shared by the whole process. The policy must therefore be set by the test that
 * relies on it, while init() puts back the time and the flag.
 */
#include "app/backup/Engine.h"
#include "app/common/Nav.h"
#include "app/security/Lock.h"
#include "app/shell/IdleLock.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

const QDateTime kStart(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Ends without waiting for anyone; the text itself does not matter, since the PAM service set up
// in initTestCase() accepts any password.
QCoro::Task<OwnerAuth::Reply> typed() {
    co_return OwnerAuth::Reply{QStringLiteral("typed"), {}};
}

} // namespace

class TestIdleLock : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    FakeClock m_clock{kStart};

    QTemporaryDir m_pam;

    // Opens the lock as a confirmed owner would, stamping the last activity.
    static void openLock() {
        // The prompt has to be in place before unlock(), which gets its answer from it.
        OwnerAuth::setPrompt([](OwnerAuth::Request) { return typed(); });
        QCOMPARE(waitFor(Lock::unlock(QStringLiteral("Unlock Holdwell"), true), 60'000),
                 std::optional<bool>(true));
        // Without this stamp the later checks that the last activity is gone would pass even if
        // the controller did nothing.
        QVERIFY(Lock::lastActivity());
    }

    static void setPolicy(bool setupDone, LockMode mode, int minutes) {
        // Changes a copy and hands it back whole, so the settings not named here keep their
        // values.
        Settings s = Engine::shared().settings();
        s.setupDone = setupDone;
        s.lockMode = mode;
        s.lockMinutes = minutes;
        Engine::shared().setSettings(s);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_pam.isValid());
        // Set before the first use of the engine, which loads its settings once and would
        // otherwise take them from another folder.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // Outside the test mode the lock keeps its last activity; no Keychain item is touched. A PAM
        // service of the test's own lets in whatever is typed.
        qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.ctest.TestIdleLock");
        QVERIFY(permitAnyPassword(m_pam.path()));
        Clock::setShared(&m_clock);
    }
    // The shared clock is a pointer to a member of this object, so it is withdrawn before the
    // object goes.
    void cleanupTestCase() { Clock::setShared(nullptr); }
    void init() {
        m_clock.set(kStart);
        // A row that locked leaves the flag set, and the next one would then find itself locked
        // before its first tick.
        Nav::shared().setLocked(false);
    }

    void ticks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<int>("window");
        // Milliseconds without input before the tick that is looked at.
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<bool>("locks");
        QTest::addColumn<bool>("closes");
        const int idle = int(LockMode::idle), always = int(LockMode::always);
        const int shown = int(WindowState::shown), minimised = int(WindowState::minimised),
                  closed = int(WindowState::closed), never = int(WindowState::never);
        // 300 000 ms, the same five minutes that ticks() gives to the policy and to decide(). The
        // comparison is strict: 300 000 does not lock, 300 001 does.
        const qint64 limit = 5 * 60'000;
        QTest::newRow("shown, beyond the limit") << idle << true << shown << limit + 30'000 << true << true;
        QTest::newRow("shown, exactly the limit") << idle << true << shown << limit << false << false;
        QTest::newRow("shown, a moment past the limit") << idle << true << shown << limit + 1 << true << true;
        QTest::newRow("shown, within the limit") << idle << true << shown << limit - 30'000 << false << false;
        // decide() is not given the mode, so this row matters for the controller, which meets it
        // in the settings.
        QTest::newRow("mode always, beyond") << always << true << shown << limit + 30'000 << true << true;
        QTest::newRow("minimised, beyond: stays minimised")
            << idle << true << minimised << limit + 30'000 << true << false;
        QTest::newRow("closed, beyond: locks") << idle << true << closed << limit + 30'000 << true << false;
        // The column holds qint64 and QtTest wants that very type, hence the cast, though 259 200
        // 000 would fit an int.
        QTest::newRow("closed days ago") << idle << true << closed << qint64(3) * 86'400'000 << true << false;
        QTest::newRow("closed, within the limit")
            << idle << true << closed << limit - 30'000 << false << false;
        QTest::newRow("never opened, beyond") << idle << true << never << limit + 30'000 << true << false;
        QTest::newRow("setup not done") << idle << false << shown << limit + 30'000 << false << false;
        QTest::newRow("setup not done, closed") << always << false << closed << limit * 10 << false << false;
    }
    void ticks() {
        QFETCH(int, mode);
        QFETCH(bool, setupDone);
        QFETCH(int, window);
        QFETCH(qint64, idle);
        QFETCH(bool, locks);
        QFETCH(bool, closes);
        setPolicy(setupDone, LockMode(mode), 5);
        // Closing is looked at first because it includes locking: a row with both flags expects
        // lockAndClose, one with locks alone expects lock.
        QCOMPARE(IdleLock::decide(setupDone, 5, WindowState(window), idle), closes
                                                                                ? IdleLock::Step::lockAndClose
                                                                            : locks ? IdleLock::Step::lock
                                                                                    : IdleLock::Step::none);

        // The same through the controller, made at the start: its last input is then.
        openLock();
        IdleLock controller([window] { return WindowState(window); });
        QSignalSpy close(&controller, &IdleLock::closeWindow);
        m_clock.set(kStart.addMSecs(idle));
        // start() was not called, so this is the one tick that judges the whole idle time.
        controller.tick();
        QCOMPARE(Nav::shared().locked(), locks);
        // Locking also makes the next unlock ask.
        QCOMPARE(!Lock::lastActivity(), locks);
        QCOMPARE(close.count(), closes ? 1 : 0);
    }

    // The repeating tick runs every 30 s of the clock and locks at the first tick past the limit.
    void timerLocksAtTheFirstTickPastTheLimit() {
        setPolicy(true, LockMode::idle, 1);
        openLock();
        IdleLock controller([] { return WindowState::shown; });
        QSignalSpy close(&controller, &IdleLock::closeWindow);
        controller.start();
        // Runs the ticks at 30 s and 60 s; the one at 90 s is the first to find more than the
        // minute allowed.
        m_clock.advance(60);
        // 60 s is the limit itself: not yet.
        QVERIFY(!Nav::shared().locked());
        QCOMPARE(close.count(), 0);
        m_clock.advance(30);
        QVERIFY(Nav::shared().locked());
        QVERIFY(!Lock::lastActivity());
        QCOMPARE(close.count(), 1);
    }

    // Input moves the last event and keeps an open lock open.
    void inputPostponesTheLock() {
        setPolicy(true, LockMode::idle, 1);
        openLock();
        IdleLock controller([] { return WindowState::shown; });
        controller.start();
        QWindow window;
        // Four steps of 45 s make 180 s, three times the limit, yet no tick sees more than 45 s
        // since the last key press.
        for (int i = 0; i < 4; ++i) {
            m_clock.advance(45);
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QGuiApplication::sendEvent(&window, &key);
            QCOMPARE(controller.lastEvent(), m_clock.now());
            QCOMPARE(Lock::lastActivity(), std::optional<QDateTime>(m_clock.now()));
        }
        QVERIFY(!Nav::shared().locked());
        // Counted from the last key press, the tick at 60 s only reaches the limit and the one at
        // 90 s locks.
        m_clock.advance(90);
        QVERIFY(Nav::shared().locked());
    }

    // Only input counts: a key release or a window's expose does not move the last event.
    void otherEventsDoNotCount() {
        IdleLock controller([] { return WindowState::shown; });
        controller.start();
        const QDateTime before = controller.lastEvent();
        // Ten seconds set a moved last event apart from one left alone.
        m_clock.advance(10);
        QWindow window;
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
        QGuiApplication::sendEvent(&window, &release);
        // A press of the middle button is not taken as input either.
        QMouseEvent middle(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::MiddleButton,
                           Qt::MiddleButton, Qt::NoModifier);
        QGuiApplication::sendEvent(&window, &middle);
        QCOMPARE(controller.lastEvent(), before);
        // The counterpart: a left press sent the same way does count, so the events above were
        // passed over and not merely missed.
        QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(&window, &left);
        QCOMPARE(controller.lastEvent(), m_clock.now());
    }
};

QTEST_MAIN(TestIdleLock)
#include "TestIdleLock.moc"
