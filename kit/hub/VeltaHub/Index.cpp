#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "kit/hub/VeltaHub/Walk.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/AtomicFile.h"
#include "platform/CodePoints.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace {

const QString kDecisions = QStringLiteral("decisions");
const QString kKnowledge = QStringLiteral("knowledge");

constexpr Json::Format format{.pretty = false, .escapeSlashes = false};

bool isNote(const QString& kind) {
    return kind == kDecisions || kind == kKnowledge;
}

// A blank, or a line break of any kind.
bool isBlankOrBreak(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return Text::isBlank(c);
    }
}

QStringView trimmedBlanksAndBreaks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlankOrBreak(text[start]))
        ++start;
    while (end > start && isBlankOrBreak(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Calls `each` with the heading and the text of every paragraph and list item of a note, in note
// order. Lines end at line feeds alone: a carriage return stays part of its line, as the note has it.
// A piece's lines follow one another in the note, so its text is the stretch of the note they span.
void forEachPiece(QStringView all,
                  const std::function<void(const QString& heading, QStringView text)>& each) {
    QString heading;
    // The stretch of the buffered lines; none while the buffer is empty.
    qsizetype first = -1;
    qsizetype last = 0;
    const auto flush = [&] {
        if (first < 0) return;
        const QStringView text = trimmedBlanksAndBreaks(all.sliced(first, last - first));
        if (!text.isEmpty()) each(heading, text);
    };
    qsizetype start = 0;
    while (start <= all.size()) {
        const qsizetype feed = all.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = feed < 0 ? all.size() : feed;
        const QStringView line = all.sliced(start, end - start);
        const auto take = [&] {
            if (first < 0) first = start;
            last = end;
        };
        if (line.startsWith(QLatin1Char('#'))) {
            flush();
            first = -1;
            qsizetype marks = 0;
            while (marks < line.size() && line[marks] == QLatin1Char('#'))
                ++marks;
            heading = Text::trimmedBlanks(line.sliced(marks));
        } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            flush();
            first = -1;
            take();
        } else if (!Text::isBlankText(line)) {
            take();
        } else if (first >= 0) {
            flush();
            first = -1;
        }
        if (feed < 0) break;
        start = feed + 1;
    }
    flush();
}

std::optional<QJsonValue> parseJson(QByteArrayView bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

// The previous run's sources by path, the first one winning, and the file as read; no sources when the
// file is missing or any entry does not decode.
struct OldSources {
    QByteArray bytes;
    QHash<QString, LMHubSource> byPath;
};

OldSources oldSources() {
    OldSources out;
    FileContents file = readRegularFile(LMHub::sourcesFile(), LMHub::indexLimit);
    if (file.status != FileContents::Status::Read) return out;
    out.bytes = std::move(file.data);
    const std::optional<QJsonValue> json = parseJson(out.bytes);
    if (!json || !json->isArray()) return out;
    QList<LMHubSource> sources;
    for (const QJsonValue& item : json->toArray()) {
        std::optional<LMHubSource> source = LMHubSource::fromJson(item);
        if (!source) return out;
        sources.append(std::move(*source));
    }
    for (LMHubSource& source : sources)
        if (!out.byPath.contains(source.path)) out.byPath.insert(source.path, std::move(source));
    return out;
}

// The previous run's lines, as read (views into `bytes`), by the path of their record.
struct OldLines {
    QByteArray bytes;
    QHash<QString, QList<QByteArrayView>> byPath;
};

OldLines oldLines() {
    OldLines out;
    FileContents file = readRegularFile(LMHub::recordsFile(), LMHub::indexLimit);
    if (file.status != FileContents::Status::Read) return out;
    out.bytes = std::move(file.data);
    LMHubLines::forEach(out.bytes, [&](QByteArrayView piece, QStringView text) {
        if (const std::optional<LMHubRecord> record = LMHubLines::record(text, true))
            out.byPath[record->path].append(piece);
    });
    return out;
}

// The modification time in seconds since 1970.
double modified(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// "sources.json" as the hub's JSON writer puts the array of the sources' objects (pretty, keys sorted,
// slashes plain), written member by member: building an object for each source would cost more than
// the writing.
QByteArray encodeSources(const QList<LMHubSource>& sources) {
    constexpr Json::Format pretty{.pretty = true, .escapeSlashes = false};
    QByteArray out;
    out.reserve(64 + sources.size() * 320);
    out += '[';
    if (sources.isEmpty()) out += "\n\n";
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const LMHubSource& source = sources[i];
        out += i > 0 ? ",\n  {\n    \"hash\" : " : "\n  {\n    \"hash\" : ";
        Json::writeString(out, source.hash, pretty);
        out += ",\n    \"kind\" : ";
        Json::writeString(out, source.kind, pretty);
        out += ",\n    \"modified\" : ";
        Json::writeNumber(out, source.modified);
        out += ",\n    \"path\" : ";
        Json::writeString(out, source.path, pretty);
        out += ",\n    \"project\" : ";
        Json::writeString(out, source.project, pretty);
        out += ",\n    \"records\" : ";
        out += QByteArray::number(source.records);
        out += "\n  }";
    }
    if (!sources.isEmpty()) out += '\n';
    out += ']';
    return out;
}

} // namespace

// The compact form with the keys in the writer's order, written member by member: an index holds many
// thousands of records, and building an object for each would cost more than all the rest of a run.
QByteArray LMHubLines::encode(const LMHubRecord& record) {
    QByteArray out;
    out.reserve(64 + 2 * (record.heading.size() + record.text.size() + record.path.size()));
    append(out, record.heading, record.text, middle(record.kind, record.path, record.project));
    return out;
}

QByteArray LMHubLines::middle(const QString& kind, const QString& path, const QString& project) {
    QByteArray out = ",\"kind\":";
    Json::writeString(out, kind, format);
    out += ",\"path\":";
    Json::writeString(out, path, format);
    out += ",\"project\":";
    Json::writeString(out, project, format);
    out += ",\"text\":";
    return out;
}

void LMHubLines::append(QByteArray& out, QStringView heading, QStringView text, const QByteArray& middle) {
    out += "{\"heading\":";
    Json::writeString(out, heading, format);
    out += middle;
    Json::writeString(out, text, format);
    out += '}';
}

void LMHubLines::forEach(const QByteArray& bytes,
                         const std::function<void(QByteArrayView line, QStringView text)>& each) {
    const std::optional<QString> whole = strictUtf8(bytes);
    qsizetype start = 0;
    qsizetype textStart = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        if (whole) {
            // A line feed is one unit in either form, so the text's lines follow the bytes'.
            qsizetype textEnd = whole->indexOf(QLatin1Char('\n'), textStart);
            if (textEnd < 0) textEnd = whole->size();
            if (!line.isEmpty()) each(line, QStringView(*whole).sliced(textStart, textEnd - textStart));
            textStart = textEnd + 1;
        } else if (!line.isEmpty()) {
            if (const std::optional<QString> text = strictUtf8(line.toByteArray())) each(line, *text);
        }
        start = end + 1;
    }
}

