/*
 * Feeds tasks, programs, folder files, decisions and log entries to LMSpecsBuilder and checks the
 * project cards it derives. The tests of build() cover grouping by folder, the choice of program
 * and the projects that are left out; the others mostly go through one(), which calls spec() for a
 * single fixed folder and skips the grouping. Folder keys are lower case paths, while the dir of a
 * card keeps its spelling, so stop reasons and registry names are entered under "/r/game" for the
 * folder "/r/Game". Times are small offsets from one fixed moment, which keeps their order
 * readable.
 */
#include "kit/projects/Specs/Builder.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace B = LMSpecsBuilder;

namespace {

// Seconds count from a fixed base and may be negative, so at(-10) lies before at(0) and results do
// not depend on the clock.
QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

// The status doubles as the id and ends the title, so two tasks of one status share an id unless
// the test sets another. Without a created argument the task has no date.
LMSpecTask task(const QString& status, const QString& dir = u"/r/Game"_s,
                std::optional<qint64> created = {}) {
    LMSpecTask t;
    t.id = status;
    t.title = u"Задача "_s + status;
    t.status = status;
    t.dir = dir;
    if (created) t.created = at(*created);
    return t;
}

// Replaces the default root in the home folder with "/r", the parent of the sample folders.
LMSpecsInput input() {
    LMSpecsInput in;
    in.root = u"/r"_s;
    return in;
}

// The key and the folder are fixed, so a test that needs another project has to call B::spec
// itself.
LMSpec one(const std::vector<LMSpecTask>& tasks, const std::optional<LMSpecProgram>& program = {},
           const LMSpecFiles& files = {}, const LMSpecsInput& in = input()) {
    return B::spec(u"/r/game"_s, u"/r/Game"_s, tasks, program, files, in);
}

} // namespace

class TestSpecsBuilder : public QObject {
    Q_OBJECT

private slots:
    void inputDefaults() {
        const LMSpecsInput in;
        QCOMPARE(in.root, QDir::homePath() + u"/Projects"_s);
        QVERIFY(in.tasks.empty() && in.programs.empty() && in.files.isEmpty() && in.registry.isEmpty());
    }

    void filesEquality() {
        LMSpecFiles a;
        a.tz = {{u"ТЗ.md"_s, u"a"_s}, {u"ТЗ-2.md"_s, u"b"_s}};
        LMSpecFiles b = a;
        // Times and the readme path do not count when files are compared; the order and the text
        // of the task files do.
        b.touched = at(1);
        b.tzTouched = at(2);
        b.readmePath = u"/x"_s;
        QVERIFY(a == b);
        std::swap(b.tz[0], b.tz[1]);
        QVERIFY(!(a == b));
        b = a;
        b.tz[1].text = u"c"_s;
        QVERIFY(!(a == b));
        LMSpecTask t, u;
        // A duration of 0 is not the same as no duration.
        u.ms = 0;
        QVERIFY(!(t == u));
    }

    void emptyInputGivesNothing() {
        LMSpecsInput in = input();
        // The three tasks lie outside the root, in the root itself and under a hidden folder, and
        // none of them makes a project. The folder added below has a card but no task file, which
        // is not enough either.
        in.tasks = {task(u"done"_s, u"/elsewhere/x"_s), task(u"done"_s, u"/r"_s),
                    task(u"done"_s, u"/r/.hidden/x"_s)};
        LMSpecFiles noTz;
        noTz.card = u"card"_s;
        in.files.insert(u"/r/Lonely"_s, noTz);
        QVERIFY(B::build(in).empty());
    }

