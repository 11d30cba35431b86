#include "app/backup/Services.h"

#include "app/backup/Services/WebAndGit.h"
#include "app/common/Keychain.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

using namespace ServiceCommon;

namespace {

const QString kGit = QStringLiteral("/usr/bin/git");

GitTimeouts& gitLimits() {
    static GitTimeouts timeouts;
    return timeouts;
}

} // namespace

namespace ServiceCommon {

QCoro::Task<GitRun> git(QStringList arguments, Environment env, std::chrono::milliseconds timeout) {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point started = Steady::now();
    // Temporaries stay out of co_await expressions: GCC 12 may destroy them twice there.
    ExecOptions options{.env = std::move(env), .timeout = std::chrono::duration<double>(timeout).count()};
    RunResult result = co_await exec(kGit, std::move(arguments), std::move(options));
    // The runner ends a child that outlives its time with a signal, so it cannot end well after that.
    const bool timedOut = result.code != 0 && Steady::now() - started >= timeout;
    co_return GitRun{std::move(result), timedOut};
}

QCoro::Task<GitRun> originAddress(QString repository) {
    const QStringList arguments{QStringLiteral("-C"), repository, QStringLiteral("remote"),
                                QStringLiteral("get-url"), QStringLiteral("origin")};
    Environment env = readEnvironment();
    GitRun run = co_await git(arguments, std::move(env), gitLimits().read);
    co_return run;
}

} // namespace ServiceCommon

namespace GitHub {

namespace {

// Where the interface answers; tests move it to a loopback fake.
Http::Service& current() {
    static Http::Service service{QUrl(QStringLiteral("https://api.github.com"))};
    return service;
}

struct Reply {
    enum class Reach { noToken, noAnswer, answered };
    Reach reach = Reach::noAnswer;
    Answer answer;
};

[[nodiscard]] QCoro::Task<Reply> call(QString path) {
    const std::optional<QString> token = Keychain::getText(KeychainAccount::gitHubToken);
    if (!token || !headerSafe(*token)) co_return Reply{Reply::Reach::noToken, {}};
    const QUrl url = current().address(path);
    if (!path.startsWith(QLatin1Char('/')) || !url.isValid()) co_return Reply{Reply::Reach::noAnswer, {}};

    Http::Request request;
    request.url = url;
    request.headers = {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.github+json")},
    };
    request.timeout = current().timeout;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return Reply{Reply::Reach::noAnswer, {}};
    co_return Reply{Reply::Reach::answered, Answer{response.status, parseJson(response.body)}};
}

} // namespace

const Http::Service& service() {
    return current();
}
void setService(Http::Service service) {
    current() = std::move(service);
}
QString webHost() {
    return QStringLiteral("github.com");
}

QCoro::Task<Answer> api(QString path) {
    const Reply reply = co_await call(std::move(path));
    co_return reply.answer;
}

QCoro::Task<Listing> listOwnRepos() {
    constexpr int pageSize = 100;
    constexpr int lastPage = 20;
    Listing listing;
    for (int page = 1; page <= lastPage; ++page) {
        QString path =
            QStringLiteral("/user/repos?affiliation=owner&per_page=100&page=") + QString::number(page);
        const Reply reply = co_await call(std::move(path));
        const std::optional<QJsonValue>& json = reply.answer.json;
        const std::optional<Page> items =
            reply.reach == Reply::Reach::answered && reply.answer.status == 200 && json ? readPage(*json)
                                                                                        : std::nullopt;
        if (!items) {
            listing.status = reply.answer.status;
            if (page > 1)
                listing.outcome = Listing::Outcome::incomplete;
            else if (reply.reach == Reply::Reach::noToken || reply.answer.status == 401)
                listing.outcome = Listing::Outcome::noKey;
            else if (reply.reach == Reply::Reach::noAnswer)
                listing.outcome = Listing::Outcome::unreachable;
            else
                listing.outcome = Listing::Outcome::failed;
            co_return listing;
        }
        listing.repos.insert(items->repos);
        if (items->entries < pageSize) break;
    }
    listing.outcome = Listing::Outcome::complete;
    co_return listing;
}

std::optional<Page> readPage(const QJsonValue& json) {
    const QJsonArray items = json.isArray() ? json.toArray() : QJsonArray();
    const bool listed = json.isArray() && std::all_of(items.begin(), items.end(),
                                                      [](const QJsonValue& item) { return item.isObject(); });
    if (!listed) return std::nullopt;
    Page page;
    page.entries = items.size();
    for (const QJsonValue& item : items) {
        const QJsonObject repo = item.toObject();
        const QJsonValue name = repo.value(QStringLiteral("full_name"));
        if (!name.isString()) continue;
        const QJsonValue isPrivate = repo.value(QStringLiteral("private"));
        page.repos.insert(name.toString().toLower(), isPrivate.isBool() && isPrivate.toBool());
    }
    return page;
}

QCoro::Task<std::optional<Repos>> ownRepos() {
    const Listing listing = co_await listOwnRepos();
    if (listing.outcome == Listing::Outcome::complete || listing.outcome == Listing::Outcome::incomplete)
        co_return listing.repos;
    co_return std::nullopt;
}

} // namespace GitHub

