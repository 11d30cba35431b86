/*
 * Exercises the gateway client from its pure functions up to its network calls: reading model and
 * service lists, ranking and choosing a model, the saved choice, the connection state, the
 * streamed chat and the single question built on it. Pure functions get text directly; the rest
 * talk over loopback to a FakeGateway living in the same process, so nothing moves unless the test
 * runs the event loop. A chat test registers a stream with chatAnswers(), starts with chatNow()
 * and waits in finished(), which reads the shared ChatOutcome. The client's port, token and saved
 * model outlive a single test, so init() sets or wipes them before each one.
 */
#include "kit/gateway/AI.h"
#include "platform/Defaults.h"
#include "tests/TestSupport.h"
#include "tests/kit/gateway/FakeGateway.h"
#include "tests/kit/gateway/GatewayWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Data columns travel as QVariant, which needs these types known to the metatype system. The macro
// specialises a Qt template, so it has to stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(QList<LMAIModel>)
Q_DECLARE_METATYPE(QList<LMAIService>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Text that does not parse gives a null value rather than an error, so a parser under test sees a
// broken reply as a value that is neither object nor array.
QJsonValue json(const QByteArray& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isObject()) return document.object();
    if (document.isArray()) return document.array();
    return QJsonValue();
}

// One stream line carrying a piece of the answer. The text goes into the JSON unescaped, so
// quotes, backslashes and line breaks must come already escaped. Exactly one line feed ends the
// line, which lets the tests below swap or drop it with chopped(1).
QByteArray delta(const QByteArray& text) {
    return R"(data: {"type":"stream_event","event":{"delta":{"text":")" + text + "\"}}}\n";
}

// The line that carries a whole answer, or with `isError` the failure's text. As in delta(), the
// text is pasted in unescaped.
QByteArray result(const QByteArray& text, bool isError = false) {
    return R"(data: {"type":"result","result":")" + text + R"(","is_error":)" + (isError ? "true" : "false") +
           "}\n";
}

// One chat request's callbacks as they came.
struct ChatOutcome {
    // Each entry is the whole text so far, not the newly arrived piece: pieces A and B leave "A"
    // and "AB" here.
    QStringList deltas;
    // Counts completions instead of flagging one, so that finished() can tell a second completion
    // from the first.
    int calls = 0;
    LMAIChatResult result;

    // Folds both outcomes into one string for a table column. The prefix keeps a failure from
    // passing for an answer with the same words.
    QString text() const {
        if (const QString* answer = std::get_if<QString>(&result)) return *answer;
        return QStringLiteral("failure: ") + std::get<LMBusyFailure>(result).description;
    }
};

// Starts a chat and returns at once; nothing has arrived until the event loop runs. Both callbacks
// hold the outcome by shared pointer, so one that comes after the test has given up still writes
// to live memory.
std::shared_ptr<ChatOutcome> chatNow(const QString& text, const QList<LMAIHistoryEntry>& history = {}) {
    auto outcome = std::make_shared<ChatOutcome>();
    LMAI::chat(
        QStringLiteral("m1"), text, history,
        [outcome](const QString& sofar) { outcome->deltas.append(sofar); },
        [outcome](const LMAIChatResult& r) {
            ++outcome->calls;
            outcome->result = r;
        });
    return outcome;
}

// True if the request completed exactly once. After the first completion the loop runs 20 ms more
// to let a wrongly repeated one show up; a timeout and a second call both give false.
bool finished(const std::shared_ptr<ChatOutcome>& outcome) {
    if (!waitUntil([&] { return outcome->calls > 0; })) return false;
    QTest::qWait(20);
    return outcome->calls == 1;
}

