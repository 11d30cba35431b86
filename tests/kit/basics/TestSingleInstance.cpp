/*
 * Tests the guard that lets one copy of an application run, both inside this process and between
 * real helper processes. Copy starts a helper, collects its output and ends it by closing its
 * standard input. The guard can stop a second copy in two ways: through an announcement under the
 * application id in the runtime folder, or through a lock on app.lock in the data folder, and
 * tests leave the id empty when they want the lock alone. initTestCase must come first, since it
 * points both folders into a temporary directory.
 */
#include "kit/access/Access.h"
#include "kit/basics/SingleInstance.h"
#include "tests/SelfRun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// "NAME=value" pairs laid over `env`.
QProcessEnvironment envFrom(const QStringList& pairs, QProcessEnvironment env = {}) {
    for (const QString& pair : pairs) {
        // Splits at the first equals sign, so a value may contain more of them; a name already in
        // the environment is replaced.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

// A copy of the helper application, ended when the test is done with it.
class Copy {
public:
    explicit Copy(const QStringList& env, const QStringList& args = {}) {
        // Includes what initTestCase put into the environment, so the helper uses the temporary
        // folders.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("LM_SANDBOX"));
        e.remove(QStringLiteral("LM_ALLOW_COPIES"));
        // The test's own pairs are laid on after the two removals, so a test can still set
        // LM_SANDBOX for its copy.
        m_process.setProcessEnvironment(envFrom(env, e));
        m_process.start(QStringLiteral(SINGLE_INSTANCE_HELPER), args);
    }
    ~Copy() {
        if (m_process.state() == QProcess::NotRunning) return;
        // The helper quits when its standard input ends, so this asks for a normal exit; kill is
        // only for a copy that does not answer within ten seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) m_process.kill();
        m_process.waitForFinished();
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // Waits for a line of standard output that begins with `prefix`; empty when none came.
    QByteArray waitForLine(const QByteArray& prefix) {
        for (;;) {
            // Lines already buffered are used up before waiting, since waitForReadyRead reports
            // only new data and would miss them.
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                // Lines passed over on the way are kept, so lines() can still find output that
                // came before the awaited one.
                m_lines << line;
                if (line.startsWith(prefix)) return line;
            }
            // The ten seconds start again with each new output. False also comes when the process
            // has ended, so a copy that exits early does not hang the test.
            if (!m_process.waitForReadyRead(10000)) return {};
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }
    // Only waits and does not ask the copy to end, so it succeeds for copies that exit by
    // themselves or were killed. Call it once: QProcess gives false for a process already seen to
    // have ended.
    bool finish() { return m_process.waitForFinished(10000); }
    QList<QByteArray> lines() {
        while (m_process.canReadLine())
            m_lines << m_process.readLine().trimmed();
        // Takes the rest, including a last line without a line break. With nothing left, split
        // still adds one empty entry, so callers must accept empty lines.
        m_lines << m_process.readAll().split('\n');
        return m_lines;
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

// The starter is registered as a plain function that captures nothing, so its count has to be
// global; a test sets it to zero before it counts.
int g_starts = 0;
void countStart() {
    ++g_starts;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    QString dataHome() const { return m_root.filePath(QStringLiteral("data")); }
    QString runtimeDir() const { return m_root.filePath(QStringLiteral("run")); }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir().mkpath(dataHome()));
        QVERIFY(QDir().mkpath(runtimeDir()));
        // A runtime folder is meant for its owner alone, so the access of group and others is
        // taken away.
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The copies started here inherit these, so nothing touches the person's own folders.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
        // Either variable could let copies through without a lock, and a value left in the
        // caller's environment would change the results here.
        qunsetenv("LM_SANDBOX");
        qunsetenv("LM_ALLOW_COPIES");
    }

    void allowsCopies_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("nothing") << QStringList{"/bin/app"} << QStringList{} << false;
        QTest::newRow("option with value")
            << QStringList{"/bin/app", "--screenshot=out.png"} << QStringList{} << true;
        QTest::newRow("longer word") << QStringList{"/bin/app", "--snapshots"} << QStringList{} << false;
        QTest::newRow("exact") << QStringList{"/bin/app", "--demo"} << QStringList{} << true;
        // An option matches when the word ends there or goes on with a dash or an equals sign:
        // "--demo" and "--demo-mode" count, "--demonstration" does not.
        QTest::newRow("dash suffix") << QStringList{"/bin/app", "--demo-mode"} << QStringList{} << true;
        QTest::newRow("no separator") << QStringList{"/bin/app", "--demonstration"} << QStringList{} << false;
        QTest::newRow("later argument")
            << QStringList{"/bin/app", "-v", "--headless"} << QStringList{} << true;
        // The first argument is the program's path and is skipped, even when it looks like an
        // option.
        QTest::newRow("program path ignored") << QStringList{"--demo"} << QStringList{} << false;
        QTest::newRow("upper case option") << QStringList{"/bin/app", "--DEMO"} << QStringList{} << false;
        // A variable set to 0 does not settle the matter; the next one is still looked at.
        QTest::newRow("second variable decides")
            << QStringList{"/bin/app"} << QStringList{"LM_SANDBOX=0", "LM_ALLOW_COPIES=yes"} << true;
        QTest::newRow("false") << QStringList{"/bin/app"} << QStringList{"LM_SANDBOX=false"} << false;
        // The comparison is case-sensitive: "false" means no, but "False" is just another
        // non-empty value and means yes.
        QTest::newRow("False is true") << QStringList{"/bin/app"} << QStringList{"LM_SANDBOX=False"} << true;
        QTest::newRow("empty") << QStringList{"/bin/app"} << QStringList{"LM_ALLOW_COPIES="} << false;
        QTest::newRow("other variable") << QStringList{"/bin/app"} << QStringList{"LM_COPIES=1"} << false;
    }
    void allowsCopies() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(bool, allowed);
        // envFrom starts from an empty environment here, so the variables of the test process play
        // no part.
        QCOMPARE(LMSingleInstance::allowsCopies(args, envFrom(env)), allowed);
    }

    void lockLocation() {
        QCOMPARE(LMSingleInstance::lockURL(QStringLiteral("arkel")),
                 dataHome() + QStringLiteral("/arkel/app.lock"));
        // A given folder replaces the whole default path, so the name does not appear in the
        // result.
        QCOMPARE(LMSingleInstance::lockURL(QStringLiteral("arkel"), QStringLiteral("/some/dir")),
                 QStringLiteral("/some/dir/app.lock"));
    }

    void staleLockIsTakenOver() {
        const QString dir = m_root.filePath(QStringLiteral("stale"));
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/app.lock"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Longer than a process id with its line break, so the exact comparison below also shows
        // that the old content was cut off and not just overwritten at the start. The old number
        // does not matter, because nobody holds the lock.
        file.write("99999999\nleft over\n");
        file.close();

        QVERIFY(LMSingleInstance::tryLock(QStringLiteral("x"), dir));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::number(static_cast<qint64>(getpid())) + '\n');
        file.close();

        // Held: another open of the same file cannot lock it.
        const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file and not to the process, so a second open conflicts
        // even within the same process and can stand for another copy.
        QVERIFY(flock(fd, LOCK_EX | LOCK_NB) != 0);
        LMSingleInstance::unlock();
        // Succeeds once the guard has let go, and from here on the test's own descriptor is the
        // foreign holder.
        QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0);
        // Now someone else holds it.
        QVERIFY(!LMSingleInstance::tryLock(QStringLiteral("x"), dir));
        ::close(fd);
        LMSingleInstance::unlock(); // nothing held: nothing happens
    }

    void unopenableLockDoesNotStopTheStart() {
        const QString blocker = m_root.filePath(QStringLiteral("a-file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A folder cannot be created below a regular file, so no lock file can be opened; the
        // guard then lets the application start.
        QVERIFY(LMSingleInstance::tryLock(QStringLiteral("x"), blocker + QStringLiteral("/below")));
        LMSingleInstance::unlock();
    }

    void unopenableLockStillKeepsOneCopy_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("a file in the folder's place") << QStringLiteral("file");
        QTest::newRow("a folder without write permission") << QStringLiteral("read-only");
    }
    void unopenableLockStillKeepsOneCopy() {
        QFETCH(QString, how);
        const bool readOnly = how == QLatin1String("read-only");
        // Root writes into any folder: that case means something only for an ordinary account.
        if (readOnly && (!runUnprivileged() || ::geteuid() == 0)) return;
        const QString home = m_root.filePath(QStringLiteral("unopenable-") + how);
        if (readOnly) {
            QVERIFY(QDir().mkpath(home + QStringLiteral("/one")));
            // The folder exists and can be entered, but no lock file can be created in it.
            QVERIFY(QFile::setPermissions(home + QStringLiteral("/one"), QFile::ReadOwner | QFile::ExeOwner));
        } else {
            // A regular file takes the place of the data folder, so the folder for the name cannot
            // be made.
            QFile blocker(home);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Without an application id, nothing but the lock can stop the second copy.
        const QStringList env = {"HELPER_BUNDLE=", "HELPER_NAME=one", "XDG_DATA_HOME=" + home, "LANGUAGE=ru"};
        Copy first(env);
        QVERIFY(!first.waitForLine("running").isEmpty());
        Copy second(env);
        // The second copy's input is still open, so it can only have ended because the guard
        // turned it away.
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitCode(), 0);
        const QString path = home + QStringLiteral("/one/app.lock");
        // The copies run with LANGUAGE=ru, which fixes the wording. Both messages are expected:
        // first that a lock without a file replaces the one that cannot be opened, then that this
        // lock is taken.
        const QString log = QString::fromUtf8(second.process().readAllStandardError());
        QVERIFY2(log.contains(QStringLiteral("LMSingleInstance: замок ") + path +
                              QStringLiteral(" не открывается — вместо него замок без файла")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("LMSingleInstance: замок ") + path +
                              QStringLiteral(" занят — вторая копия выходит")),
                 qPrintable(log));
        for (const QByteArray& line : second.lines())
            QVERIFY(!line.startsWith("running"));
        if (readOnly)
            QVERIFY(QFile::setPermissions(home + QStringLiteral("/one"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void starterRunsOnlyWhenTheGuardRuns() {
        g_starts = 0;
        // Nothing registered: nothing happens, the copy goes on.
        int exitCode = -1;
        // Takes the place of the real exit, which would end the test process. While the code stays
        // at -1, the guard has not asked for an exit.
        const auto exitStub = [&exitCode](int code) { exitCode = code; };
        QVERIFY(LMSingleInstance::enforce(std::nullopt, true, exitStub));

        LMRuntime::add(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"), countStart);
        // The lock is free, so the guard takes it and then runs the registered starter once.
        QVERIFY(LMSingleInstance::enforce(QStringLiteral("inprocess"), true, exitStub));
        QCOMPARE(g_starts, 1);
        QCOMPARE(exitCode, -1);

        // Someone else holds the lock: the exit gets 0 and the starter stays idle.
        const QString held = LMSingleInstance::lockURL(QStringLiteral("inprocess"));
        // Opened while the guard still holds the lock; the descriptor can take the lock only after
        // the unlock below.
        const int fd = ::open(QFile::encodeName(held).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        LMSingleInstance::unlock();
        QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0); // another holder now
        g_starts = 0;
        // A refused copy gets false, and since the stub returns, the caller sees that result too.
        QVERIFY(!LMSingleInstance::enforce(QStringLiteral("inprocess"), true, exitStub));
        QCOMPARE(exitCode, 0);
        QCOMPARE(g_starts, 0);
        ::close(fd);

        // Copies allowed: no lock, no starter.
        qputenv("LM_ALLOW_COPIES", "1");
        // The variable is set only around this call, because later tests in this process need the
        // guard to work.
        QVERIFY(LMSingleInstance::enforce(QStringLiteral("inprocess"), true, exitStub));
        qunsetenv("LM_ALLOW_COPIES");
        QCOMPARE(g_starts, 0);
        // The registry serves the whole process, so the entry is taken out again before other
        // tests run.
        LMRuntime::remove(QStringLiteral("LMAccessFirstRunStarter"));
        LMSingleInstance::unlock();
    }

    void secondCopyBringsTheFirstForward() {
        const QStringList env = {"HELPER_BUNDLE=app.delmar.test.forward", "HELPER_NAME=forward",
                                 "HELPER_STARTER=1", "LANGUAGE=ru"};
        Copy first(env);
        QVERIFY(!first.waitForLine("running").isEmpty());
        // The helper prints "starter" before "running", so the line was stored while waiting and
        // can be looked up without another wait.
        QVERIFY(first.lines().contains("starter"));

        Copy second(env);
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        const QString log = QString::fromUtf8(second.process().readAllStandardError());
        // With an application id, the second copy finds the first by its announcement and names
        // its process id, unlike the lock message, which names a path.
        QVERIFY2(log.contains(QStringLiteral("LMSingleInstance: уже запущено (pid %1) — вторая копия выходит")
                                  .arg(first.pid())),
                 qPrintable(log));
        for (const QByteArray& line : second.lines())
            QVERIFY(line != "starter" && !line.startsWith("running"));

        // The request reaches the first copy through its event loop, perhaps after the second has
        // ended, so the test waits for the line.
        QVERIFY(!first.waitForLine("forward").isEmpty());
    }

    // The second copy's line is in the copy's language, as every kit text is.
    void sameNameWithoutIdMeetsTheLock_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("words");
        QTest::newRow("English") << "en"
                                 << " is taken — the second copy exits";
        QTest::newRow("Russian") << "ru"
                                 << " занят — вторая копия выходит";
    }
    void sameNameWithoutIdMeetsTheLock() {
        QFETCH(QString, language);
        QFETCH(QString, words);
        // The empty id rules out the announcement, so the message has to come from the lock.
        const QStringList env = {"HELPER_BUNDLE=", "HELPER_NAME=lockonly", "LANGUAGE=" + language};
        Copy first(env);
        QVERIFY(!first.waitForLine("running").isEmpty());
        Copy second(env);
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitCode(), 0);
        const QString log = QString::fromUtf8(second.process().readAllStandardError());
        const QString path = dataHome() + QStringLiteral("/lockonly/app.lock");
        QVERIFY2(log.contains(path + words), qPrintable(log));
        QFile lock(path);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // Still the first copy's id: the failed attempt of the second did not touch the content.
        QCOMPARE(lock.readAll(), QByteArray::number(first.pid()) + '\n');
    }

    void copiesRunSideBySideWhenAsked() {
        const QStringList env = {"HELPER_BUNDLE=app.delmar.test.copies", "HELPER_NAME=copies"};
        Copy first(env);
        QVERIFY(!first.waitForLine("running").isEmpty());
        // Same id and name as the first copy, which is still running; the option alone lets this
        // one through.
        Copy demo(env, {QStringLiteral("--demo=1")});
        QVERIFY(!demo.waitForLine("running").isEmpty());
        // The same by environment instead of option, so three copies now run at once. Each one
        // ends when its object goes out of scope.
        Copy sandbox(env + QStringList{"LM_SANDBOX=1"});
        QVERIFY(!sandbox.waitForLine("running").isEmpty());
    }

    void leftoversOfDeadCopiesAreIgnored() {
        // A copy that was killed leaves its announcement and its lock file behind.
        const QStringList env = {"HELPER_BUNDLE=app.delmar.test.stale", "HELPER_NAME=stale"};
        qint64 deadPid = 0;
        {
            Copy killed(env);
            QVERIFY(!killed.waitForLine("running").isEmpty());
            // Read before the kill, because QProcess no longer gives an id once the process has
            // ended.
            deadPid = killed.pid();
            // A killed process gets no chance to clean up, which is what leaves the files behind.
            killed.process().kill();
            QVERIFY(killed.finish());
        }
        const QString announcement =
            runtimeDir() + QStringLiteral("/lumora/app.delmar.test.stale.%1").arg(deadPid);
        // Without this check, the file's absence later on would prove nothing.
        QVERIFY(QFile::exists(announcement));

        Copy next(env);
        QVERIFY(!next.waitForLine("running").isEmpty());
        // The new copy does not take the dead one for a running copy; it removes the old
        // announcement and starts.
        QVERIFY(!QFile::exists(announcement));
        QFile lock(dataHome() + QStringLiteral("/stale/app.lock"));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll(), QByteArray::number(next.pid()) + '\n');
    }

    void otherNeedsAnId() {
        // Without an id there is nothing to look up. An empty id and one that contains a path give
        // no result either.
        QVERIFY(!LMSingleInstance::other(std::nullopt, getpid()).has_value());
        QVERIFY(!LMSingleInstance::other(QString(), getpid()).has_value());
        QVERIFY(!LMSingleInstance::other(QStringLiteral("../escape"), getpid()).has_value());
    }
};

// The test itself needs only an event loop and no window system; the GUI applications are the
// helper processes.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
