#include "platform/Process.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString shell = QStringLiteral("/bin/sh");

// A run that never finishes shows as code -1000 instead of hanging the test.
RunResult finish(QCoro::Task<RunResult> task) {
    return waitFor(std::move(task), 60'000).value_or(RunResult{-1000, {}, QStringLiteral("never finished")});
}

RunResult run(const QString& executable, const QStringList& arguments, ExecOptions options = {}) {
    return finish(exec(executable, arguments, std::move(options)));
}

RunResult runScript(const QString& script, ExecOptions options = {}) {
    return run(shell, {QStringLiteral("-c"), script}, std::move(options));
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

// Waits (up to a bound) until `done` holds; whether it does in the end.
bool eventually(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 20'000) return false;
        QThread::msleep(5);
    }
    return true;
}

// Whether some thread of this process is waiting inside an open() call, as a pipe's writer does until
// a reader comes.
bool aThreadWaitsInOpen() {
    const QString self = QString::number(::gettid());
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task == self) continue;
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(task));
        if (syscall.open(QIODevice::ReadOnly) &&
            syscall.readAll().split(' ').value(0) == QByteArray::number(SYS_openat))
            return true;
    }
    return false;
}

// Whether `pid` has ended (gone, or a zombie nobody has reaped yet).
bool hasEnded(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
}

// Entries of a /proc folder of this process: open descriptors, threads.
qsizetype entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// Children of this process that have ended and were never reaped.
QStringList zombieChildren() {
    QStringList zombies;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // pid (name) state ppid ...
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1] == self) zombies.append(pid);
    }
    return zombies;
}

// Runs `work` on a thread of its own and reports whether it returned within a bound far above what it
// needs; one that never returns is left behind rather than hanging the test.
template <typename Work> bool returns(Work work) {
    std::promise<void> returned;
    std::future<void> future = returned.get_future();
    std::thread([work = std::move(work), returned = std::move(returned)]() mutable {
        work();
        returned.set_value();
    }).detach();
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void runner_data();
    void runner();
    void missingExecutable_data();
    void missingExecutable();
    void timeout_data();
    void timeout();
    void cancel_data();
    void cancel();
    void mergedOutput_data();
    void mergedOutput();
    void blockingFromAThread();
    void longOutputSplitsAcrossReads();
    void sequencesCutAtEveryPlace_data();
    void sequencesCutAtEveryPlace();
    void resumesOnCallerThread();
    void noDescriptorReachesChild();
    void manyRunsLeaveNothingBehind();
    void shortError_data();
    void shortError();
    void twoSecretPipesReadByOneChild();
    void unreadSecretPipeIsReleased_data();
    void unreadSecretPipeIsReleased();
    void secretPipeWithoutFolder();
    void secretPipeOutlivesItsFolder();
    void secretPipesUnprivileged();
    void childEndsWithUs();

private:
    QTemporaryDir m_dir;
};

