#include "app/backup/Services.h"

#include "app/backup/Engine.h"
#include "app/backup/Services/WebAndGit.h"
#include "platform/Paths.h"

#include <QRegularExpression>

#include <algorithm>

using namespace ServiceCommon;

namespace {

// A closed environment for pushes. The person's credentials stay reachable: the SSH agent for
// remotes over SSH, and the session bus with the runtime folder for credential helpers that keep
// the password in the Secret Service keyring.
Environment pushEnvironment() {
    Environment env{
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
        {QStringLiteral("HOME"), Paths::home()},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin")},
    };
    for (const char* name : {"SSH_AUTH_SOCK", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return env;
}

// The owner and name that a remote in any form seems to name: its last two path segments.
[[nodiscard]] std::optional<QString> namedSlug(const QString& remote) {
    QString text = trimmedOf(remote.trimmed(), QStringLiteral(":/"));
    if (text.endsWith(QStringLiteral(".git"))) text.chop(4);
    static const QRegularExpression separator(QStringLiteral("[/:]"));
    const QStringList parts = text.split(separator, Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    return (parts[parts.size() - 2] + QLatin1Char('/') + parts.last()).toLower();
}

} // namespace

namespace GitHubPush {

namespace {

// git pushes to every push address of the remote; each must lead to the same GitHub repository as
// the address the slug came from. None when they do, else why not.
[[nodiscard]] QCoro::Task<std::optional<QString>> pushAddressRefusal(QString repository, QString slug,
                                                                     Environment env) {
    const QStringList arguments{QStringLiteral("-C"),     repository,
                                QStringLiteral("remote"), QStringLiteral("get-url"),
                                QStringLiteral("--push"), QStringLiteral("--all"),
                                QStringLiteral("origin")};
    const GitRun run = co_await git(arguments, std::move(env), gitTimeouts().read);
    if (!run.succeeded()) co_return run.failure();
    const QStringList addresses = nonEmptyLines(run.result.out);
    const bool same =
        !addresses.isEmpty() && std::all_of(addresses.begin(), addresses.end(),
                                            [&](const QString& a) { return githubSlugOf(a) == slug; });
    if (same) co_return std::nullopt;
    co_return localized(QStringLiteral("адрес отправки origin ведёт не в этот репозиторий GitHub"));
}

} // namespace

QCoro::Task<TokenTest> testToken() {
    QString path = QStringLiteral("/user");
    const GitHub::Answer answer = co_await GitHub::api(std::move(path));
    if (answer.status == 401) co_return TokenTest{false, localized(QStringLiteral("Неверный пароль"))};
    if (answer.status == 200 && answer.json && answer.json->isObject()) {
        const QJsonValue login = answer.json->toObject().value(QStringLiteral("login"));
        if (login.isString())
            co_return TokenTest{true, localized(QStringLiteral("Работает")) + QStringLiteral(": ") +
                                          login.toString()};
    }
    co_return TokenTest{false, localized(QStringLiteral("Ошибка")) + QLatin1Char(' ') +
                                   QString::number(answer.status)};
}

QCoro::Task<std::optional<QString>> pushAll(QList<Source> sources, Engine& engine) {
    const GitHub::Listing listing = co_await GitHub::listOwnRepos();
    QStringList failures;
    switch (listing.outcome) {
    case GitHub::Listing::Outcome::noKey:
        co_return localized(QStringLiteral("Нужен ключ"));
    case GitHub::Listing::Outcome::unreachable:
        co_return localized(QStringLiteral("Нет связи с GitHub"));
    case GitHub::Listing::Outcome::failed:
        co_return localized(QStringLiteral("Ошибка")) + QLatin1Char(' ') + QString::number(listing.status);
    case GitHub::Listing::Outcome::incomplete:
        // The repositories seen are still pushed; the others must not pass for backed up.
        failures.append(localized(QStringLiteral("GitHub отдал список репозиториев не полностью")));
        break;
    case GitHub::Listing::Outcome::complete:
        break;
    }

    const Environment env = pushEnvironment();
    const QStringList repos = gitRepos(sources);
    for (const QString& repo : repos) {
        const QString name = Paths::lastComponent(repo);
        const GitRun origin = co_await originAddress(repo);
        if (origin.timedOut) {
            failures.append(name + QStringLiteral(": ") + origin.failure());
            continue;
        }
        if (!origin.succeeded()) continue;
        const QString address = origin.result.out.trimmed();
        const std::optional<QString> slug = githubSlugOf(address);
        if (!slug) {
            // An address that is not known to lead to GitHub is not pushed to; when it names a private
            // repository of the account, that repository must not pass for backed up.
            const std::optional<QString> named = namedSlug(address);
            if (named && listing.repos.value(*named, false))
                failures.append(name + QStringLiteral(": ") +
                                localized(QStringLiteral("адрес origin не похож на адрес GitHub")));
            continue;
        }
        // Public repositories and those of other accounts are never pushed.
        if (!listing.repos.value(*slug, false)) continue;
        if (const std::optional<QString> refusal = co_await pushAddressRefusal(repo, *slug, env)) {
            failures.append(name + QStringLiteral(": ") + *refusal);
            continue;
        }
        emit engine.settingsChanged();
        const QStringList branchesPush{QStringLiteral("-C"),      repo,
                                       QStringLiteral("push"),    QStringLiteral("--all"),
                                       QStringLiteral("--quiet"), QStringLiteral("origin")};
        const GitRun branches = co_await git(branchesPush, env, gitTimeouts().push);
        if (!branches.succeeded()) {
            failures.append(name + QStringLiteral(": ") + branches.failure());
            continue;
        }
        const QStringList tagsPush{QStringLiteral("-C"),      repo,
                                   QStringLiteral("push"),    QStringLiteral("--tags"),
                                   QStringLiteral("--quiet"), QStringLiteral("origin")};
        const GitRun tags = co_await git(tagsPush, env, gitTimeouts().push);
        if (!tags.succeeded()) failures.append(name + QStringLiteral(": ") + tags.failure());
    }
    if (failures.isEmpty()) co_return std::nullopt;
    co_return failures.mid(0, 3).join(QStringLiteral("; "));
}

} // namespace GitHubPush
