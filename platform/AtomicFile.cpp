#include "platform/AtomicFile.h"

#include "platform/Fd.h"
#include "platform/FilePieces.h"
#include "platform/Files.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcAtomicFile, "arkel.files")

// Leaves errno as it found it, for callers that report the number too.
QString errnoText(const char* what) {
    const int error = errno;
    QString text =
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
    errno = error;
    return text;
}

QByteArray randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return QByteArray::number(static_cast<qulonglong>(rng()), 36);
}

QByteArray temporaryPrefix(const QFileInfo& target) {
    return "." + QFile::encodeName(target.fileName()) + ".tmp-";
}

// Whether `name` is one of our temporaries: "." + a final name + ".tmp-" + a random suffix, which is
// made of digits and lower-case letters only. `prefix`, when not empty, is the final name's own start.
bool isTemporary(const QByteArray& name, const QByteArray& prefix) {
    qsizetype suffix = 0;
    if (!prefix.isEmpty()) {
        if (!name.startsWith(prefix)) return false;
        suffix = prefix.size();
    } else {
        const qsizetype mark = name.lastIndexOf(".tmp-");
        // At least one character of a final name between the leading dot and the mark.
        if (!name.startsWith('.') || mark < 2) return false;
        suffix = mark + 5;
    }
    if (suffix >= name.size()) return false;
    return std::all_of(name.begin() + suffix, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Removes the temporaries in the folder of `target` whose writer is gone: those of `target` alone, or
// with `anyName` those of every final name. Every writer holds a lock on its temporary until the rename,
// so one that is not locked was left by a writer that was killed. A writer that has created its
// temporary but not yet locked it finds it gone once it has the lock, and starts again.
void removeStaleTemporaries(const QFileInfo& target, bool anyName) {
    const QByteArray prefix = anyName ? QByteArray() : temporaryPrefix(target);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    QDirIterator it(target.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QByteArray name = QFile::encodeName(it.nextFileInfo().fileName());
        if (!isTemporary(name, prefix)) continue;
        const QByteArray path = folder + '/' + name;
        const Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Only the file that was checked, never one that took the name since.
        struct stat named {};
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            (void)::unlink(path.constData());
    }
}

// Sets `mode` exactly (the umask may have narrowed it at creation) before the first byte, writes all of
// `data` and flushes it to disk.
std::optional<QString> fill(int fd, const QByteArray& data, unsigned mode) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errnoText("chmod");
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, cursor, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errnoText("write");
        cursor += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return errnoText("fsync");
    return std::nullopt;
}

// Creates `path` only when nothing has that name.
Fd createNew(const QByteArray& path, unsigned mode) {
    return Fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode)));
}

// Locks a temporary just created, for as long as the descriptor is open. False when a sweep removed
// it first, taking it for a killed writer's. Waiting is short: a sweep holds the lock only to remove.
// Where the file system has no locks the temporary is written unlocked, and no sweep removes it either.
bool lockOwnTemporary(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return true;
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// A new temporary beside `target`, locked, after sweeping those of killed writers (of every final name
// with `anyName`); its name in `name`. None with the system error in `error` (EEXIST when no free name
// was found).
Fd temporaryFor(const QFileInfo& target, unsigned mode, QByteArray& name, int& error, bool anyName = false) {
    removeStaleTemporaries(target, anyName);
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = QFile::encodeName(target.absolutePath()) + '/' + temporaryPrefix(target) + randomSuffix();
        Fd fd = createNew(name, mode);
        if (!fd && errno != EEXIST) {
            error = errno;
            return fd;
        }
        // The lock is held until the temporary has its final name (the descriptor closes after the
        // rename): a sweep in any process then knows it is in use.
        if (fd && lockOwnTemporary(fd.get())) return fd;
    }
    error = EEXIST;
    return Fd();
}

