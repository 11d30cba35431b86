/*
 * Drives LMSpecsLive through whole rebuilds on a fake clock, a fake web server and a temporary
 * home folder. initTestCase() sets the home, the cache path and the server's handler; init() gives
 * each slot a new clock, one project folder, no cache file and zeroed counters. A slot typically
 * makes a board, starts it and calls step(), which runs the due timers and waits for the rebuild
 * to end. The outcome is read from the board's state, its didChange signal, the cache file and the
 * counters raised by the handler.
 */
#include "kit/projects/Specs/Live.h"

#include "kit/gateway/QueueLive.h"
#include "platform/Clock.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPage = "<meta name=\"tok\" content=\"beef\">";

bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestSpecsLive : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Clock is given a bare pointer to this object, so cleanup() takes it out of there before
    // destroying it.
    std::unique_ptr<FakeClock> m_clock;
    WebFake m_fake;
    int m_queueStatus = 200;
    QByteArray m_queue;
    // Counts the queue requests that carried the right token, whatever status they are answered
    // with.
    int m_queueAsked = 0;
    int m_pageAsked = 0;

    QString projects() const { return m_home.filePath(u"Projects"_s); }
    QString cache() const { return m_home.filePath(u"cache/specs.json"_s); }

    // Returns a board that is not started, so that a slot can still set the mode, the feeds or
    // simulateOffline. With online false its port is one nobody listens on.
    std::unique_ptr<LMSpecsLive> board(bool online = true) {
        auto b = std::make_unique<LMSpecsLive>();
        b->gateway.port = online ? m_fake.url().port() : closedPort();
        b->setChiefDir(m_home.filePath(u"chief"_s));
        b->setScanFolders(projects(), projects() + u"/tz/cards"_s);
        return b;
    }
    // Moves the clock and waits for the rebuild it starts to be published.
    void step(LMSpecsLive& b, double seconds) {
        // Moving by nothing still runs what is due now.
        m_clock->set(m_clock->now().addMSecs(qint64(seconds * 1000)));
        // The fake clock stands still here and the 30 s are real time, as the rebuild's file and
        // network work does not run on that clock.
        QTRY_VERIFY_WITH_TIMEOUT(!b.building(), 30'000);
    }

private slots:
    void initTestCase() {
        // Makes ~ and QDir::homePath() lead into the temporary folder, before any board is made.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        LMSpecsFile::setPath(cache());
        m_fake.setHandler([this](const WebRequest& r) -> WebAnswer {
            if (r.path() == "/") {
                ++m_pageAsked;
                return {200, kPage};
            }
            if (r.header("x-token") != "beef") return {401, {}};
            if (r.path() == "/api/queue") {
                ++m_queueAsked;
                return {m_queueStatus, m_queue};
            }
            return {200, R"({"programs":[]})"};
        });
    }

    void init() {
        m_clock = std::make_unique<FakeClock>();
        Clock::setShared(m_clock.get());
        QFile::remove(cache());
        // The temporary home lives as long as the test object, so folders that an earlier slot
        // added have to go.
        QDir(projects()).removeRecursively();
        QVERIFY(write(projects() + u"/Game/ТЗ.md"_s, "# ТЗ: «Игра»\n"));
        m_queueStatus = 200;
        // The task's folder lies below Game, the one project written here. With this task Game's
        // light is blue; idleGateway() empties the list and gets gray.
        m_queue = R"({"items":[{"id":"t1","title":"Меню","dir":"~/Projects/Game/src","status":"working"}]})";
        m_queueAsked = m_pageAsked = 0;
        m_fake.clear();
    }
    void cleanup() {
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    // With neither a cache nor a gateway the list still comes from the project folder, but it
    // counts as stale and is not saved.
    void firstStartWithGatewayDown() {
        auto b = board(false);
        QSignalSpy changes(b.get(), &LMSpecsLive::didChange);
        b->start();
        step(*b, 0);
        QCOMPARE(b->specs().size(), size_t(1));
        QCOMPARE(b->specs()[0].name, u"Игра"_s);
        QVERIFY(!b->online());
        QCOMPARE(b->error(), u"Tessalab не запущен (127.0.0.1:%1)"_s.arg(b->gateway.port));
        QCOMPARE(changes.count(), 1);
        QVERIFY(!QFile::exists(cache()));
        QVERIFY(b->stale());
    }

    void defaultPortInTheMessage() {
        LMSpecsLive b;
        QCOMPARE(b.gateway.port, 4747);
        QCOMPARE(b.chiefDir(), m_home.path() + u"/.tessa-works/chief"_s);
    }

    // A cached list wins while the gateway is down: the Game folder is there, yet only the cached
    // entry shows, with its old time, and the file stays as it was.
    void cachedStartWithGatewayDown() {
        LMSpecsExport cached;
        LMSpec spec;
        spec.id = u"cached"_s;
        cached.specs = {spec};
        // Whole seconds, as the file keeps no finer time and the loaded copy must compare equal.
        cached.updated = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
        LMSpecsFile::save(cached, cache());
        auto b = board(false);
        b->start();
        step(*b, 0);
        QCOMPARE(b->specs().size(), size_t(1));
        QCOMPARE(b->specs()[0].id, u"cached"_s);
        QVERIFY(b->stale());
        QCOMPARE(b->updated(), cached.updated);
        QCOMPARE(LMSpecsFile::load(cache()), std::optional(cached));
    }

    void onlineRebuildsAndCache() {
        auto b = board();
        QSignalSpy changes(b.get(), &LMSpecsLive::didChange);
        b->start();
        step(*b, 0);
        QVERIFY(b->online());
        QCOMPARE(b->error(), QString());
        QCOMPARE(b->specs().size(), size_t(1));
        QCOMPARE(b->specs()[0].light, u"blue"_s);
        QCOMPARE(b->updated(), m_clock->now());
        QTRY_VERIFY(QFile::exists(cache()));
        // The file holds whole seconds.
        QCOMPARE(LMSpecsFile::load(cache())->specs[0].toJson(), b->specs()[0].toJson());
        QCOMPARE(changes.count(), 1);

        // The same list: no notice and, within 600 s, no write.
        QVERIFY(QFile::remove(cache()));
        b->refresh();
        step(*b, 0);
        QCOMPARE(changes.count(), 1);
        // refresh() reads the page again even though the last answer was good; a timer run keeps
        // the token, as idleGateway() shows.
        QCOMPARE(m_pageAsked, 2);
        QTest::qWait(50);
        QVERIFY(!QFile::exists(cache()));
        m_clock->advance(601);
        b->refresh();
        step(*b, 0);
        QTRY_VERIFY(QFile::exists(cache()));

        // The queue fails after it once answered: the last tasks still build, the token goes.
        m_queueStatus = 401;
        m_queue = "{}";
        b->refresh();
        step(*b, 0);
        QVERIFY(!b->online());
        QCOMPARE(b->error(), u"ответ 401"_s);
        QCOMPARE(b->specs()[0].light, u"blue"_s);
        const int pages = m_pageAsked;
        step(*b, 900); // the slow timer
        QCOMPARE(m_pageAsked, pages + 1);
    }

    void idleGateway() {
        m_queue = R"({"items":[]})";
        auto b = board();
        b->start();
        step(*b, 0);
        QVERIFY(b->online());
        QCOMPARE(b->error(), QString());
        QCOMPARE(b->specs()[0].light, u"gray"_s);
        step(*b, 900);
        // An empty queue is a full answer: the token survives, and the timer's run at 900 s adds
        // no page request.
        QCOMPARE(m_pageAsked, 1);
    }

    void offline() {
        auto b = board();
        b->simulateOffline = true;
        b->start();
        step(*b, 0);
        QCOMPARE(b->error(), u"проверка: Tessalab молчит"_s);
        QVERIFY(m_fake.requests().isEmpty());
    }

    void fastModeSpacesNoticeRebuilds() {
        auto b = board();
        b->start();
        step(*b, 0);
        b->setFast(true);
        step(*b, 0.2);
        const int asked = m_queueAsked;
        m_clock->advance(30);
        for (int i = 0; i < 3; ++i) {
            b->queueChanged();
            m_clock->advance(std::chrono::milliseconds(300));
        }
        QCOMPARE(m_queueAsked, asked);
        // Counted from the first notice, the three came at 0, 0.3 and 0.6 s and the clock now
        // reaches 2.0 s. The first is past 1.5 s but the last is only 1.4 s old, so nothing is
        // asked yet: each notice restarts the wait. The next 0.1 s completes it.
        m_clock->advance(std::chrono::milliseconds(1100));
        QTRY_VERIFY(!b->building());
        QCOMPARE(m_queueAsked, asked);
        step(*b, 0.1);
        QCOMPARE(m_queueAsked, asked + 1);

        // Right after a rebuild a notice waits for the 10 s spacing.
        b->queueChanged();
        // The 1.5 s wait is over by now, so only the spacing still holds the rebuild; 10.1 s lets
        // it go.
        m_clock->advance(9);
        QCOMPARE(m_queueAsked, asked + 1);
        step(*b, 1.1);
        QCOMPARE(m_queueAsked, asked + 2);
    }

    void slowModeGate() {
        auto b = board();
        b->start();
        step(*b, 0);
        const int asked = m_queueAsked;
        b->queueChanged(); // through the gate: a rebuild 1.5 s later
        step(*b, 1.5);
        QCOMPARE(m_queueAsked, asked + 1);
        // Counted from the first notice, the clock goes from 1.5 to 6.5, 16.5 and 116.5 s before
        // the next check, still short of 120. The step after that reaches 123 s.
        m_clock->advance(5);
        b->queueChanged(); // parked until 120 s after the first
        m_clock->advance(10);
        b->queueChanged(); // dropped
        m_clock->advance(100);
        QCOMPARE(m_queueAsked, asked + 1);
        step(*b, 6.5); // 121.5 s after the first notice: the gate's run, then its 1.5 s
        QCOMPARE(m_queueAsked, asked + 2);
        m_clock->advance(60);
        QCOMPARE(m_queueAsked, asked + 2);
    }

    void startOnceAndFastBeforeStart() {
        int queueStarts = 0, projectStarts = 0;
        QList<bool> fastCalls;
        auto b = board();
        b->setFeeds({[&] { ++queueStarts; }, [&](bool f) { fastCalls << f; }, [&] { ++projectStarts; },
                     [] {
                         // Both entries have the id of Game but different folders. The second name
                         // is not used, so Site goes by its folder name, while Game is listed as
                         // Первое although its ТЗ.md says Игра.
                         return std::vector<LMSpecsLive::Project>{
                             {LMQueueLive::norm(u"~/Projects/Game"_s), QDir::homePath() + u"/Projects/Game"_s,
                              u"Первое"_s},
                             {LMQueueLive::norm(u"~/Projects/Game"_s), QDir::homePath() + u"/Projects/Site"_s,
                              u"Второе"_s}};
                     }});
        b->setFast(true);
        QCOMPARE(fastCalls, QList<bool>{true});
        // Before start() the mode is passed on to the feed, but no timer is set.
        QCOMPARE(m_clock->pending(), 0);
        b->start();
        b->start();
        QCOMPARE(queueStarts, 1);
        QCOMPARE(projectStarts, 1);
        step(*b, 0);
        QCOMPARE(m_queueAsked, 1);
        QVERIFY(QDir().mkpath(projects() + u"/Site"_s));
        QVERIFY(QDir().mkpath(projects() + u"/Other"_s));
        b->refresh();
        step(*b, 0);
        QStringList names;
        for (const LMSpec& s : b->specs())
            names << s.name;
        // Two projects with one id: the first one's name; the registry names a task card before its texts.
        QVERIFY(names.contains(u"Первое"_s));
        QVERIFY(names.contains(u"Site"_s));

        b->patch(u"no such id"_s, [](LMSpec& s) { s.name = u"x"_s; });
        const std::vector<LMSpec> before = b->specs();
        QCOMPARE(b->specs(), before);
        b->patch(b->specs()[0].id, [](LMSpec& s) { s.name = u"x"_s; });
        QCOMPARE(b->specs()[0].name, u"x"_s);
    }

    // A change in the chief's folder rebuilds, reading the chief's memory and log there.
    void chiefFolder() {
        QVERIFY(QDir().mkpath(m_home.filePath(u"chief"_s)));
        auto b = board();
        b->setFast(true);
        b->start();
        step(*b, 0);
        QVERIFY(b->specs()[0].comments.empty());
        m_clock->advance(30);
        const int pending = m_clock->pending();
        QVERIFY(write(m_home.filePath(u"chief/memory.json"_s),
                      R"({"decisions":[{"t":1700000000,"text":"Game: меню крупнее","key":""}]})"));
        QVERIFY(write(m_home.filePath(u"chief/log.json"_s),
                      R"([{"role":"owner","t":1700000001,"text":"Game быстрее"}])"));
        // The folder notice arrives in real time while the fake clock stands still. Moving the
        // clock before its timer exists would miss it, so wait until one more is pending; the two
        // writes share that one.
        QTRY_COMPARE_WITH_TIMEOUT(m_clock->pending(), pending + 1, 10'000);
        step(*b, 2);
        QStringList texts;
        for (const LMSpecNote& n : b->specs()[0].comments)
            texts << n.text;
        // The log line is one second younger than the decision, 1700000001 against 1700000000, and
        // comes first.
        QCOMPARE(texts, (QStringList{u"Game быстрее"_s, u"Game: меню крупнее"_s}));
    }

    // The shared board drives the shared queue board.
    void sharedFollowsTheQueueBoard() {
        // Both boards are shared by the whole process, so the mode is flipped from whatever it was
        // and put back at the end.
        const bool before = LMQueueLive::shared().fast();
        LMSpecsLive::shared().setFast(!before);
        QCOMPARE(LMQueueLive::shared().fast(), !before);
        LMSpecsLive::shared().setFast(before);
        QCOMPARE(LMQueueLive::shared().fast(), before);
    }

    void codeThatIsNoPlainNameReadsNoCard() {
        QVERIFY(write(projects() + u"/x.txt"_s, "P9 escaped card"));
        m_queue = R"({"items":[]})";
        m_fake.setHandler([this](const WebRequest& r) -> WebAnswer {
            if (r.path() == "/") return {200, kPage};
            if (r.path() == "/api/queue") return {200, m_queue};
            // The program's folder is the Game folder from init(), so the list keeps one entry.
            // The code holds a path, not a plain name.
            return {200, R"({"programs":[{"code":"../x","dir":"~/Projects/Game"}]})"};
        });
        auto b = board();
        b->start();
        step(*b, 0);
        QCOMPARE(b->specs().size(), size_t(1));
        QVERIFY(!b->specs()[0].understoodFull.contains(u"escaped"_s));
        // Puts back the usual handler, which checks the token and counts; the home and cache path
        // get the same values again.
        initTestCase();
    }
};

QTEST_GUILESS_MAIN(TestSpecsLive)
#include "TestSpecsLive.moc"