    void grouping() {
        // A root with a trailing slash must give the same cards as one without.
        for (const QString& root : {u"/r"_s, u"/r/"_s}) {
            LMSpecsInput in = input();
            in.root = root;
            // Both tasks belong to the key "/r/app": a path is cut to the first folder below the
            // root and compared without case. The deep task comes first in the list but was
            // created later, at 5 against 1, so the stages must be put in order of creation.
            LMSpecTask deep = task(u"queued"_s, u"/r/app/src/ui"_s, 5);
            LMSpecTask early = task(u"done"_s, u"/r/APP/"_s, 1);
            early.id = u"early"_s;
            in.tasks = {deep, early};
            LMSpecProgram coded, plain;
            coded.dir = u"/r/Game"_s;
            coded.code = u"P7"_s;
            plain.dir = u"/r/Game/sub"_s;
            // The second program lies in a sub-folder and so falls to the same project, "/r/game".
            // It has no code and must not displace the one with P7.
            in.programs = {coded, plain};
            LMSpecFiles sub;
            sub.tz = {{u"ТЗ.md"_s, u"# ТЗ Подпапка"_s}};
            in.files.insert(u"/r/Site/docs"_s, sub);
            LMSpecFiles site;
            site.card = u"P9 Сайт"_s;
            in.files.insert(u"/r/site"_s, site);
            in.registry = {u"/r/Site"_s};
            const std::vector<LMSpec> specs = B::build(in);
            // Three projects remain from seven entries: app, game and site.
            QCOMPARE(specs.size(), size_t(3));
            // Yellow first, then the others.
            QCOMPARE(specs[0].id, u"/r/app"_s);
            QCOMPARE(specs[0].dir, u"/r/app"_s);
            QCOMPARE(specs[0].stages.size(), size_t(2));
            QCOMPARE(specs[0].stages[0].id, u"early"_s);
            // The order of the other two cards is not part of this test, so they are looked up by
            // id.
            auto find = [&](const QString& id) {
                return *std::find_if(specs.begin(), specs.end(), [&](const LMSpec& s) { return s.id == id; });
            };
            QCOMPARE(find(u"/r/game"_s).code, u"P7"_s);
            // The sub-folder's task files name the folder but do not attach; the folder's own entry does.
            const LMSpec siteSpec = find(u"/r/site"_s);
            QCOMPARE(siteSpec.dir, u"/r/Site"_s);
            QVERIFY(siteSpec.tzFiles.isEmpty());
            QCOMPARE(siteSpec.code, u"P9"_s);
        }
    }

