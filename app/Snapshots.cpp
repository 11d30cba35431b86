/*
 * Turns the JSON that restic prints into snapshots, folder entries and search hits, and shapes the
 * patterns and file names that go with them. Text enters through `fromJson`, `snapshotList`,
 * `folderEntries` or `foundItems`, each of which puts a `Reader` over it and passes that to record
 * functions such as `readSnapshot`. These collect fields in optionals and give a record only when
 * the required ones were present. A bad record voids a whole JSON array, but costs only its own
 * line in a folder listing. Dates go through `parseResticDate` and come out in UTC, so sorting by
 * time compares instants whatever zone was written.
 */
#include "Snapshots.h"

#include <QDate>
#include <QHash>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

// Reads exactly `count` ASCII digits and gives -1 when one is missing or the text is too short. As
// a real value can't be negative, callers can test for failure with `< 0`, and may probe past the
// end of the text.
int digitsAt(QStringView text, qsizetype at, qsizetype count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" with "Z" or "±HH:MM"; with `withFraction`, a dot and one to three digits
// stand before the zone.
std::optional<QDateTime> parseInternetDate(QStringView text, bool withFraction) {
    const auto at = [&](qsizetype i, char16_t c) { return i < text.size() && text[i] == QChar(c); };
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    // The digit groups were read at fixed positions, so what stands between them still has to be
    // checked: without this, "2024/03/01 10.20.30Z" would pass.
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':')) return std::nullopt;

    qsizetype pos = 19;
    int msec = 0;
    if (withFraction) {
        if (!at(pos, u'.')) return std::nullopt;
        ++pos;
        int digits = 0;
        // Goes on to a fourth digit only to notice that there are too many; that digit is not
        // added to `msec`, and the count of 4 is refused below. At the end of the text `digitsAt`
        // gives -1, which ends the loop.
        while (digits < 4 && digitsAt(text, pos, 1) >= 0) {
            if (digits < 3) msec = msec * 10 + digitsAt(text, pos, 1);
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 3) return std::nullopt;
        // Scales a short fraction to milliseconds: ".5" gives 5 after one digit, then 50, then
        // 500.
        for (int d = digits; d < 3; ++d)
            msec *= 10;
    }

    int offset = 0;
    if (at(pos, u'Z')) {
        ++pos;
    } else if (at(pos, u'+') || at(pos, u'-')) {
        const int sign = at(pos, u'+') ? 1 : -1;
        const int zoneHours = digitsAt(text, pos + 1, 2);
        const int zoneMinutes = digitsAt(text, pos + 4, 2);
        if (zoneHours < 0 || zoneHours > 23 || !at(pos + 3, u':') || zoneMinutes < 0 || zoneMinutes > 59)
            return std::nullopt;
        offset = sign * (zoneHours * 3600 + zoneMinutes * 60);
        // Steps over the sign, two digits, the colon and two more digits.
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone, even a space, makes the text invalid.
    if (pos != text.size()) return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // Digits alone don't make a date: month 13, 30 February, hour 24 and second 60 are caught
    // here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The written time is local to its zone, so the offset is subtracted to reach UTC:
    // 12:00:00+02:00 has an offset of 7200 and becomes 10:00:00 UTC. The original offset is not
    // kept.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

// A reader of JSON texts for restic's answers, which can run to tens of megabytes (a search that
// matches every file): it walks the text where it lies and builds only the values asked for. Any
// malformed or unexpected value ends the read; nothing is resynchronised.
class Reader {
public:
    explicit Reader(QStringView text)
        : m_text(text) {}

    // Passes over trailing whitespace first, so a final newline still counts as the end. Callers
    // check this after the outermost value, as the other methods stop right behind what they read.
    bool atEnd() {
        space();
        return m_pos == m_text.size();
    }

    // The next value when it is null, consumed.
    bool null() { return peek() == u'n' && literal(u"null"); }

    // The next value when it is a string; the view lasts until the next string is read.
    std::optional<QStringView> string() { return readString(m_valueBuffer); }

    // The next value when it is a number with a whole value that fits 64 bits (4, 4.0 and 4e0 alike).
    std::optional<qint64> integer() {
        const std::optional<QStringView> text = number();
        if (!text) return std::nullopt;
        bool ok = false;
        // Tried before the double because it is exact over the whole 64-bit range, while a double
        // loses whole numbers above 2^53. It fails on "4.0" and "4e0", which then take the way
        // below.
        const qint64 value = text->toLongLong(&ok);
        if (ok) return value;
        const double real = text->toDouble(&ok);
        // The bounds lie just inside the 64-bit limits of about 9.223e18, so the cast below can't
        // overflow. A fraction such as 1.5 differs from its floor and is refused.
        if (!ok || real != std::floor(real) || real < -9.2e18 || real > 9.2e18) return std::nullopt;
        return static_cast<qint64>(real);
    }

    // Calls `member(key)` for each member, which must read or skip the value. The key lasts until the
    // value is read.
    template <typename Member> bool object(Member&& member) {
        if (!take(u'{')) return false;
        // The empty object is handled before the loop, since the loop demands a key each time
        // round. That is also why a comma before the closing brace fails. Repeated keys are not
        // detected: `member` is simply called again.
        if (take(u'}')) return true;
        do {
            const std::optional<QStringView> key = readString(m_keyBuffer);
            if (!key || !take(u':') || !member(*key)) return false;
        } while (take(u','));
        return take(u'}');
    }

    // Calls `element()` once per element; it must consume exactly one value and return false to
    // end the read. As with objects, an empty array succeeds without a call and a trailing comma
    // fails.
    template <typename Element> bool array(Element&& element) {
        if (!take(u'[')) return false;
        if (take(u']')) return true;
        do {
            if (!element()) return false;
        } while (take(u','));
        return take(u']');
    }

    // Any one value, checked and passed over.
    bool skip(int depth = 0) {
        // Bounds the recursion, so deeply nested input ends the read instead of exhausting the
        // stack. The depth counts from the value being skipped, not from the start of the
        // document.
        if (depth > 200) return false;
        switch (peek()) {
        case u'"':
            return string().has_value();
        case u'{':
            return object([&](QStringView) { return skip(depth + 1); });
        case u'[':
            return array([&] { return skip(depth + 1); });
        case u't':
            return literal(u"true");
        case u'f':
            return literal(u"false");
        case u'n':
            return literal(u"null");
        default:
            // Also takes the end of the text and any stray character, because `number` fails on
            // whatever doesn't start with a minus or a digit.
            return number().has_value();
        }
    }

private:
    void space() {
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos].unicode();
            if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') return;
            ++m_pos;
        }
    }
    // Gives the next character after whitespace without consuming it. The end of the text shows as
    // a zero character, which matches no token that callers look for.
    char16_t peek() {
        space();
        return m_pos < m_text.size() ? m_text[m_pos].unicode() : u'\0';
    }
    bool take(char16_t c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }
    // Compares at the current position without skipping whitespace, so callers `peek` first. On a
    // mismatch nothing is consumed, which lets `null()` serve as a test before another read. What
    // follows the word isn't checked here: in "nullx" the "x" fails when the next comma or bracket
    // is expected.
    bool literal(QStringView word) {
        if (!m_text.sliced(m_pos).startsWith(word)) return false;
        m_pos += word.size();
        return true;
    }
    bool digits() {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
            ++m_pos;
        return m_pos > start;
    }
    // Unlike `take`, this neither skips whitespace nor moves on, as the parts of a number must
    // touch each other.
    bool at(char16_t c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    std::optional<QStringView> number() {
        space();
        const qsizetype start = m_pos;
        if (at(u'-')) ++m_pos;
        // A leading zero stands alone. Of "012" only "0" is read, and the "1" then fails where a
        // comma or bracket is due.
        if (at(u'0'))
            ++m_pos;
        else if (!digits())
            return std::nullopt;
        if (at(u'.')) {
            ++m_pos;
            if (!digits()) return std::nullopt;
        }
        if (at(u'e') || at(u'E')) {
            ++m_pos;
            if (at(u'+') || at(u'-')) ++m_pos;
            if (!digits()) return std::nullopt;
        }
        // Returns the text rather than a value, so `skip` can check a number without converting it
        // and `integer` can try two conversions.
        return m_text.sliced(start, m_pos - start);
    }

    static int hexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // Without escapes the string is a view of the text itself; with them it is built in `buffer`.
    std::optional<QStringView> readString(QString& buffer) {
        if (!take(u'"')) return std::nullopt;
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos].unicode();
            // The length is taken before the increment, so the view leaves out the closing quote
            // while the position moves behind it.
            if (c == u'"') return m_text.sliced(start, m_pos++ - start);
            if (c == u'\\') break;
            if (c < 0x20) return std::nullopt;
            ++m_pos;
        }
        // Reached at the first backslash, or at the end of an unclosed string. The plain
        // characters so far are copied and the loop below goes on at the backslash. If the text
        // has ended, that loop doesn't run and the read fails.
        buffer = m_text.sliced(start, m_pos - start).toString();
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos++].unicode();
            if (c == u'"') return QStringView(buffer);
            if (c < 0x20) return std::nullopt;
            if (c != u'\\') {
                buffer.append(QChar(c));
                continue;
            }
            if (m_pos >= m_text.size()) return std::nullopt;
            switch (m_text[m_pos++].unicode()) {
            case u'"':
                buffer.append(u'"');
                break;
            case u'\\':
                buffer.append(u'\\');
                break;
            case u'/':
                buffer.append(u'/');
                break;
            case u'b':
                buffer.append(u'\b');
                break;
            case u'f':
                buffer.append(u'\f');
                break;
            case u'n':
                buffer.append(u'\n');
                break;
            case u'r':
                buffer.append(u'\r');
                break;
            case u't':
                buffer.append(u'\t');
                break;
            case u'u': {
                if (m_pos + 4 > m_text.size()) return std::nullopt;
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(m_text[m_pos++].unicode());
                    if (digit < 0) return std::nullopt;
                    code = code * 16 + digit;
                }
                buffer.append(QChar(static_cast<char16_t>(code)));
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // A view, not a copy: the text must outlive the reader and any unescaped string taken from it.
    QStringView m_text;
    qsizetype m_pos = 0;
    // Kept apart from the value buffer so that reading a string value leaves its key intact. A
    // nested object does overwrite it, which is why a key lasts only until its value is read.
    QString m_keyBuffer;
    QString m_valueBuffer;
};

