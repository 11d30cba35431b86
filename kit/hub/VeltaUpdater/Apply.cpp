#include "kit/hub/VeltaUpdater.h"

#include "kit/hub/Version.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/FileLock.h"
#include "platform/FilePieces.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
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

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString parentOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Whether the move went; the platform's helpers give the reason when it did not.
bool moved(const QString& from, const QString& to) {
    return !moveNoReplace(from, to);
}

bool flushFolder(const QString& folder) {
    const Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

// Work folders lie beside the app they install, on its file system, so that putting a checked copy in
// place is one rename and a killed run never leaves half a bundle under the app's name.
const QString kWorkPrefix = QStringLiteral(".velta-up-");
// In the rollback folder, per app: what a run that changes the app has done so far, so that the next
// run can finish or undo it; the copy of the installed version made for this run, whole before anything
// is replaced; and the copy an earlier update set aside, kept until the new one runs. Each of these
// names only ever holds a whole copy: a copy is made under a temporary name and renamed once flushed.
const QString kJournalEnd = QStringLiteral(".app.pending");
const QString kNextEnd = QStringLiteral(".app.next");
const QString kEarlierEnd = QStringLiteral(".app.earlier");
const QString kCopyMark = QStringLiteral(".app.copy-");
constexpr qint64 kJournalLimit = 64 * 1024;

QString inRollback(const QString& app, const QString& end) {
    return rollbackFolder() + QLatin1Char('/') + app + end;
}

// The work folder goes with everything in it when `apply` returns, unless it holds the only copy of
// the app that could not be put back.
struct WorkFolder {
    QString path;
    bool keep = false;
    ~WorkFolder() {
        if (!keep) (void)removeTree(path);
    }
};

// How far a change of one app has come.
enum class Phase {
    // The old copy may lie in the work folder as "old.app" and goes back to the target; the copy made
    // for the rollback folder is not needed.
    aside,
    // The new copy runs; the copy made for the rollback folder becomes the app's rollback copy.
    started,
};

QString phaseText(Phase phase) {
    return phase == Phase::started ? QStringLiteral("started") : QStringLiteral("aside");
}

std::optional<Phase> phaseOf(const QString& text) {
    if (text == QLatin1String("aside")) return Phase::aside;
    if (text == QLatin1String("started")) return Phase::started;
    return std::nullopt;
}

struct Journal {
    Phase phase = Phase::aside;
    QString target;
    QString work;
};

QString journalPath(const QString& app) {
    return inRollback(app, kJournalEnd);
}

// 0, or the system error that kept the journal from being written.
int writeJournal(const QString& app, const Journal& journal) {
    const QJsonObject json{{QStringLiteral("phase"), phaseText(journal.phase)},
                           {QStringLiteral("target"), journal.target},
                           {QStringLiteral("work"), journal.work}};
    int error = 0;
    if (writeFileAtomically(journalPath(app), QJsonDocument(json).toJson(QJsonDocument::Compact), 0600,
                            &error))
        return error != 0 ? error : EIO;
    return 0;
}

// A journal of `app` whose paths are the ones a run of this app writes: the target named app + ".app"
// and a work folder beside it.
std::optional<Journal> readJournal(const QString& app) {
    const FileContents file = readRegularFile(journalPath(app), kJournalLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.data).object();
    const std::optional<Phase> phase = phaseOf(json.value(QStringLiteral("phase")).toString());
    if (!phase) return std::nullopt;
    const Journal journal{*phase, json.value(QStringLiteral("target")).toString(),
                          json.value(QStringLiteral("work")).toString()};
    if (!journal.target.startsWith(QLatin1Char('/')) ||
        !journal.target.endsWith(QLatin1Char('/') + app + QStringLiteral(".app")) ||
        journal.work.section(QLatin1Char('/'), 0, -2) != parentOf(journal.target) ||
        !journal.work.section(QLatin1Char('/'), -1).startsWith(kWorkPrefix) ||
        journal.target.contains(QStringLiteral("/../")) || journal.work.contains(QStringLiteral("/../")))
        return std::nullopt;
    return journal;
}

// The app's old copy, set aside in the work folder, back at the target: what stands there goes.
bool putBack(const Journal& journal) {
    const QString old = journal.work + QStringLiteral("/old.app");
    if (!exists(old)) return false;
    if (exists(journal.target)) {
        // Out of the way by a rename first: what stays of a removal cut short is in the work folder.
        const QString dropped = journal.work + QStringLiteral("/dropped-") + upperUuid(newUuid());
        if (!moved(journal.target, dropped)) return false;
    }
    return moved(old, journal.target);
}

// `from` copied whole to `to` in the rollback folder: under a temporary name there, flushed, then renamed,
// so that `to` never holds part of a copy. The system error when it could not be, else 0.
int copyWhole(const QString& app, const QString& from, const QString& to) {
    const QString temporary =
        rollbackFolder() + QStringLiteral("/.") + app + kCopyMark + upperUuid(newUuid());
    int error = 0;
    if (copyNoReplace(from, temporary, &error)) {
        (void)removeTree(temporary);
        return error != 0 ? error : EIO;
    }
    if (!moved(temporary, to)) {
        (void)removeTree(temporary);
        return EEXIST;
    }
    (void)flushFolder(rollbackFolder());
    return 0;
}

// After the new copy runs: the copy made for this run becomes the app's rollback copy, and the earlier
// one goes only once it has. Each step looks at what is there, so a run killed between two steps is
// finished the same way; every name it renames holds a whole copy.
void keepOld(const QString& app, const Journal& journal) {
    const QString backup = inRollback(app, QStringLiteral(".app"));
    const QString earlier = inRollback(app, kEarlierEnd);
    const QString next = inRollback(app, kNextEnd);
    const QString old = journal.work + QStringLiteral("/old.app");
    // A journal of a run that made no copy beforehand: the old copy in the work folder serves.
    if (!exists(next) && !exists(backup) && exists(old)) (void)copyWhole(app, old, next);
    if (exists(next)) {
        // An earlier copy still there beside the rollback copy was being removed when a run was killed.
        if (exists(backup) && exists(earlier)) (void)removeTree(earlier);
        if (exists(backup)) (void)moved(backup, earlier);
        if (!exists(backup)) (void)moved(next, backup);
    }
    if (exists(backup))
        (void)removeTree(earlier);
    else if (exists(earlier))
        (void)moved(earlier, backup);
    (void)flushFolder(rollbackFolder());
}

void finish(const QString& app, const Journal& journal) {
    (void)removeTree(journal.work);
    if (journal.phase == Phase::aside) (void)removeTree(inRollback(app, kNextEnd));
    QFile::remove(journalPath(app));
}

// What the person is told when the copy for the rollback folder cannot be made: nothing was replaced.
QString rollbackCopyFailure(int error) {
    const QString folder = rollbackFolder();
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("не смог отложить прошлую версию: не хватило места в ") + folder;
    if (error == EACCES || error == EPERM || error == EROFS)
        return QStringLiteral("не смог отложить прошлую версию: нет записи в ") + folder;
    return QStringLiteral("не смог отложить прошлую версию в ") + folder;
}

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

namespace {

// The one change of apps at a time, in this process and in any other of this account.
struct Exclusive {
    std::unique_lock<std::mutex> inProcess;
    FileLock acrossProcesses;
    bool held() const { return acrossProcesses.held(); }
};

Exclusive exclusive() {
    static std::mutex mutex;
    Exclusive held{std::unique_lock(mutex), {}};
    (void)makeFolders(rollbackFolder(), 0700, FolderMode::exact);
    held.acrossProcesses = FileLock(rollbackFolder() + QStringLiteral("/.lock"), FileLock::Wait::Block);
    return held;
}

QString lockRefused() {
    return QStringLiteral("не смог взять замок обновлений в ") + rollbackFolder() +
           QStringLiteral(" — ничего не менял");
}

Outcome applyHeld(const LMRelease::File& entry, const QString& base, const QStringList& dirs,
                  LMVeltaSystem& system, const Check& verify, const Check& started) {
    const std::optional<LMModule> module = LMModule::find(entry.id);
    const std::optional<Installed> copy = installed(entry.app, dirs);
    const bool running = module && system.running(*module);
    const bool hub = entry.id == kHubApp;

    if (module && running && !module->live)
        return Outcome::deferred(module->ru + QStringLiteral(" ведёт задачи — обновлю в простое"));

    if (!copy && dirs.isEmpty())
        return Outcome::failed(QStringLiteral("не смог поставить: нет папки для программ"));
    const QString target =
        copy ? copy->path : dirs.first() + QLatin1Char('/') + entry.app + QStringLiteral(".app");
    const QString apps = parentOf(target);
    (void)makeFolders(apps, 0755, FolderMode::masked);
    WorkFolder work{apps + QLatin1Char('/') + kWorkPrefix + upperUuid(newUuid())};
    int madeError = 0;
    if (makeFolders(work.path, 0700, FolderMode::exact, &madeError))
        return Outcome::failed(madeError == ENOSPC || madeError == EDQUOT
                                   ? QStringLiteral("не хватило места в ") + apps
                                   : QStringLiteral("не смог поставить: папка программы закрыта для записи"));

    // Nothing on the computer changes until the archive is the one the manifest names, of the size it
    // names, and the bundle in it is what its signed list says. The archive is read from disk in pieces,
    // never whole.
    {
        const QString sizeWrong = QStringLiteral("размер архива не сошёлся");
        if (entry.size <= 0) return Outcome::failed(sizeWrong);
        const QString archive = work.path + QStringLiteral("/m.zip");
        const Fetched fetched = download(entry.zip, archive, base, entry.size);
        if (fetched.kind == Fetched::Kind::noSpace)
            return Outcome::failed(QStringLiteral("архив не поместился: не хватило места в ") + apps);
        if (fetched.kind == Fetched::Kind::tooLarge) return Outcome::failed(sizeWrong);
        if (fetched.kind != Fetched::Kind::done) return Outcome::failed(QStringLiteral("не скачалось"));
        FilePieces file(archive, entry.size, FilePieces::Links::Refuse);
        if (file.status() == FilePieces::Status::TooLarge || (file.open() && file.size() != entry.size))
            return Outcome::failed(sizeWrong);
        if (!file.open()) return Outcome::failed(QStringLiteral("не скачалось"));
        const std::optional<QByteArray> digest = sha256Of(file);
        if (!digest) return Outcome::failed(QStringLiteral("не скачалось"));
        if (QString::fromLatin1(digest->toHex()) != entry.sha256)
            return Outcome::failed(QStringLiteral("контрольная сумма не сошлась"));
        const Unpacked unpacked =
            unpack(file.fd(), entry.size, entry.app, ownerKey(), work.path + QStringLiteral("/x"));
        QFile::remove(archive);
        switch (unpacked.kind) {
        case Unpacked::Kind::done:
            break;
        case Unpacked::Kind::noApp:
            return Outcome::failed(QStringLiteral("в архиве нет программы"));
        case Unpacked::Kind::notSigned:
            return Outcome::failed(QStringLiteral("подпись не владельца — не ставлю"));
        case Unpacked::Kind::broken:
            return Outcome::failed(QStringLiteral("архив не распаковался"));
        case Unpacked::Kind::noSpace:
            return Outcome::failed(QStringLiteral("архив не распаковался: не хватило места в ") + apps);
        }
    }
    const QString fresh = work.path + QStringLiteral("/x/") + entry.app + QStringLiteral(".app");
    if (!isFolder(fresh)) return Outcome::failed(QStringLiteral("в архиве нет программы"));
    if (!verify(fresh)) return Outcome::failed(QStringLiteral("подпись не владельца — не ставлю"));

    // The owner signs every app: the signature alone does not say that this is the app, the build the
    // manifest names, or newer than the copy here.
    const std::optional<BundleInfo> info = bundleInfo(fresh);
    const QString wanted = module && !module->bundle.isEmpty() ? module->bundle
                           : copy ? bundleInfo(copy->path).value_or(BundleInfo{}).id
                                  : QString();
    if (!info || info->id.isEmpty() || (!wanted.isEmpty() && info->id != wanted))
        return Outcome::failed(QStringLiteral("в архиве другая программа — не ставлю"));
    if (info->version != entry.version || info->build != entry.build)
        return Outcome::failed(QStringLiteral("в архиве не та версия, что в списке обновлений — не ставлю"));
    if (copy && !LMVersionOrder::newer(info->version, *info->build, copy->version, copy->build))
        return Outcome::failed(QStringLiteral("в архиве версия не новее установленной — не ставлю"));

    const Journal journal{Phase::aside, target, work.path};
    const QString old = work.path + QStringLiteral("/old.app");
    if (copy) {
        if (const int error = writeJournal(entry.app, journal))
            return Outcome::failed(rollbackCopyFailure(error));
        // The rollback copy is whole before anything is replaced: without it there is no install.
        (void)removeTree(inRollback(entry.app, kNextEnd));
        if (const int error = copyWhole(entry.app, target, inRollback(entry.app, kNextEnd))) {
            finish(entry.app, journal);
            return Outcome::failed(rollbackCopyFailure(error));
        }
        bool stopped = false;
        if (running && !hub && module) {
            LMLiveSystem::stop(module->exe, 5);
            pause(1);
            // The bundle is moved only once its program has gone.
            for (int i = 0; i < 50 && system.running(*module); ++i)
                pause(0.1);
            if (system.running(*module)) {
                finish(entry.app, journal);
                return Outcome::failed(QStringLiteral("не смог отложить прошлую версию"));
            }
            stopped = true;
        }
        if (!moved(target, old)) {
            if (stopped) system.open(target);
            finish(entry.app, journal);
            return Outcome::failed(QStringLiteral("не смог отложить прошлую версию"));
        }
    }

    // What is said after a failure is what was done: the old copy back, or where it waits.
    const auto undo = [&](const QString& failed, const QString& putBackText) {
        if (!copy) return Outcome::failed(failed);
        if (!putBack(journal)) {
            // The journal stays, and the next run puts the copy back.
            work.keep = true;
            return Outcome::failed(failed + QStringLiteral("; прошлую версию вернуть не смог — она в ") +
                                   old);
        }
        if (running) system.open(target);
        finish(entry.app, journal);
        return Outcome::failed(putBackText);
    };

    if (!moved(fresh, target))
        return undo(QStringLiteral("не смог поставить"),
                    QStringLiteral("не смог поставить — вернул прошлую версию"));

    const auto keep = [&] {
        if (!copy) return;
        const Journal done{Phase::started, target, work.path};
        (void)writeJournal(entry.app, done);
        keepOld(entry.app, done);
        finish(entry.app, done);
    };
    if (hub) {
        // Restarting the hub's service replaces the running hub, this run with it: the old copy is
        // kept first, and there is nothing left here to check.
        keep();
        if (running) system.restart(QStringLiteral("app.delmar.os"));
    } else {
        if (running) system.open(target);
        if (!started(target))
            return undo(QStringLiteral("новая версия не запустилась"),
                        QStringLiteral("новая версия не запустилась — вернул прошлую"));
        keep();
    }
    return Outcome::updated(LMVersion::change(copy ? copy->version : QStringLiteral("—"), entry.version));
}

// A bundle that lacks its Info.plist is half a copy.
bool incomplete(const QString& bundle) {
    return isFolder(bundle) && !PropertyList::readDict(bundle + QStringLiteral("/Contents/Info.plist"));
}

QStringList rollbackNames(const QString& pattern) {
    return QDir(rollbackFolder())
        .entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The apps whose change a run began and did not end.
QStringList pending() {
    QStringList apps;
    for (const QString& name : rollbackNames(QLatin1Char('*') + kJournalEnd))
        apps << name.chopped(kJournalEnd.size());
    return apps;
}

// What killed runs left in the rollback folder under names of their own: copies cut short, a journal's
// temporary that never got its name, a copy made for a run that kept no journal. Only runs holding the
// update lock write there, and this one holds it.
void sweepRollbackFolder() {
    for (const QString& name : rollbackNames(QStringLiteral(".*") + kCopyMark + QLatin1Char('*')))
        (void)removeTree(rollbackFolder() + QLatin1Char('/') + name);
    for (const QString& name : rollbackNames(QStringLiteral(".*") + kJournalEnd + QStringLiteral(".tmp-*"))) {
        const QString path = rollbackFolder() + QLatin1Char('/') + name;
        // A writer holds its temporary locked until the rename.
        const Fd fd(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) QFile::remove(path);
    }
    const QStringList journals = pending();
    for (const QString& name : rollbackNames(QLatin1Char('*') + kNextEnd))
        if (!journals.contains(name.chopped(kNextEnd.size())))
            (void)removeTree(rollbackFolder() + QLatin1Char('/') + name);
}

void recoverHeld(const QStringList& dirs, const QStringList& apps) {
    sweepRollbackFolder();
    for (const QString& app : pending()) {
        const std::optional<Journal> journal = readJournal(app);
        if (!journal) {
            QFile::remove(journalPath(app));
        } else if (journal->phase == Phase::started) {
            keepOld(app, *journal);
            finish(app, *journal);
        } else if (!exists(journal->work + QStringLiteral("/old.app")) || putBack(*journal)) {
            finish(app, *journal);
        }
    }
    sweepRollbackFolder();
    // A copy cut short by a run that kept no journal: the set-aside copy is the whole one.
    for (const QString& app : apps) {
        if (app.isEmpty() || app.contains(QLatin1Char('/'))) continue;
        const QString backup = inRollback(app, QStringLiteral(".app"));
        for (const QString& dir : dirs) {
            const QString candidate = dir + QLatin1Char('/') + app + QStringLiteral(".app");
            if (!incomplete(candidate) || incomplete(backup) || !isFolder(backup)) continue;
            const QString dropped = dir + QLatin1Char('/') + kWorkPrefix + upperUuid(newUuid());
            if (moved(candidate, dropped)) (void)moved(backup, candidate);
            break;
        }
    }
    // Work folders of runs that were killed, but for one that still holds an app's only copy.
    QStringList kept;
    for (const QString& app : pending())
        if (const std::optional<Journal> journal = readJournal(app)) kept << journal->work;
    for (const QString& dir : dirs) {
        for (const QString& name : QDir(dir).entryList({kWorkPrefix + QLatin1Char('*')},
                                                       QDir::AllEntries | QDir::Hidden | QDir::System)) {
            const QString path = dir + QLatin1Char('/') + name;
            if (!kept.contains(path)) (void)removeTree(path);
        }
    }
}

} // namespace

bool recover(const QStringList& dirs, const QStringList& apps) {
    const Exclusive held = exclusive();
    if (!held.held()) return false;
    recoverHeld(dirs, apps);
    return true;
}

Outcome apply(const LMRelease::File& entry, const QString& base, const QStringList& dirs,
              LMVeltaSystem& system, const Check& verify, const Check& started) {
    const Exclusive held = exclusive();
    if (!held.held()) return Outcome::failed(lockRefused());
    recoverHeld(dirs, {entry.app});
    return applyHeld(entry, base, dirs, system, verify, started);
}

QList<std::pair<QString, Outcome>> run(const QString& base, bool missing) {
    // Two runs could set aside and replace the same app at once and share its rollback copy.
    const Exclusive held = exclusive();
    const QString suite = QStringLiteral("Вельта");
    if (!held.held()) return {{suite, Outcome::failed(lockRefused())}};
    const std::optional<LMRelease> release = latest(base);
    if (!release) return {{suite, Outcome::failed(QStringLiteral("нет связи с сервером обновлений"))}};
    const QStringList dirs = appDirs();
    QStringList apps;
    for (const LMRelease::File& entry : release->files)
        apps << entry.app;
    recoverHeld(dirs, apps);
    QList<LMRelease::File> entries = plan(release->files, LMHub::settings(), dirs, missing);
    if (entries.isEmpty()) return {{suite, Outcome::upToDate()}};
    std::stable_partition(entries.begin(), entries.end(),
                          [](const LMRelease::File& entry) { return entry.id != kHubApp; });
    QList<std::pair<QString, Outcome>> out;
    for (const LMRelease::File& entry : entries) {
        LMLiveSystem system;
        const Check started = startedCheck(entry, system);
        out.append({entry.app, applyHeld(entry, base, dirs, system, signedByOwner, started)});
    }
    return out;
}

} // namespace LMUpdater
