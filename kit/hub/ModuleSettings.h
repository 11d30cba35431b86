#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <variant>

class JsonStream;

// The settings a product module declares in code, their values, where the values are kept, and the
// shared values of each module that the module and the settings form both see.

// A text in Russian, English and Indonesian.
struct LMText {
    QString ru{};
    QString en{};
    QString id{};

    bool operator==(const LMText&) const = default;

    // "ru" and "id" give their own text, every other code the English one; an empty text is given as
    // it is.
    QString text(QStringView language) const;
    // The codes, in the order ru, en, id, whose text is empty once spaces and tabs are trimmed; a line
    // break counts as text.
    QStringList missing() const;

    // Strict: all three keys, each a text.
    [[nodiscard]] static std::optional<LMText> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};
size_t qHash(const LMText& text, size_t seed = 0);

// The value of one setting: a boolean, a 64-bit integer or a text.
class LMValue {
public:
    LMValue()
        : m_value(false) {}
    LMValue(bool value)
        : m_value(value) {}
    LMValue(int value)
        : m_value(qint64(value)) {}
    LMValue(qint64 value)
        : m_value(value) {}
    LMValue(QString value)
        : m_value(std::move(value)) {}
    // A literal would turn into a boolean.
    LMValue(const char*) = delete;
    LMValue(double) = delete;

    // The payload when it is of that kind.
    std::optional<bool> boolean() const;
    std::optional<qint64> integer() const;
    std::optional<QString> string() const;

    bool operator==(const LMValue&) const = default;

    // The bare JSON value.
    QJsonValue toJson() const;
    // One bare JSON value: a boolean, then a number written as a whole number without fraction or
    // exponent that fits 64 bits, then a text. 1.0 and 1e3 are no integers.
    [[nodiscard]] static std::optional<LMValue> fromJson(QByteArrayView bytes);

    // How the next value of a reader goes: a value taken, a valid value of another kind passed over, or
    // text that is no JSON (the read ends).
    enum class Read { value, other, broken };
    static Read read(JsonStream& reader, std::optional<LMValue>& value);

private:
    std::variant<bool, qint64, QString> m_value;
};
size_t qHash(const LMValue& value, size_t seed = 0);

// A module's stored or current values, by key.
using LMValues = QMap<QString, LMValue>;

// One option of a choice setting: what is stored, and what the person sees.
struct LMChoice {
    QString value{};
    LMText title{};

    bool operator==(const LMChoice&) const = default;
};
size_t qHash(const LMChoice& choice, size_t seed = 0);

// Both ends included.
struct LMIntRange {
    qint64 lower = 0;
    qint64 upper = 0;

    bool operator==(const LMIntRange&) const = default;
    bool contains(qint64 value) const { return lower <= value && value <= upper; }
};

// What values a setting allows: on or off; an integer, within the range when there is one, changed by
// the step in the form; any text; one of the options' values.
struct LMSettingKind {
    enum class Case { boolean, integer, string, choice };

    Case type = Case::boolean;
    std::optional<LMIntRange> range{};
    qint64 step = 1;
    QList<LMChoice> choices{};

    static LMSettingKind boolean() { return {}; }
    static LMSettingKind integer(std::optional<LMIntRange> range, qint64 step) {
        return {Case::integer, range, step, {}};
    }
    static LMSettingKind string() { return {Case::string, std::nullopt, 1, {}}; }
    static LMSettingKind choice(QList<LMChoice> choices) {
        return {Case::choice, std::nullopt, 1, std::move(choices)};
    }

    bool operator==(const LMSettingKind&) const = default;
};
size_t qHash(const LMSettingKind& kind, size_t seed = 0);

// One declared setting: its key within the module (also its identity), kind, default value, label and
// optional explanation.
struct LMSetting {
    QString key{};
    LMSettingKind kind{};
    LMValue value{};
    LMText title{};
    std::optional<LMText> note{};

    bool operator==(const LMSetting&) const = default;
    const QString& id() const { return key; }

