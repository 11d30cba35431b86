/*
 * Checks when scheduled work falls due and what a tick of the shared Engine does about it. The
 * rule tests call ScheduleRules directly with ages on either side of a limit; the engine tests
 * write a whole Settings, run tick(), backup() or start(), then read the settings back. Engine,
 * Keychain and the shared Clock outlive a single test, so init() puts the clock, password and
 * power probe back and each engine test sets its own settings. Time stands still unless a test
 * advances it, which lets stamps be compared exactly.
 */
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "tests/LockedKeyring.h"
#include "tests/SecretTool.h"
#include "tests/TestSupport.h"
#include "tests/app/ResticStandIn.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The moment the rules and stamps are measured from. It is fixed in UTC, so neither the day of the
// run nor the local time zone can move a limit.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
// Milliseconds, so a wait gives up after two minutes.
constexpr int kLimit = 120'000;
// Holds the Russian text. Comparisons pass it through localized(), because the alert is stored in
// the language of the interface.
const QString kReminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");

// Returns an optional so the result fits both the Settings fields and the test columns, where an
// empty value means the work has not run yet. ago(86'400) is noon on 31 May 2026.
std::optional<QDateTime> ago(qint64 seconds) {
    return kNow.addSecs(-seconds);
}

// Each reading is a second later than the one before: the order of the stamps shows the order of
// the work, and a stamp equal to the first reading shows a time taken before it.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(QDateTime start)
        : m_next(std::move(start)) {}
    QDateTime now() const override {
        // Copied before the step, so the first reading is the start itself, the second is start
        // plus 1 s, and so on.
        const QDateTime now = m_next;
        m_next = m_next.addSecs(1);
        return now;
    }
    // Waits run on real time; only the readings step.
    std::unique_ptr<ClockTimer> after(std::chrono::milliseconds delay, std::function<void()> action,
                                      Repeat repeat) const override {
        return m_timers.after(delay, std::move(action), repeat);
    }

private:
    // Mutable because now() is const in the Clock interface, yet a reading has to move the time
    // on.
    mutable QDateTime m_next;
    SystemClock m_timers;
};

} // namespace

// The engine's lines about runs it skipped, as they reach the log.
QStringList& skipLines() {
    // A Qt message handler is a plain function and cannot carry state, so the lines are gathered
    // in a static list that the test clears before use.
    static QStringList lines;
    return lines;
}
// Stands in for the current handler while installed: messages without the prefix are dropped, not
// passed on.
void keepSkipLines(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QLatin1String("backup of "))) skipLines().append(message);
}

// Lets QTest columns and QFETCH carry optional dates. It has to stand at global scope, before the
// first use of the type in a column.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

class TestSchedule : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Registered by pointer as the shared clock, so it has to be unregistered before this object
    // goes.
    FakeClock m_clock{kNow};

    // A set-up engine whose periodic work is all done, so a tick does only what a test changes.
    Settings quiet() {
        Settings s;
        s.setupDone = true;
        // A minute is well inside the shortest limit tested here, the 7'200 s for code. Tests then
        // reset or age single fields to make just that work due. Since lastFilesRun is set, an
        // empty lastCheck leads to a stamp and not to a check.
        s.lastFilesRun = s.lastCodeRun = s.lastSecurityScan = s.lastCheck = s.twoFAReviewed =
            kNow.addSecs(-60);
        return s;
    }

