/*
 * Runs the guard's scan on throwaway git repositories and two local web fakes, then checks the
 * alert list in the engine's settings, the messages that reached Telegram and the stored list of
 * public repositories. The engine is one shared object that outlives a test, so init() puts a new
 * code folder, new fakes and new settings in place each time. A test then writes repositories or
 * sets the GitHub listing, calls scan(), and reads the outcome through settings() and
 * telegramMessages(). Alerts are compared as whole lines, which the helpers build from localized
 * texts so that the checks do not depend on the interface language.
 */
#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Uuid.h"
#include "tests/GitFixture.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Samples are put together at run time so that this file does not look like a leak itself.
QString rep(const char* piece, int times) {
    return QString::fromLatin1(piece).repeated(times);
}
// The prefix and four times A1B2 make 4 + 16 = 20 characters, enough to be found; the row with 15
// characters after the prefix is one short.
QString aws() {
    return QStringLiteral("AK") + QStringLiteral("IA") + rep("A1B2", 4);
}
// `type` brings its own trailing space: "RSA " gives BEGIN RSA PRIVATE KEY, and without a type the
// line reads BEGIN PRIVATE KEY with a single space.
QString pem(const QString& type) {
    return QStringLiteral("-----") + QStringLiteral("BEGIN ") + type + QStringLiteral("PRIVATE KEY-----");
}

// `where` is the repository's folder name joined with the file's path inside it, for example
// "proj/.env".
QString keyAlert(const QString& where) {
    return QStringLiteral("🔑 ") + fillPlaceholders(localized(QStringLiteral("Похоже на ключ: %@")), {where});
}
QString publicAlert(const QString& name) {
    return QStringLiteral("🌐 ") +
           fillPlaceholders(localized(QStringLiteral("Новый открытый репозиторий: %@")), {name});
}

