/*
 * Checks the live queue board against a gateway faked in the same process, covering how it polls,
 * streams, watches the queue folder, keeps a cache file and reports errors. Two kinds of time run
 * side by side: the board's intervals follow a fake clock that a test moves by hand, while
 * sockets, file events and the fake's reply delays take real time. A typical test sets the fake's
 * answers, builds a board, starts or refreshes it, waits in the event loop for a visible result,
 * then advances the clock and counts the requests that arrived. Proof that something does not
 * happen comes from a short real wait followed by an unchanged count.
 */
#include "kit/gateway/QueueLive.h"
#include "platform/Clock.h"
#include "tests/TestSupport.h"
#include "tests/kit/gateway/FakeGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Both strings serve as the route given to `on()` and as the key given to `count()`, so they must
// match the board's request path including the query.
const QByteArray kStatus = "/api/queue?action=status";
const QByteArray kStream = "/api/stream?topic=queue";

// The pieces are joined without JSON escaping, so arguments must not contain quotes, backslashes
// or control characters. The id stays `t1`, which means that two replies with the same status and
// note are byte for byte equal.
QByteArray statusWith(const QByteArray& status, const QByteArray& note = "n") {
    return R"({"items":[{"id":"t1","status":")" + status + R"(","note":")" + note + R"(","question":"q"}]})";
}

