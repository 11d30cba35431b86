/*
 * Turns the text restic prints into typed values, and builds the search patterns, include patterns
 * and file names the program needs in return. Small readers each take one JSON value from a shared
 * JsonStream and report a mismatch by returning false or none, which travels up and stops the
 * enclosing object or array. Snapshot lists and search answers are therefore all or nothing, while
 * a folder listing is read line by line and loses just the lines that do not decode. The functions
 * in SnapshotRules then sort, filter and join the decoded records. No state is kept between calls.
 */
#include "app/backup/Snapshots.h"

#include "platform/IsoDate.h"
#include "platform/JsonStream.h"

#include <QHash>

#include <algorithm>

namespace {

// A value that is not a string returns false and leaves `into` as it was. A repeated key
// overwrites the earlier value.
bool readText(JsonStream& reader, std::optional<QString>& into) {
    const std::optional<QStringView> text = reader.string();
    if (!text) return false;
    into = text->toString();
    return true;
}

// Absent and null both mean none.
bool readOptionalText(JsonStream& reader, std::optional<QString>& into) {
    if (reader.null()) {
        into.reset();
        return true;
    }
    return readText(reader, into);
}

// Elements gather in a local list, so `into` changes only once the whole array has been read. One
// element that is not a string fails the list; an empty array gives an empty list, which is not
// the same as none.
bool readTextList(JsonStream& reader, std::optional<QStringList>& into) {
    QStringList list;
    if (!reader.array([&] {
            const std::optional<QStringView> text = reader.string();
            if (text) list.append(text->toString());
            return text.has_value();
        }))
        return false;
    into = std::move(list);
    return true;
}

// A string that is no readable date fails just like a value of another type, and takes the whole
// record with it.
bool readDate(JsonStream& reader, std::optional<QDateTime>& into) {
    const std::optional<QStringView> text = reader.string();
    if (!text) return false;
    Result<QDateTime> date = parseResticDate(*text);
    if (!date) return false;
    into = std::move(date).value();
    return true;
}

// JSON keys may come in any order, so the fields are collected as optionals and checked at the
// end: one that is still empty was missing. Tags and hostname may stay empty.
std::optional<Snapshot> readSnapshot(JsonStream& reader) {
    std::optional<QString> id, shortId, hostname;
    std::optional<QDateTime> time;
    std::optional<QStringList> paths, tags;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"id") return readText(reader, id);
        if (key == u"short_id") return readText(reader, shortId);
        if (key == u"time") return readDate(reader, time);
        if (key == u"paths") return readTextList(reader, paths);
        if (key == u"tags") {
            // The null test comes first: when it says no, the value is still unread and
            // readTextList can take it.
            if (!reader.null()) return readTextList(reader, tags);
            tags.reset();
            return true;
        }
        if (key == u"hostname") return readOptionalText(reader, hostname);
        // The value of an unknown key still has to be consumed, or the reader would stand on it
        // when the next key is due.
        return reader.skip();
    });
    if (!read || !id || !shortId || !time || !paths) return std::nullopt;
    return Snapshot{std::move(*id),    std::move(*shortId), std::move(*time),
                    std::move(*paths), std::move(tags),     std::move(hostname)};
}

std::optional<Node> readNode(JsonStream& reader) {
    std::optional<QString> name, type, path;
    std::optional<qint64> size;
    std::optional<QDateTime> mtime;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"name") return readText(reader, name);
        if (key == u"type") return readText(reader, type);
        if (key == u"path") return readText(reader, path);
        if (key == u"size") {
            if (reader.null()) {
                size.reset();
                return true;
            }
            // A failed read leaves `size` empty, which alone would look like an absent size;
            // returning false makes it fail the record instead.
            size = reader.integer();
            return size.has_value();
        }
        if (key == u"mtime") {
            if (!reader.null()) return readDate(reader, mtime);
            mtime.reset();
            return true;
        }
        return reader.skip();
    });
    if (!read || !name || !type || !path) return std::nullopt;
    return Node{std::move(*name), std::move(*type), std::move(*path), size, std::move(mtime)};
}

