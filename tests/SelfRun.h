#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

// Runs the current test function (and data row) again in a child process of this test binary with
// `env` as its environment, for what must start from a fresh process: a changed environment read
// once, a connection that must never have been made. The child finds isChildRun() true and does
// the checks; a failing, crashing or hanging child fails the test here.
inline bool isChildRun() {
    return qEnvironmentVariableIsSet("ARKEL_TEST_CHILD");
}

inline void runInChild(QProcessEnvironment env) {
    env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) function += QLatin1Char(':') + QString::fromUtf8(tag);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    // A bound for a child that hangs, far above what it needs.
    const bool ended = child.waitForFinished(120'000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    QVERIFY2(ended, ("the child did not end:\n" + output).constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}