// Four models with the best-ranked one last, so a test expecting "gpt-5-mini" cannot pass by
// taking the first. It is also the only one with a label of its own.
QByteArray modelsReply() {
    return R"({"models":[{"id":"gpt-4o-realtime-preview"},{"id":"gemini-2.5-flash"},
        {"id":"gemini-3-flash-preview"},{"id":"gpt-5-mini","label":"GPT-5 mini","provider":"openai"}]})";
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot named like a test
// with "_data" added fills that test's table, and init() and cleanup() run around every row, not
// just around every function.
class TestAI : public QObject {
    Q_OBJECT

private:
    // Holds the settings files of the run and is deleted with the test object, after the last
    // test.
    QTemporaryDir m_dir;
    // Empty between tests, and emptied early by a test that wants nobody listening.
    std::unique_ptr<FakeGateway> m_gateway;

    // Clears the three places a saved model is read from: the program's own key, the older key and
    // the shared suite, which may be unavailable and is then skipped.
    void clearSaved() {
        (void)Defaults::standard().remove(LMAI::modelKey);
        (void)Defaults::standard().remove(QStringLiteral("specs.ai.model"));
        if (Defaults* shared = Defaults::suite(LMAI::sharedSuite)) (void)shared->remove(LMAI::modelKey);
    }

