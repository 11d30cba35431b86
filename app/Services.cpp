#include "Services.h"

#include "Clock.h"
#include "Engine.h"
#include "Json.h"
#include "Keychain.h"
#include "L10n.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const QString kGit = QStringLiteral("/usr/bin/git");
// git calls that only read the repository; a push gets longer.
constexpr double kGitTimeout = 120;
constexpr double kPushTimeout = 1800;

const QString kTelegramToken = QStringLiteral("telegram-token");
const QString kGitHubToken = QStringLiteral("github-token");

const QString kPublicMark = QStringLiteral("🌐");
const QString kKeyMark = QStringLiteral("🔑");

// The base address and the path as one address text; a base with a final slash gives no double one.
QString joined(const QUrl& base, const QString& path) {
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text + path;
}

// A secret that goes into a header must be one line of printable text, else it could end the
// header early and add others.
bool headerSafe(const QString& secret) {
    if (secret.isEmpty()) return false;
    return std::none_of(secret.begin(), secret.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The body as JSON when its top level is an object or an array.
std::optional<QJsonValue> parseJson(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

QStringList nonEmptyLines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString lastComponent(const QString& path) {
    return trimmedOf(path, QStringLiteral("/")).section(QLatin1Char('/'), -1);
}

// Our own environment for git calls that only read; git never waits for a typed password.
Environment readEnvironment() {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        env.insert(name, system.value(name));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    return env;
}

// A closed environment for pushes; the SSH agent stays reachable for remotes over SSH.
Environment pushEnvironment() {
    Environment env{
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
        {QStringLiteral("HOME"), Paths::home()},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin")},
    };
    if (qEnvironmentVariableIsSet("SSH_AUTH_SOCK"))
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), qEnvironmentVariable("SSH_AUTH_SOCK"));
    return env;
}

// Where the outside web interfaces answer; tests move them to loopback fakes.
struct WebServices {
    WebService telegram{QUrl(QStringLiteral("https://api.telegram.org"))};
    WebService github{QUrl(QStringLiteral("https://api.github.com"))};
    WebService r2{QUrl(QStringLiteral("https://api.cloudflare.com"))};
};

WebServices& webServices() {
    static WebServices services;
    return services;
}

QCoro::Task<RunResult> git(QStringList arguments, Environment env, double timeout) {
    // Temporaries stay out of co_await expressions: GCC 12 may destroy them twice there.
    ExecOptions options{.env = std::move(env), .timeout = timeout};
    RunResult result = co_await exec(kGit, std::move(arguments), std::move(options));
    co_return result;
}

} // namespace

// ---- Telegram ----

