/*
 * Runs LMSpecsGateway::fetchAll() against an in-process web server and checks both the result and
 * the requests it took. The Gateway struct scripts the server: it hands out a page with a token in
 * a meta tag, then answers the two API addresses only to callers that send that token. A slot sets
 * the struct's fields, gives it to WebFake, points the gateway's port at the fake and waits for a
 * fetch. Tasks and programs are checked apart, since one can be absent while the other arrives.
 */
#include "kit/projects/Specs/Gateway.h"

#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPage = "<html><head><meta name=\"tok\" content=\"c0ffee42\"></head></html>";

// The defaults describe a healthy server with one task and one program; a test changes only the
// fields it is about.
struct Gateway {
    QByteArray page = kPage;
    int queueStatus = 200;
    QByteArray queue = R"({"items":[{"id":"t1","dir":"/p/a","status":"working"}]})";
    bool queueSilent = false;
    int chiefStatus = 200;
    QByteArray chief = R"({"programs":[{"code":"P1"}],"memory":{"decisions":[]}})";

    WebAnswer operator()(const WebRequest& r) const {
        if (r.path() == "/") return {200, page};
        // Stands before the API routes, so a missing or wrong token gives 401 whatever the status
        // fields say.
        if (r.header("x-token") != "c0ffee42") return {401, "{}"};
        // The whole target is compared, query included: /api/queue with another action falls
        // through to 404.
        if (r.target == "/api/queue?action=status") return {queueStatus, queue, queueSilent};
        if (r.target == "/api/chief") return {chiefStatus, chief};
        return {404, {}};
    }
};

