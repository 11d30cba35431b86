/*
 * Collects this computer's setup into one JSON text, reads such a text back, and merges it into
 * the settings, keyring and environment index of another computer. make() stops at the first
 * keyring failure, so the text it returns has no secret left out for that reason. parse() checks
 * the kinds of the members before it hands out a bundle, and apply() adds the entries that are
 * absent. Both sides rely on the same form: a place's secret is keyed by upperUuid() of its id,
 * and environment values travel as Base64. Within apply() the password comes first, because its
 * failure ends the whole step.
 */
#include "app/keys/TransferBundle.h"

#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/envvault/EnvStore.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString kNoKeychain = TransferBundle::noKeychain();

// The keyring's text for `account`: none when there is no such item or it is not UTF-8; a failure
// when the keyring could not answer at all (locked, or no keyring running).
Result<std::optional<QString>> secretText(const QString& account) {
    const SecretStore::Lookup found = Keychain::lookup(account);
    if (found.error) return Result<std::optional<QString>>::failure(kNoKeychain);
    if (!found.value) return std::optional<QString>();
    const QString text = QString::fromUtf8(*found.value);
    // The round trip detects bytes that are not UTF-8: fromUtf8() turns a lone FF into a
    // replacement character, which encodes back as EF BF BD and so differs.
    if (text.toUtf8() != *found.value) return std::optional<QString>();
    return std::optional<QString>(text);
}

// A member that may be missing or null: none inside then. A member of another kind fails.
template <typename T, typename Read>
std::optional<std::optional<T>> optionalMember(const QJsonObject& object, const char* key, Read read) {
    const QJsonValue value = object.value(QLatin1String(key));
    // The outer optional is the verdict and the inner one the value: null gives a filled outer
    // with nothing inside, while a number where text is read gives an empty outer.
    if (value.isUndefined() || value.isNull()) return std::optional<T>();
    std::optional<T> read_ = read(value);
    if (!read_) return std::nullopt;
    return std::optional<T>(std::move(*read_));
}

std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// One unreadable item fails the whole list, so a caller never gets a shortened one. An empty array
// is valid and gives an empty list.
template <typename T, typename Read> std::optional<QList<T>> list(const QJsonValue& value, Read read) {
    if (!value.isArray()) return std::nullopt;
    QList<T> items;
    for (const QJsonValue& item : value.toArray()) {
        std::optional<T> one = read(item);
        if (!one) return std::nullopt;
        items.append(std::move(*one));
    }
    return items;
}

std::optional<TransferBundle::EnvItem> envItem(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<EnvEntry> entry = envEntryFromJson(object.value(QLatin1String("entry")));
    const std::optional<QString> data = text(object.value(QLatin1String("data")));
    if (!entry || !data) return std::nullopt;
    // The strict option makes a stray character fail the item; by default such characters are
    // skipped and the bytes would come out altered. An empty text decodes to no bytes and passes
    // here, and storable() turns it down later.
    const auto decoded =
        QByteArray::fromBase64Encoding(data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 would map other characters onto Base64 ones.
    if (!decoded || QString::fromLatin1(data->toLatin1()) != *data) return std::nullopt;
    return TransferBundle::EnvItem{std::move(*entry), *decoded};
}

template <typename T> QJsonArray array(const QList<T>& items) {
    QJsonArray out;
    for (const T& item : items)
        out.append(toJson(item));
    return out;
}

// Whether the vault itself would keep this key: the index holds only valid names with a value.
bool storable(const TransferBundle::EnvItem& item) {
    // The upper bound is inclusive: a value of exactly kMaxValueBytes is kept, one byte more is
    // not.
    return EnvStore::validName(item.entry.name) && !item.data.isEmpty() &&
           item.data.size() <= EnvStore::kMaxValueBytes;
}

} // namespace

