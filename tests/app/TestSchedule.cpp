/*
 * Checks when periodic work falls due and what one engine tick leaves in the settings, with a fake
 * clock set to kNow. The rule tests hand a bare Settings to the ScheduleRules functions and probe
 * the limits to the second. The tick tests put settings into the shared engine, run tick() to its
 * end and read the settings back. Engine, clock and Keychain entry are shared by the tests, so
 * init() puts the time, the password and the power probe back before each test or data row.
 */
#include "Clock.h"
#include "Engine.h"
#include "Keychain.h"
#include "L10n.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
constexpr int kLimit = 120'000;
const QString kReminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");

std::optional<QDateTime> ago(qint64 seconds) { return kNow.addSecs(-seconds); }

} // namespace

// Lets QtTest hold an optional date in a data column; addColumn() and QFETCH need the type known
// to the meta-type system.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

class TestSchedule : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    FakeClock m_clock{kNow};

    // A set-up engine whose periodic work is all done, so a tick does only what a test changes.
    Settings quiet() {
        Settings s;
        s.setupDone = true;
        // A minute is well within the shortest interval tested here, the two hours of a code run.
        // A test then resets or ages just the stamp it is about.
        s.lastFilesRun = s.lastCodeRun = s.lastSecurityScan = s.lastCheck = s.twoFAReviewed = kNow.addSecs(-60);
        return s;
    }