void TestProcess::runner_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariant>("env");   // a QVariantMap, or invalid to inherit ours
    QTest::addColumn<QVariant>("input"); // a QString, or invalid for /dev/null
    QTest::addColumn<bool>("inTempDir");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("lines");

    const QString sh = shell;
    const auto script = [](const char* text) {
        return QStringList{QStringLiteral("-c"), QString::fromUtf8(text)};
    };
    const QVariant inherit;

    QTest::newRow("last line without LF is not delivered")
        << sh << script("printf 'one\\ntwo'") << inherit << inherit << false << 0 << "one\ntwo"
        << "" << QStringList{"one"};
    QTest::newRow("CR stays, empty line is empty")
        << sh << script("printf 'word\\r\\n\\n'") << inherit << inherit << false << 0 << "word\r\n\n"
        << "" << QStringList{"word\r", ""};
    QTest::newRow("standard error only")
        << sh << script("printf 'oops\\n' >&2; exit 4") << inherit << inherit << false << 4 << ""
        << "oops\n"
        << QStringList{};
    QTest::newRow("closed stdout, still running")
        << sh << script("exec >&-; sleep 0.3; echo done >&2") << inherit << inherit << false << 0 << ""
        << "done\n"
        << QStringList{};
    QTest::newRow("grandchild holds stderr")
        << sh << script("(sleep 0.3; echo late >&2) >/dev/null & echo parent") << inherit << inherit << false
        << 0 << "parent\n"
        << "late\n"
        << QStringList{"parent"};
    QTest::newRow("grandchild holds stdout")
        << sh << script("(sleep 0.3; echo late) 2>/dev/null & echo parent") << inherit << inherit << false
        << 0 << "parent\nlate\n"
        << "" << QStringList{"parent", "late"};
    QTest::newRow("ended by a signal")
        << sh << script("echo before; kill -9 $$") << inherit << inherit << false << 9 << "before\n"
        << "" << QStringList{"before"};
    QTest::newRow("invalid UTF-8 replaced")
        << sh << script("printf '\\377ok\\n\\342\\202'") << inherit << inherit << false << 0
        << QStringLiteral("\uFFFDok\n\uFFFD\uFFFD") << "" << QStringList{QStringLiteral("\uFFFDok")};
    QTest::newRow("no input is the null device")
        << sh << script("readlink /proc/$$/fd/0") << inherit << inherit << false << 0 << "/dev/null\n"
        << "" << QStringList{"/dev/null"};
    QTest::newRow("empty input is a pipe at end of file")
        << sh << script("[ -p /proc/$$/fd/0 ] && echo pipe; cat") << inherit << QVariant(QString()) << false
        << 0 << "pipe\n"
        << "" << QStringList{"pipe"};
    QTest::newRow("input written, nothing added")
        << QStringLiteral("/bin/cat") << QStringList{} << inherit << QVariant(QStringLiteral("héllo\nwörld"))
        << false << 0 << "héllo\nwörld"
        << "" << QStringList{"héllo"};
    QTest::newRow("input the child never reads")
        << sh << script("exec <&-; echo ignored") << inherit << QVariant(QString(300'000, QLatin1Char('x')))
        << false << 0 << "ignored\n"
        << "" << QStringList{"ignored"};
    QTest::newRow("closed environment is all there is")
        << QStringLiteral("/usr/bin/env") << QStringList{}
        << QVariant(QVariantMap{{"ONLY", "1"}, {"Ä", "ü ="}}) << inherit << false << 0 << "ONLY=1\nÄ=ü =\n"
        << "" << QStringList{"ONLY=1", "Ä=ü ="};
    QTest::newRow("empty environment") << QStringLiteral("/usr/bin/env") << QStringList{}
                                       << QVariant(QVariantMap{}) << inherit << false << 0 << ""
                                       << "" << QStringList{};
    QTest::newRow("inherited environment")
        << sh << script("echo \"$ARKEL_PROCESS_TEST\"") << inherit << inherit << false << 0 << "inherited\n"
        << "" << QStringList{"inherited"};
    QTest::newRow("working folder") << QStringLiteral("/bin/pwd") << QStringList{} << inherit << inherit
                                    << true << 0 << "<dir>\n"
                                    << "" << QStringList{"<dir>"};
    QTest::newRow("arguments passed as they are")
        << QStringLiteral("/usr/bin/printf") << QStringList{"[%s]", "a b", "", "$HOME", "'\""} << inherit
        << inherit << false << 0 << "[a b][][$HOME]['\"]"
        << "" << QStringList{};
}

void TestProcess::runner() {
    QFETCH(QString, executable);
    QFETCH(QStringList, arguments);
    QFETCH(QVariant, env);
    QFETCH(QVariant, input);
    QFETCH(bool, inTempDir);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, lines);

    qputenv("ARKEL_PROCESS_TEST", "inherited");
    const QString dir = QFileInfo(m_dir.path()).canonicalFilePath();
    out.replace(QStringLiteral("<dir>"), dir);
    lines.replaceInStrings(QStringLiteral("<dir>"), dir);

    ExecOptions options;
    if (env.isValid()) {
        Environment given;
        const QVariantMap map = env.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            given.insert(it.key(), it.value().toString());
        options.env = given;
    }
    if (input.isValid()) options.input = input.toString();
    if (inTempDir) options.cwd = dir;
    QStringList seen;
    options.onLine = [&seen](const QString& line) { seen.append(line); };

    const RunResult result = run(executable, arguments, std::move(options));
    QCOMPARE(result.err, err);
    QCOMPARE(result.out, out);
    // No row writes U+FFFD itself: a replacement in `out` is a byte that was not UTF-8.
    QCOMPARE(result.outInvalid, out.contains(QChar::ReplacementCharacter));
    QCOMPARE(result.code, code);
    QCOMPARE(seen, lines);
}

