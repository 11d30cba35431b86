/*
 * Checks when the registry answers from a stored projects.json and when it scans the folders
 * again, and what it derives from a document: the list of work folders and the compact JSON for
 * the phone. A HeldClock is installed as the shared clock around each test, which makes ages exact
 * to the second. The same clock stops a background refresh midway, so a test can look at the state
 * while the refresh is pending and then let it finish. The clock belongs to the test object, so
 * once opened it stays open for the tests that follow.
 */
#include "kit/projects/Projects.h"
#include "tests/kit/projects/ProjectsFixture.h"

#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

// A clock whose reading off the main thread waits until the test lets it go: a background refresh
// is held at its first look at the time.
class HeldClock final : public Clock {
public:
    // The main thread gets the time at once. Another thread counts itself in, wakes waitForHeld
    // and sleeps; the wait gives up the mutex meanwhile, so open can take it. A thread that
    // arrives after open finds the condition true and passes straight through.
    QDateTime now() const override {
        if (QThread::currentThread() != m_main) {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        // This read is outside the lock, so the time must not be changed while another thread may
        // be reading it.
        return m_time;
    }
    // No timer is created, so nothing in these tests can be driven by a timer of this clock.
    std::unique_ptr<ClockTimer> after(std::chrono::milliseconds, std::function<void()>,
                                      Repeat) const override {
        return nullptr;
    }
    void set(const QDateTime& time) { m_time = time; }
    // The count only grows, so a thread that was held before this call is noticed as well and no
    // wake-up is lost.
    void waitForHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    void open() {
        // The flag changes under the mutex that guards the wait; otherwise a thread could test it,
        // miss the notification and sleep on.
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    // Taken at construction, so the clock has to be created on the thread that runs the tests.
    QThread* m_main = QThread::currentThread();
    QDateTime m_time{QDate(2026, 3, 10), QTime(12, 0), Qt::UTC};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable int m_waiting = 0;
    bool m_open = false;
};

} // namespace

class TestProjectsRegistry : public QObject {
    Q_OBJECT

    HeldClock m_clock;

private slots:
    // The shared clock is a plain pointer to a member, so cleanup takes it back after each test.
    void init() { Clock::setShared(&m_clock); }
    void cleanup() { Clock::setShared(nullptr); }

    void current_data() {
        QTest::addColumn<double>("maxAge");
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("rescans");
        QTest::newRow("age 0 always rescans") << 0.0 << 0 << true;
        // A file is fresh while its age is below the limit: 299 < 300 is kept, 300 < 300 is not,
        // and a limit of 0 lets nothing pass.
        QTest::newRow("299 s of 300") << 300.0 << 299 << false;
        QTest::newRow("300 s of 300") << 300.0 << 300 << true;
    }
    void current() {
        QFETCH(double, maxAge);
        QFETCH(int, age);
        ProjectsHome home;
        const QString path = home.path(QStringLiteral("registry/projects.json"));
        const QDateTime built = m_clock.now().addSecs(-age);
        LMProjectsFile::save(LMProjectsExport({}, home.root(), built), path);
        // Made after an empty list was stored, so one project in the answer proves a scan and none
        // proves that the file was used.
        home.write(QStringLiteral("Projects/site/index.html"), "<html>");
        const LMProjectsExport got = LMRegistry::current(home.root(), path, maxAge, QList<LMQueueItem>());
        QFETCH(bool, rescans);
        QCOMPARE(got.projects.size(), rescans ? 1 : 0);
        // A rescan stamps the result with the shared clock's time; an answer from the file keeps
        // the stored one.
        QCOMPARE(got.built, rescans ? m_clock.now() : built);
        QCOMPARE(LMProjectsFile::load(path)->projects.size(), rescans ? 1 : 0);
    }

    void noFileScans() {
        ProjectsHome home;
        const QString path = home.path(QStringLiteral("none/projects.json"));
        home.write(QStringLiteral("Projects/site/index.html"), "<html>");
        // With no file there is nothing old to hand out, so even `latest` has to return the result
        // of a scan, and store it.
        QCOMPARE(LMRegistry::latest(home.root(), path, 300, QList<LMQueueItem>()).projects.size(), 1);
        QVERIFY(LMProjectsFile::load(path));
        // Written by this process just now: fresh whatever its built time says.
        home.write(QStringLiteral("Projects/other/index.html"), "<html>");
        QCOMPARE(LMRegistry::current(home.root(), path, 300, QList<LMQueueItem>()).projects.size(), 1);
    }

