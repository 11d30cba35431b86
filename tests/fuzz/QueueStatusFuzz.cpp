// A status reply or stream event as the queue board reads it: a snapshot, when there is one, keeps
// notes and questions within their lengths, counts its items when the reply gives no total, and
// survives the cache coding.
#include "kit/gateway/QueueLive.h"
#include "platform/Text.h"
#include "tests/fuzz/QueueFuzz.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray reply = Fuzz::bytes(data, size);
    const std::optional<LMQueueSnapshot> snapshot = LMQueueLive::parse(reply);
    if (!snapshot) return 0;
    for (const LMQueueItem& item : snapshot->items) {
        FUZZ_CHECK(Text::graphemeCount(item.note) <= 200);
        FUZZ_CHECK(Text::graphemeCount(item.question) <= 300);
        FUZZ_CHECK(item.boost.has_value() == item.boostPower.has_value());
    }
    if (!QJsonDocument::fromJson(reply).object().contains(QStringLiteral("total")))
        FUZZ_CHECK(snapshot->counts.total == snapshot->items.size());
    QueueFuzz::checkRoundTrip(*snapshot);
    return 0;
}