void TestProcess::missingExecutable_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("no such file") << "/nonexistent/restic"
                                  << ""
                                  << "/nonexistent/restic";
    QTest::newRow("not executable") << "/etc/hostname"
                                    << ""
                                    << "/etc/hostname";
    QTest::newRow("a folder") << "/usr"
                              << ""
                              << "/usr";
    QTest::newRow("no such working folder") << "/bin/true"
                                            << "/nonexistent/folder"
                                            << "/nonexistent/folder";
}

void TestProcess::missingExecutable() {
    QFETCH(QString, executable);
    QFETCH(QString, cwd);
    QFETCH(QString, mentions);

    ExecOptions options;
    if (!cwd.isEmpty()) options.cwd = cwd;
    options.input = QStringLiteral("never written");
    options.timeout = 0.0;
    auto task = exec(executable, {}, std::move(options));
    // Reported at once: no child means nothing to wait for.
    QVERIFY(task.isReady());
    const RunResult result = finish(std::move(task));
    QCOMPARE(result.code, -1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(mentions), qPrintable(result.err));
}

void TestProcess::timeout_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("grandchild"); // "none", or whether it "ends" or "stays"

    // `exec` keeps the shell's pid, so no grandchild holds the pipes after the signal.
    QTest::newRow("ends on SIGTERM") << "echo started; exec sleep 30" << SIGTERM << "none";
    QTest::newRow("ignores SIGTERM, gets SIGKILL")
        << "trap '' TERM; echo started; exec sleep 30" << SIGKILL << "none";
    // A grandchild holding standard output and standard error, its pid printed after "started".
    QTest::newRow("child waits for its grandchild")
        << "sleep 1000 & echo started $!; wait" << SIGTERM << "ends";
    QTest::newRow("grandchild ignores SIGTERM")
        << "(trap '' TERM; exec sleep 1000) & echo started $!; wait" << SIGTERM << "ends";
    QTest::newRow("child already ended") << "sleep 1000 & echo started $!" << 0 << "ends";
    // Out of reach of the group's signals: the run ends without waiting for it.
    QTest::newRow("grandchild left the group")
        << "setsid sleep 1000 & echo started $!; wait" << SIGTERM << "stays";
}

void TestProcess::timeout() {
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(QString, grandchild);

    ExecOptions options;
    options.timeout = 0.3;
    options.killGrace = std::chrono::milliseconds(300);
    const RunResult result = runScript(script, std::move(options));
    QCOMPARE(result.code, code);
    if (grandchild == QLatin1String("none")) {
        QCOMPARE(result.out, QStringLiteral("started\n"));
        return;
    }
    bool isPid = false;
    const pid_t pid = result.out.mid(8).toInt(&isPid);
    QVERIFY2(isPid && result.out.startsWith(QLatin1String("started ")) &&
                 result.out.endsWith(QLatin1Char('\n')),
             qPrintable(result.out));
    if (grandchild == QLatin1String("ends")) {
        QVERIFY(eventually([&] { return hasEnded(pid); }));
    } else {
        QVERIFY(!hasEnded(pid));
        QVERIFY(::kill(pid, SIGKILL) == 0);
    }
}

void TestProcess::cancel_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("signalled");

    QTest::newRow("ends on SIGTERM") << "echo started; exec sleep 30" << true << SIGTERM << true;
    QTest::newRow("ignores SIGTERM, gets SIGKILL")
        << "trap '' TERM; echo started; exec sleep 30" << true << SIGKILL << true;
    // The same number as a plain exit code: only `signalled` tells them apart.
    QTest::newRow("exits with 15 itself") << "echo started; exit 15" << false << 15 << false;
    QTest::newRow("traps SIGTERM and exits 15")
        << "trap 'exit 15' TERM; echo started; sleep 30 & wait" << true << 15 << false;
}

