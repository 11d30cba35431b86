#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Restored content may hold folders without write permission (restic keeps a folder's 0555): the
// working folder of a restore opens its folders before anything is moved out of it or removed. Links
// are never followed by anything here.

// A working folder that goes with everything in it when its owner goes, however the operation ends.
// It is not made here: the program that fills it (restic's restore) creates it.
class TempFolder {
public:
    explicit TempFolder(QString path);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const QString& path() const { return m_path; }

    // Gives the folders from this one down to the one that holds `item` (a path below this folder)
    // owner read, write and search permission, so that `item` can be moved out; `item` itself and what
    // is below it keep their modes.
    void openPathTo(const QString& item) const;
    // The same for every folder below this one.
    void openAll() const;

private:
    QString m_path;
};

// Removes `path` with everything below it, opening its folders as above; a file or a link alone (a
// link's target is never touched). True when nothing is left at `path`.
[[nodiscard]] bool removeTree(const QString& path);
// The same for the entry `name` of the open folder `folder`.
[[nodiscard]] bool removeTreeAt(int folder, const QByteArray& name);

// Everything below the folder `path` that is not a folder, as paths relative to it in the file
// system's bytes, in no fixed order. Links are listed, never followed. A folder that cannot be opened
// or listed to its end fails the whole listing, with the reason naming it.
[[nodiscard]] Result<QList<QByteArray>> entriesBelow(const QString& path);

// Makes the folder `path` and every missing folder above it, new ones with `mode`, exactly or narrowed
// by the umask; a folder already there, or a link to one, is no failure and keeps its mode. None on
// success, else the reason naming the path that could not be made (and, when `errnum` is given, the
// system error there).
enum class FolderMode { masked, exact };
[[nodiscard]] std::optional<QString> makeFolders(const QString& path, unsigned mode, FolderMode how,
                                                 int* errnum = nullptr);

// Replaces the entry `name` of the open folder `folder` with a file of `data` in one step: written and
// flushed under a new name beside it, created with `mode`, then renamed over it; a link there is
// replaced, never followed. None on success, else the reason (and, when `errnum` is given, the system
// error there); what was there is then untouched.
[[nodiscard]] std::optional<QString> writeFileAtomicallyAt(int folder, const QByteArray& name,
                                                           const QByteArray& data, unsigned mode,
                                                           int* errnum = nullptr);

// Moves the file, link or folder at `from` to `to` without ever replacing anything: when anything is
// at `to` (a dangling link too), the move fails and both stay as they were. Within one file system it
// is a rename; across file systems the item is copied into names that nothing else holds (a folder
// with everything in it, modes and times kept), and only once the copy is whole, matches what stands
// at `from` and is flushed to disk is the original removed, each entry only as its copy holds it. A
// copy cut short (a folder that cannot be listed, a file that changed while it was read) fails the
// move and is removed; the original stays. A folder never goes into itself or a folder below it: that
// is refused before anything is written. A folder keeps its own mode, also one without write
// permission. None on success, else the file system's reason (and, when `errnum` is given, the system
// error there).
[[nodiscard]] std::optional<QString> moveNoReplace(const QString& from, const QString& to,
                                                   int* errnum = nullptr);
// The same into the entry `name` of the open folder `toFolder`: the way to the target is the caller's
// and is not looked up again.
[[nodiscard]] std::optional<QString> moveNoReplace(const QString& from, int toFolder, const QByteArray& name);

// The same between open folders: the entry `from` of `fromFolder` to the entry `to` of `toFolder`, the ways
// to both the caller's; `shownFrom` and `shownTo` name them in the reason.
[[nodiscard]] std::optional<QString> moveNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder,
                                                     const QByteArray& to, const QString& shownFrom,
                                                     const QString& shownTo, int* errnum = nullptr);

// Whether the entry `name` of `folder` is a folder that is, or holds, the open folder `inner` (found by
// its own descriptors, up to the root). A folder never goes into itself: the moves and copies here refuse
// it (EINVAL) before anything is written.
[[nodiscard]] bool holds(int folder, const QByteArray& name, int inner);

// Copies the file, link or folder at `from` (a link is copied as a link, a folder with everything in
// it, modes and times kept) to `to`, which must not exist: nothing that exists is ever written, and a
// copy cut short (as for moveNoReplace) fails and is removed. The copy is checked against the original
// (names, kinds, sizes, link targets) and flushed to disk before it counts. A folder is never copied
// into itself. None on success, else the reason, as for moveNoReplace.
[[nodiscard]] std::optional<QString> copyNoReplace(const QString& from, const QString& to,
                                                   int* errnum = nullptr);
// The same between open folders, as for moveNoReplaceAt.
[[nodiscard]] std::optional<QString> copyNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder,
                                                     const QByteArray& to, const QString& shownFrom,
                                                     const QString& shownTo, int* errnum = nullptr);
