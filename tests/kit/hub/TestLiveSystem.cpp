#include "kit/agent/Agent.h"
#include "kit/hub/VeltaSupervisor.h"
#include "platform/Process.h"
#include "tests/HelperProgram.h"
#include "tests/WebFake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>

#include <unistd.h>

namespace {

// Runs `work` on a thread of its own, as the supervisor does, while this thread serves the fakes.
template <typename Work> auto aside(Work work) {
    // std::launch::async forces a thread of its own; the default policy could defer the work until
    // get(), and wait_for() would then never report ready.
    auto future = std::async(std::launch::async, std::move(work));
    // A zero wait only asks whether the work is done. In between, events are handled for up to 20
    // ms; were this thread simply blocked, a fake server living on it could not answer and both
    // sides would wait.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.get();
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The argument goes in as raw markup, so callers pass complete key and value elements and nothing
// is escaped for them.
QByteArray infoPlist(const QByteArray& dict) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dict +
           "</dict></plist>\n";
}

// A bundle whose program writes its arguments' count into `mark` and stays a moment.
void makeBundle(const QString& bundle, const QByteArray& executable, const QByteArray& version,
                const QString& mark) {
    QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                      infoPlist("<key>CFBundleExecutable</key><string>" + executable +
                                "</string><key>CFBundleShortVersionString</key><string>" + version +
                                "</string>")));
    const QString program = bundle + QStringLiteral("/Contents/MacOS/") + QString::fromUtf8(executable);
    QVERIFY(writeFile(program, "#!/bin/sh\necho \"$#\" > '" + mark.toUtf8() + "'\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A free loopback port that nothing listens on.
int closedPort() {
    // Listening without a port number lets the system choose a free one; closing gives it up
    // again, so a connection to it is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const int port = server.serverPort();
    server.close();
    return port;
}

LMModule moduleNamed(const QString& app, const QString& exe) {
    LMModule module;
    module.id = QStringLiteral("test");
    module.app = app;
    module.exe = exe;
    return module;
}

// 0 covers both a file not there yet and one still empty, so callers can poll until the value is
// positive.
pid_t readPid(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

bool alive(pid_t pid) {
    // No stat file means the process is gone. The state letter follows the program name, which
    // stands in parentheses and may hold blanks or a ')' itself; hence the search from the end. In
    // "812 (tarnel) S 1" the last ')' is at 11 and position 13 gives "S".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // A zombie has ended.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// The stand-in systemctl: records each call; files in its state folder give the answers.
const QByteArray fakeSystemctl = R"(#!/bin/sh
state="$SYSTEMCTL_STATE"
echo "$*" >> "$state/calls"
[ "$1" = --user ] || exit 64
unit="$3"
case "$2" in
is-active) if [ -e "$state/$unit.active" ]; then echo active; else echo inactive; exit 3; fi ;;
is-enabled) if [ -e "$state/$unit.enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
daemon-reload) ;;
enable) : > "$state/$unit.enabled" ;;
start|restart) [ -e "$state/$unit.broken" ] && exit 5; : > "$state/$unit.active" ;;
*) exit 64 ;;
esac
)";

} // namespace