std::optional<LMHubRecord> LMHubLines::record(QStringView line, bool pathOnly) {
    JsonStream json(line);
    LMHubRecord r;
    QString* const fields[] = {&r.project, &r.kind, &r.heading, &r.text, &r.path};
    constexpr std::u16string_view keys[] = {u"project", u"kind", u"heading", u"text", u"path"};
    constexpr qsizetype kPath = 4;
    bool present[5] = {};
    const bool read = json.object([&](QStringView key) {
        const auto* const found = std::find(std::begin(keys), std::end(keys), key);
        if (found == std::end(keys)) return json.skip();
        const qsizetype index = found - std::begin(keys);
        // The last of repeated keys counts, as in any JSON object.
        if (const std::optional<QStringView> value = json.string()) {
            present[index] = true;
            if (!pathOnly || index == kPath) *fields[index] = value->toString();
            return true;
        }
        present[index] = false;
        return json.skip();
    });
    if (!read || !json.atEnd() || !std::all_of(std::begin(present), std::end(present), std::identity()))
        return std::nullopt;
    return r;
}

std::optional<LMHubSource> LMHubSource::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    LMHubSource s;
    if (!Json::readTexts(o,
                         {{"kind", &s.kind}, {"project", &s.project}, {"path", &s.path}, {"hash", &s.hash}}))
        return std::nullopt;
    const QJsonValue modified = o.value(QLatin1String("modified"));
    const std::optional<qint64> records = Json::integer(o.value(QLatin1String("records")));
    if (!modified.isDouble() || !records) return std::nullopt;
    s.modified = modified.toDouble();
    s.records = *records;
    return s;
}

