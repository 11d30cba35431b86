#include "kit/agent/Files.h"

#include "kit/agent/Files/Listing.h"

#include "platform/AtomicFile.h"
#include "platform/CodePoints.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root "/" gets no second slash.
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

// One name in a folder: `bytes` is what the name's text encodes to, which is what a path built from
// it leads to; `key` is the UTF-8 of its composed form, whose byte order is code-point order.
struct Child {
    QByteArray bytes;
    QString name;
    QByteArray key;
};

// The names in an open folder in ascending order of their composed forms, whichever form a name is
// stored in; hidden ones only when asked. None when the folder cannot be read (errno says why). Takes
// the descriptor; the folder stays open in `dir` for the names' status.
std::optional<std::vector<Child>> childrenOf(int fd, bool hidden, std::unique_ptr<DIR, int (*)(DIR*)>& dir) {
    if (fd < 0) return std::nullopt;
    dir.reset(::fdopendir(fd));
    if (!dir) {
        const int errnum = errno;
        ::close(fd);
        errno = errnum;
        return std::nullopt;
    }
    std::vector<Child> children;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        if (!hidden && raw[0] == '.') continue;
        Child child;
        if (isAscii(raw)) {
            // ASCII is its own composed form.
            child.bytes = QByteArray(raw);
            child.name = QString::fromLatin1(child.bytes);
            child.key = child.bytes;
        } else {
            child.name = QFile::decodeName(raw);
            child.bytes = QFile::encodeName(child.name);
            child.key = child.name.normalized(QString::NormalizationForm_C).toUtf8();
        }
        children.push_back(std::move(child));
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Child& a, const Child& b) { return a.key < b.key; });
    return children;
}

int openFolder(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The status of one name in an open folder, as `LMLocalFiles::entry` gives it for the joined path, and
// whether the name is a link.
struct Found {
    LMFileEntry entry;
    bool linked = false;
};

std::optional<Found> entryAt(int folder, const QString& real, const QString& path, const Child& child,
                             const LMListing::Rules& rules) {
    struct stat own {};
    const bool ownRead = ::fstatat(folder, child.bytes.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0;
    bool isDir = false;
    if (ownRead && !S_ISLNK(own.st_mode)) {
        isDir = S_ISDIR(own.st_mode);
    } else if (rules.link) {
        const LMListing::Target target = rules.link(folder, real, child.bytes);
        // A dangling link is no entry; one the rules refuse is the link itself.
        if (!target.st && !(target.refused && target.leads && ownRead)) return std::nullopt;
        isDir = target.st && S_ISDIR(target.st->st_mode);
    } else {
        struct stat target {};
        if (::fstatat(folder, child.bytes.constData(), &target, 0) != 0) return std::nullopt;
        isDir = S_ISDIR(target.st_mode);
    }
    Found found{{path, child.name, isDir}, !ownRead || S_ISLNK(own.st_mode)};
    // The item's own size and time: a link's, not its target's.
    if (ownRead) {
        found.entry.size = own.st_size;
        found.entry.mtime = double(own.st_mtim.tv_sec) + double(own.st_mtim.tv_nsec) / 1e9;
    }
    return found;
}

void walkInto(int fd, const QString& path, const QString& real, int depth, const QSet<QString>& skip,
              const LMListing::Rules& rules, const std::function<void(LMFileEntry&&)>& found) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(nullptr, ::closedir);
    const std::optional<std::vector<Child>> children = childrenOf(fd, false, dir);
    if (!children) return;
    const int folder = ::dirfd(dir.get());
    for (const Child& child : *children) {
        std::optional<Found> item = entryAt(folder, real, joined(path, child.name), child, rules);
        if (!item) continue;
        LMFileEntry& entry = item->entry;
        // Where links are judged, one is never entered: only a folder itself.
        const bool mayEnter = (!item->linked || !rules.link) && entry.isDir && depth > 0 &&
                              !entry.isBundle() && !skip.contains(entry.name);
        const QString innerReal = mayEnter ? joined(real, child.name) : QString();
        const bool enter = mayEnter && (!rules.enter || rules.enter(innerReal));
        // Its own copy: the entry goes on before the walk below it.
        const QString inner = enter ? entry.path : QString();
        found(std::move(entry));
        if (enter)
            walkInto(::openat(folder, child.bytes.constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rules.link ? O_NOFOLLOW : 0)),
                     inner, innerReal, depth - 1, skip, rules, found);
    }
}

} // namespace

namespace LMListing {

QString intoItself(const QString& to) {
    return QStringLiteral("не кладу папку в неё саму: ") + to;
}

std::optional<QList<LMFileEntry>> list(int folder, const QString& path, const QString& real,
                                       const Rules& rules) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(nullptr, ::closedir);
    const std::optional<std::vector<Child>> children = childrenOf(folder, true, dir);
    if (!children) return std::nullopt;
    const int fd = ::dirfd(dir.get());
    QList<LMFileEntry> entries;
    entries.reserve(qsizetype(children->size()));
    for (const Child& child : *children)
        if (std::optional<Found> found = entryAt(fd, real, joined(path, child.name), child, rules))
            entries.append(std::move(found->entry));
    return entries;
}

void walk(int folder, const QString& path, const QString& real, int depth, const QSet<QString>& skip,
          const Rules& rules, const std::function<void(LMFileEntry&&)>& found) {
    walkInto(folder, path, real, depth, skip, rules, found);
}

} // namespace LMListing

