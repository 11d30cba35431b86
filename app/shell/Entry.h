#pragma once

#include "platform/OwnerAuth.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class QCoreApplication;

// The program entry's choice, made once from the command line: the self test, one command-line verb,
// or the menu-bar application.
namespace Main {

struct Dispatch {
    enum class Mode { selfTest, verb, application };

    Mode mode = Mode::application;
    // The verb, in verb mode.
    QString verb;
    // What follows the self-test switch or the verb.
    QStringList rest;

    bool operator==(const Dispatch&) const = default;
};

// `arguments` as the process got them, the program path first. "--selftest" counts anywhere (its
// first copy), a verb of EnvCLI::commands() only right after the program path; both exactly.
Dispatch decide(const QStringList& arguments);

// The owner prompt's own words in the interface language.
OwnerAuth::PromptTexts ownerPromptTexts();

// The exit code of a job that failed inside (an exception, memory that ran out).
inline constexpr int runFailedCode = 70;

// Runs `job` on the application's event loop and answers its exit code, unchanged, once it ends. A job
// that throws, or anything that ends the process through std::terminate meanwhile, says so on standard
// error and gives runFailedCode.
int runToEnd(QCoreApplication& app, std::function<QCoro::Task<int>()> job);

// The self test and the verbs: `job` on a plain event loop with no display, the owner asked on the
// terminal; its code is the process's (as runToEnd gives it).
int runCommand(int argc, char** argv, std::function<QCoro::Task<int>()> job);

} // namespace Main
