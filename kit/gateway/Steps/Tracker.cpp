#include "kit/gateway/Steps.h"
#include "kit/gateway/Steps/Text.h"

namespace {

constexpr qsizetype kLogLines = 300;
constexpr qsizetype kLineLength = 600;

} // namespace

// Returns whether a line was added. Blank text is turned away before logSeq moves, so it leaves no
// gap in the numbers.
bool LMSteps::logPush(const QString& kind, const QString& text, double t) {
    if (text.trimmed().isEmpty()) return false;
    ++logSeq;
    // Kept as given, so that streamed pieces keep their blanks; the snapshot trims.
    log.push_back(LMStepLog{logSeq, t, kind, LMStepsText::last(text, kLineLength)});
    if (static_cast<qsizetype>(log.size()) > kLogLines)
        log.erase(log.begin(), log.begin() + (static_cast<qsizetype>(log.size()) - kLogLines));
    return true;
}

// Gives an empty list its first step, dated back to the start of the run when that is known, so
// that the time before the first action belongs to a step too.
void LMSteps::thinkFirst(double t) {
    if (!autos.empty()) return;
    ++seq;
    autos.push_back(Auto{QStringLiteral("s%1").arg(seq),
                         QStringLiteral("think"),
                         QStringLiteral("Разбираюсь в задаче"),
                         {},
                         QStringLiteral("now"),
                         started.value_or(t),
                         std::nullopt,
                         std::nullopt});
}

// Returns the id of the step the item went to. Work of the last step's group joins that step if
// merge() lists the group; otherwise the running steps are closed and a new one opens.
QString LMSteps::autoStep(const QString& group, const QString& title, const QString& item, double t) {
    if (!autos.empty() && autos.back().group == group && merge().contains(group)) {
        Auto& step = autos.back();
        // A bash item is added even when it is already listed; in other groups a repeat is
        // dropped.
        if (!item.isEmpty() && (group == QLatin1String("bash") || !step.items.contains(item)))
            step.items.append(item);
        // A finished step that gets more work runs again: its end has to go, but its start stays,
        // so its time covers the pause as well.
        if (step.status != QLatin1String("now")) {
            step.status = QStringLiteral("now");
            step.end.reset();
        }
        return step.id;
    }
    closeAuto(t);
    ++seq;
    Auto step{QStringLiteral("s%1").arg(seq),
              group,
              title,
              item.isEmpty() ? QStringList() : QStringList{item},
              QStringLiteral("now"),
              t,
              std::nullopt,
              std::nullopt};
    autos.push_back(step);
    return step.id;
}

void LMSteps::closeAuto(double t) {
    for (Auto& step : autos) {
        if (step.status != QLatin1String("now")) continue;
        step.status = QStringLiteral("done");
        // With start 1000, res 4000 and t 9000 the step ends at 4000; with res 500, which is
        // before the start, it ends at 9000.
        step.end = step.res && *step.res >= step.start ? *step.res : t;
    }
}

// Replaces the whole plan but carries the times over by lower-cased title, since the ids p1, p2
// only follow position. An item "now" at 1000 and "done" at 5000 gets 1000 to 5000, and a call at
// 9000 with it still done changes nothing. Items with equal titles share one entry.
void LMSteps::setPlan(const QString& from, const std::vector<PlanItem>& items, double t) {
    source = from;
    std::vector<LMStep> steps;
    int i = 0;
    for (const PlanItem& item : items) {
        ++i;
        const QString key = item.title.toLower();
        const Times known = planT.value(key);
        Times times;
        if (item.status == QLatin1String("now"))
            times = {known.first ? known.first : t, std::nullopt};
        else if (item.status == QLatin1String("done"))
            times = {known.first ? known.first : t, known.second ? known.second : t};
        else
            times = {known.first, std::nullopt};
        planT.insert(key, times);
        steps.push_back(LMStep{QStringLiteral("p%1").arg(i), item.title, item.detail, item.status,
                               times.first, times.second});
    }
    plan = std::move(steps);
}

void LMSteps::fromTodos(const std::vector<QJsonObject>& todos, double t) {
    std::vector<PlanItem> items;
    int i = 0;
    for (const QJsonObject& todo : todos) {
        ++i;
        QString title;
        // The first key that exists decides, even when its text is empty; the title then falls
        // back to the item's number.
        for (const char* key : {"content", "subject", "activeForm"}) {
            const auto it = todo.constFind(QLatin1String(key));
            if (it == todo.constEnd()) continue;
            title = one(*it);
            break;
        }
        if (title.isEmpty()) title = QStringLiteral("Шаг %1").arg(i);
        const QString status = todo.value(QLatin1String("status")).toString();
        PlanItem item{title, QStringLiteral("wait"), QString()};
        if (status == QLatin1String("completed"))
            item.status = QStringLiteral("done");
        else if (status == QLatin1String("in_progress")) {
            item.status = QStringLiteral("now");
            const QString active = one(todo.value(QLatin1String("activeForm")));
            if (!active.isEmpty() && active != title) item.detail = active;
        }
        items.push_back(item);
    }
    setPlan(QStringLiteral("plan"), items, t);
}

