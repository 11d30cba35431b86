#pragma once

#include <QString>
#include <QStringList>

// Starting the application at login, through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/app.delmar.arkel.desktop.
namespace LoginItem {
// The entry's path.
QString entryPath();
// True when the entry exists and does not say Hidden=true.
bool enabled();
// A program that lies in a build folder: a path holding "/build/".
bool isBuild(const QString& program);
// Where an installed program may be: ~/.local/bin/arkel, then "arkel" in each folder of PATH.
QStringList installedCandidates();
// The program the entry starts: `running`, unless that is a build and one of `installed` is an
// executable file outside any build folder (the first such).
QString programFor(const QString& running, const QStringList& installed);
// Writes the entry for the running program, or the installed one for a build; false when it cannot be
// written.
[[nodiscard]] bool registerApp();
// Removes the entry; false when it exists and cannot be removed.
[[nodiscard]] bool unregisterApp();
} // namespace LoginItem