namespace Telegram {

namespace {

WebService& current() {
    return webServices().telegram;
}

QString trimBlanks(const QString& text) {
    return trimmedOf(text, QStringLiteral(" \t"));
}

// The token stands in the path: characters that would end the path or the segment are refused, so
// the token can neither leave the path nor reach another address of the host.
std::optional<QUrl> sendAddress(const QString& token) {
    static const QRegularExpression unsafe(QStringLiteral("[/?#%\\\\\\s]"));
    if (token.isEmpty() || token.contains(unsafe)) return std::nullopt;
    const QUrl url(joined(current().base, QStringLiteral("/bot") + token + QStringLiteral("/sendMessage")),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QCoro::Task<> deliver(Http::Request request, std::function<void(bool)> completion) {
    const Http::Response response = co_await Http::send(std::move(request));
    // The body is not read: only the status says whether the message was taken.
    const bool accepted = !response.error && response.status == 200;
    if (completion) completion(accepted);
}

} // namespace

const WebService& service() {
    return current();
}
void setService(WebService service) {
    current() = std::move(service);
}

void send(const QString& text, std::function<void(bool accepted)> completion) {
    const QString chat = trimBlanks(Engine::shared().settings().telegramChatId);
    const std::optional<QString> token = Keychain::getText(kTelegramToken);
    const std::optional<QUrl> url = token ? sendAddress(*token) : std::nullopt;
    if (chat.isEmpty() || !url) {
        if (completion) completion(false);
        return;
    }
    // The chat goes out as a string also when it is a number: group chats are negative.
    const QJsonObject body{{QStringLiteral("chat_id"), chat}, {QStringLiteral("text"), text}};
    Http::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = *url;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.body = Json::write(body, Json::Compact);
    request.timeout = current().timeout;
    // The task keeps itself alive until the answer.
    (void)deliver(std::move(request), std::move(completion));
}

} // namespace Telegram

// ---- GitHub ----

namespace GitHub {

namespace {

WebService& current() {
    return webServices().github;
}

struct Reply {
    enum class Reach { noToken, noAnswer, answered };
    Reach reach = Reach::noAnswer;
    Answer answer;
};

QCoro::Task<Reply> call(QString path) {
    const std::optional<QString> token = Keychain::getText(kGitHubToken);
    if (!token || !headerSafe(*token)) co_return Reply{Reply::Reach::noToken, {}};
    const QUrl url(joined(current().base, path), QUrl::StrictMode);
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

const WebService& service() {
    return current();
}
void setService(WebService service) {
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
std::optional<QString> slugFromPath(const QString& path) {
    QString slug = trimmedOf(path, QStringLiteral(":/"));
    if (slug.endsWith(QStringLiteral(".git"))) slug.chop(4);
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*/([A-Za-z0-9._-]+)$"));
    const QRegularExpressionMatch match = form.match(slug);
    if (!match.hasMatch()) return std::nullopt;
    const QString name = match.captured(1);
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) return std::nullopt;
    return slug.toLower();
}

bool isGitHubHost(const QString& host) {
    return host.compare(GitHub::webHost(), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QString> githubSlugOf(const QString& remote) {
    const QString text = remote.trimmed();
    if (text.contains(QStringLiteral("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        // Only transports that prove the server is GitHub: the repository is private.
        static const QStringList schemes = {QStringLiteral("https"), QStringLiteral("ssh"),
                                            QStringLiteral("git+ssh"), QStringLiteral("ssh+git")};
        if (!url.isValid() || !schemes.contains(url.scheme()) || !isGitHubHost(url.host()) ||
            url.hasQuery() || url.hasFragment())
            return std::nullopt;
        return slugFromPath(url.path(QUrl::FullyDecoded));
    }
    // git's scp-like form, [user@]host:path, which it takes only when no slash comes before the colon.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (colon <= 0 || (slash >= 0 && slash < colon)) return std::nullopt;
    const QString hostPart = text.left(colon);
    if (!isGitHubHost(hostPart.mid(hostPart.lastIndexOf(QLatin1Char('@')) + 1))) return std::nullopt;
    return slugFromPath(text.mid(colon + 1));
}

QCoro::Task<std::optional<QString>> githubSlug(QString repository) {
    const QStringList arguments{QStringLiteral("-C"), repository, QStringLiteral("remote"),
                                QStringLiteral("get-url"), QStringLiteral("origin")};
    Environment env = readEnvironment();
    const RunResult result = co_await git(arguments, std::move(env), kGitTimeout);
    if (result.code != 0) co_return std::nullopt;
    co_return githubSlugOf(result.out.trimmed());
}

namespace GitHubPush {

namespace {

// git pushes to every push address of the remote; each must lead to the same GitHub repository as
// the address the slug came from. None when they do, else why not.
QCoro::Task<std::optional<QString>> pushAddressRefusal(QString repository, QString slug, Environment env) {
    const QStringList arguments{QStringLiteral("-C"),     repository,
                                QStringLiteral("remote"), QStringLiteral("get-url"),
                                QStringLiteral("--push"), QStringLiteral("--all"),
                                QStringLiteral("origin")};
    const RunResult result = co_await git(arguments, std::move(env), kGitTimeout);
    if (result.code != 0) co_return result.shortError();
    const QStringList addresses = nonEmptyLines(result.out);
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
        const std::optional<QString> slug = co_await githubSlug(repo);
        // Public repositories and those of other accounts are never pushed.
        if (!slug || !listing.repos.value(*slug, false)) continue;
        const QString name = lastComponent(repo);
        if (const std::optional<QString> refusal = co_await pushAddressRefusal(repo, *slug, env)) {
            failures.append(name + QStringLiteral(": ") + *refusal);
            continue;
        }
        emit engine.settingsChanged();
        const QStringList branchesPush{QStringLiteral("-C"),      repo,
                                       QStringLiteral("push"),    QStringLiteral("--all"),
                                       QStringLiteral("--quiet"), QStringLiteral("origin")};
        const RunResult branches = co_await git(branchesPush, env, kPushTimeout);
        if (branches.code != 0) {
            failures.append(name + QStringLiteral(": ") + branches.shortError());
            continue;
        }
        const QStringList tagsPush{QStringLiteral("-C"),      repo,
                                   QStringLiteral("push"),    QStringLiteral("--tags"),
                                   QStringLiteral("--quiet"), QStringLiteral("origin")};
        const RunResult tags = co_await git(tagsPush, env, kPushTimeout);
        if (tags.code != 0) failures.append(name + QStringLiteral(": ") + tags.shortError());
    }
    if (failures.isEmpty()) co_return std::nullopt;
    co_return failures.mid(0, 3).join(QStringLiteral("; "));
}

} // namespace GitHubPush

// ---- Secret-leak guard ----

namespace Guard {

const QStringList& patterns() {
    static const QStringList list = {
        QStringLiteral("AKIA[0-9A-Z]{16}"),
        QStringLiteral("sk-ant-[A-Za-z0-9_-]{20,}"),
        QStringLiteral("sk-(proj-)?[A-Za-z0-9]{32,}"),
        QStringLiteral("gh[pousr]_[A-Za-z0-9]{36}"),
        QStringLiteral("github_pat_[A-Za-z0-9_]{40,}"),
        QStringLiteral("xox[baprs]-[A-Za-z0-9-]{10,}"),
        QStringLiteral("AIza[0-9A-Za-z_-]{35}"),
        QStringLiteral("-----BEGIN ([A-Z]+ )?PRIVATE KEY-----"),
        QStringLiteral("[0-9]{8,10}:AA[A-Za-z0-9_-]{33}"),
    };
    return list;
}

namespace {

// The tracked files of one repository that look like they hold a credential, sorted, at most five.
QCoro::Task<QStringList> suspiciousFiles(QString repository) {
    QStringList files;
    // Tracked files of the working tree; binary files, lock files and minified scripts left out.
    const QStringList search{QStringLiteral("-C"),
                             repository,
                             QStringLiteral("grep"),
                             QStringLiteral("-I"),
                             QStringLiteral("-l"),
                             QStringLiteral("-E"),
                             patterns().join(QLatin1Char('|')),
                             QStringLiteral("--"),
                             QStringLiteral("."),
                             QStringLiteral(":!*.lock"),
                             QStringLiteral(":!*lock.json"),
                             QStringLiteral(":!*.min.js")};
    const Environment env = readEnvironment();
    const RunResult grep = co_await git(search, env, kGitTimeout);
    // git answers 1 when nothing matches; any other failure counts the same.
    if (grep.code == 0) files += nonEmptyLines(grep.out);

    const QStringList listing{QStringLiteral("-C"), repository, QStringLiteral("ls-files")};
    const RunResult tracked = co_await git(listing, env, kGitTimeout);
    for (const QString& path : nonEmptyLines(tracked.out)) {
        const QString file = path.section(QLatin1Char('/'), -1);
        if (file.startsWith(QStringLiteral(".env")) && !file.contains(QStringLiteral("example")) &&
            !file.contains(QStringLiteral("sample")))
            files.append(path);
    }
    files.removeDuplicates();
    std::sort(files.begin(), files.end());
    co_return files.mid(0, 5);
}

} // namespace

QCoro::Task<> scan(Engine& engine) {
    QStringList publicAlerts;
    QStringList news;
    // Without an answer the earlier public-repository alerts still stand.
    bool keepPublic = false;
    std::optional<QStringList> baseline;

    if (Keychain::getText(kGitHubToken)) {
        const GitHub::Listing listing = co_await GitHub::listOwnRepos();
        // A listing cut short would make the repositories it missed look newly public later.
        if (listing.outcome == GitHub::Listing::Outcome::complete) {
            QStringList open;
            for (auto it = listing.repos.cbegin(); it != listing.repos.cend(); ++it)
                if (!it.value()) open.append(it.key());
            std::sort(open.begin(), open.end());
            const std::optional<QStringList>& known = engine.settings().knownPublicRepos;
            if (!known) {
                // What is public at the first listing was public on purpose.
                baseline = open;
            } else {
                for (const QString& name : open) {
                    if (known->contains(name)) continue;
                    const QString alert =
                        kPublicMark + QLatin1Char(' ') +
                        fillPlaceholders(localized(QStringLiteral("Новый открытый репозиторий: %@")), {name});
                    publicAlerts.append(alert);
                    news.append(alert);
                }
            }
        } else {
            keepPublic = true;
        }
    }

    QList<Source> code;
    for (const Source& source : engine.settings().sources)
        if (source.enabled && source.kind == SourceKind::code) code.append(source);
    QStringList keyAlerts;
    const QStringList repos = gitRepos(code);
    for (const QString& repo : repos) {
        const QString name = lastComponent(repo);
        const QStringList files = co_await suspiciousFiles(repo);
        for (const QString& file : files)
            keyAlerts.append(kKeyMark + QLatin1Char(' ') +
                             fillPlaceholders(localized(QStringLiteral("Похоже на ключ: %@")),
                                              {name + QLatin1Char('/') + file}));
    }

    // The alerts as they stand now: others may have raised or dismissed some during the scan.
    Settings settings = engine.settings();
    QStringList alerts;
    QStringList earlierPublic;
    for (const QString& line : std::as_const(settings.alerts)) {
        if (line.startsWith(kPublicMark))
            earlierPublic.append(line);
        else if (!line.startsWith(kKeyMark))
            alerts.append(line);
    }
    alerts += keepPublic ? earlierPublic : publicAlerts;
    for (const QString& alert : std::as_const(keyAlerts))
        if (!settings.alerts.contains(alert)) news.append(alert);
    alerts += keyAlerts;

    settings.alerts = alerts;
    settings.lastSecurityScan = Clock::shared().now();
    if (baseline && !settings.knownPublicRepos) settings.knownPublicRepos = baseline;
    engine.setSettings(settings);

    if (!news.isEmpty())
        Telegram::send(QStringLiteral("⚠️ ") + appName() + QStringLiteral(" — ") +
                       localized(QStringLiteral("Безопасность")) + QLatin1Char('\n') +
                       news.mid(0, 10).join(QLatin1Char('\n')));
}

} // namespace Guard

// ---- R2 bucket lock ----

namespace R2Lock {

namespace {

WebService& current() {
    return webServices().r2;
}

const QString kStorageDomain = QStringLiteral("r2.cloudflarestorage.com");

// One request to the lock address; the answer's body when it is a JSON object. The status does not
// count: Cloudflare says in the body whether it worked.
QCoro::Task<std::optional<QJsonObject>> lockCall(QUrl address, QString token, QByteArray method,
                                                 QByteArray body) {
    Http::Request request;
    request.method = std::move(method);
    request.url = std::move(address);
    request.headers = {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
    };
    request.body = std::move(body);
    request.timeout = current().timeout;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return std::nullopt;
    const std::optional<QJsonValue> json = parseJson(response.body);
    if (!json || !json->isObject()) co_return std::nullopt;
    co_return json->toObject();
}

bool succeeded(const std::optional<QJsonObject>& answer) {
    if (!answer) return false;
    const QJsonValue success = answer->value(QStringLiteral("success"));
    return success.isBool() && success.toBool();
}

} // namespace

const WebService& service() {
    return current();
}
void setService(WebService service) {
    current() = std::move(service);
}

QCoro::Task<std::optional<QString>> apply(Place place, QString apiToken, int days) {
    const QString endpointError = localized(QStringLiteral("Адрес (endpoint)")) + QLatin1Char('?');
    const QUrl endpoint(place.endpoint, QUrl::StrictMode);
    const QString host = endpoint.host();
    const QString ending = QLatin1Char('.') + kStorageDomain;
    if (!endpoint.isValid() || host.isEmpty() || !host.endsWith(ending)) co_return endpointError;
    // R2's own name rules; whatever else would change the request path.
    static const QRegularExpression accountForm(QStringLiteral("^[0-9a-f]{32}$"));
    static const QRegularExpression bucketForm(QStringLiteral("^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$"));
    const QString account = host.chopped(ending.size());
    if (!accountForm.match(account).hasMatch()) co_return endpointError;
    if (!bucketForm.match(place.bucket).hasMatch())
        co_return localized(QStringLiteral("Бакет")) + QLatin1Char('?');

    const QUrl address(joined(current().base, QStringLiteral("/client/v4/accounts/") +
                                                  QString::fromLatin1(QUrl::toPercentEncoding(account)) +
                                                  QStringLiteral("/r2/buckets/") +
                                                  QString::fromLatin1(QUrl::toPercentEncoding(place.bucket)) +
                                                  QStringLiteral("/lock")),
                       QUrl::StrictMode);
    if (!address.isValid()) co_return QStringLiteral("url");
    const QString rejected = localized(QStringLiteral("Токен Cloudflare не подошёл"));
    if (!headerSafe(apiToken)) co_return rejected;

    QByteArray get = QByteArrayLiteral("GET");
    QByteArray noBody;
    const std::optional<QJsonObject> current =
        co_await lockCall(address, apiToken, std::move(get), std::move(noBody));
    if (!succeeded(current)) co_return rejected;

    const QByteArray body = rulesBody(*current, place.prefix, days);
    QByteArray put = QByteArrayLiteral("PUT");
    const std::optional<QJsonObject> answer = co_await lockCall(address, apiToken, std::move(put), body);
    if (succeeded(answer)) co_return std::nullopt;
    co_return localized(QStringLiteral("Ошибка"));
}

QByteArray rulesBody(const QJsonObject& current, const QString& prefix, int days) {
    const QString trimmed = trimmedOf(prefix, QStringLiteral("/"));
    const QString idBase = QStringLiteral("arkel-") +
                           (trimmed.isEmpty() ? QStringLiteral("root") : QString(trimmed).replace('/', '-'));
    const QString prefixBase = trimmed.isEmpty() ? QString() : trimmed + QLatin1Char('/');
    const QStringList locked = {QStringLiteral("config"), QStringLiteral("keys/"), QStringLiteral("data/"),
                                QStringLiteral("snapshots/")};
    const auto ruleId = [&](const QString& folder) {
        return idBase + QLatin1Char('-') + trimmedOf(folder, QStringLiteral("/"));
    };
    QStringList ownIds;
    for (const QString& folder : locked)
        ownIds.append(ruleId(folder));
    ownIds.append(ruleId(QStringLiteral("index/")));

    QJsonArray rules;
    const QJsonValue result = current.value(QStringLiteral("result"));
    const QJsonValue existing =
        result.isObject() ? result.toObject().value(QStringLiteral("rules")) : QJsonValue();
    if (existing.isArray()) {
        const QJsonArray list = existing.toArray();
        for (const QJsonValue& rule : list) {
            const QJsonValue id = rule.toObject().value(QStringLiteral("id"));
            if (!ownIds.contains(id.isString() ? id.toString() : QString())) rules.append(rule);
        }
    }
    if (days >= 1) {
        const qint64 maxAge = static_cast<qint64>(days) * 86'400;
        for (const QString& folder : locked)
            rules.append(QJsonObject{
                {QStringLiteral("id"), ruleId(folder)},
                {QStringLiteral("enabled"), true},
                {QStringLiteral("prefix"), prefixBase + folder},
                {QStringLiteral("condition"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Age")},
                                                          {QStringLiteral("maxAgeSeconds"), maxAge}}},
            });
    }

    return Json::write(QJsonObject{{QStringLiteral("rules"), rules}}, Json::Compact);
}

} // namespace R2Lock
