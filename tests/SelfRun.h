#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Runs the current test function (and data row) again in a child process of this test binary with
// `env` as its environment, for what must start from a fresh process: a changed environment read
// once, a connection that must never have been made. The child finds isChildRun() true and does
// the checks; a failing, crashing or hanging child fails the test here. A `wrapper` (a program and its
// arguments) runs the child through it.
inline bool isChildRun() {
    return qEnvironmentVariableIsSet("ARKEL_TEST_CHILD");
}

// The command that runs the current test function (and data row) again: `launcher` (a program and its
// arguments, may be empty) followed by this test binary.
inline QStringList childCommand(QStringList launcher) {
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) function += QLatin1Char(':') + QString::fromUtf8(tag);
    return launcher << QCoreApplication::applicationFilePath() << function;
}

// The same with the test binary started through `launcher` (a program and its arguments), in `folder`.
inline void runInChild(QProcessEnvironment env, QStringList launcher, const QString& folder = {}) {
    env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
    env.remove(QStringLiteral("ARKEL_TEST_CHILD_ROLE"));
    QStringList command = childCommand(std::move(launcher));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty()) child.setWorkingDirectory(folder);
    const QString program = command.takeFirst();
    child.start(program, command);
    // A bound for a child that hangs, far above what it needs.
    const bool ended = child.waitForFinished(120'000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    QVERIFY2(ended, ("the child did not end:\n" + output).constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

inline void runInChild(QProcessEnvironment env) {
    runInChild(std::move(env), {});
}

// The same on a virtual X display of its own (xvfb-run), with Qt on X11.
inline void runInChildOnDisplay(QProcessEnvironment env) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // libxkbcommon-x11 hands strndup counted atom names without a terminating zero; strndup reads no
    // further than the count, but AddressSanitizer's strict string checks measure the whole string.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    runInChild(std::move(env), {QStringLiteral("xvfb-run"), QStringLiteral("-a")});
}

// What a child started by startChild() was started as; empty outside such a child.
inline QString childRole() {
    return qEnvironmentVariable("ARKEL_TEST_CHILD_ROLE");
}

// Starts the current test function (and data row) in a child of this test binary that the caller
// drives and ends itself (to kill it at a moment of its choosing, say). The child finds isChildRun()
// true and childRole() `role`. Its test log goes to standard error, so standard output carries only
// what the child writes there itself. Gives none when it could not be started.
[[nodiscard]] inline std::unique_ptr<QProcess> startChild(QProcessEnvironment env, const QString& role) {
    env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("ARKEL_TEST_CHILD_ROLE"), role);
    QStringList command = childCommand({});
    command << QStringLiteral("-o") << QStringLiteral("/dev/stderr,txt");
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    const QString program = command.takeFirst();
    child->start(program, command);
    if (!child->waitForStarted()) return nullptr;
    return child;
}

// Root passes every permission check, so a case whose outcome depends on file modes proves nothing
// as root alone. Run as root, this runs the current test function (and data row) first as the
// unprivileged account 65534, in a child whose home, XDG folders, temporary folder and data folder
// (ARKEL_DATA_DIR) are throw-away folders that account owns; the child reaches no keyring of this run.
// With `ownKeyring` the child starts under the tests' services script and so has a private Secret
// Service of its own. Returns whether the caller goes on with its checks here: always when not run
// as root (the child itself among those), else when the child passed.
[[nodiscard]] inline bool runUnprivileged(bool ownKeyring = false) {
    if (::geteuid() != 0) return true;
    constexpr uid_t account = 65534;
    [&] {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto own = [&](const QString& path) {
            const QByteArray name = QFile::encodeName(path);
            return QDir().mkpath(path) && ::chown(name.constData(), account, account) == 0 &&
                   ::chmod(name.constData(), 0700) == 0;
        };
        QVERIFY(own(root.path()));
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},  {"XDG_CACHE_HOME", "cache"},
            {"XDG_DATA_HOME", "share"}, {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"},
            {"ARKEL_DATA_DIR", "data"}};
        for (const auto& [variable, name] : folders) {
            const QString path = root.filePath(QString::fromLatin1(name));
            QVERIFY(own(path));
            env.insert(QString::fromLatin1(variable), path);
        }
        // Nowhere: this run's bus belongs to root.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));

        QStringList launcher{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account),
                             QStringLiteral("--regid=%1").arg(account), QStringLiteral("--clear-groups"),
                             QStringLiteral("--")};
        const QStringList reach = launcher + QStringList{QStringLiteral("test"), QStringLiteral("-x"),
                                                         QCoreApplication::applicationFilePath()};
        QVERIFY2(QProcess::execute(reach.first(), reach.mid(1)) == 0,
                 "the unprivileged account cannot run this test binary where it was built");
        if (ownKeyring) launcher << QStringLiteral("/bin/bash") << QStringLiteral(SERVICES_SCRIPT);
        runInChild(env, launcher, root.path());
    }();
    return !QTest::currentTestFailed();
}