// Makes the rename itself last through a power loss: a name is durable once its folder is synced.
// Fails only where the file is already in place, so the caller logs it and goes on.
std::optional<QString> syncFolder(const QFileInfo& target) {
    const Fd folder(
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errnoText("open folder");
    if (::fsync(folder.get()) != 0) return errnoText("fsync folder");
    return std::nullopt;
}

// Gives the first of `folder`/`stem``suffix`, `stem`-2`suffix`, `stem`-3`suffix` and so on that `place`
// can take: it gives none on success, else the reason with the system error in `error`, where EEXIST
// says the name is taken and the next is tried.
Result<QString>
underFreeName(const QString& folder, const QString& stem, const QString& suffix,
              const std::function<std::optional<QString>(const QString& name, int& error)>& place) {
    for (int n = 1; n <= 1000; ++n) {
        const QString name = folder + QLatin1Char('/') + stem +
                             (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + suffix;
        int error = 0;
        const std::optional<QString> reason = place(name, error);
        if (!reason) return name;
        if (error != EEXIST) return Result<QString>::failure(*reason);
    }
    return Result<QString>::failure(QStringLiteral("create: no free name"));
}

} // namespace

unsigned defaultFileMode() {
    // The kernel reports the mask without changing it; umask() itself can only read by setting, which
    // would race with files made on other threads meanwhile.
    const FileContents status = readRegularFile(QStringLiteral("/proc/self/status"), 64 * 1024);
    if (status.status == FileContents::Status::Read) {
        for (const QByteArray& line : status.data.split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return 0666u & ~mask;
        }
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666u & ~unsigned(mask);
}

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data, unsigned mode,
                                           int* errnum) {
    const auto failed = [errnum](QString reason, int error) {
        if (errnum != nullptr) *errnum = error;
        return std::optional<QString>(std::move(reason));
    };
    const QFileInfo target(path);
    QByteArray tempName;
    int error = 0;
    const Fd fd = temporaryFor(target, mode, tempName, error);
    if (!fd)
        return failed(
            error == EEXIST ? QStringLiteral("create: no free temporary name") : errnoText("create"), error);

    std::optional<QString> reason = fill(fd.get(), data, mode);
    if (!reason &&
        ::rename(tempName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        reason = errnoText("rename");
    if (reason) {
        const int error = errno;
        ::unlink(tempName.constData());
        return failed(*reason, error);
    }
    // Every reader now sees the new contents; only their surviving a power loss is in doubt, which the
    // caller can do nothing about, so the write still counts as done.
    if (const std::optional<QString> unsynced = syncFolder(target))
        qCWarning(lcAtomicFile, "%s: replaced, but the folder could not be synced: %s",
                  qUtf8Printable(target.absoluteFilePath()), qUtf8Printable(*unsynced));
    return std::nullopt;
}

Result<QString> writeNewFile(const QString& folder, const QString& stem, const QString& suffix,
                             const QByteArray& data, unsigned mode) {
    // Written whole under a temporary name first: a writer killed midway leaves no short file under a
    // name that readers take for a finished one, and its temporary is swept by the next write.
    const QFileInfo first(folder + QLatin1Char('/') + stem + suffix);
    QByteArray tempName;
    int error = 0;
    const Fd fd = temporaryFor(first, mode, tempName, error, true);
    if (!fd)
        return Result<QString>::failure(error == EEXIST ? QStringLiteral("create: no free temporary name")
                                                        : errnoText("create"));
    if (const std::optional<QString> reason = fill(fd.get(), data, mode)) {
        ::unlink(tempName.constData());
        return Result<QString>::failure(*reason);
    }
    const QString from = QFile::decodeName(tempName);
    Result<QString> placed = underFreeName(folder, stem, suffix, [&](const QString& name, int& error) {
        return moveNoReplace(from, name, &error);
    });
    if (!placed) {
        ::unlink(tempName.constData());
        return placed;
    }
    if (const std::optional<QString> unsynced = syncFolder(first))
        qCWarning(lcAtomicFile, "%s: written, but the folder could not be synced: %s",
                  qUtf8Printable(placed.value()), qUtf8Printable(*unsynced));
    return placed;
}

Result<QString> linkNewName(const QString& path, const QString& folder, const QString& stem,
                            const QString& suffix) {
    const QByteArray existing = QFile::encodeName(path);
    return underFreeName(folder, stem, suffix,
                         [&](const QString& name, int& error) -> std::optional<QString> {
                             // link() never replaces a name, and names a link itself rather than what it
                             // leads to.
                             if (::link(existing.constData(), QFile::encodeName(name).constData()) == 0)
                                 return std::nullopt;
                             error = errno;
                             return errnoText("link");
                         });
}

namespace {

// Opens `name` as a regular file without blocking and hands what it holds to `sink` as it is read, at
// most 64 KiB at a time; `sink` returns false to read no further. `cut`: a file longer than `limit` gives
// its first `limit` bytes instead of TooLarge. `info`, when given, gets the opened file's status;
// `reserve`, when given, room for what the file holds before the first byte is read.
FileContents readInto(int folder, const char* name, qint64 limit, bool cut, struct stat* info,
                      QByteArray* reserve,
                      const std::function<bool(const char* bytes, qsizetype size)>& sink) {
    limit = std::clamp<qint64>(limit, 0, std::numeric_limits<qint64>::max() - 1);
    FileContents contents;
    const auto failed = [&](const FilePieces& file, const char* what) {
        contents.status = FileContents::Status::Unreadable;
        errno = file.errnum();
        contents.error = errnoText(what);
        contents.errnum = file.errnum();
        return contents;
    };
    const auto tooLarge = [&] {
        contents.status = FileContents::Status::TooLarge;
        contents.data.clear();
        contents.error = QStringLiteral("larger than %1 bytes").arg(limit);
        return contents;
    };
    // A file cut at the limit may be longer than it: its reader is bounded by what is taken instead.
    FilePieces file(folder, QByteArray(name), cut ? std::numeric_limits<qint64>::max() : limit);
    if (info != nullptr && file.status() != FilePieces::Status::Missing && file.errnum() == 0)
        *info = file.info();
    switch (file.status()) {
    case FilePieces::Status::Open:
        break;
    case FilePieces::Status::Missing:
        return contents;
    case FilePieces::Status::NotRegular:
        contents.status = FileContents::Status::NotRegular;
        contents.error = QStringLiteral("not a regular file");
        return contents;
    case FilePieces::Status::TooLarge:
        return tooLarge();
    case FilePieces::Status::Unreadable:
        return failed(file, "open");
    }
    // Room for what the file holds now, so a large file is not copied again at every step it grows by;
    // bounded, since a file may say more than it will give.
    constexpr qint64 kReserveAtMost = qint64(256) << 20;
    if (reserve != nullptr && file.size() > 0)
        reserve->reserve(static_cast<qsizetype>(std::min<qint64>(file.size(), kReserveAtMost)));
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer, cut ? std::min<qint64>(qint64(sizeof buffer), limit - total)
                                               : qint64(sizeof buffer));
        if (n < 0) return file.status() == FilePieces::Status::TooLarge ? tooLarge() : failed(file, "read");
        if (n == 0) break;
        total += n;
        if (!sink(buffer, static_cast<qsizetype>(n))) break;
        if (cut && total >= limit) break;
    }
    contents.status = FileContents::Status::Read;
    return contents;
}

FileContents readRegular(int folder, const char* name, qint64 limit, bool cut, struct stat* info = nullptr) {
    QByteArray bytes;
    FileContents contents =
        readInto(folder, name, limit, cut, info, &bytes, [&bytes](const char* piece, qsizetype size) {
            bytes.append(piece, size);
            return true;
        });
    // With Unreadable, what came before the error.
    if (contents.status == FileContents::Status::Read || contents.status == FileContents::Status::Unreadable)
        contents.data = std::move(bytes);
    return contents;
}

} // namespace

FileContents readRegularFile(const QString& path, qint64 limit) {
    return readRegular(AT_FDCWD, QFile::encodeName(path).constData(), limit, false);
}

FileContents readRegularFileAt(int folder, const QByteArray& name, qint64 limit, struct stat* info) {
    return readRegular(folder, name.constData(), limit, false, info);
}

FileContents readRegularFilePieces(const QString& path, qint64 limit,
                                   const std::function<bool(QByteArrayView piece)>& each) {
    return readInto(AT_FDCWD, QFile::encodeName(path).constData(), limit, false, nullptr, nullptr,
                    [&each](const char* piece, qsizetype size) { return each(QByteArrayView(piece, size)); });
}

FileContents readRegularFileStart(const QString& path, qint64 limit) {
    return readRegular(AT_FDCWD, QFile::encodeName(path).constData(), limit, true);
}

FileContents readRegularFileStartAt(int folder, const QByteArray& name, qint64 limit) {
    return readRegular(folder, name.constData(), limit, true);
}

void reportDamaged(const QString& file, const QString& why, const std::optional<QString>& copy) {
    static QMutex mutex;
    static QSet<QString> said;
    {
        const QMutexLocker lock(&mutex);
        if (said.contains(file)) return;
        said.insert(file);
    }
    const QString line = copy ? QStringLiteral("%1: cannot be read (%2); kept as %3\n").arg(file, why, *copy)
                              : QStringLiteral("%1: cannot be read (%2); left as it is\n").arg(file, why);
    const QByteArray bytes = line.toLocal8Bit();
    (void)!::write(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}
