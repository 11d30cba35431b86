#include "kit/gateway/Steps.h"
#include "platform/Clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// A double holds whole milliseconds of this size and their halves exactly, so sums such as kT0 +
// 0.5 can be compared for equality.
const double kT0 = 1'773'144'000'000.0; // 2026-03-10T12:00:00Z

// Text that is not a JSON object gives an empty object, so a slip in a test's JSON shows up as
// missing keys and not as an error.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Replaces whole values at the top level. A nested object or array in "from" takes the place of
// the old one and is not merged into it.
void merge(QJsonObject& into, const QJsonObject& from) {
    for (auto it = from.begin(); it != from.end(); ++it)
        into.insert(it.key(), it.value());
}

// Passes no time, so the tracker goes by the events' own timestamps. The empty piece after a final
// line break is harmless, since the tracker ignores it. If the file does not open, the fresh state
// returned makes the caller's first check fail.
LMStepsState feedFixture(const char* name, LMSteps& steps) {
    QFile file(QStringLiteral(FIXTURES_DIR "/steps/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        steps.feedLine(line);
    return steps.state();
}

// An assistant message with a single tool call. The id is what toolResult() must repeat for the
// answer to be matched with this call.
QJsonObject toolUse(const QString& id, const QString& name, const QJsonObject& input) {
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("assistant")},
        {QStringLiteral("message"),
         QJsonObject{{QStringLiteral("content"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                             {QStringLiteral("id"), id},
                                             {QStringLiteral("name"), name},
                                             {QStringLiteral("input"), input}}}}}}};
}

QJsonObject toolResult(const QString& id) {
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("message"),
         QJsonObject{{QStringLiteral("content"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                             {QStringLiteral("tool_use_id"), id}}}}}}};
}

// A complete answer, as opposed to the stream_event pieces that some tests build themselves.
QJsonObject text(const QString& words) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("assistant")},
                       {QStringLiteral("message"),
                        QJsonObject{{QStringLiteral("content"),
                                     QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                            {QStringLiteral("text"), words}}}}}}};
}

QStringList statuses(const LMStepsState& s) {
    QStringList out;
    for (const LMStep& step : s.steps)
        out << step.status;
    return out;
}

QStringList titles(const LMStepsState& s) {
    QStringList out;
    for (const LMStep& step : s.steps)
        out << step.title;
    return out;
}

// LMStep is filled by position: id, title, detail, status, start, end. The title serves as the id
// too, so steps with different titles differ in both.
LMStep step(const QString& status, const QString& title = QStringLiteral("x")) {
    return LMStep{title, title, {}, status, std::nullopt, std::nullopt};
}

std::vector<LMStep> planOf(const QStringList& statuses) {
    std::vector<LMStep> out;
    int i = 0;
    // Braced initialisers are evaluated from left to right, so ++i in the id takes effect before
    // the title reads i, and both carry the same number, starting at 1.
    for (const QString& s : statuses)
        out.push_back(LMStep{QStringLiteral("p%1").arg(++i),
                             QStringLiteral("Шаг %1").arg(i),
                             {},
                             s,
                             std::nullopt,
                             std::nullopt});
    return out;
}

} // namespace

// The run-step records and their JSON form, the rules the tracker leans on, and the tracker fed from
// small event streams.
class TestSteps : public QObject {
    Q_OBJECT

    FakeClock m_clock{QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(kT0), Qt::UTC)};

