#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The specs board's records: one task card of one project and its parts, and the specs cache
// file that keeps the last list. Every record reads tolerantly: a field that is missing, null or of
// another type keeps its default and touches no other; a list reads only whole.

// A dated note: an owner's message, a decision, a question, a commit.
struct LMSpecNote {
    std::optional<QDateTime> date;
    QString text;
    QString kind;

    LMSpecNote() = default;
    LMSpecNote(std::optional<QDateTime> date, QString text, QString kind)
        : date(std::move(date))
        , text(std::move(text))
        , kind(std::move(kind)) {}

    bool operator==(const LMSpecNote&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecNote> fromJson(const QJsonValue& value);
};
size_t qHash(const LMSpecNote& note, size_t seed = 0);

// One queue task seen as a stage of the task card.
struct LMSpecStage {
    QString id;
    QString title;
    QString status;
    qint64 percent = 0;
    std::optional<QDateTime> created;
    std::optional<QDateTime> finished;
    std::optional<qint64> minutes;

    bool operator==(const LMSpecStage&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecStage> fromJson(const QJsonValue& value);
};

struct LMSpecCommit {
    QString hash;
    QString subject;
    std::optional<QDateTime> date;

    bool operator==(const LMSpecCommit&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecCommit> fromJson(const QJsonValue& value);
};

struct LMSpecOutcome {
    QString label;
    QString summary;
    QString readme;
    qint64 review = 0;
    std::vector<LMSpecCommit> commits;

    bool operator==(const LMSpecOutcome&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecOutcome> fromJson(const QJsonValue& value);
};

struct LMSpecDates {
    std::optional<QDateTime> created;
    std::optional<QDateTime> updated;
    std::optional<QDateTime> finished;

    bool operator==(const LMSpecDates&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecDates> fromJson(const QJsonValue& value);
};

struct LMSpec {
    QString id;
    QString code;
    QString name;
    QString dir;
    QString understood;
    QString understoodFull;
    QStringList tzFiles;
    std::optional<LMSpecNote> asked;
    std::vector<LMSpecNote> comments;
    std::vector<LMSpecStage> stages;
    QStringList steps;
    QStringList improved;
    LMSpecOutcome outcome;
    LMSpecDates dates;
    std::vector<LMSpecNote> timeline;
    qint64 percent = 0;
    QString light = QStringLiteral("gray");
    QString state;
    std::optional<QString> account;
    std::optional<QDateTime> tzUpdated;
    std::optional<QStringList> tzFns;

    bool operator==(const LMSpec&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpec> fromJson(const QJsonValue& value);
};

// The document of the specs cache file.
struct LMSpecsExport {
    qint64 version = 1;
    std::optional<QDateTime> updated;
    bool online = false;
    std::vector<LMSpec> specs;

    bool operator==(const LMSpecsExport&) const = default;
    QJsonObject toJson() const;
    static std::optional<LMSpecsExport> fromJson(const QJsonValue& value);
    // Compact, keys sorted, "/" escaped.
    QByteArray encode() const;
    // None unless the bytes are JSON with an object at the top.
    static std::optional<LMSpecsExport> decode(const QByteArray& bytes);
};

// The specs cache file. Nothing here reports a failure but the absence of a result.
namespace LMSpecsFile {

// Home + "/Library/Caches/Lumora/specs.json" unless set; set it, if at all, before the board starts.
QString path();
void setPath(const QString& path);

// A cache of a few hundred specs stays far below this; a larger file is no cache of the board's.
inline constexpr qint64 sizeLimit = qint64(64) << 20;

// None when the file is missing, no regular file, larger than sizeLimit or not a JSON object.
std::optional<LMSpecsExport> load(const QString& path);
// Into a private file (0600) in private folders (0700), replaced in one step; a failure leaves the old file.
void save(const LMSpecsExport& document, const QString& path);

} // namespace LMSpecsFile

// What one build of the specs reads. None of these is stored or sent anywhere.

// One task of the gateway's queue.
struct LMSpecTask {
    QString id;
    QString title;
    QString text;
    QString dir;
    QString project;
    QString status;
    QString note;
    QString question;
    QString answer;
    QString account;
    std::optional<QDateTime> created;
    std::optional<QDateTime> updated;
    std::optional<QDateTime> finished;
    // Working time in milliseconds.
    std::optional<double> ms;

    bool operator==(const LMSpecTask&) const = default;
};

// One multi-step program of the gateway's chief.
struct LMSpecProgram {
    QString code;
    QString name;
    QString dir;
    QString light;
    QString stepNow;
    QString nowStatus;
    QStringList steps;
    qint64 percent = 0;
    qint64 total = 0;
    qint64 done = 0;
    bool stopped = false;

    bool operator==(const LMSpecProgram&) const = default;
};

struct LMSpecText {
    QString name;
    QString text;

    bool operator==(const LMSpecText&) const = default;
};

// What the scan of a project folder found for its task cards.
struct LMSpecFiles {
    std::vector<LMSpecText> tz;
    QString card;
    QString readme;
    QString readmePath;
    QString otzyv;
    QString decisions;
    std::vector<LMSpecCommit> commits;
    std::optional<QDateTime> firstCommit;
    std::optional<QDateTime> touched;
    std::optional<QDateTime> tzTouched;

    // Where the README lies and the change times take no part: equal findings need no new build.
    bool operator==(const LMSpecFiles& other) const;
};

struct LMSpecsInput {
    std::vector<LMSpecTask> tasks;
    std::vector<LMSpecProgram> programs;
    std::vector<LMSpecNote> decisions;
    // The task card code of each decision, at the same position; empty when none.
    QStringList decisionKeys;
    std::vector<LMSpecNote> ownerLog;
    // Reason per stopped folder, by folder key.
    QHash<QString, QString> stopped;
    // By the folder's path as the scanner listed it.
    QHash<QString, LMSpecFiles> files;
    QString root;
    QStringList registry;
    // Display name by project identifier.
    QHash<QString, QString> registryNames;

    LMSpecsInput();
};
