#pragma once

#include "app/common/Settings.h"
#include "platform/Http.h"
#include "platform/Process.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// Dropbox, OneDrive, Yandex Disk and SFTP places are reached through rclone. Its one remote, "arkel",
// exists only in the environment of a restic run; no rclone configuration file is read or written.
namespace Rclone {

// The rclone executable: the application's "helpers" folder, /opt/homebrew/bin, /usr/local/bin,
// /usr/bin; the first that is an executable file, else the helpers path. Looked up at each call.
QString binary();

// The remote's environment variables for a place and its keys. SFTP remotes check the server's key
// against knownHostsPath().
Environment remoteEnv(const Place& place, const CloudKeys& keys);

// The password in rclone's obscured form (what RCLONE_CONFIG_ARKEL_PASS takes); none on failure.
// The secret goes to rclone on its standard input.
[[nodiscard]] QCoro::Task<std::optional<QString>> obscure(QString secret);

// Signs in to the kind's cloud drive in the person's browser (at most 300 s); the token rclone
// returns, a JSON object kept whole.
[[nodiscard]] QCoro::Task<Result<QString>> authorize(PlaceKind kind);

// The signed-in account's OneDrive drive: its id and type, asked of Microsoft Graph.
[[nodiscard]] QCoro::Task<std::optional<std::pair<QString, QString>>> oneDriveInfo(QString token);

// Where Microsoft Graph answers (https://graph.microsoft.com) and how long a lookup may take; tests
// point it at a loopback fake. Main thread only.
const Http::Service& graphService();
void setGraphService(Http::Service service);

// SFTP servers are checked as OpenSSH's accept-new does: the server's keys are pinned in this file
// (in the data folder) the first time a place reaches the server, and a changed key is refused.
QString knownHostsPath();
// The pinned keys of one person's servers are a few lines; a larger file is damaged.
inline constexpr qint64 kKnownHostsLimit = qint64(1) << 20;
// Pins the keys of the place's server when the file holds none for it yet. Nothing for other kinds.
// The reason, when the file is there but cannot be read (no regular file, too large, unreadable): it is
// then left as it is and nothing is pinned, since rclone could read it no better.
QCoro::Task<std::optional<QString>> pinHostKey(Place place);
// The text for a run that rclone refused because the server's key is not the pinned one; none for
// every other run.
[[nodiscard]] std::optional<QString> hostKeyRefusal(const Place& place, const RunResult& result);

} // namespace Rclone

// Every restic command for a place becomes a child process here.
namespace Restic {

// The restic executable, looked up like Rclone::binary().
QString binary();
// restic's cache folder, "Arkel/restic" in the caches folder; created at each call.
QString cacheDir();
// Seconds a run may take: 6 hours for the long commands (backup, check, restore, …), else 30 minutes.
double timeout(const QStringList& arguments);

// Why `place` cannot work on this computer now, known without running anything: an iCloud Drive place
// where the sync client's folder is missing. None when nothing stands in its way.
[[nodiscard]] std::optional<QString> standingProblem(const Place& place);

// Runs restic for `place` with `arguments` (the command word first). The environment is complete and
// closed; the password (and a new key's password) reach restic through named pipes. The arguments
// are the caller's, then the password files, then the kind's "-o" options. Never fails: code -1 when
// no child ran, for a place with a standing problem among others. A run refused for a lock whose holder was a
// process of this host that no longer runs is run again once after `restic unlock`. Who holds the lock that a
// failed run reports ("repository is already locked by PID … on …").
struct LockHolder {
    qint64 pid = 0;
    QString host;
};
[[nodiscard]] std::optional<LockHolder> lockHolder(const RunResult& result);
// The holder was a process of this host that no longer runs.
[[nodiscard]] bool isStale(const LockHolder& holder);

// restic found no repository at the place (exit code 10 from restic 0.17 on, its words before).
[[nodiscard]] bool noRepository(const RunResult& result);
// restic refused the repository password (exit code 12 from restic 0.17 on, its words before).
[[nodiscard]] bool wrongPassword(const RunResult& result);
// A failed run as the person reads it: the interface language's words for what restic says in words
// of its own that are known here (no repository, a wrong password), else its short error.
[[nodiscard]] QString failureText(const RunResult& result);

[[nodiscard]] QCoro::Task<RunResult> run(Place place, QStringList arguments, QString password,
                                         std::optional<QString> newPassword = {},
                                         std::function<void(const QString&)> onLine = {});

} // namespace Restic