QStringList gitRepos(const QList<Source>& sources) {
    const auto isRepo = [](const QString& path) { return QFileInfo::exists(path + QStringLiteral("/.git")); };
    QStringList repos;
    for (const Source& source : sources) {
        if (isRepo(source.path)) {
            repos.append(source.path);
            continue;
        }
        QStringList names =
            QDir(source.path)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            if (name.startsWith(QLatin1Char('.'))) continue;
            const QString child = source.path + QLatin1Char('/') + name;
            if (isRepo(child)) repos.append(child);
        }
    }
    return repos;
}

namespace {

// "owner/name" from the path part of a remote: slashes and colons trimmed, a final ".git" dropped,
// then exactly two segments that GitHub allows as an owner and a repository name.
[[nodiscard]] std::optional<QString> slugFromPath(const QString& path) {
    QString slug = trimmedOf(path, QStringLiteral(":/"));
    if (slug.endsWith(QStringLiteral(".git"))) slug.chop(4);
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*/([A-Za-z0-9._-]+)$"));
    const QRegularExpressionMatch match = form.match(slug);
    if (!match.hasMatch()) return std::nullopt;
    const QString name = match.captured(1);
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) return std::nullopt;
    return slug.toLower();
}

bool isGitHubHost(const QString& host, bool overSsh) {
    if (host.compare(GitHub::webHost(), Qt::CaseInsensitive) == 0) return true;
    // GitHub's SSH service on port 443, for networks that close port 22.
    return overSsh && host.compare(QStringLiteral("ssh.") + GitHub::webHost(), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QString> githubSlugOf(const QString& remote) {
    const QString text = remote.trimmed();
    if (text.contains(QStringLiteral("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        // Only transports that prove the server is GitHub: the repository is private.
        static const QStringList schemes = {QStringLiteral("https"), QStringLiteral("ssh"),
                                            QStringLiteral("git+ssh"), QStringLiteral("ssh+git")};
        if (!url.isValid() || !schemes.contains(url.scheme()) ||
            !isGitHubHost(url.host(), url.scheme() != QStringLiteral("https")) || url.hasQuery() ||
            url.hasFragment())
            return std::nullopt;
        return slugFromPath(url.path(QUrl::FullyDecoded));
    }
    // git's scp-like form, [user@]host:path, which it takes only when no slash comes before the colon.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (colon <= 0 || (slash >= 0 && slash < colon)) return std::nullopt;
    const QString hostPart = text.left(colon);
    if (!isGitHubHost(hostPart.mid(hostPart.lastIndexOf(QLatin1Char('@')) + 1), true)) return std::nullopt;
    return slugFromPath(text.mid(colon + 1));
}

const GitTimeouts& gitTimeouts() {
    return gitLimits();
}
void setGitTimeouts(GitTimeouts timeouts) {
    gitLimits() = timeouts;
}

QCoro::Task<std::optional<QString>> githubSlug(QString repository) {
    const GitRun origin = co_await originAddress(std::move(repository));
    if (!origin.succeeded()) co_return std::nullopt;
    co_return githubSlugOf(origin.result.out.trimmed());
}
