/*
 * Finds the project files that mention a key by running grep over the Projects folder in the home
 * directory. The two argument lists, file types to search and folders to skip, are built once and
 * put before the name; the output is then sorted, cut to a limit and shortened for display.
 */
#include "app/envvault/EnvUsage.h"

#include "app/envvault/EnvVault/Internal.h"

#include "app/backup/KeyVault.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <algorithm>

namespace EnvUsage {

namespace {

constexpr qsizetype kMostPaths = 100;
constexpr double kTimeout = 60;

} // namespace

const QStringList& included() {
    static const QStringList arguments = [] {
        QStringList list;
        for (const char* ext : {"md", "sh", "zsh", "py", "swift", "dart", "ts", "tsx", "js", "mjs", "cs",
                                "yml", "yaml", "toml", "plist"})
            list.append(QStringLiteral("--include=*.") + QLatin1String(ext));
        return list;
    }();
    return arguments;
}

const QStringList& excluded() {
    static const QStringList arguments = [] {
        // Sorted so that the arguments come in the same order at every run; the three fixed names
        // follow after.
        QStringList names = KeyVault::skipDirs().values();
        std::sort(names.begin(), names.end());
        names += {QStringLiteral("Library"), QStringLiteral("Temp"), QStringLiteral("Logs")};
        QStringList list;
        for (const QString& name : std::as_const(names))
            list.append(QStringLiteral("--exclude-dir=") + name);
        return list;
    }();
    return arguments;
}

QCoro::Task<QStringList> find(QString name) {
    const QString home = Paths::home();
    // Recursive, names of matching files only, binary files skipped, whole words, a fixed string; "--"
    // keeps a name from being read as an option.
    QStringList arguments{QStringLiteral("-rlIwF")};
    arguments += included();
    arguments += excluded();
    arguments += {QStringLiteral("--"), name, home + QStringLiteral("/Projects")};
    ExecOptions options{.timeout = kTimeout};
    const RunResult result =
        co_await exec(QStringLiteral("/usr/bin/grep"), std::move(arguments), std::move(options));

    QStringList paths = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::sort(paths.begin(), paths.end());
    // Cut after sorting, so the paths kept are the first in order rather than the first grep came
    // upon: of 250 matches, the first 100 remain.
    if (paths.size() > kMostPaths) paths.resize(kMostPaths);
    for (QString& path : paths)
        path = Paths::abbreviateHome(path, home);
    co_return paths;
}

} // namespace EnvUsage