    // A chat route that streams `parts` and ends as asked.
    void chatAnswers(QList<WebPart> parts, WebEnd end = WebEnd::close, int status = 200) {
        // The route keeps its own copy of the parts, so every request gets the same stream from
        // its start; chatBodyAndToken relies on this for its second chat.
        m_gateway->on("/api/chat", [parts, end, status](const WebRequest&) {
            return webStream(parts, end, "text/event-stream", status);
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Has to happen before the first test touches Defaults, so it sits here and not in init().
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("defaults"))));
    }

    // Every fake listens on a port of its own, so the client has to be pointed at the new one. The
    // fake's token is the same each time; it is cleared so that each test begins by reading the
    // page, which chatBodyAndToken counts.
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        LMDecisions::setPort(m_gateway->port());
        LMDecisions::clearToken();
        clearSaved();
    }
    // Also runs after a test that has already dropped the gateway; resetting an empty pointer does
    // nothing.
    void cleanup() { m_gateway.reset(); }

    void parseModels_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<LMAIModel>>("expected");
        // Of five elements four survive: the one whose id is a number is dropped, a missing or
        // non-text label becomes the id, a non-text provider becomes empty, and the repeated "a"
        // is kept.
        QTest::newRow("fields and fallbacks")
            << QByteArray(R"({"models":[{"id":"a","label":"A","provider":"p"},{"id":"b"},{"id":3},
                {"id":"c","label":5,"provider":true},{"id":"a","label":"A","provider":"p"}]})")
            << QList<LMAIModel>{{"a", "A", "p"}, {"b", "b", ""}, {"c", "c", ""}, {"a", "A", "p"}};
        QTest::newRow("not an object") << QByteArray("[1,2]") << QList<LMAIModel>{};
        QTest::newRow("models not an array") << QByteArray(R"({"models":{"id":"a"}})") << QList<LMAIModel>{};
        // An element that is no object empties the whole list, even with a good "a" before it,
        // whereas an object with a bad id costs only itself.
        QTest::newRow("an element not an object")
            << QByteArray(R"({"models":[{"id":"a"},"b"]})") << QList<LMAIModel>{};
        QTest::newRow("empty") << QByteArray(R"({"models":[]})") << QList<LMAIModel>{};
    }
    void parseModels() {
        QFETCH(QByteArray, reply);
        QFETCH(QList<LMAIModel>, expected);
        QCOMPARE(LMAI::parseModels(json(reply)), expected);
    }

    void parseServices_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<LMAIService>>("expected");
        // The service "github" is left out although it is complete, so being well formed is not
        // enough to be listed. Only the first variable counts, a missing name falls back to the
        // id, and "on" has to be a real boolean: the text "yes" reads as false.
        QTest::newRow("kept in the reply's order")
            << QByteArray(R"({"list":[{"id":"github","name":"GitHub","vars":[{"name":"GH"}]},
                {"id":"openai","name":"OpenAI","on":true,"vars":[{"name":"OPENAI_API_KEY","hint":"sk-…"},{"name":"X"}]},
                {"id":"google-ai","vars":[{"name":"GEMINI_API_KEY"}],"on":"yes"}]})")
            << QList<LMAIService>{{"openai", "OpenAI", "OPENAI_API_KEY", "sk-…", true},
                                  {"google-ai", "google-ai", "GEMINI_API_KEY", "", false}};
        // A service needs a name on its first variable. "mistral" is dropped because its first one
        // has only a hint, and the named second one is not tried instead.
        QTest::newRow("no vars, empty vars, nameless first var")
            << QByteArray(R"({"list":[{"id":"xai"},{"id":"groq","vars":[]},
                {"id":"mistral","vars":[{"hint":"h"},{"name":"M"}]},{"id":"deepseek","vars":[{"name":"D"}]}]})")
            << QList<LMAIService>{{"deepseek", "deepseek", "D", "", false}};
        // Ids are compared exactly, so "OpenAI" is not taken for "openai".
        QTest::newRow("id in another case")
            << QByteArray(R"({"list":[{"id":"OpenAI","vars":[{"name":"K"}]}]})") << QList<LMAIService>{};
        QTest::newRow("list missing") << QByteArray(R"({"items":[]})") << QList<LMAIService>{};
    }
    void parseServices() {
        QFETCH(QByteArray, reply);
        QFETCH(QList<LMAIService>, expected);
        QCOMPARE(LMAI::parseServices(json(reply)), expected);
    }

    // Lower scores rank first. Sorted, the scores below run 4, 7, 9, 51, 55, 1006, 1009, 1059,
    // which gives the order checked at the end.
    void rankWorkedExample() {
        const QStringList ids = {
            "gpt-4o-realtime-preview", "gemini-2.5-flash", "gemini-3-flash-preview", "gpt-5-mini",
            "gpt-4o-mini-2024-07-18",  "gemini-3-pro",     "text-embedding-3-small", "o3"};
        // Matched to `ids` by position; adding an id means adding its score at the same place.
        const QList<int> scores = {1059, 1006, 51, 4, 55, 7, 1009, 9};
        QList<LMAIModel> models;
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(LMAI::score(ids[i]), scores[i]);
            models.append({ids[i], ids[i], ""});
        }
        QStringList ranked;
        for (const LMAIModel& model : LMAI::rank(models))
            ranked.append(model.id);
        QCOMPARE(ranked, QStringList({"gpt-5-mini", "gemini-3-pro", "o3", "gemini-3-flash-preview",
                                      "gpt-4o-mini-2024-07-18", "gemini-2.5-flash", "text-embedding-3-small",
                                      "gpt-4o-realtime-preview"}));
        // Upper case counts as lower; equal scores keep the given order; preview and a date add 50 once.
        QCOMPARE(LMAI::score("GPT-5-MINI"), 4);
        // 59 is the 9 that "o3" also scores plus a single 50, though the name has both a preview
        // mark and a date.
        QCOMPARE(LMAI::score("x-preview-2025-01-01"), 59);
        QCOMPARE(LMAI::rank({{"o1", "", ""}, {"o2", "", ""}}).first().id, QStringLiteral("o1"));
    }

    void pick_data() {
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<QString>("expected");
        // "o3" scores 9 against 4 for "gpt-5-mini", so this row shows that a saved model still on
        // offer beats a better-ranked one.
        QTest::newRow("saved and offered") << std::optional<QString>("o3") << "o3";
        QTest::newRow("saved but gone") << std::optional<QString>("gone") << "gpt-5-mini";
        QTest::newRow("nothing saved") << std::optional<QString>() << "gpt-5-mini";
    }
    void pick() {
        QFETCH(std::optional<QString>, saved);
        QFETCH(QString, expected);
        // The best-ranked model stands second, so falling back to the first of the list would fail
        // the other two rows.
        const QList<LMAIModel> models = {{"o3", "", ""}, {"gpt-5-mini", "", ""}};
        QCOMPARE(LMAI::pick(models, saved)->id, expected);
        // With no models there is nothing to pick, even when a model is saved.
        QVERIFY(!LMAI::pick({}, saved));
    }

    // Fills the three places from the weakest to the strongest, reading after each step: the older
    // key gives way to the program's own key, and that to the shared suite.
    void savedModelOrder() {
        Defaults& own = Defaults::standard();
        Defaults* shared = Defaults::suite(LMAI::sharedSuite);
        QVERIFY(shared);
        QVERIFY(!LMAI::savedModel());
        // setText() reports trouble through its return value, so a negated check means the write
        // went through.
        QVERIFY(!own.setText("specs.ai.model", "old"));
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("old"));
        QVERIFY(!own.setText(LMAI::modelKey, "mine"));
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("mine"));
        QVERIFY(!shared->setText(LMAI::modelKey, "suite"));
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("suite"));

        LMAI::setSavedModel(std::optional<QString>("new"));
        QCOMPARE(shared->text(LMAI::modelKey), std::optional<QString>("new"));
        QCOMPARE(own.text(LMAI::modelKey), std::optional<QString>("new"));
        // Removal reaches both places; the older app's key is read again and never written.
        LMAI::setSavedModel(std::nullopt);
        QVERIFY(!shared->contains(LMAI::modelKey));
        QVERIFY(!own.contains(LMAI::modelKey));
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("old"));
        QCOMPARE(own.text("specs.ai.model"), std::optional<QString>("old"));
    }

    // Uses the overloads that take their stores as arguments, with a null suite: saving, reading
    // and removing must then work on the program's own store alone. The store has a directory to
    // itself, away from the one the other tests share.
    void savedModelWithoutSharedSuite() {
        Defaults own(QStringLiteral("own"), m_dir.filePath(QStringLiteral("alone")));
        LMAI::setSavedModel(nullptr, own, std::optional<QString>("m"));
        QCOMPARE(LMAI::savedModel(nullptr, own), std::optional<QString>("m"));
        LMAI::setSavedModel(nullptr, own, std::nullopt);
        QVERIFY(!LMAI::savedModel(nullptr, own));
    }

    void refreshStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("models");
        QTest::addColumn<QString>("model");
        // Nothing is saved here, so the choice falls to the ranking: "gpt-5-mini", last of the
        // four in the reply.
        QTest::newRow("models") << 200 << modelsReply() << int(LMAIConn::State::ready) << 4 << "gpt-5-mini";
        QTest::newRow("no models") << 200 << QByteArray(R"({"models":[]})") << int(LMAIConn::State::none) << 0
                                   << "";
        // Only a refusal counts as offline. A 200 whose body cannot be read means the gateway is
        // up but offers no models, just like an empty list.
        QTest::newRow("broken reply") << 200 << QByteArray("{") << int(LMAIConn::State::none) << 0 << "";
        QTest::newRow("refused") << 500 << QByteArray("{}") << int(LMAIConn::State::offline) << 0 << "";
    }
    void refreshStates() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, state);
        QFETCH(int, models);
        QFETCH(QString, model);
        m_gateway->on("/api/models", status, reply);
        LMAIConn conn;
        // Starts from a list and a model that are in none of the replies, so each row also shows
        // that refresh() replaces or clears the old ones, a failed refresh included.
        conn.setModels({{"old", "old", ""}});
        conn.setModel(LMAIModel{"old", "old", ""});
        int done = 0;
        conn.refresh([&] { ++done; });
        QVERIFY(waitUntil([&] { return done == 1; }));
        QCOMPARE(int(conn.state()), state);
        QCOMPARE(conn.models().size(), models);
        QCOMPARE(conn.model() ? conn.model()->id : QString(), model);
        QCOMPARE(conn.label(), conn.model() ? conn.model()->label : QString());
    }

    // A saved model wins over the better-ranked "gpt-5-mini" on refresh. choose() then stores its
    // model without touching the state, and takes even one that the gateway did not list.
    void refreshTakesSavedAndChooseKeepsState() {
        m_gateway->on("/api/models", 200, modelsReply());
        LMAI::setSavedModel(std::optional<QString>("gemini-2.5-flash"));
        LMAIConn conn;
        bool done = false;
        conn.refresh([&] { done = true; });
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(conn.model()->id, QStringLiteral("gemini-2.5-flash"));
        conn.setState(LMAIConn::State::checking);
        conn.choose({"o9", "O9", ""});
        QCOMPARE(conn.state(), LMAIConn::State::checking);
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("o9"));
    }

    // Destroying the connection must silence its callback but does not recall the request.
    void goneInstanceNeverCallsBack() {
        m_gateway->on("/api/models", [](const WebRequest&) {
            WebAnswer answer{200, R"({"models":[{"id":"a"}]})"};
            return answer;
        });
        bool called = false;
        auto conn = std::make_unique<LMAIConn>();
        conn->refresh([&] { called = true; });
        // No event loop has run since refresh(), so the instance is gone before any reply could
        // arrive.
        conn.reset();
        QVERIFY(waitUntil([&] { return m_gateway->count("/api/models") == 1; }));
        // The count above only shows that the request arrived; the extra time lets the reply
        // travel back, which is when a callback would come.
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // Pins the JSON of both actions on this route. The key is sent with its blanks as given:
    // connect() does not trim, so a caller that wants a trimmed key has to do it first.
    void connectAndOpenBodies() {
        QList<QJsonObject> bodies;
        m_gateway->on("/api/connections", [&](const WebRequest& request) {
            bodies.append(jsonBody(request));
            return WebAnswer{200, "{}"};
        });
        const LMAIService svc{"openai", "OpenAI", "OPENAI_API_KEY", "", false};
        bool ok = false;
        LMAI::connect(svc, " sk-1 ",
                      [&](const LMGatewayResult& r) { ok = std::holds_alternative<QJsonValue>(r); });
        // Waiting for the first answer before the second call fixes the order of `bodies`.
        // openKeyPage() takes no callback, so the arrival of its request is the only sign to wait
        // for.
        QVERIFY(waitUntil([&] { return ok; }));
        LMAI::openKeyPage(svc);
        QVERIFY(waitUntil([&] { return bodies.size() == 2; }));
        QCOMPARE(bodies[0],
                 json(R"({"action":"save","id":"openai","values":{"OPENAI_API_KEY":" sk-1 "}})").toObject());
        QCOMPARE(bodies[1], json(R"({"action":"open","id":"openai","what":"key"})").toObject());
    }

    // ---- The streamed chat ----

    void chatStream_data() {
        QTest::addColumn<QList<WebPart>>("parts");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("A, AB, ABC") << QList<WebPart>{{delta("A")}, {delta("B")}, {delta("C")}} << 200
                                    << QStringList{"A", "AB", "ABC"} << "ABC";
        // A result replaces the text gathered from the pieces; without one, as in the row above,
        // the gathered text is the answer.
        QTest::newRow("result over deltas")
            << QList<WebPart>{{delta("A")}, {result("whole")}} << 200 << QStringList{"A"} << "whole";
        // An error stands even if a good result follows, while between two good results the later
        // one counts.
        QTest::newRow("error first wins") << QList<WebPart>{{result("broke", true)}, {result("fine")}} << 200
                                          << QStringList{} << "failure: broke";
        QTest::newRow("later result wins")
            << QList<WebPart>{{result("one")}, {result("two")}} << 200 << QStringList{} << "two";
        // Only lines starting with "data: ", space included, are read. The first part holds a
        // well-formed result without that space; taking it would make the outcome "no" instead of
        // "ok".
        QTest::newRow("ignored lines")
            << QList<WebPart>{{"event: x\n: comment\n\ndata:{\"type\":\"result\",\"result\":\"no\"}\n"},
                              {"data: {bad json\n"},
                              {"data: {\"type\":\"other\"}\n"},
                              {"data: {\"type\":\"stream_event\",\"event\":{}}\n"},
                              {delta("ok")}}
            << 200 << QStringList{"ok"} << "ok";
        // Line ends fall inside the writes and writes end inside a line: the second write closes
        // one line and opens the next with "da". The client has to hold the unfinished rest across
        // the 30 ms pauses.
        QTest::newRow("lines split across writes, with pauses")
            << QList<WebPart>{{"data: {\"type\":\"stream_e"},
                              {"vent\",\"event\":{\"delta\":{\"text\":\"Пр\"}}}\r\nda", 30ms},
                              {"ta: {\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"ивет\"}}}\n",
                               30ms}}
            << 200 << QStringList{"Пр", "Привет"} << "Привет";
        // chopped(1) takes off the line feed that delta() adds, leaving the carriage return as the
        // only line end.
        QTest::newRow("lines ending in a lone carriage return")
            << QList<WebPart>{{delta("A").chopped(1) + "\r"}, {delta("B").chopped(1) + "\r"}} << 200
            << QStringList{"A", "AB"} << "AB";
        // The carriage return may already have ended the first line when its line feed arrives;
        // that line feed must not spoil the piece that follows it.
        QTest::newRow("carriage return and line feed in two writes")
            << QList<WebPart>{{delta("A").chopped(1) + "\r"}, {"\n" + delta("B")}} << 200
            << QStringList{"A", "AB"} << "AB";
        // The end of the stream also ends the last line, so an answer without a final line feed is
        // not lost.
        QTest::newRow("last line without a line feed")
            << QList<WebPart>{{result("end").chopped(1)}} << 200 << QStringList{} << "end";
        // A 200 with no lines at all is an empty answer, not a failure.
        QTest::newRow("empty answer") << QList<WebPart>{} << 200 << QStringList{} << "";
        QTest::newRow("500") << QList<WebPart>{{"{\"error\":\"x\"}"}} << 500 << QStringList{}
                             << "failure: ошибка 500";
        // A result in the stream outweighs the status; the message made from the status appears
        // only when there is none, as in the row above.
        QTest::newRow("500 with a result")
            << QList<WebPart>{{result("told")}} << 500 << QStringList{} << "told";
        QTest::newRow("is_error on 200") << QList<WebPart>{{delta("A")}, {result("quota", true)}} << 200
                                         << QStringList{"A"} << "failure: quota";
    }
    void chatStream() {
        QFETCH(QList<WebPart>, parts);
        QFETCH(int, status);
        QFETCH(QStringList, deltas);
        QFETCH(QString, outcome);
        chatAnswers(parts, WebEnd::close, status);
        const auto chat = chatNow(QStringLiteral("hi"));
        QVERIFY(finished(chat));
        QCOMPARE(chat->deltas, deltas);
        QCOMPARE(chat->text(), outcome);
    }

    // Checks what goes out rather than what comes back: method, headers, and the history under
    // "ctx" in the order given.
    void chatBodyAndToken() {
        chatAnswers({{delta("x")}});
        const auto chat = chatNow(QStringLiteral("вопрос"), {{"user", "q1"}, {"assistant", "a1"}});
        QVERIFY(finished(chat));
        const QList<WebRequest> requests = m_gateway->web.requests();
        QCOMPARE(requests.last().method, QByteArray("POST"));
        QCOMPARE(requests.last().header("content-type"), QByteArray("application/json"));
        QCOMPARE(requests.last().header("x-token"), m_gateway->token);
        QCOMPARE(jsonBody(requests.last()),
                 json(R"({"model":"m1","text":"вопрос","ctx":[{"role":"user","text":"q1"},
                     {"role":"assistant","text":"a1"}]})")
                     .toObject());
        // The token is the gateway client's: kept, and not read again for a second chat.
        QCOMPARE(LMDecisions::token(), std::optional<QString>(QString::fromUtf8(m_gateway->token)));
        QVERIFY(finished(chatNow(QStringLiteral("again"))));
        QCOMPARE(m_gateway->count("/"), 1);
        // A missing "ctx" would read as an empty array too, so this shows only that no earlier
        // turns were sent along.
        QCOMPARE(jsonBody(m_gateway->web.requests().last())["ctx"].toArray().size(), 0);
    }

    // The route itself answers 401 here, although the token was right. The client must forget the
    // token, so that the next request fetches a new one, but must not send the question a second
    // time by itself.
    void chat401ClearsTokenAndIsNotResent() {
        chatAnswers({}, WebEnd::close, 401);
        const auto chat = chatNow(QStringLiteral("hi"));
        QVERIFY(finished(chat));
        QCOMPARE(chat->text(), QStringLiteral("failure: ошибка 401"));
        QVERIFY(!LMDecisions::token());
        QCOMPARE(m_gateway->count("/api/chat"), 1);
    }

    // Three ways to get no usable answer, all told to the user in the same words.
    void chatFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("no token on the page") << 0;
        QTest::newRow("stream cut mid-line") << 1;
        QTest::newRow("nobody listens") << 2;
    }
    void chatFailures() {
        QFETCH(int, kind);
        if (kind == 0) m_gateway->page = QByteArray("<html></html>");
        if (kind == 1) chatAnswers({{delta("A")}, {"data: {\"type\":\"res"}}, WebEnd::cut);
        // The client still has the port set by init(), where nothing listens any more.
        if (kind == 2) m_gateway.reset();
        const auto chat = chatNow(QStringLiteral("hi"));
        QVERIFY(finished(chat));
        // Qt takes a chunked body whose connection closed before it read on as whole when the close
        // was seen first: the answer is then what came before the cut, and never its torn last line.
        if (kind == 1 && chat->text() == QStringLiteral("A")) return;
        QCOMPARE(chat->text(), QStringLiteral("failure: Tessalab не запущен"));
        // Without a token the chat must stop before its own request. The kind is tested first
        // because in the last row there is no gateway left to ask.
        if (kind == 0) QCOMPARE(m_gateway->count("/api/chat"), 0);
    }

    // Five comment lines, about 200 ms in all, come before the only piece. They must neither end
    // the request nor get into the text.
    void heartbeatDuringSlowStream() {
        QList<WebPart> parts;
        for (int i = 0; i < 5; ++i)
            parts.append({": ping\n", 40ms});
        parts.append({delta("late")});
        chatAnswers(parts);
        const auto chat = chatNow(QStringLiteral("hi"));
        QVERIFY(finished(chat));
        QCOMPARE(chat->text(), QStringLiteral("late"));
    }

    void overlongLineIsDropped() {
        // The filler alone is as long as the limit, so with the JSON around it the line is sure to
        // exceed it. It is a result, and would therefore win over "small" if it were kept.
        const QByteArray huge =
            "data: {\"type\":\"result\",\"result\":\"" + QByteArray(LMAI::maxLine, 'x') + "\"}\n";
        // Sent in two halves so that the limit has to hold for a line gathered over several
        // writes.
        chatAnswers({{huge.left(huge.size() / 2)}, {huge.mid(huge.size() / 2)}, {delta("small")}});
        const auto chat = chatNow(QStringLiteral("hi"));
        QVERIFY(finished(chat));
        QCOMPARE(chat->text(), QStringLiteral("small"));
    }

    void askPicksSavedModel() {
        m_gateway->on("/api/models", 200, modelsReply());
        LMAI::setSavedModel(std::optional<QString>("gemini-2.5-flash"));
        chatAnswers({{delta("да")}});
        // The outer optional tells whether the callback came, the inner one whether it brought an
        // answer.
        std::optional<std::optional<QString>> got;
        LMAI::ask(QStringLiteral("q"), [&](const std::optional<QString>& answer) { got = answer; });
        QVERIFY(waitUntil([&] { return got.has_value(); }));
        QCOMPARE(*got, std::optional<QString>("да"));
        // The chat is the last request, after the page and the model list. By rank it would have
        // gone to "gpt-5-mini".
        QCOMPARE(jsonBody(m_gateway->web.requests().last())["model"].toString(),
                 QStringLiteral("gemini-2.5-flash"));
    }

    // A refused list and an empty one must both end in a callback without an answer, and no
    // question may go out without a model.
    void askWithoutModelSendsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("down") << 500 << QByteArray("{}");
        QTest::newRow("no model") << 200 << QByteArray(R"({"models":[]})");
    }
    void askWithoutModelSendsNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        m_gateway->on("/api/models", status, reply);
        std::optional<std::optional<QString>> got;
        LMAI::ask(QStringLiteral("q"), [&](const std::optional<QString>& answer) { got = answer; });
        QVERIFY(waitUntil([&] { return got.has_value(); }));
        QVERIFY(!got->has_value());
        QCOMPARE(m_gateway->count("/api/chat"), 0);
    }

    // Compares the whole prompt byte for byte, so any change to its wording, blanks or line ends
    // needs the fixture changed too. The question has blanks on both sides to pin how they are
    // treated.
    void advisorPromptFixture() {
        const QByteArray expected = readFile(QStringLiteral(FIXTURES_DIR "/gateway/advisor-prompt.txt"));
        QCOMPARE(LMAI::advisorPrompt(QStringLiteral("Задача: удалить папку build"), LMAI::answerRule,
                                     QStringLiteral(" что будет? "))
                     .toUtf8(),
                 expected);
    }

    void split_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("body");
        QTest::addColumn<std::optional<QString>>("reply");
        const std::optional<QString> none;
        QTest::newRow("plain") << "Можно.\nОТВЕТ: да"
                               << "Можно." << std::optional<QString>("да");
        QTest::newRow("bold") << "Можно.\n**ОТВЕТ:** да"
                              << "Можно." << std::optional<QString>("да");
        QTest::newRow("lower case, guillemets") << "Можно.\nответ : «да»"
                                                << "Можно." << std::optional<QString>("да");
        QTest::newRow("blank lines after") << "Можно.\nОТВЕТ: да\n \n\t\n"
                                           << "Можно." << std::optional<QString>("да");
        // Quote signs, ticks, stars, underscores and quotation marks around the mark and its
        // answer are stripped, while the comma inside the answer stays. The body loses its outer
        // blanks.
        QTest::newRow("quote and tick marks") << "  Тело  \n> `ОТВЕТ:` \"нет, позже\"_"
                                              << "Тело" << std::optional<QString>("нет, позже");
        QTest::newRow("only the mark") << "ОТВЕТ:"
                                       << "" << none;
        // A mark with nothing behind it but decoration is still cut from the body, though it
        // yields no answer.
        QTest::newRow("empty mark ends a longer answer") << "Раз.\nДва.\nОТВЕТ: **"
                                                         << "Раз.\nДва." << none;
        // Only the last line that is not blank can be the mark; one further up stays in the body
        // as ordinary text.
        QTest::newRow("last line is no mark") << "ОТВЕТ: да\nи всё"
                                              << "ОТВЕТ: да\nи всё" << none;
        QTest::newRow("something before the colon") << "Текст\nОТВЕТ бы: да"
                                                    << "Текст\nОТВЕТ бы: да" << none;
        // With no line to examine, the text comes back as it was, its blanks untrimmed.
        QTest::newRow("nothing but blanks") << " \n\t"
                                            << " \n\t" << none;
    }
    void split() {
        QFETCH(QString, answer);
        QFETCH(QString, body);
        QFETCH(std::optional<QString>, reply);
        const LMAI::Split got = LMAI::split(answer);
        QCOMPARE(got.body, body);
        QCOMPARE(got.answer, reply);
    }

    // Covers fields of the wrong type: a result that is missing or no text gives an event with
    // empty text, and "is_error" has to be a real boolean, so 1 is no error. A piece that is no
    // text gives no event at all.
    void parseLine() {
        QCOMPARE(LMAI::parse(R"(data: {"type":"result"})"),
                 std::optional<LMAIEvent>({LMAIEvent::Kind::result, ""}));
        QCOMPARE(LMAI::parse(R"(data: {"type":"result","result":7,"is_error":1})"),
                 std::optional<LMAIEvent>({LMAIEvent::Kind::result, ""}));
        QVERIFY(!LMAI::parse(R"(data: {"type":"stream_event","event":{"delta":{"text":3}}})"));
        QVERIFY(!LMAI::parse("data: [1]"));
    }
};

// Gives the test a core application without a GUI; its event loop serves the client and the fake
// gateway alike.
QTEST_GUILESS_MAIN(TestAI)
#include "TestAI.moc"
