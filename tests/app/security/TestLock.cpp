#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/security/Lock.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QDateTime kStart(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
constexpr int kLimit = 60'000;

QCoro::Task<OwnerAuth::Reply> replyWith(OwnerAuth::Reply reply) {
    co_return reply;
}

// What the owner does when asked: types a password, cancels, or cannot be asked at all.
enum class Owner { types, cancels, absent };

// Installs a prompt that acts as `owner` and counts how often it is shown.
std::shared_ptr<int> ownerWho(Owner owner) {
    auto shown = std::make_shared<int>(0);
    if (owner == Owner::absent) {
        OwnerAuth::setPrompt({});
        return shown;
    }
    OwnerAuth::setPrompt([shown, owner](OwnerAuth::Request) {
        ++*shown;
        OwnerAuth::Reply reply;
        if (owner == Owner::types) reply.password = QStringLiteral("typed");
        return replyWith(reply);
    });
    return shown;
}

} // namespace

class TestLock : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // A PAM service of the test's own that lets in whatever is typed: what is tested here is when the
    // lock asks and what it does with the answer.
    QTemporaryDir m_pam;
    FakeClock m_clock{kStart};

    void setPolicy(LockMode mode, int minutes) {
        Settings s = Engine::shared().settings();
        s.lockMode = mode;
        s.lockMinutes = minutes;
        Engine::shared().setSettings(s);
    }
    bool unlock(bool force) {
        const std::optional<bool> result =
            waitFor(Lock::unlock(QStringLiteral("Unlock Holdwell"), force), kLimit);
        return result.value_or(false);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_pam.isValid());
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // The lock's own behaviour shows only outside the test mode, so this process takes a service
        // without the ".test" ending; the test-mode rows run in children with one. No item is touched.
        if (!isChildRun()) qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.ctest.TestLock");
        Clock::setShared(&m_clock);
        QVERIFY(permitAnyPassword(m_pam.path()));
    }
    void cleanupTestCase() { Clock::setShared(nullptr); }
    void init() {
        m_clock.set(kStart);
        Lock::lock();
    }

    void unlock_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("minutes");
        // Seconds since the last confirmation; -1: never confirmed since launch.
        QTest::addColumn<int>("since");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("owner");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("asked");
        const int idle = int(LockMode::idle), always = int(LockMode::always);
        const int types = int(Owner::types), cancels = int(Owner::cancels), absent = int(Owner::absent);
        QTest::newRow("idle grace: 4 min of 5") << idle << 5 << 240 << false << types << true << false;
        QTest::newRow("grace needs no owner") << idle << 5 << 240 << false << absent << true << false;
        QTest::newRow("5 min of 5 asks") << idle << 5 << 300 << false << types << true << true;
        QTest::newRow("forced within the grace") << idle << 5 << 10 << true << types << true << true;
        QTest::newRow("mode always") << always << 5 << 10 << false << types << true << true;
        QTest::newRow("0 minutes") << idle << 0 << 0 << false << types << true << true;
        QTest::newRow("locked at launch") << idle << 5 << -1 << false << types << true << true;
        QTest::newRow("owner cancels") << idle << 5 << 300 << false << cancels << false << true;
        QTest::newRow("forced, owner cancels") << idle << 5 << 10 << true << cancels << false << true;
        QTest::newRow("nobody to ask: no") << idle << 5 << 300 << false << absent << false << false;
        QTest::newRow("nobody to ask at launch: no") << idle << 5 << -1 << false << absent << false << false;
        QTest::newRow("nobody to ask, forced: no") << idle << 5 << 10 << true << absent << false << false;
    }
    void unlock() {
        QFETCH(int, mode);
        QFETCH(int, minutes);
        QFETCH(int, since);
        QFETCH(bool, force);
        QFETCH(int, owner);
        QFETCH(bool, granted);
        QFETCH(bool, asked);
        setPolicy(LockMode(mode), minutes);
        if (since >= 0) {
            (void)ownerWho(Owner::types);
            QVERIFY(unlock(true));
            QCOMPARE(Lock::lastActivity(), std::optional<QDateTime>(kStart));
            m_clock.advance(since);
        }
        const std::optional<QDateTime> before = Lock::lastActivity();

        const std::shared_ptr<int> shown = ownerWho(Owner(owner));
        QCOMPARE(unlock(force), granted);
        QCOMPARE(*shown > 0, asked);
        QCOMPARE(*shown <= 1, true);
        // A grant stamps the time; a refusal leaves the lock as it was.
        QCOMPARE(Lock::lastActivity(), granted ? std::optional<QDateTime>(m_clock.now()) : before);
    }

    void touch() {
        setPolicy(LockMode::idle, 5);
        Lock::touch();
        QVERIFY(!Lock::lastActivity());

        (void)ownerWho(Owner::types);
        QVERIFY(unlock(false));
        m_clock.advance(200);
        Lock::touch();
        QCOMPARE(Lock::lastActivity(), std::optional<QDateTime>(m_clock.now()));
        // Activity keeps the grace going: 200 s after the touch is within 5 min, 400 s after the unlock.
        m_clock.advance(200);
        const std::shared_ptr<int> shown = ownerWho(Owner::absent);
        QVERIFY(unlock(false));
        QCOMPARE(*shown, 0);
    }

    void testMode_data() {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<bool>("granted");
        QTest::newRow("yes") << std::optional<QString>(QStringLiteral("yes")) << true;
        QTest::newRow("no") << std::optional<QString>(QStringLiteral("no")) << false;
        QTest::newRow("YES") << std::optional<QString>(QStringLiteral("YES")) << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
    }
    void testMode() {
        QFETCH(std::optional<QString>, answer);
        QFETCH(bool, granted);
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"),
                       QStringLiteral("app.delmar.arkel.ctest.TestLock.test"));
            env.remove(QStringLiteral("ARKEL_TEST_OWNER"));
            if (answer) env.insert(QStringLiteral("ARKEL_TEST_OWNER"), *answer);
            runInChild(env);
            return;
        }
        QVERIFY(Keychain::isTestService());
        // Nobody is ever asked in test mode, whatever a prompt would answer.
        const std::shared_ptr<int> shown = ownerWho(Owner::types);
        QCOMPARE(waitFor(OwnerCheck::confirm(QStringLiteral("Copy the key")), kLimit),
                 std::optional<bool>(granted));
        for (const bool force : {false, true}) {
            QCOMPARE(unlock(force), granted);
            QVERIFY(!Lock::lastActivity());
        }
        QCOMPARE(*shown, 0);
    }

    // Outside the test mode the answer is the owner's alone: ARKEL_TEST_OWNER opens nothing.
    void testAnswerIgnoredOutsideTestMode() {
        QVERIFY(!Keychain::isTestService());
        qputenv("ARKEL_TEST_OWNER", "yes");
        (void)ownerWho(Owner::absent);
        QCOMPARE(waitFor(OwnerCheck::confirm(QStringLiteral("Copy the key")), kLimit),
                 std::optional<bool>(false));
        QVERIFY(!unlock(true));
        qunsetenv("ARKEL_TEST_OWNER");
    }
};

QTEST_GUILESS_MAIN(TestLock)
#include "TestLock.moc"