// Returns 0 when `stat` fails, so a missing path cannot pass for 0600 or 0700. The mask 07777
// keeps the set-id and sticky bits too, so a stray one of those also breaks the comparison.
unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A port where nobody listens.
int freePort() {
    // Listening without a port number lets the system pick an unused one. The server closes when
    // it goes out of scope, so connections to the returned port are refused, but nothing reserves
    // it afterwards.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Each test gets its own clock and folder from `init()`. Gateways and boards are locals of the
// test methods, so they are gone before `cleanup()` takes the clock away. Within a test the
// gateway is declared before its board and therefore outlives it.
class TestQueueLive : public QObject {
    Q_OBJECT

private:
    FakeClock* m_clock = nullptr;
    QTemporaryDir* m_dir = nullptr;

    // A board on the fake clock whose files lie in this test's folder; the queue folder exists only
    // when asked for.
    std::unique_ptr<LMQueueLive> board(int port, bool queueFolder = false) {
        // Needs `m_dir`, so it can be called only between `init()` and `cleanup()`. The cache
        // folder is not created here, which leaves that to the board's first write.
        auto b = std::make_unique<LMQueueLive>();
        b->port = port;
        b->queueFile = m_dir->filePath("works/queue.json");
        b->cacheFile = m_dir->filePath("Caches/Lumora/queue-status.json");
        if (queueFolder) QDir().mkpath(m_dir->filePath("works"));
        return b;
    }

    // Runs the event loop until `done` holds, moving the fake clock by `step` between looks.
    static bool until(const std::function<bool()>& done, FakeClock* clock = nullptr,
                      std::chrono::milliseconds step = 0ms) {
        // Real time, so a wait also ends when the fake clock stands still.
        const QDeadlineTimer deadline(30'000);
        while (!done()) {
            // The condition is looked at first, so a result that arrives during the last wait
            // still counts as success.
            if (deadline.hasExpired()) return false;
            // With the default arguments fake time stands still, and intervals kept on that clock
            // cannot run out while a test waits for the network.
            if (clock && step.count() > 0) clock->advance(step);
            // Runs the event loop, without which neither the fake gateway nor the board would
            // handle its sockets.
            QTest::qWait(5);
        }
        return true;
    }

private slots:
    // The clock starts at the present real time so that it can be compared with file dates, which
    // the file system sets from real time. It is installed before a test builds its board.
    void init() {
        m_clock = new FakeClock(QDateTime::currentDateTimeUtc());
        Clock::setShared(m_clock);
        m_dir = new QTemporaryDir();
    }
    // Qt Test calls this after a failed test as well. The shared pointer is reset before the clock
    // is deleted, so it does not dangle.
    void cleanup() {
        Clock::setShared(nullptr);
        delete m_clock;
        delete m_dir;
    }

    // A first failure with no earlier status sets the error but emits no `didChange`, because the
    // board was not up before and has no items to withdraw.
    void noGateway() {
        const int port = freePort();
        auto b = board(port);
        QSignalSpy changes(b.get(), &LMQueueLive::didChange);
        b->start();
        QVERIFY(until([&] { return !b->error().isEmpty(); }));
        QCOMPARE(b->error(), QStringLiteral("Tessalab не запущен (127.0.0.1:%1)").arg(port));
        QVERIFY(!b->up());
        QVERIFY(!b->stale());
        QVERIFY(!b->usable());
        QCOMPARE(b->feed(), QStringLiteral("опрос"));
        QCOMPARE(changes.size(), 0);
    }

    // Compares the number of timers waiting on the fake clock before and after the second
    // `start()`, then leaves 100 ms of real time for a second stream request to show itself.
    void startTwiceMakesOneOfEach() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        auto b = board(gateway.port(), true);
        b->start();
        const int timers = m_clock->pending();
        b->start();
        QCOMPARE(m_clock->pending(), timers);
        QVERIFY(until([&] { return b->up() && gateway.count(kStream) == 1; }));
        QTest::qWait(100);
        QCOMPARE(gateway.count(kStream), 1);
    }

    // An equal reply moves `updated()` forward but neither emits `didChange` nor writes the cache
    // file again.
    void identicalRepliesWhileUp() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        auto b = board(gateway.port());
        QSignalSpy changes(b.get(), &LMQueueLive::didChange);
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(b->items().value(0).id, QStringLiteral("t1"));
        const QDateTime first = *b->updated();
        // 40 s gives the second reply a later time than `first` and takes the test past the 30 s
        // limit on cache writes, so that limit cannot be what holds a write back.
        m_clock->advance(40);
        QVERIFY(until([&] { return QFile::exists(b->cacheFile); }));
        // With the file removed, a new write would be visible as the file coming back.
        QFile::remove(b->cacheFile);
        b->refresh();
        QVERIFY(until([&] { return *b->updated() > first; }));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(b->error(), QString());
        m_clock->advance(60);
        QTest::qWait(50);
        QVERIFY(!QFile::exists(b->cacheFile));
    }

    // A queue of hundreds of tasks passes 4 MiB; the board reads it whole and stays up.
    void largeStatus() {
        QJsonArray items;
        // 400 notes of 11000 characters make 4,400,000 bytes, above the 4,194,304 checked below.
        for (int i = 0; i < 400; ++i)
            items.append(QJsonObject{{"id", "t" + QString::number(i)},
                                     {"status", "working"},
                                     {"question", "q"},
                                     {"note", QString(11000, 'n')}});
        const QByteArray status = QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact);
        QVERIFY(status.size() > qint64(4) << 20);
        FakeGateway gateway;
        gateway.on(kStatus, 200, status);
        auto b = board(gateway.port());
        b->refresh();
        // Also stops on an error, so a refused body fails at once with its text instead of after
        // 30 s.
        QVERIFY(until([&] { return b->up() || !b->error().isEmpty(); }));
        QCOMPARE(b->error(), QString());
        QVERIFY(b->up());
        QCOMPARE(b->items().size(), 400);
    }

    // Coming back up is a change even when the body equals the last good one. The three signals
    // are up, down on the 500, and up again.
    void equalReplyAfterAFailure() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        auto b = board(gateway.port());
        QSignalSpy changes(b.get(), &LMQueueLive::didChange);
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        gateway.on(kStatus, 500, "{}");
        b->refresh();
        QVERIFY(until([&] { return !b->up(); }));
        QCOMPARE(b->error(), QStringLiteral("очередь ответила 500"));
        QCOMPARE(b->items().size(), 1); // the last status stays
        gateway.on(kStatus, 200, statusWith("working"));
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        QCOMPARE(changes.size(), 3);
    }

    // A 200 without `items` is a failure like other unexpected answers, and its text carries the
    // code 200. The code 409 has a message of its own.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("no items") << 200 << QByteArray(R"({"counts":{}})")
                                  << QStringLiteral("очередь ответила 200");
        QTest::newRow("main profile")
            << 409 << QByteArray("{}") << QStringLiteral("Распределитель работает в основном профиле");
        QTest::newRow("another status") << 502 << QByteArray() << QStringLiteral("очередь ответила 502");
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeGateway gateway;
        gateway.on(kStatus, status, body);
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return !b->error().isEmpty(); }));
        QCOMPARE(b->error(), error);
    }

    // The gateway accepts the connection and drops it without a reply. That gives a different
    // error from a refused connection, which `noGateway` covers.
    void silentStatusIsNoAnswer() {
        FakeGateway gateway;
        gateway.on(kStatus, [](const WebRequest&) {
            WebAnswer answer;
            answer.hangUp = true;
            return answer;
        });
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return !b->error().isEmpty(); }));
        QCOMPARE(b->error(), QStringLiteral("Tessalab не отвечает"));
    }

    // The token changes after the first good reply, so the second refresh is refused, reads the
    // page for the new token and asks again. That makes two page reads and three status requests:
    // the first, the refused one and the repeat.
    void refusedTokenReadsThePageAgain() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("queued"));
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        gateway.token = "fe11";
        gateway.on(kStatus, 200, statusWith("done"));
        b->refresh();
        QVERIFY(until([&] { return b->items().value(0).status == QLatin1String("done"); }));
        QCOMPARE(b->error(), QString());
        QCOMPARE(gateway.count("/"), 2);
        QCOMPARE(gateway.count(kStatus), 3);
    }

    // The page keeps offering a token the gateway does not accept. The board reads it again once,
    // then reports the 401 instead of going round in a loop.
    void refusedTwice() {
        FakeGateway gateway;
        gateway.page = FakeGateway::pageWith("0dd");
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return !b->error().isEmpty(); }));
        QCOMPARE(b->error(), QStringLiteral("очередь ответила 401"));
        QCOMPARE(gateway.count("/"), 2);
    }

    // The token must be in lower-case hex and lie within the first 200000 bytes of the page. The
    // 300 KB row shows that a longer page is not rejected as a whole, while in the last row the
    // tag starts just past the limit.
    void pageTokens_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("found");
        QTest::newRow("upper-case digits") << FakeGateway::pageWith("ABC123") << false;
        QTest::newRow("a tag early in a 300 KB page")
            << FakeGateway::pageWith("abc123") + QByteArray(300'000, ' ') << true;
        QTest::newRow("a tag beyond the first 200000 bytes")
            << QByteArray(200'000, ' ') + FakeGateway::pageWith("abc123") << false;
    }
    void pageTokens() {
        QFETCH(QByteArray, page);
        QFETCH(bool, found);
        FakeGateway gateway;
        gateway.page = page;
        gateway.on(kStatus, 200, statusWith("working"));
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return b->up() || !b->error().isEmpty(); }));
        QCOMPARE(b->up(), found);
        // Without a token from the page the status is not asked for at all.
        if (!found) QCOMPARE(gateway.count(kStatus), 0);
    }

    // Refreshes made while a request is under way are merged into one further request, so four
    // calls give two requests.
    void asksDuringARequestCollapse() {
        FakeGateway gateway;
        gateway.on(kStatus, [](const WebRequest&) {
            WebAnswer answer;
            // The 150 ms delay keeps the first request open while the three further calls are
            // made.
            answer.parts = webParts({{statusWith("working"), 150ms}});
            return answer;
        });
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return gateway.count(kStatus) == 1; }));
        b->refresh();
        b->refresh();
        b->refresh();
        QVERIFY(until([&] { return gateway.count(kStatus) == 2; }));
        // Longer than the second reply takes, so a third request would have been counted by now.
        QTest::qWait(400);
        QCOMPARE(gateway.count(kStatus), 2);
    }

    // A cached status is usable while the gateway is down if it is recent enough and its total is
    // not zero. The age limit lies somewhere between the 1 h and 7 h rows.
    void cachedStatus_data() {
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<QByteArray>("total");
        QTest::addColumn<bool>("stale");
        QTest::newRow("1 h old") << 1 << QByteArray("5") << true;
        QTest::newRow("7 h old") << 7 << QByteArray("5") << false;
        QTest::newRow("empty") << 1 << QByteArray("0") << false;
    }
    void cachedStatus() {
        QFETCH(int, ageHours);
        QFETCH(QByteArray, total);
        QFETCH(bool, stale);
        auto b = board(freePort());
        QByteArray cache = readFile(QStringLiteral(FIXTURES_DIR "/gateway/queue-status.json"));
        // Only the total changes; the fixture's three items stay, so the `empty` row still
        // publishes three items.
        cache.replace("\"total\":3", "\"total\":" + total);
        QVERIFY(writeFile(b->cacheFile, cache));
        const QDateTime written = m_clock->now().addSecs(-3600 * ageHours);
        {
            // The date is set after the content, since writing would replace it with the present
            // time. The block closes the file before the board reads it.
            QFile file(b->cacheFile);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
        }
        // The spy must exist before `start()`, which publishes the cache during the call, with no
        // turn of the event loop in between.
        QSignalSpy changes(b.get(), &LMQueueLive::didChange);
        b->start();
        // Published before any request goes out.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(b->items().size(), 3);
        // The age comes from the file's modification time. Whole seconds are compared, because
        // file systems may store dates less finely than the clock.
        QCOMPARE(b->updated()->toSecsSinceEpoch(), written.toSecsSinceEpoch());
        QVERIFY(!b->up());
        QCOMPARE(b->stale(), stale);
        QCOMPARE(b->usable(), stale);
    }

    // The file the projects scan reads: written whole, private, at most once per 30 s, and the last
    // state is written when the throttle ends.
    void cacheWrites() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("done", "old note"));
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        QVERIFY(until([&] { return QFile::exists(b->cacheFile); }));
        QCOMPARE(modeOf(b->cacheFile), 0600u);
        // Only the temporary folder existed before, so this folder was created by the board's
        // write.
        QCOMPARE(modeOf(QFileInfo(b->cacheFile).path()), 0700u);
        std::optional<LMQueueSnapshot> cached = LMQueueCache::decode(readFile(b->cacheFile));
        QVERIFY(cached);
        // A finished task's note and question are not kept.
        QCOMPARE(cached->items.value(0).note, QString());
        QCOMPARE(cached->items.value(0).question, QString());

        // 10 s after the first write is still inside the 30 s limit, so the empty queue reaches
        // the board but not the file.
        m_clock->advance(10);
        gateway.on(kStatus, 200, R"({"items":[]})");
        b->refresh();
        QVERIFY(until([&] { return b->items().isEmpty(); }));
        QTest::qWait(50);
        QCOMPARE(LMQueueCache::decode(readFile(b->cacheFile))->items.size(), 1);
        // 10 + 21 = 31 s since the first write. The held state is now written without another
        // refresh.
        m_clock->advance(21);
        QVERIFY(until([&] { return LMQueueCache::decode(readFile(b->cacheFile))->items.isEmpty(); }));
    }

    // `working` wins over `queued` and `verify` although it is not first in the list, and
    // `needsDecision` wins over `queued`. A project whose single task is `done` has no active
    // task.
    void activeTaskOfAProject() {
        FakeGateway gateway;
        gateway.on(
            kStatus, 200,
            R"({"items":[{"id":"A","status":"queued","dir":"/w/p"},{"id":"B","status":"working","dir":"/w/p"},)"
            R"({"id":"C","status":"verify","dir":"/w/p"},{"id":"D","status":"done","dir":"/w/q"}]})");
        auto b = board(gateway.port());
        b->refresh();
        QVERIFY(until([&] { return b->up(); }));
        QCOMPARE(b->active({"/w/p"}, std::nullopt)->id, QStringLiteral("B"));
        QCOMPARE(b->active({"/w/q"}, std::nullopt), std::nullopt);
        gateway.on(
            kStatus, 200,
            R"({"items":[{"id":"D","status":"needsDecision","dir":"/w/p"},{"id":"E","status":"queued","dir":"/w/p"}]})");
        b->refresh();
        // The first reply had four items, so a count of two shows that the second one has been
        // taken in.
        QVERIFY(until([&] { return b->items().size() == 2; }));
        QCOMPARE(b->active({"/w/p"}, std::nullopt)->id, QStringLiteral("D"));
    }

    // Before `start()` the mode is merely stored: setting the same value twice signals once, and
    // no timer is created.
    void fastMode() {
        auto b = board(freePort());
        QSignalSpy fast(b.get(), &LMQueueLive::fastChanged);
        b->setFast(true);
        b->setFast(true);
        QCOMPARE(fast.size(), 1);
        QCOMPARE(m_clock->pending(), 0);
        b->setFast(false);

        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        // Refusing the stream keeps the board polling, where the fast interval applies.
        gateway.on(kStream, 404, "{}");
        auto started = board(gateway.port());
        started->start();
        QVERIFY(until([&] { return started->up() && gateway.count(kStream) == 1; }));
        // Counted before the switch, because turning fast mode on asks at once (`before + 1`) and
        // then again after 5 s (`before + 2`).
        const int before = gateway.count(kStatus);
        started->setFast(true);
        QVERIFY(until([&] { return gateway.count(kStatus) == before + 1; }));
        m_clock->advance(5);
        QVERIFY(until([&] { return gateway.count(kStatus) == before + 2; }));
        QCOMPARE(started->feed(), QStringLiteral("опрос"));
    }

    // An event that carries a whole status updates the items directly. The stream is held open
    // afterwards, so the board stays in stream mode while the poll interval is measured.
    void streamDrivesTheBoard() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("queued"));
        gateway.on(kStream, [](const WebRequest&) {
            return webStream({{"data: " + statusWith("working") + "\n\n", 100ms}}, WebEnd::hold);
        });
        auto b = board(gateway.port(), true);
        b->setFast(true);
        b->start();
        QVERIFY(until([&] { return b->feed() == QStringLiteral("поток"); }));
        QVERIFY(until([&] { return b->items().value(0).status == QLatin1String("working"); }));
        const int asked = gateway.count(kStatus);
        QTest::qWait(100);
        QCOMPARE(gateway.count(kStatus), asked); // the event needed no request
        // 30 s even in fast mode.
        m_clock->advance(29);
        QTest::qWait(50);
        QCOMPARE(gateway.count(kStatus), asked);
        m_clock->advance(1);
        QVERIFY(until([&] { return gateway.count(kStatus) == asked + 1; }));
    }

    void eventOtherThanAStatusAsksOnce() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("queued"));
        gateway.on(kStream, [](const WebRequest&) {
            // The body has no `items`, so the board has to ask for the status itself. The 200 ms
            // delay lets the earlier requests finish first; an ask made during one of them would
            // be merged and lower the count.
            return webStream({{"data: {\"changed\":true}\n\n", 200ms}}, WebEnd::hold);
        });
        auto b = board(gateway.port());
        b->start();
        QVERIFY(
            until([&] { return b->feed() == QStringLiteral("поток") && !gateway.web.requests().isEmpty(); }));
        QVERIFY(until([&] { return gateway.count(kStatus) == 3; })); // start, the good open, the event
        QTest::qWait(300);
        QCOMPARE(gateway.count(kStatus), 3);
    }

    // How long the board waits before it opens a stream again, by how the last one ended.
    void streamRetryWaits_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("noSooner");
        QTest::addColumn<int>("by");
        // The 5 s wait is not given a timer of its own. It has long passed when the regular 30 s
        // poll fires, and the stream is opened again then, hence nothing at 29 s and a request by
        // 30 s.
        QTest::newRow("a good stream closed: 5 s, taken at a firing") << 0 << 29 << 30;
        QTest::newRow("no answer: 60 s") << 1 << 59 << 60;
        QTest::newRow("no event stream: 600 s") << 2 << 599 << 600;
    }
    // `kind` picks how the stream ends: 0 sends an event and closes, 1 hangs up without an answer,
    // 2 answers 401, which counts as no event stream.
    void streamRetryWaits() {
        QFETCH(int, kind);
        QFETCH(int, noSooner);
        QFETCH(int, by);
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("queued"));
        gateway.on(kStream, [kind](const WebRequest&) {
            if (kind == 0) return webStream({{"data: x\n\n"}}, WebEnd::close);
            if (kind == 1) {
                WebAnswer answer;
                answer.hangUp = true;
                return answer;
            }
            return WebAnswer{401, "{}"};
        });
        auto b = board(gateway.port());
        b->start();
        QVERIFY(until([&] { return gateway.count(kStream) >= 1 && b->up(); }));
        // Wait for the stream's end to reach the board (Qt may send a request that got no answer
        // once more on its own).
        QTest::qWait(300);
        QCOMPARE(b->feed(), QStringLiteral("опрос"));
        // The count is read rather than assumed to be 1, since a request sent again by Qt may have
        // raised it.
        const int tries = gateway.count(kStream);
        m_clock->advance(noSooner);
        QTest::qWait(100);
        QCOMPARE(gateway.count(kStream), tries);
        // One more second in each row, for example 59 + 1 = 60.
        m_clock->advance(by - noSooner);
        QVERIFY(until([&] { return gateway.count(kStream) > tries; }));
    }

    // With the stream refused and the queue folder present, the board watches the folder. A
    // request follows a change of the queue file's date after 300 ms, and no sooner than 2 s after
    // the previous request.
    void folderTrigger() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        gateway.on(kStream, 404, "{}");
        auto b = board(gateway.port(), true);
        b->start();
        QCOMPARE(b->feed(), QStringLiteral("файл"));
        QVERIFY(until([&] { return b->up(); }));
        const int asked = gateway.count(kStatus);

        // Another entry of the folder changes; the queue file's date does not.
        QVERIFY(writeFile(m_dir->filePath("works/other"), "x"));
        QTest::qWait(100);
        // 3 s exceeds both the 300 ms delay and the 2 s spacing, so neither can be the reason that
        // no request is made. It also clears the spacing for the change that follows.
        m_clock->advance(3);
        QTest::qWait(50);
        QCOMPARE(gateway.count(kStatus), asked);

        QVERIFY(writeFile(b->queueFile, "1"));
        // The delayed request must be on the fake clock before time moves, otherwise its 300 ms
        // would be counted from a later moment.
        QVERIFY(until([&] { return m_clock->pending() == 2; })); // the timer and the folder's request
        m_clock->advance(200ms);
        QTest::qWait(50);
        QCOMPARE(gateway.count(kStatus), asked);
        m_clock->advance(100ms);
        QVERIFY(until([&] { return gateway.count(kStatus) == asked + 1; }));

        // A change 1 s later is asked about 2 s after that request.
        m_clock->advance(1000ms);
        {
            QFile file(b->queueFile);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The new date is earlier than the old one, so a differing date is enough and it need
            // not be newer.
            QVERIFY(file.setFileTime(m_clock->now().addSecs(-50), QFileDevice::FileModificationTime));
        }
        QVERIFY(until([&] { return m_clock->pending() == 2; }));
        // 1000 + 900 = 1900 ms since the last request is still too early; the final 100 ms
        // complete the 2 s.
        m_clock->advance(900ms);
        QTest::qWait(50);
        QCOMPARE(gateway.count(kStatus), asked + 1);
        m_clock->advance(100ms);
        QVERIFY(until([&] { return gateway.count(kStatus) == asked + 2; }));
    }

    // Drops the board to the failed state with one `didChange` and stops its polling: 120 s, four
    // times the 30 s interval, bring no request even though the gateway would still answer.
    void pretendDown() {
        FakeGateway gateway;
        gateway.on(kStatus, 200, statusWith("working"));
        auto b = board(gateway.port());
        b->start();
        QVERIFY(until([&] { return b->up(); }));
        // Created once the board is up, so the change from the first status is not counted.
        QSignalSpy changes(b.get(), &LMQueueLive::didChange);
        b->pretendDown();
        QVERIFY(!b->up());
        QCOMPARE(b->error(), QStringLiteral("проверка: Tessalab молчит"));
        QCOMPARE(changes.size(), 1);
        const int asked = gateway.count(kStatus);
        m_clock->advance(120);
        QTest::qWait(50);
        QCOMPARE(gateway.count(kStatus), asked);
    }
};

// Starts a `QCoreApplication`, which supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(TestQueueLive)
#include "TestQueueLive.moc"
