#include "kit/agent/Agent.h"

#include "platform/AtomicFile.h"
#include "platform/Setting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<LMAgent*> g_agent{nullptr};

LMSystemAgent& systemAgent() {
    static LMSystemAgent agent;
    return agent;
}

bool isFolder(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool listable(const QString& path) {
    DIR* dir = opendir(QFile::encodeName(path).constData());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// More than any user-dirs.dirs holds; a larger file is no such file.
constexpr qint64 kUserDirsLimit = 64 * 1024;

// What user-dirs.dirs held when last read, and the file's status then: it is read again only when that
// changes, never for every request.
struct UserDirs {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};
    timespec modified{};
    QHash<QString, QString> named;
};

bool sameStatus(const UserDirs& known, const QString& path, const struct stat& st) {
    return known.path == path && known.device == st.st_dev && known.inode == st.st_ino &&
           known.size == st.st_size && known.changed.tv_sec == st.st_ctim.tv_sec &&
           known.changed.tv_nsec == st.st_ctim.tv_nsec && known.modified.tv_sec == st.st_mtim.tv_sec &&
           known.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The folders user-dirs.dirs names, as written ("$HOME" not yet replaced); read through the regular-file
// reader, so a FIFO, a device or a huge file there names none.
QHash<QString, QString> namedFolders(const QString& path) {
    static std::mutex lock;
    static UserDirs known;
    struct stat st {};
    const bool there = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    const std::lock_guard guard(lock);
    if (there && sameStatus(known, path, st)) return known.named;
    known = UserDirs{};
    if (!there) return {};
    known.path = path;
    known.device = st.st_dev;
    known.inode = st.st_ino;
    known.size = st.st_size;
    known.changed = st.st_ctim;
    known.modified = st.st_mtim;
    const FileContents file = readRegularFile(path, kUserDirsLimit);
    if (file.status != FileContents::Status::Read) return {};
    static const QRegularExpression line(QStringLiteral(R"(^\s*(XDG_[A-Z]+_DIR)="([^"]*)\"\s*$)"));
    for (const QByteArray& raw : file.data.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        if (m.hasMatch()) known.named.insert(m.captured(1), m.captured(2));
    }
    return known.named;
}

// The XDG user folders named in user-dirs.dirs, with the usual names where it is silent.
QStringList userFolders(const QString& home) {
    QHash<QString, QString> folders = {
        {QStringLiteral("XDG_DESKTOP_DIR"), home + QStringLiteral("/Desktop")},
        {QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents")},
        {QStringLiteral("XDG_DOWNLOAD_DIR"), home + QStringLiteral("/Downloads")}};
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = config.startsWith(QLatin1Char('/')) ? config : home + QStringLiteral("/.config");
    const QHash<QString, QString> named = namedFolders(base + QStringLiteral("/user-dirs.dirs"));
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        if (!folders.contains(it.key())) continue;
        QString value = it.value();
        if (value.startsWith(QLatin1String("$HOME"))) value = home + value.mid(5);
        if (value.startsWith(QLatin1Char('/'))) folders[it.key()] = value;
    }
    return folders.values();
}

Setting<QString> g_home;
Setting<QString> g_dir;
Setting<QString> g_systemTCC;

// Opened for reading and closed at once; nothing is read.
bool opens(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

LMAgent& LMAgent::shared() {
    LMAgent* agent = g_agent.load(std::memory_order_acquire);
    return agent != nullptr ? *agent : systemAgent();
}

void LMAgent::setShared(LMAgent* agent) {
    g_agent.store(agent, std::memory_order_release);
}

QString LMAgent::home() {
    return g_home.get([] {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            // The account's own home folder, where no HOME says otherwise.
            const passwd* user = ::getpwuid(::getuid());
            home = user != nullptr && user->pw_dir != nullptr ? QFile::decodeName(user->pw_dir)
                                                              : QDir::homePath();
        }
        return QDir::cleanPath(home);
    });
}

void LMAgent::setHome(QString home) {
    g_home.set(std::move(home));
}

QString LMAgent::dir() {
    return g_dir.get([] { return home() + QStringLiteral("/Library/Application Support/Lumora/agent"); });
}

void LMAgent::setDir(QString dir) {
    g_dir.set(std::move(dir));
}

QString LMAgent::keyPath() {
    return dir() + QStringLiteral("/agent.key");
}

QString LMAgent::socketPath() {
    return dir() + QStringLiteral("/agent.sock");
}

QString LMAgent::logPath() {
    return home() + QStringLiteral("/Library/Logs/delmar-agent.log");
}

QStringList LMAgent::appCandidates() {
    return {home() + QStringLiteral("/Applications/Delmar Agent.app"),
            QStringLiteral("/Applications/Delmar Agent.app")};
}

std::optional<QString> LMAgent::appPath() {
    for (const QString& path : appCandidates())
        if (QFileInfo::exists(path)) return path;
    return std::nullopt;
}

QString LMAgent::systemTCC() {
    return g_systemTCC.get(
        [] { return QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db"); });
}

void LMAgent::setSystemTCC(QString path) {
    g_systemTCC.set(std::move(path));
}

bool LMAgent::fullDiskAccess(const QString& home) {
    // The privacy databases and the folders they guard, where the system has them.
    if (opens(systemTCC()) ||
        opens(home + QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db")))
        return true;
    for (const char* folder : {"Library/Safari", "Library/Mail", "Library/Messages", "Library/Cookies"}) {
        const QString path = home + QLatin1Char('/') + QLatin1String(folder);
        if (isFolder(path) && listable(path)) return true;
    }
    // Elsewhere the home folder and the person's usual folders must be listable.
    if (!listable(home)) return false;
    for (const QString& folder : userFolders(home))
        if (isFolder(folder) && !listable(folder)) return false;
    return true;
}
