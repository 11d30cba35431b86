#pragma once

#include "app/envvault/EnvStore.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <unistd.h>

// The command-line verbs: import-env, import-file and env-list work on the index and the Keychain
// directly; env-get asks the running application over its socket. Messages are Russian; only the
// reason of an owner confirmation follows the interface language. Every argument is checked before
// any file or Keychain item is touched.
namespace EnvCLI {

// "import-env", "import-file", "env-list", "env-get".
const QSet<QString>& commands();

// Where a verb writes its output and its messages.
struct Streams {
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
};

// Runs one verb of `commands()` with the arguments after it; gives the process's exit code. Main
// thread; the only wait is the owner's confirmation.
QCoro::Task<int> run(QString verb, QStringList arguments, Streams streams = {});

// The word printed for an outcome.
QString word(EnvStore::Outcome outcome);

} // namespace EnvCLI
