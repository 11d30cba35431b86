/*
 * Turns a run's state and a few view settings into plain values for the panel to draw: texts,
 * colours, rows, banner and log lines. make() does the work and holds nothing between calls, so
 * the same input gives the same model. It settles finality, stall, colour and current step first,
 * because the later parts build on them. A stall takes precedence over the phase in the colour,
 * the bar and the banner. Times are milliseconds since the epoch, and the caller supplies the
 * present one.
 */
#include "kit/basics/Strings.h"
#include "kit/gateway/Steps/Text.h"
#include "kit/gateway/StepsPanelModel.h"

#include <QDateTime>

#include <algorithm>

namespace {

QString stepsWord(qint64 n) {
    return LMSteps::plural(n, QStringLiteral("этап"), QStringLiteral("этапа"), QStringLiteral("этапов"));
}

// A step title as a banner quotes it: on one line, at most 60 characters.
QString quoted(const QString& title) {
    const QString line = LMSteps::one(title);
    // 61 characters become 59 and the ellipsis, 60 in all.
    if (LMStepsText::length(line) > 60) return LMStepsText::first(line, 59) + QStringLiteral("…");
    return line;
}

// Compares ids because the current step is a separate copy, not a pointer into the list.
std::optional<int> indexOf(const std::vector<LMStep>& steps, const std::optional<LMStep>& current) {
    if (!current) return std::nullopt;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].id == current->id) return static_cast<int>(i);
    return std::nullopt;
}

QString stepTime(const LMStep& step, double now) {
    if (step.status == QLatin1String("now") && step.start) return LMSteps::fmtDur(now - *step.start);
    // A finished step whose end is not after its start shows no time, rather than a zero or
    // negative one.
    if ((step.status == QLatin1String("done") || step.status == QLatin1String("error")) && step.start &&
        step.end && *step.start < *step.end)
        return LMSteps::fmtDur(*step.end - *step.start);
    return {};
}

} // namespace

namespace LMStepsColors {
QColor ok() {
    return QColor::fromRgbF(0.18f, 0.72f, 0.47f);
}
QColor warn() {
    return QColor::fromRgbF(0.89f, 0.63f, 0);
}
QColor bad() {
    return QColor::fromRgbF(0.9f, 0.28f, 0.3f);
}
QColor wait() {
    return QColor::fromRgbF(0.94f, 0.5f, 0.16f);
}
QColor off() {
    return QColor::fromRgbF(0.54f, 0.56f, 0.6f);
}
QColor second() {
    return QColor::fromRgbF(0.25f, 0.78f, 0.95f);
}
QColor phase(const QString& phase, const QColor& accent) {
    if (phase == QLatin1String("done")) return ok();
    if (phase == QLatin1String("error")) return bad();
    if (phase == QLatin1String("stopped")) return off();
    if (phase == QLatin1String("waiting")) return wait();
    return accent;
}
} // namespace LMStepsColors

// Picks which m of n steps to show, as first index and count, with two steps of context before c
// where possible. For n = 10 and m = 4, c = 5 gives 3 to 6, while c = 9 gives 6 to 9, held back by
// n - m so the window stays full. With n = 3 and m = 5, n - m is negative, so it starts at 0 and
// shows 3.
std::pair<int, int> LMStepsPanelModel::window(int n, int m, std::optional<int> c) {
    m = std::max(m, 0); // a negative count shows nothing, like 0
    const int at = c ? *c : std::max(n - 1, 0);
    const int start = std::max(0, std::min(n - m, at - 2));
    return {start, std::min(m, n - start)};
}

QString LMStepsPanelModel::hms(double t) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t), Qt::LocalTime)
        .toString(QStringLiteral("HH:mm:ss"));
}

// The order is the precedence: an ended or waiting run says so even if a stall was passed in, and
// the step's title comes last.
QString LMStepsPanelModel::phaseOf(const LMStepsState& s, const std::optional<LMSteps::Stall>& stall,
                                   const std::optional<LMStep>& current) {
    if (s.phase == QLatin1String("done")) return QStringLiteral("✓ Готово");
    if (s.phase == QLatin1String("error")) return QStringLiteral("✗ Ошибка");
    if (s.phase == QLatin1String("stopped")) return QStringLiteral("■ Остановлено");
    if (s.phase == QLatin1String("waiting")) return QStringLiteral("✋ Ждёт тебя");
    if (stall)
        return stall->level == QLatin1String("stuck") ? QStringLiteral("Похоже, завис")
                                                      : QStringLiteral("Долго не двигается");
    if (!current) return QStringLiteral("Разбираюсь в задаче");
    return current->title;
}

