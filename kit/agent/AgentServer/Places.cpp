#include "kit/agent/AgentServer.h"

#include "kit/agent/Agent.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

namespace {

std::mutex g_rootsLock;

QStringList defaultMediaRoots() {
    QStringList roots{QStringLiteral("/Volumes/")};
    const passwd* user = ::getpwuid(::getuid());
    if (user != nullptr && user->pw_name != nullptr && *user->pw_name != '\0') {
        const QString name = QFile::decodeName(user->pw_name);
        roots << QStringLiteral("/media/") + name + QLatin1Char('/')
              << QStringLiteral("/run/media/") + name + QLatin1Char('/');
    }
    return roots;
}

std::optional<QStringList>& rootsSetting() {
    static std::optional<QStringList> roots;
    return roots;
}

bool under(const QString& path, const QString& base) {
    return !base.isEmpty() && (path == base || path.startsWith(base + QLatin1Char('/')));
}

// The folder that holds the start-up disk's own copy of everything, under the mounted volumes.
bool startupDisk(const QString& path, const QString& root) {
    return root == QLatin1String("/Volumes/") && path.startsWith(QLatin1String("/Volumes/Macintosh HD"));
}

} // namespace

const QStringList& LMAgentServer::forbidden() {
    static const QStringList names = {
        QStringLiteral(".ssh"),
        QStringLiteral(".gnupg"),
        QStringLiteral(".config/restic"),
        QStringLiteral("Library/Keychains"),
        QStringLiteral("Library/Application Support/com.apple.TCC"),
        QStringLiteral("Library/Application Support/Lumora/agent"),
        QStringLiteral("Library/Cookies"),
        QStringLiteral(".aws"),
        QStringLiteral(".config/gh"),
        QStringLiteral(".local/share/keyrings"),
        QStringLiteral(".local/share/kwalletd"),
    };
    return names;
}

QStringList LMAgentServer::mediaRoots() {
    const std::lock_guard guard(g_rootsLock);
    if (!rootsSetting()) rootsSetting() = defaultMediaRoots();
    return *rootsSetting();
}

void LMAgentServer::setMediaRoots(QStringList roots) {
    const std::lock_guard guard(g_rootsLock);
    rootsSetting() = std::move(roots);
}

QString LMAgentServer::realPath(const QString& path) {
    if (path.isEmpty()) return path;
    QString current = path;
    QStringList dropped;
    while (!current.isEmpty() && current != QLatin1String("/")) {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(current).constData(), resolved) != nullptr) {
            QString result = QFile::decodeName(resolved);
            if (dropped.isEmpty()) return result;
            std::reverse(dropped.begin(), dropped.end());
            if (!result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
            return result + dropped.join(QLatin1Char('/'));
        }
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        dropped.append(current.mid(slash + 1));
        current = slash > 0 ? current.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    }
    return path;
}

std::optional<QString> LMAgentServer::allowed(const std::optional<QString>& path, const QString& home) {
    if (!path || !path->startsWith(QLatin1Char('/'))) return std::nullopt;
    const QString p = QDir::cleanPath(*path);
    // An empty home would make every path its own.
    const QString homeClean = home.isEmpty() ? QString() : QDir::cleanPath(home);
    const QString homeReal = realPath(homeClean);
    const QString pReal = realPath(p);
    const QStringList roots = mediaRoots();
    const auto inside = [&](const QString& x) {
        if (x == QLatin1String("/")) return false;
        if (under(x, homeClean) || under(x, homeReal)) return true;
        for (const QString& root : roots)
            if (!root.isEmpty() && x.startsWith(root) && !startupDisk(x, root)) return true;
        return false;
    };
    if (!inside(p) || !inside(pReal)) return std::nullopt;
    QStringList refused;
    for (const QString& name : forbidden())
        for (const QString& base : {homeClean, homeReal})
            if (!base.isEmpty()) refused << base + QLatin1Char('/') + name;
    // The agent's folder with its key, also where it has been moved.
    refused << LMAgent::dir() << realPath(LMAgent::dir());
    for (const QString& place : refused)
        if (under(p, place) || under(pReal, place)) return std::nullopt;
    return p;
}