// Canonically equivalent texts are the same text.
bool sameText(const QString& a, const QString& b) {
    // The plain comparison spares two normalizations when the texts already match. Otherwise "é"
    // written as U+00E9 equals "e" followed by U+0301.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Names compared by Unicode scalar values after lower-casing and canonical composition.
QList<uint> nameKey(const QString& name) {
    // UTF-16 units would misplace characters above U+FFFF: their surrogates start at 0xD800 and so
    // sort before U+E000. The order is numeric, not that of a language: "é" (0xE9) comes after "z"
    // (0x7A).
    return name.toLower().normalized(QString::NormalizationForm_C).toUcs4();
}

// One search hit: its path, and whether restic's entry kind is "dir" (which has no other spelling).
struct Hit {
    QString path;
    bool isDir = false;
};

// The hits of one snapshot, as the search answer groups them; `snapshot` holds the id that
// foundItems looks up.
struct Group {
    QList<Hit> matches;
    QString snapshot;
};

std::optional<Hit> readHit(JsonStream& reader) {
    std::optional<QString> path;
    // Optional to tell a missing type, which fails the hit, from a type other than "dir", which
    // reads as false.
    std::optional<bool> isDir;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"path") return readText(reader, path);
        if (key == u"type") {
            const std::optional<QStringView> type = reader.string();
            if (type) isDir = *type == u"dir";
            return type.has_value();
        }
        return reader.skip();
    });
    if (!read || !path || !isDir) return std::nullopt;
    return Hit{std::move(*path), *isDir};
}

std::optional<Group> readGroup(JsonStream& reader) {
    std::optional<QString> snapshot;
    QList<Hit> matches;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"snapshot") return readText(reader, snapshot);
        if (key == u"matches") {
            // A repeated key replaces the earlier hits instead of adding to them. Null, like a
            // missing key, gives a valid group without hits.
            matches.clear();
            if (reader.null()) return true;
            return reader.array([&] {
                std::optional<Hit> hit = readHit(reader);
                if (hit) matches.append(std::move(*hit));
                return hit.has_value();
            });
        }
        return reader.skip();
    });
    if (!read || !snapshot) return std::nullopt;
    return Group{std::move(matches), std::move(*snapshot)};
}

// The whole text as one JSON array of records that `readOne` reads; none when any of it fails.
template <typename T, typename ReadOne> std::optional<QList<T>> readArray(QStringView text, ReadOne readOne) {
    JsonStream reader(text);
    QList<T> records;
    const bool read = reader.array([&] {
        std::optional<T> record = readOne(reader);
        if (record) records.append(std::move(*record));
        return record.has_value();
    });
    // Text left over after the closing bracket also fails the answer, so no partial list comes
    // back.
    if (!read || !reader.atEnd()) return std::nullopt;
    return records;
}

} // namespace

Result<QDateTime> parseResticDate(QStringView text) {
    if (auto date = parseIsoDate(text, kInternetDate)) return *date;
    // restic writes nanoseconds; keep the first three digits of the fraction and the zone.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        qsizetype zone = -1;
        // The search starts at the dot because the date part has "-" signs of its own.
        for (qsizetype i = dot; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('Z')) {
                zone = i;
                break;
            }
        }
        // Only digits stand between the dot and the zone.
        const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        if (zone >= 0 && std::all_of(text.begin() + dot + 1, text.begin() + zone, isDigit)) {
            // For "2024-05-01T10:11:12.123456789+02:00" the dot is at 19 and the zone at 29, so 3
            // of 9 digits are kept and the text becomes "2024-05-01T10:11:12.123+02:00". A shorter
            // fraction such as ".5Z" keeps its single digit.
            const qsizetype kept = std::min<qsizetype>(3, zone - dot - 1);
            QString rebuilt = text.first(dot + 1 + kept).toString();
            rebuilt.append(text.sliced(zone));
            if (auto date = parseIsoDate(rebuilt, kInternetDate)) return *date;
        }
    }
    return SimpleError{text.toString()};
}

std::optional<Snapshot> Snapshot::fromJson(QStringView json) {
    JsonStream reader(json);
    std::optional<Snapshot> snapshot = readSnapshot(reader);
    // readSnapshot stops after its object, because inside a list more records follow; here the
    // object must be the whole text.
    return snapshot && reader.atEnd() ? snapshot : std::nullopt;
}

std::optional<Node> Node::fromJson(QStringView json) {
    JsonStream reader(json);
    std::optional<Node> node = readNode(reader);
    return node && reader.atEnd() ? node : std::nullopt;
}

size_t qHash(const Snapshot& s, size_t seed) {
    // Equality tells absent tags from an empty list, so the presence flags are hashed beside the
    // substituted values. Equal snapshots must keep equal hashes: a field added to one side of
    // that pair belongs in the other.
    return qHashMulti(seed, s.id, s.short_id, s.time, s.paths, s.tags.value_or(QStringList()),
                      s.tags.has_value(), s.hostname.value_or(QString()), s.hostname.has_value());
}

size_t qHash(const Node& n, size_t seed) {
    return qHashMulti(seed, n.name, n.type, n.path, n.size.value_or(-1), n.size.has_value(),
                      n.mtime.value_or(QDateTime()), n.mtime.has_value());
}

