/*
 * Turns the specs records into JSON and back, and keeps the whole export in one file. Saving runs
 * from encode through the nested toJson calls, which use `put` and `array`; loading runs from
 * decode through the matching fromJson calls, which hand each key to a `fill` overload chosen by
 * the field's type. Reading is lenient inside a record and strict about its shape: a bad field
 * keeps its default, while a value that is no object gives no record. The only shared state is the
 * stored path, guarded by `pathLock`.
 */
#include "kit/projects/Specs.h"

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

namespace {

// The tolerant readers: each leaves its field as it was unless the key holds a value of the field's type.
void fill(const QJsonObject& o, const char* key, QString& field) {
    if (const std::optional<QString> v = Json::text(o.value(QLatin1String(key)))) field = *v;
}

void fill(const QJsonObject& o, const char* key, qint64& field) {
    if (const std::optional<qint64> v = Json::integer(o.value(QLatin1String(key)))) field = *v;
}

// Absent and zero stay apart: 0 minutes is written by `put` and reads back as 0, while a missing
// key leaves the field empty.
void fill(const QJsonObject& o, const char* key, std::optional<qint64>& field) {
    if (const std::optional<qint64> v = Json::integer(o.value(QLatin1String(key)))) field = *v;
}

void fill(const QJsonObject& o, const char* key, bool& field) {
    // The type is tested first because toBool() gives false for a value that is no bool, which
    // would overwrite a field whose default is true.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool()) field = v.toBool();
}

// Dates travel as text, so two things can leave the field alone: a value that is no text, and a
// text that parseIsoDate does not accept.
void fill(const QJsonObject& o, const char* key, std::optional<QDateTime>& field) {
    if (const std::optional<QString> v = Json::text(o.value(QLatin1String(key))))
        if (const std::optional<QDateTime> date = parseIsoDate(*v)) field = *date;
}

void fill(const QJsonObject& o, const char* key, QStringList& field) {
    if (const std::optional<QStringList> v = Json::texts(o.value(QLatin1String(key)))) field = *v;
}

void fill(const QJsonObject& o, const char* key, std::optional<QStringList>& field) {
    if (const std::optional<QStringList> v = Json::texts(o.value(QLatin1String(key)))) field = *v;
}

// Takes the nested records, that is the types with no overload of their own. Overload resolution
// prefers the plain functions above, so a new field type without a fromJson needs its own `fill`,
// or this template fails to compile.
template <typename Record> void fill(const QJsonObject& o, const char* key, Record& field) {
    if (std::optional<Record> v = Record::fromJson(o.value(QLatin1String(key)))) field = std::move(*v);
}

template <typename Record> void fill(const QJsonObject& o, const char* key, std::optional<Record>& field) {
    if (std::optional<Record> v = Record::fromJson(o.value(QLatin1String(key)))) field = std::move(*v);
}

// A list of records reads only whole.
template <typename Record> void fill(const QJsonObject& o, const char* key, std::vector<Record>& field) {
    const QJsonValue v = o.value(QLatin1String(key));
    // A value that is no array leaves the field alone, but an empty array does replace it with an
    // empty list.
    if (!v.isArray()) return;
    std::vector<Record> list;
    for (const QJsonValue& element : v.toArray()) {
        std::optional<Record> record = Record::fromJson(element);
        // Records are gathered in a local list, so leaving here drops the good ones too: of three
        // stages with a number in second place, none reaches the field.
        if (!record) return;
        list.push_back(std::move(*record));
    }
    field = std::move(list);
}

// The writers: a field that may be absent is left out when it is.
void put(QJsonObject& o, const char* key, const std::optional<QDateTime>& date) {
    if (date) o.insert(QLatin1String(key), isoDate(*date));
}

void put(QJsonObject& o, const char* key, const std::optional<qint64>& number) {
    if (number) o.insert(QLatin1String(key), *number);
}

// Keeps the order of the list, which the reader restores, so order survives a save and a load.
template <typename Record> QJsonArray array(const std::vector<Record>& list) {
    QJsonArray out;
    for (const Record& record : list)
        out.append(record.toJson());
    return out;
}

// Guards the string behind `storedPath`. The function returns a reference, so the lock must be
// held for as long as that reference is used.
QMutex pathLock;
QString& storedPath() {
    // Built on the first call rather than at program start, so the home folder is looked up only
    // when the path is first needed.
    static QString path = Paths::home() + QStringLiteral("/Library/Caches/Lumora/specs.json");
    return path;
}

} // namespace

