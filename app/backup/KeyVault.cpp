#include "app/backup/KeyVault.h"

#include "app/backup/Restic.h"
#include "app/backup/Snapshots.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KeyVault {

namespace {

constexpr int kMaxDepth = 5;
constexpr qint64 kMaxSize = 1'999'999;

constexpr std::array<std::string_view, 15> kSkipDirs = {
    "node_modules", ".git",  ".build", "build", "DerivedData", ".next",  "Pods", ".dart_tool",
    ".gradle",      ".expo", "venv",   ".venv", "__pycache__", ".turbo", "dist"};

// The rule on a lower-cased name; View is QStringView or QLatin1StringView.
template <typename View> bool keyFileRule(View name) {
    if (name.startsWith(QLatin1String(".env")))
        return !name.contains(QLatin1String("example")) && !name.contains(QLatin1String("sample")) &&
               !name.contains(QLatin1String("template"));
    if (name == QLatin1String("key.properties")) return true;
    if (name.startsWith(QLatin1String("service-account")) && name.endsWith(QLatin1String(".json")))
        return true;
    for (const char* suffix : {".p8", ".p12", ".jks", ".keystore", ".mobileprovision"})
        if (name.endsWith(QLatin1String(suffix))) return true;
    return false;
}

// isKeyFile on a name as the file system gives it. Most names are ASCII and are lower-cased in place,
// so the walk makes no string of its own for them.
bool isKeyFileName(std::string_view name) {
    std::array<char, 256> lower{};
    bool ascii = name.size() <= lower.size();
    for (size_t i = 0; ascii && i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80)
            ascii = false;
        else
            lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    if (!ascii)
        return isKeyFile(QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))));
    return keyFileRule(QLatin1String(lower.data(), static_cast<qsizetype>(name.size())));
}

bool isSkippedDir(std::string_view name) {
    for (const std::string_view skip : kSkipDirs)
        if (name == skip) return true;
    // Application bundles: the name's extension (after its last dot, a leading dot not counting) ends in
    // "app".
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1).ends_with("app");
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the folder open as `fd` (owned from here on) at `depth` below its root.
void walk(int fd, const std::string& path, int depth, std::set<std::string>& found) {
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            // A link counts as what it points to; a broken one as nothing.
            if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
            isDir = S_ISDIR(st.st_mode);
        }
        if (isDir) {
            if (depth + 1 > kMaxDepth || isSkippedDir(name)) continue;
            const int child = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0) walk(child, path + '/' + entry->d_name, depth + 1, found);
            continue;
        }
        // Attributes are read only for names that match.
        if (!isKeyFileName(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size <= kMaxSize)
            found.insert(path + '/' + entry->d_name);
    }
}

QMutex& testRootsLock() {
    static QMutex lock;
    return lock;
}

QStringList& testRootsStore() {
    static QStringList roots;
    return roots;
}

QString runDir() {
    const QString dir = Store::dir() + QStringLiteral("/run");
    (void)Paths::makeDir(dir, 0700);
    return dir;
}

// Where a restored file goes: the folders of `rest` below `base`, which is taken as it is.
struct Mapping {
    QString target;
    QString base;
    QStringList rest;
};

std::optional<Mapping> mapRestored(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const bool climbs = parts.contains(QStringLiteral(".."));
    if (Keychain::isTestService() && !climbs && isKeyFile(parts.last())) {
        const QString absolute = QLatin1Char('/') + path;
        // The self test's temporary folders: /private/tmp on a Mac, /tmp here.
        if (path.startsWith(QLatin1String("private/tmp/claude-")) ||
            path.startsWith(QLatin1String("tmp/claude-")))
            return Mapping{absolute, QStringLiteral("/"), parts};
        for (const QString& root : testRoots()) {
            if (!root.isEmpty() && absolute.startsWith(root + QLatin1Char('/')))
                return Mapping{absolute, root,
                               absolute.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)};
        }
    }
    // A Mac's home folders are in /Users, Linux's in /home.
    if (parts.size() <= 2 ||
        (parts.first() != QLatin1String("Users") && parts.first() != QLatin1String("home")) ||
        !isKeyFile(parts.last()))
        return std::nullopt;
    const QStringList rest = parts.mid(2);
    const QString joined = rest.join(QLatin1Char('/'));
    if (joined.startsWith(QLatin1String("Library/")) || climbs) return std::nullopt;
    const QString home = Paths::home();
    return Mapping{home + QLatin1Char('/') + joined, home, rest};
}

