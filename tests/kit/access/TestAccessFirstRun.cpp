/*
 * Drives the first-run permission flow without a real window, on a fake clock that moves when a
 * test tells it to. One part goes through the starter, from registration over its start delay to
 * the opened window and the notice that asks again. Two table tests cover the pure rules that
 * switch the flow off or choose the kinds to ask. The rest build a model directly, answer its
 * requests through Questions and read the outcome from the rows and the saved report. The starter
 * runs once per process, so its test stands first among the slots and the cases with nothing to
 * ask use a child process.
 */
#include "kit/access/AccessFirstRun.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Notices.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

using K = LMAccessKind;
using S = LMAccessState;
using Row = LMAccessFirstRunModel::Row;

// Stands for the opened window. The starter test hands its address out of the registered callback
// and then expects that same pointer from controller(), so the count shows whether the flow reuses
// this window or opens another.
class FakeWindow final : public LMAccessFirstRunController {
public:
    void bringForward() override { ++forward; }
    int forward = 0;
};

// A request that answers only when the test says so.
struct Questions {
    // Requests still waiting for an answer, oldest first. An entry leaves when it is answered,
    // while the list of asked kinds only grows within a test.
    QList<std::pair<K, LMAccessFirstRunModel::Done>> open;
    QList<std::pair<K, qint64>> asked; // kind, ms since the start

    // The returned function keeps a pointer to this object and a reference to the clock, so both
    // must outlive the model that holds it. That is why the tests declare their Questions before
    // the model. The start time is copied.
    LMAccessFirstRunModel::Request request(const FakeClock& clock, const QDateTime& start) {
        return [this, &clock, start](K kind, LMAccessFirstRunModel::Done done) {
            asked << std::pair{kind, start.msecsTo(clock.now())};
            open << std::pair{kind, std::move(done)};
        };
    }
    // Answers the oldest open question of the kind and leaves the others waiting. With two open
    // questions of one kind, two calls are needed.
    void answer(K kind, S state) {
        for (qsizetype i = 0; i < open.size(); ++i) {
            if (open[i].first != kind) continue;
            // The entry is taken out before the callback runs, because the callback goes back into
            // the code under test, which may put a new question into the same list.
            const auto done = open.takeAt(i).second;
            done(state);
            return;
        }
        // QFAIL leaves this helper only; the calling test is marked failed but carries on with its
        // next line.
        QFAIL("no open question of that kind");
    }
};

} // namespace