QJsonObject LMSpecNote::toJson() const {
    QJsonObject o{{QStringLiteral("text"), text}, {QStringLiteral("kind"), kind}};
    put(o, "date", date);
    return o;
}

std::optional<LMSpecNote> LMSpecNote::fromJson(const QJsonValue& value) {
    // Being no object is the one ground for refusal here; an empty object gives a note with every
    // field at its default.
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecNote r;
    fill(o, "date", r.date);
    fill(o, "text", r.text);
    fill(o, "kind", r.kind);
    return r;
}

size_t qHash(const LMSpecNote& note, size_t seed) {
    // A missing date and the very start of 1970 both give 0 here, which is why has_value() is
    // hashed as well. Milliseconds also give the same instant the same hash whatever time zone it
    // is held in, in line with how QDateTime compares.
    const qint64 ms = note.date ? note.date->toMSecsSinceEpoch() : 0;
    return qHashMulti(seed, note.date.has_value(), ms, note.text, note.kind);
}

QJsonObject LMSpecStage::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("percent"), percent}};
    put(o, "created", created);
    put(o, "finished", finished);
    // Optional numbers and dates go through `put`, so a stage that has not finished has no
    // "finished" key at all rather than an empty one.
    put(o, "minutes", minutes);
    return o;
}

std::optional<LMSpecStage> LMSpecStage::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecStage r;
    fill(o, "id", r.id);
    fill(o, "title", r.title);
    fill(o, "status", r.status);
    fill(o, "percent", r.percent);
    fill(o, "created", r.created);
    fill(o, "finished", r.finished);
    fill(o, "minutes", r.minutes);
    return r;
}

QJsonObject LMSpecCommit::toJson() const {
    QJsonObject o{{QStringLiteral("hash"), hash}, {QStringLiteral("subject"), subject}};
    put(o, "date", date);
    return o;
}

std::optional<LMSpecCommit> LMSpecCommit::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecCommit r;
    fill(o, "hash", r.hash);
    fill(o, "subject", r.subject);
    fill(o, "date", r.date);
    return r;
}

// All five keys are written even when empty, unlike the optional fields of other records.
QJsonObject LMSpecOutcome::toJson() const {
    return QJsonObject{{QStringLiteral("label"), label},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("readme"), readme},
                       {QStringLiteral("review"), review},
                       {QStringLiteral("commits"), array(commits)}};
}

std::optional<LMSpecOutcome> LMSpecOutcome::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecOutcome r;
    fill(o, "label", r.label);
    fill(o, "summary", r.summary);
    fill(o, "readme", r.readme);
    fill(o, "review", r.review);
    // One commit that is no object costs the whole commit list, but the label, summary and texts
    // already read stay.
    fill(o, "commits", r.commits);
    return r;
}

QJsonObject LMSpecDates::toJson() const {
    // With no date set this gives an empty object, which fromJson accepts as a record.
    QJsonObject o;
    put(o, "created", created);
    put(o, "updated", updated);
    put(o, "finished", finished);
    return o;
}

std::optional<LMSpecDates> LMSpecDates::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecDates r;
    fill(o, "created", r.created);
    fill(o, "updated", r.updated);
    fill(o, "finished", r.finished);
    return r;
}

