#pragma once

#include "platform/Fd.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// A regular file read in pieces, for files too large to hold whole: opened without blocking on a FIFO,
// anything but a regular file refused before a byte is read, and nothing read past the caller's limit.
class FilePieces {
public:
    enum class Status {
        Open,
        // Nothing at the path (a dangling link included).
        Missing,
        // A folder, a FIFO, a device: never read.
        NotRegular,
        // No permission, or a read error.
        Unreadable,
        // Larger than the limit when opened, or grown past it while read.
        TooLarge,
    };
    enum class Links { Follow, Refuse };

    // `path`, or `name` inside the open folder `folder`; `limit` bounds what may ever be read.
    FilePieces(const QString& path, qint64 limit, Links links = Links::Follow);
    FilePieces(int folder, const QByteArray& name, qint64 limit, Links links = Links::Follow);

    Status status() const { return m_status; }
    bool open() const { return m_status == Status::Open; }
    // The size when it was opened.
    qint64 size() const { return m_size; }
    // The system error behind Unreadable, else 0.
    int errnum() const { return m_errnum; }
    int fd() const { return m_fd.get(); }
    // What the opened file was when opened; all zero when it could not be opened or looked at.
    const struct stat& info() const { return m_info; }

    // The next piece, at most `max` bytes, into `data`: its length, 0 at the end, -1 when reading
    // failed (status Unreadable or TooLarge).
    qint64 read(char* data, qint64 max);
    // The same from `offset`, leaving the read position alone.
    qint64 readAt(char* data, qint64 max, qint64 offset);

private:
    void openAt(int folder, const char* name, qint64 limit, Links links);
    qint64 account(ssize_t got, qint64 end);

    Fd m_fd;
    Status m_status = Status::Missing;
    qint64 m_size = 0;
    qint64 m_limit = 0;
    qint64 m_position = 0;
    int m_errnum = 0;
    struct stat m_info {};
};

// The SHA-256 of what is left of the file, read in pieces; none when reading failed.
[[nodiscard]] std::optional<QByteArray> sha256Of(FilePieces& file);
