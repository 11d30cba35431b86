#include "kit/projects/Projects.h"
#include "tests/kit/projects/ProjectsFixture.h"

#include "platform/Clock.h"
#include "tests/kit/gateway/FakeGateway.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

LMQueueItem task(const QString& status, const QString& dir) {
    LMQueueItem item;
    item.status = status;
    item.title = QStringLiteral("t");
    item.dir = dir;
    return item;
}

} // namespace

// The queue board here is the process's own, over a fake gateway whose answers the test scripts.
class TestProjectsLive : public QObject {
    Q_OBJECT

    QTemporaryDir m_boardFiles;
    std::unique_ptr<FakeGateway> m_gateway;
    std::unique_ptr<ProjectsHome> m_home;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<LMProjectsLive> m_live;
    QByteArray m_scripted;

    // The board takes the queue `items` as the gateway's next answer and tells of the change.
    void script(const QList<LMQueueItem>& items) {
        QJsonArray list;
        for (const LMQueueItem& item : items)
            list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1").arg(list.size())},
                                    {QStringLiteral("title"), item.title},
                                    {QStringLiteral("dir"), item.dir},
                                    {QStringLiteral("status"), item.status}});
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("items"), list},
                                                          {QStringLiteral("counts"), QJsonObject()},
                                                          {QStringLiteral("paused"), false}})
                                    .toJson(QJsonDocument::Compact);
        if (body == m_scripted) return;
        m_scripted = body;
        m_gateway->on("/api/queue", 200, body);
        QSignalSpy changes(&LMQueueLive::shared(), &LMQueueLive::didChange);
        LMQueueLive::shared().refresh();
        QVERIFY(changes.wait(10000));
    }
    void setFast(bool on) {
        LMQueueLive& board = LMQueueLive::shared();
        if (board.fast() == on) return;
        QSignalSpy answered(&board, &LMQueueLive::changed);
        board.setFast(on);
        // Switching on asks the gateway at once: its answer, the one scripted last, comes first.
        if (on) QVERIFY(answered.wait(10000));
    }
    // A scan can end before the call that started it returns (its work may finish before the await
    // suspends, and the value is then taken at once): one already counted counts.
    static bool scanEnded(QSignalSpy& scans, int timeout = 10000) {
        return !scans.isEmpty() || scans.wait(timeout);
    }
    // Starts the list and waits for its first scan.
    void startAndSettle() {
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_live->start();
        QVERIFY(scanEnded(scans));
    }

