#pragma once

#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real git repositories for tests, made with the git the application runs.
namespace GitFixture {

// Runs git in `dir`; the standard output when it exits 0, else none.
inline std::optional<QString> git(const QString& dir, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of a person's own git set-up may change the fixture.
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    QStringList full{QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                     QStringLiteral("-c"), QStringLiteral("user.email=test@example.invalid"),
                     QStringLiteral("-c"), QStringLiteral("init.defaultBranch=main")};
    full += arguments;
    process.start(QStringLiteral("/usr/bin/git"), full);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool init(const QString& dir) {
    return QDir().mkpath(dir) && git(dir, {QStringLiteral("init"), QStringLiteral("-q")});
}

inline bool initBare(const QString& dir) {
    return QDir().mkpath(dir) &&
           git(dir, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare")});
}

// Adds everything and commits it.
inline bool commitAll(const QString& dir, const QString& message = QStringLiteral("work")) {
    return git(dir, {QStringLiteral("add"), QStringLiteral("-A")}) &&
           git(dir, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                     QStringLiteral("-m"), message});
}

// The references of a repository, e.g. "refs/heads/main".
inline QStringList refs(const QString& dir) {
    const std::optional<QString> out =
        git(dir, {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)")});
    return out ? out->split(QLatin1Char('\n'), Qt::SkipEmptyParts)
               : QStringList{QStringLiteral("<no repository>")};
}

} // namespace GitFixture
