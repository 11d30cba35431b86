/*
 * Tests how the program starts, partly by calling into it and partly from outside. The functions
 * decide, runToEnd and ownerPromptTexts of Main are called in this process, while the tests of
 * displays, libraries and refusals start the program with a prepared environment and judge its
 * exit code and output. Those runs share the temporary folder m_data. The failure tests run their
 * own slot again in a child process, since a failing run has to end a whole process.
 */
#include "app/shell/Entry.h"
#include "tests/SelfRun.h"
#include "tests/app/ArkelProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

#include <unistd.h>

using Mode = Main::Dispatch::Mode;
// Lets a Dispatch travel in a QVariant, which the "expected" column of decide_data and its QFETCH
// need.
Q_DECLARE_METATYPE(Main::Dispatch)

namespace {

// Suspends at the co_await, so the caller holds an unfinished task and the code arrives only once
// an event loop has served the timer. The code is taken by value and so lives in the coroutine's
// frame across the wait.
QCoro::Task<int> answerLater(int code) {
    // Ends after a turn of the event loop, as a real job does.
    QTimer timer;
    // The timer repeats, but the wait takes one timeout and the timer goes with the coroutine's
    // frame.
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
    co_return code;
}

// There is no co_await here and QCoro tasks start at once, so the task is already finished when
// the caller gets it. A runner that only waits for a later signal of the end would hang on it.
QCoro::Task<int> answerAtOnce(int code) {
    co_return code;
}

// Throws after the suspension, when the event loop resumes the coroutine. The exception is kept in
// the task and reaches whoever takes its result, not the code that called this function.
QCoro::Task<int> throwLater() {
    QTimer timer;
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
    throw std::bad_alloc();
}

QCoro::Task<int> throwAtOnce() {
    throw std::runtime_error("broken");
    // Not reached, yet needed: it makes the function a coroutine. Without it the exception would
    // leave the call itself instead of being stored in the returned task.
    co_return 0;
}

// The job goes on waiting while a handler of the event loop throws.
QCoro::Task<int> throwInAHandler() {
    // The event loop calls this lambda, outside any coroutine, so no task catches the exception.
    // The job below would go on for an hour, so only a runner that also watches the loop's
    // handlers ends in time.
    QTimer::singleShot(1, [] { throw std::bad_alloc(); });
    QTimer never;
    never.start(std::chrono::hours(1));
    co_await never;
    co_return 0;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestMain : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;

    QProcessEnvironment noDisplay() const {
        return withoutDisplay(
            arkelEnvironment(m_data.path(), QStringLiteral("app.delmar.arkel.ctest.TestMain.test"), {}));
    }

private slots:
    // The rows fix an order of precedence: the self test switch at any position, then help or a
    // verb directly behind the program's name, and the application for everything else.
    void decide_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Main::Dispatch>("expected");
        const QString exe = QStringLiteral("/usr/bin/arkel");
        // The expected rest holds what follows the first switch; whatever stood before it is
        // dropped and the name stays empty.
        const auto selfTest = [](QStringList rest) { return Main::Dispatch{Mode::selfTest, {}, rest}; };
        const auto verb = [](const char* name, QStringList rest) {
            return Main::Dispatch{Mode::verb, QString::fromLatin1(name), rest};
        };
        // A default Dispatch means the application, so input that is not recognised leads there
        // and is no error of its own.
        const Main::Dispatch application;

        QTest::newRow("only the program") << QStringList{exe} << application;
        QTest::newRow("switch alone") << QStringList{exe, QStringLiteral("--selftest")} << selfTest({});
        QTest::newRow("switch with folders")
            << QStringList{exe, QStringLiteral("--selftest"), QStringLiteral("/a"), QStringLiteral("/b")}
            << selfTest({QStringLiteral("/a"), QStringLiteral("/b")});
        // The verb at position 1 is not handed on: the rest is empty, as nothing follows the
        // switch.
        QTest::newRow("switch behind a verb wins")
            << QStringList{exe, QStringLiteral("env-list"), QStringLiteral("--selftest")} << selfTest({});
        // Only the first switch is taken out. Of x, --selftest, y behind it all three stay, in
        // order.
        QTest::newRow("only the first switch counts")
            << QStringList{exe, QStringLiteral("--selftest"), QStringLiteral("x"),
                           QStringLiteral("--selftest"), QStringLiteral("y")}
            << selfTest({QStringLiteral("x"), QStringLiteral("--selftest"), QStringLiteral("y")});
        // The switch is also looked for at index 0, where the program's name usually stands.
        QTest::newRow("switch at position 0")
            << QStringList{QStringLiteral("--selftest"), QStringLiteral("env")}
            << selfTest({QStringLiteral("env")});
        // The switch must match as a whole argument; a prefix is not enough.
        QTest::newRow("switch with a value")
            << QStringList{exe, QStringLiteral("--selftest=env")} << application;
        QTest::newRow("switch in capitals") << QStringList{exe, QStringLiteral("--SELFTEST")} << application;
        QTest::newRow("verb with arguments")
            << QStringList{exe, QStringLiteral("import-env"), QStringLiteral("a.env"),
                           QStringLiteral("--replace")}
            << verb("import-env", {QStringLiteral("a.env"), QStringLiteral("--replace")});
        QTest::newRow("verb alone") << QStringList{exe, QStringLiteral("env-get")} << verb("env-get", {});
        QTest::newRow("each verb: import-file")
            << QStringList{exe, QStringLiteral("import-file"), QStringLiteral("k")}
            << verb("import-file", {QStringLiteral("k")});
        QTest::newRow("each verb: env-list")
            << QStringList{exe, QStringLiteral("env-list")} << verb("env-list", {});
        // A verb counts only at position 1, so the unknown -v before it turns the whole line into
        // an application start.
        QTest::newRow("verb at position 2")
            << QStringList{exe, QStringLiteral("-v"), QStringLiteral("env-list")} << application;
        QTest::newRow("verb in capitals") << QStringList{exe, QStringLiteral("ENV-LIST")} << application;
        QTest::newRow("verb with a trailing blank")
            << QStringList{exe, QStringLiteral("env-list ")} << application;
        QTest::newRow("unknown verb")
            << QStringList{exe, QStringLiteral("env-delete"), QStringLiteral("X")} << application;
        // Without even a program name there is no index 0 or 1 to read, and the answer must still
        // be the application.
        QTest::newRow("empty argument list") << QStringList{} << application;
        const auto help = [](QStringList rest) { return Main::Dispatch{Mode::help, {}, rest}; };
        QTest::newRow("--help") << QStringList{exe, QStringLiteral("--help")} << help({});
        QTest::newRow("-h with more")
            << QStringList{exe, QStringLiteral("-h"), QStringLiteral("x")} << help({QStringLiteral("x")});
        QTest::newRow("help at position 2")
            << QStringList{exe, QStringLiteral("x"), QStringLiteral("--help")} << application;
        QTest::newRow("help after a verb is the verb's")
            << QStringList{exe, QStringLiteral("env-get"), QStringLiteral("--help")}
            << verb("env-get", {QStringLiteral("--help")});
        QTest::newRow("the switch wins over help")
            << QStringList{exe, QStringLiteral("--help"), QStringLiteral("--selftest")} << selfTest({});
        QTest::newRow("help in capitals") << QStringList{exe, QStringLiteral("--HELP")} << application;
    }
    void decide() {
        QFETCH(QStringList, arguments);
        QFETCH(Main::Dispatch, expected);
        QCOMPARE(Main::decide(arguments), expected);
    }

