// The transfer bundle's reader on arbitrary text: only text that begins with "{" can be a bundle, and
// a bundle it reads, written out again member by member, reads back as the same bundle.
#include "app/keys/TransferBundle.h"
#include "platform/Json.h"
#include "platform/Uuid.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// A member that the parser reads and the comparison covers has to be written here too, or the
// round trip fails on the first input that sets it.
QByteArray written(const TransferBundle& bundle) {
    QJsonArray places, sources, env;
    for (const Place& place : bundle.places)
        places.append(toJson(place));
    for (const Source& source : bundle.sources)
        sources.append(toJson(source));
    QJsonObject secrets;
    for (auto it = bundle.secrets.begin(); it != bundle.secrets.end(); ++it)
        secrets.insert(it.key(), it.value());
    // The version is always written as 1 rather than taken from the bundle. These five members are
    // written even when empty.
    QJsonObject object{{QStringLiteral("v"), 1},
                       {QStringLiteral("phrase"), bundle.phrase},
                       {QStringLiteral("places"), places},
                       {QStringLiteral("secrets"), secrets},
                       {QStringLiteral("sources"), sources}};
    // Optional members are left out when unset, so an absent value and an empty one stay different
    // in the text.
    if (bundle.github) object.insert(QStringLiteral("github"), *bundle.github);
    if (bundle.telegram) object.insert(QStringLiteral("telegram"), *bundle.telegram);
    if (bundle.telegramChatId) object.insert(QStringLiteral("telegramChatId"), *bundle.telegramChatId);
    // A set but empty list writes "env":[], an unset one writes nothing. Item data can be any
    // bytes, so it travels as base64: 00 01 FF becomes "AAH/".
    if (bundle.env) {
        for (const TransferBundle::EnvItem& item : *bundle.env)
            env.append(QJsonObject{{QStringLiteral("entry"), toJson(item.entry)},
                                   {QStringLiteral("data"), QString::fromLatin1(item.data.toBase64())}});
        object.insert(QStringLiteral("env"), env);
    }
    return Json::write(object, Json::Compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    const std::optional<TransferBundle> bundle = TransferBundle::parse(text);
    // This holds one way only: text that starts with "{" may still be refused, while a single
    // space before the brace must already rule a bundle out.
    if (!text.startsWith(QLatin1Char('{'))) FUZZ_CHECK(!bundle);
    if (!bundle) return 0;
    const QByteArray again = written(*bundle);
    FUZZ_CHECK(!again.isEmpty());
    const std::optional<TransferBundle> reread = TransferBundle::parse(QString::fromUtf8(again));
    // Bundles are compared, not texts, since the input may order or space its members differently.
    FUZZ_CHECK(reread && *reread == *bundle);
    return 0;
}
