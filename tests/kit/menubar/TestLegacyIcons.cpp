/*
 * Checks LMLegacyIcons in two ways. Its text parsers get tables of input and expected lists, while
 * restart, running and hasWindow are tried against live processes. The restart cases start a
 * helper program that takes its bundle id and an output folder from the environment, which
 * initTestCase sets first, and they read the relaunched copy's arguments back from that folder.
 */
#include "kit/menubar/MenuBarLegacy.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString kBundle = QStringLiteral("app.delmar.oldtimer");

// Starts the stand-in app and waits for it to be announced.
std::unique_ptr<QProcess> startApp(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(ANNOUNCED_APP), args);
    // The helper's first output is the sign that it is announced; a process that has merely
    // started may not be findable by bundle yet. On a timeout the QProcess is destroyed with p,
    // which also ends the child.
    if (!p->waitForStarted(20'000) || !p->waitForReadyRead(20'000)) return nullptr;
    return p;
}

// Files are named by process id, so skipping notPid finds what another copy wrote, one argument
// per line. An empty list means no such file can be read yet, which lets callers poll.
QStringList argsWritten(const QString& dir, qint64 notPid) {
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        if (name.toLongLong() != notPid) {
            QFile file(dir + "/" + name);
            if (!file.open(QIODevice::ReadOnly)) return {};
            return QString::fromUtf8(file.readAll()).split('\n');
        }
    return {};
}

} // namespace

// What the hub can do for older apps' own tray items.
class TestLegacyIcons : public QObject {
    Q_OBJECT

    QTemporaryDir m_args;

private slots:
    void initTestCase() {
        qputenv("HELPER_BUNDLE", kBundle.toUtf8());
        qputenv("HELPER_ARGS_DIR", QFile::encodeName(m_args.path()));
    }

    void itemNames_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList{} << QStringList{"Item-0", "Item-1"};
        // Item-1 is in the built-in pair already, so its position key adds nothing; only Item-2 is
        // new, and "other" has neither prefix.
        QTest::newRow("visibility then position")
            << QStringList{"NSStatusItem Preferred Position Item-1", "NSStatusItem VisibleCC Item-2", "other"}
            << QStringList{"Item-0", "Item-1", "Item-2"};
        // The position key stands first in the input, yet b comes after a.
        QTest::newRow("position names after visibility names")
            << QStringList{"NSStatusItem Preferred Position b", "NSStatusItem VisibleCC a"}
            << QStringList{"Item-0", "Item-1", "a", "b"};
        QTest::newRow("prefix without its blank")
            << QStringList{"NSStatusItem VisibleCCx"} << QStringList{"Item-0", "Item-1"};
    }
    void itemNames() {
        QFETCH(QStringList, keys);
        QTEST(LMLegacyIcons::itemNames(keys), "expected");
    }

    void launchArguments_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blanks") << "/opt/App.app/app --quiet  --tab 2"
                                << QStringList{"--quiet", "--tab", "2"};
        QTest::newRow("another program") << "/opt/other --quiet" << QStringList{};
        QTest::newRow("nothing after") << "/opt/App.app/app" << QStringList{};
    }
    void launchArguments() {
        QFETCH(QString, command);
        QTEST(LMLegacyIcons::launchArguments(command, "/opt/App.app/app"), "expected");
    }

    void cmdlineArguments_data() {
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blank inside kept")
            << QByteArray("/opt/app\0--name\0two words\0", 25) << QStringList{"--name", "two words"};
        // The length is spelled out because the text holds NULs: 8 bytes of path, its NUL, the
        // empty argument's NUL, x and a last NUL make 12. That last NUL ends x and adds no further
        // empty argument.
        QTest::newRow("empty argument kept") << QByteArray("/opt/app\0\0x\0", 12) << QStringList{"", "x"};
        QTest::newRow("program only") << QByteArray("/opt/app\0", 9) << QStringList{};
        QTest::newRow("no final NUL") << QByteArray("/opt/app\0a", 10) << QStringList{"a"};
    }
    void cmdlineArguments() {
        QFETCH(QByteArray, cmdline);
        QTEST(LMLegacyIcons::cmdlineArguments(cmdline), "expected");
    }

    void notRunningIsNothingToRestart() {
        const LMIconApp app{"app.delmar.nowhere", "", "", "/nowhere", "/nowhere/exe"};
        QVERIFY(LMLegacyIcons::restart(app));
    }

    // The old arguments, blanks inside them kept, reach the new copy.
    void restartKeepsArguments() {
        const auto first = startApp({"--name", "two words", "x"});
        QVERIFY(first);
        const qint64 old = first->processId();
        QCOMPARE(LMLegacyIcons::running(kBundle)->pid, old);
        const LMIconApp app{kBundle, "", "", "", QStringLiteral(ANNOUNCED_APP)};
        QVERIFY(
            LMLegacyIcons::restart(app, {std::chrono::milliseconds(5000), std::chrono::milliseconds(200)}));
        QVERIFY(first->waitForFinished(20'000));
        // The new copy is not a child held here, so its arguments file is the evidence; the old
        // pid is left out because the first copy may have written one too.
        QVERIFY(QTest::qWaitFor([&] { return !argsWritten(m_args.path(), old).isEmpty(); }, 20'000));
        QCOMPARE(argsWritten(m_args.path(), old), (QStringList{"--name", "two words", "x"}));
        std::optional<LMRunningApp> again;
        QVERIFY(
            QTest::qWaitFor([&] { return (again = LMLegacyIcons::running(kBundle)).has_value(); }, 20'000));
        // A different pid proves a second process. It has no QProcess in this case, so it is ended
        // by pid; otherwise it would stay announced under kBundle in the cases that follow.
        QVERIFY(again->pid != old);
        ::kill(pid_t(again->pid), SIGTERM);
    }

    void relaunchFailureIsReported() {
        const auto first = startApp({});
        QVERIFY(first);
        // The bundle id finds the running app although the path matches nothing; the old copy
        // quits, then the launch fails.
        const LMIconApp app{kBundle, "", "", "", "/nowhere/exe"};
        QVERIFY(
            !LMLegacyIcons::restart(app, {std::chrono::milliseconds(5000), std::chrono::milliseconds(100)}));
        QVERIFY(first->waitForFinished(20'000));
    }

    // One that ignores the quit request is left running, and the answer is false after the wait.
    void stubbornAppGivesFalse() {
        const auto first = startApp({"--stubborn"});
        QVERIFY(first);
        const LMIconApp app{kBundle, "", "", "", QStringLiteral(ANNOUNCED_APP)};
        QVERIFY(!LMLegacyIcons::restart(app));
        QCOMPARE(first->state(), QProcess::Running);
        first->kill();
        QVERIFY(first->waitForFinished(20'000));
    }

    void hasWindowWithoutDisplay() {
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(QCoreApplication::applicationPid())));
        if (!display.isEmpty()) qputenv("DISPLAY", display);
    }
};

QTEST_GUILESS_MAIN(TestLegacyIcons)
#include "TestLegacyIcons.moc"
