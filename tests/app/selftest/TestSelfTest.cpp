#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/envvault/EnvVault/Internal.h"
#include "app/selftest/SelfTest.h"
#include "tests/TestSupport.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct Captured {
    QStringList out;
    QStringList err;
    SelfTest::Checks checks{[this](const QString& l) { out << l; }, [this](const QString& l) { err << l; }};
};

} // namespace

// The self test's pieces that need no repository: its lines, its fixtures, its refusals.
class TestSelfTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;

private slots:
    void initTestCase() {
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.selftest-pieces.test");
        QVERIFY(Keychain::isTestService());
    }

    void checkStep() {
        Captured c;
        c.checks.check(true, QStringLiteral("verify"), QStringLiteral("never shown"));
        c.checks.check(false, QStringLiteral("snapshots Folder: 1"), QStringLiteral("1 snapshots in all"));
        c.checks.check(false, QStringLiteral("r2 lock off"));
        QCOMPARE(c.out, (QStringList{QStringLiteral("✅ verify"), QStringLiteral("❌ snapshots Folder: 1"),
                                     QStringLiteral("❌ r2 lock off")}));
        // Only a failure with something to add reaches the error stream.
        QCOMPARE(c.err, QStringList{QStringLiteral("selftest: snapshots Folder: 1: 1 snapshots in all")});
        QCOMPARE(c.checks.failures(), 2);
        QCOMPARE(c.checks.finish(), 1);
        QCOMPARE(c.out.last(), QStringLiteral("SELFTEST FAILED: 2"));

        Captured clean;
        clean.checks.check(true, QStringLiteral("a"));
        QCOMPARE(clean.checks.finish(), 0);
        QCOMPARE(clean.out.last(), QStringLiteral("SELFTEST OK"));
    }

    void envChecksPassAndLeaveNothing() {
        Captured c;
        QCOMPARE(SelfTest::envChecks(c.checks), 0);
        QCOMPARE(c.out.size(), 13);
        QCOMPARE(c.out.at(2), QStringLiteral("✅ env: bad lines by number [9, 10, 11]"));
        QCOMPARE(c.out.last(), QStringLiteral("SELFTEST OK"));
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("T_KEY"))));
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("T_BIN"))));
        // The checks work in memory: no index appears.
        QVERIFY(!QFileInfo::exists(EnvStore::indexPath()));
    }

    void fixturesTwice() {
        QTemporaryDir dir;
        const QString s = dir.path() + QStringLiteral("/src");
        SelfTest::prepareFixtures(s);
        const QByteArray secret = readFile(s + QStringLiteral("/.env.local"));
        QVERIFY(secret.startsWith("SECRET=selftest-"));
        QVERIFY(secret.endsWith('\n'));
        QCOMPARE(secret.size(), qsizetype(QByteArray("SECRET=selftest-").size() + 36 + 1));
        QCOMPARE(modeOf(s + QStringLiteral("/.env.local")), 0600u);
        QVERIFY(readFile(s + QStringLiteral("/note.txt")).startsWith("v1 "));
        QCOMPARE(readFile(s + QStringLiteral("/sub/deep.txt")), QByteArray("deep"));

        // A second run keeps the secret and the deep file, and writes the note anew.
        QFile deep(s + QStringLiteral("/sub/deep.txt"));
        QVERIFY(deep.open(QIODevice::WriteOnly | QIODevice::Truncate));
        deep.write("changed");
        deep.close();
        QFile note(s + QStringLiteral("/note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
        note.write("v2 later");
        note.close();
        SelfTest::prepareFixtures(s);
        QCOMPARE(readFile(s + QStringLiteral("/.env.local")), secret);
        QCOMPARE(readFile(s + QStringLiteral("/sub/deep.txt")), QByteArray("changed"));
        QVERIFY(readFile(s + QStringLiteral("/note.txt")).startsWith("v1 "));

        // A file of another shape is replaced by a fresh secret.
        QFile other(s + QStringLiteral("/.env.local"));
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        other.write("OTHER=1\n");
        other.close();
        SelfTest::prepareFixtures(s);
        const QByteArray fresh = readFile(s + QStringLiteral("/.env.local"));
        QVERIFY(fresh.startsWith("SECRET=selftest-"));
        QVERIFY(fresh != secret);
        QCOMPARE(modeOf(s + QStringLiteral("/.env.local")), 0600u);
    }

    void dateText() {
        const QDateTime when(QDate(2026, 12, 19), QTime(8, 10, 49), Qt::UTC);
        QCOMPARE(SelfTest::dateText(when), QStringLiteral("2026-12-19 08:10:49 +0000"));
        QCOMPARE(SelfTest::dateText(when.toOffsetFromUtc(3 * 3600)),
                 QStringLiteral("2026-12-19 08:10:49 +0000"));
    }

    void payloadWriter() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/pair.json");
        QVERIFY(SelfTest::writePayload(path, "{\"qr\":\"arkel1:x\",\"code\":\"ABCDE-FGHJK\"}"));
        QCOMPARE(modeOf(path), 0600u);
        QCOMPARE(readFile(path), QByteArray("{\"qr\":\"arkel1:x\",\"code\":\"ABCDE-FGHJK\"}"));

        // An existing file is never written over.
        QVERIFY(!SelfTest::writePayload(path, "other"));
        QCOMPARE(readFile(path), QByteArray("{\"qr\":\"arkel1:x\",\"code\":\"ABCDE-FGHJK\"}"));

        // Nor is anything reached through a link, dangling or not.
        const QString target = dir.path() + QStringLiteral("/target");
        const QString link = dir.path() + QStringLiteral("/link.json");
        QVERIFY(QFile::link(target, link));
        QVERIFY(!SelfTest::writePayload(link, "secret"));
        QVERIFY(!QFileInfo::exists(target));
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("refused");
        const QString own = QStringLiteral("/tmp/selftest-own-data");
        QTest::newRow("two paths") << QStringList{"/s", "/d"} << "x.test" << own << false;
        QTest::newRow("more paths") << QStringList{"/s", "/d", "/e"} << "x.test" << own << false;
        QTest::newRow("env") << QStringList{"env"} << "x.test" << own << false;
        QTest::newRow("env-clean") << QStringList{"env-clean"} << "x.test" << own << false;
        QTest::newRow("nothing") << QStringList{} << "x.test" << own << true;
        QTest::newRow("one path") << QStringList{"/s"} << "x.test" << own << true;
        QTest::newRow("ENV") << QStringList{"ENV"} << "x.test" << own << true;
        QTest::newRow("service without .test") << QStringList{"/s", "/d"} << "x.tests" << own << true;
        QTest::newRow("text after .test") << QStringList{"/s", "/d"} << "x.test.x" << own << true;
        QTest::newRow("no service") << QStringList{"env"} << "<unset>" << own << true;
        QTest::newRow("no data folder") << QStringList{"/s", "/d"} << "x.test"
                                        << "<unset>" << true;
        QTest::newRow("empty data folder") << QStringList{"env"} << "x.test"
                                           << "" << true;
        QTest::newRow("the default data folder") << QStringList{"/s", "/d"} << "x.test"
                                                 << "<default>" << true;
        QTest::newRow("the default, written longer") << QStringList{"/s", "/d"} << "x.test"
                                                     << "<default>/../Arkel/" << true;
    }
    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, service);
        QFETCH(QString, dataDir);
        QFETCH(bool, refused);
        SelfTest::RunEnv env;
        env.defaultDataDir = m_data.path() + QStringLiteral("/Arkel");
        QVERIFY(QDir().mkpath(env.defaultDataDir));
        if (service != QLatin1String("<unset>")) {
            env.vars.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), service);
            env.service = service;
        }
        if (dataDir != QLatin1String("<unset>")) {
            dataDir.replace(QStringLiteral("<default>"), env.defaultDataDir);
            env.vars.insert(QStringLiteral("ARKEL_DATA_DIR"), dataDir);
            env.dataDir = dataDir;
        }
        const std::optional<QString> line = SelfTest::refusal(arguments, env);
        QCOMPARE(line.has_value(), refused);
        if (line)
            QCOMPARE(*line, QStringLiteral(
                                "selftest: нужны ARKEL_DATA_DIR, ARKEL_KEYCHAIN_SERVICE=*.test и 2 пути"));
    }

    void lockRemoteHasExactlySevenVariables() {
        Place place = Place::make(PlaceKind::r2);
        place.endpoint =
            QStringLiteral("http://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com:9000");
        const CloudKeys keys{QStringLiteral("id"), QStringLiteral("secret"), std::nullopt};
        const Environment env = SelfTest::lockRemoteEnv(place, keys);
        QCOMPARE(env.keys(), (QStringList{"HOME", "RCLONE_CONFIG", "RCLONE_CONFIG_T_ACCESS_KEY_ID",
                                          "RCLONE_CONFIG_T_ENDPOINT", "RCLONE_CONFIG_T_PROVIDER",
                                          "RCLONE_CONFIG_T_SECRET_ACCESS_KEY", "RCLONE_CONFIG_T_TYPE"}));
        QCOMPARE(env.value("RCLONE_CONFIG_T_ENDPOINT"), place.endpoint);
        QCOMPARE(env.value("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
        QCOMPARE(env.value("RCLONE_CONFIG_T_PROVIDER"), QStringLiteral("Cloudflare"));
    }

    void selections() {
        QCOMPARE(SelfTest::quotedList({}), QStringLiteral("[]"));
        QCOMPARE(SelfTest::quotedList({"a", "b"}), QStringLiteral("[\"a\", \"b\"]"));
        const QStringList paths = SelfTest::numberedPaths("/s", "node_modules/x", ".js", 450);
        QCOMPARE(paths.size(), 450);
        QCOMPARE(paths.first(), QStringLiteral("/s/node_modules/x0.js"));
        QCOMPARE(paths.last(), QStringLiteral("/s/node_modules/x449.js"));
        const QStringList alerts{"⚠️ a", "🦠 b", "x 🦠", "🦠 c"};
        QVERIFY(SelfTest::hasRansomAlert(alerts));
        QCOMPARE(SelfTest::withoutRansomAlerts(alerts), (QStringList{"⚠️ a", "x 🦠"}));
        QVERIFY(!SelfTest::hasRansomAlert({"x 🦠"}));
    }

    void wrongPasswordWithoutAPlace() {
        Captured c;
        QCoro::waitFor(SelfTest::wrongPasswordCheck(c.checks, std::nullopt));
        QCOMPARE(c.out, QStringList{QStringLiteral("❌ wrong password rejected: ")});
        QCOMPARE(c.checks.failures(), 1);
        QCOMPARE(c.err.size(), 1);
        QCOMPARE(c.checks.finish(), 1);
        QCOMPARE(c.out.last(), QStringLiteral("SELFTEST FAILED: 1"));
    }
};

QTEST_GUILESS_MAIN(TestSelfTest)
#include "TestSelfTest.moc"
