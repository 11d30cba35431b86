/*
 * Drives the install, restart and uninstall of a systemd user service inside a temporary home,
 * where a fake systemctl logs its calls and keeps its state as small files in one folder. Tests
 * put files there to steer the fake, run the agent code on a worker thread, then compare the
 * returned message, the logged calls and the files on disk. Qt Test runs the slots in the order
 * they are declared, and the service tests lean on that: the refusals expect no unit yet,
 * firstInstall leaves a unit and a running agent for the tests after it, and uninstallLeavesTheApp
 * takes them away.
 */
#include "kit/agent/Agent.h"
#include "platform/Process.h"
#include "tests/HelperProgram.h"
#include "tests/Restrictions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <optional>

#include <sys/stat.h>

// Makes the optional usable as a column type in the data tables, so it has to stand before the
// addColumn and QFETCH uses. An empty optional there means "no unit" or "no error message".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Doubles as the unit's file name and the argument expected in the logged systemctl calls.
const QString service = QStringLiteral("app.delmar.agent.service");

// The stand-in systemctl: its state folder comes from SYSTEMCTL_STATE.
QByteArray fakeSystemctl() {
    QFile file(QStringLiteral(FIXTURES_DIR "/agent/systemctl"));
    // An unreadable fixture gives empty bytes; initTestCase catches that by checking that the
    // helper's file has a size.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    // 0 means that stat failed, so a caller has to rule out 0 before it takes two equal numbers
    // for the same file.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // A short write counts as a failure, not only a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Runs `work` on a thread of its own, as the permissions panel does: everything here blocks.
template <typename Work> auto onWorker(Work work) {
    // launch::async forces a new thread, where the default policy could run the work lazily on
    // this one. get() returns only once the work has ended, so the lambdas may capture the
    // caller's locals by reference.
    return std::async(std::launch::async, std::move(work)).get();
}

} // namespace

// The agent's user service against a stand-in systemctl that starts the real agent program, and the
// unit's text against systemd's own parser where it is installed.
class TestAgentService : public QObject {
    Q_OBJECT

    // Short, so the agent's socket path stays within its limit; a blank and a "%" in it on purpose.
    QTemporaryDir m_home{QStringLiteral("/tmp/i %XXXXXX")};
    // The fake's folder, set in initTestCase. The tests read "calls" and "pid" from it, and write
    // or remove "enabled", "enable-answer" and "silent" to choose how the next install goes.
    QString m_state;
    // Empty until initTestCase fills it, which happens after SYSTEMCTL_STATE is set.
    std::optional<HelperProgram> m_systemctl;

    QString app() const { return m_home.path() + QStringLiteral("/Applications/Delmar Agent.app"); }
    QString program() const { return app() + QStringLiteral("/Contents/MacOS/delmar-agent"); }

