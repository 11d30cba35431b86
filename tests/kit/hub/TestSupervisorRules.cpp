/*
 * Checks the supervisor's pure rules, with no system, clock or hub folder behind them. decide
 * takes a module, a probe of what was measured, the settings and, for a part, its parent's status,
 * and returns a state, a detail text and the step to take. The rules are tried in order and the
 * first that fits wins, so the numbered rows fix both each outcome and its precedence over later
 * ones. The other tests cover the modules that are not to be started, the single worst state of a
 * list, and the strict JSON form of a status.
 */
#include "kit/hub/ModuleStatus.h"
#include "kit/hub/VeltaSupervisor.h"

#include <QJsonDocument>
#include <QTest>

using State = LMModuleState;
using Step = LMSupervisorStep;

// These types travel through QTest's data table as QVariants, which needs them registered before
// the first addColumn.
Q_DECLARE_METATYPE(LMModuleProbe)
Q_DECLARE_METATYPE(LMSupervisorStep)
Q_DECLARE_METATYPE(LMModuleState)
Q_DECLARE_METATYPE(std::optional<LMModuleStatus>)
Q_DECLARE_METATYPE(QList<LMModuleStatus>)

namespace {

// Returns a copy, so a test can change a field, as orphan and noParent do, without touching the
// catalogue. The id has to exist there.
LMModule row(const char* id) {
    return *LMModule::find(QString::fromLatin1(id));
}

// A probe written as flags: i installed, r running, t tries left, o opened this boot; then the missing
// and the absent agents.
LMModuleProbe probe(const char* flags, QStringList missing = {}, QStringList absent = {}) {
    const QByteArray f(flags);
    // The values are positional: installed, running, missing agents, absent agents, tries left,
    // opened this boot. Missing agents have a unit but are stopped, absent ones have no unit at
    // all. For example, "it" with {"a"} is an installed app that is not running, has a try free
    // and has one stopped agent.
    return {f.contains('i'),   f.contains('r'), std::move(missing),
            std::move(absent), f.contains('t'), f.contains('o')};
}

// The status is handed to decide ready-made and carries the id zev whatever the part's own parent
// field says. That lets the orphan rows combine a healthy parent status with a parent the
// catalogue does not know.
std::optional<LMModuleStatus> parentIs(State state, const char* detail) {
    return LMModuleStatus{QStringLiteral("zev"), state, QString::fromUtf8(detail), QStringLiteral("1.0")};
}

// JSON written with single quotes, which moc reads more reliably than raw strings.
QByteArray quoted(QByteArray json) {
    // Every single quote is replaced, including any inside a value, so the test texts must not
    // contain an apostrophe.
    return json.replace('\'', '"');
}

// Only the state matters to worst; the id is the same for all and the texts stay empty.
LMModuleStatus status(State state) {
    return {QStringLiteral("m"), state, QString(), QString()};
}

} // namespace

