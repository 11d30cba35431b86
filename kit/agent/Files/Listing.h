#pragma once

#include "kit/agent/Files.h"

#include <functional>
#include <optional>

#include <sys/stat.h>

// Listings and walks of a folder already open, shared by the local operations and the agent's server,
// which judges every link and every folder a walk would enter.
namespace LMListing {

// What a link leads to, as the rules judge it.
struct Target {
    // The status of what it leads to; none when it leads nowhere, or nowhere it may.
    std::optional<struct stat> st;
    // It leads, or would lead once its target is made, out of the allowed area or into a secret place:
    // listed with its own status, as a link that is not followed, and never entered.
    bool refused = false;
    // Something is there where it leads; a link to nothing is no entry.
    bool leads = false;
};

struct Rules {
    // What the link `name` in `folder` (real path `folderReal`) leads to. Set, a walk never enters a
    // link; unset, the kernel follows it and a walk enters a link to a folder like the folder.
    std::function<Target(int folder, const QString& folderReal, const QByteArray& name)> link;
    // Whether a walk may enter the folder whose real path is `real`. Unset: every folder.
    std::function<bool(const QString& real)> enter;
};

// The entries of the open folder `folder` (the descriptor is taken, and closed when done), hidden ones too,
// by name; `path` is what the entries' paths begin with, `real` the folder's real path. None when it cannot
// be read (errno says why).
std::optional<QList<LMFileEntry>> list(int folder, const QString& path, const QString& real,
                                       const Rules& rules);

// The walk of `LMLocalFiles::walk` from `folder` (taken), each entry handed to `found` as it is met.
void walk(int folder, const QString& path, const QString& real, int depth, const QSet<QString>& skip,
          const Rules& rules, const std::function<void(LMFileEntry&&)>& found);

// The refusal of a copy or move of a folder into itself or below it.
QString intoItself(const QString& to);

} // namespace LMListing
