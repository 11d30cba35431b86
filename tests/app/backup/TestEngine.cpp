/*
 * Checks the engine's decisions that need no backup run: the status derived from settings, saving
 * and watch signals on assignment, pausing, default sources and the choice of places for restic,
 * and also the detection of mains power. The status rows feed a static function with a fixed time,
 * while the other engine tests go through the one shared Engine and assign settings before they
 * look at results. Data folder and home are redirected to temporary folders in initTestCase, which
 * has to happen before the shared engine is first used.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/Power.h"

namespace {

// A fixed moment for the status rows, so that limits can be tested to the second. The pause test
// works with the real time instead.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// A finished setup with one enabled folder and one enabled source, which on its own gives
// Status::ok; tests then change one thing. Ids are new on each call, so two baselines are not
// equal to each other.
Settings baseline() {
    Settings s;
    s.setupDone = true;
    Place p = Place::make(PlaceKind::folder);
    p.path = QStringLiteral("/backups");
    s.places = {p};
    s.sources = {Source{QUuid::createUuid(), QStringLiteral("/home/me/code"), SourceKind::code, true}};
    return s;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Starts empty; defaultSources relies on there being no Projects folder in it at first.
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // Lets the search for default sources look in the temporary home instead of the real one.
        qputenv("HOME", m_home.path().toUtf8());
    }

    void status_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<int>("expected");
        // The status travels as an int, so QTest needs no metatype for the enum.
        const auto row = [](const char* name, const char* change, bool running, bool password, Status s) {
            QTest::newRow(name) << QString::fromLatin1(change) << running << password << static_cast<int>(s);
        };
        row("all in order", "", false, true, Status::ok);
        // Combines a place error and a missing password with a run in progress, so both lesser
        // causes are seen to give way.
        row("running wins over everything", "error", true, false, Status::running);
        row("paused", "paused", false, true, Status::paused);
        row("pause that ended", "pauseEnded", false, true, Status::ok);
        row("no sources", "noSources", false, true, Status::none);
        row("disabled source still counts", "sourceDisabled", false, true, Status::ok);
        row("no enabled place", "placeDisabled", false, true, Status::none);
        row("place error", "error", false, true, Status::error);
        // The error is ignored because its place is off; with no enabled place left the result is
        // none, not ok.
        row("error of a disabled place", "disabledError", false, true, Status::none);
        row("check failed", "checkFailed", false, true, Status::error);
        row("check passed", "checkPassed", false, true, Status::ok);
        row("mass-change alarm", "alarm", false, true, Status::error);
        row("other alerts", "reminder", false, true, Status::ok);
        // The limit itself is still allowed: 48 hours are 172,800 seconds, and one second more
        // makes the next row an error.
        row("backup exactly 48 h old", "age48h", false, true, Status::ok);
        row("backup 48 h and 1 s old", "age48h1s", false, true, Status::error);
        row("stale but not configured", "staleUnconfigured", false, true, Status::ok);
        // The missing password counts as an error once setup is done; the next row has the same
        // lack before setup and stays ok.
        row("password missing after setup", "", false, false, Status::error);
        row("password missing before setup", "notSetUp", false, false, Status::ok);
    }
    void status() {
        QFETCH(QString, change);
        QFETCH(bool, running);
        QFETCH(bool, hasPassword);
        QFETCH(int, expected);
        Settings s = baseline();
        // A reference into the list, so the edits below reach s. It stays valid as long as the
        // list of places is not changed itself.
        Place& p = s.places.first();
        if (change == QLatin1String("paused")) s.pausedUntil = kNow.addSecs(60);
        if (change == QLatin1String("pauseEnded")) s.pausedUntil = kNow.addSecs(-1);
        if (change == QLatin1String("noSources")) s.sources.clear();
        if (change == QLatin1String("sourceDisabled")) s.sources.first().enabled = false;
        if (change == QLatin1String("placeDisabled")) p.enabled = false;
        if (change == QLatin1String("error")) p.lastError = QStringLiteral("x");
        if (change == QLatin1String("disabledError")) {
            p.lastError = QStringLiteral("x");
            p.enabled = false;
        }
        if (change == QLatin1String("checkFailed")) s.lastCheckOK = false;
        if (change == QLatin1String("checkPassed")) s.lastCheckOK = true;
        // Alerts are plain texts, and this one makes the status an error while the reminder and
        // the key alert below do not; the text alone tells them apart.
        if (change == QLatin1String("alarm")) s.alerts = {QStringLiteral("🦠 400 files")};
        if (change == QLatin1String("reminder"))
            s.alerts = {QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple"),
                        QStringLiteral("🔑 x")};
        if (change == QLatin1String("age48h")) p.lastBackup = kNow.addSecs(-172'800);
        if (change == QLatin1String("age48h1s")) p.lastBackup = kNow.addSecs(-172'801);
        if (change == QLatin1String("staleUnconfigured")) {
            // 900,000 seconds are more than ten days, far past the limit, yet without a path the
            // place's age does not count.
            p.lastBackup = kNow.addSecs(-900'000);
            p.path.clear();
        }
        if (change == QLatin1String("notSetUp")) s.setupDone = false;
        // Time and password state are passed in, so the rows depend on neither the clock nor the
        // keychain.
        QCOMPARE(static_cast<int>(Engine::statusFor(s, running, kNow, hasPassword)), expected);
    }

    void everyAssignmentSavesAndRestartsTheWatchOnlyWhenFoldersChange() {
        Engine& engine = Engine::shared();
        QSignalSpy watch(&engine, &Engine::watchedFoldersChanged);
        Settings s = baseline();
        engine.setSettings(s);
        // Expects a signal because the engine was not watching this folder yet. An earlier test
        // that assigned baseline() would leave the same folder list, and no signal would come.
        QCOMPARE(watch.count(), 1);
        // takeFirst also empties the spy, so the counts below start from zero.
        QCOMPARE(watch.takeFirst().at(0).toStringList(), QStringList{QStringLiteral("/home/me/code")});
        QVERIFY(Store::load() == s);

        // A place change saves but leaves the watch alone.
        s.places.first().lastError = QStringLiteral("x");
        engine.setSettings(s);
        QCOMPARE(watch.count(), 0);
        QVERIFY(Store::load() == s);

        // Saved even when nothing changed.
        QFile::remove(Store::settingsPath());
        engine.setSettings(s);
        QVERIFY(QFile::exists(Store::settingsPath()));
        QCOMPARE(watch.count(), 0);

        // The source stays in the settings, but switching the watch off empties the list of
        // watched folders, which counts as a change.
        s.ransomWatch = false;
        engine.setSettings(s);
        QCOMPARE(watch.count(), 1);
        QVERIFY(watch.takeFirst().at(0).toStringList().isEmpty());
    }

    void pause() {
        Engine& engine = Engine::shared();
        engine.setSettings(baseline());
        engine.pause(1);
        QVERIFY(engine.settings().pausedUntil.has_value());
        const qint64 ahead = QDateTime::currentDateTimeUtc().secsTo(*engine.settings().pausedUntil);
        // One hour is 3,600 seconds. Time has passed since the call, so the rest cannot be more;
        // the lower bound leaves 100 seconds for a slow run.
        QVERIFY(ahead > 3500 && ahead <= 3600);
        QVERIFY(Store::load().pausedUntil.has_value());
        // A negative number ends the pause just as zero does.
        engine.pause(-2);
        QVERIFY(!engine.settings().pausedUntil);
        // Paused again first, so that pause(0) has something to clear.
        engine.pause(1);
        engine.pause(0);
        QVERIFY(!engine.settings().pausedUntil);
        QVERIFY(!Store::load().pausedUntil);
    }

    void defaultSources() {
        Engine& engine = Engine::shared();
        Settings s = baseline();
        s.sources.clear();
        engine.setSettings(s);
        engine.addDefaultSources();
        QVERIFY(engine.settings().sources.isEmpty()); // no ~/Projects

        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Projects")));
        engine.addDefaultSources();
        QCOMPARE(engine.settings().sources.size(), 1);
        const Source added = engine.settings().sources.first();
        QCOMPARE(added.path, m_home.filePath(QStringLiteral("Projects")));
        QCOMPARE(added.kind, SourceKind::code);
        QVERIFY(added.enabled);
        // The folder is already a source, so a second call must not add it twice.
        engine.addDefaultSources();
        QCOMPARE(engine.settings().sources.size(), 1);
    }

    void resticPlaces() {
        Engine& engine = Engine::shared();
        Settings s = baseline();
        Place disabled = Place::make(PlaceKind::folder);
        disabled.path = QStringLiteral("/d");
        disabled.enabled = false;
        Place unconfigured = Place::make(PlaceKind::folder);
        // The token stored below means a missing one cannot be the reason this place is left out.
        Place github = Place::make(PlaceKind::github);
        (void)Keychain::set(QStringLiteral("token"), KeychainAccount::gitHubToken);
        // The baseline's place is read before the list is replaced and lands at index 1, where the
        // last check looks for it.
        s.places = {unconfigured, s.places.first(), disabled, github};
        engine.setSettings(s);
        const QList<Place> places = engine.resticPlaces();
        QCOMPARE(places.size(), 1);
        QCOMPARE(places.first().id, s.places.at(1).id);
        (void)Keychain::set(QString(), KeychainAccount::gitHubToken);
    }

    void power_data() {
        QTest::addColumn<QStringList>("supplies"); // name:type:online-or-status[:scope]
        QTest::addColumn<bool>("expected");
        // Without any supply, as on a desktop, the answer is mains.
        QTest::newRow("no information") << QStringList{} << true;
        QTest::newRow("mains online") << QStringList{"AC:Mains:1", "BAT0:Battery:Charging"} << true;
        QTest::newRow("on battery") << QStringList{"AC:Mains:0", "BAT0:Battery:Discharging"} << false;
        QTest::newRow("battery without mains entry") << QStringList{"BAT0:Battery:Discharging"} << false;
        // A battery that is not discharging does not count as running on battery.
        QTest::newRow("full battery, no mains entry") << QStringList{"BAT0:Battery:Full"} << true;
        // One online supply outweighs a discharging battery, and USB counts as such a supply.
        QTest::newRow("usb-c online") << QStringList{"ucsi:USB:1", "BAT0:Battery:Discharging"} << true;
        // Scope "Device" marks the battery of a peripheral, which says nothing about the computer,
        // so this ends like the row without information.
        QTest::newRow("only a mouse battery") << QStringList{"hid-mouse:Battery:Discharging:Device"} << true;
    }
    // Builds a small copy of Linux's power supply tree: a folder per supply with a type file, and
    // status for a battery or online for anything else. For example "AC:Mains:0" becomes AC/type
    // with "Mains" and AC/online with "0".
    void power() {
        QFETCH(QStringList, supplies);
        QFETCH(bool, expected);
        QTemporaryDir root;
        for (const QString& supply : supplies) {
            const QStringList f = supply.split(QLatin1Char(':'));
            const QString dir = root.filePath(f.at(0));
            QVERIFY(writeFile(dir + QStringLiteral("/type"), f.at(1).toLatin1() + "\n"));
            if (f.at(1) == QLatin1String("Battery"))
                QVERIFY(writeFile(dir + QStringLiteral("/status"), f.at(2).toLatin1() + "\n"));
            else
                QVERIFY(writeFile(dir + QStringLiteral("/online"), f.at(2).toLatin1() + "\n"));
            // Written just for entries with a fourth field; the other supplies have no scope file
            // at all.
            if (f.size() > 3) QVERIFY(writeFile(dir + QStringLiteral("/scope"), f.at(3).toLatin1() + "\n"));
        }
        QCOMPARE(Power::onMains(root.path()), expected);
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "TestEngine.moc"
