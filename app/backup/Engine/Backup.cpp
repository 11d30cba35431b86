/*
 * Backs the enabled sources up to the places one after another and records each outcome in the
 * settings. A run passes its guards, sets the running flag, and then takes each place through
 * repository setup, one restic run per source and, on daily runs, key files and retention; a
 * GitHub place goes through a push instead. The work is a chain of coroutines sharing the engine's
 * settings, which can change at every co_await, so a change is applied to a fresh copy and a place
 * is found again by its id. The rule functions at the top only build arguments and texts and touch
 * no state.
 */
#include "app/backup/Engine.h"

#include "app/backup/KeyVault.h"
#include "app/backup/RansomWatch.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Fd.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>

namespace BackupRules {

// The tags decide more than how a snapshot is labelled: forgetArguments groups by host and tags,
// so the "src:" tag gives each source its own retention history. Changing a tag would start a new
// group, and the old group's snapshots would be thinned apart from the new ones.
QStringList backupArguments(const Source& source) {
    QStringList args{QStringLiteral("backup"),          QStringLiteral("--json"),
                     QStringLiteral("--tag"),           QStringLiteral("arkel"),
                     QStringLiteral("--tag"),           QStringLiteral("kind:") + rawValue(source.kind),
                     QStringLiteral("--tag"),           QStringLiteral("src:") + upperUuid(source.id).left(8),
                     QStringLiteral("--exclude-caches")};
    for (const QString& pattern : defaultExcludes())
        args << QStringLiteral("--exclude") << pattern;
    args << source.path;
    return args;
}

// 1'209'600'000 ms is 14 × 86'400'000, and exactly 14 days already counts. A last prune that lies
// in the future gives a negative difference, so it is not due.
bool pruneDue(const Place& place, const QDateTime& now) {
    return !place.lastPrune || place.lastPrune->msecsTo(now) >= 1'209'600'000LL;
}

QStringList forgetArguments(const Place& place, bool prune, std::optional<int> keepLast) {
    QStringList args{QStringLiteral("forget"),    QStringLiteral("--group-by"),
                     QStringLiteral("host,tags"), QStringLiteral("--keep-daily"),
                     QStringLiteral("14"),        QStringLiteral("--keep-weekly"),
                     QStringLiteral("8"),         QStringLiteral("--keep-monthly"),
                     QStringLiteral("12")};
    if (keepLast) args << QStringLiteral("--keep-last") << QString::number(*keepLast);
    const bool locked = place.lockDays && *place.lockDays > 0;
    // Snapshots still under the deletion lock are kept whatever the daily, weekly and monthly
    // rules say, with one day to spare: a lock of 30 days gives "--keep-within 31d".
    if (locked)
        args << QStringLiteral("--keep-within") << QString::number(*place.lockDays + 1) + QLatin1Char('d');
    if (prune) args << QStringLiteral("--prune");
    // With no limit on unused space, prune deletes just the packs that hold nothing needed and
    // does not repack partly used ones. Repacking would write new packs while the old ones could
    // not be deleted under the lock.
    if (prune && locked) args << QStringLiteral("--max-unused") << QStringLiteral("unlimited");
    return args;
}

QString progressLabel(PlaceKind kind, const QString& sourcePath) {
    return title(kind) + QStringLiteral(" · ") + Paths::lastComponent(sourcePath);
}

std::optional<QString> progressText(const QString& label, const QString& line) {
    // A cheap text test first, since restic prints many lines and most need no JSON parsing if
    // they are of another type.
    if (!line.contains(QLatin1String("\"status\""))) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
    const QJsonValue done = doc.object().value(QLatin1String("percent_done"));
    if (!doc.isObject() || !done.isDouble()) return std::nullopt;
    // The cast cuts the fraction off, so 0.427 shows as 42% and 100% appears only when restic
    // reports the full 1.0.
    return label + QStringLiteral(" — ") + QString::number(static_cast<qint64>(done.toDouble() * 100)) +
           QLatin1Char('%');
}

} // namespace BackupRules