Settings settings() {
    return Engine::shared().settings();
}
// Changes a copy of the current settings and hands it back whole, so the sources and the chat id
// from init() stay as they were.
void setAlerts(const QStringList& alerts) {
    Settings s = settings();
    s.alerts = alerts;
    Engine::shared().setSettings(s);
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so the rows of
// findsCredentials() do not see one another's repositories or alerts.
class TestGuard : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Holds the code folder with the repositories. Replacing it in init() deletes the folder of
    // the test before.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<WebFake> m_github;
    std::unique_ptr<WebFake> m_telegram;
    // Full name -> private, as the GitHub fake lists them.
    QMap<QString, bool> m_repos;
    // Called by the GitHub fake before it builds its answer, which is in the middle of a scan. It
    // is null except in the test that changes the alerts meanwhile.
    std::function<void()> m_whileListing;

    QString code() const { return m_root->path() + QStringLiteral("/code"); }
    QString repo(const QString& name) const { return code() + QLatin1Char('/') + name; }

    // A repository in the code source whose files are tracked (or only written, when `track` is false).
    void makeRepo(const QString& name, const QMap<QString, QByteArray>& files, bool track = true) {
        // A failed QVERIFY in a helper records the failure but leaves only the helper; the test
        // that called it runs on.
        QVERIFY(GitFixture::init(repo(name)));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(repo(name) + QLatin1Char('/') + it.key(), it.value()));
        // Nothing is ever committed here: being in the index is enough for the scan to treat a
        // file as tracked.
        if (track) QVERIFY(GitFixture::git(repo(name), {"add", "-A"}));
    }
    // Runs an event loop until the coroutine has ended, so a test can check settings and requests
    // right after the call.
    void scan() { QCoro::waitFor(Guard::scan(Engine::shared())); }
    // The messages Telegram got so far; a marker sent after them shows that none is still on its way.
    QStringList telegramMessages() {
        bool done = false;
        Telegram::send(Engine::shared().settings().telegramChatId, QStringLiteral("marker"),
                       [&done](bool) { done = true; });
        // QTRY_VERIFY leaves its function with a plain return when it gives up, which does not
        // compile in a function that returns a list. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(done); }();
        QStringList texts;
        for (const WebRequest& r : m_telegram->requests()) {
            // A body that is not JSON gives an empty text, which is still listed, so an unexpected
            // request shows up as an extra entry.
            const QString text = QJsonDocument::fromJson(r.body).object().value("text").toString();
            if (text != QStringLiteral("marker")) texts.append(text);
        }
        // With the requests forgotten, each call returns what came since the call before. The
        // tests that scan several times depend on it.
        m_telegram->clear();
        return texts;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        // Set before the first call of Engine::shared(), so that the engine meets the temporary
        // folder from the start.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.guard.test");
        // init() overwrites the stored tokens. Qt Test runs no test function after a failed
        // initTestCase(), so it cannot do that to a service that is not the test one.
        QVERIFY(Keychain::isTestService());
    }

    void init() {
        // searchCutOffIsNoCleanScan() shortens the limits for the whole process; this takes them
        // back for the tests after it.
        setGitTimeouts({});
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(code()));
        m_repos.clear();
        m_whileListing = nullptr;
        m_github = std::make_unique<WebFake>();
        // m_repos is read when the request comes in, so a test can change an entry between two
        // scans and the next listing shows it.
        m_github->setHandler([this](const WebRequest&) {
            if (m_whileListing) m_whileListing();
            QJsonArray items;
            for (auto it = m_repos.cbegin(); it != m_repos.cend(); ++it)
                items.append(QJsonObject{{"full_name", it.key()}, {"private", it.value()}});
            return WebAnswer{200, QJsonDocument(items).toJson()};
        });
        GitHub::setService({m_github->url()});
        m_telegram = std::make_unique<WebFake>();
        m_telegram->answer(200, R"({"ok":true})");
        Telegram::setService({m_telegram->url()});
        // Replaces a token that an earlier test may have stored. The tests that need the GitHub
        // listing store one themselves.
        QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        QVERIFY(Keychain::set(QStringLiteral("1:tg"), KeychainAccount::telegramToken));

        // Starts from a new Settings, not from the current one: alerts or known public
        // repositories left by another test would count as already seen.
        Settings s;
        s.telegramChatId = QStringLiteral("42");
        s.sources = {Source{newUuid(), code(), SourceKind::code, true}};
        Engine::shared().setSettings(s);
    }

    void cleanupTestCase() {
        // Requests still on their way are waited for before the tokens are replaced and the fakes
        // are destroyed.
        QVERIFY(waitForWebRequests());
        (void)Keychain::set(QString(), KeychainAccount::gitHubToken);
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
    }

    // ---- committed keys ----

    void findsCredentials_data() {
        // Where a row ends in a dot or a space, that character closes the run of key characters,
        // so the run is exactly as long as the row's name says.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("found");
        QTest::newRow("AWS key id") << "config.py"
                                    << "key = '" + aws() + "'" << true;
        QTest::newRow("AWS prefix, 15 more") << "config.py"
                                             << "AKIA" + rep("A", 15) + " " << false;
        QTest::newRow("AWS prefix in lower case") << "config.py"
                                                  << "akia" + rep("A1B2", 4) << false;
        // Four characters taken five times make 20 after the prefix, one more than in the next
        // row. The file name does not begin with .env, so the content alone has to give the
        // finding.
        QTest::newRow("Anthropic key")
            << "a.env.ts"
            << "const k = \"sk-" + QStringLiteral("ant-") + rep("a_-9", 5) + "\"" << true;
        // Read as the plain sk- form this is too short as well: "ant-" and 19 letters make 23
        // characters, fewer than the 31 that fail below.
        QTest::newRow("Anthropic prefix, too short")
            << "a.ts"
            << "sk-" + QStringLiteral("ant-") + rep("a", 19) << false;
        // Eleven times three characters make 33 after the prefix, against 31 in the row that must
        // not match.
        QTest::newRow("OpenAI key") << "main.go"
                                    << "sk-" + rep("Ab3", 11) << true;
        QTest::newRow("OpenAI project key") << "main.go"
                                            << "sk-" + QStringLiteral("proj-") + rep("Ab3", 11) << true;
        QTest::newRow("OpenAI prefix, 31 more") << "main.go"
                                                << "sk-" + rep("A", 31) + "." << false;
        // Twelve times three characters make 36; the row with 35 is one short.
        QTest::newRow("GitHub classic token") << "ci.yml"
                                              << "token: gh" + QStringLiteral("p_") + rep("aB3", 12) << true;
        QTest::newRow("GitHub OAuth token") << "ci.yml"
                                            << "gh" + QStringLiteral("o_") + rep("aB3", 12) << true;
        QTest::newRow("GitHub prefix of another type")
            << "ci.yml"
            << "gh" + QStringLiteral("x_") + rep("aB3", 12) << false;
        QTest::newRow("GitHub classic, 35 more") << "ci.yml"
                                                 << "gh" + QStringLiteral("p_") + rep("a", 35) + "." << false;
        // Ten times four characters make 40; the next row has 39.
        QTest::newRow("GitHub fine-grained token")
            << "ci.yml"
            << "github_" + QStringLiteral("pat_") + rep("a_B3", 10) << true;
        QTest::newRow("GitHub fine-grained, 39 more")
            << "ci.yml"
            << "github_" + QStringLiteral("pat_") + rep("a", 39) + "." << false;
        QTest::newRow("Slack bot token") << "bot.js"
                                         << "xox" + QStringLiteral("b-") + rep("12-a", 3) << true;
        QTest::newRow("Slack prefix of another type")
            << "bot.js"
            << "xox" + QStringLiteral("z-") + rep("12-a", 3) << false;
        QTest::newRow("Slack, 9 more") << "bot.js"
                                       << "xox" + QStringLiteral("p-") + rep("1", 9) + "." << false;
        // Seven times five characters make 35; the next row has 34.
        QTest::newRow("Google key") << "maps.kt"
                                    << "AI" + QStringLiteral("za") + rep("a_-1b", 7) << true;
        QTest::newRow("Google prefix, 34 more") << "maps.kt"
                                                << "AI" + QStringLiteral("za") + rep("a", 34) + "." << false;
        QTest::newRow("RSA private key") << "id_rsa" << pem("RSA ") + "\nMIIE\n" << true;
        QTest::newRow("OpenSSH private key") << "deploy_key" << pem("OPENSSH ") + "\n" << true;
        QTest::newRow("private key without type") << "key.pem" << pem("") + "\n" << true;
        // The rows above have one word or none between BEGIN and PRIVATE KEY; with two words the
        // line is no longer taken for a key header.
        QTest::newRow("two words before private key") << "key.pem" << pem("RSA EC ") << false;
        QTest::newRow("public key") << "key.pub" << QStringLiteral("-----BEGIN PUBLIC KEY-----") << false;
        // After the colon come 2 + 30 + 3 = 35 characters. The row with 7 digits has the same 35,
        // so there the short number before the colon decides.
        QTest::newRow("Telegram bot token")
            << "bot.py"
            << "TOKEN='123456789:" + QStringLiteral("AA") + rep("h_-3x", 6) + "abc'" << true;
        QTest::newRow("Telegram, 7 digits") << "bot.py"
                                            << "x1234567:" + QStringLiteral("AA") + rep("h", 33) << false;
        QTest::newRow("Telegram, another marker")
            << "bot.py"
            << "123456789:" + QStringLiteral("AB") + rep("h", 33) << false;
        // This row and the next two hold a complete key, so their file names alone keep them out.
        // The plain app.js after them shows that scripts as such are searched.
        QTest::newRow("lock file") << "yarn.lock" << aws() << false;
        QTest::newRow("npm lock file") << "web/package-lock.json" << aws() << false;
        QTest::newRow("minified script") << "app.min.js" << aws() << false;
        QTest::newRow("plain script") << "app.js" << aws() << true;
        // The NUL character ahead of the key is what makes the content binary.
        QTest::newRow("binary file") << "blob.bin" << QStringLiteral("\x01\x02") + QChar(0) + aws() << false;
        QTest::newRow("tracked .env") << ".env"
                                      << "A=1" << true;
        QTest::newRow("tracked .env.local") << ".env.local"
                                            << "A=1" << true;
        QTest::newRow(".envrc counts") << ".envrc"
                                       << "A=1" << true;
        QTest::newRow(".env deeper down") << "srv/api/.env.production"
                                          << "A=1" << true;
        // By default git prints such names quoted and escaped. The alert must show the plain name,
        // so the scan has to get the names unescaped.
        QTest::newRow("non-ASCII .env name") << ".env.прод"
                                             << "A=1" << true;
        QTest::newRow("non-ASCII name with a key") << "ключи/доступ.txt" << aws() << true;
        QTest::newRow("name with quotes and a key") << "notes \"draft\".txt" << aws() << true;
        QTest::newRow(".env.example") << ".env.example"
                                      << "A=1" << false;
        QTest::newRow(".env.sample") << "srv/.env.sample"
                                     << "A=1" << false;
        QTest::newRow("not at the start of the name") << "my.env"
                                                      << "A=1" << false;
        // The .env rule looks at the last part of the path; a folder of that name does not make
        // its files suspect.
        QTest::newRow(".env folder") << ".env/readme.md"
                                     << "A=1" << false;
    }
    void findsCredentials() {
        QFETCH(QString, file);
        QFETCH(QString, content);
        QFETCH(bool, found);
        makeRepo("proj", {{file, content.toUtf8()}, {"README.md", "nothing here\n"}});
        scan();
        // The whole list is compared, so a second alert for the same file or one for README.md
        // fails the row too.
        QCOMPARE(settings().alerts, found ? QStringList{keyAlert("proj/" + file)} : QStringList());
    }

    void untrackedFilesAreNotReported() {
        // Both files would be reported if they were tracked, one for its name and one for its
        // content.
        makeRepo("proj", {{".env", "A=1"}, {"keys.txt", aws().toUtf8()}}, false);
        scan();
        QCOMPARE(settings().alerts, QStringList());
    }

    void oneAlertPerFileAtMostFivePerRepository() {
        // Found both by its content and by its name.
        makeRepo("a", {{".env", aws().toUtf8()}});
        QMap<QString, QByteArray> many;
        // Seven hits meet a limit of five: a.txt to e.txt are raised in sorted order, f.txt and
        // g.txt are not. Repository "a" has its own count, which makes six alerts in the end.
        for (const char* name : {"g.txt", "b.txt", "f.txt", "a.txt", "e.txt", "c.txt", "d.txt"})
            many.insert(name, aws().toUtf8());
        makeRepo("b", many);
        scan();
        QCOMPARE(settings().alerts,
                 (QStringList{keyAlert("a/.env"), keyAlert("b/a.txt"), keyAlert("b/b.txt"),
                              keyAlert("b/c.txt"), keyAlert("b/d.txt"), keyAlert("b/e.txt")}));
    }

    void searchesOnlyEnabledCodeSources() {
        const QString files = m_root->path() + QStringLiteral("/files");
        const QString off = m_root->path() + QStringLiteral("/off");
        // Each folder holds a tracked .env that an enabled code source would report. One source is
        // of the wrong kind, the other is switched off.
        for (const QString& dir : {files, off}) {
            QVERIFY(GitFixture::init(dir + "/r"));
            QVERIFY(writeFile(dir + "/r/.env", "A=1"));
            QVERIFY(GitFixture::git(dir + "/r", {"add", "-A"}));
        }
        Settings s = settings();
        s.sources = {Source{newUuid(), files, SourceKind::files, true},
                     Source{newUuid(), off, SourceKind::code, false}};
        Engine::shared().setSettings(s);
        scan();
        QCOMPARE(settings().alerts, QStringList());
        // A scan that had nothing to search still counts as done and leaves its time.
        QVERIFY(settings().lastSecurityScan);
    }

    void rebuildsItsOwnLinesOnly() {
        makeRepo("proj", {{".env", "A=1"}});
        const QString reminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");
        // The key and public lines no longer hold and must go. The other two keep their order, and
        // the new finding is added behind them.
        setAlerts({reminder, keyAlert("gone/.env"), publicAlert("owner/old"), QStringLiteral("🦠 alarm")});
        scan();
        QCOMPARE(settings().alerts,
                 (QStringList{reminder, QStringLiteral("🦠 alarm"), keyAlert("proj/.env")}));
    }

    void newKeysGoToTelegramOnce() {
        makeRepo("proj", {{".env", "A=1"}});
        scan();
        const QString heading = QStringLiteral("⚠️ ") + appName() + QStringLiteral(" — ") +
                                localized(QStringLiteral("Безопасность"));
        QCOMPARE(telegramMessages(), QStringList{heading + "\n" + keyAlert("proj/.env")});
        // The alert now stands in the settings, and that is what makes the same finding old news.
        // Emptying the list further down takes this memory away.
        scan();
        QCOMPARE(telegramMessages(), QStringList());
        QCOMPARE(settings().alerts, QStringList{keyAlert("proj/.env")});
        // Dismissed, then found again: news again.
        setAlerts({});
        scan();
        QCOMPARE(telegramMessages().size(), 1);
    }

    void searchCutOffIsNoCleanScan() {
        makeRepo("stuck", {{".env", "A=1"}});
        makeRepo("well", {{".env", "A=1"}});
        scan();
        QCOMPARE(settings().alerts, (QStringList{keyAlert("stuck/.env"), keyAlert("well/.env")}));
        // Also takes the first scan's message out of the fake, so the check at the end sees the
        // second scan's news alone.
        QCOMPARE(telegramMessages().size(), 1);

        // git then hangs in that repository: its HEAD is a pipe that nobody writes.
        const QString head = repo("stuck") + QStringLiteral("/.git/HEAD");
        QVERIFY(QFile::remove(head));
        // Opening a pipe for reading blocks until somebody opens it for writing, so git waits here
        // until the time limit ends it.
        QCOMPARE(::mkfifo(QFile::encodeName(head).constData(), 0600), 0);
        // Long enough for the other repository's git calls on a busy machine.
        setGitTimeouts({std::chrono::seconds(2)});
        scan();
        const QString unfinished =
            QStringLiteral("🔑 ") +
            fillPlaceholders(localized(QStringLiteral("Проверка на ключи не закончилась вовремя: %@")),
                             {"stuck"});
        // What it found before stands, it says it did not finish, and the other repository is searched.
        QCOMPARE(settings().alerts, (QStringList{keyAlert("stuck/.env"), unfinished, keyAlert("well/.env")}));
        const QString heading = QStringLiteral("⚠️ ") + appName() + QStringLiteral(" — ") +
                                localized(QStringLiteral("Безопасность"));
        // The key in "stuck" was kept and not found anew, so the line about the unfinished search
        // is the only news.
        QCOMPARE(telegramMessages(), QStringList{heading + "\n" + unfinished});
    }

    void newsNamesTenFindings() {
        for (int i = 0; i < 3; ++i) {
            QMap<QString, QByteArray> files;
            // Five files per repository just reach the limit without being cut, so 3 × 5 = 15
            // alerts are expected.
            for (int f = 0; f < 5; ++f)
                files.insert(QStringLiteral(".env.%1").arg(f), "A=1");
            makeRepo(QStringLiteral("p%1").arg(i), files);
        }
        scan();
        QCOMPARE(settings().alerts.size(), 15);
        const QStringList messages = telegramMessages();
        QCOMPARE(messages.size(), 1);
        const QStringList lines = messages.first().split('\n');
        // One heading and ten findings, those of p0 and p1. The five of p2 appear in the alert
        // list alone.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.mid(1), settings().alerts.mid(0, 10));
    }

    // ---- repositories turned public ----

    void publicRepositories() {
        QVERIFY(Keychain::set(QStringLiteral("tok"), KeychainAccount::gitHubToken));
        m_repos = {{"owner/b", false}, {"owner/a", false}, {"owner/c", true}};

        // The first listing is the baseline: nothing is raised.
        scan();
        // The baseline holds the public names in sorted order; owner/c is private at this point
        // and stays out.
        QCOMPARE(settings().knownPublicRepos, (QStringList{"owner/a", "owner/b"}));
        QCOMPARE(settings().alerts, QStringList());
        QCOMPARE(telegramMessages(), QStringList());

        // Turned public: raised and sent at every scan while it stays so.
        m_repos["owner/c"] = false;
        for (int i = 0; i < 2; ++i) {
            scan();
            QCOMPARE(settings().alerts, QStringList{publicAlert("owner/c")});
            QCOMPARE(telegramMessages().size(), 1);
        }
        // The raised repository does not join the baseline. If it did, the next scan would take it
        // for known and the alert would vanish while it is still public.
        QCOMPARE(settings().knownPublicRepos, (QStringList{"owner/a", "owner/b"}));

        // A listing that fails says nothing new, and the standing alert stays.
        m_github->answer(500, R"({"message":"x"})");
        scan();
        QCOMPARE(settings().alerts, QStringList{publicAlert("owner/c")});
        QCOMPARE(telegramMessages(), QStringList());

        // Private again: gone.
        m_repos["owner/c"] = true;
        // The failing answer was set on the same fake, so the listing handler is installed again
        // before the next scan.
        m_github->setHandler([this](const WebRequest&) {
            QJsonArray items;
            for (auto it = m_repos.cbegin(); it != m_repos.cend(); ++it)
                items.append(QJsonObject{{"full_name", it.key()}, {"private", it.value()}});
            return WebAnswer{200, QJsonDocument(items).toJson()};
        });
        scan();
        QCOMPARE(settings().alerts, QStringList());
    }

    void withoutTokenPublicAlertsGo() {
        Settings s = settings();
        s.knownPublicRepos = QStringList{"owner/a"};
        s.alerts = {publicAlert("owner/c")};
        Engine::shared().setSettings(s);
        scan();
        QCOMPARE(settings().alerts, QStringList());
        // The standing alert went without GitHub being asked at all.
        QVERIFY(m_github->requests().isEmpty());
    }

    void incompleteListingSetsNoBaseline() {
        QVERIFY(Keychain::set(QStringLiteral("tok"), KeychainAccount::gitHubToken));
        m_github->setHandler([](const WebRequest& request) {
            // A first page of 100 entries is full, so the scan asks for another one, and that
            // request fails.
            if (!request.target.endsWith("page=1")) return WebAnswer{502, {}};
            QJsonArray items;
            for (int i = 0; i < 100; ++i)
                items.append(QJsonObject{{"full_name", QStringLiteral("o/r%1").arg(i)}, {"private", false}});
            return WebAnswer{200, QJsonDocument(items).toJson()};
        });
        scan();
        // If the 100 names of the first page became the baseline, public repositories on later
        // pages would be raised as newly opened at the next scan.
        QCOMPARE(settings().knownPublicRepos, std::nullopt);
    }

    void alertsChangedDuringTheScanSurvive() {
        QVERIFY(Keychain::set(QStringLiteral("tok"), KeychainAccount::gitHubToken));
        makeRepo("proj", {{".env", "A=1"}});
        const QString reminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");
        setAlerts({reminder});
        // While the guard waits for GitHub, the person dismisses the reminder and an alarm goes off.
        m_whileListing = [] { setAlerts({QStringLiteral("🦠 alarm")}); };
        scan();
        // The scan has to merge its findings into the list as it stands at the end. Writing back a
        // copy from its start would return the dismissed reminder and lose the alarm.
        QCOMPARE(settings().alerts, (QStringList{QStringLiteral("🦠 alarm"), keyAlert("proj/.env")}));
    }
};

// A QCoreApplication is enough: the tests need an event loop for web requests and coroutines, but
// no display.
QTEST_GUILESS_MAIN(TestGuard)
#include "TestGuard.moc"
