/*
 * Sends one chat question to the gateway and turns the streamed reply into a single outcome. chat
 * builds the JSON body, asks for a token and hands the request to a ChatRun. Arriving bytes go
 * through Lines, which cuts them into lines, and parse, which turns a line into an event; ChatRun
 * gathers the events and settles on an answer or a failure when the stream ends. The prompt for
 * the advisor is put together here too, and split later separates the ready reply from the
 * explanation.
 */
#include "kit/gateway/AI.h"

#include "kit/gateway/Gateway.h"
#include "platform/Json.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace LMAI {

// split looks for this same mark in the last line, so the wording here and the pattern there must
// change together.
const QString answerRule =
    QStringLiteral("Если уместно, последней строкой напиши «ОТВЕТ: <что ответить>» — коротко, этим текстом "
                   "ответят задаче.");

namespace {

const QString kNotRunning = QStringLiteral("Tessalab не запущен");

// Ends in a space because advisorPrompt appends the rule directly after it.
const QString kAdvisorOpening = QStringLiteral(
    "Ты — личный помощник владельца. Он НЕ программист: говори по-русски, коротко (3–6 предложений), "
    "простыми словами, без жаргона и без лишней теории. Он спрашивает про вопрос, который ждёт его "
    "решения. Объясни, что это значит, чем грозит «да» и «нет», и дай ясный совет «что сделать». "
    "Опирайся на контекст ниже; не выдумывай факты, которых там нет (если чего-то не знаешь — так и "
    "скажи). Платное, публикацию, удаление и выход в интернет не одобряй вслепую. ");

// The whole stream may run this long; the idle limit is what ends a silent one.
constexpr auto kWholeAnswer = 1h;

// Reports from the event loop rather than on the caller's stack, so done cannot run before the
// code that met the failure has returned.
void failLater(const std::function<void(const LMAIChatResult&)>& done, const QString& text) {
    QTimer::singleShot(0, QCoreApplication::instance(), [done, text] { done(LMDecisions::err(text)); });
}

// One streamed answer; it deletes itself after `done`.
class ChatRun {
public:
    ChatRun(std::function<void(const QString&)> onDelta, std::function<void(const LMAIChatResult&)> done)
        : m_onDelta(std::move(onDelta))
        , m_done(std::move(done)) {}

    // The stream calls keep a bare this. That holds because the run stays on the heap until finish
    // deletes it, and finish is reached only through calls.end.
    void start(Http::Request request) {
        Http::StreamCalls calls;
        calls.head = [this](int status, const Http::Headers&) {
            m_status = status;
            // A refused token is dropped at once; the run itself goes on to finish, which reports
            // the status if no event said more.
            if (status == LMGateway::unauthorized || status == LMGateway::forbidden)
                LMDecisions::clearToken();
            return true;
        };
        m_lines.onLine = [this](const QByteArray& bytes) { line(bytes); };
        calls.chunk = [this](const QByteArray& bytes) { m_lines.feed(bytes); };
        calls.end = [this](const std::optional<QString>& error) { finish(error); };
        m_stream = Http::stream(std::move(request), std::chrono::seconds(idleSeconds), std::move(calls));
    }

private:
    void line(const QByteArray& bytes) {
        const std::optional<LMAIEvent> event = parse(bytes);
        if (!event) return;
        switch (event->kind) {
        case LMAIEvent::Kind::delta:
            // Deltas are pieces, but the listener gets the whole text so far and can simply
            // replace what it shows.
            m_answer += event->text;
            if (m_onDelta) m_onDelta(m_answer);
            break;
        case LMAIEvent::Kind::result:
            m_result = event->text;
            break;
        case LMAIEvent::Kind::error:
            m_error = event->text;
            break;
        }
    }

