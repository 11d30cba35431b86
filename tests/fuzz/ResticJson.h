#pragma once

// restic's JSON for the records that the program reads back, written by hand so that the fuzz targets
// can check that what was read reads again as the same value.

#include "app/backup/Snapshots.h"
#include "tests/fuzz/Fuzz.h"

namespace Fuzz {

inline QByteArray jsonStrings(const QStringList& list) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < list.size(); ++i)
        out += (i ? "," : "") + jsonString(list[i]);
    return out + "]";
}

// None when the time cannot be written in restic's form.
inline std::optional<QByteArray> snapshotJson(const Snapshot& s) {
    const std::optional<QByteArray> time = resticTime(s.time);
    if (!time) return std::nullopt;
    QByteArray out = "{\"id\":" + jsonString(s.id) + ",\"short_id\":" + jsonString(s.short_id) +
                     ",\"time\":\"" + *time + "\",\"paths\":" + jsonStrings(s.paths);
    // Both spellings of none: restic writes null for no tags and leaves the host name out.
    out += ",\"tags\":" + (s.tags ? jsonStrings(*s.tags) : QByteArray("null"));
    if (s.hostname) out += ",\"hostname\":" + jsonString(*s.hostname);
    return out + "}";
}

inline std::optional<QByteArray> nodeJson(const Node& n) {
    QByteArray out = "{\"name\":" + jsonString(n.name) + ",\"type\":" + jsonString(n.type) +
                     ",\"path\":" + jsonString(n.path);
    if (n.size) out += ",\"size\":" + QByteArray::number(*n.size);
    if (n.mtime) {
        const std::optional<QByteArray> time = resticTime(*n.mtime);
        if (!time) return std::nullopt;
        out += ",\"mtime\":\"" + *time + "\"";
    }
    return out + "}";
}

} // namespace Fuzz