    // A stale file is returned as it is, with one refresh behind it.
    void latestRefreshesOnce() {
        ProjectsHome home;
        const QString path = home.path(QStringLiteral("stale/projects.json"));
        const QDateTime built = m_clock.now().addSecs(-3600);
        LMProjectsFile::save(LMProjectsExport({}, home.root(), built), path);
        home.write(QStringLiteral("Projects/site/index.html"), "<html>");
        const LMProjectsExport first = LMRegistry::latest(home.root(), path, 300, QList<LMQueueItem>());
        QCOMPARE(first.projects.size(), 0);
        QCOMPARE(first.built, built);
        // The refresh is now stopped at the clock, so the checks below see the old file and a
        // refresh that is certainly still running.
        m_clock.waitForHeld();
        QVERIFY(LMRegistry::refreshing(path));
        QCOMPARE(LMRegistry::latest(home.root(), path, 300, QList<LMQueueItem>()).projects.size(), 0);
        m_clock.open();
        // The file is read only after the refresh is reported finished, since until then it may
        // still hold the old list.
        QTRY_VERIFY_WITH_TIMEOUT(!LMRegistry::refreshing(path), 10000);
        QCOMPARE(LMProjectsFile::load(path)->projects.size(), 1);
    }

    void workDirs() {
        ProjectsHome home;
        home.mkdir(QStringLiteral("Projects/lumora"));
        home.mkdir(QStringLiteral("Projects/tessa-works"));
        home.mkdir(QStringLiteral("Projects/App"));
        LMProject a, again, gone, file;
        a.dir = home.project(QStringLiteral("App"));
        again.dir = home.project(QStringLiteral("App/"));
        gone.dir = home.project(QStringLiteral("gone"));
        file.dir = home.write(QStringLiteral("Projects/file"), "x");
        LMProject tessa;
        tessa.dir = home.project(QStringLiteral("tessa-works"));
        LMProjectsExport document({tessa, a, again, gone, file}, home.root(), std::nullopt);
        // "lumora" is listed although no project names it. "App/" is the same folder as "App" and
        // adds nothing, "gone" does not exist, and "file" is no folder.
        QCOMPARE(LMRegistry::workDirs(document, home.root()),
                 (QStringList{home.project(QStringLiteral("tessa-works")),
                              home.project(QStringLiteral("lumora")), home.project(QStringLiteral("App"))}));
    }

    void phoneJSON() {
        LMProject p;
        p.id = QStringLiteral("/u/a");
        p.dir = QStringLiteral("/u/a");
        p.nameRu = QStringLiteral("Шашки");
        p.readme = QStringLiteral("/u/a/ОТКРОЙМЕНЯ.md");
        LMProject q = p;
        q.percent = 40;
        const QByteArray bytes = LMRegistry::phoneJSON(LMProjectsExport(
            {p, q}, QStringLiteral("/u"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        // The phone gets one line, unlike the indented stored form.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.contains("\"id\":\"\\/u\\/a\""));
        QVERIFY(bytes.contains("Шашки"));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        // QJsonObject sorts its keys, so this checks which keys exist; the order in which they
        // were written is checked on the raw bytes below.
        QCOMPARE(object.keys(), (QStringList{"apps", "built", "games", "projects", "sites", "version"}));
        QVERIFY(
            bytes.startsWith("{\"apps\":2,\"built\":\"2026-01-02T03:04:05Z\",\"games\":0,\"projects\":[{"));
        const QJsonArray projects = object.value(QStringLiteral("projects")).toArray();
        QCOMPARE(projects.size(), 2);
        QStringList fields = LMRegistry::phoneFields().values();
        // `p` has no percent, and then the key is left out rather than written as null.
        fields.removeOne(QStringLiteral("percent"));
        std::sort(fields.begin(), fields.end());
        QCOMPARE(projects[0].toObject().keys(), fields);
        QCOMPARE(projects[1].toObject().value(QStringLiteral("percent")).toInt(), 40);
        // The 15 keys of `p` and the percent.
        QCOMPARE(projects[1].toObject().size(), 16);
        // The keys in the written order are sorted.
        const qsizetype kind = bytes.indexOf("\"kind\""), light = bytes.indexOf("\"light\"");
        QVERIFY(bytes.indexOf("\"folder\"") < kind && kind < light);
    }
};

QTEST_GUILESS_MAIN(TestProjectsRegistry)
#include "TestProjectsRegistry.moc"
