/*
 * Turns the run's records into JSON and back, and answers which phases are final and which step is
 * current. Writing nests the objects of steps, activity and log lines into that of the state.
 * Reading mirrors this with a Reader for each object: the fields are read in a row with no checks
 * between, and a single ok at the end decides whether the record is returned at all. A failure in
 * a nested record makes its own function return nothing, which in turn fails the state around it.
 */
#include "kit/gateway/Steps.h"

#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

void put(QJsonObject& object, const char* key, const std::optional<double>& value) {
    if (value) object.insert(QLatin1String(key), *value);
}

// Reading one object field by field: the first field that fails fails the object.
class Reader {
public:
    // A value that is no object starts out failed, so the reads that follow change nothing and the
    // caller needs no check of its own.
    explicit Reader(const QJsonValue& value)
        : m_ok(value.isObject())
        , m_object(value.toObject()) {}

    bool ok() const { return m_ok; }

    // A missing field reads as undefined, which is no string, so absence and a wrong type fail
    // alike. After a failure, later reads leave their targets untouched.
    void text(const char* key, QString& into) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!m_ok) return;
        if (!v.isString())
            m_ok = false;
        else
            into = v.toString();
    }
    void number(const char* key, double& into) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!m_ok) return;
        if (!v.isDouble())
            m_ok = false;
        else
            into = v.toDouble();
    }
    void integer(const char* key, qint64& into) {
        const auto v = Json::integer(m_object.value(QLatin1String(key)));
        if (!m_ok) return;
        if (!v)
            m_ok = false;
        else
            into = *v;
    }
    // Absence is no failure here, but a value of another type, such as the text "5", still fails
    // the object.
    void optionalNumber(const char* key, std::optional<double>& into) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!m_ok || v.isUndefined() || v.isNull()) return;
        if (!v.isDouble())
            m_ok = false;
        else
            into = v.toDouble();
    }
    // An empty array is accepted, a missing one fails. Items are appended, so the target has to
    // start out empty.
    template <class T, class Read> void list(const char* key, std::vector<T>& into, Read read) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!m_ok) return;
        if (!v.isArray()) {
            m_ok = false;
            return;
        }
        for (const QJsonValue& item : v.toArray()) {
            std::optional<T> one = read(item);
            if (!one) {
                m_ok = false;
                return;
            }
            into.push_back(std::move(*one));
        }
    }
    template <class T, class Read> void optionalObject(const char* key, std::optional<T>& into, Read read) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!m_ok || v.isUndefined() || v.isNull()) return;
        into = read(v);
        // Absent values have already returned above, so an empty result can only mean that the
        // nested object was bad.
        if (!into) m_ok = false;
    }

private:
    bool m_ok;
    QJsonObject m_object;
};

} // namespace

bool LMStepsState::isFinalPhase(const QString& phase) {
    return phase == QLatin1String("done") || phase == QLatin1String("error") ||
           phase == QLatin1String("stopped");
}

bool LMStepsState::running() const {
    return !LMStepsState::isFinalPhase(phase);
}

// Two passes, so that a step in progress wins over a failed one placed before it: with the
// statuses "error", "now" the second step is returned. The result is a copy.
std::optional<LMStep> LMStepsState::current() const {
    for (const LMStep& s : steps)
        if (s.status == QLatin1String("now")) return s;
    for (const LMStep& s : steps)
        if (s.status == QLatin1String("error")) return s;
    return std::nullopt;
}

namespace LMStepsJson {

QJsonObject object(const LMStep& step) {
    QJsonObject o{{QStringLiteral("id"), step.id},
                  {QStringLiteral("title"), step.title},
                  {QStringLiteral("detail"), step.detail},
                  {QStringLiteral("status"), step.status}};
    put(o, "start", step.start);
    put(o, "end", step.end);
    return o;
}

QJsonObject object(const LMStepActivity& activity) {
    return {{QStringLiteral("title"), activity.title},
            {QStringLiteral("start"), activity.start},
            {QStringLiteral("tool"), activity.tool}};
}

QJsonObject object(const LMStepLog& line) {
    return {{QStringLiteral("n"), line.n},
            {QStringLiteral("t"), line.t},
            {QStringLiteral("kind"), line.kind},
            {QStringLiteral("text"), line.text}};
}

QJsonObject object(const LMStepsState& state) {
    QJsonObject o{{QStringLiteral("v"), state.v},
                  {QStringLiteral("source"), state.source},
                  {QStringLiteral("phase"), state.phase},
                  {QStringLiteral("error"), state.error},
                  {QStringLiteral("snooze"), state.snooze}};
    put(o, "percent", state.percent);
    put(o, "started", state.started);
    put(o, "last", state.last);
    put(o, "ended", state.ended);
    // steps and log are written even when empty, because Reader::list fails on a missing array;
    // activity may be left out, as optionalObject accepts that.
    QJsonArray steps;
    for (const LMStep& s : state.steps)
        steps.append(object(s));
    o.insert(QStringLiteral("steps"), steps);
    if (state.activity) o.insert(QStringLiteral("activity"), object(*state.activity));
    QJsonArray log;
    for (const LMStepLog& l : state.log)
        log.append(object(l));
    o.insert(QStringLiteral("log"), log);
    return o;
}

QByteArray write(const LMStepsState& state) {
    return Json::write(object(state), Json::Compact);
}

std::optional<LMStep> step(const QJsonValue& value) {
    Reader r(value);
    LMStep s;
    r.text("id", s.id);
    r.text("title", s.title);
    r.text("detail", s.detail);
    r.text("status", s.status);
    r.optionalNumber("start", s.start);
    r.optionalNumber("end", s.end);
    if (!r.ok()) return std::nullopt;
    return s;
}

std::optional<LMStepActivity> activity(const QJsonValue& value) {
    Reader r(value);
    LMStepActivity a;
    r.text("title", a.title);
    r.number("start", a.start);
    r.text("tool", a.tool);
    if (!r.ok()) return std::nullopt;
    return a;
}

std::optional<LMStepLog> line(const QJsonValue& value) {
    Reader r(value);
    LMStepLog l;
    r.integer("n", l.n);
    r.number("t", l.t);
    r.text("kind", l.kind);
    r.text("text", l.text);
    if (!r.ok()) return std::nullopt;
    return l;
}

// The keys have to match those that object writes. Only types are checked: v, phase and a step's
// status are taken with whatever value they hold.
std::optional<LMStepsState> state(const QJsonValue& value) {
    Reader r(value);
    LMStepsState s;
    r.integer("v", s.v);
    r.text("source", s.source);
    r.text("phase", s.phase);
    r.optionalNumber("percent", s.percent);
    r.optionalNumber("started", s.started);
    r.optionalNumber("last", s.last);
    r.optionalNumber("ended", s.ended);
    r.text("error", s.error);
    r.number("snooze", s.snooze);
    // step, activity and line are the functions above, passed by name; a second overload of one of
    // them would leave the template unable to deduce its type.
    r.list("steps", s.steps, step);
    r.optionalObject("activity", s.activity, activity);
    r.list("log", s.log, line);
    if (!r.ok()) return std::nullopt;
    return s;
}

std::optional<LMStepsState> read(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A document that parses but holds an array at the top gives nothing, just like broken JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return state(document.object());
}

} // namespace LMStepsJson
