/*
 * Turns the command line into a mode, holds the texts the entry and the owner prompt show, and
 * runs a coroutine job on a Qt event loop until it gives an exit code. For a command, runCommand
 * builds the application object and sets the terminal prompt, then runToEnd queues the job and
 * enters the loop. Inside the loop runAndExit awaits the job and ends the loop with its code. A
 * job's exception is caught there and reported; one that escapes elsewhere reaches the terminate
 * handler, which prints the same message and ends the process itself.
 */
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
    // Looked for before the verbs, so the switch wins wherever it stands: "arkel env-get
    // --selftest a b" gives selfTest with rest {a, b}.
    const qsizetype at = arguments.indexOf(QStringLiteral("--selftest"));
    if (at >= 0) return {Dispatch::Mode::selfTest, {}, arguments.mid(at + 1)};
    // The size is tested first because at(1) needs a second element; mid(2) is simply empty when
    // nothing follows the verb.
    if (arguments.size() >= 2 && EnvCLI::commands().contains(arguments.at(1)))
        return {Dispatch::Mode::verb, arguments.at(1), arguments.mid(2)};
    if (arguments.size() >= 2 &&
        (arguments.at(1) == QLatin1String("--help") || arguments.at(1) == QLatin1String("-h")))
        return {Dispatch::Mode::help, {}, arguments.mid(2)};
    // The defaults of Dispatch mean the application, so an unknown word such as "arkel foo" starts
    // it too, with an empty rest.
    return {};
}

QString helpText() {
    // The verbs speak Russian, so their help does too.
    return QStringLiteral(
        "Аркел (Holdwell): шифрованные копии, пароли и ключи окружения.\n"
        "\n"
        "  arkel\n"
        "      приложение в области уведомлений (нужен рабочий стол: DISPLAY или WAYLAND_DISPLAY)\n"
        "  arkel import-env <файл.env> [--group Вельта] [--update]\n"
        "      кладёт ключи из .env в Вельту; --update заменяет другие значения после подтверждения\n"
        "  arkel import-file <путь> --name ИМЯ [--group Вельта] [--update]\n"
        "      кладёт файл до 64 КБ целиком как один ключ (имя: латиница, цифры, _)\n"
        "  arkel env-list\n"
        "      показывает ключи Вельты: имя, вид, группу и раздел описаний\n"
        "  arkel env-get ИМЯ\n"
        "      выдаёт значение ключа из запущенного приложения, когда владелец разрешит\n"
        "  arkel --selftest <папка-источник> <папка-места> | env\n"
        "      самопроверка на своей папке данных (нужны ARKEL_DATA_DIR и ARKEL_KEYCHAIN_SERVICE=*.test)\n"
        "  arkel --help, -h\n"
        "      эта справка\n"
        "\n"
        "Группа по умолчанию: «Вельта Delmar». ARKEL_DATA_DIR и ARKEL_KEYCHAIN_SERVICE меняют папку данных\n"
        "и службу ключей и для команд.\n");
}

QString noDisplayLine() {
    // The name goes in after the translation, so a translated line has to keep its %@.
    return localized(
               QStringLiteral("%@ не может запуститься: нет экрана (DISPLAY или WAYLAND_DISPLAY), а без него "
                              "работают только команды — arkel --help"))
        .replace(QStringLiteral("%@"), appName());
}

OwnerAuth::PromptTexts ownerPromptTexts(bool russianInterface) {
    const auto text = [russianInterface](const char* russian) {
        return localized(QString::fromUtf8(russian), russianInterface);
    };
    // Matched by position, and all of one type: two swapped texts would still compile. The %1 in
    // the second one is left unfilled here.
    return {text("Подтвердите, что это вы"),
            text("Пароль для %1:"),
            text("Неверный пароль, попробуйте ещё раз."),
            text("нет терминала, в котором спросить пароль учётной записи"),
            text("терминал не может скрыть вводимое, поэтому пароль не спрашивается"),
            text("в терминал не удаётся писать"),
            text("у программы нет окон, в которых спросить пароль учётной записи")};
}

OwnerAuth::PromptTexts ownerPromptTexts() {
    return ownerPromptTexts(isRussian());
}

// Keeps the plain number in the header tied to the system's constant without the header including
// sysexits.h.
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
    // A terminate handler gets no argument, so the exception is fetched and thrown again to read
    // its text. With no exception in flight, or one of another type, `what` stays null and the
    // bare message is printed. Leaving through _exit runs no destructors or atexit handlers.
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

// `job` is taken by value so that the coroutine's frame owns it: its captures must outlive the
// suspensions, while the timer's lambda that started it may be gone by then.
QCoro::Task<> runAndExit(std::function<QCoro::Task<int>()> job) {
    // Starts as the failure code, so the handlers below need only report: a job that returns 3
    // exits with 3, one that throws exits with 70.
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
    // In force just while the loop runs; the handler found here is put back afterwards.
    const std::terminate_handler previous = std::set_terminate(failAndExit);
    // Started inside the event loop, so that a job that ends at once still ends the loop.
    QTimer::singleShot(0, &app, [job = std::move(job)] { (void)runAndExit(job); });
    const int code = app.exec();
    std::set_terminate(previous);
    return code;
}

int runCommand(int argc, char** argv, std::function<QCoro::Task<int>()> job) {
    QCoreApplication app(argc, argv);
    // Set before the loop starts, and so before the job can ask the owner anything.
    OwnerAuth::setPrompt(OwnerAuth::terminalPrompt(ownerPromptTexts()));
    return runToEnd(app, std::move(job));
}

} // namespace Main