// What the supervisor's rules make of a module and what it measured.
class TestSupervisorRules : public QObject {
    Q_OBJECT

private slots:
    void decide_data() {
        QTest::addColumn<LMModule>("module");
        QTest::addColumn<LMModuleProbe>("probe");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("role");
        QTest::addColumn<std::optional<LMModuleStatus>>("partOf");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<Step>("step");

        const LMModule core = row("lumora"), part = row("pelora"), timer = row("tallyra"),
                       login = row("kordan"), demand = row("tovrin"), service = row("axis-os"),
                       mainService = row("wardel");
        LMModule orphan = part;
        orphan.parent = QStringLiteral("nowhere");
        LMModule noParent = part;
        noParent.parent = std::nullopt;
        const QString main = QStringLiteral("main"), second = QStringLiteral("second");
        const std::optional<LMModuleStatus> none;
        const QString trying = QStringLiteral("запускаю"),
                      later = QStringLiteral("не поднялся, попробую позже");

        // Each rule in its order, then the consequences of that order.
        QTest::newRow("1 core") << core << probe("") << QStringList() << main << none << State::ok << "ядро"
                                << Step::none();
        // The core is settled before the settings are looked at, so neither its place in the
        // disabled list nor an unfamiliar role changes the answer.
        QTest::newRow("1 core, disabled, elsewhere") << core << probe("") << QStringList{"lumora"} << "third"
                                                     << none << State::ok << "ядро" << Step::none();
        // A part's own flags are ignored: although it is installed, running and has tries, it
        // stays idle with no text until its parent's status is known.
        QTest::newRow("2 part without its parent's status")
            << part << probe("irt") << QStringList() << main << none << State::idle << "" << Step::none();
        // While the parent is not ok, the part repeats both its state and its detail word for word
        // and takes no step of its own.
        QTest::newRow("3 part of a failed parent") << part << probe("") << QStringList() << main
                                                   << parentIs(State::failed, "не поднялся, попробую позже")
                                                   << State::failed << later << Step::none();
        QTest::newRow("3 part of a waiting parent")
            << part << probe("") << QStringList() << main << parentIs(State::waiting, "запускаю")
            << State::waiting << trying << Step::none();
        QTest::newRow("4 part of a working parent")
            << part << probe("") << QStringList() << main << parentIs(State::ok, "работает") << State::ok
            << "работает вместе с TESSA" << Step::none();
        // The state comes from the status passed in, but the parent's name comes from the
        // catalogue. If the lookup fails, or there is no parent id at all, a general wording takes
        // the place of the name.
        QTest::newRow("4 part, parent unknown")
            << orphan << probe("") << QStringList() << main << parentIs(State::ok, "работает") << State::ok
            << "работает вместе с основным модулем" << Step::none();
        QTest::newRow("4 part without a parent id")
            << noParent << probe("") << QStringList() << main << parentIs(State::ok, "работает") << State::ok
            << "работает вместе с основным модулем" << Step::none();
        QTest::newRow("4 part: disabled and elsewhere do not count")
            << part << probe("") << QStringList{"pelora"} << second << parentIs(State::ok, "работает")
            << State::ok << "работает вместе с TESSA" << Step::none();
        // The role is checked before the measurements: even with a stopped agent and a free try,
        // the second machine does not start a module that belongs to the main one.
        QTest::newRow("5 elsewhere") << mainService << probe("irt", {"a"}) << QStringList() << second << none
                                     << State::elsewhere << "работает на основном компьютере" << Step::none();
        // Elsewhere outranks disabled, so the second computer names the place where the module
        // runs rather than calling it switched off.
        QTest::newRow("5 elsewhere though disabled")
            << mainService << probe("") << QStringList{"wardel"} << second << none << State::elsewhere
            << "работает на основном компьютере" << Step::none();
        // Being disabled stops the supervisor from starting the module but does not close it. The
        // stopped agent "a" is left alone, and the detail tells a running disabled module from one
        // that is down.
        QTest::newRow("6 disabled, running")
            << service << probe("irt", {"a"}) << QStringList{"axis-os"} << main << none << State::off
            << "работает, но Вельта его не поднимает" << Step::none();
        QTest::newRow("7 disabled") << service << probe("t", {"a"}, {"b"}) << QStringList{"axis-os"} << main
                                    << none << State::off << "выключен: Вельта его не поднимает"
                                    << Step::none();
        // Disabled is tested before the timer's agent is looked for, so the absent agent does not
        // turn this into missing.
        QTest::newRow("7 disabled timer")
            << timer << probe("", {}, {"x"}) << QStringList{"tallyra"} << main << none << State::off
            << "выключен: Вельта его не поднимает" << Step::none();
        QTest::newRow("8 timer without its agent")
            << timer << probe("t", {}, {"app.delmar.tallyra-stats"}) << QStringList() << main << none
            << State::missing << "не установлен" << Step::none();
        // A stopped agent is no fault for a timer, which is idle between its runs. Only an agent
        // without a unit makes it missing, as in the row before.
        QTest::newRow("9 timer") << timer << probe("t", {"app.delmar.tallyra-stats"}) << QStringList() << main
                                 << none << State::ok << "обновляется по расписанию" << Step::none();
        // Installation comes before running for a login app: the running flag alone does not make
        // it ok.
        QTest::newRow("10 not installed") << login << probe("rt") << QStringList() << main << none
                                          << State::missing << "не установлен" << Step::none();
        // A service is called missing only if it is not installed and has no stopped agent either.
        // With one stopped agent, as in "18 not installed but agents missing", it is started
        // instead.
        QTest::newRow("10 service not installed, agents absent")
            << service << probe("t", {}, {"x"}) << QStringList() << main << none << State::missing
            << "не установлен" << Step::none();
        QTest::newRow("10 demand not installed") << demand << probe("r") << QStringList() << main << none
                                                 << State::missing << "не установлен" << Step::none();
        QTest::newRow("11 login running") << login << probe("irto") << QStringList() << main << none
                                          << State::ok << "работает" << Step::none();
        // The opened flag is what separates this row from the next. Both apps are installed,
        // closed and have a try free, but one already opened this boot is left closed.
        QTest::newRow("12 login closed by hand")
            << login << probe("ito") << QStringList() << main << none << State::idle
            << "закрыт вручную — откроется при следующем входе" << Step::none();
        QTest::newRow("13 login opens") << login << probe("it") << QStringList() << main << none
                                        << State::waiting << trying << Step::open();
        QTest::newRow("14 login without tries")
            << login << probe("i") << QStringList() << main << none << State::failed << later << Step::none();
        QTest::newRow("15 demand open") << demand << probe("ir") << QStringList() << main << none << State::ok
                                        << "открыт" << Step::none();
        // A free try makes no difference for a module opened on demand; it stays idle without a
        // step.
        QTest::newRow("16 demand never started")
            << demand << probe("it") << QStringList() << main << none << State::idle
            << "откроется, когда понадобится" << Step::none();
        QTest::newRow("17 service running") << service << probe("ir") << QStringList() << main << none
                                            << State::ok << "работает" << Step::none();
        QTest::newRow("18 service starts its missing agents")
            << service << probe("it", {"a", "b"}) << QStringList() << main << none << State::waiting << trying
            << Step::startAgents({"a", "b"});
        // A running app does not make up for stopped agents. They are passed on in the order
        // measured, "b" before "a", and the absent "c" is left out because it has no unit to
        // start.
        QTest::newRow("18 running app, stopped agents")
            << service << probe("irt", {"b", "a"}, {"c"}) << QStringList() << main << none << State::waiting
            << trying << Step::startAgents({"b", "a"});
        QTest::newRow("18 not installed but agents missing")
            << service << probe("t", {"a"}) << QStringList() << main << none << State::waiting << trying
            << Step::startAgents({"a"});
        // Spent tries turn the start into a failure even while the app itself is running.
        QTest::newRow("19 missing agents, no tries")
            << service << probe("ir", {"a", "b"}) << QStringList() << main << none << State::failed << later
            << Step::none();
        // Absent agents cannot be started, so no try is used, and the app is not opened either
        // although it is installed. Only the first name goes into the detail, here x out of x and
        // y.
        QTest::newRow("20 agents absent")
            << service << probe("it", {}, {"x", "y"}) << QStringList() << main << none << State::failed
            << "нет службы x — поставит Тарнел" << Step::none();
        // Opening the app is the last resort for a service, reached when no agent is stopped or
        // absent.
        QTest::newRow("21 service opens") << service << probe("it") << QStringList() << main << none
                                          << State::waiting << trying << Step::open();
        QTest::newRow("22 service without tries") << service << probe("i") << QStringList() << main << none
                                                  << State::failed << later << Step::none();
        // On the second computer this service is judged by the ordinary rules, unlike wardel in
        // rule 5, because its role covers both machines.
        QTest::newRow("roles: second machine keeps a both-role service")
            << service << probe("ir") << QStringList() << second << none << State::ok << "работает"
            << Step::none();
    }
    void decide() {
        QFETCH(LMModule, module);
        QFETCH(LMModuleProbe, probe);
        QFETCH(QStringList, disabled);
        QFETCH(QString, role);
        QFETCH(std::optional<LMModuleStatus>, partOf);
        QFETCH(State, state);
        QFETCH(QString, detail);
        QFETCH(Step, step);
        LMVeltaSettings settings;
        settings.disabled = disabled;
        settings.role = role;
        const LMSupervisorDecision d = LMSupervisorRules::decide(module, probe, settings, partOf);
        // Comparing the names rather than the enum values makes a mismatch print as readable text.
        QCOMPARE(lmModuleStateName(d.state), lmModuleStateName(state));
        QCOMPARE(d.detail, detail);
        // The kind and the agent list are compared apart, so a failure shows which half of the
        // step differs.
        QCOMPARE(d.step.kind, step.kind);
        QCOMPARE(d.step.agents, step.agents);
    }

