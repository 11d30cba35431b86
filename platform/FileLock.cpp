/*
 * Takes a whole-file flock through a descriptor the object owns, and finds existing locks by
 * matching a file's device and inode against the kernel's list. Construction, moves and release
 * keep descriptor and state in step: only a held lock keeps its descriptor. The lock file itself
 * stays on disk after release.
 */
#include "platform/FileLock.h"

#include "platform/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utility>

FileLock::FileLock(const QString& path, Wait wait, mode_t mode, Links links) {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    Fd fd(::open(QFile::encodeName(path).constData(), flags, mode));
    if (!fd) return;
    const int operation = LOCK_EX | (wait == Wait::NoWait ? LOCK_NB : 0);
    int rc = 0;
    // A signal can interrupt a blocking wait; without the retry that would count as a refusal.
    while ((rc = ::flock(fd.get(), operation)) != 0 && errno == EINTR) {
    }
    m_state = rc == 0 ? State::Held : State::Refused;
    // When refused, the local descriptor closes on return.
    if (rc == 0) m_fd = std::move(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_state(std::exchange(other.m_state, State::Unopened)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped before the other's is taken over.
        release();
        m_fd = std::move(other.m_fd);
        m_state = std::exchange(other.m_state, State::Unopened);
    }
    return *this;
}

void FileLock::release() {
    // A refused lock has no descriptor, so its state stays Refused here.
    if (!m_fd) return;
    // Unlocking first also frees the lock for any copy of the descriptor that still exists.
    (void)::flock(m_fd.get(), LOCK_UN);
    m_fd.reset();
    m_state = State::Unopened;
}

bool FileLock::heldBySomeone(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // Device 8:1 with inode 1234 becomes "08:01:1234".
    const QByteArray id = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(quint64(st.st_ino));
    // A line a lock; a machine with a great many still lists them in well under this.
    const FileContents locks = readRegularFile(QStringLiteral("/proc/locks"), qint64(16) << 20);
    return locks.status == FileContents::Status::Read && listsFlock(locks.data, id);
}

bool FileLock::listsFlock(const QByteArray& locks, const QByteArray& id) {
    for (const QByteArray& line : locks.split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954516 0 EOF"
        const QList<QByteArray> words = line.simplified().split(' ');
        // A waiter's "->" moves FLOCK to the third word, so it fails the match.
        if (words.size() >= 6 && words.at(1) == "FLOCK" && words.at(5) == id) return true;
    }
    return false;
}
