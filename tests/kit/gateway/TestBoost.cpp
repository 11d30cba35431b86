/*
 * Checks the boost client and the model behind the boost buttons against a fake gateway: what is
 * posted, how an answer becomes a result, and how a local result gives way to the queue board. The
 * fake has two scripted routes: the status route serves m_item, and the post route records each
 * body and plays m_answers in turn. A test sets these members, then calls boostNow or runs a
 * model. A new m_item reaches the shared board only with a refresh, which setItem asks for and
 * which also follows a boost. The board and m_item outlive a test, so tests that depend on them
 * call setItem first.
 */
#include "kit/gateway/Boost.h"
#include "kit/gateway/QueueLive.h"
#include "tests/kit/gateway/FakeGateway.h"
#include "tests/kit/gateway/GatewayWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// Lets the list travel in a test data column. The macro specializes a Qt template and must stand
// outside any other namespace, hence the full name in place of the alias below.
Q_DECLARE_METATYPE(QList<LMBoostButtonsModel::Button>)

namespace {

using Button = LMBoostButtonsModel::Button;

// The query is part of the path, so status reads are counted apart from the posts to /api/queue.
const QByteArray kStatus = "/api/queue?action=status";

QStringList keysOf(const QJsonObject& object) {
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

class TestBoost : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeGateway> m_gateway;
    // Bodies of the posts in order of arrival, emptied before each test. The size tells how many
    // tries a call took.
    QList<QJsonObject> m_bodies;
    // The answers to the boost posts, in turn; the last one repeats.
    QList<WebAnswer> m_answers;
    // The board's status of task t1.
    QByteArray m_item = R"({"id":"t1","status":"working"})";

    // Turns the callback into a return value by running the event loop until the result arrives.
    // On a timeout it returns a default result, so the caller's own checks have to notice.
    LMBoostResult boostNow(bool power = false, bool okCost = false) {
        std::optional<LMBoostResult> got;
        int calls = 0;
        LMBoost::boost(QStringLiteral("t1"), power, okCost, QStringLiteral("test"),
                       [&](const LMBoostResult& r) {
                           ++calls;
                           got = r;
                       });
        if (!waitUntil([&] { return got.has_value(); })) return {};
        // Leaves time for a second callback to show up; one would be logged as a warning and not
        // fail the test by itself.
        QTest::qWait(20);
        if (calls != 1) qWarning("done ran %d times", calls);
        return *got;
    }

    // Serves `item` and waits until the shared board shows it.
    bool setItem(const QByteArray& item) {
        m_item = item;
        // The expected list goes through the board's own parser, so parsed values are compared and
        // not text. The parse result is dereferenced unchecked: `item` must be a JSON object the
        // parser accepts.
        const QList<LMQueueItem> want = LMQueueLive::parse(R"({"items":[)" + item + "]}")->items;
        LMQueueLive::shared().refresh();
        return waitUntil([&] { return LMQueueLive::shared().items() == want; });
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        LMQueueLive::shared().queueFile = m_dir.filePath("works/queue.json");
        LMQueueLive::shared().cacheFile = m_dir.filePath("queue-status.json");
    }

    // The handlers read m_item and m_answers when a request comes in, so a test can change either
    // one later without registering the route again.
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        LMBoost::setPort(m_gateway->port());
        LMBoost::clearToken();
        LMQueueLive::shared().port = m_gateway->port();
        m_bodies.clear();
        m_answers = {WebAnswer{200, R"({"ok":true})"}};
        m_gateway->on(kStatus, [this](const WebRequest&) {
            return WebAnswer{200, R"({"items":[)" + m_item + "]}"};
        });
        m_gateway->on("/api/queue", [this](const WebRequest& request) {
            m_bodies.append(jsonBody(request));
            // The last answer stays in the list: {403, 200} gives 403 once and then 200 each time,
            // while {401} alone answers both tries of "401 twice". The list must not be empty.
            return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.first();
        });
    }
    void cleanup() {
        // The board's refresh after the last call is let finish against this fake.
        QTest::qWait(50);
        m_gateway.reset();
    }

