#pragma once

#include <QString>

// The folders that programs find by their role. On Linux they are the XDG folders.
namespace Paths {

QString home();
// The folder a synced copy of iCloud Drive keeps under `home`; it exists only where a sync client made it.
QString iCloudDrive(const QString& home = Paths::home());
// The account's own home folder as the user database gives it, whatever HOME says; QDir's home
// (HOME, else "/") when the database has no entry.
QString accountHome();
// $XDG_DATA_HOME or ~/.local/share
QString applicationSupport();
// $XDG_CACHE_HOME or ~/.cache
QString caches();
// $XDG_CONFIG_HOME or ~/.config
QString config();
// The XDG download folder, ~/Downloads when none is configured.
QString downloads();
// A temporary folder only this user can enter (created 0700 on first use).
QString temporary();

// `path` with a leading `home` written as "~": only where the home folder's path is followed by "/" or
// ends the path, so "/home/anna2" stays as it is for the home folder "/home/anna". A home of "/" or
// none leaves every path alone.
QString abbreviateHome(const QString& path, const QString& home = Paths::home());

// The last non-empty component of `path`: trailing slashes do not count, a path of slashes alone is
// the root "/", and an empty path has none.
QString lastComponent(const QString& path);
// A regular file (not a link) of this user's that neither group nor others may change: what may be run.
[[nodiscard]] bool isOwnFile(const QString& path);

// Creates `path` and missing parents; the folders it creates get `mode`, existing ones keep theirs.
[[nodiscard]] bool makeDir(const QString& path, unsigned mode = 0700);

} // namespace Paths
