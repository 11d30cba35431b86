#include "platform/Files.h"

#include "platform/Fd.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` of `parent` for listing and gives it owner read, write and search permission.
// A link, or anything else that is no folder, is not opened.
Fd openFolder(int parent, const char* name) {
    Fd folder(::openat(parent, name, kFolderFlags));
    if (!folder && errno == EACCES) {
        // Not even readable: the mode is changed by name, after making sure the name is no link.
        struct stat st {};
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return {};
        if (::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0) return {};
        folder = Fd(::openat(parent, name, kFolderFlags));
    }
    struct stat st {};
    if (folder && ::fstat(folder.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        (void)::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU);
    return folder;
}

struct Entry {
    QByteArray name;
    bool folder = false;
};

// The entries of an open folder, read to the end before anything in it changes. 0, or the error that
// kept the listing from being whole (no descriptor left, an I/O error): a part of a listing is never
// taken for all of it.
int entries(int folder, std::vector<Entry>& list) {
    list.clear();
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = errno;
                break;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        list.push_back({name, isFolder});
    }
    ::closedir(dir);
    if (error != 0) list.clear();
    return error;
}

// 0, or the error, with `at` the folder (relative to the walk's start) whose listing it stopped.
int listBelow(int folder, const QByteArray& prefix, QList<QByteArray>& found, QByteArray& at) {
    std::vector<Entry> list;
    if (const int error = entries(folder, list)) {
        at = prefix;
        return error;
    }
    for (const Entry& entry : list) {
        if (!entry.folder) {
            found.append(prefix + entry.name);
            continue;
        }
        const Fd child(::openat(folder, entry.name.constData(), kFolderFlags));
        if (!child) {
            const int error = errno;
            at = prefix + entry.name;
            return error;
        }
        if (const int error = listBelow(child.get(), prefix + entry.name + '/', found, at)) return error;
    }
    return 0;
}

void openBelow(int folder) {
    std::vector<Entry> list;
    (void)entries(folder, list);
    for (const Entry& entry : list) {
        if (!entry.folder) continue;
        if (const Fd child = openFolder(folder, entry.name.constData())) openBelow(child.get());
    }
}

// Not a system error: the item changed while it was copied, so the copy is not of what stands there.
constexpr int kChanged = -1;

QString reason(const QString& path, int error) {
    if (error == kChanged) return path + QStringLiteral(": changed while it was copied");
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The same file, unchanged: its content is what a copy made from the first look holds.
bool sameFile(const struct stat& now, const struct stat& before) {
    return now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
           (now.st_mode & S_IFMT) == (before.st_mode & S_IFMT) && now.st_size == before.st_size &&
           now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

int copyData(int in, int out) {
    std::array<char, 1 << 16> block{};
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            done += put;
        }
    }
}

// Copies the entry `from` of `fromFolder` into a new entry `to` of `toFolder`; every entry it makes is
// made exclusively, so nothing that exists is written. `made` tells whether the new entry came to be
// (the caller removes a part-made copy). 0 or the error.
int copyNew(int fromFolder, const char* from, int toFolder, const char* to, bool& made) {
    struct stat st {};
    if (::fstatat(fromFolder, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    const mode_t mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
        // Without O_NONBLOCK a FIFO swapped in for the file would hold the open for good.
        const Fd in(::openat(fromFolder, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in) return errno;
        struct stat opened {};
        if (::fstat(in.get(), &opened) != 0) return errno;
        if (!sameFile(opened, st)) return kChanged;
        const Fd out(::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return errno;
        made = true;
        if (const int error = copyData(in.get(), out.get())) return error;
        // A file written to while it was read is not copied whole.
        if (::fstat(in.get(), &opened) != 0) return errno;
        if (!sameFile(opened, st)) return kChanged;
        if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times.data()) != 0 ||
            ::fsync(out.get()) != 0)
            return errno;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(toFolder, to, 0700) != 0) return errno;
        made = true;
        const Fd in(::openat(fromFolder, from, kFolderFlags));
        if (!in) return errno;
        const Fd out(::openat(toFolder, to, kFolderFlags));
        if (!out) return errno;
        std::vector<Entry> list;
        if (const int error = entries(in.get(), list)) return error;
        for (const Entry& entry : list) {
            bool inner = false;
            if (const int error =
                    copyNew(in.get(), entry.name.constData(), out.get(), entry.name.constData(), inner))
                return error;
        }
        // The new names in it last through a power loss before anything relies on them.
        if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times.data()) != 0 ||
            ::fsync(out.get()) != 0)
            return errno;
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        const ssize_t size = ::readlinkat(fromFolder, from, target.data(), target.size());
        if (size < 0) return errno;
        if (static_cast<size_t>(size) >= target.size()) return ENAMETOOLONG;
        target[static_cast<size_t>(size)] = '\0';
        if (::symlinkat(target.data(), toFolder, to) != 0) return errno;
        made = true;
        (void)::utimensat(toFolder, to, times.data(), AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifoat(toFolder, to, 0600) != 0) return errno;
        made = true;
        if (::fchmodat(toFolder, to, mode, 0) != 0) return errno;
        (void)::utimensat(toFolder, to, times.data(), AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    // Devices and sockets are not made again elsewhere.
    return EOPNOTSUPP;
}