    // One entry per line of the log, in call order. A missing log reads as an empty list, so
    // "systemctl was not called" is a plain comparison with QStringList().
    QStringList calls() const {
        QFile file(m_state + QStringLiteral("/calls"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(m_state + QStringLiteral("/calls")); }
    // Builds a line as the log holds it: user("daemon-reload") is "--user daemon-reload".
    static QString user(const QString& arguments) { return QStringLiteral("--user ") + arguments; }

    // 0 when the pid file is missing or holds no number, which the tests read as "no agent runs".
    qint64 agentPid() const {
        QFile file(m_state + QStringLiteral("/pid"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    void stopAgent() const {
        const qint64 pid = agentPid();
        // Needed before kill(): a pid of 0 would signal this test's own process group, and a
        // negative one other groups.
        if (pid <= 0) return;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        // Signal 0 delivers nothing and only probes whether the process exists. The pid file goes
        // after the process has ended, so agentPid() does not report 0 while the old agent still
        // runs.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(pid), 0) != 0, 20'000);
        QFile::remove(m_state + QStringLiteral("/pid"));
    }
    // Links the built agent into the app folder. QFile::link does not replace an existing entry,
    // hence the removal first.
    void placeAgent() const {
        QVERIFY(QDir().mkpath(QFileInfo(program()).path()));
        QFile::remove(program());
        QVERIFY(QFile::link(QStringLiteral(DELMAR_AGENT), program()));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Comes before the first LMAgent call here, so the unit, log and key paths checked later
        // lie in the temporary home and not in the person's own.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // An inherited value could move the configuration folder away from ~/.config, where
        // servicePath() is expected below.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(LMAgent::home(), m_home.path());
        m_state = m_home.filePath(QStringLiteral("systemctl"));
        QVERIFY(QDir().mkpath(m_state));
        // Child processes inherit this variable; it is how the fake finds the folder that the
        // tests read.
        qputenv("SYSTEMCTL_STATE", QFile::encodeName(m_state));
        m_systemctl.emplace(QStringLiteral("systemctl"), fakeSystemctl());
        QVERIFY(QFileInfo(m_systemctl->path()).size() > 0);
        // The default has to be checked before the next line replaces it. From then on, the calls
        // of install, restart and uninstall go to the fake.
        QCOMPARE(LMAgent::systemctl(), QStringLiteral("/usr/bin/systemctl"));
        LMAgent::setSystemctl(m_systemctl->path());
        QCOMPARE(LMAgent::servicePath(), m_home.path() + QStringLiteral("/.config/systemd/user/") + service);
    }
    // Also runs after failed tests, when an agent may still be alive. After a full run the pid
    // file is already gone and stopAgent returns at once.
    void cleanupTestCase() {
        stopAgent();
        LMAgent::setSystemctl(QStringLiteral("/usr/bin/systemctl"));
    }

    void unitText() {
        // The unit needs the home's "%" doubled, since systemd expands specifiers there: "/tmp/i
        // %Ab12Cd" is written as "/tmp/i %%Ab12Cd". logPath() itself is a plain file path and
        // keeps the single "%".
        const QString log = m_home.path().replace(QLatin1Char('%'), QStringLiteral("%%")) +
                            QStringLiteral("/Library/Logs/delmar-agent.log");
        QCOMPARE(LMAgent::logPath(), m_home.path() + QStringLiteral("/Library/Logs/delmar-agent.log"));
        const std::optional<QString> text =
            LMAgent::unit(QStringLiteral("/opt/Delmar Agent.app/delmar-agent"));
        // The blank in the log path stands unquoted after "append:", while the program's path is
        // quoted in ExecStart=. An empty optional would compare unequal here.
        QCOMPARE(text, QStringLiteral("[Unit]\n"
                                      "Description=Delmar Agent\n"
                                      "\n"
                                      "[Service]\n"
                                      "ExecStart=\"/opt/Delmar Agent.app/delmar-agent\"\n"
                                      "Restart=always\n"
                                      "RestartSec=5\n"
                                      "StandardOutput=append:") +
                           log +
                           QStringLiteral("\n"
                                          "StandardError=append:") +
                           log +
                           QStringLiteral("\n"
                                          "\n"
                                          "[Install]\n"
                                          "WantedBy=default.target\n"));
        // The same path has to give the same text each time, or a second install could not leave
        // an unchanged unit alone.
        QCOMPARE(LMAgent::unit(QStringLiteral("/opt/Delmar Agent.app/delmar-agent")), text);
    }

    // The program's one word of ExecStart=; none for a path that would break the unit's lines.
    void programQuoting_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<std::optional<QString>>("word");
        using W = std::optional<QString>;
        // The word between its double quotes.
        const auto word = [](const char* inside) {
            // Adds the outer quotes, so the rows spell out only the escaped inside. Rows with W()
            // expect that no unit is made at all.
            return W(QLatin1Char('"') + QString::fromUtf8(inside) + QLatin1Char('"'));
        };
        QTest::newRow("plain") << "/opt/agent" << word("/opt/agent");
        QTest::newRow("blank") << "/opt/Delmar Agent.app/agent" << word("/opt/Delmar Agent.app/agent");
        // The unit is not XML: an entity in a folder's name is ordinary text and stays as it is.
        QTest::newRow("ampersand") << "/opt/a&amp;b/agent" << word("/opt/a&amp;b/agent");
        // A single "%h" would be replaced by the home folder when systemd reads the unit.
        QTest::newRow("percent, a specifier otherwise") << "/opt/100%h/agent" << word("/opt/100%%h/agent");
        QTest::newRow("dollar, never expanded in the name") << "/opt/$HOME/agent" << word("/opt/$HOME/agent");
        // In the C++ source each backslash is doubled: the path holds one before "nb" and the unit
        // holds two. With one, systemd would read "\n" inside the quotes as a line feed.
        QTest::newRow("backslash") << "/opt/a\\nb/agent" << word("/opt/a\\\\nb/agent");
        QTest::newRow("double quote") << "/opt/a\"b/agent" << word("/opt/a\\\"b/agent");
        QTest::newRow("semicolon and quote") << "/opt/a ; b'c/agent" << word("/opt/a ; b'c/agent");
        // Written out, the part after the line feed would become a setting line of its own, so the
        // path is refused instead of escaped.
        QTest::newRow("line feed") << "/opt/a\nExecStartPre=/bin/evil/agent" << W();
        QTest::newRow("carriage return") << "/opt/a\rb/agent" << W();
        QTest::newRow("tab") << "/opt/a\tb/agent" << W();
        // The literal is split because "b" is a hex digit and would otherwise be taken into the
        // \x7f escape.
        QTest::newRow("delete") << "/opt/a\x7f"
                                   "b/agent"
                                << W();
        // Control characters above ASCII are refused too, not just those below the blank.
        QTest::newRow("C1 next line") << QStringLiteral("/opt/a\u0085b/agent") << W();
    }
    void programQuoting() {
        QFETCH(QString, program);
        QFETCH(std::optional<QString>, word);
        const std::optional<QString> text = LMAgent::unit(program);
        QCOMPARE(text.has_value(), word.has_value());
        // A refused path has no text to look into.
        if (!word) return;
        const QStringList lines = text->split(QLatin1Char('\n'));
        // Comparing the filtered list, not one line, also proves that ExecStart= appears exactly
        // once.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^ExecStart="))),
                 QStringList{QStringLiteral("ExecStart=") + *word});
        // Twelve lines, two of them blank, plus the empty piece that split leaves after the final
        // line feed. A path that added a line would change the count.
        QCOMPARE(lines.size(), 13);
    }

    // systemd's own reading of the unit: the program it would run is the file that is there.
    void systemdReadsTheProgram_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("blank") << "Delmar Agent.app";
        QTest::newRow("ampersand") << "a&b";
        QTest::newRow("percent") << "100%h";
        QTest::newRow("dollar") << "$HOME";
        QTest::newRow("semicolon") << "a ; b";
        QTest::newRow("non-ASCII") << "Агент ü";
    }
    void systemdReadsTheProgram() {
        QFETCH(QString, folder);
        const QString analyze = QStringLiteral("/usr/bin/systemd-analyze");
        if (!QFileInfo(analyze).isExecutable()) QSKIP("systemd-analyze is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(folder + QStringLiteral("/delmar-agent"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The program has to exist and be executable, or the check would complain about that and
        // not about the quoting.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), path));
        const std::optional<QString> text = LMAgent::unit(path);
        QVERIFY(text);
        const QString unit = dir.filePath(service);
        QVERIFY(writeFile(unit, text->toUtf8()));
        // A runtime folder of its own: the check needs one, never the person's manager.
        const QString runtime = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime) &&
                QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Environment env;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is carried over; XDG_RUNTIME_DIR is inserted after the loop
        // so that it overrides an inherited value.
        for (const QString& name : system.keys())
            env.insert(name, system.value(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        ExecOptions options{.env = env, .mergeOutput = true, .timeout = 120};
        const RunResult r = execBlocking(analyze, {QStringLiteral("--user"), QStringLiteral("verify"), unit},
                                         std::move(options));
        // Exit code 0 is not enough: a message that names the program fails the test as well.
        // Other output is tolerated when the code is 0.
        QVERIFY2(r.code == 0 && !r.out.contains(QLatin1String("delmar-agent")), qPrintable(r.out));
    }

    // The status is the exit code of a program that ended by itself, the signal's number for one
    // that was killed, and 127 for one that could not be started. In the SIGTERM-ignoring row, the
    // trap's ignored signal stays ignored across exec, so sleep outlives SIGTERM and only SIGKILL
    // ends it.
    void shellRuns_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        // Seconds: the grace before SIGKILL is neither shorter nor far longer than 2 s.
        QTest::addColumn<double>("atLeast");
        QTest::addColumn<double>("atMost");
        QTest::newRow("both outputs in one stream")
            << "/bin/sh"
            << "echo one; echo two >&2; echo three; exit 3" << 3 << "one\ntwo\nthree\n"
            << 0.0 << 600.0;
        // exec puts sleep in the shell's own process, so the signal reaches it directly and no
        // child stays behind holding the output open.
        QTest::newRow("ends on the time-out's SIGTERM")
            << "/bin/sh"
            << "echo started; exec sleep 60" << int(SIGTERM) << "started\n"
            << 0.3 << 600.0;
        // SIGKILL comes 2 s after the SIGTERM that is ignored.
        QTest::newRow("ignores SIGTERM")
            << "/bin/sh"
            << "trap '' TERM; echo started; exec sleep 60" << int(SIGKILL) << "started\n"
            << 2.3 << 12.0;
        QTest::newRow("missing program") << "/nonexistent/systemctl"
                                         << "" << 127 << "/nonexistent/systemctl" << 0.0 << 600.0;
    }
    void shellRuns() {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(double, atLeast);
        QFETCH(double, atMost);
        QElapsedTimer elapsed;
        elapsed.start();
        const LMAgentShell::Result r = onWorker([&] {
            // 0.3 s is the time-out behind the lower bounds: 0.3 for a program that obeys SIGTERM,
            // 0.3 + 2 = 2.3 for one that ignores it. An empty script means no arguments.
            return LMAgentShell::run(program, script.isEmpty() ? QStringList{} : QStringList{"-c", script},
                                     0.3);
        });
        QCOMPARE(r.status, status);
        // Only the program's path is looked for in the failure message; its wording is left open.
        if (status == 127)
            QVERIFY2(r.output.contains(output), qPrintable(r.output));
        else
            QCOMPARE(r.output, output);
        // Allows 50 ms for timer rounding: a bound of 2.3 s passes from 2250 ms on.
        QVERIFY(elapsed.elapsed() >= qint64(atLeast * 1000) - 50);
        QVERIFY(elapsed.elapsed() <= qint64(atMost * 1000));
    }

    void withoutTheApp() {
        if (QFileInfo::exists(QStringLiteral("/Applications/Delmar Agent.app")))
            QSKIP("this machine has the agent in /Applications");
        // Holds only while this runs before withoutItsProgram and placeAgent, which create the
        // app's folder.
        QVERIFY(!QFileInfo::exists(app()));
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }),
                 QStringLiteral("нет программы Delmar Agent.app в ~/Applications — собери: "
                                "~/Projects/lumora/tools/agent-install.sh"));
        // The refusal comes before systemctl is touched. No clearCalls is needed, as no earlier
        // test lets the fake be called.
        QCOMPARE(calls(), QStringList());
    }

