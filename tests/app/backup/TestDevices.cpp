/*
 * Checks how devices are listed from repository keys and how their keys are revoked, against real
 * restic repositories in temporary folders. initTestCase creates four repositories and adds the
 * keys of a phone and an old Mac; a test then assigns places to the shared engine, passes the
 * engine's context to Devices, and compares the outcome with restic's own key list and the pending
 * entries in the settings. Repositories, engine settings and the fake clock outlive a single test,
 * so the tests run in declaration order and use setPlaces to start from known settings.
 */
#include "app/backup/Devices.h"
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

// Opens the repositories both ways: the helpers here hand it to restic, and initTestCase stores
// the same text in the keychain for Devices to use.
const QString kPassword = QStringLiteral("correct horse battery staple");
// A bound far above what any restic run here needs.
constexpr int kLimit = 600'000;
// One host with a key in m_a, m_b and m_c, so the listing has to merge three keys into a single
// device.
const QString kPhone = QStringLiteral("phone-K7QX");
const QString kDevice = QStringLiteral("arkel-device");

// A run that outlasts kLimit comes back as code -1000 with the text "stuck", so checks for code 0
// fail normally instead of reading an empty optional. newPassword is needed by "key add", which
// takes the password of the new key besides the one that opens the repository.
RunResult restic(const Place& place, const QStringList& args,
                 const std::optional<QString>& newPassword = {}) {
    return waitFor(Restic::run(place, args, kPassword, newPassword), kLimit)
        .value_or(RunResult{-1000, {}, QStringLiteral("stuck")});
}

// restic's own list of the keys of `place`, as JSON objects.
QList<QJsonObject> resticKeys(const Place& place) {
    const RunResult run =
        restic(place, {QStringLiteral("key"), QStringLiteral("list"), QStringLiteral("--json")});
    QList<QJsonObject> keys;
    // Output that does not parse as a JSON array gives an empty list here, not an error.
    for (const QJsonValue& key : QJsonDocument::fromJson(run.out.toUtf8()).array())
        keys.append(key.toObject());
    return keys;
}

// Ids keep restic's order, and a host without a key gives an empty list. The tests use that to see
// that a key is really gone from the repository, independently of what Devices reports.
QStringList keyIds(const Place& place, const QString& host) {
    QStringList ids;
    for (const QJsonObject& key : resticKeys(place))
        if (key.value(QLatin1String("hostName")).toString() == host)
            ids.append(key.value(QLatin1String("id")).toString());
    return ids;
}

// restic marks as current the key that opened the repository. The helpers open it with kPassword,
// so this is the key made by "init", the Mac's own. Without a match the object is empty and its
// fields read as empty strings.
QJsonObject currentKey(const Place& place) {
    for (const QJsonObject& key : resticKeys(place))
        if (key.value(QLatin1String("current")).toBool()) return key;
    return {};
}

// Gives a plain list the optional type of pending(), because QCOMPARE wants the same type on both
// sides.
std::optional<QStringList> pendingOf(const QStringList& entries) {
    return entries;
}

// The stored form of a pending key: the place id in upper case, a bar, then restic's key id. Tests
// compare whole strings, so the case matters here even though reading accepts lower case.
QString entry(const Place& place, const QString& keyId) {
    return upperUuid(place.id) + QLatin1Char('|') + keyId;
}

// The reason expected for one locked place: its title, a colon and the localized text with the
// number of days filled in, so lockReason(7) names 7 days.
QString lockReason(int days) {
    return title(PlaceKind::folder) + QStringLiteral(": ") +
           fillPlaceholders(localized(QStringLiteral("ключ удалится через %d дн.")), {QString::number(days)});
}

// Reasons are joined with "; " inside one pair of brackets. An empty list leaves " ()" at the end,
// three characters that failedRemovalIsRetried cuts off to get the fixed beginning of the message.
QString protectionMessage(const QStringList& reasons) {
    return localized(
               QStringLiteral("Часть ключей защищена от удаления — Аркел повторит попытку сам каждый день. "
                              "Телефон уже не откроет копии после следующей попытки; приложение на нём "
                              "стирает данные.")) +
           QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
}

} // namespace

