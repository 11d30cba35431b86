/*
 * Runs the built `arkel --selftest` as a child process and judges it by its exit code, its printed
 * lines and what it leaves in the keychain. `environment` builds a separate environment for a
 * named run and `selfTest` starts the short modes with it. The `fullRun` helper adds fake web
 * services and a private /etc/hosts. The test process and its children share one keychain service,
 * so the tests can plant entries before a run and look for leftovers after it. For full runs,
 * `expectedLines` builds patterns and `compareLines` checks the output against them in order.
 */
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvEntry.h"
#include "app/envvault/EnvStore.h"
#include "tests/S3Server.h"
#include "tests/app/ArkelProcess.h"
#include "tests/app/CloudflareFake.h"
#include "tests/app/SshServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ending matters: the rows in `preconditions_data` show that a service without `.test` at its
// very end is refused.
const QString kService = QStringLiteral("app.delmar.arkel.selftest-run.test");
// Becomes the first label of the storage host name, so the hosts line and the endpoint in the
// `fullRun` helper must both be built from it.
const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kToken = QStringLiteral("cf-test-token");
// Compared with the whole standard output plus one newline, so a change of wording in the program
// must be made here too.
const QString kRefusal =
    QStringLiteral("selftest: нужны ARKEL_DATA_DIR, ARKEL_KEYCHAIN_SERVICE=*.test и 2 пути");

// Empty parts are dropped, so the final newline adds no line and blank lines in the output go
// unnoticed. "a\n\nb\n" gives two lines.
QStringList lines(const QByteArray& out) {
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Place titles are put into regular expressions; unescaped, a dot or a bracket in a title would
// act as syntax.
QString esc(const QString& text) {
    return QRegularExpression::escape(text);
}

// Compares the run's lines one by one with patterns, so that a skipped block shows as the first
// line that differs.
void compareLines(const QStringList& got, const QStringList& patterns, const QByteArray& err) {
    for (qsizetype i = 0; i < std::max(got.size(), patterns.size()); ++i) {
        const QString line = got.value(i, QStringLiteral("<none>"));
        const QString pattern = patterns.value(i, QStringLiteral("<none>"));
        // The pattern stands between the anchors without a group, so a top-level `|` would loosen
        // them: `a|b` would become `^a|b$`. Patterns must keep alternatives inside their own
        // brackets.
        const QRegularExpression re(QLatin1Char('^') + pattern + QLatin1Char('$'));
        if (!re.match(line).hasMatch()) {
            // The child's error output is printed first, because QFAIL leaves the function at
            // once.
            qWarning("%s", err.constData());
            // This returns from `compareLines` alone. The calling test is marked as failed but
            // goes on to its own checks.
            QFAIL(qPrintable(
                QStringLiteral("line %1: «%2» does not match «%3»").arg(i + 1).arg(line, pattern)));
        }
    }
}

} // namespace