QJsonObject LMHubSource::toJson() const {
    return {{QStringLiteral("kind"), kind},         {QStringLiteral("project"), project},
            {QStringLiteral("path"), path},         {QStringLiteral("hash"), hash},
            {QStringLiteral("modified"), modified}, {QStringLiteral("records"), records}};
}

std::optional<LMHubRecord> LMHubRecord::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    LMHubRecord r;
    if (!Json::readTexts(o, {{"project", &r.project},
                             {"kind", &r.kind},
                             {"heading", &r.heading},
                             {"text", &r.text},
                             {"path", &r.path}}))
        return std::nullopt;
    return r;
}

QJsonObject LMHubRecord::toJson() const {
    return {{QStringLiteral("project"), project},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("heading"), heading},
            {QStringLiteral("text"), text},
            {QStringLiteral("path"), path}};
}

namespace {

// Units the secret test looks at together.
constexpr qsizetype kStretch = 8;
using Units = quint16 __attribute__((vector_size(kStretch * sizeof(quint16))));

// False only when none of the `kStretch` units at `data` begins a piece of a secret, plain or folded,
// found without a branch for each unit: the letters and blanks of most notes give such branches no
// pattern to predict. Some units that begin none pass too ("G", "X", and the other cases).
bool mayBegin(const char16_t* data) {
    Units units;
    std::memcpy(&units, data, sizeof units);
    // ASCII letters in lower case; no other unit becomes one of those looked for.
    const Units lower = units | 0x20;
    const auto hits = (lower == 's') | (lower == 'a') | (lower == 'g') | (lower == 'x') | (lower == 'p') |
                      (lower == 't') | (units == '-') | (units == ':') | (units == 0x17F);
    static constexpr char none[sizeof hits] = {};
    return std::memcmp(&hits, none, sizeof hits) != 0;
}

} // namespace

