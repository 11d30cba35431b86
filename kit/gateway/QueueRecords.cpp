#include "kit/gateway/QueueRecords.h"

#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

const QStringList kActive = {QStringLiteral("working"), QStringLiteral("verify"), QStringLiteral("queued"),
                             QStringLiteral("needsDecision")};

} // namespace

bool LMQueueItem::isActive() const {
    return kActive.contains(status);
}

QString LMQueueItem::light() const {
    if (status == QLatin1String("working") || status == QLatin1String("verify"))
        return QStringLiteral("blue");
    if (status == QLatin1String("queued") || status == QLatin1String("postponed"))
        return QStringLiteral("yellow");
    if (status == QLatin1String("needsDecision")) return QStringLiteral("orange");
    if (status == QLatin1String("failed") || status == QLatin1String("error")) return QStringLiteral("red");
    return QStringLiteral("green");
}

qint64 LMQueueCounts::ready() const {
    qint64 sum = 0;
    // Counters come from outside; a sum past the range stays at its end.
    if (__builtin_add_overflow(done, review, &sum)) return std::numeric_limits<qint64>::max();
    return sum;
}

qint64 LMQueueCounts::percent() const {
    if (total == 0) return 0;
    const double value = std::round(static_cast<double>(ready()) * 100.0 / static_cast<double>(total));
    if (!(value > static_cast<double>(std::numeric_limits<qint64>::min())))
        return std::numeric_limits<qint64>::min();
    if (!(value < static_cast<double>(std::numeric_limits<qint64>::max())))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(value);
}

qint64 LMQueueCounts::count(const QString& light) const {
    if (light == QLatin1String("blue")) return working;
    if (light == QLatin1String("yellow")) return queued;
    if (light == QLatin1String("orange")) return needsDecision;
    if (light == QLatin1String("red")) return failed;
    if (light == QLatin1String("green")) return ready();
    return 0;
}

QList<LMQueueItem> LMQueueSnapshot::active() const {
    QList<LMQueueItem> result;
    for (const LMQueueItem& item : items)
        if (item.isActive()) result.append(item);
    return result;
}

QList<LMQueueItem> LMQueueSnapshot::decisions() const {
    QList<LMQueueItem> result;
    for (const LMQueueItem& item : items)
        if (item.status == QLatin1String("needsDecision")) result.append(item);
    return result;
}

namespace LMQueueCache {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 kReferenceSeconds = 978'307'200;

const char* const kCounters[] = {"working", "queued", "needsDecision", "failed",
                                 "review",  "done",   "postponed",     "total"};

qint64* counter(LMQueueCounts& counts, int index) {
    qint64* const fields[] = {&counts.working, &counts.queued, &counts.needsDecision, &counts.failed,
                              &counts.review,  &counts.done,   &counts.postponed,     &counts.total};
    return fields[index];
}

QString* text(LMQueueItem& item, int index) {
    QString* const fields[] = {&item.id,     &item.list,    &item.title, &item.dir,     &item.project,
                               &item.status, &item.account, &item.note,  &item.question};
    return fields[index];
}

const char* const kTexts[] = {"id",     "list",    "title", "dir",     "project",
                              "status", "account", "note",  "question"};

// A whole number that a 64-bit integer holds; a fraction or a string is the wrong type.
std::optional<qint64> integer(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != std::trunc(number) || !(number >= -9.2233720368547758e18 && number < 9.2233720368547758e18))
        return std::nullopt;
    return static_cast<qint64>(number);
}

// A key that may be left out: absent or null gives nothing; present with another type fails.
template <typename T, typename Read>
bool optional(const QJsonObject& object, const char* key, std::optional<T>& out, Read read) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return true;
    std::optional<T> read_ = read(value);
    if (!read_) return false;
    out = std::move(read_);
    return true;
}

std::optional<LMQueueItem> item(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    LMQueueItem result;
    for (int i = 0; i < 9; ++i) {
        const QJsonValue field = object.value(QLatin1String(kTexts[i]));
        if (!field.isString()) return std::nullopt;
        *text(result, i) = field.toString();
    }
    const std::optional<qint64> minutes = integer(object.value(QLatin1String("runningMin")));
    if (!minutes) return std::nullopt;
    result.runningMin = *minutes;
    const auto asBool = [](const QJsonValue& v) {
        return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
    };
    const auto asDate = [](const QJsonValue& v) -> std::optional<QDateTime> {
        if (!v.isDouble()) return std::nullopt;
        const double ms = (v.toDouble() + static_cast<double>(kReferenceSeconds)) * 1000.0;
        if (!(std::abs(ms) < 9.0e18)) return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(std::llround(ms), Qt::UTC);
    };
    const auto asText = [](const QJsonValue& v) {
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    if (!optional(object, "started", result.started, asDate) ||
        !optional(object, "boost", result.boost, asBool) ||
        !optional(object, "boostPower", result.boostPower, asBool) ||
        !optional(object, "yieldTo", result.yieldTo, asText))
        return std::nullopt;
    return result;
}

} // namespace

QByteArray encode(const LMQueueSnapshot& snapshot) {
    QJsonObject counts;
    LMQueueCounts copy = snapshot.counts;
    for (int i = 0; i < 8; ++i)
        counts.insert(QLatin1String(kCounters[i]), *counter(copy, i));
    QJsonArray items;
    for (LMQueueItem item : snapshot.items) {
        QJsonObject object;
        for (int i = 0; i < 9; ++i)
            object.insert(QLatin1String(kTexts[i]), *text(item, i));
        object.insert(QStringLiteral("runningMin"), item.runningMin);
        if (item.started)
            object.insert(QStringLiteral("started"),
                          static_cast<double>(item.started->toMSecsSinceEpoch()) / 1000.0 -
                              static_cast<double>(kReferenceSeconds));
        if (item.boost) object.insert(QStringLiteral("boost"), *item.boost);
        if (item.boostPower) object.insert(QStringLiteral("boostPower"), *item.boostPower);
        if (item.yieldTo) object.insert(QStringLiteral("yieldTo"), *item.yieldTo);
        items.append(object);
    }
    QJsonObject top;
    top.insert(QStringLiteral("counts"), counts);
    top.insert(QStringLiteral("items"), items);
    top.insert(QStringLiteral("paused"), snapshot.paused);
    return Json::write(top, Json::Compact);
}

std::optional<LMQueueSnapshot> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue counts = top.value(QStringLiteral("counts"));
    const QJsonValue items = top.value(QStringLiteral("items"));
    const QJsonValue paused = top.value(QStringLiteral("paused"));
    if (!counts.isObject() || !items.isArray() || !paused.isBool()) return std::nullopt;
    LMQueueSnapshot result;
    const QJsonObject countsObject = counts.toObject();
    for (int i = 0; i < 8; ++i) {
        const std::optional<qint64> value = integer(countsObject.value(QLatin1String(kCounters[i])));
        if (!value) return std::nullopt;
        *counter(result.counts, i) = *value;
    }
    for (const QJsonValue& value : items.toArray()) {
        std::optional<LMQueueItem> one = item(value);
        if (!one) return std::nullopt;
        result.items.append(std::move(*one));
    }
    result.paused = paused.toBool();
    return result;
}

} // namespace LMQueueCache