// Whether the open folder `folder` is the folder `item` or lies anywhere below it, found by walking up
// through ".." to the top (a mount point's ".." leads into the file system it is mounted on): a folder
// copied or moved into itself would never end. 0 when it does not, EINVAL when it does, or the error
// that kept the walk from reaching the top, which refuses as well.
int within(int folder, const struct stat& item) {
    struct stat at {};
    if (::fstat(folder, &at) != 0) return errno;
    Fd up;
    int current = folder;
    for (;;) {
        if (at.st_dev == item.st_dev && at.st_ino == item.st_ino) return EINVAL;
        // O_PATH: a folder on the way that may be passed but not read still leads further up.
        Fd parent(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent) return errno;
        struct stat above {};
        if (::fstat(parent.get(), &above) != 0) return errno;
        if (above.st_dev == at.st_dev && above.st_ino == at.st_ino) return 0;
        up = std::move(parent);
        current = up.get();
        at = above;
    }
}

// The attributes of an original and of its copy, links not followed. 0 or the error.
int statBoth(int fromFolder, const char* from, struct stat& a, int toFolder, const char* to, struct stat& b) {
    if (::fstatat(fromFolder, from, &a, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(toFolder, to, &b, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

// Whether the entry `to` of `toFolder` (stat `b`) stands for the entry `from` of `fromFolder` (stat
// `a`) as a copy of it, folders aside: the same kind, files of the same size, links to the same place.
// 0, kChanged, or the error that kept a link from being read.
int sameEntry(int fromFolder, const char* from, const struct stat& a, int toFolder, const char* to,
              const struct stat& b) {
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return kChanged;
    if (!S_ISREG(a.st_mode) && !S_ISLNK(a.st_mode)) return 0;
    if (a.st_size != b.st_size) return kChanged;
    if (!S_ISLNK(a.st_mode)) return 0;
    std::vector<char> one(static_cast<size_t>(a.st_size) + 1);
    std::vector<char> two(one.size());
    const ssize_t n = ::readlinkat(fromFolder, from, one.data(), one.size());
    if (n < 0) return errno;
    const ssize_t m = ::readlinkat(toFolder, to, two.data(), two.size());
    if (m < 0) return errno;
    return n == m && std::memcmp(one.data(), two.data(), static_cast<size_t>(n)) == 0 ? 0 : kChanged;
}

// Whether the copy `to` in `toFolder` holds everything that stands at `from` in `fromFolder` now, and
// nothing else (as sameEntry compares, all the way down). 0, kChanged, or the error that kept either
// side from being read whole.
int sameTree(int fromFolder, const char* from, int toFolder, const char* to) {
    struct stat a {};
    struct stat b {};
    if (const int error = statBoth(fromFolder, from, a, toFolder, to, b)) return error;
    if (const int error = sameEntry(fromFolder, from, a, toFolder, to, b)) return error;
    if (!S_ISDIR(a.st_mode)) return 0;
    const Fd in(::openat(fromFolder, from, kFolderFlags));
    if (!in) return errno;
    const Fd out(::openat(toFolder, to, kFolderFlags));
    if (!out) return errno;
    std::vector<Entry> one;
    std::vector<Entry> two;
    if (const int error = entries(in.get(), one)) return error;
    if (const int error = entries(out.get(), two)) return error;
    if (one.size() != two.size()) return kChanged;
    for (const Entry& entry : one)
        if (const int error = sameTree(in.get(), entry.name.constData(), out.get(), entry.name.constData()))
            return error;
    return 0;
}

// Removes the original `from` of a finished copy entry by entry, each only when the copy `to` holds it
// (as sameEntry compares): whatever came or changed meanwhile stays where it is, with the folders
// that hold it. Whether nothing is left at `from`.
bool removeCopied(int fromFolder, const char* from, int toFolder, const char* to) {
    struct stat a {};
    struct stat b {};
    if (statBoth(fromFolder, from, a, toFolder, to, b) != 0) return false;
    if (!S_ISDIR(a.st_mode))
        return sameEntry(fromFolder, from, a, toFolder, to, b) == 0 && ::unlinkat(fromFolder, from, 0) == 0;
    if (!S_ISDIR(b.st_mode)) return false;
    const Fd in = openFolder(fromFolder, from);
    const Fd out(::openat(toFolder, to, kFolderFlags));
    std::vector<Entry> list;
    if (!in || !out || entries(in.get(), list) != 0) return false;
    bool all = true;
    for (const Entry& entry : list)
        all = removeCopied(in.get(), entry.name.constData(), out.get(), entry.name.constData()) && all;
    return all && ::unlinkat(fromFolder, from, AT_REMOVEDIR) == 0;
}

// A rename that refuses a taken name. 0 or the error; EXDEV across file systems.
int renameNoReplace(int fromFolder, const char* from, bool folder, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // The file system cannot refuse by itself. A new link fails when the name is taken; a folder goes
    // onto an empty folder made for it, which a rename replaces only while it is empty.
    if (folder) {
        if (::mkdirat(toFolder, to, 0700) != 0) return errno;
        if (::renameat(fromFolder, from, toFolder, to) == 0) return 0;
        const int failed = errno;
        (void)::unlinkat(toFolder, to, AT_REMOVEDIR);
        return failed;
    }
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
    (void)::unlinkat(fromFolder, from, 0);
    return 0;
}

std::optional<QString> failed(const QString& path, int error, int* errnum) {
    if (errnum != nullptr) *errnum = error == kChanged ? EAGAIN : error;
    return reason(path, error);
}

// Refuses to put the folder `item` (its stat) into `toFolder` when that is the folder itself or lies
// below it; anything else goes anywhere. None, or why not, before anything is written.
std::optional<QString> notIntoItself(const QString& from, const struct stat& item, int toFolder,
                                     const QString& shown, int* errnum) {
    if (!S_ISDIR(item.st_mode)) return std::nullopt;
    const int error = within(toFolder, item);
    if (error == 0) return std::nullopt;
    if (errnum != nullptr) *errnum = error;
    if (error == EINVAL) return shown + QStringLiteral(": lies inside ") + from;
    return reason(shown, error);
}

bool folderAt(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder; 0 or the error.
int makeFolder(const QByteArray& path, mode_t mode, FolderMode how) {
    if (::mkdir(path.constData(), mode) != 0) return errno;
    // mkdir's mode is narrowed by the umask.
    if (how == FolderMode::exact && ::chmod(path.constData(), mode) != 0) return errno;
    return 0;
}

// 0 or the error, with `at` the folder that could not be made.
int makeFoldersAt(const QByteArray& path, mode_t mode, FolderMode how, QByteArray& at) {
    int error = makeFolder(path, mode, how);
    if (error == 0) return 0;
    if (error == ENOENT) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash > 0) {
            if (const int above = makeFoldersAt(path.left(slash), mode, how, at)) return above;
            error = makeFolder(path, mode, how);
            if (error == 0) return 0;
        }
    }
    // Made meanwhile by someone else, or there from the start.
    if (error == EEXIST && folderAt(path)) return 0;
    at = path;
    return error;
}

// The entry `source` of `fromFolder` (`from` in reasons) to the entry `to` of `toFolder` (`shown`).
std::optional<QString> move(int fromFolder, const QByteArray& source, const QString& from, int toFolder,
                            const QByteArray& to, const QString& shown, int* errnum) {
    struct stat st {};
    if (::fstatat(fromFolder, source.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(from, errno, errnum);
    if (std::optional<QString> refused = notIntoItself(from, st, toFolder, shown, errnum)) return refused;
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t mode = st.st_mode & 07777;
    // A folder that goes to another parent has its ".." rewritten, which needs write permission on it:
    // lent for the move, its own mode is put back afterwards.
    const bool lend = folder && (mode & S_IWUSR) == 0;
    if (lend && ::fchmodat(fromFolder, source.constData(), mode | S_IWUSR, 0) != 0)
        return failed(from, errno, errnum);

    int error = renameNoReplace(fromFolder, source.constData(), folder, toFolder, to.constData());
    bool copied = false;
    if (error == EXDEV) {
        // The original goes only once the copy is known whole, holds what stands there now, and has
        // reached the disk, its name in the target folder too.
        bool made = false;
        error = copyNew(fromFolder, source.constData(), toFolder, to.constData(), made);
        if (error == 0) error = sameTree(fromFolder, source.constData(), toFolder, to.constData());
        if (error == 0 && ::fsync(toFolder) != 0) error = errno;
        copied = error == 0;
        if (!copied && made) (void)removeTreeAt(toFolder, to);
    }
    if (lend && error == 0) (void)::fchmodat(toFolder, to.constData(), mode, 0);
    // What cannot be removed of the original, or came to it meanwhile, is left where it was.
    const bool left =
        error != 0 || (copied && !removeCopied(fromFolder, source.constData(), toFolder, to.constData()));
    if (lend && left) (void)::fchmodat(fromFolder, source.constData(), mode, 0);
    if (error != 0) return failed(error == kChanged ? from : shown, error, errnum);
    return std::nullopt;
}

// The entry `source` of `fromFolder` (`from` in reasons) copied as the new entry `name` of `toFolder`
// (`to`). The copy counts once it is whole, matches what stands at `source` and has reached the disk.
std::optional<QString> copy(int fromFolder, const QByteArray& source, const QString& from, int toFolder,
                            const QByteArray& name, const QString& to, int* errnum) {
    struct stat st {};
    if (::fstatat(fromFolder, source.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(from, errno, errnum);
    if (std::optional<QString> refused = notIntoItself(from, st, toFolder, to, errnum)) return refused;
    bool made = false;
    int error = copyNew(fromFolder, source.constData(), toFolder, name.constData(), made);
    if (error == 0) error = sameTree(fromFolder, source.constData(), toFolder, name.constData());
    if (error == 0 && ::fsync(toFolder) != 0) error = errno;
    if (error == 0) return std::nullopt;
    if (made) (void)removeTreeAt(toFolder, name);
    return failed(error == EEXIST ? to : from, error, errnum);
}

} // namespace

TempFolder::TempFolder(QString path)
    : m_path(std::move(path)) {}

TempFolder::~TempFolder() {
    (void)removeTree(m_path);
}

void TempFolder::openPathTo(const QString& item) const {
    const QString prefix = m_path + QLatin1Char('/');
    if (!item.startsWith(prefix)) return;
    const QList<QByteArray> parts = QFile::encodeName(item.mid(prefix.size())).split('/');
    Fd folder = openFolder(AT_FDCWD, QFile::encodeName(m_path).constData());
    for (qsizetype i = 0; folder && i + 1 < parts.size(); ++i) {
        if (!parts.at(i).isEmpty()) folder = openFolder(folder.get(), parts.at(i).constData());
    }
}

void TempFolder::openAll() const {
    if (const Fd folder = openFolder(AT_FDCWD, QFile::encodeName(m_path).constData()))
        openBelow(folder.get());
}

bool removeTreeAt(int folder, const QByteArray& name) {
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (isFolder) {
        // A folder that cannot be listed whole is not emptied: it stays, and so the answer is false.
        std::vector<Entry> list;
        if (const Fd inside = openFolder(folder, name.constData());
            inside && entries(inside.get(), list) == 0) {
            for (const Entry& entry : list)
                (void)removeTreeAt(inside.get(), entry.name);
        }
    }
    return ::unlinkat(folder, name.constData(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

bool removeTree(const QString& path) {
    return removeTreeAt(AT_FDCWD, QFile::encodeName(path));
}

Result<QList<QByteArray>> entriesBelow(const QString& path) {
    const Fd folder(::open(QFile::encodeName(path).constData(), kFolderFlags));
    if (!folder) return Result<QList<QByteArray>>::failure(reason(path, errno));
    QList<QByteArray> found;
    QByteArray at;
    if (const int error = listBelow(folder.get(), {}, found, at)) {
        QString where = path;
        if (!at.isEmpty()) where += QLatin1Char('/') + QFile::decodeName(at);
        while (where.size() > 1 && where.endsWith(QLatin1Char('/')))
            where.chop(1);
        return Result<QList<QByteArray>>::failure(reason(where, error));
    }
    return found;
}

namespace {

QString parentOf(const QString& path, qsizetype slash) {
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

std::optional<QString> makeFolders(const QString& path, unsigned mode, FolderMode how, int* errnum) {
    QByteArray name = QFile::encodeName(path);
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    QByteArray at;
    const int error = makeFoldersAt(name, static_cast<mode_t>(mode), how, at);
    if (error == 0) return std::nullopt;
    return failed(QFile::decodeName(at), error, errnum);
}

std::optional<QString> moveNoReplace(const QString& from, const QString& to, int* errnum) {
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    const QString parent = parentOf(to, slash);
    const Fd folder(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failed(parent, errno, errnum);
    return move(AT_FDCWD, QFile::encodeName(from), from, folder.get(), QFile::encodeName(to.mid(slash + 1)),
                to, errnum);
}

std::optional<QString> moveNoReplace(const QString& from, int toFolder, const QByteArray& name) {
    return move(AT_FDCWD, QFile::encodeName(from), from, toFolder, name, QFile::decodeName(name), nullptr);
}

std::optional<QString> writeFileAtomicallyAt(int folder, const QByteArray& name, const QByteArray& data,
                                             unsigned mode, int* errnum) {
    const auto failed = [errnum](const char* step) {
        const int error = errno;
        if (errnum) *errnum = error;
        return QString::fromLatin1(step) + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(error));
    };
    Fd file;
    QByteArray temporary;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = '.' + name.left(200) + '.' + QByteArray::number(::getpid()) + '-' +
                    QByteArray::number(attempt) + ".new";
        file.reset(::openat(folder, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
        if (!file && errno != EEXIST) return failed("open");
    }
    if (!file) return failed("open");
    // The mode as asked, whatever the umask.
    const bool written = ::fchmod(file.get(), mode & 07777) == 0 &&
                         writeAll(file.get(), data.constData(), size_t(data.size())) &&
                         ::fsync(file.get()) == 0;
    if (!written || ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        const QString reason = failed(written ? "rename" : "write");
        (void)::unlinkat(folder, temporary.constData(), 0);
        return reason;
    }
    (void)::fsync(folder);
    return std::nullopt;
}

std::optional<QString> moveNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder,
                                       const QByteArray& to, const QString& shownFrom, const QString& shownTo,
                                       int* errnum) {
    return move(fromFolder, from, shownFrom, toFolder, to, shownTo, errnum);
}

bool holds(int folder, const QByteArray& name, int inner) {
    struct stat item {};
    return ::fstatat(folder, name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(item.st_mode) &&
           within(inner, item) == EINVAL;
}

std::optional<QString> copyNoReplace(const QString& from, const QString& to, int* errnum) {
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    const QString parent = parentOf(to, slash);
    const Fd folder(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failed(parent, errno, errnum);
    return copy(AT_FDCWD, QFile::encodeName(from), from, folder.get(), QFile::encodeName(to.mid(slash + 1)),
                to, errnum);
}

std::optional<QString> copyNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder,
                                       const QByteArray& to, const QString& shownFrom, const QString& shownTo,
                                       int* errnum) {
    return copy(fromFolder, from, shownFrom, toFolder, to, shownTo, errnum);
}