private slots:
    void initTestCase() {
        m_gateway = std::make_unique<FakeGateway>();
        LMQueueLive& board = LMQueueLive::shared();
        board.port = m_gateway->port();
        board.queueFile = m_boardFiles.filePath(QStringLiteral("queue.json"));
        board.cacheFile = m_boardFiles.filePath(QStringLiteral("queue-status.json"));
        board.start();
    }
    void cleanupTestCase() { LMQueueLive::shared().pretendDown(); }

    void init() {
        m_home = std::make_unique<ProjectsHome>();
        m_clock = std::make_unique<FakeClock>();
        Clock::setShared(m_clock.get());
        setFast(false);
        script({});
        m_home->write(QStringLiteral("Projects/Chess/index.html"), "<html>");
        m_home->write(QStringLiteral("Projects/Notes/ТЗ.md"), "# Заметки");
        m_live = std::make_unique<LMProjectsLive>();
    }
    void cleanup() {
        if (m_live) m_live->flushWrites();
        m_live.reset();
        Clock::setShared(nullptr);
        m_clock.reset();
        m_home.reset();
    }

    void startsFromFileThenScans() {
        LMProject stored;
        stored.id = QStringLiteral("/old");
        stored.folder = QStringLiteral("Old");
        const QDateTime built(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        LMProjectsFile::save(LMProjectsExport({stored}, m_home->root(), built), LMProjectsFile::path());
        QSignalSpy changes(m_live.get(), &LMProjectsLive::didChange);
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_live->start();
        QCOMPARE(m_live->projects().size(), 1);
        QCOMPARE(m_live->updated(), built);
        QCOMPARE(changes.count(), 0);
        QVERIFY(scanEnded(scans));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(m_live->projects().size(), 2);
        QCOMPARE(m_live->updated(), m_clock->now());
        m_live->flushWrites();
        const std::optional<LMProjectsExport> written = LMProjectsFile::load(LMProjectsFile::path());
        QVERIFY(written);
        QCOMPARE(written->projects, m_live->projects());
        QCOMPARE(written->apps + written->sites, 2);
    }

    // One timer, one watch, one pair of observers: a queue change applies once, the timer scans once.
    void startTwice() {
        startAndSettle();
        m_live->start();
        QVERIFY(!m_live->scanning());
        QSignalSpy updates(m_live.get(), &LMProjectsLive::updatedChanged);
        script({task(QStringLiteral("working"), m_home->project(QStringLiteral("Chess")))});
        QCOMPARE(updates.count(), 1);
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_clock->advance(300);
        QVERIFY(m_live->scanning() || !scans.isEmpty());
        QVERIFY(scanEnded(scans));
        drainEvents();
        QVERIFY(!m_live->scanning());
        QCOMPARE(scans.count(), 1);
    }

    void rescansDuringAScan() {
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_live->start();
        // A scan that ended at once is started again until one is under way.
        while (!m_live->scanning())
            m_live->rescan();
        const int before = int(scans.count());
        m_live->rescan();
        m_live->rescan();
        m_live->rescan();
        QTRY_COMPARE_WITH_TIMEOUT(scans.count(), before + 2, 20000);
        QVERIFY(!m_live->scanning());
        drainEvents();
        QCOMPARE(scans.count(), before + 2);
    }

    // Unchanged: the time moves, nothing is announced or written.
    void unchangedPublish() {
        startAndSettle();
        m_live->flushWrites();
        QFile::remove(LMProjectsFile::path());
        QSignalSpy changes(m_live.get(), &LMProjectsLive::didChange);
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_clock->advance(5);
        m_live->rescan();
        QVERIFY(scanEnded(scans));
        QCOMPARE(m_live->updated(), m_clock->now());
        QCOMPARE(changes.count(), 0);
        m_live->flushWrites();
        QVERIFY(!QFile::exists(LMProjectsFile::path()));
    }

    void withoutFile() {
        m_live->writeFile = false;
        startAndSettle();
        m_live->flushWrites();
        QCOMPARE(m_live->projects().size(), 2);
        QVERIFY(!QFile::exists(LMProjectsFile::path()));
    }

    // Outside fast mode: a change 30 s after the gate last ran is applied 90 s later, once.
    void gate() {
        startAndSettle();
        const QString chess = m_home->project(QStringLiteral("Chess"));
        QSignalSpy updates(m_live.get(), &LMProjectsLive::updatedChanged);
        script({task(QStringLiteral("working"), chess)});
        QCOMPARE(updates.count(), 1);
        QCOMPARE(m_live->find(QStringLiteral("chess"))->light, QStringLiteral("blue"));
        m_clock->advance(30);
        script({task(QStringLiteral("queued"), chess)});
        m_clock->advance(10);
        script({task(QStringLiteral("needsDecision"), chess)});
        script({task(QStringLiteral("failed"), chess)});
        m_clock->advance(79);
        QCOMPARE(updates.count(), 1);
        m_clock->advance(1);
        QCOMPARE(updates.count(), 2);
        // The run takes the board as it is then.
        QCOMPARE(m_live->find(QStringLiteral("chess"))->light, QStringLiteral("red"));
        QVERIFY(!m_live->scanning());
        m_clock->advance(100);
        QCOMPARE(updates.count(), 2);
    }

    void fastModeRunsParked() {
        startAndSettle();
        const QString chess = m_home->project(QStringLiteral("Chess"));
        QSignalSpy updates(m_live.get(), &LMProjectsLive::updatedChanged);
        script({task(QStringLiteral("working"), chess)});
        m_clock->advance(10);
        script({task(QStringLiteral("queued"), chess)});
        QCOMPARE(updates.count(), 1);
        setFast(true);
        QCOMPARE(updates.count(), 2);
        QCOMPARE(m_live->find(QStringLiteral("chess"))->light, QStringLiteral("yellow"));
        // The parked run is gone, not run a second time.
        m_clock->advance(200);
        QCOMPARE(updates.count(), 2);
        // In fast mode every change applies at once.
        script({task(QStringLiteral("failed"), chess)});
        QCOMPARE(updates.count(), 3);
        setFast(false);
    }

    // A folder the queue names causes one scan, even when it turns out to be no project.
    void askedDirs() {
        startAndSettle();
        setFast(true);
        const QString plain = m_home->mkdir(QStringLiteral("Projects/plain"));
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        script({task(QStringLiteral("working"), plain + QStringLiteral("/src"))});
        QVERIFY(m_live->scanning() || !scans.isEmpty());
        QVERIFY(scanEnded(scans));
        QCOMPARE(m_live->askedDirs(), QSet<QString>{LMQueueLive::norm(plain)});
        script({task(QStringLiteral("queued"), plain)});
        QVERIFY(!m_live->scanning());
        drainEvents();
        QCOMPARE(scans.count(), 1);
        setFast(false);
    }

    void find() {
        startAndSettle();
        // The path written with "~", in other letter case and a trailing slash: its key.
        QCOMPARE(m_live->find(QStringLiteral("~/projects/chess/"))->folder, QStringLiteral("Chess"));
        QCOMPARE(m_live->find(QStringLiteral("notes"))->folder, QStringLiteral("Notes"));
        QVERIFY(!m_live->find(QStringLiteral("Note")));
    }

    // The folder watch on the real file system: a renamed project rescans 2 s later, a file edited
    // inside a project does not.
    void rootWatch() {
        // Real time here: what is checked is the watch's own delay.
        Clock::setShared(nullptr);
        startAndSettle();
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_home->write(QStringLiteral("Projects/Notes/ТЗ.md"), "# Заметки, вторая версия");
        m_home->write(QStringLiteral("Projects/Chess/index.html"), "<html><body>");
        // Past the delay a change of the root's entries would have: nothing came.
        QTest::qWait(2500);
        QCOMPARE(scans.count(), 0);
        QElapsedTimer since;
        since.start();
        QVERIFY(QDir().rename(m_home->project(QStringLiteral("Chess")),
                              m_home->project(QStringLiteral("Шахматы"))));
        QVERIFY(scanEnded(scans, 20000));
        QVERIFY2(since.elapsed() >= 1900, qPrintable(QString::number(since.elapsed())));
        QVERIFY(m_live->find(QStringLiteral("Шахматы")));
        QVERIFY(!m_live->find(QStringLiteral("Chess")));
    }

private:
    static void drainEvents() {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

QTEST_GUILESS_MAIN(TestProjectsLive)
#include "TestProjectsLive.moc"
