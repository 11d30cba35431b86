#pragma once

#include "kit/hub/ModuleStatus.h"
#include "platform/AtomicFile.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

// The suite-wide settings of the hub's "settings.json". Read tolerantly key by key: a key that is missing,
// null or of the wrong type gives that field's default, the others keep theirs.
struct LMVeltaSettings {
    // Ids of catalogue modules the person switched off.
    QStringList disabled{};
    bool oneIcon = true;
    bool autoUpdate = true;
    // This computer's role in the suite.
    QString role = QStringLiteral("main");

    bool operator==(const LMVeltaSettings&) const = default;

    // All defaults when `json` is not an object.
    static LMVeltaSettings fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};

// One file the knowledge index tracks, as "sources.json" keeps it. Strict: every key with its type.
struct LMHubSource {
    QString kind{};
    QString project{};
    QString path{};
    // SHA-256 of the bytes, lower-case hexadecimal.
    QString hash{};
    // Modification time in seconds since 1970, with its fraction.
    double modified = 0;
    // Lines of this file in "records.jsonl" when it was last read.
    qint64 records = 0;

    bool operator==(const LMHubSource&) const = default;

    [[nodiscard]] static std::optional<LMHubSource> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};

// One paragraph or list item of a note, one line of "records.jsonl". Strict: every key a text.
struct LMHubRecord {
    QString project{};
    QString kind{};
    // The nearest heading above, without its "#" marks.
    QString heading{};
    QString text{};
    QString path{};

    bool operator==(const LMHubRecord&) const = default;

    [[nodiscard]] static std::optional<LMHubRecord> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};

// What one run of the index did.
struct LMHubReport {
    qint64 sources = 0;
    qint64 records = 0;
    // Sources read and hashed in this run.
    qint64 changed = 0;
    // The path of a source once for every record left out as a secret; never the text.
    QStringList skippedSecrets{};
    QString digest{};

    bool operator==(const LMHubReport&) const = default;
};

// What the consistency check asks of the file system.
class LMHubFileManager {
public:
    virtual ~LMHubFileManager() = default;
    // Follows links; true for a folder too.
    virtual bool exists(const QString& path) const;
    // The whole of a regular file, up to `limit` bytes; none otherwise.
    virtual std::optional<QByteArray> contents(const QString& path, qint64 limit) const;

    static const LMHubFileManager& standard();
};

// The hub folder every suite app shares, its files, and the knowledge index over the person's project
// notes. Paths are read at every use, so a host or a test may point the whole hub elsewhere.
namespace LMHub {

// HOME when set and not empty, else the account's home folder; read anew at each use.
QString home();
// Worked out once, at first use, from `home`: ".../Library/Application Support/Lumora/hub"; settable.
QString root();
void setRoot(const QString& root);
// home + "/Projects", worked out once; settable.
QString projects();
void setProjects(const QString& projects);

QString settingsFile();
QString statusFile();
QString sourcesFile();
QString recordsFile();

inline const QString noticeName = QStringLiteral("app.delmar.velta.settings");

// The index's own files are read to this size at most; a larger one counts as damaged.
inline constexpr qint64 indexLimit = qint64(1) << 30;
// A note (a decision log, a knowledge file) a person writes stays far below this; a larger file is no
// note, and is left out of the index like one that cannot be read.
inline constexpr qint64 noteLimit = qint64(8) << 20;
// The suite's JSON files the index tracks (the hub's settings, the projects registry).
inline constexpr qint64 registryLimit = qint64(16) << 20;

// The hub writing rule: missing folders made 0700, the bytes written atomically at 0600. The reason when
// it failed.
[[nodiscard]] std::optional<QString> save(const QByteArray& data, const QString& path,
                                          Flush flush = Flush::toDisk);
// The same for a JSON value: pretty, keys sorted, slashes plain.
[[nodiscard]] std::optional<QString> saveJSON(const QJsonValue& value, const QString& path);

// Never fails: a missing or broken file gives the defaults.
LMVeltaSettings settings();
// Writes "settings.json", then "icons-hidden.json" for these settings, then tells every app. Each step
// runs even when one before it failed; nothing is reported. The notice carries nothing: its listeners
// read the files again.
void save(const LMVeltaSettings& settings);

// The module statuses the supervisor last wrote; empty when the file is missing or does not decode.
QList<LMModuleStatus> status();
// Writes "status.json"; a failure is not reported.
void save(const QList<LMModuleStatus>& statuses);

// Tried in this order; the ninth ignores letter case.
const QList<QRegularExpression>& secretPatterns();
// Any of the patterns anywhere in `text`.
bool looksSecret(const QString& text);
// Bit i clear only when `text` lacks a piece that every match of pattern i holds: one cheap pass that
// spares most texts the expressions.
unsigned secretCandidates(QStringView text);

// Brings the index up to date: a note whose modification time is unchanged is not read again. Fails only
// when "sources.json" or "records.jsonl" cannot be written.
[[nodiscard]] Result<LMHubReport> sync();
// The paragraphs and list items of a note, in note order.
QList<LMHubRecord> parse(const QString& text, const QString& project, const QString& kind,
                         const QString& path);
// Twelve hexadecimal digits that change with any note's content, name or project.
QString digest(const QList<LMHubSource>& sources);
// SHA-256 as 64 lower-case hexadecimal digits.
QString sha(QByteArrayView bytes);

// At most `limit` records of the index holding every word of `query` in any letter case, those whose
// heading holds the first word first.
QList<LMHubRecord> search(const QString& query, qsizetype limit);
// Each inconsistency between the catalogue, the project folders, the knowledge files and the projects
// registry, as one sentence.
QStringList check(const LMHubFileManager& fm = LMHubFileManager::standard());

// One file project discovery found.
struct Found {
    QString kind{};
    QString project{};
    QString path{};

    bool operator==(const Found&) const = default;
};
// The notes of every project folder, then the suite's own files, those that exist.
QList<Found> discover();

} // namespace LMHub
