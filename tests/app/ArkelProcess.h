#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

// The `arkel` program as a process: its arguments in, its code and both streams out.

struct Ran {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The program's environment for a test: the data folder, the Keychain service and the access
// document are the test's own; nothing of the owner check's test answer leaks in.
inline QProcessEnvironment arkelEnvironment(const QString& dataDir, const QString& service,
                                            const QString& docFile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ARKEL_TEST_OWNER"));
    env.insert(QStringLiteral("ARKEL_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), service);
    env.insert(QStringLiteral("ARKEL_DOC_FILE"), docFile);
    // Russian messages are fixed; the interface language must not matter.
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    return env;
}

// Starts `arkel` with standard input from the null device; `asNobody` runs it through setpriv as the
// unprivileged account (for a root test run).
inline void startArkel(QProcess& process, const QStringList& arguments, const QProcessEnvironment& env,
                       const QString& workingDir, bool asNobody = false) {
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDir);
    process.setStandardInputFile(QProcess::nullDevice());
    if (asNobody)
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QStringLiteral(ARKEL_EXE)} +
                          arguments);
    else
        process.start(QStringLiteral(ARKEL_EXE), arguments);
}

inline Ran finish(QProcess& process) {
    Ran ran;
    if (!process.waitForFinished(120'000)) process.kill();
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

inline Ran runArkel(const QStringList& arguments, const QProcessEnvironment& env, const QString& workingDir,
                    bool asNobody = false) {
    QProcess process;
    startArkel(process, arguments, env, workingDir, asNobody);
    return finish(process);
}

// `env` with no display of any kind and the platform left to Qt.
inline QProcessEnvironment withoutDisplay(QProcessEnvironment env) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Waits for the program while this process's event loop runs: the bridge it talks to asks the owner
// on this main thread.
inline Ran finishSpinning(QProcess& process, int limitMs = 120'000) {
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        process.kill();
        process.waitForFinished();
    }
    Ran ran;
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}