Result<QString> TransferBundle::make(const QString& phrase) {
    // One copy serves the whole bundle, so the places, their secrets and the sources come from the
    // same state.
    const Settings settings = Engine::shared().settings();
    QJsonObject secrets;
    for (const Place& place : settings.places) {
        const Result<std::optional<QString>> secret = secretText(CloudKeys::account(place.id));
        // Only a keyring that could not answer ends the bundle. A place that merely has no secret
        // still travels, without an entry under its id.
        if (!secret) return Result<QString>::failure(secret.error());
        if (*secret) secrets.insert(upperUuid(place.id), **secret);
    }

    // The chat id is written even when empty. parse() then yields an empty text instead of none,
    // and apply() at most puts it over another empty one.
    QJsonObject bundle{{QStringLiteral("v"), 1},
                       {QStringLiteral("phrase"), phrase},
                       {QStringLiteral("places"), array(settings.places)},
                       {QStringLiteral("secrets"), secrets},
                       {QStringLiteral("sources"), array(settings.sources)},
                       {QStringLiteral("telegramChatId"), settings.telegramChatId}};
    for (const auto& [key, account] : {std::pair{"github", KeychainAccount::gitHubToken},
                                       std::pair{"telegram", KeychainAccount::telegramToken}}) {
        const Result<std::optional<QString>> token = secretText(account);
        if (!token) return Result<QString>::failure(token.error());
        // An absent token leaves its key out, which optionalMember() reads back as none.
        if (*token) bundle.insert(QLatin1String(key), **token);
    }

    QJsonArray env;
    for (const EnvEntry& entry : EnvStore::load()) {
        // The raw bytes are read here, not through secretText(), so a value that is not UTF-8
        // survives: the bytes 00 FF travel as "AP8=".
        const SecretStore::Lookup value = Keychain::lookup(EnvStore::account(entry.name));
        if (value.error) return Result<QString>::failure(kNoKeychain);
        // An index entry whose value is gone from the keyring has nothing to carry and is left
        // out.
        if (!value.value) continue;
        env.append(QJsonObject{{QStringLiteral("entry"), toJson(entry)},
                               {QStringLiteral("data"), QString::fromLatin1(value.value->toBase64())}});
    }
    bundle.insert(QStringLiteral("env"), env);

    const QByteArray json = Json::write(bundle, Json::Compact);
    // The object always has members, so an empty result can only mean that writing it failed.
    if (json.isEmpty()) return Result<QString>::failure(QStringLiteral("json"));
    return QString::fromUtf8(json);
}

std::optional<TransferBundle> TransferBundle::parse(const QString& input) {
    // The very first character decides: even a blank before the brace makes the text no bundle.
    if (!input.startsWith(QLatin1Char('{'))) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue version = object.value(QLatin1String("v"));
    // toInteger() gives 0 for a number with a fraction, so 1.5 is compared with 0 and refused,
    // while 1 equals itself and passes.
    if (!version.isDouble() || version.toDouble() != double(version.toInteger())) return std::nullopt;
    const std::optional<QString> phrase = text(object.value(QLatin1String("phrase")));
    std::optional<QList<Place>> places = list<Place>(object.value(QLatin1String("places")), placeFromJson);
    std::optional<QList<Source>> sources =
        list<Source>(object.value(QLatin1String("sources")), sourceFromJson);
    const QJsonValue secretsValue = object.value(QLatin1String("secrets"));
    // These four must be present and of the right kind, though the lists and the secrets may be
    // empty.
    if (!phrase || !places || !sources || !secretsValue.isObject()) return std::nullopt;

    TransferBundle bundle;
    bundle.phrase = *phrase;
    bundle.places = std::move(*places);
    bundle.sources = std::move(*sources);
    const QJsonObject secrets = secretsValue.toObject();
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        // The key is kept as written, so apply() finds a secret only when the id text has the form
        // upperUuid() gives.
        bundle.secrets.insert(it.key(), it.value().toString());
    }

    auto github = optionalMember<QString>(object, "github", text);
    auto telegram = optionalMember<QString>(object, "telegram", text);
    auto chatId = optionalMember<QString>(object, "telegramChatId", text);
    auto env = optionalMember<QList<EnvItem>>(object, "env",
                                              [](const QJsonValue& v) { return list<EnvItem>(v, envItem); });
    if (!github || !telegram || !chatId || !env) return std::nullopt;
    bundle.github = std::move(*github);
    bundle.telegram = std::move(*telegram);
    bundle.telegramChatId = std::move(*chatId);
    bundle.env = std::move(*env);
    return bundle;
}

