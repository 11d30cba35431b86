/*
 * Supplies the path rules of the agent server: a fixed list of names, a replaceable list of root
 * prefixes, and two path checks. The roots start from LMFiles::protectedRoots() and are read and
 * replaced through one shared setting. One check resolves links as far as the path exists; the
 * other hands the decision to LMConfined for the area of a given home.
 */
#include "kit/agent/AgentServer.h"

#include "kit/agent/AgentServer/Confined.h"
#include "platform/Setting.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

Setting<QStringList> g_mediaRoots;

// The places the facade sends to the agent besides the home folder, as prefixes of what lies inside.
QStringList defaultMediaRoots() {
    QStringList roots = LMFiles::protectedRoots();
    // The closing slash keeps a plain prefix test on folder borders: "/mnt/" does not match
    // "/mnt2/x", while "/mnt" would.
    for (QString& root : roots)
        if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return roots;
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
    return g_mediaRoots.get(defaultMediaRoots);
}

void LMAgentServer::setMediaRoots(QStringList roots) {
    g_mediaRoots.set(std::move(roots));
}

// Resolves the longest leading part that realpath accepts and appends the rest as text, so a file
// yet to be made still gets a path. With /a/l linking to /b and no "new" there, /a/l/new/f drops
// "f", then "new", and gives /b/new/f. When nothing below the root resolves, the path comes back
// unchanged.
QString LMAgentServer::realPath(const QString& path) {
    if (path.isEmpty()) return path;
    QString current = path;
    QStringList dropped;
    while (!current.isEmpty() && current != QLatin1String("/")) {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(current).constData(), resolved) != nullptr) {
            QString result = QFile::decodeName(resolved);
            if (dropped.isEmpty()) return result;
            // Names were gathered from the end of the path backwards.
            std::reverse(dropped.begin(), dropped.end());
            if (!result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
            return result + dropped.join(QLatin1Char('/'));
        }
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        dropped.append(current.mid(slash + 1));
        // A slash at index 0 leaves "/", no slash leaves an empty string; either ends the loop.
        current = slash > 0 ? current.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    }
    return path;
}

std::optional<QString> LMAgentServer::allowed(const std::optional<QString>& path, const QString& home) {
    // An empty home would make every path its own.
    if (!path || home.isEmpty()) return std::nullopt;
    const std::optional<LMConfined::Place> place = LMConfined::find(LMConfined::Area(home), *path);
    if (!place) return std::nullopt;
    return place->path;
}
