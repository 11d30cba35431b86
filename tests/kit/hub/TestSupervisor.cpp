/*
 * Drives whole supervisor ticks, and single steps, against FakeVeltaSystem, which holds the
 * machine's state in plain sets and records each open or start as a text action. Time is passed in
 * as seconds, so ten-minute windows are tested without waiting. Between ticks the supervisor
 * carries its knowledge in a JSON memory file under the hub root: the boot id, the modules opened
 * in that boot and the times of its tries. Most tests set up the fake, run a tick, then compare
 * the returned statuses, the recorded actions and that file. Every test and every data row works
 * in a hub folder of its own, so no memory passes from one to the next.
 */
#include "kit/hub/VeltaSupervisor.h"
#include "tests/kit/hub/FakeVeltaSystem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <thread>

// QTest columns carry their values through QVariant, so these two types have to be registered
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(LMModuleState)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The static map keeps one copy per id, so the returned reference outlives the call and can be
// held through a test; later inserts do not move existing entries. The id has to be in the
// catalogue, because the result of find is dereferenced without a check.
const LMModule& module(const char* id) {
    static QMap<QString, LMModule> found;
    const QString key = QString::fromUtf8(id);
    if (!found.contains(key)) found.insert(key, *LMModule::find(key));
    return found[key];
}

// Returns a copy of the first match. The tests dereference the result directly, so an id passed
// here must be one that the tick reports.
std::optional<LMModuleStatus> statusOf(const QList<LMModuleStatus>& statuses, const char* id) {
    for (const LMModuleStatus& status : statuses)
        if (status.id == QString::fromUtf8(id)) return status;
    return std::nullopt;
}

// A file that cannot be opened gives a null value, while text that is not JSON gives an empty
// object. isArray() is therefore true only for a file that exists and holds an array.
QJsonValue readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// A short write counts as a failure too. QFile does not create folders, so the hub folder must
// exist before this is called.
bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// The supervisor on a computer that answers from tables: the per-boot tries, a new boot, a port
// against agents, a looking tick, the parts, and what an acting tick leaves in the hub.
class TestSupervisor : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_hub;

    QString hubFile(const char* name) const { return m_hub + QLatin1Char('/') + QString::fromUtf8(name); }

