/*
 * Turns the JSON of a status reply or a stream event into a snapshot. parse() is strict about the
 * frame and lenient about the fields: broken JSON, a missing `items` array or an item that is not
 * an object refuses the whole, while a field of the wrong type takes its default. Tasks are read
 * before the counts, because a count that was not sent is worked out from them.
 */
#include "kit/gateway/QueueLive.h"

#include "kit/gateway/Gateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// A number as a whole number: fractions cut toward zero, values past 64 bits held at the range's end.
std::optional<qint64> whole(const QJsonValue& value) {
    // Null and text such as "5" give no number, which lets the caller choose its own default.
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    // Whole numbers kept as 64 bits are returned as they are; through a double they could lose
    // digits above 2^53.
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = std::trunc(value.toDouble());
    if (std::isnan(number)) return 0;
    // The bound is 2^63 as a double. It is tested before the cast, which is undefined for values
    // out of range.
    if (number >= 9.2233720368547758e18) return kMax;
    if (number <= -9.2233720368547758e18) return kMin;
    return static_cast<qint64>(number);
}

qint64 add(qint64 a, qint64 b) {
    qint64 sum = 0;
    // A sum can overflow only when both parts have the same sign, so the sign of `a` tells which
    // end was passed.
    if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? kMax : kMin;
    return sum;
}

QString string(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

LMQueueItem item(const QJsonObject& object) {
    LMQueueItem result;
    result.id = string(object, "id");
    result.list = string(object, "list");
    result.title = string(object, "title");
    result.dir = string(object, "dir");
    result.project = string(object, "project");
    result.status = string(object, "status");
    result.account = string(object, "account");
    result.note = LMGateway::firstGraphemes(string(object, "note"), 200);
    result.question = LMGateway::firstGraphemes(string(object, "question"), 300);
    result.runningMin = whole(object.value(QStringLiteral("runningMin"))).value_or(0);
    const QJsonValue started = object.value(QStringLiteral("started"));
    if (started.isDouble()) {
        // Milliseconds since 1970; a date beyond what a date holds is kept at the range's end.
        const double ms = started.toDouble();
        // NaN is tested first because every comparison with it is false. The limits keep llround()
        // within its range; inside them 1500.6 gives 1501.
        const qint64 clamped = std::isnan(ms)  ? 0
                               : ms >= 9.0e15  ? qint64(9e15)
                               : ms <= -9.0e15 ? qint64(-9e15)
                                               : std::llround(ms);
        result.started = QDateTime::fromMSecsSinceEpoch(clamped, Qt::UTC);
    }
    const QJsonValue boost = object.value(QStringLiteral("boost"));
    if (boost.isObject()) {
        // The object's presence is enough, even when it is empty; only a literal true in it sets
        // the power flag.
        result.boost = true;
        const QJsonValue power = boost.toObject().value(QStringLiteral("power"));
        result.boostPower = power.isBool() && power.toBool();
    }
    const QJsonValue yieldTo = object.value(QStringLiteral("yieldTo"));
    if (yieldTo.isString()) result.yieldTo = yieldTo.toString();
    return result;
}

} // namespace

std::optional<LMQueueSnapshot> LMQueueLive::parse(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject top = document.object();
    if (top.isEmpty()) return std::nullopt;
    const QJsonValue items = top.value(QStringLiteral("items"));
    if (!items.isArray()) return std::nullopt;
    LMQueueSnapshot snapshot;
    for (const QJsonValue& value : items.toArray()) {
        // One malformed entry refuses the whole status, so a shortened list is never shown as the
        // full queue.
        if (!value.isObject()) return std::nullopt;
        snapshot.items.append(item(value.toObject()));
    }
    const QJsonValue paused = top.value(QStringLiteral("paused"));
    // A number or a text does not count as paused, only a real true.
    snapshot.paused = paused.isBool() && paused.toBool();

    const QJsonValue countsValue = top.value(QStringLiteral("counts"));
    const QJsonObject counts = countsValue.isObject() ? countsValue.toObject() : QJsonObject();
    // Each key falls back on its own to counting the items.
    const auto n = [&](const char* key) {
        if (const std::optional<qint64> given = whole(counts.value(QLatin1String(key)))) return *given;
        return static_cast<qint64>(
            std::count_if(snapshot.items.cbegin(), snapshot.items.cend(),
                          [key](const LMQueueItem& i) { return i.status == QLatin1String(key); }));
    };
    LMQueueCounts& c = snapshot.counts;
    // With counts {"working": 2} and three items in "verify", the given 2 and the counted 3 make
    // 5.
    c.working = add(n("working"), n("verify"));
    c.queued = n("queued");
    c.needsDecision = n("needsDecision");
    c.failed = add(n("failed"), n("error"));
    c.review = n("review");
    c.done = n("done");
    c.postponed = n("postponed");
    // Read from the top level, not from `counts`, with the number of items as the fallback.
    c.total = whole(top.value(QStringLiteral("total"))).value_or(snapshot.items.size());
    return snapshot;
}
