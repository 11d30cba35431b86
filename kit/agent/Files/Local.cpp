#include "kit/agent/Files.h"

#include "platform/AtomicFile.h"
#include "platform/CodePoints.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// The root "/" gets no second slash.
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The names in a folder as the file system holds them; none when it cannot be read (errno says why).
std::optional<QStringList> namesIn(const QString& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(path).constData()), ::closedir);
    if (!dir) return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.append(QFile::decodeName(name));
    }
    return names;
}

// Ordered by the names' composed forms, whichever form a name is stored in; each keeps its stored
// form, so that its path still leads to it.
void sortByName(QStringList& names) {
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (QString& name : names)
        keyed.append({name.normalized(QString::NormalizationForm_C), std::move(name)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return codePointLess(a.first, b.first); });
    names.clear();
    for (auto& [key, name] : keyed)
        names.append(std::move(name));
}

void walkInto(const QString& path, int depth, const QSet<QString>& skip, QList<LMFileEntry>& found) {
    const LMFilesResult<QList<LMFileEntry>> listed = LMLocalFiles::list(path);
    if (!listed) return;
    for (const LMFileEntry& entry : *listed) {
        if (entry.name.startsWith(QLatin1Char('.'))) continue;
        found.append(entry);
        if (entry.isDir && !entry.isBundle() && depth > 0 && !skip.contains(entry.name))
            walkInto(entry.path, depth - 1, skip, found);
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
    std::optional<QStringList> names = namesIn(path);
    if (!names) {
        const int errnum = errno;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return LMFilesError::io(QStringLiteral("нет папки ") + path, errnum);
        if (!S_ISDIR(st.st_mode)) return LMFilesError::io(QStringLiteral("не папка: ") + path, errnum);
        return LMFilesError::io(QStringLiteral("нет доступа к ") + path, errnum);
    }
    sortByName(*names);
    QList<LMFileEntry> entries;
    entries.reserve(names->size());
    for (const QString& name : *names)
        if (std::optional<LMFileEntry> found = entry(joined(path, name))) entries.append(std::move(*found));
    return entries;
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
    walkInto(path, depth, skip, found);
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
    if (std::optional<LMFilesError> failed = makeParent(to)) return std::move(*failed);
    int errnum = 0;
    if (const std::optional<QString> reason = copyNoReplace(from, to, &errnum))
        return LMFilesError::io(*reason, errnum);
    return LMFilesDone{};
}

LMFilesStatus move(const QString& from, const QString& to) {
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