void TestProcess::cancel() {
    QFETCH(QString, script);
    QFETCH(bool, cancel);
    QFETCH(int, code);
    QFETCH(bool, signalled);

    ExecOptions options;
    options.killGrace = std::chrono::milliseconds(300);
    options.cancel = std::make_shared<ExecCancel>();
    // Asked from the reader thread once the child is surely running.
    options.onLine = [handle = options.cancel, cancel](const QString&) {
        if (cancel) handle->terminate();
    };
    const std::shared_ptr<ExecCancel> handle = options.cancel;
    const RunResult result = runScript(script, std::move(options));
    QCOMPARE(result.code, code);
    QCOMPARE(result.signalled, signalled);
    QCOMPARE(result.out, QStringLiteral("started\n"));
    QCOMPARE(handle->requested(), cancel);
    // After the run the handle is harmless.
    handle->terminate();
}

void TestProcess::mergedOutput_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("lines");

    // Each write reaches the pipe before the next is made, so the order is the order written.
    QTest::newRow("interleaved line by line") << "echo one; echo two >&2; echo three; echo four >&2"
                                              << "one\ntwo\nthree\nfour\n"
                                              << QStringList{"one", "two", "three", "four"};
    QTest::newRow("within one line") << "printf 'a'; printf 'b' >&2; printf 'c\\n'"
                                     << "abc\n"
                                     << QStringList{"abc"};
    QTest::newRow("error only") << "echo oops >&2; exit 3"
                                << "oops\n"
                                << QStringList{"oops"};
    QTest::newRow("grandchild holds the one pipe") << "(sleep 0.2; echo late >&2) >/dev/null & echo parent"
                                                   << "parent\nlate\n"
                                                   << QStringList{"parent", "late"};
}

void TestProcess::mergedOutput() {
    QFETCH(QString, script);
    QFETCH(QString, out);
    QFETCH(QStringList, lines);
    QStringList seen;
    ExecOptions options;
    options.mergeOutput = true;
    options.onLine = [&seen](const QString& line) { seen.append(line); };
    const RunResult result = runScript(script, std::move(options));
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.outBytes, out.toUtf8().size());
    QCOMPARE(seen, lines);

    // A child that cannot start still says why in `err`.
    ExecOptions merged;
    merged.mergeOutput = true;
    const RunResult missing = run(QStringLiteral("/nonexistent/tool"), {}, std::move(merged));
    QCOMPARE(missing.code, -1);
    QVERIFY(missing.err.contains(QLatin1String("/nonexistent/tool")));
}