// A port that nobody listens on.
int closedPort() {
    // With no port given, listen() takes a free one from the system. The number is read before the
    // server is destroyed on return, which closes the port again.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestSpecsGateway : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<int>("queueStatus");
        QTest::addColumn<QByteArray>("queue");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("tasks"); // -1: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tokenKept");
        QTest::newRow("answered") << 200 << QByteArray() << false << 1 << QString() << true;
        QTest::newRow("idle") << 200 << QByteArray(R"({"items":[]})") << false << 0 << QString() << true;
        QTest::newRow("expired") << 401 << QByteArray() << false << -1 << u"ответ 401"_s << false;
        // Valid JSON with status 200, but items is an object and not an array: it counts as no
        // answer, unlike the empty array of the idle row, which gives 0 tasks.
        QTest::newRow("unreadable") << 200 << QByteArray(R"({"items":{}})") << false << -1
                                    << u"очередь не ответила"_s << false;
        QTest::newRow("silent") << 200 << QByteArray() << true << -1 << u"Tessalab не отвечает"_s << false;
    }
    void answers() {
        QFETCH(int, queueStatus);
        QFETCH(QByteArray, queue);
        QFETCH(bool, silent);
        QFETCH(int, tasks);
        QFETCH(QString, error);
        QFETCH(bool, tokenKept);
        WebFake fake;
        Gateway g;
        g.queueStatus = queueStatus;
        // Empty stands for the default one-task body. The expired row uses it too, so its 401
        // arrives with a readable queue and still yields no tasks.
        if (!queue.isEmpty()) g.queue = queue;
        g.queueSilent = silent;
        fake.setHandler(g);
        LMSpecsGateway gateway;
        gateway.port = fake.url().port();
        // The silent row ends by running into this limit, hence 500 ms there; the other rows get
        // 10 s. Both lie below the 30 s given to waitFor().
        gateway.apiTimeout = std::chrono::milliseconds(silent ? 500 : 10'000);
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(false), 30'000);
        QVERIFY(got);
        QCOMPARE(got->tasks ? int(got->tasks->size()) : -1, tasks);
        QCOMPARE(got->error, error);
        QCOMPARE(gateway.hasToken(), tokenKept);
        // The chief is asked with the same token whatever the queue gave.
        QVERIFY(got->programs && got->programs->size() == 1);
        QCOMPARE(got->memory, std::optional<QByteArray>(R"({"decisions":[]})"));
        QStringList targets;
        for (const WebRequest& r : fake.requests())
            targets << QString::fromUtf8(r.target);
        QCOMPARE(targets, (QStringList{u"/"_s, u"/api/queue?action=status"_s, u"/api/chief"_s}));
        QVERIFY(fake.requests()[0].header("x-token").isEmpty());

        // A kept token is used without the page; a dropped one reads the page again.
        fake.clear();
        (void)waitFor(gateway.fetchAll(false), 30'000);
        QCOMPARE(fake.requests().front().target, tokenKept ? QByteArray("/api/queue?action=status") : "/");
    }

    // A chief that answers 500 leaves programs and memory unset, while the tasks stay and no error
    // is reported.
    void chiefFailureLeavesProgramsOut() {
        WebFake fake;
        Gateway g;
        g.chiefStatus = 500;
        fake.setHandler(g);
        LMSpecsGateway gateway;
        gateway.port = fake.url().port();
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(false), 30'000);
        QVERIFY(got && got->tasks);
        QVERIFY(!got->programs && !got->memory);
        QCOMPARE(got->error, QString());
    }

    void notRunning_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("nobody listens") << false;
        QTest::newRow("page without a token") << true;
    }
    void notRunning() {
        QFETCH(bool, listening);
        WebFake fake;
        Gateway g;
        g.page = "<html>no token</html>";
        fake.setHandler(g);
        LMSpecsGateway gateway;
        gateway.port = listening ? fake.url().port() : closedPort();
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(false), 30'000);
        QVERIFY(got && !got->tasks && !got->programs);
        QCOMPARE(got->error, u"Tessalab не запущен (127.0.0.1:%1)"_s.arg(gateway.port));
        QVERIFY(!gateway.hasToken());
        // A page without a token ends the fetch after that one request; with the closed port the
        // fake, though running, sees none.
        QCOMPARE(fake.requests().size(), listening ? 1 : 0);
    }

    void offlineAsksNothing() {
        WebFake fake;
        // The server is healthy, so an empty request list shows that the true argument alone held
        // the fetch back.
        fake.setHandler(Gateway{});
        LMSpecsGateway gateway;
        gateway.port = fake.url().port();
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(true), 30'000);
        QVERIFY(got && !got->tasks);
        QCOMPARE(got->error, u"проверка: Tessalab молчит"_s);
        QVERIFY(fake.requests().isEmpty());
    }

    // A queue of hundreds of tasks is a few megabytes: the whole answer is read.
    void largeQueue() {
        WebFake fake;
        Gateway g;
        QJsonArray items;
        for (int i = 0; i < 500; ++i)
            items.append(QJsonObject{{"id", "t" + QString::number(i)},
                                     {"dir", "/p/a"},
                                     {"status", "working"},
                                     {"note", QString(11000, 'n')}});
        g.queue = QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact);
        // The notes alone are 500 × 11,000 = 5,500,000 bytes, above the bound of 5 × 1,048,576 =
        // 5,242,880.
        QVERIFY(g.queue.size() > qint64(5) << 20);
        fake.setHandler(g);
        LMSpecsGateway gateway;
        gateway.port = fake.url().port();
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(false), 30'000);
        QVERIFY(got);
        QCOMPARE(got->error, QString());
        QVERIFY(got->tasks);
        QCOMPARE(got->tasks->size(), 500);
    }

    // Only the first 200000 bytes of the page are searched.
    void pagePrefix() {
        WebFake fake;
        Gateway g;
        // The page starts at byte 199,990 and its html and head tags take 12 more, so the meta tag
        // begins at 200,002, just past the searched part.
        g.page = QByteArray(200'000 - 10, ' ') + kPage;
        fake.setHandler(g);
        LMSpecsGateway gateway;
        gateway.port = fake.url().port();
        const std::optional<LMSpecsFetched> got = waitFor(gateway.fetchAll(false), 30'000);
        QVERIFY(got);
        QCOMPARE(got->error, u"Tessalab не запущен (127.0.0.1:%1)"_s.arg(gateway.port));
    }
};

QTEST_GUILESS_MAIN(TestSpecsGateway)
#include "TestSpecsGateway.moc"