private slots:
    // HOME is redirected once, before the first test, so whatever looks up the home folder through
    // it lands in the temporary one.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    // QTest calls this before each test function and again before each data row. The row's tag
    // goes into the path, because rows sharing a folder would read each other's memory. The folder
    // itself is not created: lookingWritesNothing depends on its absence, and tests that prepare a
    // memory file make it with mkpath.
    void init() {
        m_hub = m_home.filePath(QStringLiteral("hub-%1").arg(QTest::currentTestFunction()) +
                                QString::fromUtf8(QTest::currentDataTag() ? QTest::currentDataTag() : ""));
        LMHub::setRoot(m_hub);
    }

    void triesWithinTheWindow_data() {
        QTest::addColumn<double>("now");
        QTest::addColumn<bool>("left");
        QTest::newRow("250 s") << 250.0 << false;
        // The window is 600 seconds and its far edge is open: at 599 the try at 0 is 599 s old and
        // still counts, at 600 it is dropped and two of three remain.
        QTest::newRow("599 s: 0 still counts") << 599.0 << false;
        QTest::newRow("600 s: 0 no longer counts") << 600.0 << true;
        QTest::newRow("601 s") << 601.0 << true;
    }
    void triesWithinTheWindow() {
        QFETCH(double, now);
        QFETCH(bool, left);
        LMSupervisorMemory memory;
        QVERIFY(memory.triesLeft(QStringLiteral("x"), 0));
        for (const double t : {0.0, 100.0, 200.0})
            memory.tried(QStringLiteral("x"), t);
        QCOMPARE(memory.triesLeft(QStringLiteral("x"), now), left);
        // Tries are counted per module id, so three tries of x take nothing from y.
        QVERIFY(memory.triesLeft(QStringLiteral("y"), now));
    }

    void triedDropsWhatLeftTheWindow() {
        LMSupervisorMemory memory;
        for (const double t : {0.0, 100.0, 200.0})
            memory.tried(QStringLiteral("x"), t);
        // At 700 the tries are 700, 600 and 500 seconds old. An age of exactly 600 is already
        // outside, so 0 and 100 go, and only 200 is kept beside the new one.
        memory.tried(QStringLiteral("x"), 700);
        QCOMPARE(memory.tries.value(QStringLiteral("x")), (QList<double>{200, 700}));
    }

    void memoryJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("read");
        QTest::newRow("complete") << QByteArray(
                                         R"({"boot":"b","opened":["kordan"],"tries":{"kordan":[1,2.5]}})")
                                  << true;
        // Empty values are valid, but a key that is absent or of the wrong type makes the whole
        // memory unreadable; nothing is filled in by default.
        QTest::newRow("empty lists") << QByteArray(R"({"boot":"","opened":[],"tries":{}})") << true;
        QTest::newRow("no boot") << QByteArray(R"({"opened":[],"tries":{}})") << false;
        QTest::newRow("no opened") << QByteArray(R"({"boot":"b","tries":{}})") << false;
        QTest::newRow("no tries") << QByteArray(R"({"boot":"b","opened":[]})") << false;
        QTest::newRow("boot a number") << QByteArray(R"({"boot":1,"opened":[],"tries":{}})") << false;
        QTest::newRow("opened holds a number")
            << QByteArray(R"({"boot":"b","opened":[1],"tries":{}})") << false;
        QTest::newRow("a try as text")
            << QByteArray(R"({"boot":"b","opened":[],"tries":{"x":["1"]}})") << false;
        QTest::newRow("tries an array") << QByteArray(R"({"boot":"b","opened":[],"tries":[]})") << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
    }
    void memoryJson() {
        QFETCH(QByteArray, json);
        QFETCH(bool, read);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        // The array is kept as an array here, so that the last row really hands fromJson something
        // other than an object.
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        const std::optional<LMSupervisorMemory> memory = LMSupervisorMemory::fromJson(value);
        QCOMPARE(memory.has_value(), read);
        if (memory) QCOMPARE(LMSupervisorMemory::fromJson(memory->toJson()), memory);
    }

    // A login app that does not come up: three tries in ten minutes, then it waits for the window.
    void triesAcrossTicks() {
        FakeVeltaSystem system;
        system.installed.insert(QStringLiteral("kordan"));
        const QString path = FakeVeltaSystem::pathOf(module("kordan"));
        system.brokenApps.insert(path);
        // A failed open spends a try but does not mark the module as opened this boot. If it did,
        // the second pass would take the app for one closed by hand and report idle instead of
        // trying again.
        for (const double now : {0.0, 100.0, 200.0}) {
            const auto status = statusOf(LMSupervisor::tick(system, now, true), "kordan");
            QCOMPARE(status->state, LMModuleState::failed);
            QCOMPARE(status->detail, QStringLiteral("не открылся"));
        }
        QCOMPARE(system.actions(), QStringList(3, QStringLiteral("open ") + path));
        // At 250 the tries are 250, 150 and 50 seconds old, so all three still count and no fourth
        // open is recorded.
        const auto waiting = statusOf(LMSupervisor::tick(system, 250, true), "kordan");
        QCOMPARE(waiting->state, LMModuleState::failed);
        QCOMPARE(waiting->detail, QStringLiteral("не поднялся, попробую позже"));
        QCOMPARE(system.actions().size(), 3);
        // At 601 s the try at 0 s has left the window.
        system.brokenApps.clear();
        const auto opened = statusOf(LMSupervisor::tick(system, 601, true), "kordan");
        QCOMPARE(opened->state, LMModuleState::waiting);
        QCOMPARE(system.actions().size(), 4);
        const std::optional<LMSupervisorMemory> memory =
            LMSupervisorMemory::fromJson(readJson(LMSupervisor::memoryFile()));
        QVERIFY(memory);
        QCOMPARE(memory->boot, QStringLiteral("boot-1"));
        QCOMPARE(memory->opened, QStringList{QStringLiteral("kordan")});
        // The try at 601 is stored together with the two still inside the window; the one at 0 was
        // dropped on the way.
        QCOMPARE(memory->tries.value(QStringLiteral("kordan")), (QList<double>{100, 200, 601}));
        // Opened once this boot and closed since: left closed.
        system.processes.clear();
        // At 700 only the tries at 200 and 601 are left in the window, so a try would be free.
        // What keeps the app closed is its entry in the opened list, not a spent limit.
        const auto closed = statusOf(LMSupervisor::tick(system, 700, true), "kordan");
        QCOMPARE(closed->state, LMModuleState::idle);
        QCOMPARE(system.actions().size(), 4);
    }

    void newBoot_data() {
        QTest::addColumn<std::optional<QString>>("boot");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a new boot forgets") << std::optional<QString>(QStringLiteral("boot-2")) << true;
        QTest::newRow("the same boot remembers") << std::optional<QString>(QStringLiteral("boot-1")) << false;
        QTest::newRow("an unreadable boot id remembers") << std::optional<QString>() << false;
    }
    void newBoot() {
        QFETCH(std::optional<QString>, boot);
        QFETCH(bool, opens);
        QVERIFY(QDir().mkpath(m_hub));
        // Studio has both an opened entry and three tries that are still fresh at 250. It can only
        // be opened after the new boot if both lists are forgotten, which is why two actions are
        // expected there.
        const LMSupervisorMemory earlier{QStringLiteral("boot-1"),
                                         {QStringLiteral("kordan"), QStringLiteral("studio")},
                                         {{QStringLiteral("studio"), {0, 100, 200}}}};
        // The negation means that a result which tests as false counts as a successful save.
        QVERIFY(!LMHub::saveJSON(earlier.toJson(), LMSupervisor::memoryFile()));
        FakeVeltaSystem system;
        system.boot = boot;
        system.installed = {QStringLiteral("kordan"), QStringLiteral("studio")};
        const QList<LMModuleStatus> statuses = LMSupervisor::tick(system, 250, true);
        QCOMPARE(statusOf(statuses, "kordan")->state, opens ? LMModuleState::waiting : LMModuleState::idle);
        QCOMPARE(system.actions().size(), opens ? 2 : 0);
        const std::optional<LMSupervisorMemory> memory =
            LMSupervisorMemory::fromJson(readJson(LMSupervisor::memoryFile()));
        QVERIFY(memory);
        // When the boot id cannot be read, the stored one is kept. Replacing it would make the
        // next readable id look like a new boot and reopen apps the user had closed.
        QCOMPARE(memory->boot, boot.value_or(QStringLiteral("boot-1")));
        if (!opens) QCOMPARE(*memory, earlier);
    }

    // A port that answers stands for the whole module; without it each agent is looked at.
    void portAgainstAgents() {
        const LMModule& zev = module("zev");
        // Pins the order of the agents, since the steps below address the server as agents[0] and
        // leave the watchdog without a unit.
        QCOMPARE(zev.agents, (QStringList{QStringLiteral("app.delmar.zev.server"),
                                          QStringLiteral("app.delmar.watchdog")}));
        FakeVeltaSystem system;
        system.installed.insert(zev.id);
        system.units.insert(zev.agents[0]);
        system.ports.insert(*zev.port);
        LMSupervisorMemory memory;
        const LMVeltaSettings settings;
        LMModuleStatus status = LMSupervisor::step(zev, system, settings, memory, 0, true);
        QCOMPARE(status.state, LMModuleState::ok);
        QCOMPARE(status.detail, QStringLiteral("работает"));
        QVERIFY(system.actions().isEmpty());

        // Not answering: the installed, stopped agent is started, the one without a unit is not.
        system.ports.clear();
        status = LMSupervisor::step(zev, system, settings, memory, 0, true);
        QCOMPARE(status.state, LMModuleState::waiting);
        QCOMPARE(system.actions(), QStringList{QStringLiteral("start app.delmar.zev.server")});
        // The step writes its try into the memory it was handed, so the same object has to be
        // passed on to the next step for the count to hold.
        QCOMPARE(memory.tries.value(zev.id), QList<double>{0});

        // The unit must be inactive again, or the step would find no stopped agent and would not
        // reach the broken start.
        system.activeUnits.clear();
        system.brokenUnits.insert(zev.agents[0]);
        status = LMSupervisor::step(zev, system, settings, memory, 1, true);
        QCOMPARE(status.state, LMModuleState::failed);
        QCOMPARE(status.detail, QStringLiteral("служба не запустилась"));
    }

    // Every agent the rules name is started, also after one has failed.
    void everyAgentStarted() {
        const LMModule& garvel = module("garvel");
        FakeVeltaSystem system;
        system.installed.insert(garvel.id);
        // Both agents have units, and only the first one fails. The start that fails is recorded
        // as an action as well, so the list shows that the loop went on to the second.
        system.units = {garvel.agents[0], garvel.agents[1]};
        system.brokenUnits.insert(garvel.agents[0]);
        LMSupervisorMemory memory;
        const LMModuleStatus status = LMSupervisor::step(garvel, system, {}, memory, 0, true);
        QCOMPARE(status.state, LMModuleState::failed);
        QCOMPARE(system.actions(), (QStringList{QStringLiteral("start ") + garvel.agents[0],
                                                QStringLiteral("start ") + garvel.agents[1]}));
    }

    void lookingWritesNothing() {
        FakeVeltaSystem system;
        system.installed = {QStringLiteral("kordan"), QStringLiteral("wardel")};
        system.units.insert(QStringLiteral("app.delmar.wardel.core"));
        // With the last argument false the tick reports what it would do, here "запускаю", without
        // doing it. No try is spent and even the hub folder stays uncreated.
        const QList<LMModuleStatus> statuses = LMSupervisor::tick(system, 0, false);
        QCOMPARE(statusOf(statuses, "kordan")->state, LMModuleState::waiting);
        QCOMPARE(statusOf(statuses, "kordan")->detail, QStringLiteral("запускаю"));
        QCOMPARE(statusOf(statuses, "wardel")->state, LMModuleState::waiting);
        QVERIFY(system.actions().isEmpty());
        QVERIFY(!QFileInfo::exists(m_hub));
        // The next acting tick still has all its tries.
        QCOMPARE(statusOf(LMSupervisor::tick(system, 1, true), "kordan")->state, LMModuleState::waiting);
        // One action for each of the two modules that the look reported as waiting.
        QCOMPARE(system.actions().size(), 2);
    }

    // What an acting tick leaves: its statuses, its memory and the list of hidden icons.
    void filesOfAnActingTick() {
        FakeVeltaSystem system;
        system.installed.insert(QStringLiteral("wardel"));
        system.processes.insert(QStringLiteral("wardel"));
        system.units.insert(QStringLiteral("app.delmar.wardel.core"));
        // The process is running and its one unit is active, so nothing has to be opened or
        // started. This is why the memory compared at the end holds a boot id and two empty lists.
        system.activeUnits.insert(QStringLiteral("app.delmar.wardel.core"));
        system.versions.insert(FakeVeltaSystem::pathOf(module("wardel")), QStringLiteral("1.4.2"));
        const QList<LMModuleStatus> statuses = LMSupervisor::tick(system, 5, true);
        QCOMPARE(LMHub::status(), statuses);
        QCOMPARE(*statusOf(statuses, "wardel"),
                 (LMModuleStatus{QStringLiteral("wardel"), LMModuleState::ok, QStringLiteral("работает"),
                                 QStringLiteral("1.4.2")}));
        QCOMPARE(statusOf(statuses, "lumora")->detail, QStringLiteral("ядро"));
        QCOMPARE(statusOf(statuses, "axis-os")->state, LMModuleState::missing);
        QCOMPARE(statusOf(statuses, "axis-os")->version, QString());
        // Non-parts in catalogue order, then the parts.
        QStringList order;
        for (const LMModuleStatus& status : statuses)
            order.append(status.id);
        QStringList expected;
        // Parts come last because a part's status is derived from its parent's, which has to be
        // known by then.
        for (const LMModule& m : LMModule::all())
            if (m.start != LMModule::Start::part) expected.append(m.id);
        for (const LMModule& m : LMModule::all())
            if (m.start == LMModule::Start::part) expected.append(m.id);
        QCOMPARE(order, expected);
        QVERIFY(readJson(hubFile("icons-hidden.json")).isArray());
        QCOMPARE(LMSupervisorMemory::fromJson(readJson(LMSupervisor::memoryFile())),
                 (LMSupervisorMemory{QStringLiteral("boot-1"), {}, {}}));
    }

    void brokenMemoryStartsAfresh() {
        QVERIFY(QDir().mkpath(m_hub));
        // The tries key is left out, so the file does not decode. Were its opened list still
        // honoured, kordan would come out idle; instead it is opened as if there were no memory.
        QVERIFY(writeText(LMSupervisor::memoryFile(), R"({"boot":"boot-1","opened":["kordan"]})"));
        FakeVeltaSystem system;
        system.installed.insert(QStringLiteral("kordan"));
        QCOMPARE(statusOf(LMSupervisor::tick(system, 0, true), "kordan")->state, LMModuleState::waiting);
        QCOMPARE(system.actions().size(), 1);
    }

    // A part takes its parent's state, and "works together with" when the parent is well.
    void parts_data() {
        QTest::addColumn<bool>("parentRuns");
        QTest::addColumn<LMModuleState>("state");
        QTest::addColumn<QString>("detail");
        QTest::newRow("parent running") << true << LMModuleState::ok << "работает вместе с TESSA";
        QTest::newRow("parent missing") << false << LMModuleState::missing << "не установлен";
    }
    void parts() {
        QFETCH(bool, parentRuns);
        QFETCH(LMModuleState, state);
        QFETCH(QString, detail);
        FakeVeltaSystem system;
        if (parentRuns) {
            system.installed.insert(QStringLiteral("zev"));
            // With the port answering, the parent counts as running although no unit is installed,
            // so the tick has no agent to start and the action list stays empty in both rows.
            system.ports.insert(4747);
        }
        const QList<LMModuleStatus> statuses = LMSupervisor::tick(system, 0, true);
        QCOMPARE(*statusOf(statuses, "pelora"),
                 (LMModuleStatus{QStringLiteral("pelora"), state, detail, QString()}));
        QVERIFY(system.actions().isEmpty());
    }

    void show() {
        FakeVeltaSystem system;
        // An unknown id and a known module that is not installed both give false, and neither
        // reaches the system as an open.
        QCOMPARE(LMSupervisor::show(QStringLiteral("nope"), system), false);
        QCOMPARE(LMSupervisor::show(QStringLiteral("kordan"), system), false);
        QVERIFY(system.actions().isEmpty());
        system.installed.insert(QStringLiteral("kordan"));
        QVERIFY(LMSupervisor::show(QStringLiteral("kordan"), system));
        QCOMPARE(system.actions(),
                 QStringList{QStringLiteral("open ") + FakeVeltaSystem::pathOf(module("kordan"))});
    }

    // A second tick waits until the first has written its memory.
    void ticksApart() {
        FakeVeltaSystem system;
        system.installed.insert(QStringLiteral("kordan"));
        std::mutex lock;
        std::condition_variable changed;
        bool firstInside = false;
        bool release = false;
        // The hook runs inside the tick at the moment it asks for the boot id. The first caller is
        // held there until release is set; a later one returns at once, so only the first tick is
        // stopped. Waiting on the condition gives up the lock, which lets the test thread look at
        // firstInside and set release.
        system.onBoot = [&] {
            std::unique_lock held(lock);
            if (firstInside) return;
            firstInside = true;
            changed.notify_all();
            changed.wait(held, [&] { return release; });
        };
        std::thread first([&] { LMSupervisor::tick(system, 0, true); });
        {
            // The second thread may start only once the first is known to be inside its tick;
            // otherwise the two could swap places.
            std::unique_lock held(lock);
            changed.wait(held, [&] { return firstInside; });
        }
        std::thread second([&] { LMSupervisor::tick(system, 1, true); });
        // The second tick, were it not held, would ask for the boot at once.
        QTest::qWait(300);
        // The count stays at one because the second tick is held back before its own boot
        // question, while the first is still in the middle of its work.
        QCOMPARE(system.bootQuestions(), 1);
        {
            const std::lock_guard held(lock);
            release = true;
        }
        changed.notify_all();
        // Both threads use the fake and the hook's captured locals by reference, so they have to
        // end before the counts are read and the locals go out of scope.
        first.join();
        second.join();
        QCOMPARE(system.bootQuestions(), 2);
        // One open: the second tick saw the first one's memory.
        QCOMPARE(system.actions().size(), 1);
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSupervisor)
#include "TestSupervisor.moc"