    // The job's code is the loop's, unchanged, whether the job waits or ends at once.
    void codesPassThrough_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("waits");
        // Four codes, each with and without a wait, make eight rows, from "0 at once" to "4 after
        // a wait".
        for (const int code : {0, 1, 2, 4})
            for (const bool waits : {false, true})
                QTest::addRow("%d%s", code, waits ? " after a wait" : " at once") << code << waits;
    }
    void codesPassThrough() {
        QFETCH(int, code);
        QFETCH(bool, waits);
        // The job is handed over as a function, so the coroutine starts inside runToEnd and not
        // before it.
        const int got = Main::runToEnd(*QCoreApplication::instance(), [code, waits] {
            return waits ? answerLater(code) : answerAtOnce(code);
        });
        QCOMPARE(got, code);
    }

    // Whatever goes wrong inside, the run ends with a message and its own code instead of idling on.
    void failuresEndTheRun_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("said");
        // The text behind the colon is the exception's what(): "broken" comes from throwAtOnce,
        // and std::bad_alloc is what the standard library says for that type.
        QTest::newRow("the job throws at once") << QStringLiteral("at once") << QByteArray(": broken");
        QTest::newRow("the job throws after a wait")
            << QStringLiteral("later") << QByteArray(": std::bad_alloc");
        QTest::newRow("a handler of the loop throws")
            << QStringLiteral("handler") << QByteArray(": std::bad_alloc");
    }
    void failuresEndTheRun() {
        QFETCH(QString, how);
        QFETCH(QByteArray, said);
        // This slot runs in two processes. The child does the run and leaves through _exit; the
        // parent skips the block. The question has to come before startChild, or each child would
        // start another.
        if (childRole() == QLatin1String("run")) {
            const int code = Main::runToEnd(*QCoreApplication::instance(), [how] {
                if (how == QLatin1String("at once")) return throwAtOnce();
                if (how == QLatin1String("later")) return throwLater();
                return throwInAHandler();
            });
            // The run's code is the process's, as in the program.
            ::_exit(code);
        }
        const std::unique_ptr<QProcess> child =
            startChild(QProcessEnvironment::systemEnvironment(), QStringLiteral("run"));
        QVERIFY(child);
        // The minute is far below the hour that throwInAHandler waits, so a run that idles on is
        // noticed. The child is killed before the check, because a failed QVERIFY2 returns from
        // the slot at once.
        const bool ended = child->waitForFinished(60'000);
        if (!ended) child->kill();
        QVERIFY2(ended, "the run did not end");
        // After a crash the exit code means nothing, so a normal exit is checked first. An
        // exception that escaped the runner would show up here.
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), Main::runFailedCode);
        const QByteArray err = child->readAllStandardError();
        QVERIFY2(err.contains("Аркел прервал работу из-за внутренней ошибки" + said + "\n"), err.constData());
    }

    // The program itself: the command modes build no application, so they run without a display.
    void commandModesNeedNoDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("self test") << QStringList{QStringLiteral("--selftest")} << 2;
        QTest::newRow("self test behind a verb")
            << QStringList{QStringLiteral("env-get"), QStringLiteral("--selftest")} << 2;
        QTest::newRow("verb without its name") << QStringList{QStringLiteral("env-get")} << 2;
    }
    void commandModesNeedNoDisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QVERIFY(m_data.isValid());
        QProcessEnvironment env =
            arkelEnvironment(m_data.path(), QStringLiteral("app.delmar.arkel.ctest.TestMain.test"), {});
        // A command mode that built the application would fail to reach a display here.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Replaces any platform set before with the one that needs an X server, so no plugin
        // without a screen can hide an application being built.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const Ran ran = runArkel(arguments, env, m_data.path());
        QVERIFY2(ran.code == code, ran.err.constData());
    }

    // Help is printed without a display and without the window's libraries, and names every verb.
    void helpNeedsNoDisplay_data() {
        QTest::addColumn<QString>("flag");
        QTest::newRow("--help") << QStringLiteral("--help");
        QTest::newRow("-h") << QStringLiteral("-h");
    }
    void helpNeedsNoDisplay() {
        QFETCH(QString, flag);
        QVERIFY(m_data.isValid());
        QProcessEnvironment env = noDisplay();
        // The loader writes its report to standard error, where the check for libQt6Gui.so looks;
        // the help itself is read from standard output.
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        const Ran ran = runArkel({flag}, env, m_data.path());
        QVERIFY2(ran.code == 0, ran.err.constData());
        QVERIFY(!ran.err.contains("libQt6Gui.so"));
        const QString out = QString::fromUtf8(ran.out);
        // Each text goes on past the verb's name, so a mere mention is not enough. The list is
        // kept by hand: a new verb needs its line here too.
        for (const char* verb : {"arkel import-env <", "arkel import-file <", "arkel env-list",
                                 "arkel env-get ИМЯ", "arkel --selftest ", "arkel --help"})
            QVERIFY2(out.contains(QString::fromUtf8(verb)), verb);
    }

    // The application without a display ends at once with one line of its own, not Qt's abort.
    void applicationWithoutDisplay_data() {
        QTest::addColumn<QString>("display");
        // The empty string tells the test to leave DISPLAY unset, a different case from a display
        // that is named but does not answer.
        QTest::newRow("no display named") << QString();
        // A display number no X server of this machine has.
        int free = 900;
        // Either the lock file or the socket marks a number as taken. With 900 and 901 in use the
        // row gets ":902".
        while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)) ||
               QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)))
            ++free;
        QTest::newRow("a display nobody serves") << QStringLiteral(":%1").arg(free);
    }
    void applicationWithoutDisplay() {
        QFETCH(QString, display);
        QVERIFY(m_data.isValid());
        QProcessEnvironment env = noDisplay();
        if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
        const Ran ran = runArkel({}, env, m_data.path());
        // Besides the code, the whole of standard error is compared, so a single extra line from
        // Qt fails the test.
        QCOMPARE(ran.code, Main::noDisplayCode);
        // In the environment's language, English.
        QCOMPARE(
            QString::fromUtf8(ran.err),
            QStringLiteral("Holdwell cannot start: there is no display (DISPLAY or WAYLAND_DISPLAY), and "
                           "without one only the commands work — arkel --help\n"));
    }

    // Every word of the owner prompt, its reasons for asking nobody among them, is in one language.
    void ownerPromptTextsInOneLanguage() {
        for (const bool russian : {true, false}) {
            const OwnerAuth::PromptTexts t = Main::ownerPromptTexts(russian);
            // The texts are listed by hand; a new field of PromptTexts is checked only once it is
            // added here.
            for (const QString& text :
                 {t.title, t.password, t.wrong, t.noTerminal, t.terminalShows, t.terminalMute, t.noWindow}) {
                // One letter from U+0400 to U+04FF makes a text count as Russian, so a Russian
                // text needs at least one and an English text may have none.
                const bool cyrillic = std::any_of(text.begin(), text.end(), [](QChar c) {
                    return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF;
                });
                // Emptiness is checked as well, since an empty text has no Cyrillic letter and
                // would pass as English.
                QVERIFY2(!text.isEmpty() && cyrillic == russian, qPrintable(text));
            }
        }
    }

    // Without a terminal the owner check asks nobody: the refusal is said in the interface language,
    // and the verb ends as refused. Outside the test mode, so the real check runs; nothing is written.
    void ownerCheckWithoutTerminal_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("ru") << QStringLiteral("ru")
                            << QStringLiteral(
                                   "Проверка владельца отклонена: нет терминала, в котором спросить "
                                   "пароль учётной записи\n");
        QTest::newRow("en")
            << QStringLiteral("en")
            << QStringLiteral(
                   "Owner check refused: there is no terminal to ask for the account password on\n");
    }
    void ownerCheckWithoutTerminal() {
        QFETCH(QString, language);
        QFETCH(QString, refusal);
        QVERIFY(m_data.isValid());
        const QString file = m_data.filePath(QStringLiteral("keys.env"));
        QFile env(file);
        QVERIFY(env.open(QIODevice::WriteOnly) && env.write("ARKEL_OWNER_CHECK_KEY=1\n") > 0);
        // Closing writes out the buffer; the program started below must find the whole line in the
        // file.
        env.close();
        // The id lacks the ".test" ending that the other tests of this class use, as this run is
        // meant to be outside the test mode.
        QProcessEnvironment environment =
            arkelEnvironment(m_data.path(), QStringLiteral("app.delmar.arkel.ctest.TestMain"), {});
        environment.insert(QStringLiteral("LANGUAGE"), language);
        // The process is made here rather than by runArkel because the modifier has to be set
        // before the start. It runs in the child between fork and exec, where only
        // async-signal-safe calls such as setsid are allowed. Without it the child could ask on
        // the terminal the tests were started from.
        QProcess process;
        // A session of its own has no controlling terminal.
        process.setChildProcessModifier([] { ::setsid(); });
        startArkel(process, {QStringLiteral("import-env"), file, QStringLiteral("--update")}, environment,
                   m_data.path());
        const Ran ran = finish(process);
        QCOMPARE(ran.code, 3);
        const QString err = QString::fromUtf8(ran.err);
        QVERIFY2(err.contains(refusal), ran.err.constData());
        // The closing line is the same in both rows, while the refusal before it follows LANGUAGE.
        // Nothing may come after it.
        QVERIFY2(err.endsWith(QStringLiteral("Замена не подтверждена\n")), ran.err.constData());
    }

    // A verb starts without the libraries of the window (their loading was most of its time); the
    // dynamic loader names every library it loads.
    void verbsLoadNoDesktopLibraries_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("env-get") << QStringList{QStringLiteral("env-get"), QStringLiteral("NO_SUCH_KEY")};
        QTest::newRow("env-list") << QStringList{QStringLiteral("env-list")};
    }
    void verbsLoadNoDesktopLibraries() {
        QFETCH(QStringList, arguments);
        QVERIFY(m_data.isValid());
        QProcessEnvironment env =
            arkelEnvironment(m_data.path(), QStringLiteral("app.delmar.arkel.ctest.TestMain.test"), {});
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        const Ran ran = runArkel(arguments, env, m_data.path());
        // Proves that the loader's report is there at all. Without this check an empty report
        // would pass the loop below, which only looks for absent names.
        QVERIFY2(ran.err.contains("libQt6Core.so"), ran.err.constData());
        // The names end at ".so", so they match with any version number behind them.
        for (const char* library : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Svg.so", "libxcb.so"})
            QVERIFY2(!ran.err.contains(library), library);
    }
};

// Creates a QCoreApplication, which is the instance handed to runToEnd, so this test binary needs
// no display either.
QTEST_GUILESS_MAIN(TestMain)
#include "TestMain.moc"
