#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The owner of this account proves presence by typing the account password, which PAM checks as a
// login would. No privilege is needed: pam_unix checks the caller's own password through its
// unix_chkpwd helper. Whatever cannot be asked or checked counts as no.
namespace OwnerAuth {

// What a prompt is asked for.
struct Request {
    // Why the password is wanted, shown to the person as it stands.
    QString reason;
    // The account whose password is wanted.
    QString user;
    // The previous password was wrong.
    bool retry = false;
};

// What a prompt gives back: the typed password; or none, with `unavailable` saying why nobody could be
// asked (empty when the person cancelled).
struct Reply {
    std::optional<QString> password;
    QString unavailable;
};

// Asks the person for the account password. Started and resumed on the main thread.
using Prompt = std::function<QCoro::Task<Reply>(Request)>;

// The fixed words of a prompt, in the interface language of whoever registers it.
struct PromptTexts {
    // The dialog's title.
    QString title = QStringLiteral("Confirm It's You");
    // "%1" stands for the account name.
    QString password = QStringLiteral("Password for %1:");
    QString wrong = QStringLiteral("Wrong password, try again.");
    // Why nobody could be asked: no terminal, one that cannot hide what is typed or cannot be written
    // to (the terminal prompt), no window to ask in (the dialog).
    QString noTerminal = QStringLiteral("there is no terminal to ask for the account password on");
    QString terminalShows =
        QStringLiteral("the terminal cannot hide what is typed, so the password is not asked");
    QString terminalMute = QStringLiteral("the terminal cannot be written to");
    QString noWindow = QStringLiteral("the application has no windows to ask for the account password in");
};

// The way to ask, registered at start-up: the application's dialog, or the terminal for the command
// line. An empty function removes it, and then nobody can be asked. Main thread only.
void setPrompt(Prompt prompt);
// How to end every prompt that is up as if the person had cancelled it, registered beside the prompt.
void setPromptCancel(std::function<void()> cancel);
// Ends the prompts that are up: for a question that no longer needs an answer. Main thread only.
void cancelPrompts();
// Asks on the controlling terminal (/dev/tty) with echo off; unavailable when there is none.
Prompt terminalPrompt(PromptTexts texts = {});

// The PAM service whose "auth" stack checks the password, and the folder of its configuration (empty:
// the system's). The service "arkel" has no file of its own on a stock system, so PAM takes the
// fallback "other" for it; an administrator may give it one. Tests point this at a folder of their own.
struct Service {
    QString name = QStringLiteral("arkel");
    QString configDir;
};
void setService(Service service);

enum class Outcome { confirmed, refused, cancelled, unavailable };

struct Answer {
    Outcome outcome = Outcome::unavailable;
    // Why it is not confirmed, for the log and the command line; never the password.
    QString detail;
};

// The name of the account this process runs as; empty when it has none.
QString currentUser();

// None when the owner can be asked; else why not.
[[nodiscard]] std::optional<QString> unavailable();

// Asks for the password of the current account with `reason` (up to three tries) and checks it.
[[nodiscard]] QCoro::Task<Answer> confirm(QString reason);

// The check alone. Blocks, about two seconds for a wrong password (PAM's delay against guessing):
// call it off the main thread. An empty password is refused without asking PAM.
[[nodiscard]] Answer check(const QString& user, const QString& password, const Service& service);

} // namespace OwnerAuth
