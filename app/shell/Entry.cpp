#include "app/shell/Entry.h"

#include "app/common/L10n.h"
#include "app/envvault/EnvCLI.h"

#include <QCoreApplication>
#include <QTimer>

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

namespace {

QCoro::Task<> runAndExit(std::function<QCoro::Task<int>()> job) {
    const int code = co_await job();
    QCoreApplication::exit(code);
}

} // namespace

int runToEnd(QCoreApplication& app, std::function<QCoro::Task<int>()> job) {
    // Started inside the event loop, so that a job that ends at once still ends the loop.
    QTimer::singleShot(0, &app, [job = std::move(job)] { (void)runAndExit(job); });
    return app.exec();
}

} // namespace Main
