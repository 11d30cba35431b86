#pragma once

#include "kit/projects/Specs.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Finds, for every project folder with task cards or that the gateway's work points to, the
// documents that describe the work and the folder's recent history. Each folder's finding is kept and
// reused while a stamp of the relevant files' change times stays the same. Used on one worker thread.
class LMSpecsScanner {
public:
    LMSpecsScanner();

    // The folder whose direct subfolders are candidates, and the folder of the projects' cards.
    QString root;
    QString cardsDir;
    // Seconds a git run may take before it counts as failed: a hung repository must not stop the board.
    double gitTimeout = 30;

    // Each candidate folder's finding, by the folder's path as listed. `extra` are folders the gateway's
    // work or the registry point to; `codes` gives a folder's card code by its folder key.
    QHash<QString, LMSpecFiles> scan(const QStringList& extra, const QHash<QString, QString>& codes);
    LMSpecFiles files(const QString& dir, const QString& code);

    // Seconds since 1970, 0 when the attributes cannot be read.
    static double mtime(const QString& path);
    // At most the first `limit` bytes of a regular file, as UTF-8 with bad bytes replaced; empty for
    // anything else.
    static QString read(const QString& path, qint64 limit);
    // The latest five commits, newest first, and the earliest root commit's date.
    std::pair<std::vector<LMSpecCommit>, std::optional<QDateTime>> git(const QString& dir) const;
    // git's standard output, empty unless it exits 0 in time.
    QString run(const QStringList& arguments) const;

    // Whether `code` may name a card file: one plain name.
    static bool plainCode(const QString& code);

private:
    struct Entry {
        QString stamp;
        LMSpecFiles files;
    };
    QHash<QString, Entry> m_cache;
};