    // Kind 0 is a plain boost, 1 adds power, 2 adds power and okCost, and 3 takes the boost back.
    // In the test, `kind >= 1` and `kind == 2` turn this into the two flags, so 2 calls boost with
    // both true.
    void bodies_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << 0 << QByteArray(R"({"action":"boost","id":"t1","via":"test"})");
        QTest::newRow("power") << 1
                               << QByteArray(R"({"action":"boost","id":"t1","via":"test","power":true})");
        QTest::newRow("confirmed")
            << 2 << QByteArray(R"({"action":"boost","id":"t1","via":"test","power":true,"okCost":true})");
        QTest::newRow("unboost") << 3
                                 << QByteArray(R"({"action":"boost","id":"t1","via":"test","on":false})");
    }
    // A flag that is false is left out of the body and not sent as false; "on" appears only when a
    // boost is taken back.
    void bodies() {
        QFETCH(int, kind);
        QFETCH(QByteArray, expected);
        bool done = false;
        auto note = [&](const LMBoostResult&) { done = true; };
        if (kind == 3)
            LMBoost::unboost(QStringLiteral("t1"), QStringLiteral("test"), note);
        else
            LMBoost::boost(QStringLiteral("t1"), kind >= 1, kind == 2, QStringLiteral("test"), note);
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(m_bodies.size(), 1);
        const QJsonObject want = QJsonDocument::fromJson(expected).object();
        // Compared ahead of the whole bodies, so that a missing or extra key is reported by its
        // name.
        QCOMPARE(keysOf(m_bodies[0]), keysOf(want));
        QCOMPARE(m_bodies[0], want);
        // Request 0 is the read of the page that holds the token, and the post comes after it.
        const WebRequest& post = m_gateway->web.requests()[1];
        QCOMPARE(post.header("x-token"), m_gateway->token);
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
    }

    // A boost may keep the gateway busy with its accounts: the request waits a minute for its answer.
    void requestWaitsAMinute() {
        // The request is only built, not sent, so the test checks the minute without waiting for
        // it.
        const Http::Request request = LMBoost::request(LMBoost::boostBody("t1", false, false, "test"), "tok");
        QCOMPARE(request.timeout, std::chrono::milliseconds(60'000));
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url.path(), QStringLiteral("/api/queue"));
    }

    // Two boosts but one read of "/": the token is kept between calls. Status reads are compared
    // with >= because they follow the callback and their exact number is not the point.
    void tokenReadOnceAndStatusAfterEachCall() {
        QVERIFY(boostNow().ok);
        QVERIFY(waitUntil([&] { return m_gateway->count(kStatus) >= 1; }));
        QVERIFY(boostNow().ok);
        QCOMPARE(m_gateway->count("/"), 1);
        QVERIFY(waitUntil([&] { return m_gateway->count(kStatus) >= 2; }));
    }

    // The last column counts posts, which shows when a second try is made: 401 and 403 lead to
    // one, 500 and 502 do not.
    void answers_data() {
        QTest::addColumn<QList<WebAnswer>>("answers");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("posts");
        QTest::newRow("403 then 200")
            << QList<WebAnswer>{{403, "{}"}, {200, R"({"ok":true,"done":["a"]})"}} << true << "a" << 2;
        // The second 401 is final: there is no third post, and the text falls back to the status
        // code as the answer has no error of its own.
        QTest::newRow("401 twice") << QList<WebAnswer>{{401, "{}"}} << false << "⚠️ ошибка 401"
                                   << 2;
        QTest::newRow("500 with error")
            << QList<WebAnswer>{{500, R"({"error":"занято"})"}} << false << "⚠️ занято" << 1;
        // Only a JSON true counts as success. With status 200 and no error text there is nothing
        // to quote, so the general message is used.
        QTest::newRow("ok as a string") << QList<WebAnswer>{{200, R"({"ok":"true"})"}} << false
                                        << "⚠️ не получилось" << 1;
        // On success the text is the warning followed by the done lines, one per line, and the
        // error "x" is ignored.
        QTest::newRow("text lines")
            << QList<WebAnswer>{{200, R"({"ok":true,"warn":"дороже","done":["один","два"],"error":"x"})"}}
            << true << "💸 дороже\nодин\nдва" << 1;
        QTest::newRow("only ok") << QList<WebAnswer>{{200, R"({"ok":true})"}} << true << "" << 1;
        QTest::newRow("not JSON") << QList<WebAnswer>{{502, "<html>"}} << false << "⚠️ ошибка 502"
                                  << 1;
        // One entry that is not a string discards the whole done list; "a" is not kept.
        QTest::newRow("done not all text")
            << QList<WebAnswer>{{200, R"({"ok":true,"done":["a",1]})"}} << true << "" << 1;
    }
    void answers() {
        QFETCH(QList<WebAnswer>, answers);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(int, posts);
        m_answers = answers;
        const LMBoostResult result = boostNow();
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.text(), text);
        QCOMPARE(m_bodies.size(), posts);
    }

    // On a refusal text() gives just the error, so the price warning has to be read from `warn`.
    // Compare the "text lines" row, where a success puts the warning into the text.
    void needOkIsRead() {
        m_answers = {
            WebAnswer{200, R"({"ok":false,"needOk":true,"warn":"стоит денег","error":"нужно согласие"})"}};
        const LMBoostResult result = boostNow(true);
        QVERIFY(result.needOk);
        QCOMPARE(result.warn, QStringLiteral("стоит денег"));
        QCOMPARE(result.text(), QStringLiteral("⚠️ нужно согласие"));
    }

    void notRunning_data() {
        QTest::addColumn<bool>("pageWithoutToken");
        QTest::newRow("page without token") << true;
        QTest::newRow("nobody listens") << false;
    }
    // Both cases end in the same message. A page without a token stops the call before the post,
    // so no body arrives; in the other case the client still has the port of the destroyed fake.
    void notRunning() {
        QFETCH(bool, pageWithoutToken);
        if (pageWithoutToken)
            m_gateway->page = QByteArray("<html></html>");
        else
            m_gateway.reset();
        const LMBoostResult result = boostNow();
        QCOMPARE(result.text(), QStringLiteral("⚠️ Tessalab не запущен"));
        if (pageWithoutToken) QCOMPARE(m_bodies.size(), 0);
        if (!pageWithoutToken) m_gateway = std::make_unique<FakeGateway>();
    }

    // The match is exact and case matters: "working" can be boosted, "Working" and an empty status
    // cannot.
    void can() {
        for (const char* status : {"queued", "postponed", "working", "verify", "needsDecision", "failed"})
            QVERIFY(LMBoost::can(QString::fromLatin1(status)));
        for (const char* status : {"Working", "review", "done", ""})
            QVERIFY(!LMBoost::can(QString::fromLatin1(status)));
        // A stricter test than can(): "queued" passes there but is not going. The rows of
        // buttons_data split the same way, with power offered for "working" and "verify" but not
        // for "queued".
        QVERIFY(LMBoost::going("verify"));
        QVERIFY(!LMBoost::going("queued"));
    }

    // ---- The buttons' model ----

    void buttons_data() {
        // `given` is the status handed to the model, and it counts only while the task is not on
        // the board. In "verify, boosted" the board's "verify" wins over the given "queued", which
        // is why power is offered.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<Button>>("buttons");
        QTest::newRow("not listed, working") << QByteArray(R"({"id":"x"})") << "working" << true << ""
                                             << QList<Button>{Button::priority, Button::power};
        QTest::newRow("not listed, queued")
            << QByteArray(R"({"id":"x"})") << "queued" << true << "" << QList<Button>{Button::priority};
        QTest::newRow("review, not boosted")
            << QByteArray(R"({"id":"t1","status":"review"})") << "working" << false << "" << QList<Button>{};
        // Without a boost a task in review shows nothing, but a boosted one stays visible so that
        // the boost can be taken back. The empty object is enough to count as boosted.
        QTest::newRow("review, boosted")
            << QByteArray(R"({"id":"t1","status":"review","boost":{}})") << "queued" << true
            << "⚡ в приоритете" << QList<Button>{Button::unboost};
        // A plain boost can still be raised to power; once power is on, as in the next row, only
        // taking it back is left.
        QTest::newRow("verify, boosted")
            << QByteArray(R"({"id":"t1","status":"verify","boost":{}})") << "queued" << true
            << "⚡ в приоритете" << QList<Button>{Button::power, Button::unboost};
        QTest::newRow("verify, power")
            << QByteArray(R"({"id":"t1","status":"verify","boost":{"power":true}})") << "queued" << true
            << "🚀 ускорена" << QList<Button>{Button::unboost};
    }
    void buttons() {
        QFETCH(QByteArray, item);
        QFETCH(QString, given);
        QFETCH(bool, shown);
        QFETCH(QString, label);
        QFETCH(QList<Button>, buttons);
        LMQueueLive& live = LMQueueLive::shared();
        // Made before the board gets the item, so the checks also show that the model follows a
        // board that changes after its construction.
        LMBoostButtonsModel model(QStringLiteral("t1"), given, QStringLiteral("test"), false, {}, live);
        QVERIFY(setItem(item));
        QCOMPARE(model.shown(), shown);
        QCOMPARE(model.label(), label);
        QCOMPARE(model.buttons(), buttons);
    }

    void emptyIdDrawsNothing() {
        // A board of its own keeps refreshes of the shared one out of the request count, which has
        // to stay at zero.
        LMQueueLive board;
        board.port = m_gateway->port();
        LMBoostButtonsModel model(QString(), QStringLiteral("working"), QStringLiteral("test"), false, {},
                                  board);
        QVERIFY(!model.shown());
        model.appear();
        // Nothing signals that no request was made, so the test gives one time to arrive.
        QTest::qWait(100);
        QCOMPARE(m_gateway->web.requests().size(), 0);
    }

    void acceptedBoostThenBoard() {
        LMQueueLive& live = LMQueueLive::shared();
        int done = 0;
        LMBoostButtonsModel model(
            QStringLiteral("t1"), QStringLiteral("working"), QStringLiteral("test"), false, [&] { ++done; },
            live);
        QVERIFY(setItem(R"({"id":"t1","status":"working"})"));
        m_answers = {WebAnswer{200, R"({"ok":true})"}};
        // Taken before the run, so that the refresh caused by the answer can be told from earlier
        // ones.
        const int statusBefore = m_gateway->count(kStatus);
        model.run(false, false);
        QVERIFY(model.busy());
        // Ignored because the first run is still busy: there is one body and one done call below.
        model.run(false, false);
        QVERIFY(waitUntil([&] { return !model.busy(); }));
        QCOMPARE(m_bodies.size(), 1);
        QCOMPARE(done, 1);
        QVERIFY(model.on());
        QCOMPARE(model.local(), std::optional<bool>(true));
        // The board still says not boosted after the answer's refresh: the local value holds.
        QVERIFY(waitUntil([&] { return m_gateway->count(kStatus) >= statusBefore + 1; }));
        // The count rises when the request reaches the fake; the pause lets the board take in the
        // answer as well.
        QTest::qWait(50);
        QCOMPARE(model.local(), std::optional<bool>(true));
        // Once the board says boosted too, the local value is dropped and on() goes by the board.
        QVERIFY(setItem(R"({"id":"t1","status":"working","boost":{}})"));
        QVERIFY(!model.local().has_value());
        QVERIFY(model.on());
    }

    // Here the board is boosted before the run, so it never changes to the local value and can
    // only confirm it.
    void boardAheadClearsStaleLocal() {
        LMQueueLive& live = LMQueueLive::shared();
        QVERIFY(setItem(R"({"id":"t1","status":"working","boost":{}})"));
        LMBoostButtonsModel model(QStringLiteral("t1"), QStringLiteral("working"), QStringLiteral("test"),
                                  false, {}, live);
        model.run(false, false);
        QVERIFY(waitUntil([&] { return !model.busy(); }));
        // The answer's own refresh brings the same boosted value: the local one gives way.
        QVERIFY(waitUntil([&] { return !model.local().has_value(); }));
        // A local true that was left behind would hide this change and keep on() true.
        QVERIFY(setItem(R"({"id":"t1","status":"working"})"));
        QVERIFY(!model.on());
    }

    // After a failure the done callback is not run and no local value is set, so the buttons keep
    // showing the board's state. The model is compact here, and the error is shown all the same.
    void failureLeavesLocal() {
        m_answers = {WebAnswer{500, R"({"error":"нет"})"}};
        int done = 0;
        LMBoostButtonsModel model(
            QStringLiteral("t1"), QStringLiteral("working"), QStringLiteral("test"), true, [&] { ++done; },
            LMQueueLive::shared());
        model.unboost();
        QVERIFY(waitUntil([&] { return !model.busy(); }));
        QCOMPARE(done, 0);
        QVERIFY(!model.local());
        QVERIFY(model.showsResult());
        QCOMPARE(model.result()->text(), QStringLiteral("⚠️ нет"));
    }

    // Compact mode leaves out a result only if it is ok and needs no consent.
    void compactHidesPlainSuccessOnly_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("shows");
        QTest::newRow("compact success") << QByteArray(R"({"ok":true,"done":["x"]})") << true << false;
        QTest::newRow("success") << QByteArray(R"({"ok":true,"done":["x"]})") << false << true;
        // Shown in spite of ok, since the user still has to agree to the cost.
        QTest::newRow("compact, held") << QByteArray(R"({"ok":true,"needOk":true})") << true << true;
        QTest::newRow("compact failure") << QByteArray(R"({"ok":false})") << true << true;
    }
    void compactHidesPlainSuccessOnly() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, compact);
        QFETCH(bool, shows);
        m_answers = {WebAnswer{200, answer}};
        LMBoostButtonsModel model(QStringLiteral("t1"), QStringLiteral("working"), QStringLiteral("test"),
                                  compact, {}, LMQueueLive::shared());
        model.run(true, false);
        QVERIFY(waitUntil([&] { return !model.busy(); }));
        QCOMPARE(model.showsResult(), shows);
        // The title is the same in each row: it does not depend on the answer.
        QCOMPARE(model.confirmTitle(), QStringLiteral("💸 Подтвердить ") + LMBoostButtonsModel::strongerModel +
                                           QStringLiteral(" (дороже)"));
    }
};

// Runs on a QCoreApplication, which is enough as the buttons are tested through their model; a
// test that creates a widget could not run here.
QTEST_GUILESS_MAIN(TestBoost)
#include "TestBoost.moc"