// The key names are the file format. Each one must be spelled the same in fromJson: a key renamed
// on one side only raises no error, the field just comes back with its default.
QJsonObject LMSpec::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("code"), code},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("dir"), dir},
                  {QStringLiteral("understood"), understood},
                  {QStringLiteral("understoodFull"), understoodFull},
                  {QStringLiteral("tzFiles"), QJsonArray::fromStringList(tzFiles)},
                  {QStringLiteral("comments"), array(comments)},
                  {QStringLiteral("stages"), array(stages)},
                  {QStringLiteral("steps"), QJsonArray::fromStringList(steps)},
                  {QStringLiteral("improved"), QJsonArray::fromStringList(improved)},
                  {QStringLiteral("outcome"), outcome.toJson()},
                  {QStringLiteral("dates"), dates.toJson()},
                  {QStringLiteral("timeline"), array(timeline)},
                  {QStringLiteral("percent"), percent},
                  {QStringLiteral("light"), light},
                  {QStringLiteral("state"), state}};
    if (asked) o.insert(QStringLiteral("asked"), asked->toJson());
    if (account) o.insert(QStringLiteral("account"), *account);
    put(o, "tzUpdated", tzUpdated);
    // Written whenever the list is set, even if empty, so "no functions" and "not known" remain
    // different in the file.
    if (tzFns) o.insert(QStringLiteral("tzFns"), QJsonArray::fromStringList(*tzFns));
    return o;
}

std::optional<LMSpec> LMSpec::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    // No key is required, not even "id": a spec missing some fields still loads, with defaults in
    // their place.
    LMSpec r;
    fill(o, "id", r.id);
    fill(o, "code", r.code);
    fill(o, "name", r.name);
    fill(o, "dir", r.dir);
    fill(o, "understood", r.understood);
    fill(o, "understoodFull", r.understoodFull);
    fill(o, "tzFiles", r.tzFiles);
    fill(o, "asked", r.asked);
    fill(o, "comments", r.comments);
    fill(o, "stages", r.stages);
    fill(o, "steps", r.steps);
    fill(o, "improved", r.improved);
    fill(o, "outcome", r.outcome);
    fill(o, "dates", r.dates);
    fill(o, "timeline", r.timeline);
    fill(o, "percent", r.percent);
    fill(o, "light", r.light);
    fill(o, "state", r.state);
    // Read by hand because no `fill` overload takes an optional text; the template for optional
    // records would ask QString for a fromJson it does not have.
    if (const std::optional<QString> account = Json::text(o.value(QLatin1String("account"))))
        r.account = *account;
    fill(o, "tzUpdated", r.tzUpdated);
    fill(o, "tzFns", r.tzFns);
    return r;
}

QJsonObject LMSpecsExport::toJson() const {
    QJsonObject o{{QStringLiteral("version"), version},
                  {QStringLiteral("online"), online},
                  {QStringLiteral("specs"), array(specs)}};
    put(o, "updated", updated);
    return o;
}

std::optional<LMSpecsExport> LMSpecsExport::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    LMSpecsExport r;
    fill(o, "version", r.version);
    fill(o, "updated", r.updated);
    fill(o, "online", r.online);
    // The list is all or nothing: a single spec that is no object leaves the export without the
    // others, though version, date and online flag are kept. A wrong field inside one spec does
    // not have this effect.
    fill(o, "specs", r.specs);
    return r;
}

QByteArray LMSpecsExport::encode() const {
    return Json::write(toJson(), Json::Compact);
}

std::optional<LMSpecsExport> LMSpecsExport::decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An empty or cut-off file ends in a parse error and a bare array fails the second test; both
    // give no export instead of a partly filled one.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

QString LMSpecsFile::path() {
    // The lock covers the copy into the return value, so the caller's string is independent of a
    // later setPath.
    const QMutexLocker lock(&pathLock);
    return storedPath();
}

// Changes what later calls of path() return. Load and save work on the path handed to them and do
// not look here themselves.
void LMSpecsFile::setPath(const QString& path) {
    const QMutexLocker lock(&pathLock);
    storedPath() = path;
}

std::optional<LMSpecsExport> LMSpecsFile::load(const QString& path) {
    const FileContents file = readRegularFile(path, sizeLimit);
    // A missing file, one that could not be read and one that does not decode all look the same to
    // the caller: no export.
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return LMSpecsExport::decode(file.data);
}

void LMSpecsFile::save(const LMSpecsExport& document, const QString& path) {
    // Encoded in full before the disk is touched. The folder must exist before the file can be
    // written into it; modes 0700 and 0600 leave both to the owner alone. Neither result is passed
    // on, so a caller cannot tell a failed save from a good one.
    const QByteArray bytes = document.encode();
    (void)makeFolders(QFileInfo(path).absolutePath(), 0700, FolderMode::exact);
    (void)writeFileAtomically(path, bytes, 0600);
}