    // Neither a timer nor a module opened on demand is ever started, whatever was measured.
    void neverStarted() {
        // Five modules, six flag sets and two agent lists give 60 combinations. They include the
        // ones that would make a login app or a service start, such as "it", alone or with a
        // stopped agent.
        for (const char* id : {"tallyra", "tovrin", "marven", "tarnel", "lisanta"})
            for (const char* flags : {"", "i", "it", "irt", "ito", "t"})
                for (const QStringList& missing : {QStringList(), QStringList{"a"}}) {
                    const LMSupervisorDecision d = LMSupervisorRules::decide(row(id), probe(flags, missing),
                                                                             LMVeltaSettings(), std::nullopt);
                    QCOMPARE(d.step, Step::none());
                }
    }

    void worst_data() {
        QTest::addColumn<QList<LMModuleStatus>>("statuses");
        QTest::addColumn<State>("state");
        // With nothing to report the whole counts as ok, so an empty list raises no alarm.
        QTest::newRow("empty") << QList<LMModuleStatus>() << State::ok;
        // Together the rows fix the ranking failed, waiting, missing, ok, whatever the order in
        // the list. Idle, off and elsewhere are normal conditions and weigh no more than ok: all
        // three together still give ok.
        QTest::newRow("missing, waiting")
            << QList{status(State::missing), status(State::waiting)} << State::waiting;
        QTest::newRow("idle, off, elsewhere")
            << QList{status(State::idle), status(State::off), status(State::elsewhere)} << State::ok;
        QTest::newRow("failed last") << QList{status(State::waiting), status(State::missing),
                                              status(State::ok), status(State::failed)}
                                     << State::failed;
        QTest::newRow("missing over ok")
            << QList{status(State::ok), status(State::missing), status(State::idle)} << State::missing;
    }
    void worst() {
        QFETCH(QList<LMModuleStatus>, statuses);
        QFETCH(State, state);
        QCOMPARE(lmModuleStateName(LMSupervisorRules::worst(statuses)), lmModuleStateName(state));
    }