namespace LMHub {

const QList<QRegularExpression>& secretPatterns() {
    static const QList<QRegularExpression> patterns = [] {
        using O = QRegularExpression;
        // Word boundaries count letters of every script as word characters.
        const O::PatternOptions unicode = O::UseUnicodePropertiesOption;
        QList<QRegularExpression> list{
            O(QStringLiteral("sk-[A-Za-z0-9_-]{20,}")),
            O(QStringLiteral("AIza[A-Za-z0-9_-]{30,}")),
            O(QStringLiteral("gh[pousr]_[A-Za-z0-9]{30,}")),
            O(QStringLiteral("github_pat_[A-Za-z0-9_]{30,}")),
            O(QStringLiteral("-----BEGIN[A-Z ]*PRIVATE KEY")),
            O(QStringLiteral("[A-Z]+-KEY-[0-9]\\.[A-Za-z0-9_-]{20,}")),
            O(QStringLiteral("xox[bp]-[A-Za-z0-9-]{20,}")),
            O(QStringLiteral("\\b[0-9]{8,10}:[A-Za-z0-9_-]{35}\\b"), unicode),
            O(QStringLiteral("\\b(?:password|passwd|secret|api[_-]?key|token)\\b\\s*[=:]\\s*[\"']?"
                             "[A-Za-z0-9/+_-]{16,}"),
              unicode | O::CaseInsensitiveOption),
        };
        for (QRegularExpression& pattern : list)
            pattern.optimize();
        return list;
    }();
    return patterns;
}

unsigned secretCandidates(QStringView text) {
    // Caseless matching takes the long s for "s" and the Kelvin sign for "k".
    const auto fold = [](char16_t u) -> char16_t {
        if (u >= u'A' && u <= u'Z') return u + (u'a' - u'A');
        if (u == u'\u017F') return u's';
        if (u == u'\u212A') return u'k';
        return u;
    };
    const qsizetype size = text.size();
    const char16_t* const data = text.utf16();
    const auto at = [&](qsizetype i, std::u16string_view piece) {
        return size - i >= qsizetype(piece.size()) && std::equal(piece.begin(), piece.end(), data + i);
    };
    const auto atFolded = [&](qsizetype i, std::u16string_view word) {
        if (size - i < qsizetype(word.size())) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (fold(data[i + k]) != word[k]) return false;
        return true;
    };
    // The characters that begin a piece, plain or folded; the last place stands for the long s, the
    // one letter beyond ASCII that folds to one that begins a word.
    static constexpr auto begins = [] {
        std::array<bool, 0x81> table{};
        for (const char c : std::string_view("sAg-x:pPSatT"))
            table[static_cast<unsigned char>(c)] = true;
        table[0x80] = true;
        return table;
    }();
    const auto begin = [](char16_t u) { return begins[u < 0x80 ? u : u == u'\u017F' ? 0x80 : 0]; };
    unsigned found = 0;
    for (qsizetype from = 0; from < size; from += kStretch) {
        const qsizetype to = std::min(size, from + kStretch);
        if (to - from == kStretch && !mayBegin(data + from)) continue;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t u = data[i];
            if (!begin(u)) continue;
            if (u >= 0x80) {
                if (atFolded(i, u"secret")) found |= 1U << 8;
                continue;
            }
            switch (u) {
            case u's':
                if (at(i, u"sk-")) found |= 1U << 0;
                break;
            case u'A':
                if (at(i, u"AIza")) found |= 1U << 1;
                break;
            case u'g':
                if (at(i, u"gh")) found |= 1U << 2;
                if (at(i, u"github_pat_")) found |= 1U << 3;
                break;
            case u'-':
                if (at(i, u"-----BEGIN")) found |= 1U << 4;
                if (at(i, u"-KEY-")) found |= 1U << 5;
                break;
            case u'x':
                if (at(i, u"xox")) found |= 1U << 6;
                break;
            case u':':
                // Eight digits right before a colon.
                if (i >= 8 &&
                    std::all_of(data + i - 8, data + i, [](char16_t c) { return c >= u'0' && c <= u'9'; }))
                    found |= 1U << 7;
                break;
            default:
                break;
            }
            switch (fold(u)) {
            case u'p':
                if (atFolded(i, u"pass")) found |= 1U << 8;
                break;
            case u's':
                if (atFolded(i, u"secret")) found |= 1U << 8;
                break;
            case u'a':
                if (atFolded(i, u"api")) found |= 1U << 8;
                break;
            case u't':
                if (atFolded(i, u"token")) found |= 1U << 8;
                break;
            default:
                break;
            }
        }
    }
    return found;
}

bool looksSecret(const QString& text) {
    const QList<QRegularExpression>& patterns = secretPatterns();
    const unsigned candidates = secretCandidates(text);
    for (qsizetype i = 0; i < patterns.size(); ++i)
        if ((candidates >> i & 1U) != 0 && patterns[i].match(text).hasMatch()) return true;
    return false;
}

QString sha(QByteArrayView bytes) {
    return QString::fromLatin1(Crypto::sha256(bytes).toHex());
}

