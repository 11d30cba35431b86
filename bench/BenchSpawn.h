#pragma once

#include "platform/Uuid.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// Starts a program with its standard input from the file `input` and its output to the file `output`
// (each /dev/null when empty), its errors to /dev/null. With `started` it gives the child's id there and
// 0; without, it waits and gives the exit status. -1 when it could not start or did not exit.
inline int spawnProgram(const QByteArray& program, const QList<QByteArray>& arguments,
                        const QByteArray& input, const QByteArray& output, pid_t* started = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.isEmpty() ? "/dev/null" : input.constData(), O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, output.isEmpty() ? "/dev/null" : output.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test Keychain service of the run's own and `data` as the data folder, in the environment the
// program inherits; the service.
inline QString useOwnService(const QTemporaryDir& data) {
    const QString service =
        QStringLiteral("app.delmar.arkel.bench.") + upperUuid(newUuid()) + QStringLiteral(".test");
    qputenv("ARKEL_KEYCHAIN_SERVICE", service.toUtf8());
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(data.path()));
    return service;
}