// The first-run flow without a window: the starter, its rules and plan, and the model on the clock.
class TestAccessFirstRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // One clock serves the whole class and is not wound back between tests, so times are measured
    // from m_start and not from zero.
    FakeClock m_clock;
    QDateTime m_start;
    QStringList m_launched;
    QStringList m_copied;
    // The PATH from before the tests, put back at the end.
    QByteArray m_path;

    // Waits in real time, up to ten seconds, with the event loop running. It is for work that
    // arrives through the loop or from other threads, which moving the fake clock does not deliver
    // by itself.
    bool settle(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10'000); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        Clock::setShared(&m_clock);
        // Without these two variables the process sees neither an X11 nor a Wayland session, so
        // the results do not depend on the desktop the tests are started from.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        LMAccess::setLanguage(QStringLiteral("en"));
        // Settings panels are "started" through a stand-in that the test watches.
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        // An empty file with the execute bit is enough to be found by name on PATH. It is not
        // meant to run, since the launch hook below takes the call instead.
        QFile fake(m_dir.filePath("bin/gnome-control-center"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        fake.close();
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.filePath("bin")));
        // Returning true reports a successful start. The arguments are joined with spaces, so a
        // panel opened with the single argument camera is recorded as "camera".
        LMAccess::desktop().launch = [this](const QString&, const QStringList& args) {
            m_launched << args.join(' ');
            return true;
        };
        LMAccess::desktop().copyText = [this](const QString& text) { m_copied << text; };
        LMAccess::desktop().openURL = [](const QString&) {};
        LMAccess::setDeviceFolder(m_dir.filePath("dev"));
    }
    void cleanupTestCase() {
        // The clock is a member of this object, so the shared pointer to it must be dropped before
        // the object goes away.
        Clock::setShared(nullptr);
        qputenv("PATH", m_path);
    }
    void init() {
        // Reports get a folder named after the test function, so kinds recorded as asked in one
        // test do not count in another. Rows of a data-driven test share one folder, because the
        // function name is the same for them.
        LMAccess::setReportsDir(m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())));
        m_start = m_clock.now();
        m_launched.clear();
        m_copied.clear();
    }

    // First: the starter runs once per process.
    void starterRunsOnceAfterItsDelay() {
        // Before registerClass the name is unknown and the message is refused. This line holds
        // only while nothing earlier in the process has registered the starter, which is one more
        // reason for this test to come first.
        QVERIFY(!LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start")));
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.kadr"));
        QList<std::shared_ptr<LMAccessFirstRunModel>> opened;
        FakeWindow window;
        // The callback takes the place of building a window: it keeps the model and returns the
        // controller the flow should talk to.
        LMAccessFirstRunStarter::registerClass([&](std::shared_ptr<LMAccessFirstRunModel> model) {
            opened << model;
            return &window;
        });
        // The first start comes from another thread and the second from the main one. Both are
        // accepted, yet together they may open just one window.
        std::thread other([] {
            (void)LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"));
        });
        other.join();
        QVERIFY(LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start")));
        // Gives calls queued from the other thread real time to arrive before the fake clock
        // moves, so that the delay is counted from the right moment.
        QTest::qWait(50);
        // The delay is 1200 ms. At 1199 ms nothing may have happened, and the one millisecond
        // added further down completes it.
        m_clock.advance(std::chrono::milliseconds(1199));
        QTest::qWait(200);
        QVERIFY(opened.isEmpty());
        QVERIFY(!LMAccessFirstRunStarter::observing());
        m_clock.advance(std::chrono::milliseconds(1));
        // Observing is already on when advance returns, while the window is opened later through
        // the event loop and has to be waited for.
        QVERIFY(LMAccessFirstRunStarter::observing());
        QVERIFY(settle([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(window.forward, 1);
        QCOMPARE(LMAccessFirstRun::controller(), &window);
        const QList<Row> rows = opened[0]->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].kind, K::camera); // before screen, as the window asks them
        QCOMPARE(rows[1].kind, K::screen);
        QVERIFY(rows[0].ask && rows[1].ask);
        QCOMPARE(rows[1].state, S::notDetermined);
        QCOMPARE(opened[0]->app(), QStringLiteral("Кадр"));
        QVERIFY(opened[0]->running());
        // The own report is rewritten on the way.
        QVERIFY(settle([] { return LMAccess::load(QStringLiteral("app.delmar.kadr")).has_value(); }));

        // Again from either caller: nothing.
        QVERIFY(LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start")));
        // A bare number given to advance is in seconds. Five seconds are well past the 1200 ms
        // delay, so a second start that had been scheduled would show by now.
        m_clock.advance(5);
        QTest::qWait(200);
        QCOMPARE(opened.size(), 1);

        // Ask again: this app's own id brings the open window forward; another id does nothing.
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            // The foreign id is posted first. By the time the own id has raised the count from 1
            // to 2, a wrong reaction to the first notice has had its chance too, and the wait that
            // follows catches a late one.
            QVERIFY(Notices::post(LMAccessFirstRun::askAgain, QStringLiteral("app.delmar.tessa")));
            QVERIFY(Notices::post(LMAccessFirstRun::askAgain, QStringLiteral("app.delmar.kadr")));
            QVERIFY(settle([&] { return window.forward == 2; }));
            QTest::qWait(200);
            QCOMPARE(window.forward, 2);
            QCOMPARE(opened.size(), 1);
            // Closed, the notice opens a fresh window that asks everything again.
            LMAccessFirstRun::setController(nullptr);
            // With the controller set to null the flow counts as having no window, so the same
            // notice now builds a second model instead of calling bringForward.
            QVERIFY(Notices::post(LMAccessFirstRun::askAgain, QStringLiteral("app.delmar.kadr")));
            QVERIFY(settle([&] { return opened.size() == 2; }));
            QVERIFY(opened[1]->rows()[0].ask);
        }
        // The window is a local variable, so the flow must let go of its address before this
        // function returns.
        LMAccessFirstRun::setController(nullptr);
    }

    // In a fresh process each: the starter of an app with nothing to show.
    void passesThroughWithNothingToAsk_data() {
        QTest::addColumn<QString>("bundle");
        // Whether a report is expected on disk afterwards. An app without a needs row leaves none;
        // an app whose needs are granted still writes one, although no window opens.
        QTest::addColumn<bool>("report");
        QTest::newRow("vault: no needs row") << "app.delmar.arkel" << false;
        QTest::newRow("everything granted") << "app.delmar.arkhiv" << true;
    }
    void passesThroughWithNothingToAsk() {
        QFETCH(QString, bundle);
        QFETCH(bool, report);
        // The starter has already been used up in the parent process. The parent therefore starts
        // the test again as a child and returns, and the child goes on with the body below.
        if (!isChildRun()) {
            runInChild(QProcessEnvironment::systemEnvironment());
            return;
        }
        // The granted row needs real access to the home folder. Where the run lacks it, the
        // premise is false and the test is skipped, not failed.
        if (LMAccess::check(K::fullDisk) != S::granted) QSKIP("the home folder of this run cannot be listed");
        QGuiApplication::setDesktopFileName(bundle);
        int opened = 0;
        LMAccessFirstRunStarter::registerClass([&](std::shared_ptr<LMAccessFirstRunModel>) {
            ++opened;
            return nullptr;
        });
        LMAccessFirstRunStarter::start();
        QTest::qWait(20);
        m_clock.advance(2);
        QVERIFY(LMAccessFirstRunStarter::observing());
        // That no window opens cannot be waited for as an event, so the test gives a wrong one
        // half a second of real time to appear.
        QTest::qWait(500);
        QCOMPARE(opened, 0);
        QTRY_COMPARE(LMAccess::load(bundle).has_value(), report);
    }

    void disabled_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("expected");
        const QStringList none;
        QTest::newRow("plain") << QStringList{"app"} << none << false;
        // The prompt variable leaves the flow on when it is missing, empty, "0" or "false". Other
        // values switch it off, and the comparison respects case, so "FALSE" switches it off as
        // well.
        QTest::newRow("prompt 0") << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT=0"} << false;
        QTest::newRow("prompt false")
            << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT=false"} << false;
        QTest::newRow("prompt empty") << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT="} << false;
        QTest::newRow("prompt 1") << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT=1"} << true;
        QTest::newRow("prompt yes") << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT=yes"} << true;
        QTest::newRow("prompt FALSE")
            << QStringList{"app"} << QStringList{"LM_NO_ACCESS_PROMPT=FALSE"} << true;
        // Switching off wins over the option that forces the flow.
        QTest::newRow("forced and off")
            << QStringList{"app", "--lm-access"} << QStringList{"LM_NO_ACCESS_PROMPT=1"} << true;
        // Here the presence of the variable decides: it is set to an empty value and still
        // switches the flow off, unlike the prompt variable.
        QTest::newRow("test session")
            << QStringList{"app"} << QStringList{"XCTestSessionIdentifier="} << true;
        QTest::newRow("test configuration")
            << QStringList{"app"} << QStringList{"XCTestConfigurationFilePath=/x"} << true;
        QTest::newRow("screenshot") << QStringList{"app", "--shot=a.png"} << none << true;
        QTest::newRow("sandbox") << QStringList{"app"} << QStringList{"LM_SANDBOX=1"} << true;
        // The first argument is the program's own name and is not read as an option, so an option
        // standing there changes nothing.
        QTest::newRow("copy option as program") << QStringList{"--demo"} << none << false;
    }
    void disabled() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(bool, expected);
        // Starts empty and not from the system environment, so variables set on the test machine
        // cannot change a row.
        QProcessEnvironment e;
        // The name is the part before the first equals sign and the value is everything after it.
        // "LM_NO_ACCESS_PROMPT=" therefore yields a variable that exists with an empty value,
        // which differs from one that is missing.
        for (const QString& pair : env)
            e.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QCOMPARE(LMAccessFirstRun::disabled(args, e), expected);
    }

    // The plan drops kinds that are granted now and, unless forced, kinds the report lists as
    // asked. With camera asked before, full disk, camera and notifications become full disk and
    // notifications. Order and duplicates stay as given.
    void plan_data() {
        QTest::addColumn<QList<K>>("kinds");
        QTest::addColumn<QStringList>("asked"); // "none" for no report
        QTest::addColumn<bool>("force");
        QTest::addColumn<QList<K>>("expected");
        const QList<K> three{K::fullDisk, K::camera, K::notifications};
        QTest::newRow("no report") << three << QStringList{"none"} << false
                                   << QList<K>{K::fullDisk, K::camera, K::notifications};
        // Force brings back kinds that were asked before but not kinds that are granted: the live
        // check reports screen as granted, so camera alone remains.
        QTest::newRow("granted never")
            << QList<K>{K::screen, K::camera} << QStringList{"none"} << true << QList<K>{K::camera};
        QTest::newRow("asked before")
            << three << QStringList{"camera"} << false << QList<K>{K::fullDisk, K::notifications};
        QTest::newRow("all asked") << three << QStringList{"fullDisk", "camera", "notifications"} << false
                                   << QList<K>{};
        QTest::newRow("all asked, forced")
            << three << QStringList{"fullDisk", "camera", "notifications"} << true << three;
        // The empty list here means a report in which nothing was asked, not a missing report; the
        // word "none" stands for that.
        QTest::newRow("listed twice")
            << QList<K>{K::camera, K::camera} << QStringList{} << false << QList<K>{K::camera, K::camera};
    }
    void plan() {
        QFETCH(QList<K>, kinds);
        QFETCH(QStringList, asked);
        QFETCH(bool, force);
        QFETCH(QList<K>, expected);
        std::optional<LMAccessReport> report;
        if (asked != QStringList{"none"}) {
            // The map of asked kinds is given explicitly, though empty, because the loop below
            // dereferences that optional field.
            report = LMAccessReport{"b", "b", m_start, {}, QMap<QString, QDateTime>{}, std::nullopt};
            for (const QString& k : asked)
                report->asked->insert(k, m_start);
        }
        // Screen recording is on; the others are not.
        const auto live = [](K k) { return k == K::screen ? S::granted : S::notDetermined; };
        QCOMPARE(LMAccessFirstRun::plan(kinds, report, force, live), expected);
    }

    // Walks one run through four kinds. Questions go out at 0, 1600, 2600 and 3200 ms: the next
    // one follows 600 ms after an answer, and the local network question is passed over without
    // waiting for its answer.
    void exampleTimeline() {
        Questions q;
        auto model = LMAccessFirstRunModel::make("app.delmar.os", "Вельта",
                                                 {{K::notifications, S::unknown, true, "n", false},
                                                  {K::camera, S::unknown, true, "c", false},
                                                  {K::localNetwork, S::unknown, true, "l", false},
                                                  {K::accessibility, S::notDetermined, true, "a", false}},
                                                 27, q.request(m_clock, m_start));
        // The poll keeps finding nothing switched on, so changes to the rows come from the answers
        // given below.
        model->setCheck([](K) { return S::notDetermined; });
        model->runAll();
        QVERIFY(model->running());
        QVERIFY(model->polling());
        QCOMPARE(q.asked.size(), 1);
        m_clock.advance(1);
        q.answer(K::notifications, S::granted);
        // The answer came at 1000 ms, so at 1599 ms the camera must still wait, and at 1600 ms it
        // is asked.
        m_clock.advance(std::chrono::milliseconds(599));
        QCOMPARE(q.asked.size(), 1);
        m_clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(q.asked.size(), 2);
        m_clock.advance(std::chrono::milliseconds(400));
        q.answer(K::camera, S::denied);
        m_clock.advance(std::chrono::milliseconds(600)); // the probe starts, not awaited
        m_clock.advance(std::chrono::milliseconds(600));
        QCOMPARE(q.asked, (QList<std::pair<K, qint64>>{{K::notifications, 0},
                                                       {K::camera, 1600},
                                                       {K::localNetwork, 2600},
                                                       {K::accessibility, 3200}}));
        QVERIFY(model->running());
        // An answer of notDetermined does not close a row whose switch lives in the settings. The
        // denied camera, by contrast, is settled and closed.
        q.answer(K::accessibility, S::notDetermined);
        QVERIFY(model->rows()[3].asking); // open until switched on
        QVERIFY(!model->rows()[1].asking);
        QCOMPARE(model->rows()[1].state, S::denied);
        // The pause also follows the last answer: the run ends at 3800 ms, 600 ms after the one
        // given at 3200 ms, even though the accessibility row is still open.
        m_clock.advance(std::chrono::milliseconds(600));
        QVERIFY(!model->running());
        // Every answer is in the report as it came.
        const LMAccessReport r = *LMAccess::load("app.delmar.os");
        QCOMPARE(r.state(K::notifications), S::granted);
        QCOMPARE(r.state(K::camera), S::denied);
        // The stored time is that of the answer at 2000 ms, not of the question at 1600 ms, and is
        // compared in whole seconds.
        QCOMPARE(r.asked->value("camera"), wholeSecond(m_start.addMSecs(2000)));
        // The local network question is still open at 3800 ms, far below its limit of 27 seconds,
        // so nothing has been recorded for it.
        QVERIFY(!r.wasAsked(K::localNetwork));
        QCOMPARE(r.app, QStringLiteral("Вельта"));
    }

    void lanLimit_data() {
        QTest::addColumn<double>("limit");
        QTest::addColumn<int>("answerAt"); // seconds; 0 for never
        QTest::newRow("default limit, no answer") << 27.0 << 0;
        QTest::newRow("ten seconds") << 10.0 << 0;
        QTest::newRow("answered unknown in time") << 27.0 << 25;
        QTest::newRow("answered after the limit") << 10.0 << 25;
    }
    // Local network access can stay without an answer, so its row closes by itself at the limit.
    // It then counts as settled for allGranted even though its state is still unknown.
    void lanLimit() {
        QFETCH(double, limit);
        QFETCH(int, answerAt);
        Questions q;
        auto model = LMAccessFirstRunModel::make("app.delmar.most", "Мост",
                                                 {{K::localNetwork, S::unknown, true, "", false}}, limit,
                                                 q.request(m_clock, m_start));
        int all = 0;
        model->setOnAllGranted([&] { ++all; });
        model->runAll();
        QVERIFY(model->rows()[0].asking);
        QVERIFY(!model->allGranted());
        // The limit in milliseconds, so the test can stop one short of it: for 27 seconds the row
        // is still open at 26999 and closed at 27000.
        const int limitMs = qRound(limit * 1000);
        if (answerAt == 0 || answerAt * 1000 > limitMs) {
            m_clock.advance(std::chrono::milliseconds(limitMs - 1));
            QVERIFY(model->rows()[0].asking);
            m_clock.advance(std::chrono::milliseconds(1));
            QVERIFY(!model->rows()[0].asking);
            QCOMPARE(model->rows()[0].state, S::unknown);
            QVERIFY(model->allGranted());
            QCOMPARE(all, 1);
            QVERIFY(LMAccess::load("app.delmar.most")->wasAsked(K::localNetwork));
        }
        if (answerAt != 0) {
            // Sets the time counted from the start instead of adding to it, because in the late
            // row the clock already stands at 10 seconds when the answer is due at 25.
            m_clock.set(m_start.addSecs(answerAt));
            // A late answer is granted, so that it can be told from the unknown stored at the
            // limit: the row is closed already, but the report must still take the new state.
            q.answer(K::localNetwork, answerAt * 1000 > limitMs ? S::granted : S::unknown);
            QVERIFY(!model->rows()[0].asking);
            QVERIFY(model->allGranted());
            QCOMPARE(LMAccess::load("app.delmar.most")->state(K::localNetwork),
                     answerAt * 1000 > limitMs ? S::granted : S::unknown);
        }
        // Moves past both limits while the model and the questions still exist, so a timer left
        // over after the answer at 25 seconds fires here and not during the next row.
        m_clock.advance(60);
    }

    void pollSeesSwitches() {
        Questions q;
        // Captured by reference in the check below, so assigning to it later acts like the user
        // turning the switch on.
        S screen = S::notDetermined;
        int checks = 0;
        auto model = LMAccessFirstRunModel::make(
            "app.delmar.snimki", "Снимки",
            {{K::screen, S::notDetermined, true, "", false}, {K::camera, S::granted, false, "", false}}, 27,
            q.request(m_clock, m_start));
        // Reports denied for the camera, which the row holds as granted. Polling that row too
        // would double the count of checks.
        model->setCheck([&](K k) {
            ++checks;
            return k == K::screen ? screen : S::denied;
        });
        int all = 0;
        model->setOnAllGranted([&] { ++all; });
        model->runAll();
        QCOMPARE(q.asked.size(), 1); // the granted camera is never asked
        q.answer(K::screen, S::notDetermined);
        QVERIFY(model->rows()[0].asking);
        // Four seconds at one check per two seconds give two checks. The third, at six seconds,
        // sees the switch turned on and ends the polling, so ten more seconds leave the count at
        // 3.
        m_clock.advance(4);
        QCOMPARE(checks, 2); // only the settings kind, every 2 s
        screen = S::granted;
        m_clock.advance(2);
        QCOMPARE(model->rows()[0].state, S::granted);
        QVERIFY(!model->rows()[0].asking);
        QCOMPARE(all, 1);
        QVERIFY(!model->polling());
        m_clock.advance(10);
        QCOMPARE(checks, 3);
        QCOMPARE(all, 1);
        QCOMPARE(LMAccess::load("app.delmar.snimki")->state(K::screen), S::granted);
    }

    void fullDiskAndDeniedGoToTheSettings() {
        Questions q;
        auto model = LMAccessFirstRunModel::make("app.delmar.merna", "Мерна",
                                                 {{K::camera, S::denied, true, "", false},
                                                  {K::microphone, S::unknown, true, "", false},
                                                  {K::fullDisk, S::notDetermined, true, "", false}},
                                                 27, q.request(m_clock, m_start));
        model->setCheck([](K) { return S::notDetermined; });
        model->runAll();
        // A camera that was denied is not asked again; its settings panel opens at once. The row
        // does not stay open, and the run moves on after the usual 600 ms.
        QCOMPARE(m_launched, QStringList{"camera"});
        QVERIFY(!model->rows()[0].asking);
        QVERIFY(q.asked.isEmpty());
        m_clock.advance(std::chrono::milliseconds(600));
        QCOMPARE(q.asked.size(), 1);
        q.answer(K::microphone, S::denied);
        QVERIFY(!model->rows()[1].asking);
        m_clock.advance(std::chrono::milliseconds(600));
        // The run opens the panel but leaves the clipboard alone.
        QCOMPARE(m_launched, (QStringList{"camera", "applications"}));
        QVERIFY(m_copied.isEmpty());
        QVERIFY(model->rows()[2].asking);
        QVERIFY(!model->pathOnClipboard());
        // Asking for full disk directly, with true as the third argument, also copies the path of
        // the running program, ready to be pasted in the settings.
        model->ask(K::fullDisk, {}, true);
        QCOMPARE(m_copied, QStringList{QCoreApplication::applicationFilePath()});
        QVERIFY(model->pathOnClipboard());
        const LMAccessReport r = *LMAccess::load("app.delmar.merna");
        QCOMPARE(r.state(K::camera), S::denied);
        QCOMPARE(r.state(K::fullDisk), S::notDetermined);
        // Opening the panel counts as having asked, even though the state is still notDetermined.
        // An unforced plan would therefore leave full disk out next time.
        QVERIFY(r.wasAsked(K::fullDisk));
        m_clock.advance(std::chrono::milliseconds(600));
        QVERIFY(!model->running());
    }

    void nothingToAskOnlyPolls() {
        Questions q;
        auto model = LMAccessFirstRunModel::make("app.delmar.arkhiv", "Архив",
                                                 {{K::fullDisk, S::notDetermined, false, "", false}}, 27,
                                                 q.request(m_clock, m_start));
        model->setCheck([](K) { return S::notDetermined; });
        model->runAll();
        // The one row is not marked for asking, so no run starts and no panel opens. Polling still
        // starts, because the row is not granted and may be switched on later.
        QVERIFY(!model->running());
        QVERIFY(model->polling());
        QVERIFY(m_launched.isEmpty());
        // With no rows there is nothing left to grant, so the answer is true.
        QVERIFY(LMAccessFirstRunModel::make("x", "x", {}, 27, q.request(m_clock, m_start))->allGranted());
    }

    void closingMidRunGoesOn() {
        Questions q;
        auto model = LMAccessFirstRunModel::make(
            "app.delmar.liren", "Лирен",
            {{K::notifications, S::unknown, true, "", false}, {K::microphone, S::unknown, true, "", false}},
            27, q.request(m_clock, m_start));
        std::weak_ptr<LMAccessFirstRunModel> weak = model;
        model->runAll();
        q.answer(K::notifications, S::granted);
        model.reset(); // the window let go of it
        // Between two questions the run itself keeps the model alive, although the test has
        // dropped its own pointer. Without that the microphone would not be asked.
        QVERIFY(!weak.expired());
        m_clock.advance(1);
        QCOMPARE(q.asked.size(), 2);
        q.answer(K::microphone, S::denied);
        m_clock.advance(1);
        // One second covers the last pause of 600 ms. After it the run lets go and the model is
        // destroyed, so a finished run must not keep a reference.
        QVERIFY(weak.expired());
        QCOMPARE(LMAccess::load("app.delmar.liren")->state(K::microphone), S::denied);
    }

    void answerAfterTheModelIsGoneIsRecorded() {
        Questions q;
        auto model = LMAccessFirstRunModel::make("app.delmar.echo", "Эхо",
                                                 {{K::microphone, S::unknown, true, "", false}}, 27,
                                                 q.request(m_clock, m_start));
        // A single question outside a run. Its answer has to reach the report even after the test
        // has let go of the model, so recording must not depend on the window staying open.
        model->ask(K::microphone);
        model.reset();
        q.answer(K::microphone, S::granted);
        QCOMPARE(LMAccess::load("app.delmar.echo")->state(K::microphone), S::granted);
    }
};

// The class is declared in a .cpp file, so the code moc generates for it has to be included after
// it.
QTEST_MAIN(TestAccessFirstRun)
#include "TestAccessFirstRun.moc"
