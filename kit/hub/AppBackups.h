#pragma once

#include <QDateTime>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Earlier builds of a suite app, saved by the suite's version tool under the backups folder as
// N/<stamp>__<version>.noindex/N.app, and the way back to one of them through that tool.
namespace LMAppBackups {

// One backup that can be offered.
struct Item {
    // The backup's folder name, also its identity.
    QString folder;
    // From "ВЕРСИЯ.txt" when it has a "версия: " line, else from the folder name.
    QString version;
    // The stamp read back in local time; none when it does not parse.
    std::optional<QDateTime> date;
    // The saved N.app.
    QString appPath;

    const QString& id() const { return folder; }
    bool operator==(const Item&) const = default;
};

// What a folder name says.
struct Name {
    std::optional<QDateTime> date;
    QString version;

    bool operator==(const Name&) const = default;
};

// LM_BACKUPS when set and not empty, else the account's home folder (as the user database gives it,
// whatever HOME says) + "/Projects/_app-backups".
QString root(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// The account's home folder + "/Projects/lumora/tools/appver.sh"; settable.
QString script();
void setScript(const QString& path);
// The stamp of a folder name, "yyyy-MM-dd_HH-mm-ss" in local time; none when it does not parse.
std::optional<QDateTime> stamp(const QString& text);

// "/Applications/N.app" gives "N".
QString name(const QString& appPath);
// None when the name is not a backup's: no ".noindex" ending or no "__".
[[nodiscard]] std::optional<Name> parse(const QString& folder);
// The backups of app `app` that hold N.app, newest first; empty when the folder is missing.
QList<Item> list(const QString& app, const QString& root);
// The version without a build mark right after a digit: "1.4.2 (57)" and "1.4.2+build.3" show as "1.4.2".
QString shownVersion(const QString& version);
// The shown version, then " · " and the date in Russian ("1 мар., 14:05") when there is one.
QString title(const Item& item);

struct Outcome {
    bool success = false;
    QString message;

    bool operator==(const Outcome&) const = default;
};
// Runs the tool: /bin/bash, the script, "rollback", the app and the item's folder when one is given,
// both outputs together, no time-out. The script runs only when it is the person's own file that no
// one else may change. The message is the last non-empty line of the output (of none when the output
// is not UTF-8), else "Откат выполнен" or "Откат не удался". Resumes on the caller's thread, which needs
// an event loop.
QCoro::Task<Outcome> run(QString app, std::optional<Item> item);

using Done = std::function<void(bool success, const QString& message)>;
// Starts `run` and returns at once; `done` follows on the main thread. Called on the main thread.
void rollback(const QString& app, const std::optional<Item>& item, Done done);

} // namespace LMAppBackups