private slots:
    void initTestCase() { Clock::setShared(&m_clock); }
    // The shared clock points at a member of this object, so it is cleared while that member still
    // exists.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    void freshStateJson() {
        const QJsonObject o = LMStepsJson::object(LMStepsState());
        QStringList keys = o.keys();
        keys.sort();
        // These keys are written even when nothing is set. The percentage, the activity and the
        // times other than snooze are left out while they have no value.
        QCOMPARE(keys, (QStringList{"error", "log", "phase", "snooze", "source", "steps", "v"}));
        QCOMPARE(o.value("v").toInteger(), 1);
        QCOMPARE(o.value("source").toString(), QStringLiteral("auto"));
        QCOMPARE(o.value("phase").toString(), QStringLiteral("thinking"));
        QCOMPARE(LMStepsJson::read(LMStepsJson::write(LMStepsState())), LMStepsState());
        const QJsonObject bare =
            LMStepsJson::object(LMStep{"p1", "t", "", "wait", std::nullopt, std::nullopt});
        // Four keys are id, title, detail and status: an empty detail is written, while start and
        // end are left out.
        QCOMPARE(bare.size(), 4);
    }

    // The fractions in percent and started check that numbers pass through the text form
    // unrounded, and the second step that an unset end stays unset.
    void fullStateRoundTrip() {
        LMStepsState s;
        s.source = "plan";
        s.phase = "running";
        s.percent = 33.33;
        s.started = kT0 + 0.5;
        s.last = kT0 + 10;
        s.snooze = kT0 + 3;
        s.steps = {LMStep{"p1", "a", "d", "done", kT0, kT0 + 1},
                   LMStep{"p2", "b", "", "now", kT0 + 1, std::nullopt}};
        s.activity = LMStepActivity{"Читаю App", kT0 + 2, "Read"};
        s.log = {LMStepLog{7, kT0, "tool", "Читаю App"}};
        QCOMPARE(LMStepsJson::read(LMStepsJson::write(s)), s);
    }

    // A change is empty for none, "-key" to remove a key, or a JSON object laid over a valid
    // state.
    void readJson_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reads");
        QTest::newRow("as written") << "" << true;
        // For an optional field null means the same as absent. For a required one such as snooze,
        // null refuses the whole state.
        QTest::newRow("null percent") << R"({"percent":null})" << true;
        QTest::newRow("null activity") << R"({"activity":null})" << true;
        QTest::newRow("extra key") << R"({"title":"x"})" << true;
        // The version has to be a whole number, but which one does not matter: 7 is read and 1.5
        // is not.
        QTest::newRow("any version") << R"({"v":7})" << true;
        QTest::newRow("version with fraction") << R"({"v":1.5})" << false;
        QTest::newRow("percent as text") << R"({"percent":"50"})" << false;
        QTest::newRow("started as text") << R"({"started":"now"})" << false;
        QTest::newRow("snooze as text") << R"({"snooze":"0"})" << false;
        QTest::newRow("snooze null") << R"({"snooze":null})" << false;
        QTest::newRow("without snooze") << "-snooze" << false;
        QTest::newRow("without source") << "-source" << false;
        QTest::newRow("without v") << "-v" << false;
        QTest::newRow("without steps") << "-steps" << false;
        QTest::newRow("without log") << "-log" << false;
        QTest::newRow("without percent") << "-percent" << true;
        QTest::newRow("without activity") << "-activity" << true;
        // A single bad entry in the log or in the steps refuses the whole state; it is not
        // skipped.
        QTest::newRow("log line without kind") << R"({"log":[{"n":1,"t":0,"text":"x"}]})" << false;
        QTest::newRow("step without detail")
            << R"({"steps":[{"id":"p1","title":"t","status":"now"}]})" << false;
        QTest::newRow("step with text start")
            << R"({"steps":[{"id":"p1","title":"t","detail":"","status":"now","start":"1"}]})" << false;
        QTest::newRow("activity without tool") << R"({"activity":{"title":"t","start":1}})" << false;
        QTest::newRow("activity as text") << R"({"activity":"x"})" << false;
    }
    void readJson() {
        QFETCH(QString, change);
        QFETCH(bool, reads);
        QJsonObject o = parse(R"({"v":1,"source":"plan","phase":"running","percent":50,"started":1.5,"last":2,
            "error":"","snooze":0,"steps":[{"id":"p1","title":"t","detail":"","status":"now","start":1}],
            "activity":{"title":"a","start":2,"tool":""},"log":[{"n":3,"t":2,"kind":"ok","text":"x"}]})");
        // An empty change takes the second branch, where it parses to an empty object and merges
        // nothing.
        if (change.startsWith('-'))
            o.remove(change.mid(1));
        else
            merge(o, parse(change.toUtf8()));
        const auto s = LMStepsJson::state(o);
        QCOMPARE(s.has_value(), reads);
        // The percentage has to be unset after null, not zero, since zero would be shown as
        // progress.
        if (change == QLatin1String(R"({"percent":null})")) QVERIFY(!s->percent);
    }

    void equality() {
        LMStepsState a;
        a.steps = {step("done", "a"), step("now", "b")};
        LMStepsState b = a;
        QCOMPARE(a, b);
        // The order of the steps is part of a state, so swapping two of them makes it different.
        std::swap(b.steps[0], b.steps[1]);
        QVERIFY(a != b);
        b = a;
        b.steps[1].detail = "d";
        QVERIFY(a != b);
        b = a;
        // An activity with empty fields is still an activity and differs from having none.
        b.activity = LMStepActivity{};
        QVERIFY(a != b);
        b = a;
        // NaN is not equal to itself, so two states with the same NaN percentage count as
        // different. Code that compares states to detect changes would see one here.
        a.percent = std::numeric_limits<double>::quiet_NaN();
        b.percent = a.percent;
        QVERIFY(a != b);
    }

    void current_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<int>("index");
        // The step in work wins over an earlier failed one; without it the failed step is the
        // current one. Waiting and done steps are not candidates, and -1 stands for no current
        // step.
        QTest::newRow("now after error") << QStringList{"done", "error", "now"} << 2;
        QTest::newRow("error") << QStringList{"done", "error", "wait"} << 1;
        QTest::newRow("none") << QStringList{"done", "wait"} << -1;
    }
    void current() {
        QFETCH(QStringList, statuses);
        QFETCH(int, index);
        LMStepsState s;
        s.steps = planOf(statuses);
        const auto c = s.current();
        QCOMPARE(c.has_value(), index >= 0);
        if (c) QCOMPARE(c->id, QStringLiteral("p%1").arg(index + 1));
    }

    void running_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("running");
        // A phase that is not known, such as "other", counts as running; the three below are the
        // ones that end a run.
        for (const char* p : {"thinking", "running", "waiting", "other"})
            QTest::newRow(p) << p << true;
        for (const char* p : {"done", "error", "stopped"})
            QTest::newRow(p) << p << false;
    }
    void running() {
        QFETCH(QString, phase);
        QFETCH(bool, running);
        LMStepsState s;
        s.phase = phase;
        QCOMPARE(s.running(), running);
    }

    void textHelpers() {
        // Trailing slashes are ignored, so "a/b/" gives "b". A lone "/" has no component to give
        // and comes back as it is, and a value that is not a string gives an empty text.
        QCOMPARE(LMSteps::base("a/b/"), QStringLiteral("b"));
        QCOMPARE(LMSteps::base("/"), QStringLiteral("/"));
        QCOMPARE(LMSteps::base(5), QString());
        // Runs of blanks, including line breaks and the wide space U+2003, become one space, and
        // the ends are trimmed.
        QCOMPARE(LMSteps::one(" a  \n\tb\u2003c "), QStringLiteral("a b c"));
        QCOMPARE(LMSteps::one(QJsonValue(true)), QString());
        QCOMPARE(LMSteps::cut("abcdef", 6), QStringLiteral("abcdef"));
        // The ellipsis counts towards the limit: seven letters cut to 6 leave five and the mark.
        QCOMPARE(LMSteps::cut("abcdefg", 6), QStringLiteral("abcde…"));
        // Characters as a person counts them: a flag is one.
        QCOMPARE(LMSteps::cut(QStringLiteral("🇷🇺🇷🇺🇷🇺"), 2), QStringLiteral("🇷🇺…"));
    }

    void toolInfo_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("info"); // group, title, item, act; empty: none
        QTest::newRow("read") << "Read"
                              << R"({"file_path":"/a/b/notes.txt"})"
                              << QStringList{"read", "Изучаю код", "notes.txt", "Читаю notes.txt"};
        QTest::newRow("read path") << "Read"
                                   << R"({"path":"x/y"})"
                                   << QStringList{"read", "Изучаю код", "y", "Читаю y"};
        // The first key that is present decides, even with a useless value. file_path is a number
        // here, so the item is empty and "path" is not tried.
        QTest::newRow("first key wins")
            << "Read"
            << R"({"file_path":5,"path":"x/y"})" << QStringList{"read", "Изучаю код", "", "Читаю "};
        // For a search the query is shown before the path.
        QTest::newRow("grep") << "Grep"
                              << R"({"query":"q","path":"p"})"
                              << QStringList{"read", "Изучаю код", "q", "Ищу q"};
        QTest::newRow("write") << "Write"
                               << R"({"file_path":"a/f.cpp"})"
                               << QStringList{"edit", "Правлю файлы", "f.cpp", "Пишу f.cpp"};
        QTest::newRow("edit") << "MultiEdit"
                              << R"({"notebook_path":"n.ipynb"})"
                              << QStringList{"edit", "Правлю файлы", "n.ipynb", "Правлю n.ipynb"};
        QTest::newRow("bash blanks") << "Bash"
                                     << "{\"command\":\"make  \\n\\tall\"}"
                                     << QStringList{"bash", "Команды", "make all", "Команда: make all"};
        // The command is cut to 70 characters, 69 and the ellipsis, before the words "Команда: "
        // are put in front.
        QTest::newRow("bash long") << "Bash" << QStringLiteral(R"({"command":"%1"})").arg(QString(100, 'x'))
                                   << QStringList{"bash", "Команды", QString(69, 'x') + "…",
                                                  "Команда: " + QString(69, 'x') + "…"};
        QTest::newRow("bash output") << "BashOutput"
                                     << "{}"
                                     << QStringList{"wait", "Жду фоновую команду", "", "Жду фоновую команду"};
        QTest::newRow("task") << "Agent"
                              << R"({"prompt":"look\nround"})"
                              << QStringList{"task", "Помощник: look round", "", "Помощник: look round"};
        // The host is taken from the address and stands in for the whole of it.
        QTest::newRow("fetch") << "WebFetch"
                               << R"({"url":"https://h.example/x/y"})"
                               << QStringList{"web", "Ищу в интернете", "h.example", "Интернет: h.example"};
        // With a scheme other than http or https, the expected item is what stands before the
        // first slash, "ftp:".
        QTest::newRow("fetch plain") << "WebFetch"
                                     << R"({"url":"ftp://h/x"})"
                                     << QStringList{"web", "Ищу в интернете", "ftp:", "Интернет: ftp:"};
        // An empty query is still present, so it wins over the url, by the same rule as in "first
        // key wins".
        QTest::newRow("query wins") << "WebSearch"
                                    << R"({"query":"","url":"http://h"})"
                                    << QStringList{"web", "Ищу в интернете", "", "Интернет: "};
        // The name is split at the double underscores for display, while the group keeps it whole,
        // so calls to different tools do not fall into one step.
        QTest::newRow("mcp") << "mcp__srv__tool"
                             << "{}" << QStringList{"other:mcp__srv__tool", "srv · tool", "", "srv · tool"};
        // The plan tools give no info at all; they change the plan and do not make an automatic
        // step.
        for (const char* plan : {"TodoWrite", "TaskCreate", "TaskUpdate", "TaskList", "TaskGet"})
            QTest::newRow(plan) << plan << "{}" << QStringList{};
        // Tool names are case sensitive. "read" is an unknown tool, whose group is "other:" and
        // its name.
        QTest::newRow("case matters") << "read"
                                      << "{}" << QStringList{"other:read", "read", "", "read"};
    }
    void toolInfo() {
        QFETCH(QString, name);
        QFETCH(QString, input);
        QFETCH(QStringList, info);
        const auto got = LMSteps::toolInfo(name, parse(input.toUtf8()));
        QCOMPARE(got.has_value(), !info.isEmpty());
        if (got) QCOMPARE((QStringList{got->group, got->title, got->item, got->act}), info);
    }

    void evTime() {
        const QJsonObject ev = parse(R"({"timestamp":"2026-03-10T12:00:05Z"})");
        // A time passed by the caller wins over the timestamp in the event.
        QCOMPARE(LMSteps::evTime(ev, 42.0), 42.0);
        QCOMPARE(LMSteps::evTime(ev, std::nullopt), kT0 + 5000);
        // 12:00:05.25 at +01:00 is 11:00:05.25 in UTC, one hour or 3600000 ms less than the clock
        // reading suggests.
        QCOMPARE(LMSteps::evTime(parse(R"({"timestamp":"2026-03-10T12:00:05.25+01:00"})"), std::nullopt),
                 kT0 + 5250 - 3'600'000);
        // Any number of fraction digits; the milliseconds are kept, the rest cut off.
        QCOMPARE(LMSteps::evTime(parse(R"({"timestamp":"2026-03-10T12:00:05.123456Z"})"), std::nullopt),
                 kT0 + 5123);
        QCOMPARE(
            LMSteps::evTime(parse(R"({"timestamp":"2026-03-10T12:00:05.987654321+00:00"})"), std::nullopt),
            kT0 + 5987);
        // A dot without digits makes the timestamp unreadable. As with a plain word or a number,
        // the time then comes from the shared clock, kT0.
        QCOMPARE(LMSteps::evTime(parse(R"({"timestamp":"2026-03-10T12:00:05.Z"})"), std::nullopt), kT0);
        QCOMPARE(LMSteps::evTime(parse(R"({"timestamp":"yesterday"})"), std::nullopt), kT0);
        QCOMPARE(LMSteps::evTime(parse(R"({"timestamp":5})"), std::nullopt), kT0);
    }

    void autoTitle_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // With no command or one, the command goes into the title and the detail stays empty. From
        // two on, the title carries the count and the detail the commands.
        QTest::newRow("bash none") << "bash" << 0 << "Команда: "
                                   << "";
        QTest::newRow("bash one") << "bash" << 1 << "Команда: a"
                                  << "";
        QTest::newRow("bash two") << "bash" << 2 << "Команды (2)"
                                  << "a · b";
        // Of five commands the last three are shown, with an ellipsis in front, since the latest
        // say most about where the run is.
        QTest::newRow("bash five") << "bash" << 5 << "Команды (5)"
                                   << "… c · d · e";
        QTest::newRow("read one") << "read" << 1 << "T"
                                  << "a";
        // Of eight files the first six are named and the other 2 are counted in words.
        QTest::newRow("read eight") << "read" << 8 << "T (8)"
                                    << "a, b, c, d, e, f и ещё 2";
        // A helper step keeps its title without a count, however many items it has.
        QTest::newRow("task two") << "task" << 2 << "T"
                                  << "a, b";
    }
    void autoTitle() {
        QFETCH(QString, group);
        QFETCH(int, items);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        LMSteps::Auto a;
        a.group = group;
        a.title = "T";
        for (int i = 0; i < items; ++i)
            a.items << QString(QChar('a' + i));
        QCOMPARE(LMSteps::autoTitle(a), std::make_pair(title, detail));
    }

    void stallOf_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("tool"); // "-": no activity
        QTest::addColumn<double>("snooze");
        QTest::addColumn<double>("now");
        QTest::addColumn<QString>("level");
        // With no long tool at work the run is slow from exactly 120000 ms of silence; one
        // millisecond less gives nothing.
        QTest::newRow("slow") << "running"
                              << "-" << 0.0 << 120000.0 << "slow";
        QTest::newRow("quiet") << "running"
                               << "-" << 0.0 << 119999.0 << "";
        QTest::newRow("stuck") << "running"
                               << "" << 0.0 << 480000.0 << "stuck";
        // A tool such as Bash may be silent for longer: still quiet at 239999 ms, just slow at
        // 480000, where the plain case is stuck, and stuck at 900000.
        QTest::newRow("long tool quiet") << "running"
                                         << "Bash" << 0.0 << 239999.0 << "";
        QTest::newRow("long tool slow") << "running"
                                        << "Bash" << 0.0 << 480000.0 << "slow";
        QTest::newRow("long tool stuck") << "running"
                                         << "Bash" << 0.0 << 900000.0 << "stuck";
        // The silence is counted from the snooze: 200000 - 100000 = 100000 ms, which is under the
        // limit of 120000.
        QTest::newRow("snoozed") << "running"
                                 << "-" << 100000.0 << 200000.0 << "";
        // A run that waits for the person is not stalled, however long it takes, and neither is a
        // finished one.
        QTest::newRow("waiting") << "waiting"
                                 << "-" << 0.0 << 1e9 << "";
        QTest::newRow("done") << "done"
                              << "-" << 0.0 << 1e9 << "";
    }
    void stallOf() {
        QFETCH(QString, phase);
        QFETCH(QString, tool);
        QFETCH(double, snooze);
        QFETCH(double, now);
        QFETCH(QString, level);
        LMStepsState s;
        s.phase = phase;
        s.last = 0;
        if (tool != "-") s.activity = LMStepActivity{"a", 0, tool};
        const auto got = LMSteps::stallOf(s, now, snooze);
        QCOMPARE(got ? got->level : QString(), level);
        // Since last is 0, the snooze is the later of the two times or equal to it, and the idle
        // time runs from there.
        if (got) QCOMPARE(got->idle, now - snooze);
    }

    // The snooze held in the state counts as well as the one passed in. From 50000, the time
    // 160000 is 110000 ms of silence and gives nothing, while 170000 is 120000 and gives a stall.
    void stallCountsFromStateSnooze() {
        LMStepsState s;
        s.started = 0;
        s.snooze = 50000;
        QVERIFY(!LMSteps::stallOf(s, 160000, 0));
        QCOMPARE(LMSteps::stallOf(s, 170000, 0)->idle, 120000.0);
    }

    void fmtDur_data() {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        // Part seconds are cut, so 59999 ms does not yet read as a minute. A negative duration
        // reads as zero.
        QTest::newRow("59 s") << 59999.0 << "59 с";
        QTest::newRow("minute") << 60000.0 << "1:00";
        QTest::newRow("under an hour") << 3599999.0 << "59:59";
        QTest::newRow("hour") << 3600000.0 << "1:00:00";
        QTest::newRow("negative") << -5.0 << "0 с";
    }
    void fmtDur() {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(LMSteps::fmtDur(ms), text);
    }

    void fmtPercent_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("50") << 50.0 << "50%";
        QTest::newRow("33.333") << 33.333 << "33.3%";
        // Cut, never rounded up: an unfinished run never reads 100.
        QTest::newRow("99.999") << 99.999 << "99.9%";
        // Values are held between 0 and 100, and NaN reads as 0%.
        QTest::newRow("120") << 120.0 << "100%";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0%";
        QTest::newRow("negative") << -3.0 << "0%";
        QTest::newRow("4.1") << 4.1 << "4.1%";
        // In binary 0.57 * 100 comes out slightly below 57, so a bare cut to one digit would show
        // 56.9%. The cut has to allow for such an error and still turn 66.66 into 66.6.
        QTest::newRow("57") << 0.57 * 100 << "57%";
        QTest::newRow("66.66") << 66.66 << "66.6%";
    }
    void fmtPercent() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(LMSteps::fmtPercent(value), text);
        // No percentage gives an empty text, which differs from 0%.
        QCOMPARE(LMSteps::fmtPercent(std::nullopt), QString());
    }

    void plural_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("form");
        for (qint64 n : {1, 21, 101})
            QTest::addRow("%lld", n) << n << "one";
        for (qint64 n : {2, 3, 4, 22})
            QTest::addRow("%lld", n) << n << "few";
        // Numbers ending in 11 to 14 take this form in spite of their last digit, so 11 and 111
        // are here while 21 and 101 are "one". The negative number falls here too.
        for (qint64 n : {0, 5, 11, 12, 14, 111, 112, -1})
            QTest::addRow("%lld", n) << n << "many";
    }
    void plural() {
        QFETCH(qint64, n);
        QFETCH(QString, form);
        QCOMPARE(LMSteps::plural(n, "one", "few", "many"), form);
    }

    void summary_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("line");
        // Four equal steps and a fifth without a comma after it, since JSON does not allow a
        // trailing comma.
        const QByteArray five =
            R"("steps":[)" +
            QByteArray(R"({"id":"1","title":"a","detail":"","status":"done"},)").repeated(4) +
            R"({"id":"5","title":"e","detail":"","status":"done"}])";
        // 187000 ms is 3 minutes and 7 seconds, and five takes the "many" form of the word for
        // stage.
        QTest::newRow("done 5") << QString::fromUtf8(R"({"phase":"done","started":0,"ended":187000,)" + five +
                                                     "}")
                                << "✓ Готово · 5 этапов · 3:07";
        QTest::newRow("done 1")
            << R"({"phase":"done","started":0,"ended":42000,"steps":[{"id":"1","title":"a","detail":"","status":"done"}]})"
            << "✓ Готово · 1 этап · 42 с";
        QTest::newRow("error") << R"({"phase":"error","error":""})"
                               << "✗ Ошибка";
        QTest::newRow("error text") << R"({"phase":"error","error":"нет сети"})"
                                    << "✗ нет сети";
        QTest::newRow("stopped") << R"({"phase":"stopped"})"
                                 << "■ Остановлено";
        QTest::newRow("waiting") << R"({"phase":"waiting"})"
                                 << "✋ Ждёт тебя";
        const QByteArray plan =
            R"("source":"plan","steps":[{"id":"p1","title":"a","detail":"","status":"done"},
            {"id":"p2","title":"Тесты","detail":"","status":"now"},{"id":"p3","title":"c","detail":"","status":"wait"},
            {"id":"p4","title":"d","detail":"","status":"wait"}])";
        QTest::newRow("plan") << QString::fromUtf8(R"({"phase":"running",)" + plan + "}")
                              << "Этап 2 из 4 · Тесты";
        // The activity takes the place of the step's title, and its age is counted to the 10000
        // passed in: 10000 - 5000 gives 5 s.
        QTest::newRow("plan activity")
            << QString::fromUtf8(
                   R"({"phase":"running","activity":{"title":"Читаю App","start":5000,"tool":"Read"},)" +
                   plan + "}")
            << "Этап 2 из 4 · Читаю App · 5 с";
        QTest::newRow("fresh") << "{}"
                               << "Начинаю";
    }
    void summary() {
        QFETCH(QString, state);
        QFETCH(QString, line);
        // Starts from a fresh state so that the required keys are present; a row then names just
        // what matters to it.
        QJsonObject o = LMStepsJson::object(LMStepsState());
        merge(o, parse(state.toUtf8()));
        const auto s = LMStepsJson::state(o);
        QVERIFY(s);
        QCOMPARE(LMSteps::summary(*s, 10000), line);
    }

    void freshTracker() {
        const LMStepsState s = LMSteps().state();
        QCOMPARE(s, LMStepsState());
        QCOMPARE(LMSteps::summary(s, 0), QStringLiteral("Начинаю"));
    }

    void logLines() {
        LMSteps t;
        // Text that is nothing but blanks is refused and uses up no number, so the numbering has
        // no gaps from it.
        QVERIFY(!t.logPush("note", " \n ", 1));
        QCOMPARE(t.logSeq, 0);
        for (int i = 1; i <= 301; ++i)
            QVERIFY(t.logPush("note", QString::number(i), i));
        QCOMPARE(t.log.size(), size_t(300));
        QCOMPARE(t.log.front().n, 2);
        QCOMPARE(t.log.back().n, 301);
        // A line keeps its last 600 characters: of 1000, all 400 letters a go and the 600 letters
        // b stay.
        t.logPush("text", QString(400, 'a') + QString(600, 'b'), 1);
        QCOMPARE(t.log.back().n, 302);
        QCOMPARE(t.log.back().text, QString(600, 'b'));
        // Kept as given; the snapshot trims for its readers.
        t.logPush("text", "  x  ", 1);
        QCOMPARE(t.log.back().text, QStringLiteral("  x  "));
        QCOMPARE(t.state().log.back().text, QStringLiteral("x"));
    }

    void automaticSteps() {
        LMSteps t;
        t.thinkFirst(5);
        // The second call changes nothing, as there is already a first step.
        t.thinkFirst(6);
        QCOMPARE(t.autos.size(), size_t(1));
        // Calls of one group extend the current step. A file read twice is listed once, so a, b,
        // a, c gives three items.
        for (const char* item : {"a", "b", "a", "c"})
            t.autoStep("read", "Изучаю код", item, 10);
        QCOMPARE(t.autos.size(), size_t(2));
        QCOMPARE(t.autos[1].items, (QStringList{"a", "b", "c"}));
        QCOMPARE(t.autos[0].status, QStringLiteral("done"));
        // The think step is closed by the step that follows it, at that step's time.
        QCOMPARE(t.autos[0].end, 10.0);
        t.autoStep("bash", "Команды", "make", 20);
        // Commands are listed as often as they run, unlike files.
        t.autoStep("bash", "Команды", "make", 21);
        QCOMPARE(t.autos[2].items, (QStringList{"make", "make"}));
        t.autoStep("edit", "Правлю файлы", "f", 30);
        // res holds the time of the last answer from a tool of this step; it is set by hand here
        // in place of a result event.
        t.autos[3].res = 35;
        t.autoStep("read", "Изучаю код", "g", 50);
        // The edit step ends when its last tool answered, not when the next step began.
        QCOMPARE(t.autos[3].end, 35.0);
        QCOMPARE(t.autos[4].status, QStringLiteral("now"));
        // Ids follow the order of creation: think, read, bash, edit, then this one. Reading again
        // after other work opens a fifth step and does not reopen the second.
        QCOMPARE(t.autos[4].id, QStringLiteral("s5"));
    }

    void todos() {
        LMSteps t;
        // Builds the same four entries each time; the second one's status is the part that varies.
        // The last has no text and an unknown status.
        const auto list = [](const char* second) {
            return std::vector<QJsonObject>{
                parse(R"({"content":"a","status":"completed"})"),
                parse(QByteArray(R"({"content":"b","activeForm":"doing b","status":")") + second + "\"}"),
                parse(R"({"content":"c","status":"pending"})"), parse(R"({"status":"x"})")};
        };
        t.fromTodos(list("in_progress"), 100);
        LMStepsState s = t.state();
        QCOMPARE(s.source, QStringLiteral("plan"));
        // A status that is not known counts as waiting.
        QCOMPARE(statuses(s), (QStringList{"done", "now", "wait", "wait"}));
        // The active wording appears as the detail while the step is in work, and is gone once it
        // is completed below.
        QCOMPARE(s.steps[1].detail, QStringLiteral("doing b"));
        // An entry without text is named after its place in the list.
        QCOMPARE(s.steps[3].title, QStringLiteral("Шаг 4"));
        QCOMPARE(s.percent, 25.0);
        t.fromTodos(list("completed"), 200);
        s = t.state();
        // The second list replaces the first, yet the start at 100 is carried over, and the end is
        // set when the step becomes done.
        QCOMPARE(s.steps[1].start, 100.0);
        QCOMPARE(s.steps[1].end, 200.0);
        QCOMPARE(s.steps[1].detail, QString());
    }

    void marks() {
        LMSteps t;
        // One mark is enough to lay out four steps: those before the second are taken as done,
        // those after it wait, and the unnamed ones get a numbered title.
        t.scanMarks("Этап 2/4: тесты", 1);
        LMStepsState s = t.state();
        QCOMPARE(s.source, QStringLiteral("marks"));
        QCOMPARE(titles(s), (QStringList{"Этап 1", "Тесты", "Этап 3", "Этап 4"}));
        QCOMPARE(statuses(s), (QStringList{"done", "now", "wait", "wait"}));
        // Bold signs, "из" in place of the slash and a dash in place of the colon are accepted,
        // and the name learnt for step 2 is kept.
        t.scanMarks("**Этап 3 из 4 — сборка**", 2);
        QCOMPARE(titles(t.state()), (QStringList{"Этап 1", "Тесты", "Сборка", "Этап 4"}));
        // Going back to step 2 renames it and puts step 3 back to waiting, but step 3 keeps its
        // name.
        t.scanMarks("> step 2 of 4: fix", 3);
        s = t.state();
        QCOMPARE(titles(s), (QStringList{"Этап 1", "Fix", "Сборка", "Этап 4"}));
        QCOMPARE(statuses(s), (QStringList{"done", "now", "wait", "wait"}));
        // A number of zero, a number above the total and a count of 300 steps are all ignored and
        // leave the state as it was.
        for (const char* bad : {"step 0/3: x", "step 4/3: x", "step 100/300: x"}) {
            t.scanMarks(bad, 4);
            QCOMPARE(t.state(), s);
        }
        // A different total lays out a new plan. The title is cut to 90 characters: one capital,
        // 88 letters and the ellipsis.
        t.scanMarks(QStringLiteral("Шаг 1/2: ") + QString(120, u'я'), 5);
        QCOMPARE(t.state().steps[0].title, QString(1, u'Я') + QString(88, u'я') + "…");
        t.fromTodos({parse(R"({"content":"a"})")}, 6);
        t.scanMarks("Этап 1/2: x", 7);
        QCOMPARE(titles(t.state()), QStringList{"a"});
    }

    void streamedText() {
        LMSteps t;
        const LMStepsState s = feedFixture("streamed.jsonl", t);
        // The streamed pieces share one line, so the log holds just the start line and the text
        // "abc".
        QCOMPARE(s.log.size(), size_t(2));
        QCOMPARE(s.log[0].text, QStringLiteral("Старт · m1"));
        QCOMPARE(s.log[1].kind, QStringLiteral("text"));
        QCOMPARE(s.log[1].text, QStringLiteral("abc"));
        // The activity keeps its own start, while last moves on to the newest event.
        QCOMPARE(s.activity, (LMStepActivity{"Пишу ответ", kT0 + 1250, ""}));
        QCOMPARE(s.phase, QStringLiteral("running"));
        QCOMPARE(s.started, kT0);
        QCOMPARE(s.last, kT0 + 4000);
    }

    // A new answer whose first piece is only blanks still writes a line of its own.
    void newAnswerStartsItsLine() {
        LMSteps t;
        const auto piece = [](const char* text) {
            return parse(
                QByteArray(R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":")") +
                text + "\"}}}");
        };
        t.feed(piece("First "), 1);
        t.feed(piece("answer"), 2);
        // The whole answer repeats what was streamed. It must end the line without adding the text
        // a second time.
        t.feed(parse(R"({"type":"assistant","message":{"content":[{"type":"text","text":"First answer"}]}})"),
               3);
        // This piece opens the new line although it is blank. The pieces after it are appended,
        // and the snapshot trims the blanks away.
        t.feed(piece("  "), 4);
        t.feed(piece("Second"), 5);
        t.feed(piece(" one"), 6);
        QStringList lines;
        for (const LMStepLog& l : t.state().log)
            lines << l.text;
        QCOMPARE(lines, (QStringList{"First answer", "Second one"}));
    }

    void streamedLineStaysBounded() {
        LMSteps t;
        const QJsonObject piece =
            parse(QByteArray(R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":")") +
                  QByteArray(250, 'z') + "\"}}}");
        for (int i = 0; i < 5; ++i)
            t.feed(piece, 1);
        // Five pieces of 250 characters make 1250, but they stay in one line that is held at 600,
        // the same limit as for a pushed line.
        QCOMPARE(t.log.size(), size_t(1));
        QCOMPARE(t.log.back().text.size(), 600);
    }

    void tools() {
        LMSteps t;
        const LMStepsState s = feedFixture("tools.jsonl", t);
        QCOMPARE(s.started, kT0 + 10000);
        QCOMPARE(s.phase, QStringLiteral("error"));
        QCOMPARE(s.error, QStringLiteral("Ошибка ИИ"));
        QStringList lines;
        for (const LMStepLog& l : s.log)
            lines << l.kind + ' ' + l.text;
        // The second call is answered first, so answers have to be matched with their calls by id
        // and not by order. The 1:05 is the 65 seconds from 10 s to 75 s after kT0.
        QCOMPARE(lines, (QStringList{"tool Читаю App.swift", "tool Ищу main", "ok ✓ Ищу main · 10 с — 3 hits",
                                     "ok ✓ Читаю App.swift · 1:05 — ok", "tool Правлю App.swift",
                                     "err ✗ готово — boom", "err ✗ Ошибка ИИ"}));
        QCOMPARE(titles(s), (QStringList{"Разбираюсь в задаче", "Изучаю код (2)", "Правлю файлы"}));
        // The failure marks the step that was in work as failed; finished steps stay done.
        QCOMPARE(statuses(s), (QStringList{"done", "done", "error"}));
        // The think step closes at the first call; the read step at its last answer.
        QCOMPARE(s.steps[0].end, kT0 + 10000);
        QCOMPARE(s.steps[1].end, kT0 + 75000);
        QCOMPARE(s.last, kT0 + 240000);
    }

    void activityAfterResults() {
        LMSteps t;
        // Builds one message with two calls. The inner message and its content are copies, so they
        // have to be put back from the inside out.
        QJsonObject two = toolUse("a", "Bash", parse(R"({"command":"make"})"));
        QJsonObject message = two["message"].toObject();
        QJsonArray content = message["content"].toArray();
        content.append(
            QJsonObject{{"type", "tool_use"}, {"id", "b"}, {"name", "Read"}, {"input", QJsonObject{}}});
        message["content"] = content;
        two["message"] = message;
        t.feed(two, 1000);
        // With both calls open, the one opened last is shown.
        QCOMPARE(t.activity->tool, QStringLiteral("Read"));
        t.feed(toolResult("b"), 2000);
        // Once it is answered, the activity goes back to the call still open, with its original
        // start of 1000, so its age is not reset.
        QCOMPARE(t.activity, (LMStepActivity{"Команда: make", 1000, "Bash"}));
        t.feed(toolResult("a"), 3000);
        // With no open call left, the activity falls back to thinking, from the time of the last
        // answer.
        QCOMPARE(t.activity, (LMStepActivity{"Думаю…", 3000, ""}));
    }

    void pending() {
        LMSteps t;
        t.feed(parse(R"({"type":"pending","items":[1,2]})"), 10);
        // Waiting is a flag beside the phase. state() reports "waiting" while the phase underneath
        // stays "thinking", so it is there to return to when the flag is cleared.
        QVERIFY(t.waiting);
        QCOMPARE(t.phase, QStringLiteral("thinking"));
        QCOMPARE(t.state().phase, QStringLiteral("waiting"));
        QCOMPARE(t.log.back().text, QStringLiteral("Ждёт твоего разрешения"));
        // An assistant event clears the flag even when it has no content.
        t.feed(parse(R"({"type":"assistant","message":{"content":[]}})"), 20);
        QVERIFY(!t.waiting);
        t.feed(parse(R"({"type":"pending","items":[1]})"), 30);
        t.feed(parse(R"({"type":"pending","items":[]})"), 40);
        QVERIFY(!t.waiting);
        // Each start of a wait writes one line; the empty list that ends a wait writes none.
        QCOMPARE(t.log.size(), size_t(2));
        // The empty list at 40 does not count as a sign of life, so last stays at 30.
        QCOMPARE(t.last, 30.0);
    }

    void ignoredEvents() {
        LMSteps t;
        for (const char* line :
             {"", "hello", "[1,2]", "{}", R"({"type":"other"})", R"({"type":5})",
              R"({"type":"user","message":{"content":[{"type":"text","text":"hi"}]}})",
              R"({"type":"user","isMeta":true,"message":{"content":[{"type":"tool_result"}]}})"})
            t.feedLine(line, 5);
        // Comparing with a fresh state shows that not even the start time was set.
        QCOMPARE(t.state(), LMStepsState());
        // A system event of an unknown subtype writes nothing to the log but does start the run's
        // clock.
        t.feed(parse(R"({"type":"system","subtype":"other"})"), 7);
        QCOMPARE(t.log.size(), size_t(0));
        QCOMPARE(t.started, 7.0);
        QCOMPARE(t.phase, QStringLiteral("thinking"));
    }

    void taskTools() {
        LMSteps t;
        QFile file(QStringLiteral(FIXTURES_DIR "/steps/tasks.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The first three lines have to leave a single step, "two", whose id p1 comes from its
        // place in the list.
        for (int i = 0; i < 3; ++i)
            t.feedLine(lines[i], 1);
        QCOMPARE(titles(t.state()), QStringList{"two"});
        QCOMPARE(t.state().steps[0].id, QStringLiteral("p1"));
        t.feedLine(lines[3], 2);
        QCOMPARE(titles(t.state()), (QStringList{"two", "three"}));
        t.feedLine(lines[4], 3);
        QCOMPARE(titles(t.state()), (QStringList{"two", "third"}));
        QCOMPARE(statuses(t.state()), (QStringList{"wait", "now"}));
        const LMStepsState before = t.state();
        t.feedLine(lines[5], 4);
        // The sixth line must leave the steps alone.
        QCOMPARE(t.state().steps, before.steps);
        QCOMPARE(t.log.size(), size_t(0));
    }

    void todoWriteNote() {
        LMSteps t;
        t.feed(toolUse("a", "TodoWrite", parse(R"({"todos":[{"content":"a","status":"completed"},
            {"content":"b","status":"in_progress"},{"content":"c"}]})")),
               1);
        // Completed entries over all entries; the third has no status but still counts in the
        // total.
        QCOMPARE(t.log.back().text, QStringLiteral("План: 1 из 3"));
        QCOMPARE(t.log.back().kind, QStringLiteral("note"));
    }

    // A run that begins with a tool call gets a think step as well. It is already done, ending at
    // 50 when the read step begins.
    void firstToolGivesThinkStep() {
        LMSteps t;
        t.feed(toolUse("a", "Read", parse(R"({"file_path":"f"})")), 50);
        const LMStepsState s = t.state();
        QCOMPARE(titles(s), (QStringList{"Разбираюсь в задаче", "Изучаю код"}));
        QCOMPARE(statuses(s), (QStringList{"done", "now"}));
        QCOMPARE(s.steps[0].end, 50.0);
    }

    void endings() {
        // Gives each ending its own tracker in the middle of a run, with a step in work and a tool
        // still open, set up through the fields instead of events.
        const auto planned = [] {
            LMSteps t;
            t.source = "plan";
            t.plan = planOf({"done", "now", "wait"});
            t.activity = LMStepActivity{"a", 1, "Bash"};
            t.open.insert("k", LMSteps::Open{});
            t.openOrder << "k";
            return t;
        };
        LMSteps stopped = planned();
        // Stopping marks the step in work as failed and leaves the waiting one as it is. The
        // activity and the open calls are dropped, so nothing seems to be running.
        stopped.stop(500);
        LMStepsState s = stopped.state();
        QCOMPARE(statuses(s), (QStringList{"done", "error", "wait"}));
        QCOMPARE(s.steps[1].end, 500.0);
        QCOMPARE(s.phase, QStringLiteral("stopped"));
        QCOMPARE(s.log.back().text, QStringLiteral("■ Остановлено"));
        QCOMPARE(s.log.back().kind, QStringLiteral("err"));
        QVERIFY(!s.activity);
        QVERIFY(stopped.open.isEmpty());
        // A run ends once: a later finish changes neither the phase nor the times nor the log.
        stopped.finish(true, "", 900);
        QCOMPARE(stopped.state(), s);

        LMSteps done = planned();
        done.finish(true, "", 600);
        s = done.state();
        // Success completes the step in work and skips the one that had not begun. Skipped steps
        // are left out of the percentage, so 2 of 2 gives 100.
        QCOMPARE(statuses(s), (QStringList{"done", "done", "skip"}));
        QCOMPARE(s.percent, 100.0);
        QCOMPARE(s.log.back().text, QStringLiteral("■ Готово"));

        LMSteps failed;
        failed.fail(QString(400, 'e'), 700);
        // The message is cut to 300 characters with the ellipsis, and the cross in the log line is
        // added after the cut.
        QCOMPARE(failed.error, QString(299, 'e') + "…");
        QCOMPARE(failed.log.back().text, "✗ " + QString(299, 'e') + "…");
        // A failure before the first event still sets the start, so the run has a duration.
        QCOMPARE(failed.started, 700.0);
        LMSteps empty;
        // Without a text the log gets a general word, and without a time the end comes from the
        // shared clock.
        empty.fail("", std::nullopt);
        QCOMPARE(empty.log.back().text, QStringLiteral("✗ Ошибка"));
        QCOMPARE(empty.ended, kT0);
    }

    void percent_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<double>("percent");
        QTest::newRow("25") << QStringList{"done", "now", "wait", "wait"} << 25.0;
        // Two digits are kept and the rest is cut: 2 of 3 gives 66.66, not 66.67.
        QTest::newRow("33.33") << QStringList{"done", "wait", "wait"} << 33.33;
        QTest::newRow("66.66") << QStringList{"done", "done", "wait"} << 66.66;
        // 0.57 * 100 falls just under 57 in binary, so a careless cut would give 56.99 here.
        QStringList hundred(43, "wait");
        hundred += QStringList(57, "done");
        QTest::newRow("57 of 100") << hundred << 57.0;
        // The skipped step leaves the total as well, so this is 1 of 2.
        QTest::newRow("skips left out") << QStringList{"done", "skip", "wait"} << 50.0;
    }
    void percent() {
        QFETCH(QStringList, statuses);
        QFETCH(double, percent);
        LMSteps t;
        t.source = "plan";
        t.plan = planOf(statuses);
        QCOMPARE(t.state().percent, percent);
    }

    void percentNeedsPlan() {
        LMSteps t;
        t.thinkFirst(1);
        // Automatic steps have no known total, so they give no percentage.
        QVERIFY(!t.state().percent);
        t.source = "plan";
        t.plan = std::vector<LMStep>{};
        QVERIFY(!t.state().percent);
        // With nothing but skipped steps there is nothing to divide by, and the percentage stays
        // unset just as for an empty plan.
        t.plan = planOf({"skip"});
        QVERIFY(!t.state().percent);
        t.waiting = true;
        QCOMPARE(t.state().phase, QStringLiteral("waiting"));
        t.finish(true, "", 1);
        // The end of the run outranks the waiting flag set above.
        QCOMPARE(t.state().phase, QStringLiteral("done"));
    }

    void marksInAnswers() {
        LMSteps t;
        // The mark is on the second line of the answer, so an answer has to be searched line by
        // line. The log below keeps the text as it was, with its bold signs.
        t.feed(text("Начинаю.\n**Шаг 1 из 2 — разбор**"), 10);
        const LMStepsState s = t.state();
        QCOMPARE(s.source, QStringLiteral("marks"));
        QCOMPARE(titles(s), (QStringList{"Разбор", "Этап 2"}));
        QCOMPARE(s.log.back().text, QStringLiteral("Начинаю.\n**Шаг 1 из 2 — разбор**"));
        // The automatic steps start too, behind the plan.
        QCOMPARE(t.autos.size(), size_t(1));
    }

    // wait() puts off the stall warning by moving the snooze to the given time or, with no
    // argument, to the shared clock's time.
    void waitMovesSnooze() {
        LMSteps t;
        t.wait(5);
        QCOMPARE(t.state().snooze, 5.0);
        t.wait();
        QCOMPARE(t.snooze, kT0);
    }
};

QTEST_GUILESS_MAIN(TestSteps)
#include "TestSteps.moc"
