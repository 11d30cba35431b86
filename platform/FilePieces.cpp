#include "platform/FilePieces.h"

#include "platform/Crypto.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

FilePieces::FilePieces(const QString& path, qint64 limit, Links links) {
    openAt(AT_FDCWD, QFile::encodeName(path).constData(), limit, links);
}

FilePieces::FilePieces(int folder, const QByteArray& name, qint64 limit, Links links) {
    openAt(folder, name.constData(), limit, links);
}

void FilePieces::openAt(int folder, const char* name, qint64 limit, Links links) {
    // The reading looks one byte past the limit, which must not overflow; no file is that large.
    m_limit = std::clamp<qint64>(limit, 0, std::numeric_limits<qint64>::max() - 1);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    Fd fd(::openat(folder, name, flags));
    if (!fd) {
        m_errnum = errno;
        m_status = m_errnum == ENOENT || m_errnum == ENOTDIR ? Status::Missing
                   // With links refused, a link in the file's place; followed, a loop of links.
                   : m_errnum == ELOOP && links == Links::Refuse ? Status::NotRegular
                                                                 : Status::Unreadable;
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        m_errnum = errno;
        m_status = Status::Unreadable;
        return;
    }
    m_info = st;
    if (!S_ISREG(st.st_mode)) {
        m_status = Status::NotRegular;
        return;
    }
    if (st.st_size > m_limit) {
        m_status = Status::TooLarge;
        return;
    }
    m_size = st.st_size;
    m_fd = std::move(fd);
    m_status = Status::Open;
}

qint64 FilePieces::account(ssize_t got, qint64 end) {
    if (got < 0) {
        m_errnum = errno;
        m_status = Status::Unreadable;
        m_fd.reset();
        return -1;
    }
    if (end > m_limit) {
        m_status = Status::TooLarge;
        m_fd.reset();
        return -1;
    }
    return got;
}

qint64 FilePieces::read(char* data, qint64 max) {
    if (!open()) return -1;
    // One byte past the limit is asked for when the limit is reached: that byte alone tells a file that
    // grew.
    const qint64 want = std::min(max, m_limit + 1 - m_position);
    ssize_t got = 0;
    while ((got = ::read(m_fd.get(), data, static_cast<size_t>(want))) < 0 && errno == EINTR) {
    }
    const qint64 n = account(got, got < 0 ? 0 : m_position + got);
    if (n > 0) m_position += n;
    return n;
}

qint64 FilePieces::readAt(char* data, qint64 max, qint64 offset) {
    if (!open() || offset < 0) return -1;
    if (offset > m_limit) return 0;
    const qint64 want = std::min(max, m_limit + 1 - offset);
    ssize_t got = 0;
    while ((got = ::pread(m_fd.get(), data, static_cast<size_t>(want), offset)) < 0 && errno == EINTR) {
    }
    return account(got, got < 0 ? 0 : offset + got);
}

std::optional<QByteArray> sha256Of(FilePieces& file) {
    Crypto::Sha256 hash;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.add(QByteArrayView(piece.constData(), n));
    }
    QByteArray digest = hash.result();
    if (digest.isEmpty()) return std::nullopt;
    return digest;
}
