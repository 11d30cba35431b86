/*
 * Tests what lies behind two views: LMAIConnectModel, which lists services, saves a key and
 * rechecks the gateway, and LMAIChat, which keeps a conversation and moves on to another model
 * when one fails. Both run against a FakeGateway whose default chat route answers for the models
 * in m_good and fails for the others, noting each model asked in m_asked. Connection tests use an
 * LMAIConn of their own, while chat tests go through the shared one, which useModels() has to
 * prepare first. Most steps end with a wait on busy() or on a count of requests, as answers arrive
 * only while the event loop runs.
 */
#include "kit/gateway/AI.h"
#include "platform/Defaults.h"
#include "tests/kit/gateway/FakeGateway.h"
#include "tests/kit/gateway/GatewayWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// Needed for the service lists to travel through Qt's metatype system; the macro has to stand
// outside the namespace below.
Q_DECLARE_METATYPE(QList<LMAIService>)

namespace {

// Sends everything in one write; how lines split over writes is the concern of the chat stream's
// own tests.
WebAnswer events(const QByteArray& lines) {
    return webStream({{lines}}, WebEnd::close);
}

// Takes the elements as ready JSON, with the commas between them supplied by the caller.
QByteArray services(const QByteArray& items) {
    return R"({"list":[)" + items + "]}";
}

// Listed before google-ai where a reply holds both, so a test can tell a kept choice from simply
// taking the first.
const QByteArray kOpenAI = R"({"id":"openai","name":"OpenAI","on":true,"vars":[{"name":"OPENAI_API_KEY"}]})";
const QByteArray kGoogle =
    R"({"id":"google-ai","name":"Google","vars":[{"name":"GEMINI_API_KEY","hint":"AIza…"}]})";

} // namespace