std::optional<QString> TransferBundle::apply() const {
    Engine& engine = Engine::shared();
    // Without the repository password nothing else is of use; stopping here also lets a second
    // attempt give the places their secrets, which it would skip once the places were there.
    if (std::optional<QString> failed = engine.usePassword(phrase)) return failed;

    // Taken by value, because the copy is altered below while the bundle stays as parsed.
    for (Place place : places) {
        // Read anew at each turn, so a place added by an earlier turn counts as present.
        const QList<Place>& current = engine.settings().places;
        if (std::any_of(current.begin(), current.end(), [&](const Place& p) { return p.id == place.id; }))
            continue;
        // The secret goes in before the place joins the settings, so whoever sees the new place
        // can already look it up.
        if (const auto secret = secrets.constFind(upperUuid(place.id)); secret != secrets.constEnd())
            (void)Keychain::set(*secret, CloudKeys::account(place.id));
        // These two describe the place as the other computer knew it, so here it starts
        // uninitialized and without an error.
        place.initialized = false;
        place.lastError.reset();
        Settings changed = engine.settings();
        changed.places.append(place);
        engine.setSettings(changed);
    }

    for (const Source& source : sources) {
        // Folders are matched by path: one that does not exist here is left out, and one already
        // listed keeps its own entry.
        if (!QFileInfo::exists(source.path)) continue;
        const QList<Source>& current = engine.settings().sources;
        if (std::any_of(current.begin(), current.end(),
                        [&](const Source& s) { return s.path == source.path; }))
            continue;
        Settings changed = engine.settings();
        changed.sources.append(source);
        engine.setSettings(changed);
    }

    for (const auto& [token, account] : {std::pair{&github, KeychainAccount::gitHubToken},
                                         std::pair{&telegram, KeychainAccount::telegramToken}}) {
        // The loop variable points at the optional, so one star tests for a token and two give its
        // text. A token found here is not overwritten.
        if (*token && !Keychain::getData(account)) (void)Keychain::set(**token, account);
    }
    if (telegramChatId && engine.settings().telegramChatId.isEmpty()) {
        Settings changed = engine.settings();
        changed.telegramChatId = *telegramChatId;
        engine.setSettings(changed);
    }

    // Under the index's lock, so that an import running meanwhile loses nothing. Without the lock,
    // or with an index that cannot be read, saving would replace what nobody read: leave it.
    std::optional<EnvStore::Writer> writer = EnvStore::Writer::begin();
    if (!writer) return std::nullopt;
    writer->reportRecovery();
    QList<EnvEntry>& entries = writer->entries();
    // A bundle without this member is treated as one with an empty list.
    for (const EnvItem& item : env.value_or(QList<EnvItem>())) {
        const QString& name = item.entry.name;
        // The list grows inside the loop, so of two items with the same name the second is skipped
        // once the first was added.
        if (std::any_of(entries.begin(), entries.end(), [&](const EnvEntry& e) { return e.name == name; }))
            continue;
        // The value is stored before its entry is listed, so a refused write leaves no entry
        // without a value.
        if (!storable(item) || !Keychain::setData(item.data, EnvStore::account(name))) continue;
        entries.append(item.entry);
    }
    (void)writer->save();
    return std::nullopt;
}
