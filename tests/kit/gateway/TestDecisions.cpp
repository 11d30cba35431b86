/*
 * Checks the gateway client and the decision store without any widgets, against a fake gateway
 * that records each request. The first tests call the client directly: they follow the token from
 * the fake's page into the request header, and cover refusals, resending and the texts made from
 * failures. Others build a store, let it refresh, then decide, answer or switch the mode and
 * compare its lists, notes and the posted bodies. The remaining ones feed JSON to the plain
 * functions that read a request or work out a mode, with no request sent. Port and token are
 * shared by all tests, so they are set again before each row.
 */
#include "kit/gateway/Decisions.h"
#include "platform/Clock.h"
#include "tests/TestSupport.h"
#include "tests/kit/gateway/FakeGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Lets an optional string be used as a data column, which settingsToSend needs for its current
// mode. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// One call's result, once it came.
struct Outcome {
    // A count and not a flag, so that a callback which runs twice is noticed.
    int calls = 0;
    // Means something only once calls is above zero; until then it is just default constructed.
    LMGatewayResult result;
};

// Starts a call and returns at once with a record that the callback fills later. Callback and
// caller share ownership, so a reply that comes after the test has given up still writes into a
// living object.
std::shared_ptr<Outcome> callNow(const QString& path, const std::optional<QJsonObject>& body = std::nullopt) {
    auto outcome = std::make_shared<Outcome>();
    LMDecisions::call(path, body, true, [outcome](const LMGatewayResult& result) {
        ++outcome->calls;
        outcome->result = result;
    });
    return outcome;
}

