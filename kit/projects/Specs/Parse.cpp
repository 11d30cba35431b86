/*
 * Turns JSON from the gateway and the chief's files into the structs the board is built from.
 * Small readers give an empty or zero value for a missing or wrongly typed field, so one bad field
 * doesn't lose its record, while a wrong outer shape rejects the list. For tasks() and chief()
 * that rejection is an unset result, distinct from an empty list, and LMSpecsLive relies on this
 * to decide whether to reuse earlier data. The functions keep no state between calls.
 */
#include "kit/projects/Specs/Parse.h"
#include "kit/gateway/QueueLive.h"

#include "kit/projects/Specs/Chars.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using LMSpecsChars::firstCharacters;

namespace {

QString text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

bool flag(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

// Truncated toward zero; what lies beyond 64 bits is clamped.
qint64 whole(const QJsonObject& o, const char* key) {
    const std::optional<double> v = LMSpecsParse::num(o.value(QLatin1String(key)));
    if (!v || std::isnan(*v)) return 0;
    const double t = std::trunc(*v);
    // As a double this literal is 2^63, one above the largest qint64, so the test must include
    // equality; casting that value would be undefined.
    if (t >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(t);
}

std::optional<QJsonValue> json(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

// The array under `key` when every element is an object.
std::optional<QJsonArray> objects(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray()) return std::nullopt;
    const QJsonArray array = v.toArray();
    // One element of another type rejects the whole array, so callers get a complete list or none.
    // An empty array passes.
    for (const QJsonValue& element : array)
        if (!element.isObject()) return std::nullopt;
    return array;
}

std::optional<QJsonObject> topObject(const QByteArray& bytes) {
    const std::optional<QJsonValue> value = json(bytes);
    if (!value || !value->isObject()) return std::nullopt;
    return value->toObject();
}

} // namespace

std::optional<double> LMSpecsParse::num(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

// Accepts seconds or milliseconds, told apart by size: 1700000000 is below 1e11 and is multiplied
// by 1000, while 1700000000000 is taken as it is. A time in milliseconds before March 1973 would
// therefore be read as seconds. Zero, negative and missing values give none.
std::optional<QDateTime> LMSpecsParse::stamp(const QJsonValue& value) {
    const std::optional<double> v = num(value);
    if (!v || !(*v > 0)) return std::nullopt;
    return moment(*v > 1e11 ? *v : *v * 1000.0);
}

std::optional<QDateTime> LMSpecsParse::moment(double ms) {
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z.
    constexpr qint64 first = -62'135'596'800'000;
    constexpr qint64 last = 253'402'300'799'999;
    // Written as a negation so that NaN fails too. The bound keeps the value well inside 64 bits,
    // which llround needs before the exact range check.
    if (!(std::abs(ms) < 1e16)) return std::nullopt;
    const qint64 whole = std::llround(ms);
    if (whole < first || whole > last) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(whole, Qt::UTC);
}

// Unset when the body is not an object with an `items` array of objects; an empty array gives an
// empty list, which counts as a real answer.
std::optional<std::vector<LMSpecTask>> LMSpecsParse::tasks(const QByteArray& body) {
    const std::optional<QJsonObject> top = topObject(body);
    if (!top) return std::nullopt;
    const std::optional<QJsonArray> items = objects(*top, "items");
    if (!items) return std::nullopt;
    std::vector<LMSpecTask> out;
    out.reserve(size_t(items->size()));
    for (const QJsonValue& element : *items) {
        const QJsonObject o = element.toObject();
        LMSpecTask t;
        t.id = text(o, "id");
        t.title = text(o, "title");
        t.text = firstCharacters(text(o, "text"), 4000);
        t.dir = text(o, "dir");
        t.project = text(o, "project");
        t.status = text(o, "status");
        // A postponed task that waits for the owner gets a status of its own here, so later code
        // needs to look only at the status.
        if (t.status == QLatin1String("postponed") && flag(o, "ownerWait"))
            t.status = QStringLiteral("needsDecision");
        t.account = text(o, "account");
        t.note = firstCharacters(text(o, "note"), 1500);
        t.question = firstCharacters(text(o, "question"), 800);
        t.answer = firstCharacters(text(o, "answer"), 800);
        t.created = stamp(o.value(QLatin1String("created")));
        t.updated = stamp(o.value(QLatin1String("updated")));
        t.finished = stamp(o.value(QLatin1String("finished")));
        t.ms = num(o.value(QLatin1String("ms")));
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::pair<std::vector<LMSpecProgram>, std::optional<QByteArray>>>
LMSpecsParse::chief(const QByteArray& body) {
    const std::optional<QJsonObject> top = topObject(body);
    if (!top) return std::nullopt;
    const std::optional<QJsonArray> programs = objects(*top, "programs");
    if (!programs) return std::nullopt;
    std::vector<LMSpecProgram> out;
    for (const QJsonValue& element : *programs) {
        const QJsonObject o = element.toObject();
        LMSpecProgram p;
        p.code = text(o, "code");
        p.name = text(o, "name");
        p.dir = text(o, "dir");
        p.light = text(o, "light");
        const QJsonValue now = o.value(QLatin1String("now"));
        if (now.isObject()) {
            p.stepNow = text(now.toObject(), "step");
            p.nowStatus = text(now.toObject(), "status");
        }
        const QJsonValue steps = o.value(QLatin1String("steps"));
        if (steps.isArray()) {
            QStringList list;
            // Steps are taken whole or not at all: a list such as ["a", 2] leaves p.steps at its
            // default, not cut to its first entry.
            bool all = true;
            for (const QJsonValue& step : steps.toArray()) {
                if (!step.isString()) {
                    all = false;
                    break;
                }
                list << step.toString();
            }
            if (all) p.steps = list;
        }
        p.percent = whole(o, "percent");
        p.total = whole(o, "total");
        p.done = whole(o, "done");
        p.stopped = flag(o, "stopped");
        out.push_back(std::move(p));
    }
    // Turned back into bytes so that memory() can read it just like the file on disk. An array is
    // passed on too, but memory() accepts only an object and ignores it.
    std::optional<QByteArray> memory;
    const QJsonValue m = top->value(QLatin1String("memory"));
    if (m.isObject())
        memory = QJsonDocument(m.toObject()).toJson(QJsonDocument::Compact);
    else if (m.isArray())
        memory = QJsonDocument(m.toArray()).toJson(QJsonDocument::Compact);
    return std::pair{std::move(out), std::move(memory)};
}

std::vector<LMSpecNote> LMSpecsParse::ownerLog(const QByteArray& bytes) {
    const std::optional<QJsonValue> value = json(bytes);
    if (!value || !value->isArray()) return {};
    const QJsonArray array = value->toArray();
    std::vector<LMSpecNote> out;
    // Checked before any note is made, so a malformed log gives no notes instead of a part of
    // them.
    for (const QJsonValue& element : array)
        if (!element.isObject()) return {};
    for (const QJsonValue& element : array) {
        const QJsonObject o = element.toObject();
        if (text(o, "role") != QLatin1String("owner")) continue;
        out.emplace_back(stamp(o.value(QLatin1String("t"))), text(o, "text"), QStringLiteral("owner"));
    }
    return out;
}

// Bytes that aren't a JSON object leave the input untouched. Otherwise the three fields are
// cleared first, so a missing or malformed list ends up empty and doesn't keep old entries.
void LMSpecsParse::memory(const QByteArray& bytes, LMSpecsInput& input) {
    const std::optional<QJsonObject> top = topObject(bytes);
    if (!top) return;
    input.decisions.clear();
    input.decisionKeys.clear();
    input.stopped.clear();
    if (const std::optional<QJsonArray> decisions = objects(*top, "decisions")) {
        for (const QJsonValue& element : *decisions) {
            const QJsonObject o = element.toObject();
            const QString kind = text(o, "kind") == QLatin1String("stop") ? QStringLiteral("stop")
                                                                          : QStringLiteral("decision");
            input.decisions.emplace_back(stamp(o.value(QLatin1String("t"))), text(o, "text"), kind);
            // Added for each decision, even when the key is empty, so that decisionKeys[i] belongs
            // to decisions[i].
            input.decisionKeys << text(o, "key");
        }
    }
    if (const std::optional<QJsonArray> stopped = objects(*top, "stopped")) {
        for (const QJsonValue& element : *stopped) {
            const QJsonObject o = element.toObject();
            const QJsonValue dir = o.value(QLatin1String("dir"));
            if (!dir.isString()) continue;
            // The folder is normalised as the program codes in LMSpecsLive are, so a lookup needs
            // the same form. An entry without a text `dir` has no key and is skipped above.
            input.stopped.insert(LMQueueLive::norm(dir.toString()), text(o, "why"));
        }
    }
}