// Copies the view into a string of its own, because the next string read may reuse the buffer
// behind it. On failure `into` keeps what it had.
bool readText(Reader& reader, std::optional<QString>& into) {
    const std::optional<QStringView> text = reader.string();
    if (!text) return false;
    into = text->toString();
    return true;
}

// Absent and null both mean none.
bool readOptionalText(Reader& reader, std::optional<QString>& into) {
    if (reader.null()) {
        into.reset();
        return true;
    }
    return readText(reader, into);
}

// Fills a local list first, so a failure midway leaves `into` untouched. An empty array gives an
// empty list, which is not the same as none; null fails, so callers that allow it must test for it
// beforehand.
bool readTextList(Reader& reader, std::optional<QStringList>& into) {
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

// A string that isn't a date counts as malformed and ends the read of the whole record, even where
// the date itself is optional.
bool readDate(Reader& reader, std::optional<QDateTime>& into) {
    const std::optional<QStringView> text = reader.string();
    if (!text) return false;
    Result<QDateTime> date = parseResticDate(*text);
    if (!date) return false;
    into = std::move(date).value();
    return true;
}

// `id`, `short_id`, `time` and `paths` are required, and null for one of them fails the read.
// `tags` and `hostname` may be absent or null. With a repeated key the last value wins, so null
// resets what an earlier one had set.
std::optional<Snapshot> readSnapshot(Reader& reader) {
    std::optional<QString> id, shortId, hostname;
    std::optional<QDateTime> time;
    std::optional<QStringList> paths, tags;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"id") return readText(reader, id);
        if (key == u"short_id") return readText(reader, shortId);
        if (key == u"time") return readDate(reader, time);
        if (key == u"paths") return readTextList(reader, paths);
        if (key == u"tags") {
            if (!reader.null()) return readTextList(reader, tags);
            tags.reset();
            return true;
        }
        if (key == u"hostname") return readOptionalText(reader, hostname);
        return reader.skip();
    });
    if (!read || !id || !shortId || !time || !paths) return std::nullopt;
    return Snapshot{std::move(*id),    std::move(*shortId), std::move(*time),
                    std::move(*paths), std::move(tags),     std::move(hostname)};
}

