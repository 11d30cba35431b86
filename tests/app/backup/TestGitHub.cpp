#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Uuid.h"
#include "tests/GitFixture.h"
#include "tests/WebFake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

#include <sys/stat.h>

namespace {

const QString kToken = QStringLiteral("tok-1");

struct Repo {
    QString fullName;
    bool isPrivate = true;
};

// The repository list of GitHub's REST interface, paged as GitHub pages it.
class FakeGitHub {
public:
    FakeGitHub() {
        web.setHandler([this](const WebRequest& request) -> WebAnswer {
            if (request.path() == "/user") return user;
            if (request.path() != "/user/repos") return {404, R"({"message":"Not Found"})"};
            const QUrlQuery query(QString::fromUtf8(request.query()));
            const int page = query.queryItemValue(QStringLiteral("page")).toInt();
            if (page == failPage) return failure;
            QJsonArray items;
            for (qsizetype i = (page - 1) * 100; i < repos.size() && i < page * 100; ++i)
                items.append(QJsonObject{{"full_name", repos[i].fullName}, {"private", repos[i].isPrivate}});
            return {200, QJsonDocument(items).toJson()};
        });
    }
    // Owners with n repositories named owner/r<i>.
    void fill(int n, bool isPrivate = true) {
        repos.clear();
        for (int i = 0; i < n; ++i)
            repos.append({QStringLiteral("owner/r%1").arg(i), isPrivate});
    }
    qsizetype pagesAsked() const {
        qsizetype n = 0;
        for (const WebRequest& r : web.requests())
            n += r.path() == "/user/repos";
        return n;
    }

    WebFake web;
    QList<Repo> repos;
    int failPage = 0;
    WebAnswer failure{500, R"({"message":"Server Error"})"};
    WebAnswer user{200, R"({"login":"octo"})"};
};

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

Q_DECLARE_METATYPE(WebAnswer)
Q_DECLARE_METATYPE(GitHub::Listing::Outcome)

class TestGitHub : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    std::unique_ptr<FakeGitHub> m_github;
    std::unique_ptr<QTemporaryDir> m_root;

    QString root() const { return m_root->path(); }
    QString bareRoot() const { return root() + QStringLiteral("/remote"); }
    QString bare(const QString& slug) const {
        return bareRoot() + QLatin1Char('/') + slug + QStringLiteral(".git");
    }
    QString code() const { return root() + QStringLiteral("/code"); }