size_t qHash(const FoundItem& item, size_t seed) {
    return qHashMulti(seed, item.path, item.snapshot, item.isDir);
}

namespace SnapshotRules {

QList<Snapshot> snapshotList(const QString& output) {
    std::optional<QList<Snapshot>> snapshots = readArray<Snapshot>(output, readSnapshot);
    if (!snapshots) return {};
    // The strict ">" makes equal times compare as equivalent, and the stable sort then leaves them
    // in the order read.
    std::stable_sort(snapshots->begin(), snapshots->end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.time > b.time; });
    return std::move(*snapshots);
}

QString keysTag() {
    return QStringLiteral("kind:keys");
}

Latest latest(const QList<Snapshot>& snapshots) {
    Latest found;
    // Keeps the maximum seen so far, so the result does not depend on the list's order. A snapshot
    // with the keys tag counts for both times.
    const auto later = [](std::optional<QDateTime>& known, const QDateTime& seen) {
        if (!known || seen > *known) known = seen;
    };
    for (const Snapshot& snapshot : snapshots) {
        later(found.any, snapshot.time);
        if (snapshot.tags && snapshot.tags->contains(keysTag())) later(found.keys, snapshot.time);
    }
    return found;
}

QList<Node> folderEntries(const QString& output, const QString& dir) {
    struct Entry {
        Node node;
        QList<uint> key;
    };
    QList<Entry> entries;
    for (const QStringView line : QStringView(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::optional<Node> node = Node::fromJson(line);
        if (!node || sameText(node->path, dir)) continue;
        // The key is made once per entry, not at each comparison, and before the node is moved
        // from on the next line.
        QList<uint> key = nameKey(node->name);
        entries.append(Entry{std::move(*node), std::move(key)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The kind decides before the name: a folder "b" stands before a file "A".
        if (a.node.isDir() != b.node.isDir()) return a.node.isDir();
        return a.key < b.key;
    });
    QList<Node> nodes;
    nodes.reserve(entries.size());
    for (Entry& entry : entries)
        nodes.append(std::move(entry.node));
    return nodes;
}

QString searchPattern(const QString& pattern) {
    // Only "*" counts as a wildcard here: "a?b" is still wrapped, to "*a?b*", and an empty pattern
    // becomes "**".
    if (pattern.contains(QLatin1Char('*'))) return pattern;
    return QLatin1Char('*') + pattern + QLatin1Char('*');
}

QList<FoundItem> foundItems(const QString& output, const QList<Snapshot>& snapshots) {
    const std::optional<QList<Group>> groups = readArray<Group>(output, readGroup);
    if (!groups) return {};
    // Maps ids to positions in `snapshots`; for an id listed twice the later position wins.
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < snapshots.size(); ++i)
        byId.insert(snapshots[i].id, i);

    // The hits of one group share their snapshot's time, so sorting the groups stably sorts the hits
    // stably, at a fraction of the moves.
    struct Known {
        // Both pointers borrow, from `groups` and from the caller's list; neither list may change
        // until the items are built.
        const Group* group;
        const Snapshot* snapshot;
    };
    QList<Known> known;
    qsizetype count = 0;
    for (const Group& group : *groups) {
        const auto found = byId.constFind(group.snapshot);
        if (found == byId.constEnd()) continue;
        known.append(Known{&group, &snapshots[*found]});
        count += group.matches.size();
    }
    std::stable_sort(known.begin(), known.end(),
                     [](const Known& a, const Known& b) { return a.snapshot->time > b.snapshot->time; });
    QList<FoundItem> items;
    items.reserve(count);
    for (const Known& k : known)
        for (const Hit& hit : k.group->matches)
            items.append(FoundItem{hit.path, *k.snapshot, hit.isDir});
    return items;
}

QString literalPattern(const QString& path) {
    QString pattern;
    pattern.reserve(path.size() + 8);
    for (const QChar c : path) {
        // One pass over the original characters, so an added backslash is never escaped again:
        // "a[1]*.txt" becomes "a\[1]\*.txt". A "]" needs no escape once its "[" is literal.
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern;
}

QString restoredName(const QString& name, const QString& mark, const QString& stamp, int n) {
    // A leading dot starts a hidden name, not an extension; a trailing dot gives none either.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz", and the mark goes
    // between them. ".bashrc" (dot at 0) and "name." (dot at the end) stay whole.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    QString result = stem + QStringLiteral(" (") + mark + QLatin1Char(' ') + stamp;
    // The first candidate carries no number; counting shows from 2 on.
    if (n >= 2) result += QLatin1Char(' ') + QString::number(n);
    result += QLatin1Char(')');
    if (hasExtension) result += name.mid(dot);
    return result;
}

} // namespace SnapshotRules
