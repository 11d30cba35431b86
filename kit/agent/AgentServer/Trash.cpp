#include "kit/agent/AgentServer/Trash.h"

#include "platform/Files.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LMAgentTrash {

namespace {

// Names tried for one item before giving up.
constexpr int kMostNames = 1000;

struct Bin {
    Fd files;
    Fd info;
};

// This user's own folder on `device`, found and made like any path of a request; never a link.
Fd ownFolder(const LMConfined::Area& area, const QString& path, dev_t device, unsigned mode) {
    const LMConfined::Made made = LMConfined::makeFolders(area, path, mode);
    if (!made.place || made.place->link) return {};
    Fd folder = LMConfined::reopen(*made.place, O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::getuid() || st.st_dev != device)
        return {};
    return folder;
}

// `files` and `info` of the trash folder whose real path is `trash`, made where missing.
std::optional<Bin> openBin(const LMConfined::Area& area, const QString& trash, dev_t device) {
    Bin bin{ownFolder(area, trash + QStringLiteral("/files"), device, 0700),
            ownFolder(area, trash + QStringLiteral("/info"), device, 0700)};
    if (!bin.files || !bin.info) return std::nullopt;
    return bin;
}

// The home folder's trash when it lies on the item's file system.
std::optional<Bin> homeBin(const LMConfined::Area& area, dev_t device) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const LMConfined::Made made = LMConfined::makeFolders(area, folder);
    if (!made.place || made.place->st.st_dev != device) return std::nullopt;
    return openBin(area, made.place->atReal, device);
}

// `.Trash-<uid>` at the top of the item's file system within the area, this user's own folder and no
// link: the way up is found folder by folder like any path.
std::optional<Bin> topBin(const LMConfined::Area& area, const LMConfined::Place& place, dev_t device) {
    QString top = place.holderReal;
    while (top != QLatin1String("/")) {
        const QString parent = top.left(std::max<qsizetype>(top.lastIndexOf(QLatin1Char('/')), 1));
        const std::optional<LMConfined::Place> up = LMConfined::find(area, parent);
        if (!up || !up->isFolder() || up->st.st_dev != device) break;
        top = up->atReal;
    }
    const QString trash = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash-") +
                          QString::number(::getuid());
    if (!ownFolder(area, trash, device, 0700)) return std::nullopt;
    return openBin(area, trash, device);
}

bool writeInfo(int fd, const QByteArray& text) {
    return writeAll(fd, text.constData(), size_t(text.size())) && ::fsync(fd) == 0;
}

} // namespace

LMFilesStatus put(const LMConfined::Area& area, const LMConfined::Place& place) {
    const LMFilesError failure = LMFilesError::io(QStringLiteral("не в корзину: ") + place.path);
    struct stat own {};
    if (!place.holder ||
        ::fstatat(place.holder.get(), place.name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return LMFilesError::system(place.path, errno);
    std::optional<Bin> bin = homeBin(area, own.st_dev);
    if (!bin) bin = topBin(area, place, own.st_dev);
    if (!bin) return failure;
    const QByteArray info =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(place.path, "/") +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + "\n";
    for (int n = 1; n <= kMostNames; ++n) {
        const QByteArray name = n == 1 ? place.name : place.name + '.' + QByteArray::number(n);
        const QByteArray infoName = name + ".trashinfo";
        // The info file holds the name while the item moves in.
        const Fd record(::openat(bin->info.get(), infoName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!record) {
            if (errno == EEXIST) continue;
            return failure;
        }
        int why = 0;
        // Where the file system cannot refuse a taken name, the platform's move still never replaces.
        if (writeInfo(record.get(), info) &&
            !moveNoReplaceAt(place.holder.get(), place.name, bin->files.get(), name, place.path,
                             QFile::decodeName(name), &why))
            return LMFilesDone{};
        (void)::unlinkat(bin->info.get(), infoName.constData(), 0);
        if (why != EEXIST) return failure;
    }
    return failure;
}

} // namespace LMAgentTrash