    static LMSetting boolean(QString key, bool value, LMText title,
                             std::optional<LMText> note = std::nullopt);
    static LMSetting integer(QString key, qint64 value, LMText title, std::optional<LMIntRange> range = {},
                             qint64 step = 1, std::optional<LMText> note = std::nullopt);
    static LMSetting string(QString key, QString value, LMText title,
                            std::optional<LMText> note = std::nullopt);
    // The default is an option's value.
    static LMSetting choice(QString key, QString value, LMText title, QList<LMChoice> choices,
                            std::optional<LMText> note = std::nullopt);

    // Whether this setting allows the value. The step is not consulted.
    bool accepts(const LMValue& value) const;
    // Whether the text may be a setting key or a module id, and so a file name: 1 to 64 of a-z, 0-9,
    // ".", "-" and "_", not starting with ".".
    static bool safe(QStringView text);
    // One Russian text per mistake of the declaration, each beginning with the key; none when it is
    // valid.
    static QStringList problems(const QList<LMSetting>& settings);
};
size_t qHash(const LMSetting& setting, size_t seed = 0);

// The edition of the build, which picks where module settings are kept.
class LMEdition {
public:
    enum Value { owner, store };

    constexpr LMEdition(Value value)
        : m_value(value) {}
    // This build's.
    static constexpr LMEdition current() { return owner; }
    // "owner" or "store" exactly; nothing for any other text.
    [[nodiscard]] static std::optional<LMEdition> fromRaw(QStringView raw);
    QString raw() const;

    constexpr Value value() const { return m_value; }
    bool operator==(const LMEdition&) const = default;

private:
    Value m_value;
};

// A refusal of the module settings or of the defaults store. Shown as the case and its text:
// wrongValue("limit").
struct LMSettingsError {
    enum class Case { undeclared, wrongValue, noStore };

    Case kind = Case::undeclared;
    // The key; for `noStore` the defaults suite's name.
    QString payload{};

    static LMSettingsError undeclared(QString key) { return {Case::undeclared, std::move(key)}; }
    static LMSettingsError wrongValue(QString key) { return {Case::wrongValue, std::move(key)}; }
    static LMSettingsError noStore(QString suite) { return {Case::noStore, std::move(suite)}; }

    QString description() const;
    bool operator==(const LMSettingsError&) const = default;
};

// Why a write of module settings failed: a refusal, or the reason a store gives for a file it could not
// write, passed on as it is.
class LMSettingsFailure {
public:
    LMSettingsFailure(LMSettingsError error)
        : m_failure(std::move(error)) {}
    static LMSettingsFailure file(QString reason) { return LMSettingsFailure(std::move(reason)); }

    // The refusal, when it is one.
    std::optional<LMSettingsError> error() const;
    QString description() const;
    bool operator==(const LMSettingsFailure&) const = default;

private:
    explicit LMSettingsFailure(QString reason)
        : m_failure(std::move(reason)) {}

    std::variant<LMSettingsError, QString> m_failure;
};

// Where one module's values are kept: one flat set of values per module id. Loading never fails;
// every problem reads as no values or as the values that could be read.
class LMSettingsStore {
public:
    virtual ~LMSettingsStore() = default;
    // Where the values live, for display.
    virtual QString place() const = 0;
    virtual LMValues load(const QString& module) const = 0;
    // Replaces the module's values; none when that worked.
    [[nodiscard]] virtual std::optional<LMSettingsFailure> save(const QString& module,
                                                                const LMValues& values) const = 0;
};

// One pretty JSON file per module in the hub's "settings" folder, written by the hub's writing rule.
// Only a safe module id names a file: another id loads nothing and cannot be saved.
class LMFileSettingsStore final : public LMSettingsStore {
public:
    // The hub folder + "/settings", read at every use.
    static QString dir();
    static QString path(const QString& module);

    QString place() const override { return dir(); }
    LMValues load(const QString& module) const override;
    [[nodiscard]] std::optional<LMSettingsFailure> save(const QString& module,
                                                        const LMValues& values) const override;

    // Stored bytes as values, shared by both stores; never fails. Bytes that are not a JSON object give
    // nothing; a member that is null, an array, an object or a number with a fraction, an exponent or
    // beyond 64 bits is left out, and the others are kept.
    static LMValues decode(QByteArrayView bytes);
};

