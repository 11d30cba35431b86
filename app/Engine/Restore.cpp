#include "Engine.h"

#include "L10n.h"
#include "Paths.h"
#include "Restic.h"
#include "Uuid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool writableFolder(const QString& path) {
    return QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

QString errorText(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Removes the restore's temporary folder on every way out, also when restic left folders without
// write permission in it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(QString path)
        : m_path(std::move(path)) {}
    ~TemporaryFolder() {
        if (!QFileInfo::exists(m_path)) return;
        QDirIterator it(m_path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        QFile::setPermissions(m_path, QFile::permissions(m_path) | QFile::WriteOwner | QFile::ExeOwner);
        while (it.hasNext()) {
            const QString dir = it.next();
            QFile::setPermissions(dir, QFile::permissions(dir) | QFile::WriteOwner | QFile::ExeOwner);
        }
        QDir(m_path).removeRecursively();
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// Moves `from` to `to` only if nothing is at `to`; never replaces anything. None on success.
std::optional<QString> moveWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return errorText(to, errno);

    // The file system cannot refuse a replacement by itself. A new link fails when the name is taken;
    // a folder goes onto an empty folder made for it, which a rename only replaces while it is empty.
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0) return errorText(from, errno);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(target.constData(), 0700) != 0) return errorText(to, errno);
        if (::rename(source.constData(), target.constData()) != 0) {
            const int error = errno;
            ::rmdir(target.constData());
            return errorText(to, error);
        }
        return std::nullopt;
    }
    if (::link(source.constData(), target.constData()) != 0) return errorText(to, errno);
    ::unlink(source.constData());
    return std::nullopt;
}

} // namespace

QCoro::Task<QList<Snapshot>> Engine::snapshots(Place place) {
    const std::optional<QString> key = password();
    if (!key) co_return {};
    const QStringList args{QStringLiteral("snapshots"), QStringLiteral("--json")};
    const RunResult result = co_await Restic::run(std::move(place), args, *key);
    co_return SnapshotRules::snapshotList(result.out);
}

QCoro::Task<QList<Node>> Engine::list(Place place, Snapshot snapshot, QString dir) {
    const std::optional<QString> key = password();
    if (!key) co_return {};
    const QStringList args{QStringLiteral("ls"), QStringLiteral("--json"), snapshot.id, dir};
    const RunResult result = co_await Restic::run(std::move(place), args, *key);
    co_return SnapshotRules::folderEntries(result.out, dir);
}

QCoro::Task<QList<FoundItem>> Engine::find(Place place, QString pattern) {
    const std::optional<QString> key = password();
    if (!key) co_return {};
    // Both runs only read the repository, so the search starts while the snapshot list is made:
    // the answer is the same, and the wait is that of the longer run alone.
    QCoro::Task<QList<Snapshot>> listing = snapshots(place);
    const QStringList args{QStringLiteral("find"), QStringLiteral("--json"), QStringLiteral("--ignore-case"),
                           QStringLiteral("--"), SnapshotRules::searchPattern(pattern)};
    QCoro::Task<RunResult> search = Restic::run(std::move(place), args, *key);
    const QList<Snapshot> known = co_await std::move(listing);
    const RunResult result = co_await std::move(search);
    co_return SnapshotRules::foundItems(result.out, known);
}

QCoro::Task<Result<QString>> Engine::restore(Place place, Snapshot snapshot, QString path) {
    const std::optional<QString> key = password();
    if (!key) co_return SimpleError{localized(QStringLiteral("Нужен ключ"))};

    const QString original = parentPath(path);
    const bool beside = writableFolder(original);
    const QString destination = beside ? original : Paths::downloads();
    if (!beside) QDir().mkpath(destination);
    const TemporaryFolder temporary(
        joinPath(destination, QStringLiteral(".arkel-restore-") + upperUuid(newUuid()).left(8)));

    const QStringList args{QStringLiteral("restore"),   snapshot.id,
                           QStringLiteral("--target"),  temporary.path(),
                           QStringLiteral("--include"), SnapshotRules::literalPattern(path)};
    const RunResult result = co_await Restic::run(std::move(place), args, *key);
    if (result.code != 0) co_return SimpleError{result.shortError()};

    // restic recreates the item's whole path below its target.
    const QString restored = temporary.path() + path;
    if (!QFileInfo::exists(restored)) co_return SimpleError{localized(QStringLiteral("Ничего не найдено"))};

    // From here to the move nothing suspends, so two restores never pick the same name.
    const QString name = path.section(QLatin1Char('/'), -1);
    const QString mark = isRussian() ? QStringLiteral("восстановлено") : QStringLiteral("restored");
    const QString stamp = snapshot.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
    QString target;
    for (int n = 1; n <= 100; ++n) {
        target = joinPath(destination, SnapshotRules::restoredName(name, mark, stamp, n));
        if (!QFileInfo::exists(target)) break;
    }
    if (const std::optional<QString> error = moveWithoutReplacing(restored, target))
        co_return SimpleError{*error};
    co_return target;
}
