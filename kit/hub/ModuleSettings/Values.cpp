/*
 * Keeps the current values of a module's declared settings in memory and in step with a store.
 * reload() lays the stored values over the declared defaults; set() and the resets all go through
 * write(), which saves first and only then changes memory and emits valuesChanged. Only values
 * that differ from their default are stored. shared() gives the users of a module id the same
 * instance while its declarations stay equal. m_lock is taken again by nested calls, so it has to
 * be recursive.
 */
#include "kit/hub/ModuleSettings.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

struct Cache {
    QMutex lock;
    QHash<QString, std::shared_ptr<LMModuleSettings>> shared;
};

// Left alive at exit: shared instances may still be in use while statics are torn down.
Cache& cache() {
    static Cache* const cache = new Cache;
    return *cache;
}

// Each key once, with its first declaration, in declaration order.
QList<const LMSetting*> firstDeclarations(const QList<LMSetting>& declared) {
    // The pointers lead into the given list, so it must outlive the result and stay unchanged.
    QList<const LMSetting*> first;
    QSet<QString> seen;
    for (const LMSetting& setting : declared) {
        if (seen.contains(setting.key)) continue;
        seen.insert(setting.key);
        first.append(&setting);
    }
    return first;
}

} // namespace

LMModuleSettings::LMModuleSettings(QString module, QList<LMSetting> declared,
                                   std::shared_ptr<const LMSettingsStore> store)
    : m_module(std::move(module))
    , m_declared(std::move(declared))
    , m_store(std::move(store)) {
    reload();
}

std::shared_ptr<LMModuleSettings> LMModuleSettings::shared(const QString& id,
                                                           const QList<LMSetting>& declared) {
    Cache& c = cache();
    const QMutexLocker lock(&c.lock);
    // An instance with other declarations is replaced in the cache, but whoever holds the old one
    // keeps it alive.
    if (const auto found = c.shared.constFind(id);
        found != c.shared.cend() && (*found)->declared() == declared)
        return *found;
    // Built under the cache lock, so two threads asking for the same id cannot each create one.
    auto made = std::make_shared<LMModuleSettings>(id, declared, LMSettingsStores::current());
    c.shared.insert(id, made);
    return made;
}

// Only the cache lets go. Existing holders keep their instances, and the next shared() builds a
// new one from the store.
void LMModuleSettings::forgetShared() {
    Cache& c = cache();
    const QMutexLocker lock(&c.lock);
    c.shared.clear();
}

LMValues LMModuleSettings::values() const {
    const QMutexLocker lock(&m_lock);
    return m_values;
}

void LMModuleSettings::reload() {
    const LMValues stored = m_store->load(m_module);
    LMValues values;
    for (const LMSetting* setting : firstDeclarations(m_declared)) {
        // A stored value counts only if its key is still declared and the setting accepts it. With
        // a range of 0 to 10 and a default of 5, a stored 50 becomes 5.
        const auto found = stored.constFind(setting->key);
        values.insert(setting->key,
                      found != stored.cend() && setting->accepts(*found) ? *found : setting->value);
    }
    const QMutexLocker lock(&m_lock);
    m_values = values;
    emit valuesChanged(m_values);
}

// Returns the first match, which agrees with firstDeclarations() when a key is repeated.
std::optional<LMSetting> LMModuleSettings::setting(const QString& key) const {
    for (const LMSetting& setting : m_declared)
        if (setting.key == key) return setting;
    return std::nullopt;
}

std::optional<LMValue> LMModuleSettings::value(const QString& key) const {
    const QMutexLocker lock(&m_lock);
    if (!setting(key)) return std::nullopt;
    const auto found = m_values.constFind(key);
    if (found == m_values.cend()) return std::nullopt;
    return *found;
}

// Empty both for an undeclared key and for a value of another type; integer() and string() do
// likewise.
std::optional<bool> LMModuleSettings::boolean(const QString& key) const {
    const std::optional<LMValue> current = value(key);
    return current ? current->boolean() : std::nullopt;
}

std::optional<qint64> LMModuleSettings::integer(const QString& key) const {
    const std::optional<LMValue> current = value(key);
    return current ? current->integer() : std::nullopt;
}

std::optional<QString> LMModuleSettings::string(const QString& key) const {
    const std::optional<LMValue> current = value(key);
    return current ? current->string() : std::nullopt;
}

bool LMModuleSettings::isDefault(const QString& key) const {
    const std::optional<LMSetting> declared = setting(key);
    // An undeclared key has nothing to reset, so it counts as default.
    if (!declared) return true;
    const std::optional<LMValue> current = value(key);
    return current && *current == declared->value;
}

bool LMModuleSettings::isDefault() const {
    // Held over the whole loop so that no write falls between two keys; value() locks again inside
    // it.
    const QMutexLocker lock(&m_lock);
    for (const LMSetting* setting : firstDeclarations(m_declared))
        if (!isDefault(setting->key)) return false;
    return true;
}

// Applies the change to a copy, saves it, then makes the copy current. The lock covers all of it,
// so two writes cannot overwrite each other's result, and directly connected slots run while it is
// held.
template <typename Change> std::optional<LMSettingsFailure> LMModuleSettings::write(Change&& change) {
    const QMutexLocker lock(&m_lock);
    LMValues next = m_values;
    change(next);
    LMValues stored;
    for (const LMSetting* setting : firstDeclarations(m_declared)) {
        const auto found = next.constFind(setting->key);
        // Defaults are left out: if 5 is the default, setting 5 removes the entry, and a default
        // changed in a later declaration takes effect.
        if (found != next.cend() && *found != setting->value) stored.insert(setting->key, *found);
    }
    // Must come before the assignment: after a failed save the old values stay and no signal goes
    // out.
    if (std::optional<LMSettingsFailure> failure = m_store->save(m_module, stored)) return failure;
    m_values = next;
    emit valuesChanged(m_values);
    return std::nullopt;
}

std::optional<LMSettingsFailure> LMModuleSettings::set(const QString& key, const LMValue& value) {
    const std::optional<LMSetting> declared = setting(key);
    if (!declared) return LMSettingsError::undeclared(key);
    if (!declared->accepts(value)) return LMSettingsError::wrongValue(key);
    return write([&](LMValues& values) { values.insert(key, value); });
}

std::optional<LMSettingsFailure> LMModuleSettings::reset(const QString& key) {
    const std::optional<LMSetting> declared = setting(key);
    if (!declared) return LMSettingsError::undeclared(key);
    // Becomes equal to the default, so write() drops the key from what is stored.
    return write([&](LMValues& values) { values.insert(key, declared->value); });
}

// Leaves nothing that differs from a default, so the store is given an empty set.
std::optional<LMSettingsFailure> LMModuleSettings::resetAll() {
    return write([&](LMValues& values) {
        for (const LMSetting* setting : firstDeclarations(m_declared))
            values.insert(setting->key, setting->value);
    });
}