private slots:
    void initTestCase() {
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        Clock::setShared(&m_clock);
    }
    void init() {
        m_clock.set(kNow);
        QVERIFY(Keychain::set(QStringLiteral("pw"), Engine::passwordAccount()));
        // Reports mains power, so the battery rule plays no part unless a row swaps this probe.
        Engine::shared().setPowerProbe([] { return true; });
    }
    void cleanupTestCase() {
        // m_clock dies with this object, so the shared pointer to it has to go first.
        Clock::setShared(nullptr);
        (void)Keychain::set(QString(), Engine::passwordAccount());
    }

    void backupDue_data() {
        QTest::addColumn<std::optional<QDateTime>>("files");
        QTest::addColumn<std::optional<QDateTime>>("code");
        QTest::addColumn<int>("expected");
        using ScheduleRules::BackupDue;
        QTest::newRow("never ran") << std::optional<QDateTime>() << std::optional<QDateTime>()
                                   << int(BackupDue::daily);
        // 86'400 s is exactly one day: the limit itself counts as due, and daily is chosen
        // although the code run is just 10 s old.
        QTest::newRow("files a day old") << ago(86'400) << ago(10) << int(BackupDue::daily);
        // One second short of a day keeps files from being due, while 7'200 s reaches the two
        // hours after which code is.
        QTest::newRow("files a second younger, code 2 h") << ago(86'399) << ago(7'200) << int(BackupDue::code);
        QTest::newRow("code never") << ago(100) << std::optional<QDateTime>() << int(BackupDue::code);
        QTest::newRow("code 2 h less a second") << ago(100) << ago(7'199) << int(BackupDue::none);
    }
    void backupDue() {
        QFETCH(std::optional<QDateTime>, files);
        QFETCH(std::optional<QDateTime>, code);
        QFETCH(int, expected);
        Settings s;
        s.lastFilesRun = files;
        s.lastCodeRun = code;
        QCOMPARE(int(ScheduleRules::backupDue(s, kNow)), expected);
    }

    void checkStep_data() {
        QTest::addColumn<std::optional<QDateTime>>("lastCheck");
        QTest::addColumn<std::optional<QDateTime>>("files");
        QTest::addColumn<int>("expected");
        using ScheduleRules::CheckStep;
        // With a files run but no check on record, the step is to stamp a date instead of
        // verifying; the 30 days then count from that stamp.
        QTest::newRow("first files run stamps") << std::optional<QDateTime>() << ago(10) << int(CheckStep::stampFirst);
        QTest::newRow("no files run checks at once")
            << std::optional<QDateTime>() << std::optional<QDateTime>() << int(CheckStep::verify);
        // 2'592'000 s is 30 times 86'400, and the limit itself counts as due.
        QTest::newRow("30 days after the last") << ago(2'592'000) << ago(10) << int(CheckStep::verify);
        QTest::newRow("a second before 30 days") << ago(2'591'999) << ago(10) << int(CheckStep::none);
    }
    void checkStep() {
        QFETCH(std::optional<QDateTime>, lastCheck);
        QFETCH(std::optional<QDateTime>, files);
        QFETCH(int, expected);
        Settings s;
        s.lastCheck = lastCheck;
        s.lastFilesRun = files;
        QCOMPARE(int(ScheduleRules::checkStep(s, kNow)), expected);
    }

    void scanAndReminder() {
        // Empty settings: a scan or a review that never happened is due at once.
        Settings s;
        QVERIFY(ScheduleRules::scanDue(s, kNow));
        QVERIFY(ScheduleRules::reminderDue(s, kNow));
        // One second short of a day for the scan, and of 90 days for the review (90 times 86'400
        // is 7'776'000).
        s.lastSecurityScan = ago(86'399);
        s.twoFAReviewed = ago(7'775'999);
        QVERIFY(!ScheduleRules::scanDue(s, kNow));
        QVERIFY(!ScheduleRules::reminderDue(s, kNow));
        s.twoFAReviewed = ago(7'776'000);
        QVERIFY(ScheduleRules::reminderDue(s, kNow));
    }

    // What a tick leaves in the settings, for the conditions that stop it early.
    void tickGuards_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("remindsAndRuns");
        QTest::newRow("all clear") << "" << true;
        QTest::newRow("not set up") << "notSetUp" << false;
        QTest::newRow("no password") << "noPassword" << false;
        QTest::newRow("running") << "running" << false;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("pause ran out") << "pauseEnded" << true;
        QTest::newRow("on battery") << "battery" << false;
        QTest::newRow("battery without the power rule") << "batteryNoRule" << true;
    }
    void tickGuards() {
        QFETCH(QString, condition);
        QFETCH(bool, remindsAndRuns);
        Engine& engine = Engine::shared();
        Settings s = quiet();
        // With no review on record the reminder is due, so its alert shows whether the tick got
        // past the guards.
        s.twoFAReviewed.reset();
        s.lastCheck.reset(); // with a files run: the tick stamps the first check date
        if (condition == QLatin1String("notSetUp")) s.setupDone = false;
        if (condition == QLatin1String("noPassword")) QVERIFY(Keychain::set(QString(), Engine::passwordAccount()));
        if (condition == QLatin1String("paused")) s.pausedUntil = kNow.addSecs(60);
        // A pause that ended a second ago must not hold the tick back, and the tick clears it, as
        // checked below.
        if (condition == QLatin1String("pauseEnded")) s.pausedUntil = kNow.addSecs(-1);
        if (condition == QLatin1String("battery") || condition == QLatin1String("batteryNoRule")) {
            s.onlyOnPower = condition == QLatin1String("battery");
            // Both battery rows report no mains power; onlyOnPower alone tells them apart.
            engine.setPowerProbe([] { return false; });
        }
        engine.setSettings(s);
        // Stands for a backup under way. It is cleared after the tick because the engine outlives
        // the row.
        if (condition == QLatin1String("running")) engine.setRunning(true);
        QVERIFY(waitFor(engine.tick(), kLimit));
        engine.setRunning(false);

        const Settings after = engine.settings();
        QCOMPARE(after.alerts.contains(localized(kReminder)), remindsAndRuns);
        // When the tick is held back the date stays unset, so the comparison is false. Otherwise
        // it equals kNow to the instant, which works because the time comes from the fake clock.
        QCOMPARE(after.lastCheck == std::optional<QDateTime>(kNow), remindsAndRuns);
        if (condition == QLatin1String("pauseEnded")) QVERIFY(!after.pausedUntil);
        if (condition == QLatin1String("paused")) QCOMPARE(after.pausedUntil, s.pausedUntil);
        QVERIFY(!engine.ticking());
    }

    void reminderIsAddedOnce() {
        Engine& engine = Engine::shared();
        Settings s = quiet();
        // Exactly 90 days since the review, and nothing here records a new one, so the reminder is
        // still due at the second tick.
        s.twoFAReviewed = ago(7'776'000);
        s.alerts = {QStringLiteral("🔑 other")};
        engine.setSettings(s);
        QVERIFY(waitFor(engine.tick(), kLimit));
        m_clock.advance(300);
        QVERIFY(waitFor(engine.tick(), kLimit));
        // The alert that was there stays first and the reminder follows once; a repeat would show
        // as a third entry.
        QCOMPARE(engine.settings().alerts, (QStringList{QStringLiteral("🔑 other"), localized(kReminder)}));
    }

    void ticksNeverOverlap() {
        Engine& engine = Engine::shared();
        Settings s = quiet();
        s.twoFAReviewed.reset();
        engine.setSettings(s);
        // A tick under way (the flag set without suspension) makes a second one return at once.
        QCoro::Task<> first = engine.tick();
        QVERIFY(waitFor(engine.tick(), kLimit));
        // A task can be moved but not copied. It is waited for before the count, so an alert from
        // either tick would be seen.
        QVERIFY(waitFor(std::move(first), kLimit));
        QCOMPARE(engine.settings().alerts.count(localized(kReminder)), 1);
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "TestSchedule.moc"
