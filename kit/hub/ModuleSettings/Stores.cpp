/*
 * Loads and saves a module's values as one JSON object, either in a file of its own or in an entry
 * of a defaults suite. Both stores share LMFileSettingsStore::decode, and LMSettingsStores::make
 * picks between them by edition. Loading never reports a failure: missing or unreadable data gives
 * an empty set. Saving does report one. The suite name is shared by the whole process and guarded
 * by a mutex.
 */
#include "kit/hub/ModuleSettings.h"
#include "kit/hub/VeltaHub.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Utf8.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// A settings file is a few members; anything larger is no settings file.
constexpr qint64 kFileLimit = 4 << 20;

QMutex& suiteLock() {
    static QMutex lock;
    return lock;
}

// Hands out a reference, so callers hold suiteLock() for as long as they use it.
QString& suiteName() {
    static QString name = LMDefaultsSettingsStore::appGroup;
    return name;
}

} // namespace

QString LMFileSettingsStore::dir() {
    return LMHub::root() + QStringLiteral("/settings");
}

// Does not check the id; load() and save() do so before calling it.
QString LMFileSettingsStore::path(const QString& module) {
    return dir() + u'/' + module + QStringLiteral(".json");
}

LMValues LMFileSettingsStore::load(const QString& module) const {
    // Any other id could lead out of the settings folder.
    if (!LMSetting::safe(module)) return {};
    const FileContents file = readRegularFile(path(module), kFileLimit);
    // A missing file and one that could not be read look the same to the caller.
    if (file.status != FileContents::Status::Read) return {};
    return decode(file.data);
}

std::optional<LMSettingsFailure> LMFileSettingsStore::save(const QString& module,
                                                           const LMValues& values) const {
    // The check from load(), but reported here, since a silent return would pass for a successful
    // save.
    if (!LMSetting::safe(module))
        return LMSettingsFailure::file(QStringLiteral("id «%1» не годится для имени файла").arg(module));
    if (std::optional<QString> reason = LMHub::saveJSON(LMSettingsStores::object(values), path(module)))
        return LMSettingsFailure::file(std::move(*reason));
    return std::nullopt;
}

// All or nothing for broken JSON, lenient for single members: {"a":1,"b":1.5} gives just a, while
// text after the closing brace empties the result.
LMValues LMFileSettingsStore::decode(QByteArrayView bytes) {
    const std::optional<QString> text = strictUtf8(bytes.toByteArray());
    if (!text) return {};
    JsonStream reader(*text);
    LMValues values;
    const bool read = reader.object([&](QStringView key) {
        // Copied before the reader moves on to the value, because a view does not own its
        // characters.
        const QString name = key.toString();
        std::optional<LMValue> value;
        const LMValue::Read got = LMValue::read(reader, value);
        if (got == LMValue::Read::value) values.insert(name, *value);
        return got != LMValue::Read::broken;
    });
    if (!read || !reader.atEnd()) return {};
    return values;
}

QString LMDefaultsSettingsStore::suite() {
    const QMutexLocker lock(&suiteLock());
    return suiteName();
}

// Takes effect for existing stores too, as they ask for the suite on each load and save.
void LMDefaultsSettingsStore::setSuite(const QString& suite) {
    const QMutexLocker lock(&suiteLock());
    suiteName() = suite;
}

QString LMDefaultsSettingsStore::key(const QString& module) {
    return QStringLiteral("lm.settings.") + module;
}

QString LMDefaultsSettingsStore::place() const {
    return QStringLiteral("UserDefaults(") + suite() + u')';
}

LMValues LMDefaultsSettingsStore::load(const QString& module) const {
    const Defaults* defaults = Defaults::suite(suite());
    if (!defaults) return {};
    const std::optional<QByteArray> data = defaults->data(key(module));
    return data ? LMFileSettingsStore::decode(*data) : LMValues();
}

std::optional<LMSettingsFailure> LMDefaultsSettingsStore::save(const QString& module,
                                                               const LMValues& values) const {
    // Read once, so the error names the suite that was tried even if setSuite() runs meanwhile.
    const QString name = suite();
    Defaults* defaults = Defaults::suite(name);
    if (!defaults) return LMSettingsError::noStore(name);
    const QString entry = key(module);
    // Must be taken before setData(), which replaces it.
    const std::optional<Defaults::Value> before = defaults->object(entry);
    if (!defaults->setData(entry, LMSettingsStores::compact(values))) return std::nullopt;
    // The defaults keep a change in memory although their file was not written: the old value goes back,
    // so what the module shows is what is stored.
    (void)(before ? defaults->set(entry, *before) : defaults->remove(entry));
    return LMSettingsError::noStore(name);
}

namespace LMSettingsStores {

std::shared_ptr<const LMSettingsStore> make(LMEdition edition) {
    // Every edition except store keeps its settings in files.
    if (edition == LMEdition::store) return std::make_shared<LMDefaultsSettingsStore>();
    return std::make_shared<LMFileSettingsStore>();
}

std::shared_ptr<const LMSettingsStore> current() {
    return make(LMEdition::current());
}

QJsonObject object(const LMValues& values) {
    QJsonObject json;
    for (auto it = values.begin(); it != values.end(); ++it)
        json.insert(it.key(), it.value().toJson());
    return json;
}

QByteArray compact(const LMValues& values) {
    return Json::write(object(values), Json::Compact);
}

} // namespace LMSettingsStores
