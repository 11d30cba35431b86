#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// What restic reports of a repository's snapshots, and the reading of its JSON output.

// restic's time stamps: RFC 3339 with "Z" or a "+hh:mm" zone, with or without a fraction of a
// second. A fraction of any length is kept to the millisecond, further digits cut off. The failure's
// text is the time stamp as read.
[[nodiscard]] Result<QDateTime> parseResticDate(QStringView text);

// One snapshot of `restic snapshots --json`.
struct Snapshot {
    QString id;
    QString short_id;
    QDateTime time;
    QStringList paths;
    std::optional<QStringList> tags;
    std::optional<QString> hostname;

    // One JSON object as restic writes it. None when it is not one, a required key is missing, a value
    // has the wrong type or a date does not read; keys it does not name are ignored.
    [[nodiscard]] static std::optional<Snapshot> fromJson(QStringView json);

    bool operator==(const Snapshot&) const = default;
};

// One entry of a folder listing (`restic ls --json`); `path` is absolute inside the snapshot.
struct Node {
    QString name;
    QString type;
    QString path;
    std::optional<qint64> size;
    std::optional<QDateTime> mtime;

    // The same rules as Snapshot::fromJson; `size` must be a whole number.
    [[nodiscard]] static std::optional<Node> fromJson(QStringView json);
    bool isDir() const { return type == QLatin1String("dir"); }

    bool operator==(const Node&) const = default;
};

// One search hit: an entry of one snapshot.
struct FoundItem {
    QString path;
    Snapshot snapshot;
    bool isDir = false;

    // The snapshot's id followed by the path: unique across a search.
    QString identity() const { return snapshot.id + path; }

    bool operator==(const FoundItem&) const = default;
};

size_t qHash(const Snapshot& snapshot, size_t seed = 0);
size_t qHash(const Node& node, size_t seed = 0);
size_t qHash(const FoundItem& item, size_t seed = 0);

// The readings of restic's answers, apart from the runs so that they can be checked on their own.
namespace SnapshotRules {

// The whole answer of `snapshots --json`, newest first (equal times keep restic's order); empty when
// any of it does not decode.
[[nodiscard]] QList<Snapshot> snapshotList(const QString& output);

// The entries of `ls --json <snapshot> <dir>`: lines that do not decode (the snapshot's own record)
// and the folder's own entry are left out; folders first, then by name regardless of case.
[[nodiscard]] QList<Node> folderEntries(const QString& output, const QString& dir);

// The pattern sent to `restic find`: a pattern without "*" is wrapped in two, so a plain word finds
// every name that contains it.
QString searchPattern(const QString& pattern);

// The hits of `find --json` in the snapshots of `snapshots`, newest snapshot first; hits of a
// snapshot the list lacks are dropped. Empty when the answer does not decode.
[[nodiscard]] QList<FoundItem> foundItems(const QString& output, const QList<Snapshot>& snapshots);

// `path` as a restic include pattern that matches exactly that path: "*", "?", "[" and "\" escaped.
QString literalPattern(const QString& path);

// The tag of the key files' snapshots.
QString keysTag();

// What a listing of a place's snapshots tells of its latest backups, whoever made them: the newest
// snapshot's time, and the newest one of the key files; none where there is none.
struct Latest {
    std::optional<QDateTime> any;
    std::optional<QDateTime> keys;
    bool operator==(const Latest&) const = default;
};
[[nodiscard]] Latest latest(const QList<Snapshot>& snapshots);

// The name of restore candidate `n` (from 1): "report (restored 2024-05-01 10-11 2).pdf". `stamp` is
// the snapshot's time as the person's clock shows it.
QString restoredName(const QString& name, const QString& mark, const QString& stamp, int n);

} // namespace SnapshotRules
