#include "platform/Files.h"

#include "platform/Fd.h"

#include <QFile>

#include <algorithm>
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

// The entries of an open folder, read to the end before anything in it changes. A folder that cannot be
// read (out of descriptors, say) sets `error` when it is given, so that a copy never takes it for empty.
std::vector<Entry> entries(int folder, int* error = nullptr) {
    std::vector<Entry> list;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (error != nullptr) *error = errno;
        if (copy >= 0) ::close(copy);
        return list;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && error != nullptr) *error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        list.push_back({name, isFolder});
    }
    ::closedir(dir);
    return list;
}

void listBelow(int folder, const QByteArray& prefix, QList<QByteArray>& found) {
    for (const Entry& entry : entries(folder)) {
        if (!entry.folder) {
            found.append(prefix + entry.name);
        } else if (const Fd child(::openat(folder, entry.name.constData(), kFolderFlags)); child) {
            listBelow(child.get(), prefix + entry.name + '/', found);
        }
    }
}

void openBelow(int folder) {
    for (const Entry& entry : entries(folder)) {
        if (!entry.folder) continue;
        if (const Fd child = openFolder(folder, entry.name.constData())) openBelow(child.get());
    }
}

QString reason(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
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
        const Fd in(::openat(fromFolder, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) return errno;
        const Fd out(::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return errno;
        made = true;
        if (const int error = copyData(in.get(), out.get())) return error;
        if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times.data()) != 0 ||
            ::fsync(out.get()) != 0)
            return errno;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(toFolder, to, 0700) != 0) return errno;
        made = true;
        const Fd in(::openat(fromFolder, from, kFolderFlags));
        const Fd out(::openat(toFolder, to, kFolderFlags));
        if (!in || !out) return errno;
        int unread = 0;
        const std::vector<Entry> inside = entries(in.get(), &unread);
        if (unread != 0) return unread;
        for (const Entry& entry : inside) {
            bool inner = false;
            if (const int error =
                    copyNew(in.get(), entry.name.constData(), out.get(), entry.name.constData(), inner))
                return error;
        }
        // The names in it last through a power loss before anything of the original goes.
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

