#pragma once

#include "kit/agent/Files/Listing.h"
#include "platform/Fd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>

// How the server reaches the files of a request: every path is opened one component at a time from
// the root, each link read and followed here rather than by the kernel, so every folder on the way is
// known by its real path the moment it is opened. The checks judge the very descriptors the operation
// then acts on with the *at calls; nothing is checked by name and then used by name.
namespace LMConfined {

// The home folder and the media roots, minus the secret places.
class Area {
public:
    explicit Area(const QString& home);

    bool inside(const QString& real) const;
    // The path is a secret place or lies below one.
    bool secret(const QString& real) const;
    bool allows(const QString& path) const { return inside(path) && !secret(path); }

private:
    QString m_home;
    QString m_homeReal;
    QStringList m_roots;
    QStringList m_secrets;
};

// "." and ".." removed (".." of the root is the root), repeated and trailing slashes too; none for a
// path that does not begin with "/" or holds a NUL.
std::optional<QString> standardized(const QString& path);

// Where a path leads, with descriptors (O_PATH) on the way.
struct Place {
    // The standardized path as asked.
    QString path;
    // The folder that holds the path's last component, and that component as asked; `holder` is unset
    // when the way there is missing.
    Fd holder;
    QString holderReal;
    QByteArray name;
    // The item the path leads to, a last link followed: `at` with `st` when it exists. Else `at` is
    // the deepest folder reached, `rest` what is missing below it and `error` why.
    Fd at;
    QString atReal;
    struct stat st {};
    QList<QByteArray> rest;
    int error = 0;
    // The folder that holds `at` and its name there: where `at` is opened again to be read.
    Fd atHolder;
    QByteArray atName;
    // The last component is a link.
    bool link = false;

    bool exists() const { return rest.isEmpty(); }
    bool isFolder() const { return exists() && S_ISDIR(st.st_mode); }
    // Where the item is or would be.
    QString real() const;
};

// None when the path is refused: not absolute, holding a NUL, outside the area, or leading through or
// into a secret place, by its own name or by where its links lead.
std::optional<Place> find(const Area& area, const QString& path);

// The item of `place` opened again with `flags` (O_NOFOLLOW is added), only when it is still the item
// that was checked; an unset descriptor with errno set otherwise.
Fd reopen(const Place& place, int flags);

// What the link `name` in the folder `folder` (whose real path is `folderReal`) leads to, with the
// status of its target; refused when it leads, or would lead once its target is made, out of the area
// or into a secret place.
LMListing::Target linkTarget(const Area& area, int folder, const QString& folderReal, const QByteArray& name);

// Makes the folder `path` with every missing folder above it, each new one opened by its own name and
// never through a link, in time linear in the depth. The folder's place, or the refusal (none) or
// failure: `error` holds the errno and `failedAt` the path that could not be made; `tooDeep` when the
// path is longer than the system takes. A failure leaves none of the folders it made.
struct Made {
    std::optional<Place> place;
    bool refused = false;
    bool tooDeep = false;
    int error = 0;
    QString failedAt;
};
// New folders get `mode`, narrowed by the umask.
Made makeFolders(const Area& area, const QString& path, unsigned mode = 0777);

} // namespace LMConfined
