/*
 * Defines what a module may declare as its settings: texts in three languages, typed values, the
 * kinds that limit them, and the errors a failed change reports. JSON becomes an LMValue through
 * LMValue::read, which keeps booleans, 64-bit whole numbers and strings apart and passes over the
 * rest. LMSetting::accepts decides whether a value fits a setting's kind, and LMSetting::problems
 * applies the same test to the declared defaults. The hash functions build on one another, from
 * texts and values up to a whole setting.
 */
#include "kit/hub/ModuleSettings.h"
#include "platform/JsonStream.h"
#include "platform/Utf8.h"

#include <QHash>
#include <QHashFunctions>
#include <QSet>

#include <algorithm>

namespace {

QString joined(const QStringList& codes) {
    return codes.join(QStringLiteral(", "));
}

// Only spaces and tabs: a line break is text.
bool blank(QStringView text) {
    // An empty text never enters the loop and so counts as blank.
    for (const QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

// Plain ranges instead of QChar::isLetter, which would also admit uppercase and letters outside
// a-z.
bool keyCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
}

// A number written without fraction or exponent that fits 64 bits.
std::optional<qint64> wholeLiteral(QStringView literal) {
    // Goes by the spelling, not the amount: "1.0" and "1e3" are refused although both are whole
    // numbers.
    if (literal.contains(u'.') || literal.contains(u'e') || literal.contains(u'E')) return std::nullopt;
    bool ok = false;
    const qint64 value = literal.toLongLong(&ok);
    // Also reached on overflow: 9223372036854775808 is one past the largest qint64, so the
    // conversion clears ok.
    if (!ok) return std::nullopt;
    return value;
}

} // namespace

QString LMText::text(QStringView language) const {
    if (language == u"ru") return ru;
    if (language == u"id") return id;
    // Any code other than ru and id gets the English text, an unknown or empty one included.
    return en;
}

// Returns the codes in the fixed order ru, en, id; an empty list means the text is complete. A
// translation made of spaces counts as missing.
QStringList LMText::missing() const {
    QStringList codes;
    if (blank(ru)) codes.append(QStringLiteral("ru"));
    if (blank(en)) codes.append(QStringLiteral("en"));
    if (blank(id)) codes.append(QStringLiteral("id"));
    return codes;
}

std::optional<LMText> LMText::fromJson(const QJsonValue& json) {
    const QJsonObject object = json.toObject();
    const QJsonValue ru = object.value(QLatin1String("ru"));
    const QJsonValue en = object.value(QLatin1String("en"));
    const QJsonValue id = object.value(QLatin1String("id"));
    // All three members must be strings, but they may be blank: that is left for missing() to
    // find. A value that is no object gives an empty object above, so the lookups need no check of
    // their own before this line.
    if (!json.isObject() || !ru.isString() || !en.isString() || !id.isString()) return std::nullopt;
    return LMText{ru.toString(), en.toString(), id.toString()};
}

QJsonObject LMText::toJson() const {
    return {{QStringLiteral("ru"), ru}, {QStringLiteral("en"), en}, {QStringLiteral("id"), id}};
}

size_t qHash(const LMText& text, size_t seed) {
    return qHashMulti(seed, text.ru, text.en, text.id);
}

// The typed getters never convert: a stored integer 1 has no boolean, and the text "1" has no
// integer.
std::optional<bool> LMValue::boolean() const {
    if (const bool* value = std::get_if<bool>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<qint64> LMValue::integer() const {
    if (const qint64* value = std::get_if<qint64>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<QString> LMValue::string() const {
    if (const QString* value = std::get_if<QString>(&m_value)) return *value;
    return std::nullopt;
}

QJsonValue LMValue::toJson() const {
    if (const std::optional<bool> value = boolean()) return *value;
    if (const std::optional<qint64> value = integer()) return *value;
    // Neither boolean nor integer, so the string must be there; a further type in the variant
    // would need its own branch before this dereference.
    return *string();
}

// Tries one type after another and takes the first that the reader can deliver. The result tells
// three outcomes apart: value filled the argument, other means well-formed JSON of an unsupported
// type, broken means the reader cannot go on. The argument is assigned only for value.
LMValue::Read LMValue::read(JsonStream& reader, std::optional<LMValue>& value) {
    if (const std::optional<bool> flag = reader.boolean()) {
        value = LMValue(*flag);
        return Read::value;
    }
    if (const std::optional<QStringView> literal = reader.number()) {
        const std::optional<qint64> whole = wholeLiteral(*literal);
        // The literal has already been taken from the reader, so there is nothing left to skip.
        if (!whole) return Read::other;
        value = LMValue(*whole);
        return Read::value;
    }
    if (const std::optional<QStringView> text = reader.string()) {
        value = LMValue(text->toString());
        return Read::value;
    }
    // Null, arrays and objects end up here. Skipping them lets a caller carry on with the next
    // member.
    return reader.skip() ? Read::other : Read::broken;
}

std::optional<LMValue> LMValue::fromJson(QByteArrayView bytes) {
    const std::optional<QString> text = strictUtf8(bytes.toByteArray());
    if (!text) return std::nullopt;
    JsonStream reader(*text);
    std::optional<LMValue> value;
    // The bytes must hold exactly one value: "5" is read, while "5 6" fails at atEnd() and "1.5"
    // comes back as other.
    if (read(reader, value) != Read::value || !reader.atEnd()) return std::nullopt;
    return value;
}

// The leading 0, 1 or 2 marks the type, so that true and the integer 1 are not hashed from the
// same input.
size_t qHash(const LMValue& value, size_t seed) {
    if (const std::optional<bool> flag = value.boolean()) return qHashMulti(seed, 0, *flag);
    if (const std::optional<qint64> number = value.integer()) return qHashMulti(seed, 1, *number);
    return qHashMulti(seed, 2, *value.string());
}

size_t qHash(const LMChoice& choice, size_t seed) {
    return qHashMulti(seed, choice.value, choice.title);
}

// Whether a range exists is mixed in before its bounds, which are read only when there is one. The
// choices are hashed in order, so their sequence counts.
size_t qHash(const LMSettingKind& kind, size_t seed) {
    seed = qHashMulti(seed, int(kind.type), kind.range.has_value(), kind.step);
    if (kind.range) seed = qHashMulti(seed, kind.range->lower, kind.range->upper);
    return qHashRange(kind.choices.begin(), kind.choices.end(), seed);
}

size_t qHash(const LMSetting& setting, size_t seed) {
    seed =
        qHashMulti(seed, setting.key, setting.kind, setting.value, setting.title, setting.note.has_value());
    // The note's presence is already in the seed; its text is added only if it exists.
    return setting.note ? qHash(*setting.note, seed) : seed;
}

LMSetting LMSetting::boolean(QString key, bool value, LMText title, std::optional<LMText> note) {
    return {std::move(key), LMSettingKind::boolean(), value, std::move(title), std::move(note)};
}

// Checks nothing itself: a default of 12 with a range of 0 to 10 is still built, and problems()
// reports it. The other factories leave their defaults to problems() in the same way.
LMSetting LMSetting::integer(QString key, qint64 value, LMText title, std::optional<LMIntRange> range,
                             qint64 step, std::optional<LMText> note) {
    return {std::move(key), LMSettingKind::integer(range, step), value, std::move(title), std::move(note)};
}

LMSetting LMSetting::string(QString key, QString value, LMText title, std::optional<LMText> note) {
    return {std::move(key), LMSettingKind::string(), std::move(value), std::move(title), std::move(note)};
}

LMSetting LMSetting::choice(QString key, QString value, LMText title, QList<LMChoice> choices,
                            std::optional<LMText> note) {
    return {std::move(key), LMSettingKind::choice(std::move(choices)), std::move(value), std::move(title),
            std::move(note)};
}

// The type must match first, then the kind's own limit. An integer without a range takes any
// qint64; a choice compares the text with the values of its options, not their titles, and with no
// options accepts nothing.
bool LMSetting::accepts(const LMValue& candidate) const {
    switch (kind.type) {
    case LMSettingKind::Case::boolean:
        return candidate.boolean().has_value();
    case LMSettingKind::Case::integer: {
        const std::optional<qint64> number = candidate.integer();
        return number && (!kind.range || kind.range->contains(*number));
    }
    case LMSettingKind::Case::string:
        return candidate.string().has_value();
    case LMSettingKind::Case::choice: {
        const std::optional<QString> text = candidate.string();
        return text && std::any_of(kind.choices.begin(), kind.choices.end(),
                                   [&](const LMChoice& choice) { return choice.value == *text; });
    }
    }
    return false;
}

// Used for setting keys and for module ids that become file names. Takes 1 to 64 characters with
// no leading dot, so "..", a slash and an empty text all fail.
bool LMSetting::safe(QStringView text) {
    if (text.isEmpty() || text.size() > 64 || text.front() == u'.') return false;
    return std::all_of(text.begin(), text.end(), keyCharacter);
}

// Collects every problem instead of stopping at the first; an empty list means the declarations
// passed. The texts name the key concerned.
QStringList LMSetting::problems(const QList<LMSetting>& settings) {
    QStringList problems;
    QSet<QString> seen;
    for (const LMSetting& setting : settings) {
        const QString& key = setting.key;
        if (!safe(key))
            problems.append(QStringLiteral("ключ «%1»: только a-z, 0-9, точка, дефис, минус").arg(key));
        // Reported for each repeat: a key declared three times gives two entries. The remaining
        // checks still run on the repeated declaration.
        if (seen.contains(key))
            problems.append(QStringLiteral("ключ «%1» повторяется").arg(key));
        else
            seen.insert(key);
        if (const QStringList missing = setting.title.missing(); !missing.isEmpty())
            problems.append(key + QStringLiteral(": нет подписи (") + joined(missing) + u')');
        if (setting.note) {
            if (const QStringList missing = setting.note->missing(); !missing.isEmpty())
                problems.append(key + QStringLiteral(": нет пояснения (") + joined(missing) + u')');
        }
        // For a choice without options this fires together with the message about missing options
        // below.
        if (!setting.accepts(setting.value))
            problems.append(key + QStringLiteral(": умолчание не подходит к типу"));
        if (setting.kind.type == LMSettingKind::Case::integer && setting.kind.step < 1)
            problems.append(key + QStringLiteral(": шаг меньше 1"));
        // What follows concerns choices only; the other kinds are finished here.
        if (setting.kind.type != LMSettingKind::Case::choice) continue;
        const QList<LMChoice>& choices = setting.kind.choices;
        if (choices.isEmpty()) problems.append(key + QStringLiteral(": нет вариантов"));
        QSet<QString> values;
        for (const LMChoice& choice : choices)
            values.insert(choice.value);
        // The set drops duplicates, so "a", "b", "a" gives 2 values against 3 options. It is
        // reported once, however many repeat.
        if (values.size() != choices.size()) problems.append(key + QStringLiteral(": варианты повторяются"));
        for (const LMChoice& choice : choices) {
            if (const QStringList missing = choice.title.missing(); !missing.isEmpty())
                problems.append(key + u'.' + choice.value + QStringLiteral(": нет подписи (") +
                                joined(missing) + u')');
        }
    }
    return problems;
}

// The match is exact, case included, and takes the two names that raw() writes. Anything else
// gives nothing, not a default edition.
std::optional<LMEdition> LMEdition::fromRaw(QStringView raw) {
    if (raw == u"owner") return LMEdition(owner);
    if (raw == u"store") return LMEdition(store);
    return std::nullopt;
}

QString LMEdition::raw() const {
    return m_value == owner ? QStringLiteral("owner") : QStringLiteral("store");
}

// Gives the case name with its payload in quotes, as in wrongValue("volume"). The payload is a
// setting key, or the suite name for noStore.
QString LMSettingsError::description() const {
    const char* name = kind == Case::undeclared   ? "undeclared"
                       : kind == Case::wrongValue ? "wrongValue"
                                                  : "noStore";
    return QLatin1String(name) + QStringLiteral("(\"") + payload + QStringLiteral("\")");
}

// Empty when the failure is a plain text, so a caller can tell a typed error from a file message.
std::optional<LMSettingsError> LMSettingsFailure::error() const {
    if (const LMSettingsError* error = std::get_if<LMSettingsError>(&m_failure)) return *error;
    return std::nullopt;
}

QString LMSettingsFailure::description() const {
    if (const LMSettingsError* error = std::get_if<LMSettingsError>(&m_failure)) return error->description();
    // std::get throws on a type mismatch, so this relies on the failure holding either an error or
    // a text.
    return std::get<QString>(m_failure);
}