using namespace BackupRules;

namespace {

// Why no run can have the repository password, as the places it skips show it.
QString passwordProblem() {
    // The password was already found missing, so this lookup is made for its error: a locked
    // keychain, another failure, or no error at all, which leaves a missing entry as the reason.
    const SecretStore::Lookup found = Keychain::lookup(KeychainAccount::repositoryPassword);
    if (found.error && found.error->kind == SecretStore::Failure::Locked)
        return localized(
            QStringLiteral("Связка ключей заблокирована: пароль хранилища не прочитан, копия не сделана"));
    if (found.error)
        return localized(
            QStringLiteral("Связка ключей не ответила: пароль хранилища не прочитан, копия не сделана"));
    return localized(QStringLiteral("В Связке ключей нет пароля хранилища, копия не сделана"));
}

// An iCloud Drive place is a folder that the sync client uploads. Where the client's folder is missing
// the place does not work and nothing is created. Below that folder the place's own folders are made
// through it, so they never recreate it.
std::optional<QString> prepareICloud(const Place& place) {
    const QString root = Paths::iCloudDrive();
    Fd at(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return Restic::standingProblem(place);
    const QString& path = place.path;
    // A path outside the iCloud Drive folder, or that folder itself, needs no folders made here.
    if (!path.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    for (const QString& part : path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A dot component could lead back out of the opened folder, so the walk stops there and
        // leaves the rest of the path alone.
        if (part == QLatin1String(".") || part == QLatin1String("..")) break;
        // The result of mkdirat is ignored because the folder usually exists already; the openat
        // after it decides. O_NOFOLLOW makes a symbolic link fail there, so no folder is created
        // through one.
        const QByteArray name = QFile::encodeName(part);
        (void)::mkdirat(at.get(), name.constData(), 0700);
        Fd next(::openat(at.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // restic names what is wrong with a folder it cannot use.
        if (!next) break;
        at = std::move(next);
    }
    return std::nullopt;
}

} // namespace

void Engine::backupNow() {
    // The task keeps itself alive until it ends.
    (void)backup({SourceKind::code, SourceKind::files}, true);
}

// A source whose path is missing at the moment, such as one on an unmounted disk, is left out
// silently instead of failing the run.
QList<Source> Engine::runSources(const std::set<SourceKind>& kinds) const {
    QList<Source> sources;
    for (const Source& s : m_settings.sources)
        if (s.enabled && kinds.count(s.kind) && QFileInfo::exists(s.path)) sources.append(s);
    return sources;
}

bool Engine::takesPart(const Place& place, const std::optional<QUuid>& only) const {
    if (!place.enabled || !place.isConfigured()) return false;
    if (only && *only != place.id) return false;
    // The Wi-Fi rule spares local folders, which need no network. The network is asked anew for
    // each place, so losing Wi-Fi halfway through a run leaves out the remote places still to
    // come.
    return !m_settings.onlyOnWiFi || onWiFi() || isLocalFolder(place.kind);
}

void Engine::skipForPassword(const std::set<SourceKind>& kinds, const std::optional<QUuid>& only) {
    if (runSources(kinds).isEmpty()) return;
    const QString why = passwordProblem();
    // A copy, because updatePlace replaces m_settings while the loop runs.
    const QList<Place> places = m_settings.places;
    for (const Place& place : places) {
        // Once: a later skip for the same reason changes nothing and says nothing.
        if (!takesPart(place, only) || place.lastError == why) continue;
        qWarning("backup of %s skipped: %s", qUtf8Printable(title(place.kind)), qUtf8Printable(why));
        updatePlace(place.id, [&why](Place& p) { p.lastError = why; });
    }
}

QCoro::Task<> Engine::backup(std::set<SourceKind> kinds, bool daily, std::optional<QUuid> only) {
    if (m_running) co_return;
    const std::optional<QString> pass = password();
    if (!pass) {
        skipForPassword(kinds, only);
        co_return;
    }
    const QList<Source> sources = runSources(kinds);
    if (sources.isEmpty()) co_return;
    // Nothing is awaited between the check of m_running and this line, so two calls on the main
    // thread cannot both get past the check. The returns above leave the flag untouched; from here
    // on the function must reach setRunning(false) at its end.
    setRunning(true);

    if (daily) {
        const QList<Source> all = m_settings.sources;
        // The walk may take long: it runs off the main thread.
        const auto walk = [all] { return KeyVault::findFiles(all); };
        m_keyFiles = co_await Background::run(walk);
        // Copied after the walk, not before it: settings changed in the meantime would otherwise
        // be overwritten with old values.
        Settings s = m_settings;
        s.keyFilesCount = static_cast<int>(m_keyFiles.size());
        setSettings(s);
    }

    QStringList failures;
    int started = 0;
    // The run keeps to the list as it stood here. A place removed meanwhile still gets its turn,
    // but updatePlace then finds nothing to record it in.
    const QList<Place> places = m_settings.places;
    for (const Place& place : places) {
        if (!takesPart(place, only)) continue;
        setProgress(title(place.kind), place.id);
        ++started;

        std::optional<QString> outcome;
        // Only code sources are pushed; in a run of files alone this list is empty.
        if (place.kind == PlaceKind::github) {
            QList<Source> code;
            for (const Source& s : sources)
                if (s.kind == SourceKind::code) code.append(s);
            outcome = co_await GitHubPush::pushAll(code, *this);
        } else {
            outcome = co_await backupPlace(place, sources, *pass, daily);
        }
        const QDateTime now = Clock::shared().now();
        // Success clears an earlier error and moves lastBackup on. A failure keeps the old
        // lastBackup, so the age of the last good copy stays visible, and the loop goes on to the
        // next place.
        updatePlace(place.id, [&](Place& p) {
            p.lastError = outcome;
            if (!outcome) p.lastBackup = now;
        });
        if (outcome) failures.append(title(place.kind) + QStringLiteral(": ") + *outcome);
    }

    const QDateTime end = Clock::shared().now();
    // When no place took part, for instance away from Wi-Fi, the run times stay old and the run
    // remains due. A run that started counts for the schedule even if places failed, so it is not
    // repeated at the next tick.
    if (started > 0) {
        Settings s = m_settings;
        if (kinds.count(SourceKind::code)) s.lastCodeRun = end;
        if (kinds.count(SourceKind::files)) s.lastFilesRun = end;
        setSettings(s);
        if (!failures.isEmpty())
            Telegram::send(m_settings.telegramChatId,
                           QStringLiteral("🔴 ") + appName() + QStringLiteral(" — ") +
                               localized(QStringLiteral("Копия не прошла")) + QLatin1Char('\n') +
                               failures.join(QLatin1Char('\n')));
    }
    setRunning(false);
    setProgress(QString(), std::nullopt);
}

// The first error ends this place's turn, so old snapshots are not thinned after a source failed
// to back up. Parameters are taken by value because the coroutine outlives references to a
// caller's temporaries.
QCoro::Task<std::optional<QString>> Engine::backupPlace(Place place, QList<Source> sources, QString password,
                                                        bool retention) {
    if (std::optional<QString> error = co_await ensureRepo(place, password)) co_return error;

    for (const Source& source : sources) {
        const QString label = progressLabel(place.kind, source.path);
        // Called on the runner's thread: hand the text to the main thread, never block.
        Engine* self = this;
        const auto onLine = [self, label](const QString& line) {
            if (std::optional<QString> text = progressText(label, line))
                QMetaObject::invokeMethod(
                    self, [self, t = *text] { self->setProgress(t); }, Qt::QueuedConnection);
        };
        const QStringList args = backupArguments(source);
        const RunResult r = co_await Restic::run(place, args, password, std::nullopt, onLine);
        // restic exits with 3 when it made the snapshot but could not read some of the files. That
        // counts as a backup; otherwise one unreadable file would mark the place as failed each
        // time.
        if (r.code != 0 && r.code != 3) co_return r.shortError();
    }

    if (retention) {
        if (std::optional<QString> error = co_await KeyVault::backup(place, m_keyFiles, password))
            co_return error;
        Settings s = m_settings;
        s.lastKeysRun = Clock::shared().now();
        setSettings(s);

        // While a ransomware alarm stands nothing is forgotten or pruned, so the snapshots from
        // before it are not thinned out by newer ones.
        if (!RansomWatch::alarmStands(m_settings.alerts)) {
            const bool prune = pruneDue(place, Clock::shared().now());
            const std::optional<int> keepLast =
                Keychain::isTestService() ? std::optional<int>(2) : std::nullopt;
            const QStringList args = forgetArguments(place, prune, keepLast);
            const RunResult r = co_await Restic::run(place, args, password);
            if (r.code != 0) co_return r.shortError();
            // Stamped only after success: a failed prune stays due and is tried again by the next
            // daily run.
            if (prune) {
                const QDateTime now = Clock::shared().now();
                updatePlace(place.id, [&](Place& p) { p.lastPrune = now; });
            }
        }
    }
    co_await refreshUsage(place, password);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> Engine::ensureRepo(Place place, QString password) {
    // Comes before the check of `initialized`, so an iCloud Drive folder that has gone missing is
    // noticed for a known repository too.
    if (place.kind == PlaceKind::icloud)
        if (std::optional<QString> off = prepareICloud(place)) co_return off;
    if (place.initialized) co_return std::nullopt;
    // Reached only for a place not yet initialized: the missing folder of a known repository,
    // perhaps on an unmounted disk, is not created anew. A failure here shows up in the restic
    // runs below.
    if (place.kind != PlaceKind::icloud && isLocalFolder(place.kind)) (void)QDir().mkpath(place.path);
    const auto markInitialized = [this, id = place.id] {
        updatePlace(id, [](Place& p) { p.initialized = true; });
    };

    // Arguments are named before co_await: GCC 12 miscompiles braced temporaries inside it.
    const QStringList catConfig{QStringLiteral("cat"), QStringLiteral("config")};
    const RunResult config = co_await Restic::run(place, catConfig, password);
    // Reading the config proves both that a repository exists and that the password opens it.
    if (config.code == 0) {
        markInitialized();
        co_return std::nullopt;
    }
    // A repository is there but has another password, so init could not help and would hide the
    // real reason. Other failures go on to init, which refuses to overwrite an existing repository
    // and supplies the error text.
    if (Restic::wrongPassword(config)) co_return localized(QStringLiteral("Неверный пароль"));

    const QStringList initArgs{QStringLiteral("init"), QStringLiteral("--repository-version"),
                               QStringLiteral("2")};
    const RunResult init = co_await Restic::run(place, initArgs, password);
    if (init.code != 0) co_return init.shortError();
    markInitialized();
    co_return std::nullopt;
}

QCoro::Task<> Engine::refreshUsage(Place place, QString password) {
    const QStringList args{QStringLiteral("stats"), QStringLiteral("--mode"), QStringLiteral("raw-data"),
                           QStringLiteral("--json")};
    // The exit code is not looked at: output without a numeric total_size ends the function below,
    // and the last known size stays.
    const RunResult r = co_await Restic::run(place, args, password);
    const QJsonValue total =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(QLatin1String("total_size"));
    if (!total.isDouble()) co_return;
    const qint64 bytes = total.toInteger();
    updatePlace(place.id, [bytes](Place& p) { p.usedBytes = bytes; });
}