    // A working repository in the code folder with two branches and a tag, whose origin is `url`.
    // Pushes over SSH reach the bare repositories below remote/ through a stand-in for ssh.
    void makeWork(const QString& name, const QString& url, const QStringList& pushUrls = {}) {
        using namespace GitFixture;
        const QString dir = code() + QLatin1Char('/') + name;
        QVERIFY(GitFixture::init(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/main.txt"), "main\n"));
        QVERIFY(commitAll(dir));
        QVERIFY(git(dir, {"tag", "v1"}));
        QVERIFY(git(dir, {"checkout", "-q", "-b", "feature"}));
        QVERIFY(commitAll(dir, QStringLiteral("feature")));
        QVERIFY(git(dir, {"remote", "add", "origin", url}));
        for (const QString& pushUrl : pushUrls)
            QVERIFY(git(dir, {"config", "--add", "remote.origin.pushurl", pushUrl}));
        QVERIFY(git(dir, {"config", "core.sshCommand", root() + QStringLiteral("/fake-ssh ") + bareRoot()}));
        // Options such as a port go to the stand-in as they would to OpenSSH.
        QVERIFY(git(dir, {"config", "ssh.variant", "ssh"}));
    }
    std::optional<QString> pushAll() {
        const QList<Source> sources{Source{newUuid(), code(), SourceKind::code, true}};
        return await(GitHubPush::pushAll(sources, Engine::shared()));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.github.test");
        QVERIFY(Keychain::isTestService());
    }

    void init() {
        setGitTimeouts({});
        m_github = std::make_unique<FakeGitHub>();
        GitHub::setService({m_github->web.url()});
        QVERIFY(Keychain::set(kToken, KeychainAccount::gitHubToken));
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(bareRoot()));
        // ssh as git runs it: options, the host, then the command, which runs in remote/ (paths of
        // ssh:// addresses are absolute there). With the file ssh-hang beside remote/ it waits for
        // ever, as a server that never answers.
        QVERIFY(writeFile(root() + QStringLiteral("/fake-ssh"), R"(#!/bin/sh
root=$1; shift
for a; do last=$a; done
last=$(printf '%s' "$last" | sed "s#'/#'#")
env > "$root/../ssh-env"
[ -e "$root/../ssh-hang" ] && exec cat > /dev/null
cd "$root" && exec /bin/sh -c "$last"
)"));
        QVERIFY(
            QFile::setPermissions(root() + QStringLiteral("/fake-ssh"), QFile::ReadOwner | QFile::ExeOwner));
    }

    void cleanupTestCase() { (void)Keychain::set(QString(), KeychainAccount::gitHubToken); }

    // ---- REST client ----

    void apiSendsTheTokenAndAccept() {
        m_github->user = {200, R"({"login":"octo"})"};
        const GitHub::Answer answer = await(GitHub::api(QStringLiteral("/user?x=1")));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.json && answer.json->isObject());
        QCOMPARE(m_github->web.requests().size(), 1);
        const WebRequest& request = m_github->web.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/user?x=1"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
    }

    void apiAnswers_data() {
        QTest::addColumn<WebAnswer>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("json");
        QTest::newRow("object") << WebAnswer{200, R"({"login":"a"})"} << 200 << "object";
        QTest::newRow("array") << WebAnswer{200, "[1,2]"} << 200 << "array";
        QTest::newRow("error status keeps its body")
            << WebAnswer{404, R"({"message":"x"})"} << 404 << "object";
        QTest::newRow("body not JSON") << WebAnswer{200, "<html>"} << 200 << "none";
        QTest::newRow("a bare number") << WebAnswer{200, "3"} << 200 << "none";
        QTest::newRow("empty body") << WebAnswer{502, {}} << 502 << "none";
    }
    void apiAnswers() {
        QFETCH(WebAnswer, reply);
        QFETCH(int, status);
        QFETCH(QString, json);
        m_github->user = reply;
        const GitHub::Answer answer = await(GitHub::api(QStringLiteral("/user")));
        QCOMPARE(answer.status, status);
        const QString kind = !answer.json ? "none" : answer.json->isObject() ? "object" : "array";
        QCOMPARE(kind, json);
    }

    void apiWithoutAnswer_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("no token") << "no token";
        QTest::newRow("token with a line break") << "header break";
        QTest::newRow("time-out") << "silent";
        QTest::newRow("nobody listening") << "closed";
    }
    void apiWithoutAnswer() {
        QFETCH(QString, way);
        QUrl base = m_github->web.url();
        if (way == "no token") QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        if (way == "header break")
            QVERIFY(Keychain::set(kToken + "\r\nX-Other: 1", KeychainAccount::gitHubToken));
        if (way == "silent") m_github->web.silence();
        if (way == "closed") m_github.reset();
        GitHub::setService({base, std::chrono::milliseconds(300)});
        const GitHub::Answer answer = await(GitHub::api(QStringLiteral("/user")));
        QCOMPARE(answer.status, 0);
        QVERIFY(!answer.json);
        if (m_github && way != "silent") QVERIFY(m_github->web.requests().isEmpty());
    }

    void ownReposPages_data() {
        QTest::addColumn<int>("owned");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("seen");
        QTest::newRow("none") << 0 << 1 << 0;
        QTest::newRow("one page") << 99 << 1 << 99;
        QTest::newRow("exactly 100") << 100 << 2 << 100;
        QTest::newRow("three pages") << 250 << 3 << 250;
        QTest::newRow("more than 2,000") << 2500 << 20 << 2000;
    }
    void ownReposPages() {
        QFETCH(int, owned);
        QFETCH(int, requests);
        QFETCH(int, seen);
        m_github->fill(owned);
        const std::optional<GitHub::Repos> repos = await(GitHub::ownRepos());
        QVERIFY(repos);
        QCOMPARE(repos->size(), seen);
        QCOMPARE(m_github->pagesAsked(), requests);
        const QByteArray first = m_github->web.requests().first().target;
        QCOMPARE(first, QByteArray("/user/repos?affiliation=owner&per_page=100&page=1"));
    }