class TestDevices : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_repos;
    // Installed by address as the shared clock in initTestCase, so it has to live until
    // cleanupTestCase takes it out again.
    FakeClock m_clock;
    // Folder repositories; every test works in places of its own, so that the keys of one do not
    // lengthen the key search of another.
    Place m_a, m_b, m_c, m_d;

    Place makePlace(const QString& name) {
        Place place = Place::make(PlaceKind::folder);
        place.path = m_repos.filePath(name);
        const RunResult init = restic(place, {QStringLiteral("init")});
        // QVERIFY2 leaves its function with a bare return, which a function returning a Place
        // cannot contain; the lambda takes that return. A failure is recorded, but makePlace still
        // goes on and returns the place.
        [&] { QVERIFY2(init.code == 0, qPrintable(init.err)); }();
        return place;
    }
    // A key of another device in `place`, as pairing a phone adds one; its id. Hosts are not reused
    // within a place.
    QString addKey(const Place& place, const QString& host, const QString& user = kDevice) {
        // restic refuses nothing about a repeated host, so the id is found afterwards by host
        // name; with two keys of one host the first listed would be returned, which is why hosts
        // must be unique in a place.
        const RunResult add = restic(place,
                                     {QStringLiteral("key"), QStringLiteral("add"), QStringLiteral("--host"),
                                      host, QStringLiteral("--user"), user},
                                     QStringLiteral("device password ") + host);
        [&] { QVERIFY2(add.code == 0, qPrintable(add.err)); }();
        // value(0) gives an empty string when no key was found, which callers can test with
        // isEmpty.
        return keyIds(place, host).value(0);
    }
    // Replaces the places and pending entries and keeps the other settings. Leaving out the second
    // argument clears entries left by an earlier test.
    void setPlaces(const QList<Place>& places, std::optional<QStringList> pending = std::nullopt) {
        Settings s = Engine::shared().settings();
        s.places = places;
        s.pendingRevokes = std::move(pending);
        Engine::shared().setSettings(s);
    }
    // No value and an empty list are different results: after the last entry is settled the tests
    // expect no value.
    static std::optional<QStringList> pending() { return Engine::shared().settings().pendingRevokes; }
    Devices::Listing list() {
        return waitFor(Devices::list(Engine::shared().devicesContext()), kLimit).value_or(Devices::Listing{});
    }
    // Skips this Mac even if its host name matches, so a test cannot pick the Mac's own entry by
    // accident.
    static std::optional<Device> deviceOf(const Devices::Listing& listing, const QString& host) {
        for (const Device& device : listing.devices)
            if (device.host == host && !device.isThisMac) return device;
        return std::nullopt;
    }
    // No value means there is nothing to report, a text is the message for the user. A timeout
    // must not look like the first, so it turns into "<stuck>".
    std::optional<QString> revoke(const Device& device) {
        return waitFor(Devices::revoke(Engine::shared().devicesContext(), device), kLimit)
            .value_or(QStringLiteral("<stuck>"));
    }
    // A timeout marks the test as failed, but QVERIFY returns from this helper alone and the
    // calling test runs on.
    void retry() { QVERIFY(waitFor(Devices::retryPending(Engine::shared().devicesContext()), kLimit)); }
    // Starts the clock at the real time: restic stamps its keys with it.
    void startClockNow() { m_clock.set(QDateTime::currentDateTimeUtc()); }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_repos.isValid());
        // Before the engine is first used: it reads the data folder once.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // Must come before the first write to the keychain: the next line would otherwise replace
        // a password stored outside the tests.
        QVERIFY(Keychain::isTestService());
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        Clock::setShared(&m_clock);
        m_a = makePlace(QStringLiteral("a"));
        m_b = makePlace(QStringLiteral("b"));
        m_c = makePlace(QStringLiteral("c"));
        m_d = makePlace(QStringLiteral("d"));
        // The phone gets a key in three places and the old Mac in m_a alone. m_d gets none, and
        // the concurrency test adds its own there.
        for (const Place& place : {m_a, m_b, m_c})
            QVERIFY(!addKey(place, kPhone).isEmpty());
        QVERIFY(!addKey(m_a, QStringLiteral("old-mac"), QStringLiteral("anna")).isEmpty());
    }
    void cleanupTestCase() {
        // m_clock is a member of this object, so the shared pointer to it is dropped before the
        // object goes away.
        Clock::setShared(nullptr);
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    }

    // Mixes five places: two working ones, a folder that exists but holds no repository, one
    // without a path, and m_c switched off. The disabled place must still be searched, since its
    // keys open copies all the same.
    void listGathersKeysIntoDevices() {
        Place broken = Place::make(PlaceKind::folder);
        broken.path = m_repos.filePath(QStringLiteral("no repository here"));
        QVERIFY(QDir().mkpath(broken.path));
        Place unconfigured = Place::make(PlaceKind::folder);
        Place disabled = m_c;
        disabled.enabled = false;
        setPlaces({m_a, broken, unconfigured, m_b, disabled});

        const Devices::Listing listing = list();
        // The one error belongs to the folder without a repository; the place without a path is
        // passed over silently.
        QCOMPARE(listing.errors.size(), 1);
        // The 2 is the length of ": ", so the check demands some reason after the title.
        QVERIFY2(listing.errors[0].startsWith(title(PlaceKind::folder) + QStringLiteral(": ")) &&
                     listing.errors[0].size() > title(PlaceKind::folder).size() + 2,
                 qPrintable(listing.errors[0]));

        // Seven keys become three devices: m_a holds three keys, m_b and m_c two each, and they
        // belong to this Mac, the old Mac and the phone.
        QCOMPARE(listing.devices.size(), 3);
        const Device& mac = listing.devices[0];
        const QJsonObject own = currentKey(m_a);
        QVERIFY(mac.isThisMac);
        QCOMPARE(mac.host, own.value(QLatin1String("hostName")).toString());
        QCOMPARE(mac.user, own.value(QLatin1String("userName")).toString());
        // The listing keeps the first 16 characters, as in "2026-01-02 03:04", which is the time
        // down to the minute. The size check after it rules out two equal but shorter strings.
        QCOMPARE(mac.created, own.value(QLatin1String("created")).toString().left(16));
        QCOMPARE(mac.created.size(), 16);
        // The lists are compared in order, so key references must follow the order of the places
        // in the settings: a, b, c.
        const QList<Device::KeyRef> macKeys{
            {m_a.id, own.value(QLatin1String("id")).toString()},
            {m_b.id, currentKey(m_b).value(QLatin1String("id")).toString()},
            {m_c.id, currentKey(m_c).value(QLatin1String("id")).toString()},
        };
        QCOMPARE(mac.keys, macKeys);

        // Then by host: "old-mac" before "phone-…".
        const Device& old = listing.devices[1];
        QCOMPARE(old.host, QStringLiteral("old-mac"));
        QCOMPARE(old.user, QStringLiteral("anna"));
        QVERIFY(!old.isThisMac);
        QCOMPARE(old.keys,
                 (QList<Device::KeyRef>{{m_a.id, keyIds(m_a, QStringLiteral("old-mac")).value(0)}}));
        QCOMPARE(old.id(), QStringLiteral("old-mac|anna"));

        const Device& phone = listing.devices[2];
        QCOMPARE(phone.host, kPhone);
        QCOMPARE(phone.user, kDevice);
        const QList<Device::KeyRef> phoneKeys{
            {m_a.id, keyIds(m_a, kPhone).value(0)},
            {m_b.id, keyIds(m_b, kPhone).value(0)},
            {m_c.id, keyIds(m_c, kPhone).value(0)},
        };
        QCOMPARE(phone.keys, phoneKeys);
    }

    void withoutPasswordNothingIsListed() {
        setPlaces({m_a});
        // The password is missing just for the listing and is put back before the results are
        // checked. A failing check returns at once, and later tests would otherwise run without a
        // password.
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        const Devices::Listing listing = list();
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        QVERIFY(listing.devices.isEmpty());
        QVERIFY(listing.errors.isEmpty());
    }

    void createdTime_data() {
        QTest::addColumn<QString>("created");
        QTest::addColumn<std::optional<QDateTime>>("expected");
        // Read in Tokyo, nine hours ahead of UTC.
        const std::optional<QDateTime> tokyo = QDateTime(QDate(2026, 1, 1), QTime(18, 4, 5), Qt::UTC);
        // In Tokyo 03:04:05 on 2 January is 18:04:05 on 1 January in UTC, so a stamp read as UTC
        // would miss by nine hours.
        QTest::newRow("restic's form, a space") << QStringLiteral("2026-01-02 03:04:05") << tokyo;
        QTest::newRow("with a T") << QStringLiteral("2026-01-02T03:04:05") << tokyo;
        // The expected value has no fraction: what follows the seconds is ignored.
        QTest::newRow("more after the seconds")
            << QStringLiteral("2026-01-02 03:04:05.123456789 +0900 JST") << tokyo;
        // Seconds are required, so the 16-character form shown in a listing cannot be read back.
        // This row and the ones below expect no value rather than a guessed time.
        QTest::newRow("no seconds") << QStringLiteral("2026-01-02 03:04") << std::optional<QDateTime>();
        QTest::newRow("month 13") << QStringLiteral("2026-13-02 03:04:05") << std::optional<QDateTime>();
        QTest::newRow("slashes") << QStringLiteral("2026/01/02 03:04:05") << std::optional<QDateTime>();
        QTest::newRow("words") << QStringLiteral("yesterday, about noon") << std::optional<QDateTime>();
    }
    void createdTime() {
        QFETCH(QString, created);
        QFETCH(std::optional<QDateTime>, expected);
        const QByteArray zone = qgetenv("TZ");
        // qgetenv gives an empty array both for an unset and for an empty variable; this flag lets
        // the right one of the two be restored.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Tokyo");
        // The C library keeps the zone it has read, so a change of TZ needs tzset to take effect.
        tzset();
        std::optional<QDateTime> read = Devices::createdTime(created);
        // Converted while Tokyo is still the local zone, because what a local time means in UTC
        // depends on the zone in force.
        if (read) read = read->toUTC();
        // The zone is restored before the comparison, since a failing QCOMPARE returns and would
        // leave Tokyo set for the rest of the run.
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(read, expected);
    }

    void thisMacKeepsItsKeys() {
        setPlaces({m_a, m_b});
        const Settings before = Engine::shared().settings();
        const Devices::Listing listing = list();
        QVERIFY(!listing.devices.isEmpty() && listing.devices[0].isThisMac);
        // Asking to revoke this Mac is no error: there is no message, and the settings stay equal
        // to the copy taken before.
        QCOMPARE(revoke(listing.devices[0]), std::optional<QString>());
        QCOMPARE(Engine::shared().settings(), before);

        // The Mac's own key is left alone even when it comes as another device's.
        const QString own = currentKey(m_a).value(QLatin1String("id")).toString();
        // isThisMac is false here, so that flag cannot be what spares the key; its id has to be
        // recognised as the current one.
        const Device impostor{QStringLiteral("impostor"), QStringLiteral("x"), {}, false, {{m_a.id, own}}};
        QCOMPARE(revoke(impostor), std::optional<QString>());
        QCOMPARE(currentKey(m_a).value(QLatin1String("id")).toString(), own);
        // The key is not queued either, or a later retry would try to remove it.
        QCOMPARE(pending(), std::optional<QStringList>());
    }

    // A bucket under a deletion lock of 7 days: restic is not asked before the key is 7 days and an
    // hour old (by restic's local-time stamp), and the key waits in the pending entries until then.
    void lockedKeyWaitsForTheLock() {
        Place locked = m_b;
        // The lock is set on a copy with the same id and path as m_b, so m_b still serves for
        // reading keys and building entries.
        locked.lockDays = 7;
        setPlaces({m_a, locked});
        const QString host = QStringLiteral("tablet");
        QVERIFY(!addKey(m_a, host).isEmpty());
        const QString inB = addKey(m_b, host);
        // Set after both keys exist, so that their stamps are no later than the time taken as the
        // start.
        startClockNow();
        const QDateTime added = m_clock.now();
        const std::optional<Device> tablet = deviceOf(list(), host);
        QVERIFY(tablet);
        QCOMPARE(tablet->keys.size(), 2);

        // The two places part ways: the key in m_a is removed at once, while the one in the locked
        // place stays, is named in the message and becomes pending.
        QCOMPARE(revoke(*tablet), std::optional<QString>(protectionMessage({lockReason(7)})));
        QVERIFY(keyIds(m_a, host).isEmpty());
        QCOMPARE(keyIds(m_b, host), QStringList{inB});
        QCOMPARE(pending(), pendingOf({entry(m_b, inB)}));

        // 604,800 seconds for seven days plus 3,600 for the hour make 608,400.
        constexpr qint64 limit = 7 * 86'400 + 3'600;
        // Retries after two days and two minutes before the limit must change nothing. The folder
        // itself has no lock, so restic would delete the key if asked; finding it still there
        // shows that it was not asked. The two minutes allow for the time between adding the key
        // and starting the clock.
        for (const qint64 later : {qint64(2 * 86'400), limit - 120}) {
            m_clock.set(added.addSecs(later));
            retry();
            QCOMPARE(keyIds(m_b, host), QStringList{inB});
            QCOMPARE(pending(), pendingOf({entry(m_b, inB)}));
        }
        // A minute past the limit the key is due; it is removed and its entry goes with it.
        m_clock.set(added.addSecs(limit + 60));
        retry();
        QVERIFY(keyIds(m_b, host).isEmpty());
        QCOMPARE(pending(), std::optional<QStringList>());
    }

    void failedRemovalIsRetried() {
        startClockNow();
        setPlaces({m_c});
        const QString laptopKey = addKey(m_c, QStringLiteral("laptop"));
        const std::optional<Device> laptop = deviceOf(list(), QStringLiteral("laptop"));
        QVERIFY(laptop);

        // restic cannot reach the repository: the key stays pending with restic's reason.
        const QString away = m_c.path + QStringLiteral(".away");
        QVERIFY(QDir().rename(m_c.path, away));
        const std::optional<QString> message = revoke(*laptop);
        // Moved back before the message is checked, so that a failed check does not leave the
        // repository out of place.
        QVERIFY(QDir().rename(away, m_c.path));
        // chopped(3) removes the " ()" of an empty reason list and leaves the part common to every
        // such message, since restic's own wording is not fixed here.
        QVERIFY(message && message->startsWith(protectionMessage({}).chopped(3)));
        QVERIFY2(message->contains(QStringLiteral(" (") + title(PlaceKind::folder) + QStringLiteral(": ")),
                 qPrintable(*message));
        QCOMPARE(pending(), pendingOf({entry(m_c, laptopKey)}));

        // Beside it: entries that do not read, and one of a place that is gone.
        const QString gone = upperUuid(newUuid()) + QStringLiteral("|deadbeef");
        // Four ways an entry can fail to read: no bar, a bad place id, an empty place id and an
        // empty key id.
        const QStringList unusable{QStringLiteral("no bar here"), QStringLiteral("not-a-uuid|abc"),
                                   QLatin1Char('|') + upperUuid(m_c.id),
                                   upperUuid(m_c.id) + QLatin1Char('|')};
        // Six entries go in: one that can now be carried out, four unreadable ones and one whose
        // place is not in the settings. One should remain.
        setPlaces({m_c}, QStringList{entry(m_c, laptopKey)} + unusable + QStringList{gone});
        retry();
        QVERIFY(keyIds(m_c, QStringLiteral("laptop")).isEmpty());
        // The gone place's key stays pending; what does not read is dropped with the write.
        QCOMPARE(pending(), pendingOf({gone}));

        // Nothing usable: nothing is written.
        setPlaces({m_c}, unusable);
        retry();
        QCOMPARE(pending(), pendingOf(unusable));

        // A lower-case place id reads too; a key already gone counts as removed.
        setPlaces({m_c}, QStringList{upperUuid(m_c.id).toLower() + QStringLiteral("|") + laptopKey});
        retry();
        QCOMPARE(pending(), std::optional<QStringList>());
    }

    // A retry and a revocation side by side: the retry reads the pending entries before its restic runs
    // and writes them after, so the revocation's new entry must not be written over.
    void concurrentOperationsKeepEveryEntry() {
        // The lock holds back all three keys, so neither operation may drop an entry and the full
        // set is known in advance.
        Place locked = m_d;
        locked.lockDays = 7;
        QStringList waiting;
        for (const QString& host : {QStringLiteral("watch-1"), QStringLiteral("watch-2")})
            waiting.append(entry(m_d, addKey(m_d, host)));
        const QString ringKey = addKey(m_d, QStringLiteral("ring"));
        startClockNow();
        setPlaces({locked});
        const std::optional<Device> ring = deviceOf(list(), QStringLiteral("ring"));
        QVERIFY(ring);
        setPlaces({locked}, waiting);

        // A QCoro task starts running when it is created, not when it is awaited. Creating both
        // before waiting for either puts them in flight together.
        QCoro::Task<> retrying = Devices::retryPending(Engine::shared().devicesContext());
        QCoro::Task<std::optional<QString>> revoking =
            Devices::revoke(Engine::shared().devicesContext(), *ring);
        QVERIFY(waitFor(std::move(retrying), kLimit));
        const std::optional<std::optional<QString>> message = waitFor(std::move(revoking), kLimit);
        // The outer optional is empty on a timeout, the inner one when there is nothing to report.
        // The ring's key is locked, so a message must be there.
        QVERIFY(message && *message);

        const QStringList expected = waiting + QStringList{entry(m_d, ringKey)};
        const QStringList now = pending().value_or(QStringList());
        // Either operation may write first, so the order is left open by comparing sets. The size
        // check then catches duplicates, which a set would hide: two watches and the ring make
        // three.
        QCOMPARE(QSet<QString>(now.begin(), now.end()), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(now.size(), expected.size());
    }
};

// Runs with a QCoreApplication, without a display. The moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDevices)
#include "TestDevices.moc"