    // Two programs claim one folder. A later one with a code takes the place of an earlier coded
    // one, but a later one without a code does not, so the last row keeps the first.
    void programChoice_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("name");
        QTest::newRow("coded then plain") << u"P1"_s << QString() << u"first"_s;
        QTest::newRow("both coded") << u"P1"_s << u"P2"_s << u"second"_s;
        QTest::newRow("none coded") << QString() << QString() << u"first"_s;
    }
    void programChoice() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, name);
        LMSpecsInput in = input();
        LMSpecProgram a, b;
        a.dir = b.dir = u"/r/Game"_s;
        a.code = first;
        b.code = second;
        a.name = u"first"_s;
        b.name = u"second"_s;
        in.programs = {a, b};
        const std::vector<LMSpec> specs = B::build(in);
        QCOMPARE(specs.size(), size_t(1));
        QCOMPARE(specs[0].name, name);
    }

    // order(a, b) is true when a goes first. The light decides before anything else, then the
    // later update, then the name.
    void order() {
        auto s = [](const QString& light, std::optional<qint64> updated, const QString& name) {
            LMSpec spec;
            spec.light = light;
            if (updated) spec.dates.updated = at(*updated);
            spec.name = name;
            return spec;
        };
        QVERIFY(B::order(s(u"red"_s, {}, u"a"_s), s(u"red"_s, {}, u"b"_s)));
        // Equal cards must not precede each other, as std::sort requires of a comparison.
        QVERIFY(!B::order(s(u"red"_s, {}, u"a"_s), s(u"red"_s, {}, u"a"_s)));
        QVERIFY(B::order(s(u"red"_s, {}, u"z"_s), s(u"green"_s, 99, u"a"_s)));
        // Green and gray share one rank: in this line and the next the card updated at 5 beats the
        // one at 1, whichever light it has.
        QVERIFY(B::order(s(u"green"_s, 5, u"z"_s), s(u"gray"_s, 1, u"a"_s)));
        QVERIFY(B::order(s(u"gray"_s, 5, u"z"_s), s(u"green"_s, 1, u"a"_s)));
        QVERIFY(B::order(s(u"blue"_s, {}, u"z"_s), s(u"orange"_s, 9, u"a"_s)));
        // Within one light a card with a date goes before one without, even against the name
        // order.
        QVERIFY(B::order(s(u"yellow"_s, 1, u"z"_s), s(u"yellow"_s, {}, u"a"_s)));
    }

    // Percent is finished tasks over counted tasks, and postponed ones are not counted. Done,
    // done, postponed and working give 2 of 3, rounded to 67; done, postponed and error give 1 of
    // 2, so 50.
    void lightAndPercent_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("programLight"); // "-": no program
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("light");
        QTest::addColumn<qint64>("percent");
        QTest::addColumn<QString>("state");
        QTest::newRow("queued") << QStringList{u"queued"_s} << u"-"_s << false << u"yellow"_s << qint64(0)
                                << u"в очереди: Задача queued"_s;
        QTest::newRow("two of three")
            << QStringList{u"done"_s, u"done"_s, u"postponed"_s, u"working"_s} << QString() << false
            << u"blue"_s << qint64(67) << u"делается: Задача working"_s;
        // Unfinished work outranks the program: a queued task keeps the card yellow though the
        // program says green. The next row is the reverse, where tasks that are all done give way
        // to the program's yellow.
        QTest::newRow("strong stands") << QStringList{u"done"_s, u"queued"_s} << u"green"_s << false
                                       << u"yellow"_s << qint64(50) << u"в очереди: Задача queued"_s;
        QTest::newRow("program word replaces green")
            << QStringList{u"done"_s} << u"yellow"_s << false << u"yellow"_s << qint64(100) << u"в очереди"_s;
        QTest::newRow("all postponed") << QStringList{u"postponed"_s, u"postponed"_s} << u"-"_s << false
                                       << u"gray"_s << qint64(100) << u"пауза"_s;
        QTest::newRow("error after the rest") << QStringList{u"done"_s, u"postponed"_s, u"error"_s} << u"-"_s
                                              << false << u"red"_s << qint64(50) << u"ошибка"_s;
        // By count this is 1 of 2, but a green card is raised to 100. The stopped row with the
        // same tasks turns gray and so stays at 50.
        QTest::newRow("green forces 100") << QStringList{u"done"_s, u"cancelled"_s} << u"-"_s << false
                                          << u"green"_s << qint64(100) << u"готово"_s;
        QTest::newRow("stopped") << QStringList{u"done"_s, u"failed"_s} << u"-"_s << true << u"gray"_s
                                 << qint64(50) << u"остановлен"_s;
        QTest::newRow("stopped green not forced") << QStringList{u"done"_s, u"cancelled"_s} << u"-"_s << true
                                                  << u"gray"_s << qint64(50) << u"остановлен"_s;
        QTest::newRow("no tasks") << QStringList{} << u"-"_s << false << u"gray"_s << qint64(0) << u"пауза"_s;
        QTest::newRow("review") << QStringList{u"review"_s, u"postponed"_s} << u"-"_s << false << u"green"_s
                                << qint64(100) << u"готово"_s;
    }
    void lightAndPercent() {
        QFETCH(QStringList, statuses);
        QFETCH(QString, programLight);
        QFETCH(bool, stopped);
        QFETCH(QString, light);
        QFETCH(qint64, percent);
        QFETCH(QString, state);
        std::vector<LMSpecTask> tasks;
        for (const QString& s : statuses)
            tasks.push_back(task(s));
        std::optional<LMSpecProgram> program;
        if (programLight != u"-"_s) {
            program = LMSpecProgram{};
            program->light = programLight;
            // No row expects 3, so a program's percent showing up in place of the task count would
            // be noticed.
            program->percent = 3;
        }
        LMSpecsInput in = input();
        // The stop reason is found by the lower case key, not by the folder as written.
        if (stopped) in.stopped.insert(u"/r/game"_s, u"хватит"_s);
        const LMSpec s = one(tasks, program, {}, in);
        QCOMPARE(s.light, light);
        QCOMPARE(s.percent, percent);
        QCOMPARE(s.state, state);
        QCOMPARE(s.outcome.label, stopped ? u"остановлен"_s : B::labelForLight(light));
        // These tasks have no dates, so even a green card has no finish.
        QCOMPARE(s.dates.finished.has_value(), false);
    }

    void programPercentAndStep() {
        LMSpecProgram p;
        // With a total of its own the program's percent is used: once the light is orange the card
        // shows 25, although its only task is done. While the card is green, 100 still wins.
        p.total = 4;
        p.percent = 25;
        p.stepNow = u"сборка"_s;
        p.nowStatus = u"working"_s;
        p.steps = {u"a"_s};
        p.stopped = false;
        const LMSpec s = one({task(u"done"_s)}, p);
        QCOMPARE(s.percent, 100); // green over the program's percent
        QCOMPARE(s.steps, QStringList{u"a"_s});
        p.light = u"orange"_s;
        const LMSpec waiting = one({task(u"done"_s)}, p);
        QCOMPARE(waiting.percent, 25);
        QCOMPARE(waiting.state, u"делается: сборка"_s);
        p.stopped = true;
        // A stop set by the program itself also turns the card gray, over its orange light.
        QCOMPARE(one({}, p).light, u"gray"_s);
    }

    // Minutes are rounded: 30 s gives 1, 150000 ms is 2.5 and gives 3, 80000 ms is 1.33 and gives
    // 1. A measured duration beats the dates, so 600000 ms gives 10 although the dates span 100
    // minutes. A duration of 0 counts as not measured and falls back to the dates.
    void minutes_data() {
        QTest::addColumn<double>("ms");      // < 0: none
        QTest::addColumn<qint64>("seconds"); // < 0: no finish
        QTest::addColumn<qint64>("minutes"); // < 0: none
        QTest::newRow("30 s by dates") << -1.0 << qint64(30) << qint64(1);
        QTest::newRow("ms 150000") << 150000.0 << qint64(-1) << qint64(3);
        QTest::newRow("ms under 90 s") << 80000.0 << qint64(-1) << qint64(1);
        QTest::newRow("ms wins") << 600000.0 << qint64(6000) << qint64(10);
        QTest::newRow("ms 0 uses dates") << 0.0 << qint64(600) << qint64(10);
        QTest::newRow("none") << -1.0 << qint64(-1) << qint64(-1);
    }
    void minutes() {
        QFETCH(double, ms);
        QFETCH(qint64, seconds);
        QFETCH(qint64, minutes);
        // Created at 0, so the seconds of the row are the length of the task.
        LMSpecTask t = task(u"done"_s, u"/r/Game"_s, 0);
        if (ms >= 0) t.ms = ms;
        if (seconds >= 0) t.finished = at(seconds);
        const LMSpec s = one({t});
        QCOMPARE(s.stages.size(), size_t(1));
        QCOMPARE(s.stages[0].minutes.value_or(-1), minutes);
        QCOMPARE(s.stages[0].percent, 100);
    }

    // The program's name comes first, then the registry, the readme heading and at last the
    // folder. A program name that only repeats the folder in other case, such as "GAME", is passed
    // over.
    void names_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("readme");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program") << u"значок: Ёжик"_s << u"Реестр"_s << QString() << u"Ёжик"_s;
        QTest::newRow("folder name in other case") << u"GAME"_s << u"Реестр"_s << QString() << u"Реестр"_s;
        QTest::newRow("readme") << QString() << QString() << u"# Чтение"_s << u"Чтение"_s;
        QTest::newRow("quoted") << u"«Ёжик»"_s << QString() << QString() << u"Ёжик"_s;
        // This name also starts and ends with quote marks, but they belong to two different pairs
        // and must stay.
        QTest::newRow("two quotes") << u"«Ёжик» и «Лиса»"_s << QString() << QString() << u"«Ёжик» и «Лиса»"_s;
        // The part after the middle dot is cut off.
        QTest::newRow("dot") << u"Ёжик · меню"_s << QString() << QString() << u"Ёжик"_s;
        QTest::newRow("folder") << QString() << QString() << QString() << u"Game"_s;
    }
    void names() {
        QFETCH(QString, program);
        QFETCH(QString, registry);
        QFETCH(QString, readme);
        QFETCH(QString, expected);
        LMSpecProgram p;
        p.name = program;
        LMSpecsInput in = input();
        if (!registry.isEmpty()) in.registryNames.insert(u"/r/game"_s, registry);
        LMSpecFiles files;
        files.readme = readme;
        QCOMPARE(one({}, p, files, in).name, expected);
    }

    // The card's code is its first word: it ends at a blank or at the end of its line.
    void codeFromCard_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("code");
        QTest::newRow("space") << u"P12 Описание задачи"_s << u"P12"_s;
        QTest::newRow("line of its own") << u"P12\nОписание задачи"_s << u"P12"_s;
        QTest::newRow("windows line end") << u"P12\r\nОписание"_s << u"P12"_s;
        QTest::newRow("tab") << u"P12\tОписание"_s << u"P12"_s;
        QTest::newRow("no-break space") << u"P12\u00A0Описание"_s << u"P12"_s;
        // Blank lines and indents before the first word are skipped. A first word that is not a
        // code ends the search, so the P6 on the second line two rows below is not found.
        QTest::newRow("blank line first") << u"\n  P3 Игра"_s << u"P3"_s;
        QTest::newRow("code alone") << u"P5"_s << u"P5"_s;
        QTest::newRow("no code") << u"Описание\nP6"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void codeFromCard() {
        QFETCH(QString, card);
        QFETCH(QString, code);
        LMSpecFiles files;
        files.card = card;
        QCOMPARE(one({}, {}, files).code, code);
    }

    void texts() {
        LMSpecFiles files;
        files.card = u"P4 Карта"_s;
        // A function line needs a mark after its number: "F1.", "F2a:" and "F10*" qualify, "F3
        // нет" does not. List signs and bold marks before the code are allowed and kept, while
        // indents and the carriage return are trimmed.
        files.tz = {{u"ТЗ.md"_s, u"# ТЗ: «Игра»\n- [x] **F1.** меню\r\nF2a: звук\nF3 нет\n  F10* ещё"_s},
                    {u"ТЗ-2.md"_s, QString(3600, u'я')}};
        files.readmePath = u"/r/Game/README.md"_s;
        files.tzTouched = at(7);
        // Seven commits go in, and the card keeps five.
        for (int i = 0; i < 7; ++i)
            files.commits.push_back({u"h%1"_s.arg(i), u"s%1"_s.arg(i), {}});
        LMSpecTask t = task(u"queued"_s);
        t.text = u"Сделай игру про ёжика в лесу. Потом ещё."_s;
        t.account = u"anna"_s;
        // The second task has no text and no account, so both must come from the first.
        LMSpecTask u = task(u"queued"_s);
        const LMSpec s = one({t, u}, {}, files);
        QCOMPARE(s.code, u"P4"_s);
        QCOMPARE(s.name, u"Игра"_s);
        QCOMPARE(s.tzFiles, (QStringList{u"ТЗ.md"_s, u"ТЗ-2.md"_s}));
        // The short form stops after the first sentence, while asked keeps the whole request.
        QCOMPARE(s.understood, u"Сделай игру про ёжика в лесу."_s);
        QVERIFY(s.understoodFull.startsWith(u"P4 Карта\n\n— ТЗ.md —\n# ТЗ"_s));
        // Only the end is checked: the long second file is cut and closed with an ellipsis.
        QVERIFY(s.understoodFull.endsWith(QString(3499, u'я').right(10) + u"…"_s));
        QCOMPARE(s.tzFns,
                 std::optional<QStringList>({u"- [x] **F1.** меню"_s, u"F2a: звук"_s, u"F10* ещё"_s}));
        QCOMPARE(s.tzUpdated, at(7));
        QCOMPARE(s.account, std::optional<QString>(u"anna"_s));
        QCOMPARE(s.outcome.commits.size(), size_t(5));
        QCOMPARE(s.outcome.readme, files.readmePath);
        QCOMPARE(s.asked->text, t.text);
        // Without task files the function list is present but empty, which is not the same as
        // absent.
        QCOMPARE(one({}).tzFns, std::optional<QStringList>(QStringList{}));
    }

    void datesAndOutcome() {
        LMSpecTask a = task(u"done"_s, u"/r/Game"_s, 10);
        a.finished = at(50);
        // The words before the middle dot are dropped from the summary. The other task finishes
        // later, but its note is a bare check mark remark and is not chosen.
        a.note = u"принято · Готово меню и звук"_s;
        LMSpecTask b = task(u"review"_s, u"/r/Game"_s, 20);
        b.updated = at(40);
        b.finished = at(60);
        b.note = u"✓ проверено"_s;
        LMSpecFiles files;
        files.firstCommit = at(5);
        files.commits = {{u"h"_s, u"s"_s, at(45)}, {u"h2"_s, u"s2"_s, {}}};
        files.touched = at(1000);
        const LMSpec s = one({a, b}, {}, files);
        QCOMPARE(s.light, u"green"_s);
        // The first commit at 5 is earlier than both tasks, created at 10 and 20.
        QCOMPARE(s.dates.created, at(5));
        // 50 is the finish of a. The commit at 45 and b's update at 40 are older, and neither b's
        // finish at 60 nor the file time of 1000 may raise the value.
        QCOMPARE(s.dates.updated, at(50));
        QCOMPARE(s.dates.finished, at(60));
        QCOMPARE(s.outcome.review, 1);
        QCOMPARE(s.outcome.summary, u"Готово меню и звук"_s);
        // With no tasks and no commits the file time is what remains, so here it does count.
        QCOMPARE(one({}, {},
                     [] {
                         LMSpecFiles f;
                         f.touched = at(3);
                         return f;
                     }())
                     .dates.updated,
                 at(3));
    }

    void comments() {
        LMSpecsInput in = input();
        // A decision belongs to the project if its text names the folder or the code in any case,
        // or if its key equals the code exactly. "game" at 1 and "p77" at 4 match by text and P77
        // at 2 by key; the key "p77" at 3 does not.
        in.decisions = {{at(1), u"про game вообще"_s, u"decision"_s},
                        {at(2), u"по ключу"_s, u"decision"_s},
                        {at(3), u"ключ в другом регистре"_s, u"decision"_s},
                        {at(4), u"упомянут p77 в тексте"_s, u"decision"_s},
                        {at(5), u"общий текст"_s, u"decision"_s}};
        // Keys pair with decisions by position, and the list may be shorter: the last two
        // decisions have none.
        in.decisionKeys = {QString(), u"P77"_s, u"p77"_s};
        in.ownerLog = {{at(6), u"Game: сделай быстрее"_s, u"owner"_s},
                       {at(7), u"чужое"_s, u"owner"_s},
                       {at(8), u"общий текст"_s, u"owner"_s}};
        in.stopped.insert(u"/r/game"_s, u"надоело"_s);
        LMSpecTask q = task(u"done"_s, u"/r/Game"_s, 1);
        q.question = u"Какой цвет?"_s;
        q.updated = at(9);
        LMSpecTask a = task(u"done"_s, u"/r/Game"_s, 2);
        // The phrase is recognised in any case and makes this an automatic decision; only the
        // first sentence of the answer is quoted.
        a.answer = u"Думай САМА, как лучше. И ещё."_s;
        a.updated = at(10);
        // Question and answer together become one note. The task has no update time, so the note
        // is undated and goes last although the task was created at 3.
        LMSpecTask qa = task(u"done"_s, u"/r/Game"_s, 3);
        qa.question = u"Шрифт?"_s;
        qa.answer = u"Крупный"_s;
        LMSpecProgram p;
        p.code = u"P77"_s;
        LMSpecFiles files;
        files.decisions = u"## Решение 02.01.2020\nтекст"_s;
        const LMSpec s = one({q, a, qa}, p, files, in);
        QStringList texts, kinds;
        for (const LMSpecNote& n : s.comments) {
            texts << n.text;
            kinds << n.kind;
        }
        // Newest first: 10, 9, 6, 4, 2 and 1, then the decision from the file, the stop note and
        // the undated answer.
        QCOMPARE(texts,
                 (QStringList{u"Авто-решение «Думай сама»: Думай САМА, как лучше."_s,
                              u"Вопрос: Какой цвет?"_s, u"Game: сделай быстрее"_s, u"упомянут p77 в тексте"_s,
                              u"по ключу"_s, u"про game вообще"_s, u"Решение 02.01.2020\nтекст"_s,
                              u"Остановлен: надоело"_s, u"Вопрос: Шрифт?\nОтвет: Крупный"_s}));
        QCOMPARE(kinds[0], u"auto"_s);
        QCOMPARE(kinds[1], u"question"_s);
        QCOMPARE(kinds.last(), u"answer"_s);
        // The stop note has no date and so stays out of the timeline.
        for (const LMSpecNote& n : s.timeline)
            QVERIFY(n.kind != u"stop"_s && n.date);
    }

    // "Go" and "P1" are too short to be searched for in texts, as they would turn up by chance.
    // Both the decision and the log entry that mention them are passed over, and only the one with
    // the key P1 is taken.
    void shortKeysTakeOnlyByKey() {
        LMSpecsInput in = input();
        in.decisions = {{at(1), u"Go и P1 тут"_s, u"decision"_s}, {at(2), u"по ключу"_s, u"decision"_s}};
        in.decisionKeys = {QString(), u"P1"_s};
        in.ownerLog = {{at(3), u"Go P1"_s, u"owner"_s}};
        LMSpecProgram p;
        p.code = u"P1"_s;
        // Called directly because one() is tied to the Game folder.
        const LMSpec s = B::spec(u"/r/go"_s, u"/r/Go"_s, {}, p, {}, in);
        QCOMPARE(s.comments.size(), size_t(1));
        QCOMPARE(s.comments[0].text, u"по ключу"_s);
    }

    void timeline() {
        std::vector<LMSpecTask> tasks;
        for (int i = 0; i < 8; ++i) {
            LMSpecTask t = task(u"done"_s, u"/r/Game"_s, 100 * i);
            t.title = u"P12 · шаг %1"_s.arg(i);
            t.finished = at(100 * i + 50);
            tasks.push_back(t);
        }
        LMSpecFiles files;
        files.commits = {{u"h"_s, u"без даты"_s, {}}, {u"h2"_s, u"с датой"_s, at(2000)}};
        files.firstCommit = at(-10);
        const LMSpec s = one(tasks, {}, files);
        // Eight tasks give a created and a finished entry each, so 16; two commits and the first
        // commit make 19.
        QCOMPARE(s.timeline.size(), size_t(19));
        QCOMPARE(s.timeline[0].text, u"Коммит: с датой"_s);
        // Task 7 finished at 750, next after the commit at 2000. The code before the middle dot is
        // cut from its title.
        QCOMPARE(s.timeline[1].text, u"Сделано: шаг 7"_s);
        QCOMPARE(s.timeline.back().text, u"Коммит: без даты"_s);
        // Two more entries would make 21, and the limit is 20. The cut comes after sorting, so the
        // undated commit at the end is the one to go and the first commit at -10 becomes the last.
        tasks.push_back(task(u"done"_s, u"/r/Game"_s, 5000));
        tasks.back().finished = at(5001);
        tasks.back().title = u"last"_s;
        const LMSpec full = one(tasks, {}, files);
        QCOMPARE(full.timeline.size(), size_t(20));
        QCOMPARE(full.timeline[0].text, u"Сделано: last"_s);
        QVERIFY(std::none_of(full.timeline.begin(), full.timeline.end(),
                             [](const LMSpecNote& n) { return !n.date; }));
        QCOMPARE(full.timeline.back().text, u"Первый коммит"_s);
    }
};

QTEST_GUILESS_MAIN(TestSpecsBuilder)
#include "TestSpecsBuilder.moc"