    void ownReposEntries() {
        m_github->web.answer(200, R"([
            {"full_name":"Owner/Secret","private":true},
            {"full_name":"owner/open","private":false},
            {"full_name":"owner/odd","private":"yes"},
            {"name":"no-full-name","private":true},
            {"full_name":"OWNER/SECRET","private":false}
        ])");
        const std::optional<GitHub::Repos> repos = await(GitHub::ownRepos());
        QVERIFY(repos);
        const GitHub::Repos expected{{"owner/secret", false}, {"owner/open", false}, {"owner/odd", false}};
        QCOMPARE(*repos, expected);
    }

    void listingOutcomes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<GitHub::Listing::Outcome>("outcome");
        QTest::addColumn<int>("seen");
        using O = GitHub::Listing::Outcome;
        QTest::newRow("complete") << "" << O::complete << 150;
        QTest::newRow("no token") << "no token" << O::noKey << 0;
        QTest::newRow("token refused") << "401" << O::noKey << 0;
        QTest::newRow("no answer") << "silent" << O::unreachable << 0;
        QTest::newRow("server error") << "500" << O::failed << 0;
        QTest::newRow("not a list") << "object" << O::failed << 0;
        QTest::newRow("a later page fails") << "page 2" << O::incomplete << 100;
        QTest::newRow("a later page is not a list of objects") << "page 2 numbers" << O::incomplete << 100;
    }
    void listingOutcomes() {
        QFETCH(QString, setup);
        QFETCH(GitHub::Listing::Outcome, outcome);
        QFETCH(int, seen);
        m_github->fill(150);
        if (setup == "no token") QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        if (setup == "401")
            m_github->failPage = 1, m_github->failure = {401, R"({"message":"Bad credentials"})"};
        if (setup == "silent") m_github->web.silence();
        if (setup == "500") m_github->failPage = 1;
        if (setup == "object") m_github->failPage = 1, m_github->failure = {200, R"({"items":[]})"};
        if (setup == "page 2") m_github->failPage = 2;
        if (setup == "page 2 numbers") m_github->failPage = 2, m_github->failure = {200, "[1,2]"};
        GitHub::setService({m_github->web.url(), std::chrono::milliseconds(300)});

        const GitHub::Listing listing = await(GitHub::listOwnRepos());
        QCOMPARE(listing.outcome, outcome);
        QCOMPARE(listing.repos.size(), seen);
        // The plain listing keeps what the first pages gave and is empty-handed only without them.
        const std::optional<GitHub::Repos> repos = await(GitHub::ownRepos());
        QCOMPARE(repos.has_value(), seen > 0);
    }

    void testToken_data() {
        QTest::addColumn<WebAnswer>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        const QString error = localized(QStringLiteral("Ошибка"));
        QTest::newRow("works") << WebAnswer{200, R"({"login":"octo"})"} << true
                               << localized(QStringLiteral("Работает")) + ": octo";
        QTest::newRow("wrong token") << WebAnswer{401, R"({"message":"Bad credentials"})"} << false
                                     << localized(QStringLiteral("Неверный пароль"));
        QTest::newRow("no login") << WebAnswer{200, R"({"id":1})"} << false << error + " 200";
        QTest::newRow("login not text") << WebAnswer{200, R"({"login":7})"} << false << error + " 200";
        QTest::newRow("forbidden") << WebAnswer{403, R"({"login":"octo"})"} << false << error + " 403";
    }
    void testToken() {
        QFETCH(WebAnswer, reply);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        m_github->user = reply;
        const GitHubPush::TokenTest result = await(GitHubPush::testToken());
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.text, text);
    }

    void testTokenWithoutToken() {
        QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        const GitHubPush::TokenTest result = await(GitHubPush::testToken());
        QVERIFY(!result.ok);
        QCOMPARE(result.text, localized(QStringLiteral("Ошибка")) + " 0");
        QVERIFY(m_github->web.requests().isEmpty());
    }

    // ---- repositories and their remotes ----

    void slugOfRemote_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("slug");
        const QString none = QStringLiteral("<none>");
        QTest::newRow("https") << "https://github.com/Owner/Repo.git"
                               << "owner/repo";
        QTest::newRow("https with .git/") << "https://github.com/owner/repo.git/"
                                          << "owner/repo";
        QTest::newRow("https without .git") << "https://github.com/owner/repo"
                                            << "owner/repo";
        QTest::newRow("https with credentials") << "https://me:tok@github.com/owner/repo.git"
                                                << "owner/repo";
        QTest::newRow("https with a port") << "https://github.com:443/owner/repo.git"
                                           << "owner/repo";
        QTest::newRow("host in capitals") << "https://GitHub.COM/owner/repo"
                                          << "owner/repo";
        QTest::newRow("ssh url") << "ssh://git@github.com/owner/repo.git"
                                 << "owner/repo";
        QTest::newRow("ssh url with a port") << "ssh://git@github.com:22/owner/re.po"
                                             << "owner/re.po";
        QTest::newRow("git+ssh") << "git+ssh://git@github.com/owner/repo"
                                 << "owner/repo";
        QTest::newRow("ssh over port 443") << "ssh://git@ssh.github.com:443/Owner/Repo.git"
                                           << "owner/repo";
        QTest::newRow("scp form on the SSH host") << "git@ssh.github.com:owner/repo.git"
                                                  << "owner/repo";
        QTest::newRow("scp form") << "git@github.com:Owner/Repo.git"
                                  << "owner/repo";
        QTest::newRow("scp form without .git") << "git@github.com:owner/my_repo-2"
                                               << "owner/my_repo-2";
        QTest::newRow("scp form without user") << "github.com:owner/repo"
                                               << "owner/repo";
        QTest::newRow("scp form with a leading slash") << "git@github.com:/owner/repo.git"
                                                       << "owner/repo";
        QTest::newRow("white space around") << "  git@github.com:owner/repo.git\n"
                                            << "owner/repo";
        QTest::newRow("plain http") << "http://github.com/owner/repo" << none;
        QTest::newRow("git protocol") << "git://github.com/owner/repo.git" << none;
        QTest::newRow("file url") << "file:///github.com/owner/repo" << none;
        QTest::newRow("local path") << "/srv/git/github.com/owner/repo.git" << none;
        QTest::newRow("relative path") << "../github.com/owner/repo" << none;
        QTest::newRow("host with GitHub's name in front")
            << "https://github.com.evil.example/owner/repo" << none;
        QTest::newRow("GitHub's name in the path") << "https://evil.example/github.com/owner/repo" << none;
        QTest::newRow("GitHub's name as the user") << "https://github.com@evil.example/owner/repo" << none;
        QTest::newRow("another GitHub host") << "https://api.github.com/owner/repo" << none;
        QTest::newRow("the SSH host over https") << "https://ssh.github.com/owner/repo" << none;
        QTest::newRow("SSH host lookalike") << "ssh://git@ssh.github.com.evil.example/owner/repo" << none;
        QTest::newRow("scp form elsewhere") << "git@evil.example:github.com/owner/repo" << none;
        QTest::newRow("scp host lookalike") << "git@github.com.evil.example:owner/repo" << none;
        QTest::newRow("owner only") << "https://github.com/owner" << none;
        QTest::newRow("three segments") << "https://github.com/owner/repo/tree" << none;
        QTest::newRow("scp three segments") << "git@github.com:owner/repo/x.git" << none;
        QTest::newRow("a query") << "https://github.com/owner/repo?ref=x" << none;
        QTest::newRow("encoded dot-dot") << "https://github.com/owner/%2e%2e" << none;
        QTest::newRow("encoded slash") << "https://github.com/owner%2Fx/repo" << none;
        QTest::newRow("owner with a leading hyphen") << "https://github.com/-owner/repo" << none;
        QTest::newRow("transport helper") << "ext::sh -c github.com:owner/repo" << none;
        QTest::newRow("empty") << "" << none;
    }
    void slugOfRemote() {
        QFETCH(QString, remote);
        QFETCH(QString, slug);
        QCOMPARE(githubSlugOf(remote).value_or(QStringLiteral("<none>")), slug);
    }

    void slugOfRepository_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("slug");
        QTest::newRow("https with .git/") << "https://github.com/Owner/Name.git/"
                                          << "owner/name";
        QTest::newRow("ssh without .git") << "git@github.com:owner/Name"
                                          << "owner/name";
        QTest::newRow("outside GitHub") << "git@gitlab.com:owner/name.git"
                                        << "<none>";
        QTest::newRow("no origin") << ""
                                   << "<none>";
    }
    void slugOfRepository() {
        QFETCH(QString, origin);
        QFETCH(QString, slug);
        const QString dir = root() + QStringLiteral("/r");
        QVERIFY(GitFixture::init(dir));
        if (!origin.isEmpty()) QVERIFY(GitFixture::git(dir, {"remote", "add", "origin", origin}));
        QCOMPARE(await(githubSlug(dir)).value_or(QStringLiteral("<none>")), slug);
    }

    void slugOfFolderThatIsNoRepository() {
        QCOMPARE(await(githubSlug(root())), std::nullopt);
        QCOMPARE(await(githubSlug(root() + QStringLiteral("/missing"))), std::nullopt);
    }

    void reposInSources() {
        const auto repoAt = [&](const QString& relative) {
            QVERIFY(QDir().mkpath(root() + "/" + relative + "/.git"));
        };
        // A source that is itself a repository, with one nested inside.
        repoAt("s1");
        repoAt("s1/inner");
        // Children: upper case sorts first, hidden ones are never searched, only one level deep.
        repoAt("s2/beta");
        repoAt("s2/Alpha");
        repoAt("s2/.hidden");
        repoAt("s2/deep/down");
        QVERIFY(QDir().mkpath(root() + "/s2/gamma"));
        QVERIFY(writeFile(root() + "/s2/zeta/.git", "gitdir: ../elsewhere\n"));
        QVERIFY(writeFile(root() + "/s2/file", "x"));
        const auto source = [&](const QString& relative) {
            return Source{newUuid(), root() + "/" + relative, SourceKind::files, false};
        };
        const QStringList repos = gitRepos({source("s1"), source("s2"), source("missing"), source("s1")});
        QCOMPARE(repos, (QStringList{root() + "/s1", root() + "/s2/Alpha", root() + "/s2/beta",
                                     root() + "/s2/zeta", root() + "/s1"}));
    }

    // ---- push ----

    void pushesPrivateRepositoriesWithBranchesAndTags() {
        m_github->repos = {
            {"Owner/App", true}, {"owner/site", false}, {"owner/https", true}, {"owner/tunnel", true}};
        makeWork("App", "git@github.com:Owner/App.git");
        makeWork("tunnel", "ssh://git@ssh.github.com:443/owner/tunnel.git");
        makeWork("site", "git@github.com:owner/site.git");
        makeWork("lib", "git@github.com:other/lib.git");
        makeWork("https", "https://github.com/owner/https.git", {"git@github.com:OWNER/https"});
        makeWork("local", bare("other/lib"));
        // The stand-in for GitHub's side is case-sensitive: the folders are named as the addresses are.
        for (const char* slug : {"Owner/App", "owner/site", "other/lib", "OWNER/https", "owner/tunnel"})
            QVERIFY(GitFixture::initBare(bare(slug)));
        QSignalSpy announced(&Engine::shared(), &Engine::settingsChanged);

        QCOMPARE(pushAll().value_or("<none>"), QStringLiteral("<none>"));
        const QStringList all{"refs/heads/feature", "refs/heads/main", "refs/tags/v1"};
        QCOMPARE(GitFixture::refs(bare("Owner/App")), all);
        QCOMPARE(GitFixture::refs(bare("OWNER/https")), all);
        QCOMPARE(GitFixture::refs(bare("owner/tunnel")), all);
        // Public, and not the account's own: never pushed.
        QCOMPARE(GitFixture::refs(bare("owner/site")), QStringList());
        QCOMPARE(GitFixture::refs(bare("other/lib")), QStringList());
        QCOMPARE(announced.size(), 3);
    }

    void pushRunsInAClosedEnvironment() {
        m_github->repos = {{"owner/app", true}};
        makeWork("app", "git@github.com:owner/app.git");
        QVERIFY(GitFixture::initBare(bare("owner/app")));
        // The ways to the person's credentials: the SSH agent, and the keyring behind the session bus.
        // The bus of this test run is kept as it is, since the keychain uses it too.
        QMap<QByteArray, QByteArray> before;
        QStringList passed;
        for (const QByteArray name : {"SSH_AUTH_SOCK", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            before.insert(name, qgetenv(name));
            if (name == "SSH_AUTH_SOCK" || !qEnvironmentVariableIsSet(name))
                qputenv(name, root().toUtf8() + "/" + name.toLower());
            passed.append(QString::fromLatin1(name + "=" + qgetenv(name)));
        }
        const std::optional<QString> outcome = pushAll();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            it.value().isNull() ? qunsetenv(it.key()) : qputenv(it.key(), it.value());
        QCOMPARE(outcome.value_or("<none>"), QStringLiteral("<none>"));

        QFile log(root() + QStringLiteral("/ssh-env"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList env = QString::fromUtf8(log.readAll()).split('\n');
        for (const QString& variable : std::as_const(passed))
            QVERIFY2(env.contains(variable), qPrintable(variable));
        QVERIFY(env.contains("GIT_TERMINAL_PROMPT=0"));
        QVERIFY(env.contains("HOME=" + QDir::homePath()));
        QVERIFY(!env.filter(QRegularExpression("^ARKEL_DATA_DIR=")).size());
    }

    void refusesPushAddressesOutsideTheRepository_data() {
        QTest::addColumn<QStringList>("pushUrls");
        QTest::newRow("a local folder") << QStringList{"BARE"};
        QTest::newRow("another account") << QStringList{"git@github.com:thief/app.git"};
        QTest::newRow("a second address elsewhere") << QStringList{"git@github.com:owner/app.git", "BARE"};
        QTest::newRow("a host lookalike") << QStringList{"git@github.com.evil.example:owner/app.git"};
        QTest::newRow("the address merely naming GitHub")
            << QStringList{"https://evil.example/github.com/owner/app"};
    }
    void refusesPushAddressesOutsideTheRepository() {
        QFETCH(QStringList, pushUrls);
        m_github->repos = {{"owner/app", true}};
        pushUrls.replaceInStrings("BARE", bare("thief/app"));
        makeWork("app", "https://github.com/owner/app.git", pushUrls);
        QVERIFY(GitFixture::initBare(bare("owner/app")));
        QVERIFY(GitFixture::initBare(bare("thief/app")));

        QCOMPARE(pushAll().value_or("<none>"),
                 "app: " + localized("адрес отправки origin ведёт не в этот репозиторий GitHub"));
        QCOMPARE(GitFixture::refs(bare("thief/app")), QStringList());
        QCOMPARE(GitFixture::refs(bare("owner/app")), QStringList());
    }

    // An origin not known to lead to GitHub is never pushed to. Naming a private repository of the
    // account, it is a failure: that repository is not backed up.
    void unrecognisedOrigins_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("fails");
        QTest::newRow("plain http") << "http://github.com/owner/app.git" << true;
        QTest::newRow("git protocol") << "git://github.com/Owner/App" << true;
        QTest::newRow("an SSH host alias") << "git@github-work:owner/app.git" << true;
        QTest::newRow("a host lookalike") << "https://github.com.evil.example/owner/app/" << true;
        QTest::newRow("naming a public repository") << "git@github-work:owner/site.git" << false;
        QTest::newRow("naming nobody's repository") << "git@gitlab.com:owner/other.git" << false;
        QTest::newRow("a bare name") << "app" << false;
    }
    void unrecognisedOrigins() {
        QFETCH(QString, origin);
        QFETCH(bool, fails);
        m_github->repos = {{"owner/app", true}, {"owner/site", false}};
        makeWork("app", origin);
        const QString text = "app: " + localized(QStringLiteral("адрес origin не похож на адрес GitHub"));
        QCOMPARE(pushAll().value_or("<none>"), fails ? text : QStringLiteral("<none>"));
    }

    void failedBranchesPushSkipsTags() {
        m_github->repos = {{"owner/gone", true}};
        makeWork("gone", "git@github.com:owner/gone.git");
        const std::optional<QString> outcome = pushAll();
        QVERIFY(outcome);
        QVERIFY2(outcome->startsWith("gone: ") && !outcome->contains("; "), qPrintable(*outcome));
    }

    void failedTagsPushAlone() {
        m_github->repos = {{"owner/app", true}};
        makeWork("app", "git@github.com:owner/app.git");
        QVERIFY(GitFixture::initBare(bare("owner/app")));
        const QString hook = bare("owner/app") + QStringLiteral("/hooks/pre-receive");
        QVERIFY(writeFile(hook, "#!/bin/sh\nwhile read old new ref; do\n"
                                "  case $ref in refs/tags/*) echo 'error: no tags here' >&2; exit 1;; esac\n"
                                "done\n"));
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::ExeOwner));

        const std::optional<QString> outcome = pushAll();
        QVERIFY(outcome);
        QVERIFY2(outcome->startsWith("app: ") && !outcome->contains("; "), qPrintable(*outcome));
        QCOMPARE(GitFixture::refs(bare("owner/app")), (QStringList{"refs/heads/feature", "refs/heads/main"}));
    }

    void gitRunningOutOfTimeIsAFailure_data() {
        QTest::addColumn<QString>("stuck");
        QTest::newRow("the push") << "push";
        QTest::newRow("reading the origin") << "origin";
    }
    void gitRunningOutOfTimeIsAFailure() {
        QFETCH(QString, stuck);
        m_github->repos = {{"owner/app", true}};
        makeWork("app", "git@github.com:owner/app.git");
        QVERIFY(GitFixture::initBare(bare("owner/app")));
        if (stuck == "push") {
            QVERIFY(writeFile(root() + QStringLiteral("/ssh-hang"), {}));
            setGitTimeouts({std::chrono::minutes(2), std::chrono::milliseconds(500)});
        } else {
            // git waits on a HEAD that is a pipe nobody writes.
            const QString head = code() + QStringLiteral("/app/.git/HEAD");
            QVERIFY(QFile::remove(head));
            QCOMPARE(::mkfifo(QFile::encodeName(head).constData(), 0600), 0);
            setGitTimeouts({std::chrono::milliseconds(500)});
        }
        QCOMPARE(pushAll().value_or("<none>"),
                 "app: " + localized(QStringLiteral("git не закончил работу вовремя")));
        QCOMPARE(GitFixture::refs(bare("owner/app")), QStringList());
    }

    void namesTheFirstThreeFailures() {
        for (const QString name : {"r1", "r2", "r3", "r4"}) {
            m_github->repos.append({"owner/" + name, true});
            makeWork(name, "git@github.com:owner/" + name + ".git");
        }
        const std::optional<QString> outcome = pushAll();
        QVERIFY(outcome);
        const QStringList parts = outcome->split("; ");
        QCOMPARE(parts.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(parts[i].startsWith(QStringLiteral("r%1: ").arg(i + 1)), qPrintable(*outcome));
    }

    void listingProblemsStopThePush_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        const QString key = localized(QStringLiteral("Нужен ключ"));
        QTest::newRow("no token") << "no token" << key;
        QTest::newRow("token refused") << "401" << key;
        QTest::newRow("no answer") << "silent" << localized(QStringLiteral("Нет связи с GitHub"));
        QTest::newRow("server error") << "500" << localized(QStringLiteral("Ошибка")) + " 500";
    }
    void listingProblemsStopThePush() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        m_github->repos = {{"owner/app", true}};
        makeWork("app", "git@github.com:owner/app.git");
        QVERIFY(GitFixture::initBare(bare("owner/app")));
        if (setup == "no token") QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        if (setup == "401")
            m_github->failPage = 1, m_github->failure = {401, R"({"message":"Bad credentials"})"};
        if (setup == "silent") m_github->web.silence();
        if (setup == "500") m_github->failPage = 1;
        GitHub::setService({m_github->web.url(), std::chrono::milliseconds(300)});

        QCOMPARE(pushAll().value_or("<none>"), text);
        QCOMPARE(GitFixture::refs(bare("owner/app")), QStringList());
    }

    void incompleteListingIsAFailure() {
        m_github->fill(150);
        m_github->repos[7] = {"owner/app", true};
        m_github->failPage = 2;
        makeWork("app", "git@github.com:owner/app.git");
        QVERIFY(GitFixture::initBare(bare("owner/app")));

        QCOMPARE(pushAll().value_or("<none>"),
                 localized(QStringLiteral("GitHub отдал список репозиториев не полностью")));
        // What the first page named is still pushed.
        QCOMPARE(GitFixture::refs(bare("owner/app")).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestGitHub)
#include "TestGitHub.moc"