    void withoutItsProgram_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not executable") << "file";
        QTest::newRow("a folder") << "folder";
    }
    // The app's folder exists here but its program is unusable, which gives another message than a
    // missing app.
    void withoutItsProgram() {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(QFileInfo(program()).path()));
        // Clears what an earlier row may have left: removeRecursively handles a folder,
        // QFile::remove a file.
        QDir(program()).removeRecursively();
        QFile::remove(program());
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(program(), "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner));
        } else if (kind == QLatin1String("folder")) {
            // A folder normally carries execute bits too, so testing those alone would accept it
            // as a program.
            QVERIFY(QDir().mkpath(program()));
        }
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }),
                 QStringLiteral("в ") + app() + QStringLiteral(" нет исполняемого файла агента"));
        QCOMPARE(calls(), QStringList());
        // placeAgent removes just a file or link, so a folder left here would make its link fail.
        QDir(program()).removeRecursively();
        QFile::remove(program());
    }

    // A line break in the program's path would let the rest of it stand in the unit as settings.
    void controlCharacterInThePath() {
        // The break sits in the home's name, so the path of an existing, executable agent carries
        // it.
        const QString home = m_home.filePath(QStringLiteral("a\nExecStartPre=/bin/sh"));
        const QString agent =
            home + QStringLiteral("/Applications/Delmar Agent.app/Contents/MacOS/delmar-agent");
        QVERIFY(QDir().mkpath(QFileInfo(agent).path()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), agent));
        LMAgent::setHome(home);
        const std::optional<QString> message = onWorker([] { return LMSystemAgent().install(); });
        // Put back before the checks: a failing one returns at once and would leave the later
        // tests with the wrong home.
        LMAgent::setHome(m_home.path());
        QCOMPARE(message,
                 QStringLiteral("в пути агента или журнала управляющий символ — служба не записана: ") +
                     agent);
        QVERIFY(!QFileInfo::exists(LMAgent::servicePath()));
        QCOMPARE(calls(), QStringList());
        QVERIFY(QDir(home).removeRecursively());
    }

    // Covers the full sequence: stop, write and reload the unit, enable it because it is not
    // enabled yet, then start. Success is an empty optional.
    void firstInstall() {
        placeAgent();
        QVERIFY(!QFileInfo::exists(LMAgent::servicePath()));
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
        QCOMPARE(calls(),
                 (QStringList{user("stop " + service), user("daemon-reload"), user("is-enabled " + service),
                              user("enable " + service), user("start " + service)}));
        QFile unit(LMAgent::servicePath());
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(unit.readAll()), LMAgent::unit(program()));
        const LMAgent::Status status = onWorker([] { return LMSystemAgent().ping(5); });
        QVERIFY2(status.running, qPrintable(status.error));
        // The process that answers the ping is the very one whose pid the fake recorded, not some
        // other agent.
        QCOMPARE(status.pid, agentPid());
        QVERIFY(status.service);
        QVERIFY(status.installed);
        QVERIFY(QFileInfo::exists(LMAgent::logPath()));
    }

    // With the unit's text unchanged there is no stop and no reload. start is still called, and
    // the running agent keeps its pid.
    void unchangedSecondInstall() {
        const ino_t inode = inodeOf(LMAgent::servicePath());
        const qint64 pid = agentPid();
        QVERIFY(inode != 0 && pid > 0);
        clearCalls();
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
        QCOMPARE(calls(), (QStringList{user("is-enabled " + service), user("start " + service)}));
        // A unit replaced by a new file would have another inode even with equal text.
        QCOMPARE(inodeOf(LMAgent::servicePath()), inode);
        QCOMPARE(agentPid(), pid);
    }

    // A unit changed by hand is written again and reloaded; the enabled service is not enabled again.
    void changedUnitIsRewritten() {
        QVERIFY(writeFile(LMAgent::servicePath(), "[Service]\nExecStart=/bin/false\n"));
        clearCalls();
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
        QCOMPARE(calls(), (QStringList{user("stop " + service), user("daemon-reload"),
                                       user("is-enabled " + service), user("start " + service)}));
        QFile unit(LMAgent::servicePath());
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(unit.readAll()), LMAgent::unit(program()));
    }

    void unitThatCannotBeWritten() {
        QVERIFY(writeFile(LMAgent::servicePath(), "old"));
        const QString folder = QFileInfo(LMAgent::servicePath()).path();
        // Without write permission on the folder, no file can be created or renamed in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        clearCalls();
        const std::optional<QString> message = onWorker([] {
            // Root writes anywhere; without that power the folder's mode holds for it too.
            const WithoutOverride unprivileged;
            return LMSystemAgent().install();
        });
        // Restored before the checks, since a failing one returns early and the later installs
        // need to write here.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(message && message->startsWith(QStringLiteral("не записалась служба: ")));
        // Something has to follow the prefix: the reason for the failure.
        QVERIFY(message->size() > QStringLiteral("не записалась служба: ").size());
        // The write comes after stop and before daemon-reload, so a failed write ends the install
        // there. The old unit stays whole.
        QCOMPARE(calls(), QStringList{user("stop " + service)});
        QFile unit(LMAgent::servicePath());
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QCOMPARE(unit.readAll(), QByteArray("old"));
    }

    void restartReplacesTheAgent() {
        // Also repairs what the test before left: a unit holding just "old" and a stopped agent.
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
        const qint64 before = agentPid();
        clearCalls();
        QVERIFY(onWorker([] { return LMSystemAgent().restart(); }));
        QCOMPARE(calls(), QStringList{user("restart " + service)});
        QVERIFY(agentPid() > 0 && agentPid() != before);
        // The new agent answers once it listens; install waits for that.
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
    }

    // The service is not enabled yet and enable fails: its words, unless it says it already is.
    void enableFails_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<QString>>("message");
        // The blanks and line feeds around the answer are expected to be trimmed, and "systemctl
        // enable: " put before it.
        QTest::newRow("refused") << QByteArray("\n  Failed to enable unit: Access denied  \n")
                                 << std::optional<QString>(QStringLiteral(
                                        "systemctl enable: Failed to enable unit: Access denied"));
        QTest::newRow("already enabled")
            << QByteArray("Unit app.delmar.agent.service is already enabled.\n") << std::optional<QString>();
    }
    void enableFails() {
        QFETCH(QByteArray, answer);
        QFETCH(std::optional<QString>, message);
        // Without this marker the fake reports the service as not enabled, so install goes on to
        // call enable.
        QFile::remove(m_state + QStringLiteral("/enabled"));
        QVERIFY(writeFile(m_state + QStringLiteral("/enable-answer"), answer));
        clearCalls();
        const std::optional<QString> got = onWorker([] { return LMSystemAgent().install(); });
        QFile::remove(m_state + QStringLiteral("/enable-answer"));
        // Brings the marker back before the comparisons; the next test expects an install that
        // does not call enable.
        QVERIFY(writeFile(m_state + QStringLiteral("/enabled"), {}));
        QCOMPARE(got, message);
        QStringList expected{user("is-enabled " + service), user("enable " + service)};
        // A refused enable ends the install before start, while "already enabled" counts as
        // success and goes on.
        if (!message) expected << user("start " + service);
        QCOMPARE(calls(), expected);
    }

    void agentThatNeverAnswers() {
        // A running agent would answer install's question, so the old one has to be gone first.
        stopAgent();
        QVERIFY(writeFile(m_state + QStringLiteral("/silent"), {}));
        clearCalls();
        const std::optional<QString> message = onWorker([] { return LMSystemAgent().install(); });
        // Removed before the checks, so that a failure here does not silence the agent for the
        // next test.
        QFile::remove(m_state + QStringLiteral("/silent"));
        QCOMPARE(message,
                 QStringLiteral("служба записана, но агент не отвечает — смотри ") + LMAgent::logPath());
        QCOMPARE(calls(), (QStringList{user("is-enabled " + service), user("start " + service)}));
    }

    void uninstallLeavesTheApp() {
        QCOMPARE(onWorker([] { return LMSystemAgent().install(); }), std::nullopt);
        // Drops the calls of the install above, which is there to guarantee a unit and a running
        // agent to remove.
        clearCalls();
        onWorker([] { LMSystemAgent().uninstall(); });
        // "disable --now" stops the service as well, so there is no separate stop. The reload
        // makes the manager forget the unit.
        QCOMPARE(calls(), (QStringList{user("disable --now " + service), user("daemon-reload")}));
        QVERIFY(!QFileInfo::exists(LMAgent::servicePath()));
        QVERIFY(agentPid() == 0);
        // The program, the log and the key outlive the service; only the unit file goes.
        QVERIFY(QFileInfo(program()).isExecutable());
        QVERIFY(QFileInfo::exists(LMAgent::logPath()));
        QVERIFY(QFileInfo::exists(LMAgent::keyPath()));
        // Nothing is loaded any more.
        QVERIFY(!onWorker([] { return LMSystemAgent().restart(); }));
    }

    // The person's own user manager, only where one runs (never in CI). Installing for real would
    // start an agent in the person's own home, so the manager only reads a runtime unit of the same
    // text, and only when the person has no agent unit of their own.
    void realUserManager() {
        const QString systemctl = QStringLiteral("/usr/bin/systemctl");
        // Goes to the real systemctl by its full path, not through the one set by setSystemctl.
        const auto ask = [&](const QStringList& arguments) {
            return onWorker([&] {
                return LMAgentShell::run(systemctl, QStringList{QStringLiteral("--user")} + arguments, 20);
            });
        };
        // Exit code 0 means the state "running"; a manager in another state, such as degraded,
        // skips the test too.
        if (ask({QStringLiteral("is-system-running")}).status != 0) QSKIP("no systemd user manager answers");
        // "cat" succeeds when the manager finds a unit of this name, which the test must not
        // shadow.
        if (ask({QStringLiteral("cat"), service}).status == 0)
            QSKIP("the person has an agent unit of their own");
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(runtime.startsWith(QLatin1Char('/')));
        QTemporaryDir dir(QStringLiteral("/tmp/i %XXXXXX"));
        const QString path = dir.filePath(QStringLiteral("Delmar Agent.app/delmar-agent"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()) && QFile::copy(QStringLiteral("/bin/true"), path));
        // The user manager also reads units from this folder, and nothing in it outlives the
        // runtime folder.
        const QString unit = runtime + QStringLiteral("/systemd/user/") + service;
        QVERIFY(QDir().mkpath(QFileInfo(unit).path()));
        // A refused path would give an empty unit, and the check at the end would then fail.
        QVERIFY(writeFile(unit, LMAgent::unit(path).value_or(QString()).toUtf8()));
        (void)ask({QStringLiteral("daemon-reload")});
        const LMAgentShell::Result shown =
            ask({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("ExecStart"), service});
        // Unit, folder and the manager's memory of them are cleaned up before the check, so a
        // failure leaves nothing behind.
        QFile::remove(unit);
        QDir().rmdir(QFileInfo(unit).path()); // only when it holds nothing else
        (void)ask({QStringLiteral("daemon-reload")});
        // The manager prints the path as it understood it, so the "%%" of the unit has to be a
        // single "%" again. The blank after it shows that the path ends there and was not cut at
        // its own blank.
        QVERIFY2(shown.output.contains(QStringLiteral("path=") + path + QLatin1Char(' ')),
                 qPrintable(shown.output));
    }
};

// Gives the tests a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestAgentService)
#include "TestAgentService.moc"