// Makes a full plan out of "stage k of n". After 1 of 3 "A" and then 2 of 3 "B", it holds A done,
// B now and "Этап 3" waiting.
void LMSteps::fromMark(int k, int n, const QString& title, double t) {
    if (source == QLatin1String("plan")) return;
    // Old titles are reused only if they came from marks with the same n, which also keeps
    // (*plan)[j - 1] within bounds.
    const bool previous = source == QLatin1String("marks") && plan && static_cast<int>(plan->size()) == n;
    std::vector<PlanItem> items;
    for (int j = 1; j <= n; ++j) {
        const QString numbered = QStringLiteral("Этап %1").arg(j);
        if (j < k)
            items.push_back({previous ? (*plan)[j - 1].title : numbered, QStringLiteral("done"), {}});
        else if (j == k)
            items.push_back({title, QStringLiteral("now"), {}});
        else {
            // When k moves back, a later stage that had been reached keeps its title, and with it
            // the times that setPlan() finds by title.
            const bool kept = previous && (*plan)[j - 1].status != QLatin1String("wait");
            items.push_back({kept ? (*plan)[j - 1].title : numbered, QStringLiteral("wait"), {}});
        }
    }
    setPlan(QStringLiteral("marks"), items, t);
}

void LMSteps::scanMarks(const QString& text, double t) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = markRE().match(line);
        if (!m.hasMatch()) continue;
        bool okK = false;
        bool okN = false;
        const int k = m.captured(1).toInt(&okK);
        const int n = m.captured(2).toInt(&okN);
        // toInt() fails on a number too large for an int, and such a line is passed over like one
        // with k outside 1 to n.
        if (!okK || !okN || k < 1 || n < k) continue;
        QString title = one(m.captured(3));
        if (LMStepsText::length(title) > 90) title = LMStepsText::first(title, 89) + QStringLiteral("…");
        const QString head = LMStepsText::first(title, 1);
        // The first character may take several UTF-16 units, so the rest begins at head.size() and
        // not at 1.
        title = head.toUpper() + title.mid(head.size());
        fromMark(k, n, title, t);
    }
}

void LMSteps::end(const QString& to, const QString& err, std::optional<double> at) {
    if (LMStepsState::isFinalPhase(phase)) return;
    const double t = at ? *at : nowMs();
    // A run that ends before anything started it gets a duration of 0 instead of an unknown one.
    if (!started) started = t;
    if (!last || *last <= t) last = t;
    phase = to;
    ended = t;
    const QString e = one(err);
    error = LMStepsText::length(e) > 300 ? LMStepsText::first(e, 299) + QStringLiteral("…") : e;
    activity.reset();
    open.clear();
    openOrder.clear();
    waiting = false;
    if (to == QLatin1String("done")) {
        closeAuto(t);
        // A good end finishes the running stages and skips those never begun; a bad end, further
        // down, turns the running ones to error and leaves the others as they are.
        if (plan)
            for (LMStep& s : *plan) {
                if (s.status == QLatin1String("now")) {
                    s.status = QStringLiteral("done");
                    s.end = t;
                } else if (s.status == QLatin1String("wait"))
                    s.status = QStringLiteral("skip");
            }
        logPush(QStringLiteral("ok"), QStringLiteral("■ Готово"), t);
        return;
    }
    for (Auto& a : autos)
        if (a.status == QLatin1String("now")) {
            a.status = QStringLiteral("error");
            a.end = t;
        }
    if (plan)
        for (LMStep& s : *plan)
            if (s.status == QLatin1String("now")) {
                s.status = QStringLiteral("error");
                s.end = t;
            }
    if (to == QLatin1String("stopped"))
        logPush(QStringLiteral("err"), QStringLiteral("■ Остановлено"), t);
    else
        logPush(QStringLiteral("err"),
                QStringLiteral("✗ ") + (error.isEmpty() ? QStringLiteral("Ошибка") : error), t);
}

void LMSteps::finish(bool ok, const QString& err, std::optional<double> at) {
    end(ok ? QStringLiteral("done") : QStringLiteral("error"), err, at);
}

void LMSteps::stop(std::optional<double> at) {
    end(QStringLiteral("stopped"), QString(), at);
}

void LMSteps::fail(const QString& err, std::optional<double> at) {
    end(QStringLiteral("error"), err, at);
}

void LMSteps::wait(std::optional<double> at) {
    snooze = at ? *at : nowMs();
}

bool LMSteps::running() const {
    return !LMStepsState::isFinalPhase(phase);
}

LMStepsState LMSteps::state() const {
    LMStepsState s;
    s.source = source;
    s.started = started;
    s.last = last;
    s.ended = ended;
    s.error = error;
    s.snooze = snooze;
    s.activity = activity;
    for (const LMStepLog& line : log) {
        LMStepLog trimmed = line;
        trimmed.text = line.text.trimmed();
        // The whole text was not blank when pushed, but the last 600 characters kept of it may be.
        if (!trimmed.text.isEmpty()) s.log.push_back(trimmed);
    }
    const bool fromPlan = source != QLatin1String("auto") && plan;
    if (fromPlan)
        s.steps = *plan;
    else
        for (const Auto& a : autos) {
            const auto [title, detail] = autoTitle(a);
            s.steps.push_back(LMStep{a.id, title, detail, a.status, a.start, a.end});
        }
    if (phase == QLatin1String("done"))
        s.percent = 100;
    else if (fromPlan && !plan->empty()) {
        qint64 done = 0;
        // Skipped stages count neither way. One done of three counted gives 10000 / 3 = 3333, so
        // 33.33; if all are skipped, percent stays unset.
        qint64 counted = 0;
        for (const LMStep& step : *plan) {
            if (step.status == QLatin1String("skip")) continue;
            ++counted;
            if (step.status == QLatin1String("done")) ++done;
        }
        // In whole hundredths, so that 57 of 100 reads 57 and not 56.99.
        if (counted > 0) s.percent = static_cast<double>(done * 10000 / counted) / 100;
    }
    s.phase = waiting && !LMStepsState::isFinalPhase(phase) ? QStringLiteral("waiting") : phase;
    return s;
}