// Whether the copy at `to` of `toFolder` holds what `from` of `fromFolder` holds: the same names, of the
// same kinds, files of the same sizes, links with the same targets, all the way down.
bool sameTree(int fromFolder, const char* from, int toFolder, const char* to) {
    struct stat a {};
    struct stat b {};
    if (::fstatat(fromFolder, from, &a, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(toFolder, to, &b, AT_SYMLINK_NOFOLLOW) != 0 || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
        return false;
    if (S_ISREG(a.st_mode)) return a.st_size == b.st_size;
    if (S_ISLNK(a.st_mode)) {
        std::array<char, 4096> first{};
        std::array<char, 4096> second{};
        const ssize_t n = ::readlinkat(fromFolder, from, first.data(), first.size());
        const ssize_t m = ::readlinkat(toFolder, to, second.data(), second.size());
        return n >= 0 && n == m && std::memcmp(first.data(), second.data(), size_t(n)) == 0;
    }
    if (!S_ISDIR(a.st_mode)) return true;
    const Fd in(::openat(fromFolder, from, kFolderFlags));
    const Fd out(::openat(toFolder, to, kFolderFlags));
    if (!in || !out) return false;
    int unread = 0;
    std::vector<Entry> source = entries(in.get(), &unread);
    std::vector<Entry> copied = entries(out.get(), &unread);
    if (unread != 0 || source.size() != copied.size()) return false;
    const auto byName = [](const Entry& x, const Entry& y) { return x.name < y.name; };
    std::sort(source.begin(), source.end(), byName);
    std::sort(copied.begin(), copied.end(), byName);
    for (size_t i = 0; i < source.size(); ++i)
        if (source[i].name != copied[i].name ||
            !sameTree(in.get(), source[i].name.constData(), out.get(), copied[i].name.constData()))
            return false;
    return true;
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
    if (errnum != nullptr) *errnum = error;
    return reason(path, error);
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

std::optional<QString> move(int fromFolder, const QByteArray& source, const QString& from, int toFolder,
                            const QByteArray& to, const QString& shown, int* errnum) {
    struct stat st {};
    if (::fstatat(fromFolder, source.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(from, errno, errnum);
    const bool folder = S_ISDIR(st.st_mode);
    if (folder && holds(fromFolder, source, toFolder)) return failed(shown, EINVAL, errnum);
    const mode_t mode = st.st_mode & 07777;
    // A folder that goes to another parent has its ".." rewritten, which needs write permission on it:
    // lent for the move, its own mode is put back afterwards.
    const bool lend = folder && (mode & S_IWUSR) == 0;
    if (lend && ::fchmodat(fromFolder, source.constData(), mode | S_IWUSR, 0) != 0)
        return failed(from, errno, errnum);

    int error = renameNoReplace(fromFolder, source.constData(), folder, toFolder, to.constData());
    bool copied = false;
    if (error == EXDEV) {
        bool made = false;
        error = copyNew(fromFolder, source.constData(), toFolder, to.constData(), made);
        // The original goes only once the whole copy is there and on the disk.
        if (error == 0 && !sameTree(fromFolder, source.constData(), toFolder, to.constData())) error = EIO;
        if (error == 0 && ::fsync(toFolder) != 0 && errno != EINVAL) error = errno;
        copied = error == 0;
        if (!copied && made) (void)removeTreeAt(toFolder, to);
    }
    if (lend) {
        if (error == 0)
            (void)::fchmodat(toFolder, to.constData(), mode, 0);
        else
            (void)::fchmodat(fromFolder, source.constData(), mode, 0);
    }
    if (error != 0) return failed(shown, error, errnum);
    // The copy is whole; what cannot be removed of the original is left where it was.
    if (copied) (void)removeTreeAt(fromFolder, source);
    return std::nullopt;
}

std::optional<QString> copy(int fromFolder, const QByteArray& source, const QString& from, int toFolder,
                            const QByteArray& name, const QString& to, int* errnum) {
    struct stat st {};
    if (::fstatat(fromFolder, source.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        holds(fromFolder, source, toFolder))
        return failed(to, EINVAL, errnum);
    bool made = false;
    int error = copyNew(fromFolder, source.constData(), toFolder, name.constData(), made);
    if (error == 0 && !sameTree(fromFolder, source.constData(), toFolder, name.constData())) error = EIO;
    if (error == 0 && ::fsync(toFolder) != 0 && errno != EINVAL) error = errno;
    if (error == 0) return std::nullopt;
    if (made) (void)removeTreeAt(toFolder, name);
    return failed(error == EEXIST || error == EINVAL ? to : from, error, errnum);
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
        if (const Fd inside = openFolder(folder, name.constData())) {
            for (const Entry& entry : entries(inside.get()))
                (void)removeTreeAt(inside.get(), entry.name);
        }
    }
    return ::unlinkat(folder, name.constData(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

bool removeTree(const QString& path) {
    return removeTreeAt(AT_FDCWD, QFile::encodeName(path));
}

QList<QByteArray> entriesBelow(const QString& path) {
    QList<QByteArray> found;
    if (const Fd folder(::open(QFile::encodeName(path).constData(), kFolderFlags)); folder)
        listBelow(folder.get(), {}, found);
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

bool holds(int folder, const QByteArray& name, int inner) {
    struct stat item {};
    if (::fstatat(folder, name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(item.st_mode))
        return false;
    Fd at(::fcntl(inner, F_DUPFD_CLOEXEC, 0));
    // Up to the root, whose ".." is itself.
    for (int level = 0; at && level < 4096; ++level) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return false;
        if (st.st_dev == item.st_dev && st.st_ino == item.st_ino) return true;
        Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0) return false;
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;
        at = std::move(up);
    }
    return false;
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

std::optional<QString> moveNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder,
                                       const QByteArray& to, const QString& shownFrom, const QString& shownTo,
                                       int* errnum) {
    return move(fromFolder, from, shownFrom, toFolder, to, shownTo, errnum);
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