// The live system on this computer: bundles in the Applications folders, the person's processes by
// name, a loopback port through curl, user units through a stand-in systemctl, the boot id.
class TestLiveSystem : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_shared;
    QString m_state;
    std::optional<HelperProgram> m_systemctl;
    LMLiveSystem m_system;

    QStringList calls() const {
        QFile file(m_state + QStringLiteral("/calls"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Removes the unit marks along with the call log, so afterwards no unit is active or enabled
    // and calls() starts from nothing.
    void resetState() const {
        QDir(m_state).removeRecursively();
        QDir().mkpath(m_state);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid() && m_shared.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        m_state = m_home.filePath(QStringLiteral("systemctl"));
        qputenv("SYSTEMCTL_STATE", QFile::encodeName(m_state));
        m_systemctl.emplace(QStringLiteral("systemctl"), fakeSystemctl);
        LMAgent::setSystemctl(m_systemctl->path());
        // A fresh Tools holds the defaults, so the usual paths are checked first and only the
        // shared Applications folder is replaced; pgrep and curl remain the real programs.
        LMLiveSystem::Tools tools;
        QCOMPARE(tools.pgrep, QStringLiteral("/usr/bin/pgrep"));
        QCOMPARE(tools.curl, QStringLiteral("/usr/bin/curl"));
        tools.systemApplications = m_shared.path();
        LMLiveSystem::setTools(tools);
    }
    void cleanupTestCase() {
        LMAgent::setSystemctl(QStringLiteral("/usr/bin/systemctl"));
        LMLiveSystem::setTools({});
    }

    void appPath() {
        QCOMPARE(m_system.appPath(moduleNamed(QString(), QStringLiteral("x"))), std::nullopt);
        const LMModule module = moduleNamed(QStringLiteral("Кордан"), QStringLiteral("kordan"));
        QCOMPARE(m_system.appPath(module), std::nullopt);
        const QString shared = m_shared.filePath(QStringLiteral("Кордан.app"));
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(m_system.appPath(module), shared);
        // The person's own copy comes first.
        const QString mine = m_home.filePath(QStringLiteral("Applications/Кордан.app"));
        QVERIFY(QDir().mkpath(mine));
        QCOMPARE(m_system.appPath(module), mine);
    }

    // A process under a catalogue module's exe name, found and ended by its exact name.
    void processes() {
        const LMModule module = *LMModule::find(QStringLiteral("tarnel"));
        QCOMPARE(module.exe, QStringLiteral("tarnel"));
        QCOMPARE(aside([&] { return m_system.running(module); }), false);
        QTemporaryDir dir;
        const QString program = dir.filePath(module.exe);
        // A copy of sleep under the module's name gives a process with exactly the name searched
        // for, and it ends by itself after 60 seconds should the test stop early.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QCOMPARE(launchDetached(program, {QStringLiteral("60")}), std::nullopt);
        // A detached start may return before the process shows under its new name, so the state is
        // polled for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(aside([&] { return m_system.running(module); }), 20'000);
        // Exactly the name: a part of it is another program.
        QCOMPARE(aside([&] { return m_system.running(moduleNamed(QString(), QStringLiteral("tarne"))); }),
                 false);
        // An empty exe must not match just any process.
        QCOMPARE(aside([&] { return m_system.running(moduleNamed(QString(), QString())); }), false);
        QVERIFY(aside([&] { return LMLiveSystem::stop(module.exe); }));
        QTRY_VERIFY_WITH_TIMEOUT(!aside([&] { return m_system.running(module); }), 20'000);
        QCOMPARE(aside([&] { return LMLiveSystem::stop(module.exe); }), false);
    }

    // Another account's program of the same name neither counts nor is ended.
    void anotherAccount() {
        if (::getuid() != 0) QSKIP("needs root to start a program as another account");
        const LMModule module = *LMModule::find(QStringLiteral("tarnel"));
        QTemporaryDir dir;
        // A temporary folder is open to its owner only; the other account must be able to enter it
        // to run the program.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        const QString program = dir.filePath(module.exe);
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // The shell writes its own process id and then replaces itself: exec keeps the id through
        // setpriv and on to the copied program, so the file names the final process. "sh" fills
        // $0, the pid file is $1 and the program $2.
        QCOMPARE(launchDetached(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("echo $$ > \"$1\"; exec /usr/bin/setpriv "
                                                "--reuid=65534 --regid=65534 --clear-groups "
                                                "\"$2\" 60"),
                                 QStringLiteral("sh"), pidFile, program}),
                 std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 20'000);
        const pid_t pid = readPid(pidFile);
        // The id is written before the account changes and before the program is loaded. Both are
        // awaited, first the owner of the /proc entry and then its exe link; otherwise the two
        // false results below could come from a process not yet in place.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId(), 65534u, 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program,
                                 20'000);
        QCOMPARE(aside([&] { return m_system.running(module); }), false);
        QCOMPARE(aside([&] { return LMLiveSystem::stop(module.exe); }), false);
        // A signal sent by mistake would need a moment to act, so the process gets that time
        // before it is looked at.
        QTest::qWait(200);
        QVERIFY(alive(pid));
        ::kill(pid, SIGKILL);
    }

    void portAlive_data() {
        QTest::addColumn<int>("status");
        // An error status still proves that something answers on the port.
        QTest::newRow("200") << 200;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void portAlive() {
        QFETCH(int, status);
        WebFake web;
        web.answer(status, "x");
        const int port = web.url().port();
        QVERIFY(aside([&] { return m_system.portAlive(port); }));
        QCOMPARE(web.requests().size(), 1);
        QCOMPARE(web.requests().first().target, QByteArray("/"));
    }

    void portClosed() {
        const int port = closedPort();
        QCOMPARE(aside([&] { return m_system.portAlive(port); }), false);
    }

    // What curl said counts only when it ended well with an HTTP status.
    void curlAnswers_data() {
        // Each script takes curl's place. 000 is what curl prints as the status when it received
        // no response, so three digits alone are not enough, and the exit status has to be zero
        // too.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("alive");
        QTest::newRow("a status") << QByteArray("printf 204") << true;
        QTest::newRow("no answer") << QByteArray("printf 000; exit 7") << false;
        QTest::newRow("000 with exit 0") << QByteArray("printf 000") << false;
        QTest::newRow("a status, then a failure") << QByteArray("printf 200; exit 28") << false;
        QTest::newRow("killed after a status") << QByteArray("printf 200; kill -9 $$") << false;
        // The output must be exactly three digits: neither a longer number nor a line feed after a
        // valid status is trimmed to fit.
        QTest::newRow("not three digits") << QByteArray("printf 2000") << false;
        QTest::newRow("a line after the status") << QByteArray("printf '200\\n'") << false;
        QTest::newRow("nothing") << QByteArray("true") << false;
    }
    void curlAnswers() {
        QFETCH(QByteArray, script);
        QFETCH(bool, alive);
        const HelperProgram curl(QStringLiteral("curl"), "#!/bin/sh\n" + script + "\n");
        LMLiveSystem::Tools tools = LMLiveSystem::tools();
        const LMLiveSystem::Tools saved = tools;
        tools.curl = curl.path();
        LMLiveSystem::setTools(tools);
        QCOMPARE(aside([&] { return m_system.portAlive(4747); }), alive);
        LMLiveSystem::setTools(saved);
    }

    void noCurl() {
        LMLiveSystem::Tools tools = LMLiveSystem::tools();
        const LMLiveSystem::Tools saved = tools;
        // The port does have a server behind it, so false comes from the program that is not
        // there.
        tools.curl = m_home.filePath(QStringLiteral("no-curl"));
        LMLiveSystem::setTools(tools);
        WebFake web;
        web.answer(200, {});
        QCOMPARE(aside([&] { return m_system.portAlive(web.url().port()); }), false);
        LMLiveSystem::setTools(saved);
    }

    void agents() {
        resetState();
        const QString label = QStringLiteral("app.delmar.wardel.core");
        const QString unit = label + QStringLiteral(".service");
        QCOMPARE(LMLiveSystem::unitPath(label),
                 m_home.filePath(QStringLiteral("config/systemd/user/")) + unit);
        // Known means that the unit file exists, nothing more: the exact call list below shows
        // that systemctl was not asked.
        QCOMPARE(m_system.agentKnown(label), false);
        QVERIFY(writeFile(LMLiveSystem::unitPath(label), "[Service]\n"));
        QCOMPARE(m_system.agentKnown(label), true);

        QCOMPARE(aside([&] { return m_system.agentRunning(label); }), false);
        // Not enabled: the manager reads the unit again and enables it before the start.
        QVERIFY(aside([&] { return m_system.start(label); }));
        // The first entry comes from agentRunning(), the other four from a single start(). The log
        // was emptied at the top of the test, so this is the complete list and its order counts.
        QCOMPARE(
            calls(),
            (QStringList{QStringLiteral("--user is-active ") + unit,
                         QStringLiteral("--user is-enabled ") + unit, QStringLiteral("--user daemon-reload"),
                         QStringLiteral("--user enable ") + unit, QStringLiteral("--user start ") + unit}));
        QVERIFY(aside([&] { return m_system.agentRunning(label); }));

        resetState();
        QVERIFY(writeFile(m_state + QLatin1Char('/') + unit + QStringLiteral(".enabled"), {}));
        QVERIFY(aside([&] { return m_system.start(label); }));
        QCOMPARE(calls(), (QStringList{QStringLiteral("--user is-enabled ") + unit,
                                       QStringLiteral("--user start ") + unit}));

        resetState();
        QVERIFY(writeFile(m_state + QLatin1Char('/') + unit + QStringLiteral(".broken"), {}));
        QCOMPARE(aside([&] { return m_system.start(label); }), false);
        QCOMPARE(aside([&] { return m_system.restart(label); }), false);
        QFile::remove(m_state + QLatin1Char('/') + unit + QStringLiteral(".broken"));
        QVERIFY(aside([&] { return m_system.restart(label); }));
        QCOMPARE(calls().last(), QStringLiteral("--user restart ") + unit);
    }

    // "activating", "failed" and the like are not running.
    void agentStates_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("running");
        QTest::newRow("active") << QByteArray("echo active") << true;
        QTest::newRow("activating") << QByteArray("echo activating; exit 3") << false;
        QTest::newRow("failed") << QByteArray("echo failed; exit 3") << false;
        QTest::newRow("inactive") << QByteArray("echo inactive; exit 3") << false;
    }
    void agentStates() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, running);
        const HelperProgram stand(QStringLiteral("systemctl-states"), "#!/bin/sh\n" + answer + "\n");
        LMAgent::setSystemctl(stand.path());
        QCOMPARE(aside([&] { return m_system.agentRunning(QStringLiteral("x")); }), running);
        LMAgent::setSystemctl(m_systemctl->path());
    }

    void open() {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Вардел.app"));
        const QString mark = dir.filePath(QStringLiteral("mark"));
        makeBundle(bundle, "wardel", "1.4.2 (57)", mark);
        QVERIFY(m_system.open(bundle));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 20'000);
        QCOMPARE(m_system.version(bundle), QStringLiteral("1.4.2 (57)"));
        QCOMPARE(m_system.open(dir.filePath(QStringLiteral("Missing.app"))), false);
    }

    // The bundle's program is one file name inside Contents/MacOS.
    void program_data() {
        QTest::addColumn<QByteArray>("executable");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QByteArray("wardel") << true;
        QTest::newRow("blank and Cyrillic") << QByteArray("Вардел бар") << true;
        // Joined to Contents/MacOS, three steps up leave the bundle: the result would be bin/sh
        // beside X.app.
        QTest::newRow("a folder") << QByteArray("../../../bin/sh") << false;
        // This name holds no slash, so looking for slashes alone would let it pass.
        QTest::newRow("dot dot") << QByteArray("..") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a line break") << QByteArray("a\nb") << false;
    }
    void program() {
        QFETCH(QByteArray, executable);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("X.app"));
        QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                          infoPlist("<key>CFBundleExecutable</key><string>" + executable + "</string>")));
        // No file is created in Contents/MacOS, so an accepted name shows that the answer comes
        // from the property list and not from the program being there.
        const std::optional<QString> program = LMLiveSystem::program(bundle);
        QCOMPARE(program.has_value(), accepted);
        if (accepted)
            QCOMPARE(*program, bundle + QStringLiteral("/Contents/MacOS/") + QString::fromUtf8(executable));
    }

    // Whatever keeps the version from being read gives an empty string: a value that is no string,
    // a missing key, a file that does not parse.
    void version_data() {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("version");
        QTest::newRow("a string") << infoPlist("<key>CFBundleShortVersionString</key><string>2.0</string>")
                                  << "2.0";
        QTest::newRow("another type")
            << infoPlist("<key>CFBundleShortVersionString</key><real>2.0</real>") << "";
        QTest::newRow("absent") << infoPlist("") << "";
        QTest::newRow("not a property list") << QByteArray("CFBundleShortVersionString = 2.0") << "";
    }
    void version() {
        QFETCH(QByteArray, plist);
        QFETCH(QString, version);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A.app/Contents/Info.plist")), plist));
        QCOMPARE(m_system.version(dir.filePath(QStringLiteral("A.app"))), version);
        QCOMPARE(m_system.version(dir.filePath(QStringLiteral("B.app"))), QString());
    }

    void bootID() {
        const LMLiveSystem::Tools saved = LMLiveSystem::tools();
        // Read before the path is replaced, so this is the system's own boot id, a UUID: 32
        // hexadecimal digits and 4 hyphens make 36 characters.
        const std::optional<QString> real = LMLiveSystem().bootID();
        QVERIFY(real && real->size() == 36);
        LMLiveSystem::Tools tools = saved;
        tools.bootID = m_home.filePath(QStringLiteral("boot_id"));
        LMLiveSystem::setTools(tools);
        // No file and a file of blanks both mean no id; otherwise the surrounding blanks go and
        // the rest is taken as it is, without a check of its form.
        QCOMPARE(m_system.bootID(), std::nullopt);
        QVERIFY(writeFile(tools.bootID, "\n"));
        QCOMPARE(m_system.bootID(), std::nullopt);
        QVERIFY(writeFile(tools.bootID, " 5d1c-aa\n"));
        QCOMPARE(m_system.bootID(), QStringLiteral("5d1c-aa"));
        LMLiveSystem::setTools(saved);
    }
};

QTEST_GUILESS_MAIN(TestLiveSystem)
#include "TestLiveSystem.moc"
