/*
 * Tests the model behind the access panel against a fake agent, with real folders and scripts
 * under the home of the test run. A model starts from a cache shared by the class, does its work
 * in the background and reports through changed() and busy(), so the tests start an action and
 * then wait for idle(). The first test needs that cache empty and has to stay first. Installing is
 * followed through its branches, including the build script run when the app is missing, and the
 * shell runner and the failure text are then checked by themselves.
 */
#include "kit/access/AccessModel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// Serves both as the agent's answer and as the note expected when no build follows, so the text
// must come through unchanged.
const QString kMissing = QStringLiteral("нет программы Delmar Agent.app в ~/Applications — собери: "
                                        "~/Projects/lumora/tools/agent-install.sh");

// An agent whose answers the test sets.
class FakeAgent final : public LMAgent {
public:
    Status ping(double) override {
        const std::lock_guard guard(lock);
        ++pings;
        return status;
    }
    std::optional<QString> install() override {
        const std::lock_guard guard(lock);
        ++installs;
        // The counter has already gone up, so call n reads answer n - 1. An empty answer means
        // success, and so does running past the end of the list: with one message and one empty
        // answer, the first call fails and the second succeeds.
        return installs <= answers.size() ? answers.at(installs - 1) : std::nullopt;
    }
    bool restart() override {
        const std::lock_guard guard(lock);
        ++restarts;
        return true;
    }

    // Guards the fields because the model may call from another thread. The tests read the
    // counters after idle(), when that work is over.
    std::mutex lock;
    Status status;
    QList<std::optional<QString>> answers;
    int pings = 0, installs = 0, restarts = 0;
};

// Keeps the event loop running while it waits, up to 20 seconds, so results queued for the model
// can be delivered. It returns false on a timeout, which is why callers wrap it in QVERIFY.
bool idle(const LMAccessModel& m) {
    return QTest::qWaitFor([&] { return !m.busy(); }, 20'000);
}

} // namespace

class TestAccessModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeAgent m_agent;

    // The default mode gives the owner read and write but no execute bit, and the build cases
    // still expect the script to run. The mode is a parameter so that one test can loosen it.
    void writeScript(const QString& body, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
        QVERIFY(QDir().mkpath(QFileInfo(LMAccessModel::buildScript()).path()));
        QFile f(LMAccessModel::buildScript());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body.toUtf8());
        f.close();
        QVERIFY(f.setPermissions(mode));
    }
    // An empty folder is enough for the app to count as present.
    void setAppPresent(bool present) {
        const QString app = LMAgent::home() + QStringLiteral("/Applications/Delmar Agent.app");
        if (present)
            QVERIFY(QDir().mkpath(app));
        else
            QDir(app).removeRecursively();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The agent's folders are made in the home of the test run only.
        QVERIFY(LMAgent::home().startsWith(qEnvironmentVariable("HOME")));
        // This has to come before the tests, because some of them remove Projects under this home
        // together with its contents.
        QVERIFY2(!QFileInfo::exists(LMAgent::home() + "/Projects"),
                 "run under the services script's own home");
        LMAgent::setShared(&m_agent);
        LMAccess::setReportsDir(m_dir.path());
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.arkhiv"));
        LMAccess::setLanguage(QStringLiteral("en"));
        LMAccess::setDeviceFolder(m_dir.filePath("dev"));
    }
    void cleanupTestCase() {
        LMAgent::setShared(nullptr);
        setAppPresent(false);
        QDir(LMAgent::home() + "/Projects").removeRecursively();
    }
    // Resets the agent but not the cache of the model class, which carries over from one test to
    // the next.
    void init() {
        const std::lock_guard guard(m_agent.lock);
        m_agent.status = {};
        m_agent.answers.clear();
        m_agent.installs = m_agent.restarts = m_agent.pings = 0;
    }

    // First, while the class-wide cache is still empty.
    void firstRefreshFromAnEmptyCache() {
        LMAccessModel m;
        QVERIFY(m.items().isEmpty());
        QVERIFY(!m.busy());
        QCOMPARE(m.agent(), LMAgent::Status{});
        // Set after the model is built: until refresh() the model shows a default status and does
        // not know about this one.
        m_agent.status.running = true;
        m_agent.status.installed = true;
        QList<std::pair<int, bool>> seen; // rows, busy at each change
        QList<LMAccessState> own;         // this app's row at each change
        // Records what a listener sees at the moment of the signal. A signal sent while the panel
        // is empty adds nothing to the list of own states, so three signals give two entries
        // there.
        connect(&m, &LMAccessModel::changed, this, [&] {
            seen << std::pair{int(m.items().size()), m.busy()};
            for (const LMAccessItem& i : m.items())
                if (i.bundle == QLatin1String("app.delmar.arkhiv")) own << i.state;
        });
        m.refresh();
        QVERIFY(m.busy());
        QVERIFY(idle(m));
        QCOMPARE(seen.first(), (std::pair{0, true}));
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[1], (std::pair{61, true})); // the first pass fills the empty panel
        QCOMPARE(seen[2], (std::pair{61, false}));
        QCOMPARE(m_agent.pings, 1);
        QVERIFY(m.agent().running);
        // The own report was written between the passes and shows in the second.
        QCOMPARE(own,
                 (QList<LMAccessState>{LMAccessState::unknown, LMAccess::check(LMAccessKind::fullDisk)}));
        QVERIFY(LMAccess::load(QStringLiteral("app.delmar.arkhiv")));
        QCOMPARE(m.pending(), LMAccess::pending(m.items()));
    }

    void laterModelsStartFromTheCache() {
        m_agent.status.running = true;
        m_agent.status.fullDisk = true;
        // Fills the cache before the model exists, so the model below has its rows and the agent's
        // status without a refresh.
        LMAccessModel::prime();
        LMAccessModel m;
        // The number of rows is fixed here and in the test above; a change to the list of rows has
        // to be made in both.
        QCOMPARE(m.items().size(), 61);
        QVERIFY(m.agent().fullDisk);
        m_agent.status.fullDisk = false;
        QList<int> rows;
        connect(&m, &LMAccessModel::changed, this, [&] { rows << int(m.items().size()); });
        m.refresh();
        QVERIFY(idle(m));
        QVERIFY(!m.agent().fullDisk);
    }

    void install_data() {
        QTest::addColumn<bool>("app");
        QTest::addColumn<QString>("script"); // empty: none
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QList<std::optional<QString>>>("answers");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("installs");
        using A = QList<std::optional<QString>>;
        // The doubled backslashes leave \n for the shell's printf to expand. The output is a, an
        // empty line, b, c and d with exit status 2, and the note keeps the last three lines that
        // are not empty.
        const QString five = "printf 'a\\n\\nb\\nc\\nd\\n'; exit 2\n";
        QTest::newRow("app, success") << true << "" << true << A{std::nullopt} << "" << 1;
        // The app is there, so a failed install is reported as it is. The script is not run,
        // although it exists.
        QTest::newRow("app, failure: no build")
            << true << five << true << A{QStringLiteral("launchctl bootstrap: x")} << "launchctl bootstrap: x"
            << 1;
        QTest::newRow("no app, no script") << false << "" << true << A{kMissing} << kMissing << 1;
        QTest::newRow("build fails: last three lines")
            << false << five << true << A{kMissing} << QStringLiteral("сборка агента не удалась: b · c · d")
            << 1;
        // A build that succeeds leads to a second install call, whose result decides the note.
        // Here it succeeds and the note stays empty.
        QTest::newRow("build works, install again") << false << "echo built\n"
                                                    << true << A{kMissing, std::nullopt} << "" << 2;
        QTest::newRow("build works, install fails")
            << false << "exit 0\n"
            << true << A{kMissing, QStringLiteral("again")} << "again" << 2;
        // Refusing the build leaves the message of the first install as the note, with no second
        // call.
        QTest::newRow("not confirmed") << false << "touch ran\n" << false << A{kMissing} << kMissing << 1;
    }
    void install() {
        QFETCH(bool, app);
        QFETCH(QString, script);
        QFETCH(bool, confirm);
        QFETCH(QList<std::optional<QString>>, answers);
        QFETCH(QString, note);
        QFETCH(int, installs);
        setAppPresent(app);
        // Removes the script of the row before, which a row without a script would otherwise find.
        QDir(LMAgent::home() + "/Projects").removeRecursively();
        if (!script.isEmpty()) writeScript(script);
        m_agent.answers = answers;
        LMAccessModel m;
        QStringList asked;
        // Records the path offered for confirmation. The question is expected just where the app
        // is missing and a script exists; in the other rows the list must stay empty.
        m.setConfirmBuild([&](const QString& path) {
            asked << path;
            return confirm;
        });
        m.installAgent();
        QVERIFY(m.busy());
        QVERIFY(m.note().isEmpty());
        QVERIFY(idle(m));
        QCOMPARE(m.note(), note);
        QCOMPARE(m_agent.installs, installs);
        QCOMPARE(asked,
                 !app && !script.isEmpty() ? QStringList{LMAccessModel::buildScript()} : QStringList{});
        // A refresh afterwards keeps the note.
        m.refresh();
        QVERIFY(idle(m));
        QCOMPARE(m.note(), note);
        setAppPresent(false);
    }

    void buildScriptMustBeTheirsAlone() {
        QDir(LMAgent::home() + "/Projects").removeRecursively();
        // Others may write to this script, so it must be passed over without even asking.
        writeScript("exit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
        // The second answer would be a success. Had the build gone ahead, the note would be empty
        // and the install count 2.
        m_agent.answers = {kMissing, std::nullopt};
        LMAccessModel m;
        int asked = 0;
        // Counts the question and agrees to it in one expression, so a refusal cannot be what
        // stops the build.
        m.setConfirmBuild([&](const QString&) { return ++asked > 0; });
        m.installAgent();
        QVERIFY(idle(m));
        QCOMPARE(asked, 0);
        QCOMPARE(m.note(), kMissing);
        QCOMPARE(m_agent.installs, 1);
    }

    void restartRefreshesAfterward() {
        LMAccessModel m;
        m_agent.answers = {QStringLiteral("broken")};
        m.installAgent();
        QVERIFY(idle(m));
        QCOMPARE(m.note(), QStringLiteral("broken"));
        m.restartAgent();
        // The old note goes at once, before the restart has done its work.
        QVERIFY(m.note().isEmpty());
        QVERIFY(m.busy());
        QVERIFY(idle(m));
        QCOMPARE(m_agent.restarts, 1);
        // Installing and restarting both end in a refresh that pings the agent, which makes at
        // least two.
        QVERIFY(m_agent.pings >= 2);
    }

    void agentShell() {
        const LMAgentShell::Result missing = LMAgentShell::run(QStringLiteral("/nonexistent/tool"), {}, 5);
        // 127 is the status shells use for a command that was not found, and it is returned here
        // for a program that cannot be started.
        QCOMPARE(missing.status, 127);
        QVERIFY(!missing.output.isEmpty());
        // Standard output and standard error end up in one text, in the order they were written.
        const LMAgentShell::Result both = LMAgentShell::run(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("read x; echo out; echo err >&2; exit 3")}, 20);
        QCOMPARE(both.status, 3); // standard input is empty, so the read ends at once
        QCOMPARE(both.output, QStringLiteral("out\nerr\n"));
        const LMAgentShell::Result stopped =
            LMAgentShell::run(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, 0.2);
        // The time limit of 0.2 seconds stops a sleep of 60. The status is then 15, the number of
        // SIGTERM.
        QCOMPARE(stopped.status, 15);
    }

    void failureLines_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok") << 0 << "a\nb\n"
                            << "";
        QTest::newRow("five") << 2 << "a\n\nb\nc\nd\n"
                              << "сборка агента не удалась: b · c · d";
        // Fewer than three lines are all shown, and the missing newline at the end does not lose
        // the last one.
        QTest::newRow("two") << 1 << "x\ny"
                             << "сборка агента не удалась: x · y";
        // A failure without output still gives the opening words, so it cannot be mistaken for
        // success.
        QTest::newRow("silent") << 127 << ""
                                << "сборка агента не удалась: ";
    }
    void failureLines() {
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, expected);
        // Success gives no value at all; value_or turns that into an empty text so it can be
        // compared with the column.
        QCOMPARE(LMAccessModel::buildFailure(status, output).value_or(QString()), expected);
    }
};

QTEST_MAIN(TestAccessModel)
#include "TestAccessModel.moc"
