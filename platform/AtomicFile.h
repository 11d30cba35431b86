#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>
#include <sys/stat.h>

// Replaces `path` with `data` in one step: a temporary file in the same folder is created with `mode`
// already set (private data never exists under a wider mode), written, flushed to disk and renamed
// over the target, and the folder is flushed so the new name survives a power loss too. Returns the
// reason on failure (and, when `errnum` is given, the system error there); the old file is then untouched. A
// folder that cannot be flushed after the rename is logged, not a failure: the new contents are already in
// place. Temporaries of the same target that a killed writer left behind are removed first; one that a live
// writer in any process still holds is never touched.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                                         unsigned mode = 0600, int* errnum = nullptr);

// The mode a new file gets from the process's file-creation mask: 0666 without the masked bits. For
// files whose content is sealed, which take the person's usual permissions.
unsigned defaultFileMode();

// Writes `data` to a new file `folder`/`stem``suffix`, or, when that name is taken, to `stem`-2`suffix`,
// `stem`-3`suffix` and so on: an existing file is never replaced. The data is written and flushed under
// a temporary name first, so the name only ever holds the whole of it. Gives the path written, or the
// reason there is none. The stems of such files change from call to call (a time in them), so the
// temporaries that killed writers left in the folder are swept whatever name they were for.
[[nodiscard]] Result<QString> writeNewFile(const QString& folder, const QString& stem, const QString& suffix,
                                           const QByteArray& data, unsigned mode = 0600);

// Gives the file at `path` a second name `folder`/`stem``suffix` (or `stem`-2`suffix` and so on, as
// writeNewFile names), never replacing a name: a copy aside that costs nothing however large the file is,
// and stays when the first name is replaced. `folder` must be on the file's own file system. Gives the
// new name, or the reason there is none.
[[nodiscard]] Result<QString> linkNewName(const QString& path, const QString& folder, const QString& stem,
                                          const QString& suffix);

// Says once per process on standard error that `file` could not be used (`why`) and where it was kept
// aside (`copy`), or that it is left as it is: the one word a person gets of a file that would
// otherwise read as empty. Later calls for the same file say nothing.
void reportDamaged(const QString& file, const QString& why, const std::optional<QString>& copy);

// The whole of a file, read without blocking on what is not a regular file.
struct FileContents {
    enum class Status {
        Read,
        // Nothing at the path (a dangling link included).
        Missing,
        // Not a regular file (a folder, a FIFO, a device): never read at all.
        NotRegular,
        // A file that could not be read whole: no permission, or a read error.
        Unreadable,
        // Larger than the reader's limit: nothing past it is read, and `data` stays empty.
        TooLarge,
    };
    Status status = Status::Missing;
    // What was read; with `Unreadable`, what came before the error.
    QByteArray data;
    // Why it is not read.
    QString error;
    // The system error behind `Unreadable`, else 0.
    int errnum = 0;
};
// `limit` bounds what is read and held, and every caller names one that fits its file's form: a file larger
// than that, or that grows past it while it is read, is TooLarge, whatever it holds (a sparse file of a
// terabyte costs nothing to find out).
[[nodiscard]] FileContents readRegularFile(const QString& path, qint64 limit);
// The same for `name` inside the open folder `folder` (or a whole path, or one relative to the working
// folder with AT_FDCWD), links followed; `info`, when given, gets the status of the file opened, even one
// that is then not read.
[[nodiscard]] FileContents readRegularFileAt(int folder, const QByteArray& name, qint64 limit,
                                             struct stat* info);
// The same, but what is read is handed to `each` in pieces as it comes (at most 64 KiB each) and never
// held: `data` stays empty. `each` returns false to read no further, which still gives Read. A file that
// grows past `limit` while it is read is TooLarge after its first pieces were handed on.
[[nodiscard]] FileContents readRegularFilePieces(const QString& path, qint64 limit,
                                                 const std::function<bool(QByteArrayView piece)>& each);
// The same as readRegularFile, but a file longer than `limit` is Read with its first `limit` bytes.
[[nodiscard]] FileContents readRegularFileStart(const QString& path, qint64 limit);
// The same for `name` inside the open folder `folder`, as readRegularFileAt.
[[nodiscard]] FileContents readRegularFileStartAt(int folder, const QByteArray& name, qint64 limit);
