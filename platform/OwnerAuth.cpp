/*
 * Asks the person for the account password and has PAM check it. confirm drives this: once
 * unavailable finds nothing missing, it runs up to kAttempts rounds, in each awaiting the
 * registered prompt for a Reply and passing the password through checkAside to check, which talks
 * to PAM with converse as its callback. A prompt has to be registered with setPrompt first, or
 * confirm answers unavailable. terminalPrompt builds one that reads from /dev/tty with echo off.
 * Prompt, service and cancel function are process-wide values that the set functions replace.
 */
#include "platform/OwnerAuth.h"

#include "platform/Background.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <termios.h>
#include <unistd.h>

namespace OwnerAuth {

namespace {

// As many tries as sudo and the system's own password dialogs give.
constexpr int kAttempts = 3;

// Main-thread state, set at start-up (and by tests).
Prompt& registeredPrompt() {
    static Prompt prompt;
    return prompt;
}
Service& registeredService() {
    static Service service;
    return service;
}

// Hands PAM the password the person typed, once. A stack that asks for more (a new password, a second
// factor) gets no answer, and the check fails rather than hand the same secret to another question.
struct Conversation {
    QByteArray password;
    bool given = false;
};

// PAM calls this with a batch of messages, possibly more than once per check. The given flag lives
// in the Conversation, so a second hidden prompt fails whether it comes in the same batch or in a
// later call. For example, a batch of two hidden prompts fills answers[0], fails at the second,
// and the cleanup below wipes and frees the first before PAM_CONV_ERR is returned.
int converse(int count, const pam_message** messages, pam_response** replies, void* data) {
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    // Zeroed, so messages that need no text keep a null resp and the cleanup can tell which
    // entries were filled. It comes from calloc, and the texts from strndup, because on success
    // PAM's side releases both with free.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            if (conversation->given) {
                ok = false;
                break;
            }
            answers[i].resp = strndup(conversation->password.constData(),
                                      static_cast<size_t>(conversation->password.size()));
            ok = answers[i].resp != nullptr;
            conversation->given = true;
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            ok = false; // PAM_PROMPT_ECHO_ON: the user is given, nothing else may be asked.
        }
    }
    if (!ok) {
        for (int i = 0; i < count; ++i)
            if (answers[i].resp) {
                explicit_bzero(answers[i].resp, std::strlen(answers[i].resp));
                std::free(answers[i].resp);
            }
        std::free(answers);
        return PAM_CONV_ERR;
    }
    *replies = answers;
    return PAM_SUCCESS;
}

QString pamText(int code) {
    // No handle is passed, since check calls this after pam_end has released it.
    return QString::fromLocal8Bit(pam_strerror(nullptr, code));
}

// Puts the terminal's echo back however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd) {
        if (::tcgetattr(fd, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The newline is still echoed, so the cursor moves on after Enter although the typed
        // characters stay hidden.
        quiet.c_lflag |= ECHONL;
        // Drop what was typed ahead, so nothing typed before the question becomes the answer.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        // Skipped when the constructor failed, since m_saved may then never have been filled.
        if (m_active) ::tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool active() const { return m_active; }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

Reply readOnTerminal(const PromptTexts& texts, const Request& request) {
    const Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return {std::nullopt, texts.noTerminal};
    // Declared after tty so that it is destroyed first and echo is restored while the descriptor
    // is still open.
    const EchoOff echoOff(tty.get());
    if (!echoOff.active()) return {std::nullopt, texts.terminalShows};

    QString question = request.reason + QLatin1Char('\n');
    if (request.retry) question += texts.wrong + QLatin1Char('\n');
    question += texts.password.arg(request.user) + QLatin1Char(' ');
    const QByteArray bytes = question.toLocal8Bit();
    if (!writeAll(tty.get(), bytes.constData(), static_cast<size_t>(bytes.size())))
        return {std::nullopt, texts.terminalMute};

    QByteArray typed;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        typed.append(c);
    }
    // End of input before a line: the person gave up (Ctrl-D).
    if (!ended && typed.isEmpty()) return {std::nullopt, {}};
    // Enter alone gives an empty but present password, which check refuses and confirm counts as a
    // try. Text cut off by the end of input is taken as typed.
    Reply reply{QString::fromUtf8(typed), {}};
    Crypto::wipe(typed);
    return reply;
}

// The work is named before it is awaited: GCC 12 mishandles temporaries inside a co_await expression.
QCoro::Task<Reply> askOnTerminal(PromptTexts texts, Request request) {
    const auto work = [texts, request] { return readOnTerminal(texts, request); };
    co_return co_await Background::run(work);
}

QCoro::Task<Answer> checkAside(QString user, QString password, Service service) {
    const auto work = [user, password, service] { return check(user, password, service); };
    co_return co_await Background::run(work);
}

} // namespace

