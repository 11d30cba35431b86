// The gateway's replies to the assistant and the boost client, and the answer line taken off a model's
// answer: no more models and services than the reply lists, every service a chat service with its
// key's name, a failed boost always says why and a good one never does, and a reply is never empty
// nor left in the body.
#include "kit/gateway/AI.h"
#include "kit/gateway/Boost.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    const QList<LMAIModel> models = LMAI::parseModels(value);
    FUZZ_CHECK(models.size() <= value.toObject().value(QStringLiteral("models")).toArray().size());
    const QList<LMAIService> services = LMAI::parseServices(value);
    FUZZ_CHECK(services.size() <= value.toObject().value(QStringLiteral("list")).toArray().size());
    for (const LMAIService& service : services)
        FUZZ_CHECK(LMAI::chatServices.contains(service.id) && !service.varName.isNull());
    const LMBoostResult result = LMBoost::parse(document.object());
    FUZZ_CHECK(result.ok ? result.error.isEmpty() : !result.error.isEmpty());

    const QString answer = Fuzz::text(data, size);
    const LMAI::Split split = LMAI::split(answer);
    if (split.answer) {
        FUZZ_CHECK(!split.answer->isEmpty());
        FUZZ_CHECK(split.body == split.body.trimmed());
        FUZZ_CHECK(split.body.size() < answer.size());
    } else {
        FUZZ_CHECK(split.body == answer || split.body == split.body.trimmed());
    }
    return 0;
}
