#pragma once

#include "kit/basics/SingleInstance.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// One older suite app that draws its own tray item.
struct LMIconApp {
    QString bundle;
    QString name;
    QString nameEn;
    QString path;
    QString exe;

    bool operator==(const LMIconApp&) const = default;
};

// What the hub can do for older apps' own tray items: name their items, tell whether they show a
// window, and restart them with their old arguments.
namespace LMLegacyIcons {

// The item names to write for an app with these preference keys: "Item-0", "Item-1", then the names
// of the visibility keys and of the position keys, each once.
QStringList itemNames(const QStringList& existingKeys);
// The arguments after `exe` in a command line split at blanks; empty when it does not start with it.
QStringList launchArguments(const QString& command, const QString& exe);
// A process's arguments after its program from "/proc/<pid>/cmdline" (blanks inside arguments kept);
// none when it cannot be read.
std::optional<QStringList> processArguments(qint64 pid);
// The same from the bytes of such a file: NUL-ended arguments, the first the program.
QStringList cmdlineArguments(const QByteArray& cmdline);

// An announced running copy of the app.
std::optional<LMRunningApp> running(const QString& bundle);
// Whether the process shows an ordinary window on the session's X display: one of the window manager's
// clients, mapped, not minimised, and neither the desktop nor a panel. False under Wayland and without a
// display.
bool hasWindow(qint32 pid);

// How long `restart` lets an app quit, then waits for it to come back on its own.
struct RestartTimes {
    std::chrono::milliseconds quit{5000};
    std::chrono::milliseconds settle{1500};
};
// Blocking, off the main thread. Asks the running copy to quit (SIGTERM) and starts `app.exe` again
// with its old arguments, unless it came back by itself. True when nothing runs; false when it would
// not quit or could not be started again.
bool restart(const LMIconApp& app, RestartTimes times = {});

} // namespace LMLegacyIcons