// The same JSON, compact, as data under "lm.settings." + module id in a shared defaults suite.
class LMDefaultsSettingsStore final : public LMSettingsStore {
public:
    static inline const QString appGroup = QStringLiteral("K8Z3RW1YQP.app.delmar.velta");
    // The suite every defaults store uses; starts as `appGroup`. Process-wide.
    static QString suite();
    static void setSuite(const QString& suite);
    static QString key(const QString& module);

    QString place() const override;
    LMValues load(const QString& module) const override;
    // `noStore` when the suite cannot be opened or its file cannot be written; the value is then what it
    // was before.
    [[nodiscard]] std::optional<LMSettingsFailure> save(const QString& module,
                                                        const LMValues& values) const override;
};

namespace LMSettingsStores {
// A new store: the file store for `owner`, the defaults store for `store`.
std::shared_ptr<const LMSettingsStore> make(LMEdition edition);
// The store of this build's edition.
std::shared_ptr<const LMSettingsStore> current();
// The one flat object both stores keep, each key with its bare value.
QJsonObject object(const LMValues& values);
// The bytes the defaults store keeps: that object as compact JSON, keys sorted.
QByteArray compact(const LMValues& values);
} // namespace LMSettingsStores

// The current values of one module's declared settings, kept in a store. A stored value is taken over
// only where the declaration still allows it; every write is checked against the declaration and
// written through to the store before the values change. Where a key is declared twice, its first
// declaration counts and it is stored once.
class LMModuleSettings final : public QObject {
    Q_OBJECT
    // Observers are told synchronously, on the changing thread, with the instance's lock held.
    Q_PROPERTY(LMValues values READ values NOTIFY valuesChanged)

public:
    // Loads from the store before it returns.
    LMModuleSettings(QString module, QList<LMSetting> declared, std::shared_ptr<const LMSettingsStore> store);

    // The one instance per module id of the process, over this build's store; a declaration that
    // differs in anything replaces the cached instance with a new one.
    static std::shared_ptr<LMModuleSettings> shared(const QString& id, const QList<LMSetting>& declared);
    // Empties the cache; instances handed out keep working.
    static void forgetShared();

    const QString& module() const { return m_module; }
    const QList<LMSetting>& declared() const { return m_declared; }
    const LMSettingsStore& store() const { return *m_store; }

    // Every declared key with its current value.
    LMValues values() const;
    // Reads the store again; values it no longer allows give the defaults.
    void reload();

    // The first declaration of the key.
    std::optional<LMSetting> setting(const QString& key) const;
    // Nothing for an undeclared key.
    std::optional<LMValue> value(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // True for an undeclared key.
    bool isDefault(const QString& key) const;
    // Every declared key at its default.
    bool isDefault() const;

    // None when it worked. Values are never clamped into the range, and the step is not enforced.
    [[nodiscard]] std::optional<LMSettingsFailure> set(const QString& key, const LMValue& value);
    [[nodiscard]] std::optional<LMSettingsFailure> set(const QString& key, bool value) {
        return set(key, LMValue(value));
    }
    [[nodiscard]] std::optional<LMSettingsFailure> set(const QString& key, int value) {
        return set(key, LMValue(value));
    }
    [[nodiscard]] std::optional<LMSettingsFailure> set(const QString& key, qint64 value) {
        return set(key, LMValue(value));
    }
    [[nodiscard]] std::optional<LMSettingsFailure> set(const QString& key, const QString& value) {
        return set(key, LMValue(value));
    }
    std::optional<LMSettingsFailure> set(const QString& key, const char* value) = delete;
    [[nodiscard]] std::optional<LMSettingsFailure> reset(const QString& key);
    [[nodiscard]] std::optional<LMSettingsFailure> resetAll();

signals:
    void valuesChanged(const LMValues& values);

private:
    template <typename Change> std::optional<LMSettingsFailure> write(Change&& change);

    const QString m_module;
    const QList<LMSetting> m_declared;
    const std::shared_ptr<const LMSettingsStore> m_store;
    mutable QRecursiveMutex m_lock;
    LMValues m_values;
};