// The real `arkel --selftest`, against real restic, rclone and a private SSH server.
class TestSelfTestRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

    // The name picks the data folder: "clean" gives `<temp>/clean/data`. Runs with different names
    // therefore don't see each other's files, though they share the keychain service.
    QProcessEnvironment environment(const QString& name) const {
        const QString data = m_temp.filePath(name + QStringLiteral("/data"));
        QProcessEnvironment env =
            arkelEnvironment(data, kService, m_temp.filePath(QStringLiteral("no-doc.md")));
        // Values inherited from the shell that starts the tests would change what the child does
        // and prints. The `fullRun` helper puts back the ones it needs after this call.
        for (const char* variable :
             {"ARKEL_TEST_RCLONE_TYPE", "ARKEL_R2_ENDPOINT", "ARKEL_R2_KEY_ID", "ARKEL_R2_SECRET",
              "ARKEL_TEST_PAIR_OUT", "ARKEL_TEST_CF_TOKEN", "ARKEL_TEST_CF_API"})
            env.remove(QString::fromLatin1(variable));
        return env;
    }

    Ran selfTest(const QStringList& arguments, const QProcessEnvironment& env) {
        QProcess process;
        startArkel(process, QStringList{QStringLiteral("--selftest")} + arguments, env, m_temp.path());
        return finishSpinning(process, 900'000);
    }

private slots:
    // These variables are for the test process itself, whose Keychain calls must reach the same
    // service as the children's. Its data folder, "own", stays apart from theirs.
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        qputenv("ARKEL_DATA_DIR", m_temp.filePath(QStringLiteral("own")).toUtf8());
        qputenv("ARKEL_KEYCHAIN_SERVICE", kService.toUtf8());
        qputenv("LANGUAGE", "en");
        // A failure here makes QTest skip the test functions, so none of them writes to a keychain
        // service that isn't a test one.
        QVERIFY(Keychain::isTestService());
    }

    // Each row breaks one condition and keeps the others valid, so a refusal can be traced to that
    // condition. "env" alone is a complete argument list, as `envMode` shows, while a run on
    // places needs two paths. `<unset>` and `<default>` are markers that `preconditions`
    // translates; other names are folders under the temporary one.
    void preconditions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("dataDir");
        QTest::newRow("no arguments") << QStringList{} << kService << "data";
        QTest::newRow("one path") << QStringList{"/tmp/s"} << kService << "data";
        QTest::newRow("service without .test") << QStringList{"env"} << "app.delmar.arkel"
                                               << "data";
        QTest::newRow("service with text after .test") << QStringList{"env"} << kService + ".x"
                                                       << "data";
        QTest::newRow("data folder unset") << QStringList{"env"} << kService << "<unset>";
        QTest::newRow("data folder empty") << QStringList{"/tmp/s", "/tmp/d"} << kService << "";
        QTest::newRow("the default data folder") << QStringList{"env"} << kService << "<default>";
    }
    void preconditions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, service);
        QFETCH(QString, dataDir);
        QProcessEnvironment env = environment(QStringLiteral("refused"));
        env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), service);
        // Unset and empty are separate cases: the first removes the variable, the second passes it
        // with no value. The default folder is worked out from the child's own environment, with
        // `~/.local/share` as the fallback when XDG_DATA_HOME is missing there.
        if (dataDir == QLatin1String("<unset>"))
            env.remove(QStringLiteral("ARKEL_DATA_DIR"));
        else if (dataDir == QLatin1String("<default>"))
            env.insert(QStringLiteral("ARKEL_DATA_DIR"),
                       env.value(QStringLiteral("XDG_DATA_HOME"),
                                 QDir::homePath() + QStringLiteral("/.local/share")) +
                           QStringLiteral("/Arkel"));
        else
            env.insert(QStringLiteral("ARKEL_DATA_DIR"),
                       dataDir.isEmpty() ? QString() : m_temp.filePath(dataDir));
        const Ran ran = selfTest(arguments, env);
        // Code 2 marks a refusal, as distinct from code 1 for a run with a failed line. The output
        // must hold the refusal and nothing else, so no check may have started.
        QCOMPARE(ran.code, 2);
        QCOMPARE(QString::fromUtf8(ran.out), kRefusal + QLatin1Char('\n'));
    }

    void envMode() {
        const Ran ran = selfTest({QStringLiteral("env")}, environment(QStringLiteral("env")));
        QCOMPARE(ran.code, 0);
        const QStringList got = lines(ran.out);
        // Twelve passed checks and the closing verdict make 13. A check added to this mode of the
        // program changes both numbers here.
        QCOMPARE(got.size(), 13);
        for (qsizetype i = 0; i < 12; ++i)
            QVERIFY2(got[i].startsWith(QStringLiteral("✅ env: ")), qPrintable(got[i]));
        QCOMPARE(got.last(), QStringLiteral("SELFTEST OK"));
        // The entries are looked up from this process after the child has ended, which proves that
        // the run removed them from the shared keychain.
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("T_KEY"))));
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("T_BIN"))));
    }

    // The mode removes the keychain entries of the names listed in `env.json`. It must leave
    // unlisted entries and the index itself alone, and it prints nothing.
    void envClean() {
        // Without an index: nothing to do, nothing said.
        Ran ran = selfTest({QStringLiteral("env-clean")}, environment(QStringLiteral("clean-none")));
        QCOMPARE(ran.code, 0);
        QVERIFY(ran.out.isEmpty());

        // Must be the same path that `environment` builds for the name "clean", or the child would
        // find no index and the entries would stay.
        const QString data = m_temp.filePath(QStringLiteral("clean/data"));
        QVERIFY(QDir().mkpath(data));
        EnvEntry a;
        a.name = QStringLiteral("CLEAN_A");
        a.group = QStringLiteral("G");
        a.added = a.updated = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        EnvEntry b = a;
        b.name = QStringLiteral("CLEAN_B");
        // The bytes are kept in a variable so that the file can be compared exactly after the run.
        const QByteArray index =
            QJsonDocument(QJsonArray{toJson(a), toJson(b)}).toJson(QJsonDocument::Compact);
        QFile file(data + QStringLiteral("/env.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(index);
        file.close();
        QVERIFY(Keychain::set(QStringLiteral("a"), EnvStore::account(QStringLiteral("CLEAN_A"))));
        QVERIFY(Keychain::set(QStringLiteral("b"), EnvStore::account(QStringLiteral("CLEAN_B"))));
        // CLEAN_C is in the keychain but not in the index, so a cleanup that swept the whole
        // service would be caught by its loss.
        QVERIFY(Keychain::set(QStringLiteral("kept"), EnvStore::account(QStringLiteral("CLEAN_C"))));

        ran = selfTest({QStringLiteral("env-clean")}, environment(QStringLiteral("clean")));
        QCOMPARE(ran.code, 0);
        QVERIFY(ran.out.isEmpty());
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("CLEAN_A"))));
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("CLEAN_B"))));
        QCOMPARE(Keychain::getText(EnvStore::account(QStringLiteral("CLEAN_C"))), QStringLiteral("kept"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), index);
    }

    // One full run in its own folders, as root: inside a mount namespace whose /etc/hosts maps the R2
    // account's storage name to the S3 stand-in, which honours the Cloudflare fake's lock rules.
    Ran fullRun(const QString& name, CloudflareFake& cf, S3Server& s3, SshServer* ssh) {
        const QString root = m_temp.filePath(name);
        // QVERIFY contains a bare `return`, which doesn't compile in a function that returns
        // `Ran`; the lambda gives it a void function to leave. A failed check here therefore marks
        // the test as failed but doesn't stop the run.
        [&] {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/places")));
            // The SSH account must be able to pass through this folder to reach `places`, which is
            // then handed to it so that it can write there.
            QVERIFY(::chmod(QFile::encodeName(root).constData(), 0755) == 0);
            if (ssh)
                QVERIFY(QProcess::execute(QStringLiteral("chown"),
                                          {ssh->user, root + QStringLiteral("/places")}) == 0);
        }();
        const QString hosts = root + QStringLiteral("/hosts");
        QFile system(QStringLiteral("/etc/hosts"));
        QByteArray mapped = system.open(QIODevice::ReadOnly) ? system.readAll() : QByteArray();
        // The leading newline keeps the entry on its own line even if the system file doesn't end
        // with one.
        mapped += "\n127.0.0.1 " + kAccount.toUtf8() + ".r2.cloudflarestorage.com\n";
        QFile file(hosts);
        if (file.open(QIODevice::WriteOnly)) file.write(mapped);
        file.close();

        QProcessEnvironment env = environment(name);
        // Without a server the SFTP variables stay unset, and the run covers the folder and R2
        // places alone.
        if (ssh) {
            env.insert(QStringLiteral("ARKEL_TEST_RCLONE_TYPE"), QStringLiteral("sftp"));
            env.insert(QStringLiteral("ARKEL_TEST_SFTP_PORT"), ssh->port);
            env.insert(QStringLiteral("ARKEL_TEST_SFTP_USER"), ssh->user);
            env.insert(QStringLiteral("ARKEL_TEST_SFTP_PASSWORD"), ssh->password);
        }
        const QString port = QUrl(s3.endpoint()).toString().section(QLatin1Char(':'), -1);
        env.insert(QStringLiteral("ARKEL_R2_ENDPOINT"),
                   QStringLiteral("http://%1.r2.cloudflarestorage.com:%2").arg(kAccount, port));
        env.insert(QStringLiteral("ARKEL_R2_KEY_ID"), s3.accessKeyId());
        env.insert(QStringLiteral("ARKEL_R2_SECRET"), s3.secretAccessKey());
        env.insert(QStringLiteral("ARKEL_TEST_CF_TOKEN"), kToken);
        env.insert(QStringLiteral("ARKEL_TEST_CF_API"), cf.web.url().toString());

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root);
        // With empty input, a prompt in the child reads end of file instead of waiting for the
        // terminal.
        process.setStandardInputFile(QProcess::nullDevice());
        // `$1` is the prepared hosts file; after the shift, `$@` is the program with its
        // arguments. Code 3 tells a failed mount from the program's own codes, and `exec` lets the
        // program's exit code through unchanged.
        const QString script = QStringLiteral("mount --bind \"$1\" /etc/hosts || exit 3; shift; exec \"$@\"");
        // The new mount namespace confines the bind mount to this child, so the machine's own
        // /etc/hosts stays as it was. The argument "sh" after the script fills `$0`, which makes
        // the hosts path `$1`.
        process.start(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                       QStringLiteral("-c"), script, QStringLiteral("sh"), hosts, QStringLiteral(ARKEL_EXE),
                       QStringLiteral("--selftest"), root + QStringLiteral("/src"),
                       root + QStringLiteral("/places/dst")});
        return finishSpinning(process, 900'000);
    }

    // The lines of a full run with these places; `lockOff` is the line the removal of the lock gives.
    static QStringList expectedLines(const QStringList& titles, const QString& lockOff) {
        // The entries are patterns, not plain text: titles must arrive escaped, and literal plus
        // signs and brackets are escaped here. For n titles the list has 24 + 8n entries, so three
        // places give 48 and two give 40, before the caller adds the verdict.
        QStringList expected{"r2 prefix: selftest-[0-9]+", "✅ key file: open with password",
                             "✅ key file: wrong password rejected"};
        for (const QString& t : titles)
            expected << "✅ test " + t + ": .+";
        // The six lines of one place stay together before the next place begins, unlike the "test"
        // lines above, which come first for all places.
        for (const QString& t : titles)
            expected << "✅ backup " + t + "  used=.+"
                     << "✅ snapshots " + t + ": 2"
                     << "✅ ls " + t + R"(: \[.*"note\.txt".*\])"
                     << "✅ find " + t + ": [2-9]"
                     << "✅ restore " + t + ": note .+ = v1 .+"
                     << "✅ restore dir " + t;
        // The number of places fills both halves of the transfer line, so three titles expect
        // "3/3".
        expected << "✅ verify"
                 << "✅ key vault found: [1-9][0-9]*"
                 << R"(✅ key vault restore: \+[1-9][0-9]* =[0-9]+ ~[0-9]+)"
                 << "✅ pair 1: Test Phone · [A-Z0-9]{4}"
                 << "✅ pair 2: Test Phone · [A-Z0-9]{4}"
                 << R"(✅ devices: \[.*\])"
                 << "✅ revoke only the lost phone"
                 << "✅ pairing code 10 chars"
                 << "✅ keys: path to new home"
                 << "✅ keys: LaunchAgents rejected"
                 << "✅ keys: ~/Library rejected"
                 << "✅ keys: non-key file rejected"
                 << "✅ keys: outside home rejected"
                 << "✅ ransomware alert"
                 << "✅ r2 lock on: "
                 << "✅ locked file cannot be deleted"
                 << "✅ backup\\+forget\\+prune under lock: ok [0-9]+s" << lockOff
                 << QStringLiteral("✅ transfer: places %1/%1").arg(titles.size())
                 << "✅ transfer: environment keys";
        for (const QString& t : titles)
            expected << "✅ transfer open " + t + ": .+";
        expected << "✅ wrong password rejected: .+";
        return expected;
    }

    // This overload is the test. QTest runs slots without parameters that return void, so the
    // helper of the same name isn't run by itself although it stands among the slots.
    void fullRun() {
        if (!runningAsRoot()) QSKIP("the SSH server and the mount namespace of this run need root");
        if (const QString missing = S3Server::missing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        // QTemporaryDir creates its folder for the owner alone; without this the SSH account
        // couldn't reach the places below it.
        QVERIFY(::chmod(QFile::encodeName(m_temp.path()).constData(), 0755) == 0);
        SshServer ssh(m_temp.filePath(QStringLiteral("sshd")));
        const int started = ssh.call(QStringLiteral("start"));
        // 77 means that there is no server to start, which skips the test. Any other non-zero code
        // is a failure.
        if (started == 77) QSKIP("no SSH server here");
        QCOMPARE(started, 0);
        CloudflareFake cf;
        cf.keepsRules = true;
        S3Server s3({QStringLiteral("arkel-test")}, {}, 60'000, cf.web.url().toString(), kToken);
        QVERIFY2(s3.running(), qPrintable(s3.error()));

        const Ran ran = fullRun(QStringLiteral("full"), cf, s3, &ssh);
        const QStringList titles{esc(title(PlaceKind::folder)), esc(title(PlaceKind::sftp)),
                                 esc(title(PlaceKind::r2))};
        compareLines(lines(ran.out), expectedLines(titles, "✅ r2 lock off") << "SELFTEST OK", ran.err);
        QCOMPARE(ran.code, 0);
        // The rclone deletion was the one delete the lock stopped; the rules went on and came off.
        QCOMPARE(s3.refusals().size(), 1);
        const QList<WebRequest> puts = cf.puts();
        // One PUT sets four rules and the other sends an empty list, so the lock was put on once
        // and taken off once.
        QCOMPARE(puts.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(puts.first().body).object().value("rules").toArray().size(), 4);
        QCOMPARE(QJsonDocument::fromJson(puts.last().body).object().value("rules").toArray().size(), 0);
        QVERIFY(cf.rules.isEmpty());
        // The run leaves no secret of its own behind.
        QVERIFY(!Keychain::getData(KeychainAccount::repositoryPassword));
        QVERIFY(!Keychain::getData(EnvStore::account(QStringLiteral("T_MOVE"))));
    }

    // The cleanup step fails on purpose. The lines after it must still appear, and the verdict and
    // exit code must count exactly one failure.
    void refusedLockRemovalFailsOnlyItsLine() {
        if (!runningAsRoot()) QSKIP("the mount namespace of this run needs root");
        if (const QString missing = S3Server::missing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        CloudflareFake cf;
        cf.keepsRules = true;
        // The removal of the rules is the PUT without any.
        cf.putAnswer = [](const WebRequest& request) {
            // The decision rests on the body: the PUT that sets the lock carries rules and
            // succeeds, so the "r2 lock on" line still passes, and the later empty one is refused.
            const bool removal =
                QJsonDocument::fromJson(request.body).object().value("rules").toArray().isEmpty();
            return removal ? CloudflareFake::refusal() : CloudflareFake::success();
        };
        S3Server s3({QStringLiteral("arkel-test")}, {}, 60'000, cf.web.url().toString(), kToken);
        QVERIFY2(s3.running(), qPrintable(s3.error()));
        const Ran ran = fullRun(QStringLiteral("refused"), cf, s3, nullptr);
        // No SSH server is passed, so there is no SFTP title and the transfer line expects "2/2".
        const QStringList titles{esc(title(PlaceKind::folder)), esc(title(PlaceKind::r2))};
        compareLines(lines(ran.out), expectedLines(titles, "❌ r2 lock off") << "SELFTEST FAILED: 1", ran.err);
        QCOMPARE(ran.code, 1);
    }
};

// The tests use no windows, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestSelfTestRun)
#include "TestSelfTestRun.moc"