    // A transport error wins over everything, even a half-received answer. Otherwise an error
    // event beats a result event, a result beats the joined deltas, and the deltas count only
    // under an ok status: a 500 without events becomes «ошибка 500», while an ok stream without
    // events gives an empty answer.
    void finish(const std::optional<QString>& transport) {
        // Ending the handle inside its own call is allowed; nothing is reported after it.
        m_stream.reset();
        if (transport) {
            m_done(LMDecisions::err(kNotRunning));
        } else {
            // A last line without a line end is still in the buffer and may be the result event,
            // so it is flushed before the outcome is chosen.
            m_lines.finish();
            if (m_error)
                m_done(LMDecisions::err(*m_error));
            else if (m_result)
                m_done(*m_result);
            else if (m_status == LMGateway::ok)
                m_done(m_answer);
            else
                m_done(LMDecisions::err(QStringLiteral("ошибка %1").arg(m_status)));
        }
        delete this;
    }

    std::function<void(const QString&)> m_onDelta;
    std::function<void(const LMAIChatResult&)> m_done;
    std::unique_ptr<Http::Stream> m_stream;
    Lines m_lines;
    int m_status = 0;
    QString m_answer;
    // An event with empty text still counts, since finish tests for presence and not for length.
    std::optional<QString> m_result;
    std::optional<QString> m_error;
};

} // namespace

// Handles line ends that are cut between arrivals. With "a\r" and then "\nb\n", the first call
// emits "a" and notes the return; the second skips the leading line feed and emits "b". Without
// the note an extra empty line would come out between them.
void Lines::feed(const QByteArray& bytes) {
    qsizetype from = 0;
    // A line feed right after a carriage return that ended the last arrival belongs to that line end.
    if (m_afterReturn && !bytes.isEmpty() && bytes.front() == '\n') from = 1;
    m_afterReturn = false;
    m_buffer.append(QByteArrayView(bytes).sliced(from));
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_buffer.size(); ++i) {
        const char c = m_buffer.at(i);
        if (c != '\n' && c != '\r') continue;
        // A line ends at a line feed, a carriage return, or the two together.
        if (!m_skipping) emitLine(QByteArrayView(m_buffer).sliced(start, i - start));
        m_skipping = false;
        if (c == '\r') {
            if (i + 1 == m_buffer.size())
                m_afterReturn = true;
            else if (m_buffer.at(i + 1) == '\n')
                ++i;
        }
        start = i + 1;
    }
    // What remains is an unfinished line, kept for the next arrival.
    m_buffer.remove(0, start);
    if (m_buffer.size() > maxLine) {
        // The rest of this line up to its end goes with it.
        m_buffer.clear();
        m_skipping = true;
    }
}

void Lines::finish() {
    if (!m_skipping && !m_buffer.isEmpty()) emitLine(m_buffer);
    m_buffer.clear();
    m_skipping = false;
    m_afterReturn = false;
}

void Lines::emitLine(QByteArrayView line) {
    // The limit in feed sees only the unfinished tail; a complete line that arrives too long in
    // one go is dropped here.
    if (line.size() > maxLine || !onLine) return;
    onLine(line.toByteArray());
}

