#include "app/backup/Services.h"

#include "app/backup/Engine.h"
#include "app/backup/Services/WebAndGit.h"
#include "app/common/Keychain.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

using namespace ServiceCommon;

namespace {

const QString kPublicMark = QStringLiteral("🌐");
const QString kKeyMark = QStringLiteral("🔑");

} // namespace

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

// The paths git lists with -z, as they are: without it git quotes every name outside ASCII
// ("\320\272...") and those with quotes or control characters.
QStringList pathsOf(const QString& output) {
    return output.split(QChar(0), Qt::SkipEmptyParts);
}

QString keyAlert(const QString& where) {
    return kKeyMark + QLatin1Char(' ') +
           fillPlaceholders(localized(QStringLiteral("Похоже на ключ: %@")), {where});
}

struct Findings {
    // Sorted, at most five.
    QStringList files;
    // A git call ran out of time: what was not searched is unknown.
    bool unfinished = false;
};

// The tracked files of one repository that look like they hold a credential.
[[nodiscard]] QCoro::Task<Findings> suspiciousFiles(QString repository) {
    Findings findings;
    QStringList& files = findings.files;
    // Tracked files of the working tree; binary files, lock files and minified scripts left out.
    const QStringList search{QStringLiteral("-C"),        repository,
                             QStringLiteral("grep"),      QStringLiteral("-I"),
                             QStringLiteral("-l"),        QStringLiteral("-z"),
                             QStringLiteral("-E"),        patterns().join(QLatin1Char('|')),
                             QStringLiteral("--"),        QStringLiteral("."),
                             QStringLiteral(":!*.lock"),  QStringLiteral(":!*lock.json"),
                             QStringLiteral(":!*.min.js")};
    const Environment env = readEnvironment();
    const GitRun grep = co_await git(search, env, gitTimeouts().read);
    // git answers 1 when nothing matches; any other failure counts the same, but a search cut off is
    // no answer.
    findings.unfinished = grep.timedOut;
    if (grep.succeeded()) files += pathsOf(grep.result.out);

    const QStringList listing{QStringLiteral("-C"), repository, QStringLiteral("ls-files"),
                              QStringLiteral("-z")};
    const GitRun tracked = co_await git(listing, env, gitTimeouts().read);
    findings.unfinished = findings.unfinished || tracked.timedOut;
    for (const QString& path : pathsOf(tracked.result.out)) {
        const QString file = path.section(QLatin1Char('/'), -1);
        if (file.startsWith(QStringLiteral(".env")) && !file.contains(QStringLiteral("example")) &&
            !file.contains(QStringLiteral("sample")))
            files.append(path);
    }
    files.removeDuplicates();
    std::sort(files.begin(), files.end());
    files = files.mid(0, 5);
    co_return findings;
}

// The key alerts of one repository.
struct RepoScan {
    QString name;
    QStringList alerts;
    bool unfinished = false;
};

} // namespace

QCoro::Task<> scan(Engine& engine) {
    QStringList publicAlerts;
    QStringList news;
    // Without an answer the earlier public-repository alerts still stand.
    bool keepPublic = false;
    std::optional<QStringList> baseline;

    if (Keychain::getText(KeychainAccount::gitHubToken)) {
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
    QList<RepoScan> scans;
    const QStringList repos = gitRepos(code);
    for (const QString& repo : repos) {
        RepoScan& one = scans.emplace_back(RepoScan{Paths::lastComponent(repo), {}, false});
        const Findings findings = co_await suspiciousFiles(repo);
        for (const QString& file : findings.files)
            one.alerts.append(keyAlert(one.name + QLatin1Char('/') + file));
        one.unfinished = findings.unfinished;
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
    QStringList keyAlerts;
    for (RepoScan& one : scans) {
        if (one.unfinished) {
            // A search cut off clears nothing: what it found before stays, and it says it did not finish.
            const QString ownPrefix = keyAlert(one.name + QLatin1Char('/'));
            for (const QString& line : std::as_const(settings.alerts))
                if (line.startsWith(ownPrefix) && !one.alerts.contains(line)) one.alerts.append(line);
            std::sort(one.alerts.begin(), one.alerts.end());
            one.alerts = one.alerts.mid(0, 5);
            one.alerts.append(
                kKeyMark + QLatin1Char(' ') +
                fillPlaceholders(localized(QStringLiteral("Проверка на ключи не закончилась вовремя: %@")),
                                 {one.name}));
        }
        keyAlerts += one.alerts;
    }
    for (const QString& alert : std::as_const(keyAlerts))
        if (!settings.alerts.contains(alert)) news.append(alert);
    alerts += keyAlerts;

    settings.alerts = alerts;
    settings.lastSecurityScan = Clock::shared().now();
    if (baseline && !settings.knownPublicRepos) settings.knownPublicRepos = baseline;
    engine.setSettings(settings);

    if (!news.isEmpty())
        Telegram::send(engine.settings().telegramChatId,
                       QStringLiteral("⚠️ ") + appName() + QStringLiteral(" — ") +
                           localized(QStringLiteral("Безопасность")) + QLatin1Char('\n') +
                           news.mid(0, 10).join(QLatin1Char('\n')));
}

} // namespace Guard