namespace {

// Whether the folder `from` is or holds the place of `to`, judged on the nearest folder of `to` that exists.
bool intoItself(const QString& from, const QString& to) {
    QString at = QFileInfo(to).path();
    for (;;) {
        const Fd nearest(::open(QFile::encodeName(at).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (nearest) return holds(AT_FDCWD, QFile::encodeName(from), nearest.get());
        if (at == QLatin1String("/") || at.isEmpty() || at == QLatin1String(".")) return false;
        at = QFileInfo(at).path();
    }
}

std::optional<LMFilesError> makeParent(const QString& path) {
    int errnum = 0;
    if (const std::optional<QString> reason =
            makeFolders(QFileInfo(path).path(), 0777, FolderMode::masked, &errnum))
        return LMFilesError::io(*reason, errnum);
    return std::nullopt;
}

} // namespace

namespace LMLocalFiles {

LMFilesResult<QList<LMFileEntry>> list(const QString& path) {
    std::optional<QList<LMFileEntry>> entries = LMListing::list(openFolder(path), path, path, {});
    if (!entries) {
        const int errnum = errno;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return LMFilesError::io(QStringLiteral("нет папки ") + path, errnum);
        if (!S_ISDIR(st.st_mode)) return LMFilesError::io(QStringLiteral("не папка: ") + path, errnum);
        return LMFilesError::io(QStringLiteral("нет доступа к ") + path, errnum);
    }
    return std::move(*entries);
}

std::optional<LMFileEntry> entry(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat target {};
    if (::stat(name.constData(), &target) != 0) return std::nullopt;
    LMFileEntry found{path, Paths::lastComponent(path), S_ISDIR(target.st_mode)};
    // The item's own size and time: a link's, not its target's.
    struct stat own {};
    if (::lstat(name.constData(), &own) == 0) {
        found.size = own.st_size;
        found.mtime = double(own.st_mtim.tv_sec) + double(own.st_mtim.tv_nsec) / 1e9;
    }
    return found;
}

QList<LMFileEntry> walk(const QString& path, int depth, const QSet<QString>& skip) {
    QList<LMFileEntry> found;
    LMListing::walk(openFolder(path), path, path, depth, skip, {},
                    [&found](LMFileEntry&& entry) { found.append(std::move(entry)); });
    return found;
}

std::optional<double> newest(const QString& path, int depth) {
    const std::optional<LMFileEntry> own = entry(path);
    if (!own) return std::nullopt;
    double latest = own->mtime;
    for (const LMFileEntry& found : walk(path, depth, {}))
        latest = std::max(latest, found.mtime);
    return latest;
}

LMFilesResult<QByteArray> read(const QString& path, qint64 max) {
    FileContents contents = readRegularFile(path, max);
    switch (contents.status) {
    case FileContents::Status::Read:
        return std::move(contents.data);
    case FileContents::Status::TooLarge:
        return LMFilesError::io(QStringLiteral("файл больше %1 байт: ").arg(max) + path, EFBIG);
    case FileContents::Status::Missing:
        return LMFilesError::io(QStringLiteral("нет файла ") + path, ENOENT);
    case FileContents::Status::NotRegular:
    case FileContents::Status::Unreadable:
        break;
    }
    return LMFilesError::io(QStringLiteral("нет файла ") + path, contents.errnum);
}

LMFilesStatus write(const QByteArray& data, const QString& path) {
    if (std::optional<LMFilesError> failed = makeParent(path)) return std::move(*failed);
    // A file written anew keeps the permissions it had.
    struct stat st {};
    const unsigned mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
                              ? unsigned(st.st_mode & 07777)
                              : defaultFileMode();
    int errnum = 0;
    if (const std::optional<QString> reason = writeFileAtomically(path, data, mode, &errnum))
        return LMFilesError::io(path + QStringLiteral(": ") + *reason, errnum);
    return LMFilesDone{};
}

LMFilesStatus copy(const QString& from, const QString& to) {
    struct stat st {};
    if (::lstat(QFile::encodeName(to).constData(), &st) == 0)
        return LMFilesError::io(
            QStringLiteral("занято: ") + to + QStringLiteral(" — копирую только на новое место"), EEXIST);
    if (intoItself(from, to)) return LMFilesError::io(LMListing::intoItself(to), EINVAL);
    if (std::optional<LMFilesError> failed = makeParent(to)) return std::move(*failed);
    int errnum = 0;
    if (const std::optional<QString> reason = copyNoReplace(from, to, &errnum))
        return LMFilesError::io(*reason, errnum);
    return LMFilesDone{};
}

LMFilesStatus move(const QString& from, const QString& to) {
    if (intoItself(from, to)) return LMFilesError::io(LMListing::intoItself(to), EINVAL);
    if (std::optional<LMFilesError> failed = makeParent(to)) return std::move(*failed);
    int errnum = 0;
    if (const std::optional<QString> reason = moveNoReplace(from, to, &errnum))
        return LMFilesError::io(*reason, errnum);
    return LMFilesDone{};
}

LMFilesStatus trash(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return LMFilesError::system(path, errno);
    // Without the data folder Qt cannot make the trash in it, and then moves the item into "files" of
    // the working folder instead.
    (void)makeFolders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), 0700,
                      FolderMode::masked);
    // The trash tells no reason.
    if (!QFile::moveToTrash(path)) return LMFilesError::io(QStringLiteral("не в корзину: ") + path);
    return LMFilesDone{};
}

QString sha1(const QString& text) {
    return QString::fromLatin1(Crypto::sha1(text.toUtf8()).toHex());
}

} // namespace LMLocalFiles