// The result came, and only once.
bool waitFor(const std::shared_ptr<Outcome>& outcome) {
    // An upper limit only: the loop ends as soon as the result is there. qWait also runs the event
    // loop, without which no reply would be handled.
    const QDeadlineTimer deadline(30'000);
    while (outcome->calls == 0 && !deadline.hasExpired())
        QTest::qWait(5);
    // Leaves time for a wrong second callback. Two calls, or none by the deadline, both give
    // false.
    QTest::qWait(20);
    return outcome->calls == 1;
}

// Gives the failure's text, or a placeholder on success that matches no expected text, so a
// mismatch shows what happened.
QString failure(const LMGatewayResult& result) {
    const LMBusyFailure* failure = std::get_if<LMBusyFailure>(&result);
    return failure ? failure->description : QStringLiteral("(success)");
}

// Prints a successful value as compact JSON. A value that is neither list nor object turns into an
// empty object here, so "{}" does not tell an empty object from a bare string. Qt keeps object
// keys sorted, which is why the expected texts list them alphabetically.
QByteArray json(const LMGatewayResult& result) {
    const QJsonValue* value = std::get_if<QJsonValue>(&result);
    if (!value) return "(failure)";
    return value->isArray() ? QJsonDocument(value->toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value->toObject()).toJson(QJsonDocument::Compact);
}

// A body that is no JSON object gives an empty object, so the comparisons on its values fail
// instead of crashing.
QJsonObject bodyOf(const WebRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class TestDecisions : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeGateway> m_gateway;

private slots:
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        LMDecisions::setPort(m_gateway->port());
        // A token kept from an earlier test would skip the page request, and the tests that count
        // requests for "/" would be wrong.
        LMDecisions::clearToken();
    }
    void cleanup() { m_gateway.reset(); }

    void errorRecord() {
        const LMBusyFailure failure = LMDecisions::err(QStringLiteral("Tessalab не запущен"));
        QCOMPARE(failure.domain, QStringLiteral("LMDecisions"));
        QCOMPARE(failure.code, 1);
        QCOMPARE(failure.description, QStringLiteral("Tessalab не запущен"));
        // The text is held twice, as the description and in userInfo, and the two must agree.
        QCOMPARE(failure.userInfo.value("NSLocalizedDescription").toString(), failure.description);
    }

    void tokenReadOnceThenKept() {
        m_gateway->on("/api/pending?all=1", 200, "[]");
        const auto first = callNow("/api/pending?all=1");
        // The callback must not run inside call itself, so a caller can finish its own setup
        // first.
        QCOMPARE(first->calls, 0);
        QVERIFY(waitFor(first));
        QCOMPARE(json(first->result), QByteArray("[]"));
        const auto second = callNow("/api/pending?all=1");
        // Always later, also with a token at hand.
        QCOMPARE(second->calls, 0);
        QVERIFY(waitFor(second));
        // Two calls but a single page request: the second call reuses the token that the first one
        // found.
        QCOMPARE(m_gateway->count("/"), 1);
        QCOMPARE(m_gateway->count("/api/pending?all=1"), 2);
        // The value comes from the fake's default page, so this shows that the token was read out
        // of the page and sent along.
        QCOMPARE(m_gateway->web.requests().last().header("x-token"), QByteArray("abc123"));
    }

    void pageWithoutTheTag() {
        m_gateway->page = "<html>nothing here</html>";
        const auto outcome = callNow("/api/chief");
        QCOMPARE(outcome->calls, 0);
        QVERIFY(waitFor(outcome));
        QCOMPARE(failure(outcome->result), QStringLiteral("Tessalab не запущен"));
        QCOMPARE(LMDecisions::token(), std::nullopt);
        QVERIFY(waitFor(callNow("/api/chief")));
        // The missing token is not remembered as a failure. The second call asks for the page
        // again, so the client recovers by itself once the page carries the tag.
        QCOMPARE(m_gateway->count("/"), 2);
    }

    void nobodyListening() {
        // The port has to be read before the fake is destroyed. Afterwards the client is pointed
        // at a port that nobody serves, and reports the same text as for a page without the tag.
        const int port = m_gateway->port();
        m_gateway.reset();
        LMDecisions::setPort(port);
        const auto outcome = callNow("/api/chief");
        QVERIFY(waitFor(outcome));
        QCOMPARE(failure(outcome->result), QStringLiteral("Tessalab не запущен"));
    }

    void refusalThenSuccess() {
        int answered = 0;
        m_gateway->on("/api/chief", [&answered](const WebRequest&) {
            // Refuses the first request and accepts the next one, which separates a resent call
            // from one that gives up.
            return ++answered == 1 ? WebAnswer{403, R"({"error":"nope"})"} : WebAnswer{200, R"({"ok":1})"};
        });
        const auto outcome = callNow("/api/chief");
        QVERIFY(waitFor(outcome));
        QCOMPARE(json(outcome->result), QByteArray(R"({"ok":1})"));
        // The second page request shows that a refusal makes the client fetch a new token before
        // it sends the call again.
        QCOMPARE(m_gateway->count("/"), 2);
        QCOMPARE(answered, 2);
    }

    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        // An empty body with status 200 counts as success, not as broken JSON.
        QTest::newRow("200 empty") << 200 << QByteArray() << QByteArray("{}") << QString();
        QTest::newRow("200 a bare string") << 200 << QByteArray("\"hi\"") << QByteArray("{}") << QString();
        QTest::newRow("200 a list") << 200 << QByteArray("[1,2]") << QByteArray("[1,2]") << QString();
        QTest::newRow("500 with an error")
            << 500 << QByteArray(R"({"error":"диск полон"})") << QByteArray() << QStringLiteral("диск полон");
        // Without an "error" text in the body the message is built from the status number.
        QTest::newRow("500 without") << 500 << QByteArray("[]") << QByteArray()
                                     << QStringLiteral("ошибка 500");
        QTest::newRow("401 twice") << 401 << QByteArray("{}") << QByteArray() << QStringLiteral("ошибка 401");
        // After a second 403 the fixed text wins over the "error" in the body. A lasting 401 gets
        // the ordinary message with its number instead.
        QTest::newRow("403 twice") << 403 << QByteArray(R"({"error":"x"})") << QByteArray()
                                   << QStringLiteral("Это можно подтвердить только на компьютере");
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        m_gateway->on("/api/models", status, body);
        const auto outcome = callNow("/api/models");
        QVERIFY(waitFor(outcome));
        // An empty error column marks a row that expects success, so value is compared only there.
        if (error.isEmpty())
            QCOMPARE(json(outcome->result), value);
        else
            QCOMPARE(failure(outcome->result), error);
        // Only 401 and 403 are tried a second time. A 500 is reported after one request.
        QCOMPARE(m_gateway->count("/api/models"), status == 401 || status == 403 ? 2 : 1);
    }

    void decideRefusedIsNotResent() {
        // Unlike the plain calls above, a refused decision goes out once: a 403 here is final, no
        // new token is fetched, and the user sees the fixed text behind a warning sign.
        m_gateway->on("/api/decide", 403, "{}");
        bool ok = true;
        QString text;
        int calls = 0;
        LMDecisions::decide("p1", true, [&](bool went, const QString& shown) {
            ++calls;
            ok = went;
            text = shown;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30'000);
        QVERIFY(!ok);
        QCOMPARE(
            text,
            QStringLiteral(
                "⚠️ Это можно подтвердить только на компьютере"));
        QCOMPARE(m_gateway->count("/api/decide"), 1);
        // The token is kept.
        QCOMPARE(LMDecisions::token(), QStringLiteral("abc123"));
        // The decision is the last request recorded, which again holds only because nothing is
        // sent after the refusal.
        const QJsonObject sent = bodyOf(m_gateway->web.requests().last());
        QCOMPARE(sent.value("id").toString(), QStringLiteral("p1"));
        QCOMPARE(sent.value("allow"), QJsonValue(true));
        QCOMPARE(m_gateway->web.requests().last().header("content-type"), QByteArray("application/json"));
    }

    void decisions_data() {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("allowed") << true << QByteArray("{}") << QStringLiteral("✅ Разрешено");
        QTest::newRow("denied") << false << QByteArray("{}") << QStringLiteral("⛔ Отклонено");
        // The reply's "late" flag replaces the usual text even though the status is 200 and the
        // user pressed allow. The request still leaves the list.
        QTest::newRow("late") << true << QByteArray(R"({"late":true})") << QStringLiteral("уже решено");
    }
    void decisions() {
        QFETCH(bool, allow);
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        m_gateway->on("/api/decide", 200, reply);
        // This route goes on listing both requests after the decision. The list shrinking to p2
        // therefore comes from the store removing p1 itself, not from a new reading.
        m_gateway->on("/api/pending?all=1", 200, R"([{"id":"p1","tool":"Bash"},{"id":"p2"}])");
        m_gateway->on("/api/chief", 200, R"({"settings":{"auto":"off"}})");
        LMDecisionStore store;
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.perms().size(), 2, 30'000);
        int decided = 0;
        store.onDecided = [&decided] { ++decided; };
        store.decide(store.perms()[0], allow);
        // Busy is keyed by the request's id and set before decide returns, so the wait below can't
        // pass before the work has begun.
        QVERIFY(store.busy().contains("p1"));
        QTRY_VERIFY_WITH_TIMEOUT(store.busy().isEmpty(), 30'000);
        QCOMPARE(store.note().value("p1"), text);
        QCOMPARE(store.perms().size(), 1);
        QCOMPARE(store.perms()[0].id, QStringLiteral("p2"));
        QCOMPARE(decided, 1);
    }

    void failedDecisionKeepsTheRequest() {
        m_gateway->on("/api/decide", 500, R"({"error":"занято"})");
        m_gateway->on("/api/pending?all=1", 200, R"([{"id":"p1"}])");
        LMDecisionStore store;
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.perms().size(), 1, 30'000);
        int decided = 0;
        store.onDecided = [&decided] { ++decided; };
        store.decide(store.perms()[0], true);
        QTRY_VERIFY_WITH_TIMEOUT(store.busy().isEmpty(), 30'000);
        // The failure is noted under the same id, but the request stays in the list and onDecided
        // is not called, so it can be decided again.
        QCOMPARE(store.note().value("p1"), QStringLiteral("⚠️ занято"));
        QCOMPARE(store.perms().size(), 1);
        QCOMPARE(decided, 0);
    }

    void answersToAQuestion() {
        m_gateway->on("/api/queue", 200, "{}");
        LMDecisionStore store;
        // Answers share the busy set and the notes with decisions; here the queue id is the key.
        store.answer("t7", "да");
        QTRY_VERIFY_WITH_TIMEOUT(store.busy().isEmpty(), 30'000);
        QCOMPARE(store.note().value("t7"), QStringLiteral("✅ Ответ передан — задача продолжается"));
        const QJsonObject sent = bodyOf(m_gateway->web.requests().last());
        // Compares the whole object, so an additional key would fail as well as a missing one.
        QCOMPARE(sent, (QJsonObject{{"action", "answer"}, {"id", "t7"}, {"text", "да"}}));
    }

    void pendingReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("an empty list empties") << 200 << QByteArray("[]") << QStringList{};
        // An empty list and a failure must not look alike: the first clears the requests on show,
        // the second leaves them standing.
        QTest::newRow("a failure keeps") << 500 << QByteArray("{}") << QStringList{"old"};
        // Such an element is skipped on its own: of three objects, the one with the number 5 as id
        // goes and "a" and "b" stay in order.
        QTest::newRow("an object without a string id is dropped")
            << 200 << QByteArray(R"([{"id":"a"},{"id":5},{"id":"b"}])") << QStringList{"a", "b"};
        // Here the whole reply is rejected, also its good element "a", and the old list is kept.
        QTest::newRow("one element that is no object changes nothing")
            << 200 << QByteArray(R"([{"id":"a"},3])") << QStringList{"old"};
        QTest::newRow("an object is no list") << 200 << QByteArray(R"({"id":"a"})") << QStringList{"old"};
    }
    void pendingReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, ids);
        // Keeps the mode reading out of the way. The list has to load although this second route
        // fails.
        m_gateway->on("/api/chief", 500, "{}");
        m_gateway->on("/api/pending?all=1", 200, R"([{"id":"old"}])");
        LMDecisionStore store;
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.perms().size(), 1, 30'000);
        m_gateway->on("/api/pending?all=1", status, reply);
        const int asked = m_gateway->count("/api/pending?all=1");
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->count("/api/pending?all=1"), asked + 1, 30'000);
        // In the rows that keep the old list nothing changes that could be waited for, so the
        // reply gets a fixed time to be handled.
        QTest::qWait(50);
        QStringList seen;
        for (const LMPerm& perm : store.perms())
            seen.append(perm.id);
        QCOMPARE(seen, ids);
    }

    void readingOneRequest_data() {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("human");
        const QString a140(140, QLatin1Char('a'));
        const QString a139(139, QLatin1Char('a'));
        const auto object = [](const QJsonObject& o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        // The limit is 140 characters, and the mark for the cut comes on top of them, so the
        // longest result has 141. The project is the last part of the directory, in lower case.
        QTest::newRow("141 characters are cut")
            << object({{"id", "x"}, {"tool", "Bash"}, {"arg", a140 + "b"}, {"dir", "/work/Alpha"}})
            << a140 + "…"
            << "alpha"
            << "Bash: " + a140 + "…";
        QTest::newRow("140 stay") << object({{"id", "x"}, {"tool", "T"}, {"arg", a140}}) << a140 << ""
                                  << "T: " + a140;
        // With 139 letters, two line feeds and "z" the text has 142 characters. The line feeds
        // turn into blanks, the first 140 characters end with one of them, and the mark follows.
        // The slash at the end of "/w/Beta/" does not hide the name, and an absent tool still
        // leaves the colon in front of the argument.
        QTest::newRow("line feeds become blanks before the count")
            << object({{"id", "x"}, {"arg", a139 + "\n\nz"}, {"cwd", "/w/Beta/"}}) << a139 + " …"
            << "beta"
            << ": " + a139 + " …";
        QTest::newRow("an object as compact JSON")
            << object({{"id", "x"}, {"tool", "Edit"}, {"arg", QJsonObject{{"file", "a"}}}})
            << "{\"file\":\"a\"}"
            << ""
            << "Edit: {\"file\":\"a\"}";
        // Without an argument the readable form is the tool alone, with no colon.
        QTest::newRow("a number gives nothing") << object({{"id", "x"}, {"tool", "Read"}, {"arg", 5}}) << ""
                                                << ""
                                                << "Read";
        // A "dir" that is no string counts as absent, so "cwd" is used. With neither tool nor
        // argument the readable form is empty.
        QTest::newRow("null gives nothing")
            << object({{"id", "x"}, {"arg", QJsonValue::Null}, {"dir", 3}, {"cwd", "/a/B"}}) << ""
            << "b"
            << "";
    }
    void readingOneRequest() {
        QFETCH(QByteArray, object);
        QFETCH(QString, arg);
        QFETCH(QString, project);
        QFETCH(QString, human);
        const std::optional<LMPerm> perm = LMDecisions::perm(QJsonDocument::fromJson(object).object());
        QVERIFY(perm);
        QCOMPARE(perm->arg, arg);
        QCOMPARE(perm->project, project);
        QCOMPARE(perm->human(), human);
        // None of the rows has a "macOnly" key, and a missing one reads as false.
        QVERIFY(!perm->macOnly);
    }

    void requestsOfAProject() {
        m_gateway->on("/api/pending?all=1", 200,
                      R"([{"id":"1","dir":"/work/Alpha","macOnly":true},{"id":"2","dir":"/work/beta"}])");
        LMDecisionStore store;
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.perms().size(), 2, 30'000);
        // Projects are stored in lower case, so the lookup has to ignore the case of the name
        // given: "Alpha" finds the request from "/work/Alpha".
        QCOMPARE(store.perms("Alpha").size(), 1);
        QVERIFY(store.perms("Alpha")[0].macOnly);
        QCOMPARE(store.perms("gamma").size(), 0);
    }

    void modeOfSettings_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("mode");
        QTest::newRow("think") << QByteArray(R"({"auto":"think"})") << "think";
        // A word that is not known is not taken over as the mode; the result falls back to "off".
        QTest::newRow("unknown word, watch false")
            << QByteArray(R"({"auto":"maybe","watch":false})") << "off";
        // Without "auto" the mode is worked out from the two older keys. Approval alone is not
        // enough: an answerMax of 0, or a fraction such as 0.5, still gives "off".
        QTest::newRow("approve and 5") << QByteArray(R"({"approve":true,"answerMax":5})") << "yes";
        QTest::newRow("approve and 0") << QByteArray(R"({"approve":true,"answerMax":0})") << "off";
        QTest::newRow("approve and 0.5") << QByteArray(R"({"approve":true,"answerMax":0.5})") << "off";
        QTest::newRow("empty") << QByteArray("{}") << "off";
    }
    void modeOfSettings() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, mode);
        QCOMPARE(LMDecisions::mode(QJsonDocument::fromJson(settings).object()), mode);
    }

    void settingsToSend_data() {
        QTest::addColumn<bool>("modeA");
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("answerMax");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("A from off") << true << std::optional<QString>("off") << false << 10
                                    << QByteArray(R"({"auto":"yes"})");
        // A covers both "yes" and "think", so choosing it again must not turn "think" into "yes".
        QTest::newRow("A keeps think")
            << true << std::optional<QString>("think") << false << 10 << QByteArray(R"({"auto":"think"})");
        // The legacy form sends the older keys next to "auto". A limit of 2 is raised to 3, the
        // least that goes out with A.
        QTest::newRow("legacy A, at least 3") << true << std::optional<QString>() << true << 2
                                              << QByteArray(R"({"answerMax":3,"approve":true,"auto":"yes"})");
        // Switching to B sets the limit to 0, so the former 7 is not carried along.
        QTest::newRow("legacy B") << false << std::optional<QString>("yes") << true << 7
                                  << QByteArray(R"({"answerMax":0,"approve":false,"auto":"off"})");
    }
    void settingsToSend() {
        QFETCH(bool, modeA);
        QFETCH(std::optional<QString>, current);
        QFETCH(bool, legacy);
        QFETCH(int, answerMax);
        QFETCH(QByteArray, sent);
        const LMDecisions::ModeChange change = LMDecisions::settings(modeA, current, legacy, answerMax);
        QCOMPARE(QJsonDocument(change.settings).toJson(QJsonDocument::Compact), sent);
    }

    void switchingTheMode_data() {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("sent");
        // A is already in force, so there is no change to post. "think" is not replaced by "yes"
        // here either.
        QTest::newRow("A while think sends nothing")
            << QByteArray(R"({"auto":"think"})") << true << QByteArray();
        QTest::newRow("A while off") << QByteArray(R"({"auto":"off"})") << true
                                     << QByteArray(R"({"auto":"yes"})");
        // Settings that lack "auto" make the store post in the legacy form. Its answerMax of 2 is
        // read from the gateway and goes back as 3.
        QTest::newRow("A, legacy with 2") << QByteArray(R"({"approve":false,"answerMax":2})") << true
                                          << QByteArray(R"({"answerMax":3,"approve":true,"auto":"yes"})");
        QTest::newRow("B, legacy") << QByteArray(R"({"approve":true,"answerMax":4})") << false
                                   << QByteArray(R"({"answerMax":0,"approve":false,"auto":"off"})");
    }
    void switchingTheMode() {
        QFETCH(QByteArray, read);
        QFETCH(bool, on);
        QFETCH(QByteArray, sent);
        QList<QJsonObject> posts;
        m_gateway->on("/api/chief", [&](const WebRequest& request) {
            // Readings use the same path, so only posts are collected. The reply is the same for
            // both and does not reflect the change, so the test judges the posted body and not the
            // store's later mode.
            if (request.method == "POST") posts.append(bodyOf(request));
            return WebAnswer{200, R"({"settings":)" + read + "}"};
        });
        LMDecisionStore store;
        // The name given here comes back as "via" in the post. An interval of 3600 keeps the
        // refresh timer from firing during the test.
        store.start("Тест", 3600);
        // The mode must be known before the switch, since both the "already on" check and the
        // choice of the legacy form depend on what was read.
        QTRY_VERIFY_WITH_TIMEOUT(store.autoMode().has_value(), 30'000);
        store.setModeA(on);
        if (sent.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(posts.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(posts.size(), 1, 30'000);
        QCOMPARE(QJsonDocument(posts[0].value("settings").toObject()).toJson(QJsonDocument::Compact), sent);
        QCOMPARE(posts[0].value("action").toString(), QStringLiteral("settings"));
        QCOMPARE(posts[0].value("via").toString(), QStringLiteral("Тест"));
        store.stop();
    }

    // The choice shows at once and goes back when the gateway refuses it.
    void optimisticModeAndItsRevert() {
        // The refused post and the unchanged reading agree on "off", so that is the mode the store
        // must end with.
        m_gateway->on("/api/chief", [](const WebRequest& request) {
            if (request.method == "POST") return WebAnswer{500, R"({"error":"нет"})"};
            return WebAnswer{200, R"({"settings":{"auto":"off"}})"};
        });
        LMDecisionStore store;
        QVERIFY(store.modeA()); // unknown counts as on
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.autoMode(), std::optional<QString>("off"), 30'000);
        store.setModeA(true);
        // No event loop has run since the switch, so this sees the chosen mode before the gateway
        // has answered. The wait after it then sees the step back.
        QCOMPARE(store.autoMode(), std::optional<QString>("yes"));
        QTRY_COMPARE_WITH_TIMEOUT(store.autoMode(), std::optional<QString>("off"), 30'000);
    }

    void refreshTimer() {
        FakeClock clock;
        // Must be in place before the store starts, so that its timer runs on the fake clock and
        // the test need not wait 20 real seconds.
        Clock::setShared(&clock);
        m_gateway->on("/api/pending?all=1", 200, "[]");
        LMDecisionStore store;
        store.start("Тест", 20);
        // The first request comes from start itself, as the clock has not moved yet.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->count("/api/pending?all=1"), 1, 30'000);
        clock.advance(20);
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->count("/api/pending?all=1"), 2, 30'000);
        store.stop();
        // Three full intervals pass after the stop. A timer still running would raise the count
        // above 2.
        clock.advance(60);
        QTest::qWait(50);
        QCOMPARE(m_gateway->count("/api/pending?all=1"), 2);
        // The clock is a local object, so the shared pointer has to be cleared before it goes out
        // of scope; otherwise later tests would use a dead clock.
        Clock::setShared(nullptr);
    }
};

// These tests need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDecisions)
#include "TestDecisions.moc"
