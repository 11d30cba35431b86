#pragma once

#include "app/common/Settings.h"
#include "platform/Http.h"

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class Engine;

// The outside services of the engine: Telegram alerts, the GitHub client and repository push, the
// secret-leak guard and the R2 bucket lock.

namespace Telegram {

// https://api.telegram.org
const Http::Service& service();
void setService(Http::Service service);

// Sends `text` to `chat` (the settings' chat id; spaces and tabs around it do not count) with the bot
// token from the Keychain. Fire and forget: `completion` (optional) learns whether the message was
// accepted, on this thread; synchronously, before `send` returns, when nothing could be sent. Call on
// the main thread.
void send(const QString& chat, const QString& text, std::function<void(bool accepted)> completion = {});

} // namespace Telegram

namespace GitHub {

// https://api.github.com
const Http::Service& service();
void setService(Http::Service service);
// The host of the web site that git remotes name: github.com.
QString webHost();

struct Answer {
    // 0 when no request was answered (no usable token, no address, no answer).
    int status = 0;
    // The body when it is a JSON object or array.
    std::optional<QJsonValue> json;
};
// GET of `path` (with its query, starting with "/") with the stored token.
[[nodiscard]] QCoro::Task<Answer> api(QString path);

// Full name in lower case -> private. The repositories the token's account owns, at most 2,000;
// none when the first page could not be read. A later page that fails ends the listing early.
using Repos = QMap<QString, bool>;
[[nodiscard]] QCoro::Task<std::optional<Repos>> ownRepos();

// One page of that listing as GitHub answers it: the repositories that have a full name, and how many
// entries the page held with or without one. None when the answer is not a list of objects.
struct Page {
    Repos repos;
    qsizetype entries = 0;
};
[[nodiscard]] std::optional<Page> readPage(const QJsonValue& json);

// The same listing with what went wrong, for callers that must tell the person.
struct Listing {
    enum class Outcome {
        complete,
        // A later page failed: `repos` holds the pages before it.
        incomplete,
        // No usable token, or the token was refused (401).
        noKey,
        // No answer at all (network down, time-out).
        unreachable,
        // Any other status, or a body that is not a list of repositories.
        failed,
    };
    Outcome outcome = Outcome::failed;
    // The status of the page that failed.
    int status = 0;
    Repos repos;
};
[[nodiscard]] QCoro::Task<Listing> listOwnRepos();

} // namespace GitHub

// How long one git call may run before it is ended. A call that runs out of time is a failure of its
// repository: never a push that succeeded, never a search that found nothing. Tests shorten them.
struct GitTimeouts {
    // Calls that only read the repository.
    std::chrono::milliseconds read = std::chrono::minutes(2);
    // The first push of a large repository takes long.
    std::chrono::milliseconds push = std::chrono::hours(4);
};
const GitTimeouts& gitTimeouts();
void setGitTimeouts(GitTimeouts timeouts);

// The repositories in the sources: a source that is itself a repository, else its direct children
// that are (sorted, hidden ones left out). In source order; nothing is de-duplicated.
QStringList gitRepos(const QList<Source>& sources);

// "owner/name" in lower case when `remote` is a GitHub remote (https://, ssh:// or scp form
// user@host:owner/name) on GitHub's own host, or over SSH on its SSH host ssh.github.com, with exactly
// an owner and a name; none otherwise. A remote that merely mentions the host somewhere is not one.
[[nodiscard]] std::optional<QString> githubSlugOf(const QString& remote);
// The slug of the repository's `origin`; none without one or outside GitHub.
[[nodiscard]] QCoro::Task<std::optional<QString>> githubSlug(QString repository);

namespace GitHubPush {

struct TokenTest {
    bool ok = false;
    QString text;
};
[[nodiscard]] QCoro::Task<TokenTest> testToken();

// Pushes every branch and tag of each private GitHub repository of the token's account found in
// `sources` to its origin. None when every push succeeded, else the first three failures.
[[nodiscard]] QCoro::Task<std::optional<QString>> pushAll(QList<Source> sources, Engine& engine);

} // namespace GitHubPush

namespace Guard {

// Nine credential forms as extended regular expressions, none anchored.
const QStringList& patterns();

// Looks for newly public repositories and for keys committed to the code sources' repositories,
// rebuilds the guard's alert lines and sends what is new to Telegram.
QCoro::Task<> scan(Engine& engine);

} // namespace Guard

namespace R2Lock {

// https://api.cloudflare.com
const Http::Service& service();
void setService(Http::Service service);

// Sets the lock rules of the place's restic repository to `days` (removes them for 0 or less),
// keeping everyone else's rules. None on success, else the text for the person. The token is used
// for these requests only.
[[nodiscard]] QCoro::Task<std::optional<QString>> apply(Place place, QString apiToken, int days);

// The body that sets the lock rules of a repository under `prefix` to `days` (none for 0 or less), made
// from Cloudflare's answer with the bucket's current rules: everyone else's rules are kept as they are.
[[nodiscard]] QByteArray rulesBody(const QJsonObject& current, const QString& prefix, int days);

} // namespace R2Lock
