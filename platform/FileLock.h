#pragma once

#include "platform/Fd.h"

#include <QString>

#include <sys/types.h>

// An exclusive advisory lock (flock) on a lock file, held for the life of the object. The kernel drops
// it with the last descriptor, so a holder that is killed never leaves it taken, and the descriptor is
// closed on exec, so children never keep it.
class [[nodiscard]] FileLock {
public:
    enum class Wait { Block, NoWait };
    enum class Links { Refuse, Follow };
    enum class State {
        Held,
        // The file opened, but the lock could not be had (another holder, when not waiting).
        Refused,
        // No file open: it could not be opened or created, or the lock was released.
        Unopened,
    };

    // Holds nothing.
    FileLock() = default;
    // Opens `path` for reading and writing, creating it with `mode` when missing, and locks it.
    // `Block` waits for another holder to let go; `NoWait` gives up at once.
    FileLock(const QString& path, Wait wait, mode_t mode = 0600, Links links = Links::Refuse);
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether some process holds a lock on the file at `path` now, as the kernel lists the locks it
    // keeps (/proc/locks). Nothing is opened or locked, so a holder that starts meanwhile is never kept
    // out. False when the file or the list cannot be read.
    [[nodiscard]] static bool heldBySomeone(const QString& path);
    // Whether `locks`, text in the form of /proc/locks, lists a held flock on the file `id`
    // ("major:minor:inode", the device in two-digit hexadecimal); waiters ("->") do not count.
    [[nodiscard]] static bool listsFlock(const QByteArray& locks, const QByteArray& id);

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    // The held lock file, for writing who holds it; -1 when nothing is held.
    int fd() const { return held() ? m_fd.get() : -1; }
    // Unlocks and closes; nothing happens when nothing is held.
    void release();

private:
    Fd m_fd;
    State m_state = State::Unopened;
};