QString digest(const QList<LMHubSource>& sources) {
    struct Entry {
        std::u32string key;
        QString text;
    };
    std::vector<Entry> entries;
    for (const LMHubSource& source : sources) {
        if (!isNote(source.kind)) continue;
        const QString name = source.path.section(QLatin1Char('/'), -1);
        QString text = source.project + QLatin1Char('/') + name + QLatin1Char(':') + source.hash;
        std::u32string key = codePointKey(text.normalized(QString::NormalizationForm_C));
        entries.push_back({std::move(key), std::move(text)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QStringList texts;
    for (const Entry& entry : entries)
        texts.append(entry.text);
    return sha(texts.join(QLatin1Char('\n')).toUtf8()).left(12);
}

QList<LMHubRecord> parse(const QString& text, const QString& project, const QString& kind,
                         const QString& path) {
    QList<LMHubRecord> out;
    forEachPiece(text, [&](const QString& heading, QStringView piece) {
        out.append({project, kind, heading, piece.toString(), path});
    });
    return out;
}

Result<LMHubReport> sync() {
    const OldSources previousSources = oldSources();
    const QHash<QString, LMHubSource>& previous = previousSources.byPath;
    const OldLines previousLines = oldLines();
    const QString settings = settingsFile();

    QList<LMHubSource> sources;
    // The new index, built line by line.
    QByteArray records;
    records.reserve(previousLines.bytes.size());
    qsizetype lines = 0;
    LMHubReport report;
    Fd projects;
    for (const LMHubWalk::Candidate& candidate : LMHubWalk::candidates(projects)) {
        const LMHub::Found& found = candidate.found;
        const auto old = previous.constFind(found.path);
        if (old != previous.constEnd() && found.path != settings) {
            struct stat st {};
            if (::fstatat(candidate.folder, candidate.name.constData(), &st, 0) != 0) continue;
            if (old->modified == modified(st)) {
                const QList<QByteArrayView> kept = previousLines.byPath.value(found.path);
                // Lines that went missing (a lost records file) would empty the index until the note
                // changes: such a note is read again instead.
                if (kept.size() == old->records) {
                    sources.append(*old);
                    for (const QByteArrayView line : kept)
                        records.append(line).append('\n');
                    lines += kept.size();
                    continue;
                }
            }
        }
        // A note not known before is opened straight away: what it is and when it changed come from
        // the opened file itself.
        struct stat st {};
        const FileContents file = readRegularFileAt(candidate.folder, candidate.name,
                                                    isNote(found.kind) ? noteLimit : registryLimit, &st);
        if (file.status != FileContents::Status::Read) continue;
        qint64 count = 0;
        if (isNote(found.kind)) {
            const QString note = QString::fromUtf8(file.data);
            // Every record is a piece of the note, so a note without a secret holds no record with one.
            const bool mayHoldSecrets = looksSecret(note);
            // The members every record of this note shares are written once.
            const QByteArray middle = LMHubLines::middle(found.kind, found.path, found.project);
            forEachPiece(note, [&](const QString& heading, QStringView text) {
                if (mayHoldSecrets && looksSecret(text.toString())) {
                    report.skippedSecrets.append(found.path);
                    return;
                }
                LMHubLines::append(records, heading, text, middle);
                records.append('\n');
                ++count;
            });
            lines += count;
        }
        sources.append({found.kind, found.project, found.path, sha(file.data), modified(st), count});
        ++report.changed;
    }

    // A file that already holds exactly these bytes is left alone: a run that found nothing new writes
    // nothing. Neither file waits for the disk: both are built again from the notes, and a run takes
    // either one for empty when a power loss left it short or garbled, and reads the notes again.
    const QByteArray sourcesBytes = encodeSources(sources);
    if (sourcesBytes != previousSources.bytes)
        if (const std::optional<QString> error = save(sourcesBytes, sourcesFile(), Flush::skip))
            return Result<LMHubReport>::failure(*error);
    if (lines == 0) records = "\n";
    if (records != previousLines.bytes)
        if (const std::optional<QString> error = save(records, recordsFile(), Flush::skip))
            return Result<LMHubReport>::failure(*error);

    report.sources = sources.size();
    report.records = lines;
    report.digest = digest(sources);
    return report;
}

} // namespace LMHub
