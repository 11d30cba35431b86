#pragma once

#include "app/common/Settings.h"
#include "platform/Result.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Signing keys, provisioning profiles, service-account files and .env files inside the backed-up
// folders: found, backed up to a place as one restic snapshot of their own ("kind:keys"), and put
// back into this home folder without overwriting anything.
namespace KeyVault {

// Folder names (compared exactly, one path component) the walk never enters; the ransomware watch
// and the usage search of environment keys leave them out too.
const QSet<QString>& skipDirs();

// Whether a file of this name (its last path component) holds a secret of that kind.
bool isKeyFile(const QString& name);

// The self test's own folders: in test mode, restored files below them map to themselves. Empty at
// start; not consulted outside test mode.
QStringList testRoots();
void setTestRoots(const QStringList& roots);

// The key files of the enabled sources (and, outside test mode, of ~/.config), each source and up to
// five folder levels below it, sorted and without duplicates. Blocks while it walks: call it off the
// main thread.
QStringList findFiles(const QList<Source>& sources);

// One snapshot of `files` (absolute paths) on `place`; none on success (also for an empty list, which
// runs nothing), else restic's error line. A file whose name is not valid UTF-8 (the walk gives it
// with replacement characters) cannot be named to restic: the others are backed up and the outcome is
// a text that names it.
[[nodiscard]] QCoro::Task<std::optional<QString>> backup(Place place, QStringList files, QString password);

struct RestoreReport {
    // Put back at their former place.
    int restored = 0;
    // Already there with the same contents.
    int same = 0;
    // Placed beside a differing file, under the restored-copy name.
    int renamed = 0;
    // Not put in place: their former place does not map into this home folder, they are no regular
    // file (a link), or the placing failed. The four counts add up to the snapshot's files.
    int skipped = 0;

    bool operator==(const RestoreReport&) const = default;
};

// Restores the latest key-file snapshot of `place` (this computer's own when there is one) and puts
// each file where it belongs; nothing that exists here is overwritten or removed.
[[nodiscard]] QCoro::Task<Result<RestoreReport>> restoreAll(Place place, QString password);

// Removes what runs cut short (a crash, a kill) left in the run folder and no live process holds:
// restore folders, key-file lists, the secret pipes of restic runs. Called at start, before any run.
void removeLeftovers();

// Where a restored file belongs here, from its former absolute path without the leading "/"; none
// when it must not be put back. "Users/<name>/…" (a Mac's home) and "home/<name>/…" map into this
// home folder, except Library and anything that is not a key file.
std::optional<QString> target(const QString& restoredPath);

} // namespace KeyVault
