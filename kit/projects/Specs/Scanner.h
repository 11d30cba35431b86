#pragma once

#include "kit/projects/Specs.h"
#include "platform/Process.h"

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
    // What a folder's names say: the documents among them, by their composed names, and each stamped
    // document's name on disk as the file system spells it.
    struct Names {
        QStringList tz;
        QStringList reviews;
        QString readme;
        QString readmeOnDisk;
        bool hasDecisions = false;
        // The read-me, the task cards, the reviews and the decisions file, in that order.
        QStringList stamped;
        std::vector<QByteArray> onDisk;
    };
    // The stamp: the stamped names' change times, the card's code and time, and the history's time.
    struct Stamp {
        std::vector<double> times;
        QString cardCode;
        double card = 0;
        double history = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        // The folder's listing as read, so that an unchanged one is not taken apart again.
        QByteArray listing;
        Names names;
        Stamp stamp;
        LMSpecFiles files;
    };
    // `files` for the folder `name` inside the open folder `parent` (or a path with AT_FDCWD), known
    // to the caller as `dir`.
    LMSpecFiles filesAt(int parent, const QByteArray& name, const QString& dir, const QString& code);
    static Names namesOf(const QByteArray& listing);
    QString run(const QStringList& arguments, const Environment& env) const;
    std::pair<std::vector<LMSpecCommit>, std::optional<QDateTime>> git(const QString& dir,
                                                                       const Environment& env) const;
    QHash<QString, Entry> m_cache;
    // git's environment while a scan runs.
    std::optional<Environment> m_scanEnvironment;
};
