#include "kit/agent/AgentServer/Trash.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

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

// `files` and `info` of a trash folder opened, made where missing; never through a link.
std::optional<Bin> openBin(int trash) {
    Bin bin;
    for (const auto& [name, fd] : {std::pair{"files", &bin.files}, std::pair{"info", &bin.info}}) {
        if (::mkdirat(trash, name, 0700) != 0 && errno != EEXIST) return std::nullopt;
        *fd = Fd(::openat(trash, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!*fd) return std::nullopt;
    }
    return bin;
}

// The home folder's trash when it lies on the item's file system.
std::optional<Bin> homeBin(const LMConfined::Area& area, dev_t device) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const LMConfined::Made made = LMConfined::makeFolders(area, folder);
    if (!made.place) return std::nullopt;
    const Fd trash = LMConfined::reopen(*made.place, O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (!trash || ::fstat(trash.get(), &st) != 0 || st.st_dev != device) return std::nullopt;
    return openBin(trash.get());
}

// `.Trash-<uid>` at the top of the item's file system, this user's own folder and no link.
std::optional<Bin> topBin(const LMConfined::Area& area, const LMConfined::Place& place, dev_t device) {
    Fd top(::fcntl(place.holder.get(), F_DUPFD_CLOEXEC, 0));
    QString topReal = place.holderReal;
    while (top && topReal != QLatin1String("/")) {
        Fd up(::openat(top.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0 || above.st_dev != device) break;
        top = std::move(up);
        topReal = topReal.left(std::max<qsizetype>(topReal.lastIndexOf(QLatin1Char('/')), 1));
    }
    if (!top) return std::nullopt;
    const QByteArray name = ".Trash-" + QByteArray::number(::getuid());
    if (!area.allows((topReal == QLatin1String("/") ? QString() : topReal) + QLatin1Char('/') +
                     QString::fromLatin1(name)))
        return std::nullopt;
    if (::mkdirat(top.get(), name.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const Fd trash(::openat(top.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!trash || ::fstat(trash.get(), &st) != 0 || st.st_uid != ::getuid() || st.st_dev != device)
        return std::nullopt;
    return openBin(trash.get());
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
        if (writeInfo(record.get(), info) &&
            ::renameat2(place.holder.get(), place.name.constData(), bin->files.get(), name.constData(),
                        RENAME_NOREPLACE) == 0)
            return LMFilesDone{};
        const int why = errno;
        (void)::unlinkat(bin->info.get(), infoName.constData(), 0);
        if (why != EEXIST) return failure;
    }
    return failure;
}

} // namespace LMAgentTrash