// Gives nothing for a line without a usable event: blank separators, other fields, broken JSON,
// unknown types. ChatRun::line skips those, so one bad line does not end the answer.
std::optional<LMAIEvent> parse(const QByteArray& line) {
    static const QByteArray prefix = QByteArrayLiteral("data: ");
    if (!line.startsWith(prefix)) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(prefix.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (type == QStringLiteral("stream_event")) {
        // toObject gives an empty object for a missing or mistyped member, so the chain needs just
        // one check at its end.
        const QJsonValue text = object.value(QStringLiteral("event"))
                                    .toObject()
                                    .value(QStringLiteral("delta"))
                                    .toObject()
                                    .value(QStringLiteral("text"));
        if (!text.isString()) return std::nullopt;
        return LMAIEvent{LMAIEvent::Kind::delta, text.toString()};
    }
    if (type == QStringLiteral("result")) {
        const QJsonValue result = object.value(QStringLiteral("result"));
        const QString text = result.isString() ? result.toString() : QString();
        const QJsonValue isError = object.value(QStringLiteral("is_error"));
        const bool failed = isError.isBool() && isError.toBool();
        return LMAIEvent{failed ? LMAIEvent::Kind::error : LMAIEvent::Kind::result, text};
    }
    return std::nullopt;
}

void chat(const QString& model, const QString& text, const QList<LMAIHistoryEntry>& history,
          std::function<void(const QString&)> onDelta, std::function<void(const LMAIChatResult&)> done) {
    QJsonArray ctx;
    for (const LMAIHistoryEntry& entry : history) {
        QJsonObject item;
        item.insert(QStringLiteral("role"), entry.role);
        item.insert(QStringLiteral("text"), entry.text);
        ctx.append(item);
    }
    QJsonObject body;
    body.insert(QStringLiteral("model"), model);
    body.insert(QStringLiteral("text"), text);
    body.insert(QStringLiteral("ctx"), ctx);
    // The captured callbacks are moved out when the request is made, which is why the lambda is
    // mutable and serves one call only.
    LMDecisions::withToken([body, onDelta = std::move(onDelta),
                            done = std::move(done)](const std::optional<QString>& token) mutable {
        if (!token) {
            failLater(done, kNotRunning);
            return;
        }
        Http::Request request =
            LMGateway::request(LMDecisions::port(), QStringLiteral("/api/chat"), kWholeAnswer);
        request.method = QByteArrayLiteral("POST");
        request.headers = {{LMGateway::tokenHeader, token->toUtf8()},
                           {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")}};
        request.body = Json::write(body, Json::Compact);
        (new ChatRun(std::move(onDelta), std::move(done)))->start(std::move(request));
    });
}

// Asks without history or partial text. done gets nothing both when no model can be picked and
// when the chat fails.
void ask(const QString& text, std::function<void(const std::optional<QString>&)> done) {
    models([text, done = std::move(done)](const std::optional<QList<LMAIModel>>& list) {
        const std::optional<LMAIModel> model = pick(list.value_or(QList<LMAIModel>()), savedModel());
        if (!model) {
            done(std::nullopt);
            return;
        }
        chat(model->id, text, {}, {}, [done](const LMAIChatResult& result) {
            const QString* answer = std::get_if<QString>(&result);
            done(answer ? std::optional<QString>(*answer) : std::nullopt);
        });
    });
}

QString advisorPrompt(const QString& context, const QString& rule, const QString& message) {
    return kAdvisorOpening + rule + QStringLiteral("\n\nКОНТЕКСТ:\n") + context +
           QStringLiteral("\n\nСООБЩЕНИЕ ВЛАДЕЛЬЦА: ") + message;
}

namespace {

QString trimmedOf(const QString& text, const QString& set) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && set.contains(text[start]))
        ++start;
    while (end > start && set.contains(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

// Takes the reply from the last non-blank line if that line carries the mark. "Текст\n**ОТВЕТ:**
// да\n" gives the body "Текст" and the reply "да": the outer asterisks go first, the pattern takes
// "ОТВЕТ:", and the second trim removes the inner asterisks. Without the mark the answer comes
// back whole; a mark with nothing after it is cut from the body but gives no reply.
Split split(const QString& answer) {
    // Unicode properties let \s take a no-break space as well.
    static const QRegularExpression mark(QStringLiteral("^ОТВЕТ\\s*:\\s*"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines = answer.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && trimmedOf(lines.last(), QStringLiteral(" \t")).isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) return {answer, std::nullopt};
    const QString last = trimmedOf(lines.last(), QStringLiteral(" *_`>"));
    const QRegularExpressionMatch match = mark.match(last);
    if (!match.hasMatch()) return {answer, std::nullopt};
    const QString reply = trimmedOf(last.mid(match.capturedEnd()), QStringLiteral(" *_`«»\""));
    lines.removeLast();
    const QString body = lines.join(QLatin1Char('\n')).trimmed();
    if (reply.isEmpty()) return {body, std::nullopt};
    return {body, reply};
}

} // namespace LMAI