// The folder that holds the target, made where missing. Folders that already stand in this home
// folder are the person's and are entered as they are, links among them; a missing one is made and
// entered without following anything, so nothing planted in between can send a secret elsewhere.
Fd openTargetFolder(const Mapping& mapping) {
    Fd folder(::open(QFile::encodeName(mapping.base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (qsizetype i = 0; folder && i + 1 < mapping.rest.size(); ++i) {
        const QByteArray name = QFile::encodeName(mapping.rest.at(i));
        int next = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ::mkdirat(folder.get(), name.constData(), 0777) == 0)
            next = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder = Fd(next);
    }
    return folder;
}

bool exists(int folder, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Byte-for-byte equal; a target that is a link or no regular file never is.
bool sameContents(const QString& source, int folder, const QByteArray& name) {
    const Fd target(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) return false;
    struct stat st {};
    if (::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    QFile a(source);
    QFile b;
    if (!a.open(QIODevice::ReadOnly) ||
        !b.open(target.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    if (a.size() != b.size()) return false;
    while (!a.atEnd()) {
        if (a.read(1 << 16) != b.read(1 << 16)) return false;
    }
    return b.atEnd();
}

// Moves the file in under `name`, never replacing what is there.
bool moveInPlace(const QString& source, int folder, const QByteArray& name) {
    // Set on the copy we own before the move, so the file never stands there under a wider mode.
    (void)::chmod(QFile::encodeName(source).constData(), 0600);
    return !moveNoReplace(source, folder, name);
}

enum class Placed { restored, same, renamed, none };

Placed putInPlace(const QString& source, const Mapping& mapping, const QString& copySuffix) {
    const Fd folder = openTargetFolder(mapping);
    if (!folder) return Placed::none;
    const QByteArray name = QFile::encodeName(mapping.rest.last());
    if (!exists(folder.get(), name))
        return moveInPlace(source, folder.get(), name) ? Placed::restored : Placed::none;
    if (sameContents(source, folder.get(), name)) return Placed::same;
    const QByteArray copyName = QFile::encodeName(mapping.rest.last() + copySuffix);
    if (exists(folder.get(), copyName)) return Placed::none;
    return moveInPlace(source, folder.get(), copyName) ? Placed::renamed : Placed::none;
}

// The latest of this computer's snapshots, else the latest of all; among equal times the first listed.
std::optional<Snapshot> choose(const QList<Snapshot>& newestFirst) {
    const QString host = QSysInfo::machineHostName();
    for (const Snapshot& snapshot : newestFirst)
        if (snapshot.hostname == host) return snapshot;
    if (newestFirst.isEmpty()) return std::nullopt;
    return newestFirst.first();
}

// " (restored 2025-03-14)": after the whole name, extension included.
QString copySuffix(const QDateTime& snapshotTime) {
    return QStringLiteral(" (") + restoredMark() + QLatin1Char(' ') +
           snapshotTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(')');
}

// A new name in the run folder; it holds nothing of another call.
QString newRunPath(const char* prefix, const char* suffix) {
    return runDir() + QLatin1Char('/') + QLatin1String(prefix) + upperUuid(newUuid()) + QLatin1String(suffix);
}

QStringList backupArguments(const QString& list) {
    return {QStringLiteral("backup"),
            QStringLiteral("--json"),
            QStringLiteral("--tag"),
            QStringLiteral("arkel"),
            QStringLiteral("--tag"),
            SnapshotRules::keysTag(),
            QStringLiteral("--files-from-raw"),
            list};
}

QStringList snapshotsArguments() {
    return {QStringLiteral("snapshots"), QStringLiteral("--json"), QStringLiteral("--tag"),
            SnapshotRules::keysTag()};
}

QStringList restoreArguments(const QString& id, const QString& folder) {
    return {QStringLiteral("restore"), id, QStringLiteral("--target"), folder};
}

QString nothingFound() {
    return localized(QStringLiteral("Ничего не найдено"));
}

// Puts every regular file restored into `folder` where it belongs. Whatever is not put in place
// (a link, a name that is no text, a path that maps nowhere, a move that failed) counts as skipped, so
// the four counts add up to what the snapshot holds. A restore folder that cannot be listed whole
// places nothing: counts of a part would read as all there is.
Result<RestoreReport> putAllInPlace(const TempFolder& folder, const QString& copySuffix) {
    // restic gives restored folders their modes, read-only ones too: the files are moved out of them.
    folder.openAll();
    Result<QList<QByteArray>> listing = entriesBelow(folder.path());
    if (!listing)
        return SimpleError{fillPlaceholders(
            localized(QStringLiteral("Восстановленные ключи не прочитались, ничего не разложено: %@")),
            QStringList{listing.error()})};
    QList<QByteArray> restored = std::move(listing).value();
    std::sort(restored.begin(), restored.end());

    const QByteArray base = QFile::encodeName(folder.path()) + '/';
    RestoreReport report;
    for (const QByteArray& relative : restored) {
        const QString path = QFile::decodeName(relative);
        struct stat st {};
        // Only regular files: a restored link, pipe or device is never put in place, nor followed.
        const bool file = ::lstat((base + relative).constData(), &st) == 0 && S_ISREG(st.st_mode);
        const std::optional<Mapping> mapping =
            file && QFile::encodeName(path) == relative ? mapRestored(path) : std::nullopt;
        switch (mapping ? putInPlace(folder.path() + QLatin1Char('/') + path, *mapping, copySuffix)
                        : Placed::none) {
        case Placed::restored:
            ++report.restored;
            break;
        case Placed::same:
            ++report.same;
            break;
        case Placed::renamed:
            ++report.renamed;
            break;
        case Placed::none:
            ++report.skipped;
            break;
        }
    }
    return report;
}

// A name that came from the walk but does not stand in the file system as written: it was not
// valid UTF-8 and was read with replacement characters.
bool lostAsText(const QString& path, const QByteArray& name) {
    struct stat st {};
    return path.contains(QChar::ReplacementCharacter) && ::lstat(name.constData(), &st) != 0 &&
           errno == ENOENT;
}

} // namespace

const QSet<QString>& skipDirs() {
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const std::string_view name : kSkipDirs)
            set.insert(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        return set;
    }();
    return names;
}

bool isKeyFile(const QString& name) {
    return keyFileRule(QStringView(name.toLower()));
}

QStringList testRoots() {
    const QMutexLocker locker(&testRootsLock());
    return testRootsStore();
}

void setTestRoots(const QStringList& roots) {
    const QMutexLocker locker(&testRootsLock());
    testRootsStore() = roots;
}

QStringList findFiles(const QList<Source>& sources) {
    QStringList roots;
    for (const Source& source : sources)
        if (source.enabled) roots.append(source.path);
    if (!Keychain::isTestService()) roots.append(Paths::home() + QStringLiteral("/.config"));

    std::set<std::string> found;
    for (const QString& root : roots) {
        QByteArray path = QFile::encodeName(root);
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) walk(fd, path == "/" ? std::string() : path.toStdString(), 0, found);
    }
    // Byte order of UTF-8 is the order of the characters.
    QStringList files;
    files.reserve(static_cast<qsizetype>(found.size()));
    for (const std::string& file : found)
        files.append(QFile::decodeName(QByteArray::fromStdString(file)));
    return files;
}

namespace {

bool isUuid(QStringView text) {
    const std::optional<QUuid> uuid = parseUuid(text);
    return uuid && upperUuid(*uuid) == text;
}

// What a run of ours makes in the run folder and removes when it ends: restore folders, key-file
// lists (with the temporaries of their writing) and the secret pipes of restic runs.
bool isRunLeftover(const QString& path, const QString& name) {
    const QLatin1String restore("keys-restore-");
    if (name.startsWith(restore)) return isUuid(QStringView(name).sliced(restore.size()));
    const QLatin1String list("keys-");
    const QLatin1String listEnd(".txt");
    if (name.startsWith(list) && name.endsWith(listEnd))
        return isUuid(QStringView(name).sliced(list.size(), name.size() - list.size() - listEnd.size()));
    const QLatin1String temporary(".keys-");
    if (name.startsWith(temporary)) {
        const qsizetype end = name.indexOf(QLatin1String(".txt.tmp-"));
        return end > 0 && isUuid(QStringView(name).sliced(temporary.size(), end - temporary.size()));
    }
    struct stat st {};
    return isUuid(name) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

void removeLeftovers() {
    const QString run = runDir();
    const QStringList held = pathsInUse(run);
    for (const QString& name :
         QDir(run).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = run + QLatin1Char('/') + name;
        if (!isRunLeftover(path, name)) continue;
        // A run of another process of ours, or a child of a run that ended unseen, may still use it.
        const bool inUse = std::any_of(held.cbegin(), held.cend(), [&](const QString& p) {
            return p == path || p.startsWith(path + QLatin1Char('/'));
        });
        if (!inUse) (void)removeTree(path);
    }
}

QCoro::Task<std::optional<QString>> backup(Place place, QStringList files, QString password) {
    if (files.isEmpty()) co_return std::nullopt;
    // One name after another, each ended by a NUL: a name may hold any other byte, a line feed too.
    QByteArray names;
    QStringList lost;
    for (const QString& file : files) {
        const QByteArray name = QFile::encodeName(file);
        if (lostAsText(file, name)) {
            lost.append(file);
            continue;
        }
        names += name + '\0';
    }
    if (!names.isEmpty()) {
        const QString list = newRunPath("keys-", ".txt");
        const auto removeList = qScopeGuard([&list] { QFile::remove(list); });
        // A list that cannot be written shows up as restic's own failure.
        (void)writeFileAtomically(list, names, 0600);
        const RunResult result = co_await Restic::run(place, backupArguments(list), password);
        // 3: the snapshot was made although some files could not be read.
        if (result.code != 0 && result.code != 3) co_return result.shortError();
    }
    if (lost.isEmpty()) co_return std::nullopt;
    const QStringList named{lost.join(QStringLiteral(", "))};
    co_return fillPlaceholders(localized(QStringLiteral("Не сохранены ключи с именем не в UTF-8: %@")),
                               named);
}

QCoro::Task<Result<RestoreReport>> restoreAll(Place place, QString password) {
    const RunResult listing = co_await Restic::run(place, snapshotsArguments(), password);
    const std::optional<Snapshot> snapshot = choose(SnapshotRules::snapshotList(listing.out));
    if (!snapshot) co_return SimpleError{listing.code != 0 ? Restic::failureText(listing) : nothingFound()};

    const TempFolder folder(newRunPath("keys-restore-", ""));
    const RunResult restore =
        co_await Restic::run(place, restoreArguments(snapshot->id, folder.path()), password);
    if (restore.code != 0) co_return SimpleError{restore.shortError()};
    co_return putAllInPlace(folder, copySuffix(snapshot->time));
}

std::optional<QString> target(const QString& restoredPath) {
    const std::optional<Mapping> mapping = mapRestored(restoredPath);
    if (!mapping) return std::nullopt;
    return mapping->target;
}

} // namespace KeyVault
