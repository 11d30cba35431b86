#pragma once

#include <QString>

#include <functional>
#include <memory>

class FileWatch;

// Calls back, on the thread that made it, whenever an entry of the folder holding a given file is added,
// removed, renamed or written; the file itself need not exist. Events are not told apart: callers
// compare what they read. A folder that is itself removed or renamed is not followed to a new one of
// the same name, so callers that must not miss changes also poll.
class LMFolderWatch {
public:
    // None when the folder cannot be watched (it does not exist, or the path has no folder part).
    [[nodiscard]] static std::unique_ptr<LMFolderWatch> create(const QString& file,
                                                               std::function<void()> onChange);
    // Stops the callbacks and closes the watch's descriptors.
    ~LMFolderWatch();
    LMFolderWatch(const LMFolderWatch&) = delete;
    LMFolderWatch& operator=(const LMFolderWatch&) = delete;

    // The path with its last component removed; empty when it has no slash.
    static QString folderOf(const QString& file);

private:
    explicit LMFolderWatch(std::unique_ptr<FileWatch> watch);
    std::unique_ptr<FileWatch> m_watch;
};
