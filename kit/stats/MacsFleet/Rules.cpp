/*
 * Derives alert events and node cards from loosely typed JSON records. events() walks the nodes,
 * the UPS flag, the cash-desk records and the journal in that order, appends what each rule
 * yields, then sorts and cuts the list; cards() makes its own pass over the nodes. Both treat
 * index 0 as the local machine, which is never reported silent or shown offline. Wrong or missing
 * values become 0 or empty text through the small readers, and the rules are written so that such
 * values mostly raise nothing.
 */
#include "kit/stats/MacsFleet.h"

#include "platform/Clock.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LMMacs {

namespace {

const QString kSilentId = QStringLiteral("silent:");

std::optional<QString> text(const Record& r, const char* key) {
    const QJsonValue v = r.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

double field(const Record& r, const char* key) {
    return num(r.value(QLatin1String(key)));
}

// Converting an out-of-range double to an integer is undefined in C++, so the bounds come first.
// 2^63 is exact as a double while the largest qint64 is not, hence the comparison with `>=`
// against the literal.
qint64 saturated(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// The first `count` characters as a person counts them: a letter with its marks, an emoji, a flag.
QString prefix(const QString& s, int count) {
    // A character takes at least one UTF-16 unit, so a text with no more units than `count` cannot
    // need cutting.
    if (s.size() <= count) return s;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` characters: five flags are 20 units but 5 characters, so
        // with a count of 10 they come back whole.
        if (next < 0) return s;
        end = next;
    }
    return s.left(end);
}

QJsonObject event(const QString& id, const char* level, const char* kind, double t, const QString& mac,
                  qint64 n, qint64 limit, const QString& text) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("level"), QLatin1String(level)},
                       {QStringLiteral("kind"), QLatin1String(kind)},
                       {QStringLiteral("t"), t},
                       {QStringLiteral("mac"), mac},
                       {QStringLiteral("n"), n},
                       {QStringLiteral("limit"), limit},
                       {QStringLiteral("text"), text}};
}

// Lower sorts first; an unknown level would go last.
int levelOrder(const QString& level) {
    if (level == QLatin1String("now")) return 0;
    if (level == QLatin1String("mark")) return 1;
    if (level == QLatin1String("quiet")) return 2;
    return 3;
}

} // namespace

Inputs::Inputs()
    : now(double(Clock::shared().now().toMSecsSinceEpoch())) {}

double num(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        // The C locale keeps the result independent of the machine's language settings.
        const double d = QLocale::c().toDouble(value.toString(), &ok);
        return ok ? d : 0;
    }
    return 0;
}

QString realText(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan")
               : value < 0       ? QStringLiteral("-inf")
                                 : QStringLiteral("inf");
    // Samples: 5 gives "5.0", 0 gives "0.0", 1e16 gives "1e+16". Zero is kept out of the exponent
    // branch although it is below 1e-4.
    const double magnitude = std::abs(value);
    // Plain digits in the range people read; exponents beyond it.
    if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4))
        return QString::number(value, 'e', QLocale::FloatingPointShortest);
    QString out = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!out.contains(QLatin1Char('.'))) out += QStringLiteral(".0");
    return out;
}

std::optional<QString> idText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Qt keeps what was written as a whole number within 64 bits as an integer.
        const QVariant v = value.toVariant();
        // Integers skip the double path, so 7 gives "7" rather than "7.0", and large ids keep
        // every digit.
        if (v.metaType().id() == QMetaType::LongLong || v.metaType().id() == QMetaType::Int)
            return QString::number(v.toLongLong());
        return realText(value.toDouble());
    }
    case QJsonValue::Array:
        return QString::fromUtf8(Json::write(value.toArray(), Json::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(Json::write(value.toObject(), Json::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

QString kind(const QString& name) {
    const QString lower = name.toLower();
    // Must be tested before "mac", since "MacBook" contains both.
    if (lower.contains(QLatin1String("book"))) return QStringLiteral("laptop");
    if (lower.contains(QLatin1String("mac"))) return QStringLiteral("desktop");
    return QStringLiteral("pc");
}

bool upsOnBattery(const QString& pmset) {
    const QStringList lines = pmset.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return !lines.isEmpty() && lines.front().contains(QLatin1String("'UPS Power'"));
}

QVector<QJsonObject> events(const Inputs& in) {
    QVector<QJsonObject> out;
    const double now = in.now;
    const double silentMs = silentMin * 60000.0;

    for (qsizetype i = 0; i < in.nodes.size(); ++i) {
        const Record& node = in.nodes[i];
        const QString name = text(node, "name").value_or(text(node, "id").value_or(QString()));
        // Event ids accept an id of any type while the shown name takes only texts: id 7 with name
        // "Mini" gives "silent:7" and mac "Mini".
        const QString part = idText(node.value(QLatin1String("id"))).value_or(name);
        const double seen = field(node, "seen");
        // A `seen` of 0 means no known time and raises nothing. The event is dated at the moment
        // the limit was passed, so its time stays the same from run to run: seen 20.5 minutes ago
        // gives n = 20 and a time 5.5 minutes ago.
        if (i != 0 && seen > 0 && now - seen > silentMs)
            out.append(event(kSilentId + part, "now", "silent", seen + silentMs, name,
                             saturated((now - seen) / 60000), 0, QString()));
        const double free = field(node, "diskFreeGB");
        // Another node's figure counts only while it is online, as an old one may no longer hold.
        // A missing figure reads as 0 and is not taken for a full disk.
        if ((i == 0 || now - seen < onlineMs) && free > 0 && free < in.diskMinGB)
            out.append(event(QStringLiteral("disk:") + part, "now", "disk", i == 0 ? now : seen, name,
                             saturated(std::round(free)), saturated(in.diskMinGB), QString()));
    }

    if (in.upsOnBattery) {
        const std::optional<QString> first =
            in.nodes.isEmpty() ? std::nullopt : text(in.nodes.front(), "name");
        out.append(
            event(QStringLiteral("ups"), "now", "ups", now, first.value_or(in.hostName), 0, 0, QString()));
    }

    for (const Record& r : in.kassa) {
        const double decided = field(r, "decidedAt");
        // The decision time wins over the record's own, so an old request decided an hour ago
        // still counts as recent.
        const double t = decided > 0 ? decided : field(r, "t");
        // A record without either time has t = 0 and drops out as too old. The negated form also
        // drops NaN, which a plain `>=` would let through.
        if (!(now - t < dayMs)) continue;
        const QString status = text(r, "status").value_or(QString());
        const QString what = prefix(text(r, "what").value_or(QString()), 160);
        const double usd = field(r, "usd");
        const QString id =
            QStringLiteral("kassa:") + idText(r.value(QLatin1String("id"))).value_or(realText(t));
        // Rounded up so that a small sum does not show as 0: 0.2 gives 1.
        const qint64 n = saturated(std::ceil(usd));
        // A refusal is reported whatever the sum; the two approving statuses need a sum above 0,
        // and any other status yields nothing.
        if (status == QStringLiteral("отклонено"))
            out.append(event(id, "now", "kassaNo", t, QString(), n, 0, what));
        else if ((status == QStringLiteral("одобрено") || status == QStringLiteral("авто")) && usd > 0)
            out.append(event(id, "mark", "kassa", t, QString(), n, 0, what));
    }

    // Takes the newest 30, since the journal is oldest first: 45 records give indexes 15 to 44,
    // and 12 start at 0. Records skipped below still use up places among the 30.
    for (qsizetype i = std::max<qsizetype>(0, in.journal.size() - 30); i < in.journal.size(); ++i) {
        const Record& r = in.journal[i];
        const double t = field(r, "t");
        const QString what = prefix(text(r, "what").value_or(QString()), 160);
        if (!(now - t < dayMs) || what.isEmpty()) continue;
        const QString id = QStringLiteral("j:") + idText(r.value(QLatin1String("id"))).value_or(realText(t));
        if (text(r, "kind") == QStringLiteral("error")) {
            // Cut separately from `what`, so a long description cannot push the reason out.
            const QString why = prefix(text(r, "why").value_or(QString()), 160);
            out.append(event(id, "mark", "dazError", t, QString(), 0, 0,
                             why.isEmpty() ? what : what + QStringLiteral(" — ") + why));
        } else {
            out.append(event(id, "quiet", "work", t, QString(), 0, 0, what));
        }
    }

    // Stability keeps the order of appending for equal level and time, so repeated runs on the
    // same inputs give the same list.
    std::stable_sort(out.begin(), out.end(), [](const QJsonObject& a, const QJsonObject& b) {
        const int la = levelOrder(a.value(QLatin1String("level")).toString());
        const int lb = levelOrder(b.value(QLatin1String("level")).toString());
        if (la != lb) return la < lb;
        return a.value(QLatin1String("t")).toDouble() > b.value(QLatin1String("t")).toDouble();
    });
    // Cutting after the sort drops the oldest events of the least urgent level first.
    if (out.size() > maxEvents) out.resize(maxEvents);
    return out;
}

QVector<QJsonObject> cards(const QVector<Record>& nodes, double now) {
    QVector<QJsonObject> out;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const Record& node = nodes[i];
        const std::optional<QString> id = text(node, "id");
        // Stricter than events(): a numeric id gets no card, though it can still raise events.
        if (!id || id->isEmpty()) continue;
        const QString name = text(node, "name").value_or(*id);
        const double seen = field(node, "seen");
        // Goes by the position in `nodes`, not among the cards, so when the first node has no card
        // no other node takes its place.
        const bool me = i == 0;
        qint64 minutes = 0;
        // A `seen` ahead of `now`, as with clocks that disagree, would give negative minutes; it
        // is held at 0.
        if (!me && seen > 0) minutes = std::max<qint64>(0, saturated((now - seen) / 60000));

        qint64 tasks = 0;
        QStringList titles;
        const QJsonValue active = node.value(QLatin1String("zev")).toObject().value(QLatin1String("active"));
        // A list with anything but dictionaries in it is not the task list.
        const QJsonArray list = active.toArray();
        // An empty list passes too, giving 0 tasks without falling back to "doing".
        const bool zev =
            node.value(QLatin1String("zev")).isObject() && active.isArray() &&
            std::all_of(list.begin(), list.end(), [](const QJsonValue& e) { return e.isObject(); });
        if (zev) {
            for (const QJsonValue& entry : list) {
                const QJsonObject task = entry.toObject();
                const QJsonValue s = task.value(QLatin1String("s"));
                // Only a text other than "working" excludes a task; a missing or non-text state
                // counts as working.
                if (s.isString() && s.toString() != QLatin1String("working")) continue;
                // Counted before the title is looked at, so three tasks with one untitled give
                // tasks = 3 and two titles.
                ++tasks;
                if (const QJsonValue t = task.value(QLatin1String("t")); t.isString())
                    titles.append(t.toString());
            }
        } else {
            for (const QJsonValue& entry : node.value(QLatin1String("doing")).toArray())
                if (entry.isString()) titles.append(entry.toString());
            tasks = titles.size();
        }
        // Shows at most three titles, while `tasks` keeps the full count.
        QJsonArray doing;
        for (qsizetype k = 0; k < std::min<qsizetype>(3, titles.size()); ++k)
            doing.append(prefix(titles[k], 120));
        // Only an explicit false turns tasks away; absent or non-boolean values read as true.
        const QJsonValue accepts = node.value(QLatin1String("acceptsTasks"));

        out.append(QJsonObject{
            {QStringLiteral("id"), *id},
            {QStringLiteral("name"), name},
            {QStringLiteral("me"), me},
            {QStringLiteral("online"), me || (seen > 0 && now - seen < onlineMs)},
            {QStringLiteral("minutes"), minutes},
            {QStringLiteral("seen"), seen},
            {QStringLiteral("role"), text(node, "role").value_or(QString())},
            {QStringLiteral("kind"), kind(name)},
            {QStringLiteral("diskFreeGB"), saturated(std::round(field(node, "diskFreeGB")))},
            {QStringLiteral("tasks"), tasks},
            {QStringLiteral("doing"), doing},
            {QStringLiteral("version"), text(node, "version").value_or(QString())},
            {QStringLiteral("accepts"), accepts.isBool() ? accepts.toBool() : true},
        });
    }
    return out;
}

} // namespace LMMacs
