#pragma once

#include <QString>

#include <functional>

// Shows a file or folder selected in the person's file manager.
namespace FileReveal {

enum class Way {
    // A file manager on the session bus took the item (org.freedesktop.FileManager1.ShowItems).
    fileManager,
    // None answered: the item's parent folder was handed to the desktop's opener.
    parentFolder,
    // Neither could be done.
    none,
};

// Asks the file manager to select `path` and returns at once; `done` (optional) learns the way taken,
// on this thread. Main thread only.
void show(const QString& path, std::function<void(Way)> done = {});

} // namespace FileReveal