void TestProcess::blockingFromAThread() {
    // A worker without an event loop: its result, and the time-out's SIGKILL after SIGTERM.
    RunResult plain;
    RunResult stubborn;
    QThread* resultThread = nullptr;
    std::thread worker([&] {
        ExecOptions options;
        options.mergeOutput = true;
        plain = execBlocking(shell, {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 2")},
                             std::move(options));
        ExecOptions limited;
        limited.timeout = 0.2;
        limited.killGrace = std::chrono::milliseconds(200);
        stubborn = execBlocking(
            shell, {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo started; exec sleep 30")},
            std::move(limited));
        resultThread = QThread::currentThread();
    });
    worker.join();
    QCOMPARE(plain.code, 2);
    QCOMPARE(plain.out, QStringLiteral("out\nerr\n"));
    QCOMPARE(stubborn.code, SIGKILL);
    QCOMPARE(stubborn.out, QStringLiteral("started\n"));
    QVERIFY(resultThread != QThread::currentThread());
    QCOMPARE(zombieChildren(), QStringList());
}

void TestProcess::longOutputSplitsAcrossReads() {
    // Far more than one read, with multi-byte characters cut at every possible place.
    QByteArray text;
    for (int i = 0; i < 120'000; ++i)
        text += "€ line " + QByteArray::number(i) + " 😀 é\r\n";
    QFile file(m_dir.filePath(QStringLiteral("long.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    qsizetype count = 0;
    QString last;
    ExecOptions options;
    options.onLine = [&](const QString& line) {
        ++count;
        last = line;
    };
    const RunResult result = run(QStringLiteral("/bin/cat"), {file.fileName()}, std::move(options));
    QCOMPARE(result.code, 0);
    QVERIFY(result.out == QString::fromUtf8(text));
    QCOMPARE(result.outBytes, text.size());
    QCOMPARE(count, 120'000);
    QCOMPARE(last, QStringLiteral("€ line 119999 😀 é\r"));
}

void TestProcess::sequencesCutAtEveryPlace_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("lead");

    // A piece repeated far past where the output is first cut, after 0 to 3 plain bytes: every place
    // inside the piece meets a cut. The output then ends inside a sequence.
    const QList<std::pair<const char*, QByteArray>> pieces{
        {"two bytes", "é"},
        {"three bytes", "€"},
        {"four bytes", "😀"},
        {"truncated sequence", "\xE2\x82x"},
        {"truncated four-byte sequence", "\xF0\x9F\x98y"},
        {"stray continuation bytes", "\x80\x80\x80\x80\x80z"},
    };
    for (const auto& [name, piece] : pieces)
        for (int lead = 0; lead < 4; ++lead)
            QTest::addRow("%s after %d", name, lead) << piece << lead;
}

void TestProcess::sequencesCutAtEveryPlace() {
    QFETCH(QByteArray, piece);
    QFETCH(int, lead);
    const QByteArray bytes =
        QByteArray(lead, 'a') + piece.repeated(int((3 << 20) / piece.size())) + QByteArray("\xF0\x9F\x98");
    QFile file(m_dir.filePath(QStringLiteral("pieces.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    const RunResult result = run(QStringLiteral("/bin/cat"), {file.fileName()});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.outBytes, bytes.size());
    // Exactly what one decode of the whole gives.
    QVERIFY(result.out == QString::fromUtf8(bytes));
}

void TestProcess::resumesOnCallerThread() {
    QThread* onLineThread = nullptr;
    QThread* resumedOn = nullptr;
    auto job = [&]() -> QCoro::Task<RunResult> {
        ExecOptions options;
        options.onLine = [&](const QString&) { onLineThread = QThread::currentThread(); };
        const QStringList arguments{QStringLiteral("hi")};
        const RunResult result = co_await exec(QStringLiteral("/bin/echo"), arguments, options);
        resumedOn = QThread::currentThread();
        co_return result;
    };
    QCOMPARE(finish(job()).out, QStringLiteral("hi\n"));
    QCOMPARE(resumedOn, QThread::currentThread());
    QVERIFY(onLineThread != nullptr);
    QVERIFY(onLineThread != QThread::currentThread());
}

void TestProcess::noDescriptorReachesChild() {
    // Descriptors opened without close-on-exec, as a library might, and a run still under way.
    const int file = ::open("/dev/null", O_RDONLY);
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    ExecOptions slow;
    slow.input = QStringLiteral("x");
    auto other = exec(shell, {QStringLiteral("-c"), QStringLiteral("sleep 0.3; cat")}, std::move(slow));

    const RunResult result = runScript(QStringLiteral("ls /proc/$$/fd"));
    ::close(file);
    ::close(ends[0]);
    ::close(ends[1]);
    QCOMPARE(result.out, QStringLiteral("0\n1\n2\n"));
    QCOMPARE(finish(std::move(other)).out, QStringLiteral("x"));
}

void TestProcess::manyRunsLeaveNothingBehind() {
    struct Kind {
        QString script;
        std::optional<double> timeout;
        int code;
        QString out;
    };
    const QList<Kind> kinds{
        {QStringLiteral("echo out; echo err >&2"), {}, 0, QStringLiteral("out\n")},
        {QStringLiteral("echo started; exec sleep 30"), 0.01, SIGTERM, QStringLiteral("started\n")},
        {QStringLiteral("sleep 30 & echo started; wait"), 0.01, SIGTERM, QStringLiteral("started\n")},
        {QStringLiteral("(sleep 0.02; echo late) & echo parent"), {}, 0, QStringLiteral("parent\nlate\n")},
        {QStringLiteral("exec >&- 2>&-; sleep 0.01"), {}, 0, QString()},
    };
    // Runs `count` children of each kind, a batch at a time side by side.
    const auto runAll = [&](int count) {
        constexpr int batch = 50;
        for (int done = 0; done < count; done += batch) {
            std::vector<std::pair<const Kind*, QCoro::Task<RunResult>>> running;
            for (int i = 0; i < batch && done + i < count; ++i)
                for (const Kind& kind : kinds) {
                    ExecOptions options;
                    options.timeout = kind.timeout;
                    options.killGrace = std::chrono::milliseconds(100);
                    running.emplace_back(
                        &kind, exec(shell, {QStringLiteral("-c"), kind.script}, std::move(options)));
                }
            for (auto& [kind, task] : running) {
                const RunResult result = finish(std::move(task));
                // A child stopped by its time-out may be stopped before it wrote (a loaded machine).
                const bool outRight = result.out == kind->out || (kind->timeout && result.out.isEmpty());
                if (result.code != kind->code || !outRight) {
                    qWarning() << kind->script << result.code << result.out << result.err;
                    return false;
                }
            }
        }
        return true;
    };

    // One of each first: whatever the program opens once and keeps is part of the baseline.
    QVERIFY(runAll(1));
    const qsizetype descriptors = entriesOf(QStringLiteral("/proc/self/fd"));
    const qsizetype threads = entriesOf(QStringLiteral("/proc/self/task"));
    QVERIFY(runAll(200));
    // A reader closes its descriptors as it ends, which on a loaded machine may come a moment later; one
    // of the first runs may still have held its own while the baseline was counted, so fewer is no fault.
    QVERIFY(eventually([&] { return entriesOf(QStringLiteral("/proc/self/fd")) <= descriptors; }));
    QCOMPARE(zombieChildren(), QStringList());
    // A reader thread ends just after handing over its result.
    QVERIFY(eventually([&] { return entriesOf(QStringLiteral("/proc/self/task")) <= threads; }));
}

void TestProcess::shortError_data() {
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("last mention wins, fatal has no priority")
        << "Fatal: first\nnoise\nerror: last\ntrailing" << 1 << "error: last";
    QTest::newRow("capitals count") << "starting\nFATAL: wrong password\nbye" << 1 << "FATAL: wrong password";
    QTest::newRow("JSON lines left out")
        << "{\"message_type\":\"error\",\"error\":\"x\"}\nsomething went wrong" << 1
        << "something went wrong";
    QTest::newRow("only JSON") << "{\"error\":\"x\"}\n" << 1 << "exit 1";
    QTest::newRow("empty with code 3") << "" << 3 << "exit 3";
    QTest::newRow("negative code") << "\n\n" << -1 << "exit -1";
    QTest::newRow("credentials removed")
        << "Fatal: unable to open https://user:secret@host.example/repo: refused" << 1
        << "Fatal: unable to open https://host.example/repo: refused";
    QTest::newRow("password holding an at sign removed whole")
        << "Fatal: unable to open https://user:p@ss@host.example/repo: refused" << 1
        << "Fatal: unable to open https://host.example/repo: refused";
    QTest::newRow("no mention: last line") << "one\ntwo\nthree\n" << 2 << "three";
    QTest::newRow("CR ends a piece") << "error: old\rprogress 50%\r\n" << 1 << "error: old";
    QTest::newRow("500 characters cut to 300")
        << QString(500, QLatin1Char('e')) << 1 << QString(300, QLatin1Char('e'));
    QTest::newRow("300 whole emoji") << QString(200, QLatin1Char('a')) + QStringLiteral("😀").repeated(150)
                                     << 1
                                     << QString(200, QLatin1Char('a')) + QStringLiteral("😀").repeated(100);
}

void TestProcess::shortError() {
    QFETCH(QString, err);
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE((RunResult{code, QStringLiteral("fatal error in out is not looked at"), err}).shortError(),
             expected);
}

void TestProcess::twoSecretPipesReadByOneChild() {
    const QString runDir = m_dir.filePath(QStringLiteral("data/run"));
    auto first = SecretPipe::create(runDir, QStringLiteral("correct horse"));
    const auto second = SecretPipe::create(runDir, QStringLiteral("ключ 🔑"));
    QVERIFY(first && second);
    QVERIFY(first->path() != second->path());
    QCOMPARE(QFileInfo(first->path()).absolutePath(), runDir);
    QCOMPARE(modeOf(runDir) & 07777, mode_t(0700));
    QVERIFY(S_ISFIFO(modeOf(first->path())));
    QCOMPARE(modeOf(first->path()) & 07777, mode_t(0600));
    QCOMPARE(modeOf(second->path()) & 07777, mode_t(0600));

    // Read in the opposite order to creation: each writer waits for its own reader.
    const RunResult result = run(QStringLiteral("/bin/cat"), {second->path(), first->path()});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QStringLiteral("ключ 🔑correct horse"));

    const QString firstPath = first->path();
    first.reset();
    QVERIFY(!QFileInfo::exists(firstPath));
}

void TestProcess::unreadSecretPipeIsReleased_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("script");

    const QString big(200'000, QLatin1Char('s'));
    QTest::newRow("never opened") << "password"
                                  << "true";
    QTest::newRow("never opened, more than a pipe holds") << big << "true";
    QTest::newRow("opened, not read") << big << "exec 3<\"$1\"; sleep 0.1";
}

void TestProcess::unreadSecretPipeIsReleased() {
    QFETCH(QString, secret);
    QFETCH(QString, script);
    auto pipe = SecretPipe::create(m_dir.filePath(QStringLiteral("run")), secret);
    QVERIFY(pipe);
    const QString path = pipe->path();
    const RunResult result = run(shell, {QStringLiteral("-c"), script, QStringLiteral("sh"), path});
    QCOMPARE(result.code, 0);
    pipe.reset(); // returns only once its writer thread has ended
    QVERIFY(!QFileInfo::exists(path));
}

void TestProcess::secretPipeWithoutFolder() {
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QVERIFY(!SecretPipe::create(blocker.fileName() + QStringLiteral("/run"), QStringLiteral("x")));
}

void TestProcess::secretPipeOutlivesItsFolder() {
    const QString runDir = m_dir.filePath(QStringLiteral("removed/run"));
    auto pipe = SecretPipe::create(runDir, QStringLiteral("password"));
    QVERIFY(pipe);
    // The writer already waits for a reader when the folder goes.
    QVERIFY(eventually(aThreadWaitsInOpen));
    QVERIFY(QDir(runDir).removeRecursively());
    QVERIFY(returns([pipe = std::move(pipe)]() mutable { pipe.reset(); }));
    QVERIFY(eventually([] { return !aThreadWaitsInOpen(); }));
}

// CI runs as root, for whom no permission check ever fails: the secret pipes once more as an account
// without privileges, with a home of its own.
void TestProcess::secretPipesUnprivileged() {
    if (::geteuid() != 0) QSKIP("unprivileged already: the secret pipe functions ran as this account");
    QTemporaryDir home(QStringLiteral("/tmp/arkel-nobody-XXXXXX"));
    QVERIFY(home.isValid());
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("twoSecretPipesReadByOneChild"), QStringLiteral("unreadSecretPipeIsReleased"),
                 QStringLiteral("secretPipeOutlivesItsFolder")});
    const bool ended = child.waitForFinished(120'000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

// Killed with SIGKILL, we get no chance to end our children: each runs in a session of its own, so
// only the parent-death signal reaches it.
void TestProcess::childEndsWithUs() {
    if (isChildRun()) {
        const QString file = qEnvironmentVariable("ARKEL_TEST_HEARD");
        // The parent that is killed: its child tells its pid, then waits to hear a signal.
        ExecOptions options;
        options.onLine = [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        };
        const QString script = QStringLiteral(
            "trap 'echo TERM > \"$0\"; exit 0' TERM; echo $$; while :; do sleep 1 & wait $!; done");
        (void)run(shell, {QStringLiteral("-c"), script, file}, std::move(options));
        return;
    }
    const QString file = m_dir.filePath(QStringLiteral("heard"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARKEL_TEST_HEARD"), file);
    const std::unique_ptr<QProcess> parent = startChild(env, QStringLiteral("parent"));
    QVERIFY(parent);
    QVERIFY(eventually([&] {
        parent->waitForReadyRead(100);
        return parent->canReadLine();
    }));
    const pid_t child = static_cast<pid_t>(parent->readLine().trimmed().toInt());
    QVERIFY(child > 0);
    const auto noOrphan = qScopeGuard([child] {
        if (!hasEnded(child)) ::kill(child, SIGKILL);
    });

    QVERIFY(::kill(static_cast<pid_t>(parent->processId()), SIGKILL) == 0);
    QVERIFY(parent->waitForFinished());
    QVERIFY2(eventually([&] { return hasEnded(child); }), "the child outlived its parent");
    QCOMPARE(readFile(file), QByteArray("TERM\n"));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "TestProcess.moc"
