#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Runs the current test function (and data row) again in a child process of this test binary with
// `env` as its environment, for what must start from a fresh process: a changed environment read
// once, a connection that must never have been made. The child finds isChildRun() true and does
// the checks; a failing, crashing or hanging child fails the test here. A `wrapper` (a program and its
// arguments) runs the child through it.
inline bool isChildRun() {
    return qEnvironmentVariableIsSet("ARKEL_TEST_CHILD");
}

inline void runInChild(QProcessEnvironment env, const QStringList& wrapper = {}) {
    env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) function += QLatin1Char(':') + QString::fromUtf8(tag);
    QStringList arguments = wrapper.mid(1);
    arguments << QCoreApplication::applicationFilePath() << function;
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(wrapper.isEmpty() ? QCoreApplication::applicationFilePath() : wrapper.first(),
                wrapper.isEmpty() ? QStringList{function} : arguments);
    // A bound for a child that hangs, far above what it needs.
    const bool ended = child.waitForFinished(120'000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    QVERIFY2(ended, ("the child did not end:\n" + output).constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

// Under root (as CI runs) permission checks pass that fail for everyone else: this runs the current
// test function again as the unprivileged account 65534, with a throw-away HOME and TMPDIR it owns.
// Does nothing when not root or inside a child run: the test has then already run unprivileged.
inline void runUnprivilegedToo() {
    if (::geteuid() != 0 || isChildRun()) return;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    runInChild(env,
               {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("--")});
}