    void statusJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("waiting") << quoted("{'id':'zev','state':'waiting','detail':'запускаю','version':''}")
                                 << true;
        // With the waiting row above, these six cover the seven state names, each written as the
        // bare lower-case case name.
        for (const char* name : {"ok", "idle", "off", "elsewhere", "missing", "failed"})
            QTest::addRow("state %s", name)
                << quoted("{'id':'a','state':'" + QByteArray(name) + "','detail':'','version':'2'}") << true;
        QTest::newRow("unknown state")
            << quoted("{'id':'a','state':'broken','detail':'','version':''}") << false;
        // The name has to match exactly; a different case is rejected just like an unknown word,
        // and so is the number in the next row.
        QTest::newRow("state in capitals")
            << quoted("{'id':'a','state':'OK','detail':'','version':''}") << false;
        QTest::newRow("state a number") << quoted("{'id':'a','state':0,'detail':'','version':''}") << false;
        // Each key must be present even when its text is empty: an empty version decodes, a
        // left-out one does not.
        QTest::newRow("without id") << quoted("{'state':'ok','detail':'','version':''}") << false;
        QTest::newRow("without detail") << quoted("{'id':'a','state':'ok','version':''}") << false;
        QTest::newRow("without version") << quoted("{'id':'a','state':'ok','detail':''}") << false;
        QTest::newRow("version a number")
            << quoted("{'id':'a','state':'ok','detail':'','version':2}") << false;
    }
    void statusJson() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // The object is kept because it serves twice, as the input to decode and as the expected
        // result of encoding, so an extra or lost key in toJson would show.
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        const std::optional<LMModuleStatus> s = LMModuleStatus::fromJson(object);
        QCOMPARE(s.has_value(), decodes);
        // What decodes encodes back to the same object, its state as the bare case name.
        if (s) QCOMPARE(s->toJson(), object);
    }

    void statusRoundTrip() {
        const LMModuleStatus s{QStringLiteral("zev"), State::waiting, QStringLiteral("запускаю"),
                               QStringLiteral("3.1")};
        // Here the trip starts from a status instead of from JSON, with all four fields filled, so
        // a field that was dropped or swapped on either way would break the comparison.
        const QJsonObject json = s.toJson();
        QCOMPARE(json.value("state").toString(), QStringLiteral("waiting"));
        QCOMPARE(LMModuleStatus::fromJson(json), std::optional<LMModuleStatus>(s));
    }
};

// The rules need no window system, so the main made here runs on a QCoreApplication. The moc
// include under it belongs to the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestSupervisorRules)
#include "TestSupervisorRules.moc"
