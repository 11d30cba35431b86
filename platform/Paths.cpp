#include "platform/Paths.h"

#include "platform/Files.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Paths {

namespace {

QString fromEnvOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    // XDG: a relative value is invalid and must be ignored.
    return value.startsWith(QLatin1Char('/')) ? QDir::cleanPath(value) : fallback;
}

// An existing folder (not a link) of ours that nobody else may enter.
bool isPrivateDir(const QByteArray& native) {
    struct stat st {};
    return lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

QString home() {
    return QDir::homePath();
}

QString iCloudDrive(const QString& home) {
    return home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
}

QString accountHome() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16'384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return QDir::homePath();
    return QFile::decodeName(found->pw_dir);
}

QString abbreviateHome(const QString& path, const QString& home) {
    QString prefix = home;
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (prefix.isEmpty() || !path.startsWith(prefix)) return path;
    if (path.size() != prefix.size() && path.at(prefix.size()) != QLatin1Char('/')) return path;
    return QLatin1Char('~') + path.mid(prefix.size());
}

QString applicationSupport() {
    return fromEnvOr("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"));
}

QString caches() {
    return fromEnvOr("XDG_CACHE_HOME", home() + QStringLiteral("/.cache"));
}

QString config() {
    return fromEnvOr("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"));
}

QString downloads() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return dir.isEmpty() ? home() + QStringLiteral("/Downloads") : dir;
}

namespace {

// This user's private folder below `base`, or none when `base` takes no folder.
QString privateBelow(const QString& base) {
    const QString dir = base + QStringLiteral("/arkel-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    // The umask may have narrowed the mode (to one we could not enter); set it exactly.
    if (mkdir(native.constData(), 0700) == 0) chmod(native.constData(), 0700);
    if (isPrivateDir(native)) return dir;

    // A shared /tmp lets anyone take that name first. Then this process uses a folder of its own,
    // the same one for every call, as callers expect of the temporary folder.
    static std::mutex mutex;
    static QString fallback;
    const std::lock_guard guard(mutex);
    if (fallback.startsWith(base + QLatin1Char('/')) && isPrivateDir(QFile::encodeName(fallback)))
        return fallback;
    QByteArray pattern = native + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    chmod(pattern.constData(), 0700);
    fallback = QFile::decodeName(pattern);
    return fallback;
}

} // namespace

QString temporary() {
    const QString system = QStringLiteral("/tmp");
    const QString base = fromEnvOr("TMPDIR", system);
    if (const QString dir = privateBelow(base); !dir.isEmpty()) return dir;
    // A TMPDIR that names a missing or closed folder: the system's own, never an empty path that
    // would put files at the root.
    if (base != system)
        if (const QString dir = privateBelow(system); !dir.isEmpty()) return dir;
    return system;
}

bool isOwnFile(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

bool makeDir(const QString& path, unsigned mode) {
    return !makeFolders(QDir::cleanPath(QDir(path).absolutePath()), mode, FolderMode::exact);
}

QString lastComponent(const QString& path) {
    const qsizetype end = [&] {
        qsizetype e = path.size();
        while (e > 0 && path[e - 1] == QLatin1Char('/'))
            --e;
        return e;
    }();
    if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    return path.mid(start, end - start);
}

} // namespace Paths