// `name`, `type` and `path` are required; `size` and `mtime` may be absent or null. A size that is
// present but not a whole number fails the record instead of counting as none.
std::optional<Node> readNode(Reader& reader) {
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
    // Plain equality comes first and spares most equal texts the costlier normalising. The second
    // test makes "é" as one character equal to "e" followed by a combining accent.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Names compared by Unicode scalar values after lower-casing and canonical composition.
QList<uint> nameKey(const QString& name) {
    // Going to UCS-4 changes the order for characters beyond the basic plane: as UTF-16, U+1F600
    // starts with 0xD83D and would sort before U+FF21, while by scalar value it comes after.
    return name.toLower().normalized(QString::NormalizationForm_C).toUcs4();
}

// One search hit: its path, and whether restic's entry kind is "dir" (which has no other spelling).
struct Hit {
    QString path;
    bool isDir = false;
};

// The hits within one snapshot, which is named by its id only; `foundItems` looks the id up among
// the known snapshots.
struct Group {
    QList<Hit> matches;
    QString snapshot;
};

std::optional<Hit> readHit(Reader& reader) {
    std::optional<QString> path;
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

std::optional<Group> readGroup(Reader& reader) {
    std::optional<QString> snapshot;
    QList<Hit> matches;
    const bool read = reader.object([&](QStringView key) {
        if (key == u"snapshot") return readText(reader, snapshot);
        if (key == u"matches") {
            // Makes a repeated key replace the earlier hits instead of adding to them. A missing
            // or null `matches` leaves the group valid with no hits.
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
    Reader reader(text);
    QList<T> records;
    const bool read = reader.array([&] {
        std::optional<T> record = readOne(reader);
        if (record) records.append(std::move(*record));
        return record.has_value();
    });
    // Text after the closing bracket voids the result too, so a caller gets either all the records
    // or none.
    if (!read || !reader.atEnd()) return std::nullopt;
    return records;
}

} // namespace

// Tries the plain forms first, with and without a fraction, and rebuilds the text only when both
// fail. On failure the error carries the text as it was given.
Result<QDateTime> parseResticDate(QStringView text) {
    if (auto date = parseInternetDate(text, true)) return *date;
    if (auto date = parseInternetDate(text, false)) return *date;
    // restic writes nanoseconds; keep the first three digits of the fraction and the zone.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        qsizetype zone = -1;
        // Starts at the dot because the dashes within the date would otherwise pass for the sign
        // of a zone.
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
            // For "2024-03-01T10:20:30.123456789+01:00" the dot is at 19 and the zone at 29, so 3
            // of 9 digits are kept. The first 23 characters plus "+01:00" make the new text.
            // Digits are cut, not rounded. With no digits at all `kept` is 0, and the parser
            // refuses the bare dot.
            const qsizetype kept = std::min<qsizetype>(3, zone - dot - 1);
            QString rebuilt = text.first(dot + 1 + kept).toString();
            rebuilt.append(text.sliced(zone));
            if (auto date = parseInternetDate(rebuilt, true)) return *date;
        }
    }
    return SimpleError{text.toString()};
}

std::optional<Snapshot> Snapshot::fromJson(QStringView json) {
    Reader reader(json);
    std::optional<Snapshot> snapshot = readSnapshot(reader);
    return snapshot && reader.atEnd() ? snapshot : std::nullopt;
}

std::optional<Node> Node::fromJson(QStringView json) {
    Reader reader(json);
    std::optional<Node> node = readNode(reader);
    return node && reader.atEnd() ? node : std::nullopt;
}

// Each optional adds both its value or a default and whether it was set, so absent tags and an
// empty list feed the hash differently. A field added to the comparison of snapshots may be left
// out here, but one that the comparison ignores must not be hashed.
size_t qHash(const Snapshot& s, size_t seed) {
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

// Newest first; snapshots with the same time stay in the order of the output. Output that can't be
// read gives an empty list, just as an empty array does.
QList<Snapshot> snapshotList(const QString& output) {
    std::optional<QList<Snapshot>> snapshots = readArray<Snapshot>(output, readSnapshot);
    if (!snapshots) return {};
    std::stable_sort(snapshots->begin(), snapshots->end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.time > b.time; });
    return std::move(*snapshots);
}

QList<Node> folderEntries(const QString& output, const QString& dir) {
    struct Entry {
        Node node;
        QList<uint> key;
    };
    QList<Entry> entries;
    // Here each line is a JSON text of its own. A line that doesn't read as a node is passed over
    // and the rest still count, as is the entry for `dir` itself, which would otherwise appear
    // among its own contents.
    for (const QStringView line : QStringView(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::optional<Node> node = Node::fromJson(line);
        if (!node || sameText(node->path, dir)) continue;
        // Worked out once per entry, as normalising inside the comparison would repeat it many
        // times during the sort.
        QList<uint> key = nameKey(node->name);
        entries.append(Entry{std::move(*node), std::move(key)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Folders come before everything else, and the names decide only between two of a kind.
        // Names that differ just in case have equal keys and stay in the order of the output.
        if (a.node.isDir() != b.node.isDir()) return a.node.isDir();
        return a.key < b.key;
    });
    QList<Node> nodes;
    nodes.reserve(entries.size());
    for (Entry& entry : entries)
        nodes.append(std::move(entry.node));
    return nodes;
}

// A pattern without a star matches anywhere in a name: "report" becomes "*report*". Other
// wildcards don't count as a choice of the caller's own, so "a?c" becomes "*a?c*".
QString searchPattern(const QString& pattern) {
    if (pattern.contains(QLatin1Char('*'))) return pattern;
    return QLatin1Char('*') + pattern + QLatin1Char('*');
}

QList<FoundItem> foundItems(const QString& output, const QList<Snapshot>& snapshots) {
    const std::optional<QList<Group>> groups = readArray<Group>(output, readGroup);
    if (!groups) return {};
    // Maps each full id to its index in `snapshots`, which saves a search of the list for every
    // group. If an id occurs twice, the later index replaces the earlier.
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < snapshots.size(); ++i)
        byId.insert(snapshots[i].id, i);

    // The hits of one group share their snapshot's time, so sorting the groups stably sorts the hits
    // stably, at a fraction of the moves.
    struct Known {
        // Both pointers reach into `groups` and `snapshots`, which must stay unchanged until the
        // items are built. Sorting then moves two pointers per group and no hit lists.
        const Group* group;
        const Snapshot* snapshot;
    };
    QList<Known> known;
    qsizetype count = 0;
    for (const Group& group : *groups) {
        const auto found = byId.constFind(group.snapshot);
        // Hits in a snapshot that isn't in the given list are dropped, as there is no time to sort
        // them by.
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

// Puts a backslash before each character that has a meaning in a pattern, the backslash included,
// so the path matches only itself: "a[1].txt" becomes "a\[1].txt". A closing bracket needs none
// once the opening one is escaped.
QString literalPattern(const QString& path) {
    QString pattern;
    pattern.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern;
}

// Puts the mark and stamp before the extension, so the file keeps its type: "photo.jpg" with mark
// "M", stamp "S" and `n` 2 gives "photo (M S 2).jpg". Below 2 the number is left out. Only the
// last dot counts, so "a.tar.gz" gives "a.tar (M S).gz". `name` must be a bare name, as a dot in a
// folder's name would be taken for the extension.
QString restoredName(const QString& name, const QString& mark, const QString& stamp, int n) {
    // A leading dot starts a hidden name, not an extension; a trailing dot gives none either.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    QString result = stem + QStringLiteral(" (") + mark + QLatin1Char(' ') + stamp;
    if (n >= 2) result += QLatin1Char(' ') + QString::number(n);
    result += QLatin1Char(')');
    if (hasExtension) result += name.mid(dot);
    return result;
}

} // namespace SnapshotRules
