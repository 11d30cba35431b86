#include "app/shell/Entry.h"

#include "app/common/L10n.h"
#include "app/envvault/EnvCLI.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstring>
#include <exception>

#include <sysexits.h>
#include <unistd.h>

namespace Main {

Dispatch decide(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--selftest"));
    if (at >= 0) return {Dispatch::Mode::selfTest, {}, arguments.mid(at + 1)};
    if (arguments.size() >= 2 && EnvCLI::commands().contains(arguments.at(1)))
        return {Dispatch::Mode::verb, arguments.at(1), arguments.mid(2)};
    return {};
}

OwnerAuth::PromptTexts ownerPromptTexts() {
    return {localized(QStringLiteral("Подтвердите, что это вы")), localized(QStringLiteral("Пароль для %1:")),
            localized(QStringLiteral("Неверный пароль, попробуйте ещё раз."))};
}

static_assert(runFailedCode == EX_SOFTWARE);

namespace {

// Written piece by piece with no text built: after a failed allocation there may be no room for one.
void sayFailed(const char* what) {
    const auto put = [](const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); };
    put("Аркел прервал работу из-за внутренней ошибки");
    if (what != nullptr && *what != '\0') {
        put(": ");
        put(what);
    }
    put("\n");
}

// Whatever escapes the event loop itself ends here, still with the message and the code.
[[noreturn]] void failAndExit() {
    const char* what = nullptr;
    try {
        if (const std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    sayFailed(what);
    ::_exit(runFailedCode);
}

QCoro::Task<> runAndExit(std::function<QCoro::Task<int>()> job) {
    int code = runFailedCode;
    try {
        code = co_await job();
    } catch (const std::exception& e) {
        sayFailed(e.what());
    } catch (...) {
        sayFailed(nullptr);
    }
    QCoreApplication::exit(code);
}

} // namespace

int runToEnd(QCoreApplication& app, std::function<QCoro::Task<int>()> job) {
    const std::terminate_handler previous = std::set_terminate(failAndExit);
    // Started inside the event loop, so that a job that ends at once still ends the loop.
    QTimer::singleShot(0, &app, [job = std::move(job)] { (void)runAndExit(job); });
    const int code = app.exec();
    std::set_terminate(previous);
    return code;
}

int runCommand(int argc, char** argv, std::function<QCoro::Task<int>()> job) {
    QCoreApplication app(argc, argv);
    OwnerAuth::setPrompt(OwnerAuth::terminalPrompt(ownerPromptTexts()));
    return runToEnd(app, std::move(job));
}

} // namespace Main
