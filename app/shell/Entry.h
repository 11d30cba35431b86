#pragma once

#include "platform/OwnerAuth.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class QCoreApplication;

// The program entry's choice, made once from the command line: the self test, one command-line verb,
// the help text, or the menu-bar application.
namespace Main {

struct Dispatch {
    enum class Mode { selfTest, verb, help, application };

    Mode mode = Mode::application;
    // The verb, in verb mode.
    QString verb;
    // What follows the self-test switch or the verb.
    QStringList rest;

    bool operator==(const Dispatch&) const = default;
};

// `arguments` as the process got them, the program path first. "--selftest" counts anywhere (its
// first copy), a verb of EnvCLI::commands() and "--help" or "-h" only right after the program path; all
// exactly.
Dispatch decide(const QStringList& arguments);

// What `arkel --help` prints: the ways to start the program, the verbs with their usage.
QString helpText();

// The one line of an application start that found no display to use, in the interface language.
QString noDisplayLine();
// Its exit code.
inline constexpr int noDisplayCode = 1;

// The owner prompt's own words, its reasons for asking nobody among them, in the interface language.
OwnerAuth::PromptTexts ownerPromptTexts();
// The same in Russian or in English.
OwnerAuth::PromptTexts ownerPromptTexts(bool russianInterface);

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
