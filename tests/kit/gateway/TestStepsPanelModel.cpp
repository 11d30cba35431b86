/*
 * Checks the steps panel's view model by building an input, passing it to LMStepsPanelModel::make
 * and comparing the texts, colours, rows and flags that come back. Each test starts from the
 * lively run made by running() and changes just the state it needs. Time is part of the input, in
 * milliseconds, so results depend on differences such as now minus last and no test has to wait.
 * Slots with a _data twin run once per row of that table, and QFETCH finds values by column name
 * and type, so both halves of a pair must change together.
 */
#include "kit/gateway/StepsPanelModel.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

namespace {

// Passed in as the panel's accent, so bar() can check that a lively run takes its first bar colour
// from the input and not from LMStepsColors.
const QColor kAccent(10, 120, 250);

// Builds n steps around the zero-based index current: earlier ones are done, that one is now,
// later ones wait. The default -1 leaves them all waiting, while current == n makes them all done,
// as steps(3, 3) does. Ids and titles count from 1, so index 1 is "p2" with the title "Шаг 2".
// Start and end stay unset, so these rows have no times of their own.
std::vector<LMStep> steps(int n, int current = -1, const QString& source = {}) {
    std::vector<LMStep> out;
    for (int i = 0; i < n; ++i)
        out.push_back(LMStep{(source == "auto" ? "s" : "p") + QString::number(i + 1),
                             QStringLiteral("Шаг %1").arg(i + 1),
                             {},
                             i < current    ? "done"
                             : i == current ? "now"
                                            : "wait",
                             std::nullopt,
                             std::nullopt});
    return out;
}

// The last movement equals now, so the idle time is zero and the run is neither slow nor stuck.
// Tests that need silence move state.last back by the wanted number of milliseconds. A start of 0
// makes the elapsed time equal to now.
LMStepsPanelModel::Input running(double now = 10'000) {
    LMStepsPanelModel::Input in;
    in.state.phase = "running";
    in.state.started = 0;
    in.state.last = now;
    in.now = now;
    in.accent = kAccent;
    return in;
}

// Reduces the visible rows to their ids in display order, so one comparison covers both ends of
// the window and its length.
QStringList rowIds(const LMStepsPanelModel& m) {
    QStringList ids;
    for (const auto& r : m.rows)
        ids << r.step.id;
    return ids;
}

// Keeps the order of the buttons, so a banner with the right buttons in another order fails.
QStringList labels(const LMStepsPanelModel::Banner& b) {
    QStringList out;
    for (const auto& button : b.buttons)
        out << button.label;
    return out;
}

} // namespace

