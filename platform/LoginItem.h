#pragma once

#include <QString>

// Starting the application at login, through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/app.delmar.arkel.desktop.
namespace LoginItem {
// The entry's path.
QString entryPath();
// True when the entry exists and does not say Hidden=true.
bool enabled();
// Writes the entry for the running program; false when it cannot be written.
[[nodiscard]] bool registerApp();
// Removes the entry; false when it exists and cannot be removed.
[[nodiscard]] bool unregisterApp();
} // namespace LoginItem
