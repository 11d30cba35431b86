/*
 * Turns the assistant's event stream into changes of the tracker: JSON lines are parsed, filtered
 * by type, stamped with a time and passed to the handler for streamed pieces, whole messages or
 * tool results. A message's tool calls become steps and entries in open; the results that come
 * later take those entries out again and decide which activity is shown next. Streamed pieces and
 * the whole message after them share streamed and streamLine, so one answer isn't logged twice.
 * Events have to arrive in order, since a result finds its call only once the message that opened
 * it has been handled.
 */
#include "kit/gateway/Steps.h"
#include "kit/gateway/Steps/Text.h"

#include <QJsonDocument>

namespace {

const QString kThinking = QStringLiteral("Думаю…");
const QString kWriting = QStringLiteral("Пишу ответ");

// The content items of an event's message, when they are an array of objects.
std::optional<QJsonArray> contentOf(const QJsonObject& event) {
    const QJsonValue content =
        event.value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    if (!content.isArray()) return std::nullopt;
    const QJsonArray items = content.toArray();
    // One item that is no object rejects the whole array, which lets callers use toObject on the
    // items without checking.
    for (const QJsonValue& item : items)
        if (!item.isObject()) return std::nullopt;
    return items;
}

std::vector<QJsonObject> objects(const QJsonArray& array) {
    std::vector<QJsonObject> out;
    for (const QJsonValue& v : array)
        out.push_back(v.toObject());
    return out;
}

QString textValue(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

void LMSteps::feedLine(const QByteArray& line, std::optional<double> at) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    feed(document.object(), at);
}

// The first event fixes started for good, while last only moves forward: an event stamped earlier
// than the one before leaves it alone, so idle time isn't counted from an older moment.
void LMSteps::touch(double t) {
    if (!started) started = t;
    if (!last || *last <= t) last = t;
}

void LMSteps::feed(const QJsonObject& event, std::optional<double> at) {
    const QJsonValue typeValue = event.value(QLatin1String("type"));
    if (!typeValue.isString()) return;
    const QString type = typeValue.toString();
    static const QSet<QString> known{QStringLiteral("assistant"),    QStringLiteral("user"),
                                     QStringLiteral("system"),       QStringLiteral("result"),
                                     QStringLiteral("stream_event"), QStringLiteral("pending"),
                                     QStringLiteral("error")};
    // Unknown types leave before touch, so they neither start the run nor count as a sign of life.
    if (!known.contains(type)) return;
    // Of the user events only those carrying a tool result go on. The check also proves that
    // results is set, which the dereference further down relies on.
    std::optional<QJsonArray> results;
    if (type == QLatin1String("user")) {
        if (event.value(QLatin1String("isMeta")).toBool(false)) return;
        results = contentOf(event);
        const bool any = results && std::any_of(results->begin(), results->end(), [](const QJsonValue& v) {
                             return v.toObject().value(QLatin1String("type")) == QLatin1String("tool_result");
                         });
        if (!any) return;
    }
    const double t = evTime(event, at);

    if (type == QLatin1String("pending")) {
        const QJsonValue items = event.value(QLatin1String("items"));
        waiting = items.isArray() && !items.toArray().isEmpty();
        if (waiting) {
            touch(t);
            logPush(QStringLiteral("note"), QStringLiteral("Ждёт твоего разрешения"), t);
        }
        return;
    }
    // From here on the event shows that the run goes on, so it also ends a wait for permission.
    touch(t);
    waiting = false;

    if (type == QLatin1String("system")) {
        if (textValue(event, "subtype") == QLatin1String("init")) {
            const QJsonValue model = event.value(QLatin1String("model"));
            logPush(QStringLiteral("note"),
                    QStringLiteral("Старт") +
                        (model.isString() ? QStringLiteral(" · ") + model.toString() : QString()),
                    t);
        }
        // Returning here keeps the phase at thinking: a start notice isn't work yet.
        return;
    }
    // Only the initial phase is replaced, so a final phase set by end isn't turned back into
    // running.
    if (phase == QLatin1String("thinking")) phase = QStringLiteral("running");

    if (type == QLatin1String("stream_event"))
        streamEvent(event, t);
    else if (type == QLatin1String("assistant"))
        assistant(event, t);
    else if (type == QLatin1String("user"))
        toolResults(*results, t);
    else if (type == QLatin1String("result")) {
        if (event.value(QLatin1String("is_error")).toBool(false)) {
            const QJsonValue result = event.value(QLatin1String("result"));
            end(QStringLiteral("error"), result.isString() ? result.toString() : QStringLiteral("Ошибка ИИ"),
                t);
        } else
            end(QStringLiteral("done"), QString(), t);
    } else if (type == QLatin1String("error")) {
        QString text = QStringLiteral("ошибка");
        for (const char* key : {"error", "message"}) {
            const QJsonValue v = event.value(QLatin1String(key));
            if (!v.isString()) continue;
            text = v.toString();
            break;
        }
        end(QStringLiteral("error"), text, t);
    }
}

// Pieces of an answer arrive here ahead of the whole message. A text piece extends the answer's
// log line as long as that line is still the newest; once another line has been logged after it,
// the next piece starts a new one.
void LMSteps::streamEvent(const QJsonObject& event, double t) {
    const QJsonObject delta =
        event.value(QLatin1String("event")).toObject().value(QLatin1String("delta")).toObject();
    const QString piece = textValue(delta, "text");
    if (textValue(delta, "type") == QLatin1String("text_delta") && !piece.isEmpty()) {
        // Only this answer's own line grows: a new answer starts a line of its own.
        if (streamed && streamLine != 0 && !log.empty() && log.back().n == streamLine &&
            log.back().kind == QLatin1String("text"))
            // No line grows past its limit, however long the answer streams.
            log.back().text = LMStepsText::last(log.back().text + piece, 600);
        else if (logPush(QStringLiteral("text"), piece, t))
            streamLine = logSeq;
        streamed = true;
        // While a call is open, its activity stays on show. Otherwise the start of writing already
        // under way is kept, so the duration runs from the first piece and not from the latest.
        if (open.isEmpty()) {
            const double start = activity && activity->title == kWriting ? activity->start : t;
            activity = LMStepActivity{kWriting, start, QString()};
        }
        return;
    }
    // Other stream events mean thinking, but a writing activity has an empty tool and is left
    // standing; only a missing activity or one left over from a call is replaced.
    if (open.isEmpty() && (!activity || !activity->tool.isEmpty()))
        activity = LMStepActivity{kThinking, t, QString()};
}

// Handles a whole message item by item. Both streaming fields are cleared on either way out, so
// the next answer logs its own text.
void LMSteps::assistant(const QJsonObject& event, double t) {
    const std::optional<QJsonArray> content = contentOf(event);
    if (!content || content->isEmpty()) {
        streamed = false;
        streamLine = 0;
        return;
    }
    for (const QJsonValue& value : *content) {
        const QJsonObject item = value.toObject();
        const QString kind = textValue(item, "type");
        if (kind == QLatin1String("text")) {
            const QString text = textValue(item, "text");
            if (one(text).isEmpty()) continue;
            // Text already logged piece by piece isn't logged again, but marks are looked for in
            // either case, since streamEvent doesn't scan its pieces.
            if (!streamed) logPush(QStringLiteral("text"), text, t);
            scanMarks(text, t);
            thinkFirst(t);
        } else if (kind == QLatin1String("thinking")) {
            thinkFirst(t);
        } else if (kind == QLatin1String("tool_use")) {
            const QString name = textValue(item, "name");
            const QJsonObject input = item.value(QLatin1String("input")).toObject();
            const QJsonValue todosValue = input.value(QLatin1String("todos"));
            const QJsonArray todos = todosValue.toArray();
            const bool todoList =
                todosValue.isArray() &&
                std::all_of(todos.begin(), todos.end(), [](const QJsonValue& v) { return v.isObject(); });
            if (name == QLatin1String("TodoWrite") && todoList) {
                fromTodos(objects(todos), t);
                // plan is dereferenced without a test, so fromTodos has to leave it set for
                // whatever list it gets, an empty one included.
                const auto done = std::count_if(plan->begin(), plan->end(), [](const LMStep& s) {
                    return s.status == QLatin1String("done");
                });
                logPush(QStringLiteral("note"), QStringLiteral("План: %1 из %2").arg(done).arg(plan->size()),
                        t);
                continue;
            }
            if (name == QLatin1String("TaskCreate") || name == QLatin1String("TaskUpdate")) {
                if (name == QLatin1String("TaskCreate")) {
                    QString subject;
                    if (input.contains(QLatin1String("subject")))
                        subject = textValue(input, "subject");
                    else
                        subject = textValue(input, "description");
                    tasks.push_back(
                        QJsonObject{{QStringLiteral("subject"), subject},
                                    {QStringLiteral("activeForm"), textValue(input, "activeForm")},
                                    {QStringLiteral("status"), QStringLiteral("pending")}});
                } else {
                    const QJsonValue id = input.value(QLatin1String("taskId"));
                    // The id may be text or a number: 3 becomes "3" and parses, while 2.5 becomes
                    // "2.5", fails toLongLong and changes no task.
                    const QString written = id.isString()   ? id.toString()
                                            : id.isDouble() ? QString::number(id.toDouble(), 'g', 17)
                                                            : QString();
                    bool ok = false;
                    const qint64 number = written.toLongLong(&ok);
                    if (ok && number >= 1 && number <= static_cast<qint64>(tasks.size())) {
                        QJsonObject& task = tasks[static_cast<size_t>(number - 1)];
                        for (const char* key : {"status", "subject"}) {
                            const QJsonValue v = input.value(QLatin1String(key));
                            if (v.isString()) task.insert(QLatin1String(key), v);
                        }
                    }
                }
                // Deleted tasks are left out of this copy only. Ids are places in tasks counted
                // from 1, and removing an entry there would shift them: with task 2 of 3 gone, id
                // 3 would miss its task.
                std::vector<QJsonObject> kept;
                for (const QJsonObject& task : tasks)
                    if (task.value(QLatin1String("status")) != QLatin1String("deleted")) kept.push_back(task);
                fromTodos(kept, t);
                continue;
            }
            const std::optional<ToolInfo> info = toolInfo(name, input);
            if (!info) continue;
            thinkFirst(t);
            const QString step = autoStep(info->group, info->title, info->item, t);
            const QJsonValue idValue = item.value(QLatin1String("id"));
            // The key ties the call to its result, which names it as tool_use_id. A call without a
            // string id gets a key made from seq.
            const QString key = idValue.isString() ? idValue.toString() : QStringLiteral("x%1").arg(seq);
            open.insert(key, Open{step, name, info->act, t});
            // open is a hash and keeps no order; openOrder remembers which call came last, so the
            // two have to be changed together.
            openOrder.append(key);
            activity = LMStepActivity{info->act, t, name};
            logPush(QStringLiteral("tool"), info->act, t);
        }
    }
    streamed = false;
    streamLine = 0;
}

void LMSteps::toolResults(const QJsonArray& content, double t) {
    for (const QJsonValue& value : content) {
        const QJsonObject item = value.toObject();
        if (textValue(item, "type") != QLatin1String("tool_result")) continue;
        const QString key = textValue(item, "tool_use_id");
        // A result whose id matches no open call still gets a log line, only without title and
        // duration.
        const std::optional<Open> call =
            open.contains(key) ? std::optional<Open>(open.take(key)) : std::optional<Open>();
        openOrder.removeAll(key);
        if (call)
            for (Auto& a : autos)
                if (a.id == call->step) a.res = t;
        const QJsonValue body = item.value(QLatin1String("content"));
        QString result;
        if (body.isString())
            result = body.toString();
        else if (body.isArray()) {
            QStringList texts;
            for (const QJsonValue& part : body.toArray())
                if (part.isObject() && part.toObject().value(QLatin1String("text")).isString())
                    texts.append(part.toObject().value(QLatin1String("text")).toString());
            result = texts.join(QLatin1Char(' '));
        }
        const bool failed = item.value(QLatin1String("is_error")).toBool(false);
        QString line = failed ? QStringLiteral("✗ ") : QStringLiteral("✓ ");
        line +=
            call ? call->title + QStringLiteral(" · ") + fmtDur(t - call->start) : QStringLiteral("готово");
        if (!result.isEmpty()) line += QStringLiteral(" — ") + cut(result, 160);
        logPush(failed ? QStringLiteral("err") : QStringLiteral("ok"), line, t);
    }
    // Goes back from the newest call: if A and then B were opened and B has finished, A is shown
    // again with its own start, so its duration isn't reset.
    for (auto it = openOrder.crbegin(); it != openOrder.crend(); ++it) {
        const auto found = open.constFind(*it);
        if (found == open.constEnd()) continue;
        activity = LMStepActivity{found->title, found->start, found->tool};
        return;
    }
    activity = LMStepActivity{kThinking, t, QString()};
}
