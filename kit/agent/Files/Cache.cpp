#include "kit/agent/Files.h"

#include "kit/agent/Agent.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cmath>

#include <sys/stat.h>

namespace {

// Files through the agent are refused beyond this.
constexpr qint64 largestCopy = 268'435'456;

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::optional<double> modified(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// Makes the copy at `temporary` through the agent: a folder whole, a file by its bytes.
LMFilesStatus fetch(const LMFileEntry& source, const QString& temporary) {
    if (source.isDir) return LMFiles::copy(source.path, temporary, false);
    const LMFilesResult<QByteArray> bytes = LMFiles::read(source.path, largestCopy, false);
    if (!bytes) return bytes.error();
    int errnum = 0;
    if (const std::optional<QString> reason = writeFileAtomically(temporary, *bytes, 0600, &errnum))
        return LMFilesError::io(temporary + QStringLiteral(": ") + *reason, errnum);
    return LMFilesDone{};
}

} // namespace

LMFilesResult<QString> LMFiles::materialize(const QString& path) {
    const QString home = LMAgent::home();
    const QString source = normalize(path, home);
    if (!isProtected(source, home)) return source;
    const LMFilesResult<std::optional<LMFileEntry>> found = statOrThrow(source, false);
    if (!found) return found.error();
    if (!found->has_value()) return LMFilesError::agent(QStringLiteral("нет файла ") + source);
    const LMFileEntry& entry = **found;

    const QString dir = cacheDir();
    const QString key = LMLocalFiles::sha1(source).left(16) + QLatin1Char('-');
    // A time that is no number of seconds a file could have counts as 0.
    const qint64 seconds = std::fabs(entry.mtime) < 9e18 ? qint64(std::trunc(entry.mtime)) : 0;
    const QString folder = dir + QLatin1Char('/') + key + QString::number(seconds) + QLatin1Char('-') +
                           QString::number(entry.size);
    const QString name = Paths::lastComponent(source);
    const QString copy = folder + QLatin1Char('/') + name;
    struct stat st {};
    if (::lstat(QFile::encodeName(copy).constData(), &st) == 0) return copy;

    // Older copies of this source, and what a call cut short left behind.
    for (const QString& stale : entriesOf(dir))
        if (stale.startsWith(key)) (void)removeTree(dir + QLatin1Char('/') + stale);
    int errnum = 0;
    // Copies of protected files are for this person alone: the folders made here are closed to others.
    if (const std::optional<QString> reason = makeFolders(folder, 0700, FolderMode::exact, &errnum))
        return LMFilesError::io(*reason, errnum);

    // Made under a name of its own and renamed last: what stands at the copy's path is always whole.
    const QString temporary = folder + QStringLiteral("/.") + name + QStringLiteral(".part-") +
                              QString::number(QRandomGenerator::global()->generate64(), 36);
    if (const LMFilesStatus made = fetch(entry, temporary); !made) {
        (void)removeTree(temporary);
        return made.error();
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(copy).constData()) != 0) {
        const LMFilesError failed = LMFilesError::system(copy, errno);
        (void)removeTree(temporary);
        return failed;
    }
    return copy;
}

void LMFiles::pruneCache(double days) {
    const QString dir = cacheDir();
    const double limit = double(Clock::shared().now().toMSecsSinceEpoch()) / 1000 - days * 86400;
    for (const QString& name : entriesOf(dir)) {
        const QString path = dir + QLatin1Char('/') + name;
        const std::optional<double> time = modified(path);
        if (time && *time < limit) (void)removeTree(path);
    }
}
