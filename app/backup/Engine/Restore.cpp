#include "app/backup/Engine.h"

#include "app/backup/Restic.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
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

// A name may have at most this many bytes on the file systems restores go to.
constexpr qsizetype kNameMax = 255;

bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// `text` without its end, cut whole characters at a time (a letter keeps its accents) until at least
// `bytes` bytes of UTF-8 are gone.
QString withoutLastBytes(const QString& text, qsizetype bytes) {
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.toEnd();
    qsizetype end = text.size();
    qsizetype cut = 0;
    while (cut < bytes && end > 0) {
        const qsizetype start = characters.toPreviousBoundary();
        if (start < 0) return {};
        cut += QStringView(text).mid(start, end - start).toUtf8().size();
        end = start;
    }
    return text.left(end);
}

// Candidate `n` for `name`, its stem shortened where the marked name would not fit in one file name;
// the marker and the extension stay whole.
QString candidateName(const QString& name, const QString& mark, const QString& stamp, int n) {
    const QString full = SnapshotRules::restoredName(name, mark, stamp, n);
    const qsizetype over = full.toUtf8().size() - kNameMax;
    if (over <= 0) return full;
    // The extension is what the marked name keeps after the marker: a dot and what follows the last
    // dot, or nothing. The marker holds no dot, so only the real extension can follow it.
    const QString marker = SnapshotRules::restoredName(QString(), mark, stamp, n);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 && full.endsWith(marker + name.mid(dot)) ? name.mid(dot) : QString();
    const QString stem = withoutLastBytes(name.left(name.size() - extension.size()), over);
    if (!stem.isEmpty()) return SnapshotRules::restoredName(stem + extension, mark, stamp, n);
    // An extension that alone leaves no room: the name is cut as a whole.
    return SnapshotRules::restoredName(withoutLastBytes(name, over), mark, stamp, n);
}

} // namespace

QCoro::Task<QList<Snapshot>> Engine::snapshots(Place place) {
    const std::optional<QString> key = password();
    if (!key) co_return {};
    const QStringList args{QStringLiteral("snapshots"), QStringLiteral("--json")};
    const QUuid id = place.id;
    const RunResult result = co_await Restic::run(std::move(place), args, *key);
    QList<Snapshot> list = SnapshotRules::snapshotList(result.out);
    noteLatest(id, SnapshotRules::latest(list));
    co_return list;
}

void Engine::noteLatest(const QUuid& placeId, const SnapshotRules::Latest& latest) {
    const QDateTime now = Clock::shared().now();
    Settings s = m_settings;
    // A computer whose clock runs ahead leaves its snapshots' times in the future.
    const auto take = [&now](std::optional<QDateTime>& known, const std::optional<QDateTime>& seen) {
        if (!seen) return false;
        const QDateTime time = std::min(*seen, now);
        if (known && *known >= time) return false;
        known = time;
        return true;
    };
    const auto place =
        std::find_if(s.places.begin(), s.places.end(), [&](const Place& p) { return p.id == placeId; });
    if (place == s.places.end()) return;
    const bool placeChanged = take(place->lastBackup, latest.any);
    const bool keysChanged = take(s.lastKeysRun, latest.keys);
    if (placeChanged || keysChanged) setSettings(s);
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

    // A folder's path may end in slashes; its name is its last non-empty component.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString original = parentPath(path);
    const bool beside = writableFolder(original);
    const QString destination = beside ? original : Paths::downloads();
    if (!beside) QDir().mkpath(destination);
    const TempFolder temporary(
        joinPath(destination, QStringLiteral(".arkel-restore-") + upperUuid(newUuid()).left(8)));

    const QStringList args{QStringLiteral("restore"),   snapshot.id,
                           QStringLiteral("--target"),  temporary.path(),
                           QStringLiteral("--include"), SnapshotRules::literalPattern(path)};
    const RunResult result = co_await Restic::run(std::move(place), args, *key);
    if (result.code != 0) co_return SimpleError{result.shortError()};

    // restic recreates the item's whole path below its target.
    const QString restored = temporary.path() + path;
    if (!existsNoFollow(restored)) co_return SimpleError{localized(QStringLiteral("Ничего не найдено"))};

    // From here to the move nothing suspends, so two restores never pick the same name. A name is
    // taken by anything that stands there, a dangling link too.
    const QString name = path.section(QLatin1Char('/'), -1);
    const QString stamp = snapshot.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
    QString target;
    for (int n = 1; n <= 100; ++n) {
        target = joinPath(destination, candidateName(name, restoredMark(), stamp, n));
        if (!existsNoFollow(target)) break;
    }
    // restic gives the folders above the item the modes they had, read-only ones too.
    temporary.openPathTo(restored);
    if (const std::optional<QString> error = moveNoReplace(restored, target)) co_return SimpleError{*error};
    co_return target;
}
