#include "kit/hub/VeltaUpdater.h"

#include "kit/hub/Version.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace LMUpdater {

namespace {

const QString kHubApp = QStringLiteral("os");

std::mutex g_sleeperLock;
Sleeper g_sleeper;

void pause(double seconds) {
    Sleeper sleeper;
    {
        const std::lock_guard guard(g_sleeperLock);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool isFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString parentOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// The work folder goes with everything in it however `apply` ends.
struct WorkFolder {
    QString path;
    ~WorkFolder() { (void)removeTree(path); }
};

} // namespace

void setSleeper(Sleeper sleeper) {
    const std::lock_guard guard(g_sleeperLock);
    g_sleeper = std::move(sleeper);
}

QStringList appDirs() {
    return {LMHub::home() + QStringLiteral("/Applications"), LMLiveSystem::tools().systemApplications};
}

QString rollbackFolder() {
    return LMHub::root() + QStringLiteral("/rollback");
}

std::optional<Installed> installed(const QString& app, const QStringList& dirs) {
    static const QRegularExpression integral(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    for (const QString& dir : dirs) {
        const QString candidate = dir + QLatin1Char('/') + app + QStringLiteral(".app");
        const std::optional<QVariantMap> info =
            PropertyList::readDict(candidate + QStringLiteral("/Contents/Info.plist"));
        if (!info) continue;
        const std::optional<QString> build = PropertyList::string(*info, QStringLiteral("CFBundleVersion"));
        bool ok = false;
        const qint64 number = build && integral.match(*build).hasMatch() ? build->toLongLong(&ok, 10) : 0;
        return Installed{candidate,
                         PropertyList::string(*info, QStringLiteral("CFBundleShortVersionString"))
                             .value_or(QStringLiteral("0")),
                         ok ? number : 0};
    }
    return std::nullopt;
}

QList<LMRelease::File> plan(const QList<LMRelease::File>& files, const LMVeltaSettings& settings,
                            const QStringList& dirs, bool missing) {
    QList<LMRelease::File> out;
    for (const LMRelease::File& entry : files) {
        if (entry.app.contains(QLatin1Char('/'))) continue;
        if (const std::optional<LMModule> module = LMModule::find(entry.id)) {
            if (!module->roles.contains(settings.role) || settings.disabled.contains(module->id)) continue;
        }
        const std::optional<Installed> copy = installed(entry.app, dirs);
        if (copy ? LMVersionOrder::newer(entry.version, entry.build, copy->version, copy->build) : missing)
            out.append(entry);
    }
    return out;
}

Check startedCheck(const LMRelease::File& entry, LMVeltaSystem& system) {
    const std::optional<LMModule> module = LMModule::find(entry.id);
    if (!module || !system.running(*module)) return [](const QString&) { return true; };
    return [module = *module, &system](const QString&) {
        for (int i = 0; i < 10; ++i) {
            pause(1);
            if (system.running(module)) return true;
        }
        return false;
    };
}

Outcome apply(const LMRelease::File& entry, const QString& base, const QStringList& dirs,
              LMVeltaSystem& system, const Check& verify, const Check& started) {
    const std::optional<LMModule> module = LMModule::find(entry.id);
    const std::optional<Installed> copy = installed(entry.app, dirs);
    const bool running = module && system.running(*module);
    const bool hub = entry.id == kHubApp;

    if (module && running && !module->live)
        return Outcome::deferred(module->ru + QStringLiteral(" ведёт задачи — обновлю в простое"));

    const WorkFolder work{Paths::temporary() + QStringLiteral("/velta-up-") + upperUuid(newUuid())};
    (void)makeFolders(work.path, 0700, FolderMode::exact);

    // Nothing on the computer changes until the archive is the one the manifest names and the bundle
    // in it is the owner's. What is unpacked are the very bytes that were hashed.
    {
        const QString archive = work.path + QStringLiteral("/m.zip");
        QFile file(archive);
        if (!fetch(entry.zip, archive, base) || !file.open(QIODevice::ReadOnly))
            return Outcome::failed(QStringLiteral("не скачалось"));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return Outcome::failed(QStringLiteral("не скачалось"));
        if (QString::fromLatin1(Crypto::sha256(bytes).toHex()) != entry.sha256)
            return Outcome::failed(QStringLiteral("контрольная сумма не сошлась"));
        if (!unpack(bytes, work.path + QStringLiteral("/x")))
            return Outcome::failed(QStringLiteral("архив не распаковался"));
    }
    const QString fresh = work.path + QStringLiteral("/x/") + entry.app + QStringLiteral(".app");
    if (!isFolder(fresh)) return Outcome::failed(QStringLiteral("в архиве нет программы"));
    if (!verify(fresh)) return Outcome::failed(QStringLiteral("подпись не владельца — не ставлю"));

    if (!copy && dirs.isEmpty())
        return Outcome::failed(QStringLiteral("не смог поставить — вернул прошлую версию"));
    const QString target =
        copy ? copy->path : dirs.first() + QLatin1Char('/') + entry.app + QStringLiteral(".app");
    const QString backup = rollbackFolder() + QLatin1Char('/') + entry.app + QStringLiteral(".app");
    (void)makeFolders(parentOf(target), 0755, FolderMode::masked);
    (void)makeFolders(rollbackFolder(), 0700, FolderMode::exact);

    if (copy) {
        (void)removeTree(backup);
        bool stopped = false;
        if (running && !hub && module) {
            LMLiveSystem::stop(module->exe, 5);
            pause(1);
            // The bundle is moved only once its program has gone.
            for (int i = 0; i < 50 && system.running(*module); ++i)
                pause(0.1);
            if (system.running(*module))
                return Outcome::failed(QStringLiteral("не смог отложить прошлую версию"));
            stopped = true;
        }
        if (moveNoReplace(target, backup)) {
            if (stopped) system.open(target);
            return Outcome::failed(QStringLiteral("не смог отложить прошлую версию"));
        }
    }

    // A move never replaces and leaves no half copy behind when it fails.
    if (moveNoReplace(fresh, target)) {
        if (copy) {
            (void)moveNoReplace(backup, target);
            if (running) system.open(target);
        }
        return Outcome::failed(QStringLiteral("не смог поставить — вернул прошлую версию"));
    }

    if (hub) {
        // Restarting the hub's service replaces the running hub; there is nothing left here to check.
        if (running) system.restart(QStringLiteral("app.delmar.os"));
    } else {
        if (running) system.open(target);
        if (!started(target)) {
            if (copy) {
                (void)removeTree(target);
                (void)moveNoReplace(backup, target);
                if (running) system.open(target);
            }
            return Outcome::failed(QStringLiteral("новая версия не запустилась — вернул прошлую"));
        }
    }
    return Outcome::updated(LMVersion::change(copy ? copy->version : QStringLiteral("—"), entry.version));
}

QList<std::pair<QString, Outcome>> run(const QString& base, bool missing) {
    // Two runs could set aside and replace the same app at once and share its rollback copy.
    static std::mutex runs;
    const std::lock_guard guard(runs);
    const QString suite = QStringLiteral("Вельта");
    const std::optional<LMRelease> release = latest(base);
    if (!release) return {{suite, Outcome::failed(QStringLiteral("нет связи с сервером обновлений"))}};
    const QStringList dirs = appDirs();
    QList<LMRelease::File> entries = plan(release->files, LMHub::settings(), dirs, missing);
    if (entries.isEmpty()) return {{suite, Outcome::upToDate()}};
    std::stable_partition(entries.begin(), entries.end(),
                          [](const LMRelease::File& entry) { return entry.id != kHubApp; });
    QList<std::pair<QString, Outcome>> out;
    for (const LMRelease::File& entry : entries) {
        LMLiveSystem system;
        const Check started = startedCheck(entry, system);
        out.append({entry.app, apply(entry, base, dirs, system, signedByOwner, started)});
    }
    return out;
}

} // namespace LMUpdater