private slots:
    void initTestCase() {
        // The environment is set before init() first reaches for Engine::shared(), so the engine
        // is not created with the user's own folders in these variables.
        qputenv("ARKEL_DATA_DIR", m_data.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", m_data.filePath(QStringLiteral("home")).toUtf8());
        QVERIFY(QDir().mkpath(m_data.filePath(QStringLiteral("home"))));
        Clock::setShared(&m_clock);
    }
    void init() {
        // Tests advance the clock, and the stamps of the next one are compared with kNow exactly.
        m_clock.set(kNow);
        // A child beside a keyring of its own takes that keyring's daemon down first: nothing here
        // may bind this process to the daemon that goes.
        if (LockedKeyring::besideOwnKeyring()) return;
        QVERIFY(Keychain::set(QStringLiteral("pw"), KeychainAccount::repositoryPassword));
        // tickGuards installs a probe that reports battery; without this reset it would stay on
        // the shared engine for the tests after it.
        Engine::shared().setPowerProbe([] { return true; });
    }
    void cleanupTestCase() {
        // Drops the pointer to m_clock before the fixture is destroyed.
        Clock::setShared(nullptr);
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    }

    // The limits include their last second: files are due at 86'400 s (24 h) and code at 7'200 s
    // (2 h). A due files run takes precedence and gives daily, whatever the age of the code run.
    void backupDue_data() {
        QTest::addColumn<std::optional<QDateTime>>("files");
        QTest::addColumn<std::optional<QDateTime>>("code");
        QTest::addColumn<int>("expected");
        using ScheduleRules::BackupDue;
        QTest::newRow("never ran") << std::optional<QDateTime>() << std::optional<QDateTime>()
                                   << int(BackupDue::daily);
        // The code run is 10 s old, so the files date alone makes this daily.
        QTest::newRow("files a day old") << ago(86'400) << ago(10) << int(BackupDue::daily);
        // 86'399 s is one second short of a day, so the answer falls through to code, which is due
        // at exactly 7'200 s.
        QTest::newRow("files a second younger, code 2 h")
            << ago(86'399) << ago(7'200) << int(BackupDue::code);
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
        // The enum is compared as int because the column holds int.
        QCOMPARE(int(ScheduleRules::backupDue(s, kNow)), expected);
    }

    void checkStep_data() {
        QTest::addColumn<std::optional<QDateTime>>("lastCheck");
        QTest::addColumn<std::optional<QDateTime>>("files");
        QTest::addColumn<int>("expected");
        using ScheduleRules::CheckStep;
        // With a files run but no check date yet, the rule asks for a stamp: the 30 days start
        // counting now and no check is run.
        QTest::newRow("first files run stamps")
            << std::optional<QDateTime>() << ago(10) << int(CheckStep::stampFirst);
        QTest::newRow("no files run checks at once")
            << std::optional<QDateTime>() << std::optional<QDateTime>() << int(CheckStep::verify);
        // 30 × 86'400 = 2'592'000 s, and the limit itself counts as due; the next row is one
        // second short.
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

    // Empty dates are due at once for both rules. After that a scan is not due one second before a
    // day has passed, and the reminder comes at 90 days: 90 × 86'400 = 7'776'000 s.
    void scanAndReminder() {
        Settings s;
        QVERIFY(ScheduleRules::scanDue(s, kNow));
        QVERIFY(ScheduleRules::reminderDue(s, kNow));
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
        // An empty condition matches no branch below, so this row is the baseline with nothing in
        // the way.
        QTest::newRow("all clear") << "" << true;
        QTest::newRow("not set up") << "notSetUp" << false;
        QTest::newRow("no password") << "noPassword" << false;
        QTest::newRow("running") << "running" << false;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("pause ran out") << "pauseEnded" << true;
        QTest::newRow("on battery") << "battery" << false;
        QTest::newRow("battery without the power rule") << "batteryNoRule" << true;
    }
    // Leaves two cheap things due, the reminder and the first check stamp, and takes their
    // presence afterwards as proof that the tick got past its guards. No backup is due, so the
    // outcome does not hang on restic.
    void tickGuards() {
        QFETCH(QString, condition);
        QFETCH(bool, remindsAndRuns);
        Engine& engine = Engine::shared();
        Settings s = quiet();
        s.twoFAReviewed.reset();
        s.lastCheck.reset(); // with a files run: the tick stamps the first check date
        if (condition == QLatin1String("notSetUp")) s.setupDone = false;
        if (condition == QLatin1String("noPassword"))
            QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        // A pause still 60 s ahead stops the tick; one that ended a second ago does not.
        if (condition == QLatin1String("paused")) s.pausedUntil = kNow.addSecs(60);
        if (condition == QLatin1String("pauseEnded")) s.pausedUntil = kNow.addSecs(-1);
        if (condition == QLatin1String("battery") || condition == QLatin1String("batteryNoRule")) {
            // Both battery rows report no mains power; only this setting differs, so it alone
            // decides whether the tick goes on.
            s.onlyOnPower = condition == QLatin1String("battery");
            engine.setPowerProbe([] { return false; });
        }
        engine.setSettings(s);
        // Imitates a run in progress without starting one. The flag is cleared after the tick, as
        // the next row uses the same engine.
        if (condition == QLatin1String("running")) engine.setRunning(true);
        QVERIFY(waitFor(engine.tick(), kLimit));
        engine.setRunning(false);

        const Settings after = engine.settings();
        QCOMPARE(after.alerts.contains(localized(kReminder)), remindsAndRuns);
        // Compared as a bool so one line serves both outcomes: a stopped tick leaves lastCheck
        // empty, which differs from kNow and gives false.
        QCOMPARE(after.lastCheck == std::optional<QDateTime>(kNow), remindsAndRuns);
        // A pause that ran out is removed by the tick, while one still in force has to keep its
        // exact end.
        if (condition == QLatin1String("pauseEnded")) QVERIFY(!after.pausedUntil);
        if (condition == QLatin1String("paused")) QCOMPARE(after.pausedUntil, s.pausedUntil);
        // The flag has to fall on the early exits too, or later ticks would be turned away.
        QVERIFY(!engine.ticking());
    }

    // A run that cannot have the repository password, scheduled or started by hand, says why on its
    // places, once: the keyring without the password, or locked.
    void skippedForThePassword_data() {
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("why");
        const QString missing = QStringLiteral("В Связке ключей нет пароля хранилища, копия не сделана");
        const QString locked =
            QStringLiteral("Связка ключей заблокирована: пароль хранилища не прочитан, копия не сделана");
        QTest::newRow("scheduled, no password") << false << false << missing;
        QTest::newRow("by hand, no password") << true << false << missing;
        QTest::newRow("scheduled, keyring locked") << false << true << locked;
        QTest::newRow("by hand, keyring locked") << true << true << locked;
    }
    void skippedForThePassword() {
        QFETCH(bool, byHand);
        QFETCH(bool, locked);
        QFETCH(QString, why);
        // A locked row restarts the keyring daemon, so the parent hands it to a child process with
        // a keyring of its own. The child comes through here again and goes on.
        if (locked && !isChildRun()) return LockedKeyring::runBesideOwnKeyring();
        Engine& engine = Engine::shared();
        if (locked) {
            // init() returns early beside an own keyring, so the power probe is set here instead.
            engine.setPowerProbe([] { return true; });
            // The password is stored before the restart, so that it exists but cannot be read.
            // Otherwise the row would test a missing password again.
            QVERIFY(storeElsewhere(Keychain::service(), KeychainAccount::repositoryPassword, "pw"));
            QVERIFY(LockedKeyring::restartLocked());
        } else {
            QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        Settings s = quiet();
        // Makes the daily run due, so the scheduled rows have a run to skip.
        s.lastFilesRun.reset();
        Place place = Place::make(PlaceKind::folder);
        place.path = work.filePath(QStringLiteral("repo"));
        Place other = Place::make(PlaceKind::folder);
        other.path = work.filePath(QStringLiteral("other"));
        // A disabled place takes no part in the run, so it has to stay without an error.
        other.enabled = false;
        s.places = {place, other};
        s.sources = {Source{newUuid(), work.path(), SourceKind::code, true}};
        engine.setSettings(s);

        skipLines().clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepSkipLines);
        // QVERIFY and QCOMPARE return from the function on failure, so a guard puts the old
        // handler back on each way out.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        // The second turn comes 300 s later with the same obstacle still there. It has to be
        // skipped as well, but without a second log line.
        for (int turn = 0; turn < 2; ++turn) {
            if (byHand) {
                const std::set<SourceKind> both{SourceKind::code, SourceKind::files};
                QVERIFY(waitFor(engine.backup(both, true), kLimit));
            } else {
                QVERIFY(waitFor(engine.tick(), kLimit));
            }
            m_clock.advance(300);
        }
        QCOMPARE(skipLines().size(), 1);
        QVERIFY2(skipLines().first().endsWith(localized(why)), qPrintable(skipLines().first()));
        const Settings after = engine.settings();
        QCOMPARE(after.places.at(0).lastError, std::optional<QString>(localized(why)));
        // Not one the run would have started.
        QCOMPARE(after.places.at(1).lastError, std::nullopt);
        // A skipped run does not count as done: the date stays empty, so the work remains due.
        QCOMPARE(after.lastFilesRun, std::nullopt);
        QCOMPARE(engine.status(), Status::error);
    }

    void reminderIsAddedOnce() {
        Engine& engine = Engine::shared();
        Settings s = quiet();
        s.twoFAReviewed = ago(7'776'000);
        // An unrelated alert has to survive and keep its place ahead of the new one.
        s.alerts = {QStringLiteral("🔑 other")};
        engine.setSettings(s);
        QVERIFY(waitFor(engine.tick(), kLimit));
        // The review date is unchanged, so the reminder is still due on the second tick; only the
        // alert already in the list keeps it from being added again.
        m_clock.advance(300);
        QVERIFY(waitFor(engine.tick(), kLimit));
        QCOMPARE(engine.settings().alerts, (QStringList{QStringLiteral("🔑 other"), localized(kReminder)}));

        // Added while the interface spoke the other language: the same reminder, not a second one.
        const QString otherLanguage = localized(kReminder, !isRussian());
        // s still carries the review date from 90 days back, so the tick would add the reminder if
        // it compared the text in the current language alone.
        s.alerts = {otherLanguage};
        engine.setSettings(s);
        m_clock.advance(300);
        QVERIFY(waitFor(engine.tick(), kLimit));
        QCOMPARE(engine.settings().alerts, QStringList{otherLanguage});
    }

    // A tick under way makes a second one return at once, even while no run or check holds the
    // running flag: here the first waits for restic in the retry of a pending key removal.
    void ticksNeverOverlap() {
        Engine& engine = Engine::shared();
        ResticStandIn restic;
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("places/overlap"));
        Settings s = quiet();
        s.places = {place};
        // The reminder, the scan and the check stamp are all due, so a second tick that was not
        // turned away would leave traces in the settings.
        s.twoFAReviewed.reset();
        s.lastSecurityScan.reset();
        s.lastCheck.reset(); // with a files run: the tick stamps the first check date
        // An entry is the place's id in upper case, a bar and the id of the key to remove.
        s.pendingRevokes = QStringList{upperUuid(place.id) + QStringLiteral("|0123abcd")};
        engine.setSettings(s);

        // Held before the tick starts, so the first restic call has to wait and the tick stays
        // open in the middle of its work.
        restic.hold(true);
        // The task runs up to its first suspension here and is kept, to be awaited after the hold
        // is lifted.
        QCoro::Task<> first = engine.tick();
        QTRY_VERIFY_WITH_TIMEOUT(restic.held(), kLimit);
        QVERIFY(!engine.running());
        QVERIFY(engine.ticking());

        // Moves time on so that the two ticks would leave different stamps: kNow from the first,
        // kNow plus 600 s from the second.
        m_clock.advance(600);
        QVERIFY(waitFor(engine.tick(), kLimit));
        // The second did nothing and left the first one's flag standing.
        QVERIFY(engine.ticking());
        QVERIFY(!engine.settings().lastCheck);
        QVERIFY(!engine.settings().alerts.contains(localized(kReminder)));

        restic.hold(false);
        QVERIFY(waitFor(std::move(first), kLimit));
        QVERIFY(!engine.ticking());
        // Still kNow although the clock now reads 600 s later: the tick works with the time taken
        // when it began.
        QCOMPARE(engine.settings().lastCheck, std::optional<QDateTime>(kNow));
        QCOMPARE(engine.settings().alerts.count(localized(kReminder)), 1);
        // The held listing is the one restic call of both ticks; the second added none.
        QCOMPARE(restic.take(), QStringList{QStringLiteral("key list")});
    }

    // start() as at launch, its first tick let go at once: a new set-up's daily run with the real
    // restic, then the scan, and the first check date taken from the tick's own time.
    void startRunsTheScheduleWithRealRestic() {
        Engine& engine = Engine::shared();
        ResticStandIn restic;
        const QString code = m_data.filePath(QStringLiteral("src/code"));
        const QString files = m_data.filePath(QStringLiteral("src/Documents"));
        QVERIFY(writeFile(code + QStringLiteral("/main.cpp"), "int main() {}\n"));
        QVERIFY(writeFile(files + QStringLiteral("/letter.txt"), "hello\n"));
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("places/start"));
        // Starts from blank settings, not quiet(), so the backups and the scan have never run and
        // are due. Just the two-factor review is fresh, which keeps the reminder out.
        Settings s;
        s.setupDone = true;
        s.twoFAReviewed = kNow;
        s.places = {place};
        s.sources = {Source{newUuid(), code, SourceKind::code, true},
                     Source{newUuid(), files, SourceKind::files, true}};
        engine.setSettings(s);

        // An hour away from kNow, so a stamp equal to start can only come from the stepping clock.
        const QDateTime start = kNow.addSecs(3'600);
        SteppingClock clock(start);
        // The clock is local to this function, so m_clock is made the shared one again before the
        // results are checked.
        Clock::setShared(&clock);
        engine.start();
        QTimer* every = nullptr;
        // Becomes null when the engine deletes the timer, which is how the wait below learns that
        // it has fired.
        QPointer<QTimer> first;
        // The engine's timers are told apart by kind and interval: a single shot after 20 s for
        // the first tick, and a repeating one each 300 s. Inactive timers are passed over.
        for (QTimer* timer : engine.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!timer->isActive()) continue;
            if (timer->isSingleShot() && timer->interval() == 20'000) first = timer;
            if (!timer->isSingleShot() && timer->interval() == 300'000) every = timer;
        }
        QVERIFY(every);
        QVERIFY(first);
        QVERIFY(!engine.ticking());
        // Restarts the same timer with no delay, so it fires from the event loop without the 20 s
        // wait.
        first->start(0);
        // The order of the waits matters: ticking() is also false before the tick begins, so
        // waiting for it alone could pass too early.
        QTRY_VERIFY_WITH_TIMEOUT(!first, kLimit);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.ticking(), kLimit);
        // The engine lives on after this test, and its repeating timer would start ticks of its
        // own.
        every->stop();
        Clock::setShared(&m_clock);

        const Settings after = engine.settings();
        QCOMPARE(after.places.size(), 1);
        const Place done = after.places.first();
        QVERIFY2(!done.lastError, qPrintable(done.lastError.value_or(QString())));
        QVERIFY(done.initialized && done.lastBackup && done.lastPrune && done.usedBytes);
        QVERIFY(after.lastCodeRun && after.lastFilesRun && after.lastKeysRun && after.lastSecurityScan);
        // The tick's time is its first reading; the run, then the scan, come after it.
        QCOMPARE(after.lastCheck, std::optional<QDateTime>(start));
        QVERIFY(*after.lastFilesRun > start);
        QVERIFY(*after.lastSecurityScan > *after.lastFilesRun);
        // No check has run, just its first date was stamped, so there is no result yet. The list
        // of restic calls below confirms it.
        QVERIFY(!after.lastCheckOK);
        const QStringList calls = restic.take();
        QVERIFY2(calls.contains(QStringLiteral("init --repository-version")), qPrintable(calls.join(", ")));
        // One backup for each of the two sources.
        QCOMPARE(calls.count(QStringLiteral("backup --json")), 2);
        QVERIFY(!calls.contains(QStringLiteral("check --read-data-subset")));

        const QStringList snapshotArgs{QStringLiteral("snapshots"), QStringLiteral("--json")};
        // Asks the repository itself, apart from the engine's own records, whether it opens with
        // the password and holds a snapshot tagged for each kind.
        const std::optional<RunResult> listed =
            waitFor(Restic::run(done, snapshotArgs, QStringLiteral("pw")), kLimit);
        QVERIFY(listed && listed->code == 0);
        QVERIFY(listed->out.contains(QLatin1String("kind:code")));
        QVERIFY(listed->out.contains(QLatin1String("kind:files")));
    }
};

// Runs the tests under a QCoreApplication: timers and coroutines get an event loop without a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSchedule)
#include "TestSchedule.moc"
