#include "AtomicFile.h"

#include "Fd.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary younger than this may belong to a writer that has created it but not yet locked it.
constexpr time_t kStaleSeconds = 30;

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return QByteArray::number(static_cast<qulonglong>(rng()), 36);
}

QByteArray temporaryPrefix(const QFileInfo& target) {
    return "." + QFile::encodeName(target.fileName()) + ".tmp-";
}

// Removes the temporaries of `target` whose writer is gone: old enough, and not locked, since every
// writer holds a lock on its temporary until the rename.
void removeStaleTemporaries(const QFileInfo& target) {
    const QByteArray prefix = temporaryPrefix(target);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const time_t now = ::time(nullptr);
    QDirIterator it(target.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QByteArray name = QFile::encodeName(it.nextFileInfo().fileName());
        if (!name.startsWith(prefix) || name.size() == prefix.size()) continue;
        const QByteArray path = folder + '/' + name;
        const Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - st.st_mtim.tv_sec < kStaleSeconds || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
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

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data, unsigned mode) {
    const QFileInfo target(path);
    removeStaleTemporaries(target);
    QByteArray tempName;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        tempName = QFile::encodeName(target.absolutePath()) + '/' + temporaryPrefix(target) + randomSuffix();
        fd = createNew(tempName, mode);
        if (!fd && errno != EEXIST) return errnoText("create");
    }
    if (!fd) return QStringLiteral("create: no free temporary name");
    // Held until the temporary has its final name (the descriptor closes after the rename): a sweep in
    // another process then knows it is in use.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);

    std::optional<QString> reason = fill(fd.get(), data, mode);
    if (!reason &&
        ::rename(tempName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        reason = errnoText("rename");
    if (reason) ::unlink(tempName.constData());
    return reason;
}

Result<QString> writeNewFile(const QString& folder, const QString& stem, const QString& suffix,
                             const QByteArray& data, unsigned mode) {
    for (int n = 1; n <= 1000; ++n) {
        const QString name = folder + QLatin1Char('/') + stem +
                             (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + suffix;
        const QByteArray encoded = QFile::encodeName(name);
        const Fd fd = createNew(encoded, mode);
        if (!fd) {
            if (errno == EEXIST) continue;
            return Result<QString>::failure(errnoText("create"));
        }
        if (const std::optional<QString> reason = fill(fd.get(), data, mode)) {
            ::unlink(encoded.constData());
            return Result<QString>::failure(*reason);
        }
        return name;
    }
    return Result<QString>::failure(QStringLiteral("create: no free name"));
}

FileContents readRegularFile(const QString& path) {
    FileContents contents;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
    const Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return contents;
        contents.status = FileContents::Status::Unreadable;
        contents.error = errnoText("open");
        return contents;
    }
    contents.status = FileContents::Status::Unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        contents.error = errnoText("stat");
        return contents;
    }
    if (!S_ISREG(st.st_mode)) {
        contents.error = QStringLiteral("not a regular file");
        return contents;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            contents.error = errnoText("read");
            return contents;
        }
        if (n == 0) break;
        contents.data.append(buffer, n);
    }
    contents.status = FileContents::Status::Read;
    return contents;
}