// As init() runs before every table row, each row starts with a new gateway, no token and no
// models marked as good.
class TestAISession : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeGateway> m_gateway;
    // The models asked for, in order.
    QStringList m_asked;
    // Models that answer; every other fails with its own id as the text.
    QSet<QString> m_good;

    // Ids and labels run from m0/M0 upwards, so the order in which models are tried can be read
    // off their ids.
    QList<LMAIModel> modelsNamed(int count) {
        QList<LMAIModel> list;
        for (int i = 0; i < count; ++i)
            list.append({QStringLiteral("m%1").arg(i), QStringLiteral("M%1").arg(i), QString()});
        return list;
    }

    // The shared connection outlives a single test, so every chat test sets its list, model and
    // state afresh. An empty list would leave a default-made model as the current one.
    void useModels(const QList<LMAIModel>& models) {
        LMAIConn::shared().setModels(models);
        LMAIConn::shared().setModel(models.value(0));
        LMAIConn::shared().setState(LMAIConn::State::ready);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("defaults"))));
    }

    // Does not clear the saved model, so a test that depends on one has to save it itself, as
    // secondModelAnswers does.
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        LMDecisions::setPort(m_gateway->port());
        LMDecisions::clearToken();
        m_asked.clear();
        m_good.clear();
        m_gateway->on("/api/chat", [this](const WebRequest& request) {
            // `m_good` is looked up when the request arrives, so a test can change which models
            // answer between two questions.
            const QString model = jsonBody(request)["model"].toString();
            m_asked.append(model);
            if (m_good.contains(model))
                return events("data: {\"type\":\"result\",\"result\":\"  Ответ " + model.toUtf8() +
                              "\\nОТВЕТ: да  \"}\n");
            return events("data: {\"type\":\"result\",\"is_error\":true,\"result\":\"сбой " + model.toUtf8() +
                          "\"}\n");
        });
    }
    void cleanup() { m_gateway.reset(); }

    // ---- The connect view's logic ----

    void loadPicksService_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("pick");
        // The choice starts as "google-ai" and changes only when a list arrives without it; then
        // the first service takes over. A reply that cannot be read leaves it alone.
        QTest::newRow("google-ai listed: kept") << services(kOpenAI + "," + kGoogle) << "google-ai";
        QTest::newRow("google-ai missing: the first") << services(kOpenAI) << "openai";
        QTest::newRow("failed list: empty, pick kept") << QByteArray("{") << "google-ai";
    }
    void loadPicksService() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, pick);
        m_gateway->on("/api/connections", 200, reply);
        LMAIConn conn;
        // Any state but offline would do for a load as far as the next test goes: there, offline
        // alone is shown to hold it back.
        conn.setState(LMAIConn::State::none);
        LMAIConnectModel model({}, conn);
        model.load();
        QVERIFY(waitUntil([&] { return m_gateway->count("/api/connections") == 1; }));
        // The count rises when the request reaches the gateway; the reply still has to travel back
        // and be read.
        QTest::qWait(50);
        QCOMPARE(model.pick(), pick);
        // After the failed list the choice still names "google-ai", yet no service stands behind
        // it.
        QCOMPARE(model.svc().has_value(), !model.services().isEmpty());
    }

    void noLoadOffline() {
        LMAIConn conn;
        conn.setState(LMAIConn::State::offline);
        LMAIConnectModel model({}, conn);
        model.load();
        QTest::qWait(100);
        // Not even the page with the token is fetched.
        QCOMPARE(m_gateway->web.requests().size(), 0);
    }

    // The key needs at least three characters once the blanks around it are gone: "  ab \t" counts
    // as two and is refused.
    void keyRule_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("two characters") << "ab" << false;
        QTest::newRow("two in blanks") << "  ab \t" << false;
        QTest::newRow("three in blanks") << "  abc " << true;
    }
    void keyRule() {
        QFETCH(QString, key);
        QFETCH(bool, allowed);
        m_gateway->on("/api/connections", 200, "{}");
        LMAIConn conn;
        LMAIConnectModel model({}, conn);
        model.setKey(key);
        QCOMPARE(model.canConnect(), allowed);
        model.connectService({"openai", "OpenAI", "OPENAI_API_KEY", "", false});
        // connectService() checks the rule itself and does not rely on the caller having asked
        // canConnect(). An accepted key makes the model busy at once, before any reply.
        QCOMPARE(model.busy(), allowed);
        // A refused key sends nothing at all; an allowed one sends once, and nothing more by the
        // time its answer has been taken.
        if (allowed) QVERIFY(waitUntil([&] { return !model.busy(); }));
        QCOMPARE(m_gateway->count("/api/connections"), allowed ? 1 : 0);
    }

    void connectTrimsOnceAndBecomesReady() {
        QList<QJsonObject> saved;
        m_gateway->on("/api/connections", [&](const WebRequest& request) {
            saved.append(jsonBody(request));
            return WebAnswer{200, "{}"};
        });
        m_gateway->on("/api/models", 200, R"({"models":[{"id":"gpt-5-mini"}]})");
        LMAIConn conn;
        int ready = 0;
        LMAIConnectModel model([&] { ++ready; }, conn);
        model.setKey(QStringLiteral(" \nsk-abc\t\n"));
        const LMAIService svc{"openai", "OpenAI", "OPENAI_API_KEY", "", false};
        model.connectService(svc);
        // The second call comes while the first is under way and must be dropped; otherwise two
        // saves would be recorded.
        model.connectService(svc);
        // The ready callback comes at the end of the chain: the key is saved, the models are read
        // again, and at least one is there.
        QVERIFY(waitUntil([&] { return ready == 1; }));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0]["values"].toObject()["OPENAI_API_KEY"].toString(), QStringLiteral("sk-abc"));
        QVERIFY(model.key().isEmpty());
        QVERIFY(!model.busy());
        QVERIFY(model.error().isEmpty());
        QCOMPARE(conn.state(), LMAIConn::State::ready);
    }

    // The key stays in the field when the save was refused, so it can be corrected. Once saved it
    // is cleared, even if no models follow. The first error text comes from the gateway's reply,
    // the second from the model itself.
    void connectOutcomes_data() {
        QTest::addColumn<int>("saveStatus");
        QTest::addColumn<QByteArray>("models");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keyKept");
        QTest::newRow("refused") << 500 << QByteArray() << "bad key" << true;
        QTest::newRow("saved, no models") << 200 << QByteArray(R"({"models":[]})")
                                          << "Ключ сохранён, но моделей нет — проверь ключ" << false;
    }
    void connectOutcomes() {
        QFETCH(int, saveStatus);
        QFETCH(QByteArray, models);
        QFETCH(QString, error);
        QFETCH(bool, keyKept);
        m_gateway->on("/api/connections", saveStatus, saveStatus == 200 ? "{}" : R"({"error":"bad key"})");
        m_gateway->on("/api/models", 200, models);
        LMAIConn conn;
        int ready = 0;
        LMAIConnectModel model([&] { ++ready; }, conn);
        model.setKey(QStringLiteral("sk-abc"));
        model.connectService({"openai", "OpenAI", "OPENAI_API_KEY", "", false});
        QVERIFY(waitUntil([&] { return !model.busy(); }));
        QCOMPARE(model.error(), error);
        QCOMPARE(model.key().isEmpty(), !keyKept);
        // Neither outcome may report readiness, although the second one did save the key.
        QCOMPARE(ready, 0);
    }

    // Here the callback means that the recheck is over, not that the gateway is up: it comes even
    // though nobody listens. The state turns to checking within the call, before the event loop
    // runs.
    void recheckCallsOnReadyOffline() {
        m_gateway.reset();
        LMAIConn conn;
        conn.setState(LMAIConn::State::offline);
        int ready = 0;
        LMAIConnectModel model([&] { ++ready; }, conn);
        model.recheck();
        QCOMPARE(conn.state(), LMAIConn::State::checking);
        QVERIFY(waitUntil([&] { return ready == 1; }));
        QCOMPARE(conn.state(), LMAIConn::State::offline);
        QVERIFY(model.services().isEmpty());
    }

    // An empty model list still means the gateway is up, so the services are loaded. Only openai
    // is among them, so the choice moves there.
    void recheckLoadsServicesWhenUp() {
        m_gateway->on("/api/models", 200, R"({"models":[]})");
        m_gateway->on("/api/connections", 200, services(kOpenAI));
        LMAIConn conn;
        int ready = 0;
        LMAIConnectModel model([&] { ++ready; }, conn);
        model.recheck();
        QVERIFY(waitUntil([&] { return ready == 1 && model.services().size() == 1; }));
        QCOMPARE(model.pick(), QStringLiteral("openai"));
    }

    // ---- The chat session ----

    void blankQuestionAddsNothing() {
        useModels(modelsNamed(1));
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        // Trimming leaves nothing of this question, so it must neither add a message nor send a
        // request.
        chat.send(QStringLiteral(" \n\t "), modelsNamed(1)[0]);
        QVERIFY(chat.msgs().isEmpty());
        QVERIFY(!chat.busy());
        QTest::qWait(50);
        QCOMPARE(m_gateway->web.requests().size(), 0);
    }

    void historyAndPrompt() {
        const QList<LMAIModel> models = modelsNamed(1);
        useModels(models);
        m_good = {"m0"};
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat.send(QStringLiteral(" first "), models[0]);
        QVERIFY(chat.busy());
        QVERIFY(!chat.suggestion());
        // A question while a reply is under way is dropped.
        chat.send(QStringLiteral("ignored"), models[0]);
        // The question and its still empty reply are added together as soon as send() is called.
        // Two messages, not four, show that the second question was dropped.
        QCOMPARE(chat.msgs().size(), 2);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QCOMPARE(chat.msgs()[1].text, QStringLiteral("Ответ m0\nОТВЕТ: да"));
        QCOMPARE(chat.suggestion(), std::optional<QString>("да"));
        chat.send(QStringLiteral("second"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        chat.send(QStringLiteral("third"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));

        const QJsonObject body = jsonBody(m_gateway->web.requests().last());
        // Only the new question is wrapped in the advisor prompt; the earlier ones go into the
        // history as bare trimmed text.
        QCOMPARE(body["text"].toString(), LMAI::advisorPrompt("ctx", "rule", "third"));
        QStringList ctx;
        for (const QJsonValue& entry : body["ctx"].toArray())
            ctx.append(entry["role"].toString() + ":" + entry["text"].toString());
        QCOMPARE(ctx, QStringList({"user:first", "assistant:Ответ m0\nОТВЕТ: да", "user:second",
                                   "assistant:Ответ m0\nОТВЕТ: да"}));
        QCOMPARE(chat.msgs().size(), 6);
        QSet<QUuid> ids;
        for (const LMAIChat::Msg& msg : chat.msgs())
            ids.insert(msg.id);
        // Three questions with their replies make six messages, and no two may share an id.
        QCOMPARE(ids.size(), 6);
    }

    // With a single model there is none to fall back on, so the first reply ends as an error. Its
    // question stays in the history for the next request, but the error text must not be sent as
    // if the assistant had said it.
    void failedReplyLeftOutOfHistory() {
        const QList<LMAIModel> models = modelsNamed(1);
        useModels(models);
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat.send(QStringLiteral("one"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QVERIFY(chat.msgs()[1].error);
        QVERIFY(!chat.suggestion());
        m_good = {"m0"};
        chat.send(QStringLiteral("two"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        const QJsonArray ctx = jsonBody(m_gateway->web.requests().last())["ctx"].toArray();
        QCOMPARE(ctx.size(), 1);
        QCOMPARE(ctx[0]["text"].toString(), QStringLiteral("one"));
    }

    // The first model fails and the second answers within the same reply, so the conversation
    // still holds two messages. The model that worked becomes the current one, but the user's
    // saved choice is not overwritten.
    void secondModelAnswers() {
        const QList<LMAIModel> models = modelsNamed(3);
        useModels(models);
        LMAI::setSavedModel(std::optional<QString>("m0"));
        m_good = {"m1"};
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat.send(QStringLiteral("q"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QCOMPARE(m_asked, QStringList({"m0", "m1"}));
        QCOMPARE(chat.msgs().size(), 2);
        QCOMPARE(chat.msgs()[0].text, QStringLiteral("q"));
        QVERIFY(!chat.msgs()[1].error);
        QCOMPARE(LMAIConn::shared().model()->id, QStringLiteral("m1"));
        QCOMPARE(LMAI::savedModel(), std::optional<QString>("m0"));
    }

    // One question tries at most four models, or all of them when there are fewer: six models give
    // 4 tries, two give 2.
    void failingModels_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("tried");
        QTest::newRow("6 models") << 6 << 4;
        QTest::newRow("2 models") << 2 << 2;
    }
    void failingModels() {
        QFETCH(int, count);
        QFETCH(int, tried);
        const QList<LMAIModel> models = modelsNamed(count);
        useModels(models);
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat.send(QStringLiteral("q"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QCOMPARE(m_asked.size(), tried);
        QCOMPARE(chat.msgs().size(), 2);
        // The text shown is that of the last model tried; earlier failures leave no trace in the
        // conversation.
        QCOMPARE(chat.msgs()[1].text, QStringLiteral("⚠️ сбой ") + m_asked.last());
        QVERIFY(chat.msgs()[1].error);
        QVERIFY(!chat.msgs()[1].streaming);
        // The next question starts over from the model in use.
        m_asked.clear();
        chat.send(QStringLiteral("again"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QCOMPARE(m_asked.size(), tried);
    }

    // There is no check after the final wait: the test passes if the answer, arriving after the
    // session is gone, does not bring the process down.
    void goneSessionIgnoresAnswer() {
        const QList<LMAIModel> models = modelsNamed(1);
        useModels(models);
        m_good = {"m0"};
        auto chat = std::make_unique<LMAIChat>(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat->send(QStringLiteral("q"), models[0]);
        chat.reset();
        QVERIFY(waitUntil([&] { return m_asked.size() == 1; }));
        QTest::qWait(100);
    }

    void suggestionOnlyFromLastReply() {
        const QList<LMAIModel> models = modelsNamed(1);
        useModels(models);
        // Replaces the route set in init(). The text it looks at is the whole prompt, so this
        // works because the prompt ends with the question. Here m_asked collects prompts, not
        // model ids.
        m_gateway->on("/api/chat", [this](const WebRequest& request) {
            const QString text = jsonBody(request)["text"].toString();
            m_asked.append(text);
            return events(text.endsWith("plain")
                              ? "data: {\"type\":\"result\",\"result\":\"просто\"}\n"
                              : "data: {\"type\":\"result\",\"result\":\"a\\nОТВЕТ: да\"}\n");
        });
        LMAIChat chat(QStringLiteral("ctx"), QStringLiteral("rule"));
        chat.send(QStringLiteral("mark"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        QCOMPARE(chat.suggestion(), std::optional<QString>("да"));
        chat.send(QStringLiteral("plain"), models[0]);
        QVERIFY(waitUntil([&] { return !chat.busy(); }));
        // The first reply still carries its mark further up, but a suggestion may come only from
        // the latest reply, which has none.
        QVERIFY(!chat.suggestion());
    }
};

// A core application is enough, as the logic behind the views is tested without any widgets.
QTEST_GUILESS_MAIN(TestAISession)
#include "TestAISession.moc"
