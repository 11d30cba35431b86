#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Runs the current test function (and data row) again in a child process of this test binary with
// `env` as its environment, for what must start from a fresh process: a changed environment read
// once, a connection that must never have been made. The child finds isChildRun() true and does
// the checks; a failing, crashing or hanging child fails the test here.
inline bool isChildRun() {
    return qEnvironmentVariableIsSet("ARKEL_TEST_CHILD");
}

// The test function and data row in the form a test binary takes them as an argument.
inline QString currentTestSelector() {
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) function += QLatin1Char(':') + QString::fromUtf8(tag);
    return function;
}

inline void runTestChild(const QString& program, const QStringList& arguments, QProcessEnvironment env,
                         const QString& workingDirectory = QString()) {
    env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty()) child.setWorkingDirectory(workingDirectory);
    child.start(program, arguments);
    // A bound for a child that hangs, far above what it needs.
    const bool ended = child.waitForFinished(120'000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    QVERIFY2(ended, ("the child did not end:\n" + output).constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

inline void runInChild(QProcessEnvironment env) {
    runTestChild(QCoreApplication::applicationFilePath(), {currentTestSelector()}, std::move(env));
}

// The unprivileged account that reruns take: CI runs as root, which reads and writes past every mode.
inline constexpr uid_t kUnprivilegedId = 65534;

// Only root can switch accounts; anyone else already is an ordinary account.
inline bool canSwitchAccounts() {
    return ::geteuid() == 0;
}

// Runs the current test function (and data row) again as the unprivileged account, with a throw-away
// home folder it owns and its own private D-Bus and keyring started by `servicesScript` (the
// test-services script). Only where canSwitchAccounts().
inline void runUnprivilegedInChild(const QString& servicesScript, QProcessEnvironment env) {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), kUnprivilegedId, kUnprivilegedId) == 0);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString id = QString::number(kUnprivilegedId);
    runTestChild(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                  QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("bash"),
                  servicesScript, QCoreApplication::applicationFilePath(), currentTestSelector()},
                 std::move(env), home.path());
}