void setPrompt(Prompt prompt) {
    registeredPrompt() = std::move(prompt);
}

namespace {
std::function<void()>& registeredCancel() {
    static std::function<void()> cancel;
    return cancel;
}
} // namespace

void setPromptCancel(std::function<void()> cancel) {
    registeredCancel() = std::move(cancel);
}

void cancelPrompts() {
    if (registeredCancel()) registeredCancel()();
}

Prompt terminalPrompt(PromptTexts texts) {
    // Not a coroutine itself: the texts travel into the coroutine's own frame by value.
    return [texts = std::move(texts)](Request request) { return askOnTerminal(texts, std::move(request)); };
}

void setService(Service service) {
    registeredService() = std::move(service);
}

QString currentUser() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16'384));
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r reports ERANGE when the buffer is too small, so it doubles until the entry fits.
    // A uid without an entry leaves found null and gives an empty name, which unavailable and
    // check both turn into Outcome::unavailable.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found ? QString::fromLocal8Bit(found->pw_name) : QString();
}

std::optional<QString> unavailable() {
    if (!registeredPrompt())
        return QStringLiteral(
            "nobody can be asked for the account password: there is no dialog or terminal prompt");
    if (currentUser().isEmpty())
        return QStringLiteral(
            "this process runs as an account without a name, whose password cannot be checked");
    return std::nullopt;
}

QCoro::Task<Answer> confirm(QString reason) {
    if (const std::optional<QString> why = unavailable()) co_return Answer{Outcome::unavailable, *why};
    // Copies: what is registered may change while the person types.
    const Prompt prompt = registeredPrompt();
    const Service service = registeredService();
    Request request{reason, currentUser(), false};
    Answer answer{Outcome::refused, QStringLiteral("no password was checked")};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        request.retry = attempt > 0;
        const Reply reply = co_await prompt(request);
        // No password and an empty reason means the person cancelled; with a reason, the prompt
        // itself could not work. Either way confirm ends at once, whatever tries remain.
        if (!reply.password) {
            if (reply.unavailable.isEmpty())
                co_return Answer{Outcome::cancelled, QStringLiteral("cancelled")};
            co_return Answer{Outcome::unavailable, reply.unavailable};
        }
        // Named first, as everything awaited here.
        const QString user = request.user;
        const QString password = *reply.password;
        answer = co_await checkAside(user, password, service);
        // Only a refusal leads to another round; a confirmation, or a PAM service that cannot
        // start, ends the loop. After the last refused try its answer is what the caller gets.
        if (answer.outcome != Outcome::refused) co_return answer;
    }
    co_return answer;
}

Answer check(const QString& user, const QString& password, const Service& service) {
    if (user.isEmpty()) return {Outcome::unavailable, QStringLiteral("no account to check the password of")};
    // Refused rather than unavailable, so that confirm asks again; PAM is not started for it.
    if (password.isEmpty()) return {Outcome::refused, QStringLiteral("no password was typed")};

    Conversation conversation{password.toUtf8()};
    // The handle keeps the pointer to conversation, so that local must stay alive until pam_end.
    const pam_conv conv{converse, &conversation};
    const QByteArray name = service.name.toUtf8();
    const QByteArray account = user.toLocal8Bit();
    const QByteArray dir = QFile::encodeName(service.configDir);
    pam_handle_t* handle = nullptr;
    // An empty configDir uses the system's PAM configuration; otherwise the service is looked up
    // in that folder.
    int status =
        service.configDir.isEmpty()
            ? pam_start(name.constData(), account.constData(), &conv, &handle)
            : pam_start_confdir(name.constData(), account.constData(), &conv, dir.constData(), &handle);
    if (status != PAM_SUCCESS) {
        Crypto::wipe(conversation.password);
        if (handle) pam_end(handle, status);
        return {Outcome::unavailable,
                QStringLiteral("PAM cannot start the service \"%1\": %2").arg(service.name, pamText(status))};
    }
    // Blank passwords never pass, whatever "nullok" the stack allows logins with.
    status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(handle, status);
    Crypto::wipe(conversation.password);
    // Any failure of pam_authenticate, not just a wrong password, becomes a refusal, and confirm
    // may then ask again.
    if (status == PAM_SUCCESS) return {Outcome::confirmed, {}};
    return {Outcome::refused,
            QStringLiteral("the password of %1 was not accepted: %2").arg(user, pamText(status))};
}

} // namespace OwnerAuth