// Steps of the "auto" source have no known total, so they read "этап 3", while a plan reads "этап
// 2 из 5". If no current step is found, a plan shows how many are done and "auto" shows the number
// of steps.
QString LMStepsPanelModel::counterOf(const LMStepsState& s, const std::optional<LMStep>& current) {
    const auto n = static_cast<qint64>(s.steps.size());
    if (s.phase == QLatin1String("done")) return QStringLiteral("%1 ").arg(n) + stepsWord(n);
    if (s.phase == QLatin1String("error") || s.phase == QLatin1String("stopped") || n == 0) return {};
    const std::optional<int> at = indexOf(s.steps, current);
    if (s.source == QLatin1String("auto")) return QStringLiteral("этап %1").arg(at ? *at + 1 : n);
    const qint64 shown = at ? *at + 1 : std::count_if(s.steps.begin(), s.steps.end(), [](const LMStep& step) {
        return step.status == QLatin1String("done");
    });
    return QStringLiteral("этап %1 из %2").arg(shown).arg(n);
}

LMStepsPanelModel LMStepsPanelModel::make(const Input& in) {
    const LMStepsState& s = in.state;
    LMStepsPanelModel m;
    m.final = !s.running();
    m.stall = LMSteps::stallOf(s, in.now, in.snoozed);
    m.color = m.stall
                  ? (m.stall->level == QLatin1String("stuck") ? LMStepsColors::bad() : LMStepsColors::warn())
                  : LMStepsColors::phase(s.phase, in.accent);
    m.current = s.current();

    // Any stall slows the dot, but only a stuck one stops it.
    m.dotLive = !m.final && !(m.stall && m.stall->level == QLatin1String("stuck"));
    m.dotSlow = m.stall.has_value();
    if (in.title) m.title = *in.title + QStringLiteral(" · ");
    m.phaseText = phaseOf(s, m.stall, m.current);
    m.counter = counterOf(s, m.current);
    if (s.percent) m.percent = LMSteps::fmtPercent(s.percent);
    // Once the run has an end, the elapsed time stands still; a run without a start yet counts
    // from now and shows zero.
    const double end = s.ended.value_or(in.now);
    const double start = s.started.value_or(in.now);
    m.elapsed = (m.final ? QString() : QStringLiteral("идёт ")) + LMSteps::fmtDur(end - start);

    // A final run fills the bar even after an error, where the colour tells the difference.
    m.barPercent = m.final ? 100 : s.percent.value_or(32);
    // A stall stops the endless motion, so the bar then rests at the fallback value above in the
    // stall's colour.
    m.indeterminate = !m.final && !s.percent && !m.stall;
    if (s.phase == QLatin1String("done"))
        m.barFrom = m.barTo = LMStepsColors::ok();
    else if (m.stall || s.phase == QLatin1String("error") || s.phase == QLatin1String("stopped") ||
             s.phase == QLatin1String("waiting"))
        m.barFrom = m.barTo = m.color;
    else {
        m.barFrom = in.accent;
        m.barTo = LMStepsColors::second();
    }

    const int n = static_cast<int>(s.steps.size());
    const auto [first, count] = window(n, in.maxSteps, indexOf(s.steps, m.current));
    // before, count and after add up to n: 10 steps with the window 3 to 6 leave 3 above and 3
    // below.
    m.before = first;
    m.after = n - first - count;
    if (m.before > 0)
        m.beforeLine =
            LM::hostText("… ещё %1 %2")
                .arg(m.before)
                .arg(LMSteps::plural(m.before, QStringLiteral("этап готов"), QStringLiteral("этапа готово"),
                                     QStringLiteral("этапов готово")));
    if (m.after > 0) m.afterLine = LM::hostText("… впереди ещё %1").arg(m.after);
    const auto row = [&](const LMStep& step) {
        Row r;
        r.step = step;
        r.time = stepTime(step, in.now);
        r.now = step.status == QLatin1String("now");
        r.skipped = step.status == QLatin1String("skip");
        r.opacity = step.status == QLatin1String("done") || r.skipped ? 0.62
                    : step.status == QLatin1String("wait")            ? 0.8
                                                                      : 1;
        return r;
    };
    for (int i = first; i < first + count; ++i)
        m.rows.push_back(row(s.steps[static_cast<size_t>(i)]));
    // A running task without steps still gets one row. Its id "_" differs from the tracker's s1 or
    // p1, so the first real step does not take over this row.
    if (s.steps.empty() && !m.final)
        m.rows.push_back(row(LMStep{QStringLiteral("_"),
                                    QStringLiteral("Разбираюсь в задаче"),
                                    {},
                                    QStringLiteral("now"),
                                    s.started,
                                    {}}));

    // The line is hidden when it would only repeat the current step's title; its texts are filled
    // in regardless.
    m.activityShown = !m.final && s.activity && (!m.current || s.activity->title != m.current->title);
    if (s.activity) {
        m.activity = QStringLiteral("↳ ") + s.activity->title;
        m.activityTime = LMSteps::fmtDur(in.now - s.activity->start);
    }

    // Reads m.current without a check, so it may be called only where m.current has been tested.
    const auto subjectTitle = [&] { return quoted(m.current->title); };
    if (m.stall) {
        const bool stuck = m.stall->level == QLatin1String("stuck");
        Banner b{stuck ? LMStepsColors::bad() : LMStepsColors::warn(), {}, {}};
        b.message = (stuck ? QStringLiteral("⚠ Похоже, завис: ") : QStringLiteral("⏳ Долго: ")) +
                    (m.current ? QStringLiteral("этап «") + subjectTitle() + QStringLiteral("»")
                               : QStringLiteral("ИИ")) +
                    QStringLiteral(" не двигается уже ") + LMSteps::fmtDur(m.stall->idle) +
                    (s.activity && LMSteps::longTools().contains(s.activity->tool)
                         ? QStringLiteral(" — идёт команда, это может быть долгая сборка.")
                         : QStringLiteral("."));
        // Waiting longer is offered at each stall, the other two only if the caller gave an action
        // for them.
        b.buttons.push_back({Action::wait, LM::hostText("Жду ещё"), false});
        if (in.retry)
            b.buttons.push_back({Action::stopAndRetry, LM::hostText("Остановить и повторить"), true});
        if (in.stop) b.buttons.push_back({Action::stop, LM::hostText("Стоп"), false});
        m.banner = b;
    } else if (s.phase == QLatin1String("waiting")) {
        m.banner = Banner{
            LMStepsColors::wait(), QStringLiteral("✋ Ждёт твоего разрешения — ответь в карточке ниже."), {}};
    } else if ((s.phase == QLatin1String("error") || s.phase == QLatin1String("stopped")) &&
               (in.retry || in.proceed)) {
        // A failed or stopped run reaches this banner only with a retry or proceed action; without
        // either, the header alone reports the end.
        const bool error = s.phase == QLatin1String("error");
        Banner b{error ? LMStepsColors::bad() : LMStepsColors::off(), {}, {}};
        b.message = error ? QStringLiteral("✗ ") + (s.error.isEmpty() ? QStringLiteral("Ошибка") : s.error)
                          : QStringLiteral("■ Остановлено");
        b.message += m.current ? QStringLiteral(" на этапе «") + subjectTitle() + QStringLiteral("».")
                               : QStringLiteral(".");
        if (in.retry) b.buttons.push_back({Action::retry, LM::hostText("Повторить"), true});
        if (in.proceed)
            b.buttons.push_back({Action::proceed, LM::hostText("Продолжить с этого места"), false});
        m.banner = b;
    }

    constexpr size_t kShownLines = 200;
    // Drops the oldest lines first: of 300 lines the first 100 are left out.
    const size_t skip = s.log.size() > kShownLines ? s.log.size() - kShownLines : 0;
    for (size_t i = skip; i < s.log.size(); ++i) {
        const LMStepLog& l = s.log[i];
        m.log.push_back(Line{l.n, hms(l.t), l.kind, l.text});
    }
    // This is the last line's number, not the count of lines held, so the heading goes on counting
    // after old lines have been dropped.
    m.lastN = s.log.empty() ? 0 : s.log.back().n;
    m.logFold = (in.showLog ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) +
                QStringLiteral("Что делает помощник — журнал (%1)").arg(m.lastN);
    return m;
}