// What the steps panel shows, worked out from a state, the time and the panel's own choices.
class TestStepsPanelModel : public QObject {
    Q_OBJECT

private slots:
    // The expected window starts two steps before the current one, but is held between the first
    // step and the last full window. For "ninth", index 8 gives 8 - 2 = 6, held to 10 - 6 = 4, so
    // the rows are p5 to p10 with four hidden before. For "sixth", 5 - 2 = 3 fits, leaving three
    // before and one after. For "second", 1 - 2 is below zero, so the rows start at p1.
    void stepWindow_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("current"); // -1: none
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("ninth") << 10 << 6 << 8 << QStringList{"p5", "p6", "p7", "p8", "p9", "p10"}
                               << "… ещё 4 этапа готово"
                               << "";
        QTest::newRow("second") << 10 << 6 << 1 << QStringList{"p1", "p2", "p3", "p4", "p5", "p6"} << ""
                                << "… впереди ещё 4";
        QTest::newRow("sixth") << 10 << 6 << 5 << QStringList{"p4", "p5", "p6", "p7", "p8", "p9"}
                               << "… ещё 3 этапа готово"
                               << "… впереди ещё 1";
        // Without a current step the last done one acts as the anchor: index 9 - 2 = 7, held to 10
        // - 6 = 4.
        QTest::newRow("none") << 10 << 6 << -1 << QStringList{"p5", "p6", "p7", "p8", "p9", "p10"}
                              << "… ещё 4 этапа готово"
                              << "";
        // With no rows allowed the two lines still split the steps at the window's start: the last
        // done index 4 - 2 = 2 gives two before and 5 - 2 = 3 after.
        QTest::newRow("no rows") << 5 << 0 << -1 << QStringList{} << "… ещё 2 этапа готово"
                                 << "… впереди ещё 3";
        // A negative count shows as many rows as 0.
        QTest::newRow("negative") << 5 << -3 << -1 << QStringList{} << "… ещё 2 этапа готово"
                                  << "… впереди ещё 3";
    }
    void stepWindow() {
        QFETCH(int, n);
        QFETCH(int, max);
        QFETCH(int, current);
        QFETCH(QStringList, ids);
        QFETCH(QString, before);
        QFETCH(QString, after);
        auto in = running();
        in.state.source = "plan";
        in.state.steps = steps(n, current);
        // steps() leaves everything waiting for -1, so the statuses are overwritten here to get a
        // plan that has finished all its steps but has no current one.
        if (current < 0)
            for (auto& s : in.state.steps)
                s.status = "done";
        in.maxSteps = max;
        const auto m = LMStepsPanelModel::make(in);
        QCOMPARE(rowIds(m), ids);
        QCOMPARE(m.beforeLine, before);
        QCOMPARE(m.afterLine, after);
    }

    // Covers the three Russian plural forms, where both the noun and the word for "ready" change.
    // The last digit decides, except that 11 to 14 take the third form: 21 goes with 1, but 11
    // goes with 5.
    void countLinePlural_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("word");
        for (int k : {1, 21})
            QTest::addRow("%d", k) << k << "этап готов";
        for (int k : {2, 3, 4, 22})
            QTest::addRow("%d", k) << k << "этапа готово";
        for (int k : {5, 11, 12, 14})
            QTest::addRow("%d", k) << k << "этапов готово";
    }
    void countLinePlural() {
        QFETCH(int, before);
        QFETCH(QString, word);
        // Making the current index before + 2 leaves exactly that many steps hidden above. For 21
        // there are 24 steps, the current index is 23 and the window starts at index 21. One
        // visible row keeps the upper limit on the start, 24 - 1 = 23, out of the way.
        auto in = running();
        // The window starts two steps before the current one.
        in.state.steps = steps(before + 3, before + 2);
        in.maxSteps = 1;
        QCOMPARE(LMStepsPanelModel::make(in).beforeLine, QStringLiteral("… ещё %1 ").arg(before) + word);
    }

    // While running, the counter gives the number of the current step, or the number of done steps
    // when none is current. A total follows for "plan" and "marks" but not for "auto", where just
    // the steps seen so far are counted. A finished run shows the plain total with its plural
    // form, and failed, stopped or empty runs show nothing.
    void counter_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("counter");
        QTest::newRow("auto third") << "running"
                                    << "auto" << 5 << 2 << "этап 3";
        QTest::newRow("auto none") << "running"
                                   << "auto" << 5 << 5 << "этап 5";
        QTest::newRow("plan none") << "running"
                                   << "plan" << 5 << 2 << "этап 2 из 5";
        QTest::newRow("plan current") << "running"
                                      << "marks" << 4 << 1 << "этап 2 из 4";
        QTest::newRow("done 21") << "done"
                                 << "plan" << 21 << 21 << "21 этап";
        QTest::newRow("done 12") << "done"
                                 << "plan" << 12 << 12 << "12 этапов";
        QTest::newRow("done 3") << "done"
                                << "auto" << 3 << 3 << "3 этапа";
        QTest::newRow("error") << "error"
                               << "plan" << 3 << 1 << "";
        QTest::newRow("stopped") << "stopped"
                                 << "plan" << 3 << 1 << "";
        QTest::newRow("empty") << "running"
                               << "plan" << 0 << 0 << "";
    }
    void counter() {
        QFETCH(QString, phase);
        QFETCH(QString, source);
        QFETCH(int, n);
        QFETCH(int, current);
        QFETCH(QString, counter);
        auto in = running();
        in.state.phase = phase;
        in.state.source = source;
        // The row tag is compared as text, so renaming "plan none" would skip this change. The
        // third step would then stay current and the counter would read 3 of 5 instead of 2 of 5.
        in.state.steps = steps(n, current, source);
        // Two done and none in progress.
        if (QTest::currentDataTag() == QLatin1String("plan none")) in.state.steps[2].status = "wait";
        QCOMPARE(LMStepsPanelModel::make(in).counter, counter);
    }

    void thinkingPlaceholder() {
        auto in = running(5000);
        in.state.phase = "thinking";
        in.state.started = 2000;
        auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.phaseText, QStringLiteral("Разбираюсь в задаче"));
        QCOMPARE(m.counter, QString());
        QCOMPARE(m.rows.size(), size_t(1));
        QCOMPARE(m.rows[0].step.id, QStringLiteral("_"));
        QCOMPARE(m.rows[0].step.status, QStringLiteral("now"));
        QCOMPARE(m.rows[0].time, QStringLiteral("3 с"));
        in.state.started.reset();
        QCOMPARE(LMStepsPanelModel::make(in).rows[0].time, QString());
        in.state.phase = "done";
        QVERIFY(LMStepsPanelModel::make(in).rows.empty());
    }

    // Pins how phase, silence and percent share the bar. An unknown percent shows as 32 and sweeps
    // while the run is lively or waiting, but stands still once it is slow. A known percent is
    // shown as it is during a run, while an error or a stop fills the bar to 100 whatever percent
    // was reached.
    void bar_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("percent"); // -1: none
        QTest::addColumn<double>("shown");
        QTest::addColumn<bool>("sweeps");
        QTest::addColumn<QColor>("from");
        QTest::addColumn<QColor>("to");
        QTest::newRow("live") << "running" << 0.0 << -1.0 << 32.0 << true << kAccent
                              << LMStepsColors::second();
        QTest::newRow("live percent")
            << "running" << 0.0 << 40.0 << 40.0 << false << kAccent << LMStepsColors::second();
        QTest::newRow("slow") << "running" << 130000.0 << -1.0 << 32.0 << false << LMStepsColors::warn()
                              << LMStepsColors::warn();
        QTest::newRow("stuck") << "running" << 500000.0 << 20.0 << 20.0 << false << LMStepsColors::bad()
                               << LMStepsColors::bad();
        // Waiting for the user is not counted as being stuck: 500 seconds of silence keep the
        // waiting colour and the sweep, while the same silence in a running phase turns the bar
        // bad.
        QTest::newRow("waiting") << "waiting" << 500000.0 << -1.0 << 32.0 << true << LMStepsColors::wait()
                                 << LMStepsColors::wait();
        QTest::newRow("done") << "done" << 0.0 << 100.0 << 100.0 << false << LMStepsColors::ok()
                              << LMStepsColors::ok();
        QTest::newRow("error") << "error" << 0.0 << -1.0 << 100.0 << false << LMStepsColors::bad()
                               << LMStepsColors::bad();
        QTest::newRow("stopped") << "stopped" << 0.0 << 10.0 << 100.0 << false << LMStepsColors::off()
                                 << LMStepsColors::off();
    }
    void bar() {
        QFETCH(QString, phase);
        QFETCH(double, idle);
        QFETCH(double, percent);
        QFETCH(double, shown);
        QFETCH(bool, sweeps);
        QFETCH(QColor, from);
        QFETCH(QColor, to);
        // A clock of 1'000'000 leaves room to go back: the longest silence, 500000, still puts the
        // last movement at a positive time.
        auto in = running(1'000'000);
        in.state.phase = phase;
        in.state.last = in.now - idle;
        // The table's -1 means no percent, so the optional field is left unset instead of being
        // given a negative number.
        if (percent >= 0) in.state.percent = percent;
        const auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.barPercent, shown);
        QCOMPARE(m.indeterminate, sweeps);
        QCOMPARE(m.barFrom, from);
        QCOMPARE(m.barTo, to);
        QCOMPARE(m.color, from == LMStepsColors::second() ? kAccent : from);
    }

    // Walks one run through three levels of silence. At 0 the dot is live, at 130 seconds it is
    // live and slow, and at 500 seconds it stops being live. The phase text changes with it, and
    // as there are no steps here, no step title can take its place. A done run has no live dot
    // either.
    void dot() {
        auto in = running(1'000'000);
        QVERIFY(LMStepsPanelModel::make(in).dotLive);
        in.state.last = in.now - 130000;
        auto m = LMStepsPanelModel::make(in);
        QVERIFY(m.dotLive && m.dotSlow);
        QCOMPARE(m.phaseText, QStringLiteral("Долго не двигается"));
        in.state.last = in.now - 500000;
        m = LMStepsPanelModel::make(in);
        QVERIFY(!m.dotLive);
        QCOMPARE(m.phaseText, QStringLiteral("Похоже, завис"));
        in.state.phase = "done";
        QVERIFY(!LMStepsPanelModel::make(in).dotLive);
    }

    // Joins the pieces as the header shows them, which also pins that the title itself ends with
    // the " · " separator. The elapsed time is 65000 - 0, or 1:05.
    void header() {
        auto in = running();
        in.title = QStringLiteral("Сборка");
        in.state.phase = "done";
        in.state.ended = 65000;
        in.state.steps = steps(3, 3);
        in.now = in.state.ended.value();
        const auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.title + m.phaseText + "  " + m.counter, QStringLiteral("Сборка · ✓ Готово  3 этапа"));
        QCOMPARE(m.elapsed, QStringLiteral("1:05"));
        // With the end cleared, the time is measured up to now, which was set to the same 65000.
        // The digits therefore stay the same and only the word for "running" is added in front.
        in.state.phase = "running";
        in.state.ended.reset();
        QCOMPARE(LMStepsPanelModel::make(in).elapsed, QStringLiteral("идёт 1:05"));
    }

    void phaseText_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("text");
        QTest::newRow("done") << "done"
                              << "✓ Готово";
        QTest::newRow("error") << "error"
                               << "✗ Ошибка";
        QTest::newRow("stopped") << "stopped"
                                 << "■ Остановлено";
        QTest::newRow("waiting") << "waiting"
                                 << "✋ Ждёт тебя";
        QTest::newRow("running") << "running"
                                 << "Шаг 2";
    }
    // The second of three steps is current in all rows. The running phase borrows that step's
    // title, while the other phases here use fixed texts and ignore it.
    void phaseText() {
        QFETCH(QString, phase);
        QFETCH(QString, text);
        auto in = running();
        in.state.phase = phase;
        in.state.steps = steps(3, 1);
        QCOMPARE(LMStepsPanelModel::make(in).phaseText, text);
    }

    // Rows cover when a banner appears, how its message is put together and which buttons it
    // offers. Durations in the messages come from the idle column: 250000 is 4:10, 500000 is 8:20
    // and 130000 is 2:10. Rows with an empty message leave the buttons and colour at placeholder
    // values, since banner() returns before comparing them.
    void banner_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<double>("idle");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("title"); // empty: no current step
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("actions"); // r, c, s, w
        QTest::addColumn<QString>("message"); // empty: no banner
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QColor>("color");
        // A command that is expected to take long adds an explanation to the message, and the
        // allowed actions add buttons after the waiting one.
        QTest::newRow("slow, long tool")
            << "running" << 250000.0 << "Bash"
            << "Сборка"
            << ""
            << "rsw"
            << "⏳ Долго: этап «Сборка» не двигается уже 4:10 — идёт команда, это может быть долгая сборка."
            << QStringList{"Жду ещё", "Остановить и повторить", "Стоп"} << LMStepsColors::warn();
        QTest::newRow("stuck") << "running" << 500000.0 << ""
                               << ""
                               << ""
                               << ""
                               << "⚠ Похоже, завис: ИИ не двигается уже 8:20." << QStringList{"Жду ещё"}
                               << LMStepsColors::bad();
        // A long tool earns more patience: 130 seconds of silence raises a banner in the "title of
        // 60" row, which has no tool, but none here. At 250 seconds even a long tool gets one.
        QTest::newRow("long tool quiet") << "running" << 130000.0 << "Task"
                                         << ""
                                         << ""
                                         << "rsw"
                                         << "" << QStringList{} << QColor();
        // All four actions are allowed, yet no button is shown, because the answer is given in the
        // card that the message points to.
        QTest::newRow("waiting") << "waiting" << 0.0 << ""
                                 << "x"
                                 << ""
                                 << "rcsw"
                                 << "✋ Ждёт твоего разрешения — ответь в карточке ниже." << QStringList{}
                                 << LMStepsColors::wait();
        // After an error only retrying or continuing can bring up the banner. Stop and wait do not
        // count, so with just those two allowed nothing is shown.
        QTest::newRow("error, no actions") << "error" << 0.0 << ""
                                           << "x"
                                           << ""
                                           << "sw"
                                           << "" << QStringList{} << QColor();
        QTest::newRow("error, continue only")
            << "error" << 0.0 << ""
            << "Тесты"
            << ""
            << "c"
            << "✗ Ошибка на этапе «Тесты»." << QStringList{"Продолжить с этого места"}
            << LMStepsColors::bad();
        // The error's own text takes the place of the step title in the message and gets a closing
        // full stop.
        QTest::newRow("error text") << "error" << 0.0 << ""
                                    << ""
                                    << "нет сети"
                                    << "rc"
                                    << "✗ нет сети." << QStringList{"Повторить", "Продолжить с этого места"}
                                    << LMStepsColors::bad();
        QTest::newRow("stopped") << "stopped" << 0.0 << ""
                                 << "Тесты"
                                 << ""
                                 << "r"
                                 << "■ Остановлено на этапе «Тесты»." << QStringList{"Повторить"}
                                 << LMStepsColors::off();
        // Sixty characters is the longest title shown whole. At 61 the title is cut to 59 plus the
        // ellipsis, so the result is again 60 characters long.
        const QString sixty(60, u'я');
        QTest::newRow("title of 60") << "running" << 130000.0 << "" << sixty << ""
                                     << ""
                                     << "⏳ Долго: этап «" + sixty + "» не двигается уже 2:10."
                                     << QStringList{"Жду ещё"} << LMStepsColors::warn();
        QTest::newRow("title of 61") << "running" << 130000.0 << "" << sixty + "ю"
                                     << ""
                                     << ""
                                     << "⏳ Долго: этап «" + QString(59, u'я') + "…» не двигается уже 2:10."
                                     << QStringList{"Жду ещё"} << LMStepsColors::warn();
        // Line breaks, tabs and repeated spaces in a title each shrink to one space, which keeps
        // the message on one line.
        QTest::newRow("title on lines")
            << "stopped" << 0.0 << ""
            << "a\n  b\tc"
            << ""
            << "r"
            << "■ Остановлено на этапе «a b c»." << QStringList{"Повторить"} << LMStepsColors::off();
    }
    void banner() {
        QFETCH(QString, phase);
        QFETCH(double, idle);
        QFETCH(QString, tool);
        QFETCH(QString, title);
        QFETCH(QString, error);
        QFETCH(QString, actions);
        QFETCH(QString, message);
        QFETCH(QStringList, buttons);
        QFETCH(QColor, color);
        auto in = running(1'000'000);
        in.state.phase = phase;
        in.state.last = in.now - idle;
        in.state.error = error;
        if (!tool.isEmpty()) in.state.activity = LMStepActivity{"a", 0, tool};
        // An empty title leaves the list without steps, so the message has to name the assistant
        // instead. Outside a running phase the single step is marked as failed, which is how the
        // error and stopped messages find the step to name.
        if (!title.isEmpty())
            in.state.steps = {
                LMStep{"p1", title, {}, phase == "running" ? "now" : "error", std::nullopt, std::nullopt}};
        // Each letter stands for one permission, and a letter that is absent switches its flag
        // off.
        in.retry = actions.contains('r');
        in.proceed = actions.contains('c');
        in.stop = actions.contains('s');
        in.wait = actions.contains('w');
        const auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.banner.has_value(), !message.isEmpty());
        // Rows that expect no banner end here, as the lines below read through the optional and
        // need it to hold a value.
        if (!m.banner) return;
        QCOMPARE(m.banner->message, message);
        QCOMPARE(labels(*m.banner), buttons);
        QCOMPARE(m.banner->color, color);
    }

    // The activity line is hidden when it would only repeat the current step's title, as "Шаг 2"
    // does here. A different title shows it with an arrow in front and its own age: 20000 - 15000
    // is 5 seconds. It disappears when the run is done, even though the activity is still in the
    // state.
    void activityLine() {
        auto in = running(20'000);
        in.state.steps = steps(2, 1);
        in.state.activity = LMStepActivity{"Шаг 2", 15'000, ""};
        QVERIFY(!LMStepsPanelModel::make(in).activityShown);
        in.state.activity->title = "Читаю App";
        auto m = LMStepsPanelModel::make(in);
        QVERIFY(m.activityShown);
        QCOMPARE(m.activity, QStringLiteral("↳ Читаю App"));
        QCOMPARE(m.activityTime, QStringLiteral("5 с"));
        in.state.phase = "done";
        QVERIFY(!LMStepsPanelModel::make(in).activityShown);
    }

    // A current step is timed up to now, 10000 - 1000 being 9 seconds, and a done or failed one up
    // to its end. An end before the start gives an empty time, not a negative one. Waiting and
    // skipped steps show no time even when both marks are set. From a minute on the format changes
    // from seconds to minutes and seconds: 65000 becomes 1:05.
    void rows_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("start"); // -1: none
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("time");
        QTest::addColumn<double>("opacity");
        QTest::newRow("now") << "now" << 1000.0 << -1.0 << "9 с" << 1.0;
        QTest::newRow("now without start") << "now" << -1.0 << -1.0 << "" << 1.0;
        QTest::newRow("done") << "done" << 1000.0 << 66000.0 << "1:05" << 0.62;
        QTest::newRow("done backwards") << "done" << 5000.0 << 1000.0 << "" << 0.62;
        QTest::newRow("error") << "error" << 0.0 << 3000.0 << "3 с" << 1.0;
        QTest::newRow("wait") << "wait" << 0.0 << 3000.0 << "" << 0.8;
        QTest::newRow("skip") << "skip" << 0.0 << 3000.0 << "" << 0.62;
    }
    void rows() {
        QFETCH(QString, status);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, time);
        QFETCH(double, opacity);
        auto in = running(10'000);
        LMStep s{"p1", "t", {}, status, std::nullopt, std::nullopt};
        // Zero is a real start time in these rows, so the check is for at least zero and only -1
        // leaves the field unset.
        if (start >= 0) s.start = start;
        if (end >= 0) s.end = end;
        in.state.steps = {s};
        const auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.rows[0].time, time);
        QCOMPARE(m.rows[0].opacity, opacity);
        QCOMPARE(m.rows[0].now, status == "now");
        QCOMPARE(m.rows[0].skipped, status == "skip");
    }

    void log() {
        // Log times are shown in local time, so the zone is fixed to make the result the same on
        // all machines: time 0 is 09:00:00 in Tokyo. The tzset call makes the C library pick up
        // the new value. The setting lasts for the rest of the process, so a time test placed
        // after this one would inherit it.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        auto in = running();
        // Adds 250 entries numbered 163 to 412. The model keeps the newest 200, so the first one
        // left is 412 - 199 = 213. The count in the fold line is the last entry's number, 412, not
        // the 250 held in the state.
        for (qint64 n = 163; n <= 412; ++n)
            in.state.log.push_back(LMStepLog{n, 0, "text", "x"});
        auto m = LMStepsPanelModel::make(in);
        QCOMPARE(m.log.size(), size_t(200));
        QCOMPARE(m.log.front().n, 213);
        QCOMPARE(m.log.back().n, 412);
        QCOMPARE(m.logFold, QStringLiteral("▸ Что делает помощник — журнал (412)"));
        QCOMPARE(m.log.front().time, QStringLiteral("09:00:00"));
        // Opening the log only turns the arrow in the fold line, and an empty log counts as 0
        // because there is no last entry to take a number from.
        in.showLog = true;
        in.state.log.clear();
        QCOMPARE(LMStepsPanelModel::make(in).logFold, QStringLiteral("▾ Что делает помощник — журнал (0)"));
    }
};

// Runs the tests under a core application without a window system, which is enough because the
// model is plain data and QColor needs no GUI application. The moc include after it is required,
// as the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestStepsPanelModel)
#include "TestStepsPanelModel.moc"
