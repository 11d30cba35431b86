#include "kit/projects/Projects.h"
#include "tests/kit/projects/ProjectsFixture.h"

#include "platform/Clock.h"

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

// The queue board here is the process's own, scripted by the test.
class TestProjectsLive : public QObject {
    Q_OBJECT

    std::unique_ptr<ProjectsHome> m_home;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<LMProjectsLive> m_live;

    void script(const QList<LMQueueItem>& items) {
        LMQueueSnapshot snapshot;
        snapshot.items = items;
        LMQueueLive::shared().setSnapshot(snapshot);
    }
    // Starts the list and waits for its first scan.
    void startAndSettle() {
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_live->start();
        QVERIFY(scans.wait(10000));
    }

private slots:
    void init() {
        m_home = std::make_unique<ProjectsHome>();
        m_clock = std::make_unique<FakeClock>();
        Clock::setShared(m_clock.get());
        LMQueueLive::shared().setFast(false);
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
        QVERIFY(scans.wait(10000));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(m_live->projects().size(), 2);
        QCOMPARE(m_live->updated(), m_clock->now());
        m_live->flushWrites();
        const std::optional<LMProjectsExport> written = LMProjectsFile::load(LMProjectsFile::path());
        QVERIFY(written);
        QCOMPARE(written->projects, m_live->projects());
        QCOMPARE(written->apps + written->sites, 2);
    }

    void startTwice() {
        const int before = m_clock->pending();
        startAndSettle();
        const int after = m_clock->pending();
        m_live->start();
        QCOMPARE(m_clock->pending(), after);
        QCOMPARE(after, before + 1);
        QVERIFY(!m_live->scanning());
        // The timer rescans.
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_clock->advance(300);
        QVERIFY(m_live->scanning());
        QVERIFY(scans.wait(10000));
    }

    void rescansDuringAScan() {
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        m_live->start();
        QVERIFY(m_live->scanning());
        m_live->rescan();
        m_live->rescan();
        m_live->rescan();
        QVERIFY(scans.wait(10000));
        QVERIFY(m_live->scanning());
        QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 2, 10000);
        QVERIFY(!m_live->scanning());
        drainEvents();
        QCOMPARE(scans.count(), 2);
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
        QVERIFY(scans.wait(10000));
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
        const int timers = m_clock->pending();
        script({task(QStringLiteral("queued"), chess)});
        QCOMPARE(m_clock->pending(), timers + 1);
        QCOMPARE(updates.count(), 1);
        LMQueueLive::shared().setFast(true);
        QCOMPARE(updates.count(), 2);
        QCOMPARE(m_clock->pending(), timers);
        QCOMPARE(m_live->find(QStringLiteral("chess"))->light, QStringLiteral("yellow"));
        // In fast mode every change applies at once.
        script({task(QStringLiteral("failed"), chess)});
        QCOMPARE(updates.count(), 3);
        LMQueueLive::shared().setFast(false);
    }

    // A folder the queue names causes one scan, even when it turns out to be no project.
    void askedDirs() {
        startAndSettle();
        LMQueueLive::shared().setFast(true);
        const QString plain = m_home->mkdir(QStringLiteral("Projects/plain"));
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        script({task(QStringLiteral("working"), plain + QStringLiteral("/src"))});
        QVERIFY(m_live->scanning());
        QVERIFY(scans.wait(10000));
        QCOMPARE(m_live->askedDirs(), QSet<QString>{LMQueueLive::norm(plain)});
        script({task(QStringLiteral("queued"), plain)});
        QVERIFY(!m_live->scanning());
        drainEvents();
        QCOMPARE(scans.count(), 1);
        LMQueueLive::shared().setFast(false);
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
        startAndSettle();
        QSignalSpy scans(m_live.get(), &LMProjectsLive::scanFinished);
        const int timers = m_clock->pending();
        m_home->write(QStringLiteral("Projects/Notes/ТЗ.md"), "# Заметки, вторая версия");
        m_home->write(QStringLiteral("Projects/Chess/index.html"), "<html><body>");
        QTest::qWait(300);
        QCOMPARE(m_clock->pending(), timers);
        QVERIFY(QDir().rename(m_home->project(QStringLiteral("Chess")),
                              m_home->project(QStringLiteral("Шахматы"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_clock->pending(), timers + 1, 10000);
        m_clock->advance(std::chrono::milliseconds(1999));
        QVERIFY(!m_live->scanning());
        m_clock->advance(std::chrono::milliseconds(1));
        QVERIFY(m_live->scanning());
        QVERIFY(scans.wait(10000));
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
