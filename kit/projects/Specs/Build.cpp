/*
 * Turns the gathered tasks, programs, decisions and folder findings into one task card per project
 * folder, sorted for display. build groups the input under normalised folder keys, sorts each
 * folder's tasks oldest first and hands them to spec, which fills the card step by step. The steps
 * depend on each other: the code is needed before notes picks the comments, the timeline is drawn
 * from those comments, and the light settles the percent, the state, the outcome label and the
 * finish date.
 */
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Specs/Builder.h"

#include "kit/projects/Specs/Chars.h"

#include "platform/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A task in review counts as finished here, for the percent and for the outcome's summary alike.
bool isFinished(const QString& status) {
    return status == u"done"_s || status == u"review"_s;
}

bool isActive(const QString& status) {
    return status == u"working"_s || status == u"verify"_s || status == u"needsDecision"_s ||
           status == u"queued"_s;
}

// A fixed guess per status, as a single task has no finer progress; queued, failed or unknown ones
// stand at 0.
qint64 stagePercent(const QString& status) {
    if (status == u"done"_s || status == u"review"_s) return 100;
    if (status == u"working"_s) return 50;
    if (status == u"verify"_s) return 90;
    return 0;
}

// Where a word of a card ends: a blank, or a line end of any kind.
bool endsWord(QChar c) {
    return Text::isBlank(c) || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

// The card's first word, so that a code on a line of its own stands without the line after it.
QString firstWord(const QString& card) {
    // A card that is empty or all blanks gives an empty word, as both positions then stop at its
    // end.
    qsizetype from = 0;
    while (from < card.size() && endsWord(card[from]))
        ++from;
    qsizetype to = from;
    while (to < card.size() && !endsWord(card[to]))
        ++to;
    return card.mid(from, to - from);
}

// The lights that a program's own light may not replace; green and gray give way to it.
bool isStrong(const QString& light) {
    return light == u"blue"_s || light == u"orange"_s || light == u"yellow"_s || light == u"red"_s;
}

// Absent counts as the earliest moment.
bool earlier(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    // Two absent dates are equal, neither earlier than the other, which the sorts need for a
    // consistent order.
    if (!b) return false;
    return !a || *a < *b;
}

// The swapped arguments turn the order round: newest first, undated notes last. Notes of equal
// date keep the order in which they were collected.
void newestFirst(std::vector<LMSpecNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const LMSpecNote& a, const LMSpecNote& b) { return earlier(b.date, a.date); });
}

// Keeps a running maximum; an absent date changes nothing, so `into` stays empty until a real one
// comes.
void latest(std::optional<QDateTime>& into, const std::optional<QDateTime>& date) {
    if (date && (!into || *date > *into)) into = date;
}

void earliest(std::optional<QDateTime>& into, const std::optional<QDateTime>& date) {
    if (date && (!into || *date < *into)) into = date;
}

// "/work/shop//" gives "shop", a path without a slash gives itself, and "/" alone gives an empty
// name.
QString folderName(const QString& dir) {
    QString d = dir;
    while (d.size() > 1 && d.endsWith(u'/'))
        d.chop(1);
    return d.mid(d.lastIndexOf(u'/') + 1);
}

// Matches a leading step mark, so that "P3 · Login" becomes "Login" once it is removed.
const QRegularExpression& stepTag() {
    static const QRegularExpression tag(u"^P\\d+\\s*·\\s*"_s, QRegularExpression::UseUnicodePropertiesOption);
    return tag;
}

// The task card's notes: the first request, the comments that concern it and its short history.
void notes(LMSpec& s, const QString& key, const std::vector<LMSpecTask>& tasks, const LMSpecFiles& files,
           const LMSpecsInput& input) {
    // Tasks come oldest first, so the first one with a text holds the original request.
    for (const LMSpecTask& task : tasks) {
        if (task.text.isEmpty()) continue;
        s.asked = LMSpecNote(task.created, LMSpecsBuilder::clip(task.text, 3000), u"owner"_s);
        break;
    }
    // Words by which a free text is tied to this card. Those under three characters are left out
    // because they would turn up inside unrelated texts: "P1" is dropped, "P12" stays.
    QStringList identity;
    for (const QString& k : {s.code, folderName(s.dir)})
        if (Text::graphemeCount(k) >= 3) identity << k;
    auto concerns = [&](const QString& text) {
        return std::any_of(identity.begin(), identity.end(),
                           [&](const QString& k) { return text.contains(k, Qt::CaseInsensitive); });
    };
    std::vector<LMSpecNote> collected;
    for (size_t i = 0; i < input.decisions.size(); ++i) {
        // The key list may be shorter than the decisions; the rest count as having no key. The
        // test for an empty code below keeps a card without a code from taking every decision
        // without a key.
        const QString decisionKey =
            qsizetype(i) < input.decisionKeys.size() ? input.decisionKeys[qsizetype(i)] : QString();
        const LMSpecNote& d = input.decisions[i];
        if ((!s.code.isEmpty() && s.code == decisionKey) || concerns(d.text)) collected.push_back(d);
    }
    for (const LMSpecNote& n : input.ownerLog)
        if (concerns(n.text)) collected.push_back(n);
    // The stop note has no date, so it sorts behind the dated comments and can fall to the limit
    // of 30.
    if (const auto stop = input.stopped.constFind(key); stop != input.stopped.constEnd())
        collected.emplace_back(std::nullopt, u"Остановлен: "_s + *stop, u"stop"_s);
    for (const LMSpecTask& task : tasks) {
        if (task.question.isEmpty() && task.answer.isEmpty()) continue;
        bool automatic = false;
        // One of these phrases anywhere in the answer, in any letter case, marks the decision as
        // automatic. An empty answer never matches, so a bare question keeps its kind.
        for (const QString& marker : {u"реши сам"_s, u"разрешил"_s, u"доверил"_s, u"думай сам"_s})
            automatic = automatic || task.answer.contains(marker, Qt::CaseInsensitive);
        const QString question = task.question.isEmpty() ? QString() : u"Вопрос: "_s + task.question;
        QString text = question;
        QString kind = u"question"_s;
        if (!task.answer.isEmpty()) {
            if (!question.isEmpty()) text += u'\n';
            text += automatic ? u"Авто-решение «Думай сама»: "_s : u"Ответ: "_s;
            text += LMSpecsBuilder::firstSentence(task.answer, 260);
            kind = u"answer"_s;
        }
        // Set last because it must win over the "answer" kind given just above.
        if (automatic) kind = u"auto"_s;
        collected.emplace_back(task.updated, text, kind);
    }
    for (const LMSpecNote& n : LMSpecsBuilder::decisionsMD(files.decisions))
        collected.push_back(n);
    s.comments = LMSpecsBuilder::dedupe(collected);
    newestFirst(s.comments);
    // Cut only after sorting, so the notes dropped are the oldest and the undated ones.
    if (s.comments.size() > 30) s.comments.resize(30);
}

void timeline(LMSpec& s, const std::vector<LMSpecTask>& tasks, const LMSpecFiles& files) {
    std::vector<LMSpecNote> t;
    for (const LMSpecTask& task : tasks) {
        QString title = task.title;
        title.remove(stepTag());
        title = LMSpecsBuilder::clip(title, 120);
        if (task.created) t.emplace_back(task.created, u"Поставлено: "_s + title, u"task"_s);
        if (task.finished) t.emplace_back(task.finished, u"Сделано: "_s + title, u"task"_s);
    }
    for (const LMSpecCommit& c : files.commits)
        t.emplace_back(c.date, u"Коммит: "_s + c.subject, u"commit"_s);
    if (files.firstCommit) t.emplace_back(files.firstCommit, u"Первый коммит"_s, u"commit"_s);
    // Needs s.comments already filled by notes. Undated comments have no place in a history, and
    // those of kind "commit" are left to the commits added above.
    for (const LMSpecNote& c : s.comments)
        if (c.date && c.kind != u"commit"_s)
            t.emplace_back(c.date, LMSpecsBuilder::oneLine(c.text, 120), c.kind);
    s.timeline = LMSpecsBuilder::dedupe(t);
    newestFirst(s.timeline);
    if (s.timeline.size() > 20) s.timeline.resize(20);
}

} // namespace

// Expects `tasks` sorted by creation, oldest first: front() is read as the first request, and
// loops in which the last match wins pick the newest task.
LMSpec LMSpecsBuilder::spec(const QString& key, const QString& dir, const std::vector<LMSpecTask>& tasks,
                            const std::optional<LMSpecProgram>& program, const LMSpecFiles& files,
                            const LMSpecsInput& input) {
    LMSpec s;
    s.id = key;
    s.dir = dir;
    const QString folder = folderName(dir);
    const QString firstTZ = files.tz.empty() ? QString() : files.tz.front().text;
    const bool stopped = (program && program->stopped) || input.stopped.contains(key);

    // The program's code comes first; without one, a card that starts "P12 Login" gives "P12",
    // while a first word not starting with "P" leaves the code empty.
    s.code = program ? program->code : QString();
    if (s.code.isEmpty()) {
        const QString word = firstWord(files.card);
        if (word.startsWith(u'P')) s.code = word;
    }

    // Each source is tried only while the name is still empty, with the folder name as the last
    // resort. A program name that merely repeats the folder is cleared first, so that a more
    // telling source gets its turn.
    QString name = clean(program ? program->name : QString());
    if (name.compare(folder, Qt::CaseInsensitive) == 0) name.clear();
    if (name.isEmpty()) name = input.registryNames.value(key);
    if (name.isEmpty()) name = titleOfReadme(files.readme);
    if (name.isEmpty()) name = titleOfTZ(firstTZ);
    if (name.isEmpty() && !tasks.empty()) name = nameFromTitle(tasks.front().title);
    if (name.isEmpty()) name = folder;
    // Keeps the part before the first separator: "Shop · step 2" becomes "Shop".
    if (const qsizetype dot = name.indexOf(u" · "_s); dot >= 0) name = name.left(dot);
    s.name = LMSpecsChars::unquoted(name);

    for (const LMSpecText& file : files.tz)
        s.tzFiles << file.name;

    s.understood = understood(files.card, firstTZ);
    if (s.understood.isEmpty() && !tasks.empty()) s.understood = oneLine(tasks.front().text, 180);

    QStringList parts;
    if (!files.card.isEmpty()) parts << files.card;
    // Each file has its own limit besides the one on the whole, so a single long file cannot crowd
    // out the next ones.
    for (const LMSpecText& file : files.tz)
        parts << u"— "_s + file.name + u" —\n"_s + clip(file.text, 3500);
    s.understoodFull = clip(parts.join(u"\n\n"_s), 9000);

    s.tzUpdated = files.tzTouched;

    // Matches numbered items, with or without a checkbox and bold marks: "- [x] **F12a. Export"
    // and "F3: Search" fit, "F12 Export" does not, as a dot, colon or asterisk must follow the
    // number.
    static const QRegularExpression stageLine(u"^(- \\[.\\] )?\\*{0,2}F\\d+[a-z]?[.:*]"_s,
                                              QRegularExpression::UseUnicodePropertiesOption);
    QStringList fns;
    for (const LMSpecText& file : files.tz) {
        for (QString line : file.text.split(u'\n')) {
            if (line.isEmpty()) continue;
            line = LMSpecsChars::trimSpaces(line);
            // Splitting at "\n" leaves the "\r" of a CRLF file at the end of the line.
            if (line.endsWith(u'\r')) line.chop(1);
            if (fns.size() < 60 && stageLine.match(line).hasMatch()) fns << clip(line, 300);
        }
    }
    // Set even when no line matched, so a built card holds an empty list here rather than none.
    s.tzFns = fns;

    // No break: the newest task that names an account wins.
    for (const LMSpecTask& task : tasks)
        if (!task.account.isEmpty()) s.account = task.account;

    notes(s, key, tasks, files, input);

    for (const LMSpecTask& task : tasks) {
        LMSpecStage stage;
        stage.id = task.id;
        stage.title = shortTitle(task.title);
        stage.status = task.status;
        stage.percent = stagePercent(task.status);
        stage.created = task.created;
        stage.finished = task.finished;
        std::optional<qint64> minutes;
        // The measured time is preferred; zero, negative or non-finite values fall through to the
        // dates. The cap keeps the rounded number within qint64, since converting a larger double
        // would be undefined.
        if (task.ms && *task.ms > 0 && std::isfinite(*task.ms))
            minutes = qint64(std::round(std::min(*task.ms / 60000.0, 9.2e18)));
        else if (task.created && task.finished)
            minutes = task.created->secsTo(*task.finished) / 60;
        // Anything under two minutes shows as 1, including a negative span when the finish lies
        // before the creation.
        if (minutes && *minutes < 2) minutes = 1;
        stage.minutes = minutes;
        s.stages.push_back(stage);
    }

    s.steps = program ? program->steps : QStringList();

    // A program's percent is used only if it has steps to count; otherwise the share of finished
    // tasks stands in.
    if (program && program->total >= 1) {
        s.percent = program->percent;
    } else {
        // Postponed tasks leave the total: one done, one queued and one postponed give 1 of 2, so
        // 50. If all are postponed the result is 100, and with no tasks it is 0.
        const auto counted = std::count_if(tasks.begin(), tasks.end(),
                                           [](const LMSpecTask& t) { return t.status != u"postponed"_s; });
        const auto done = std::count_if(tasks.begin(), tasks.end(),
                                        [](const LMSpecTask& t) { return isFinished(t.status); });
        s.percent = counted > 0     ? qint64(std::round(double(done) / double(counted) * 100.0))
                    : tasks.empty() ? 0
                                    : 100;
    }

    QSet<QString> statuses;
    for (const LMSpecTask& task : tasks)
        statuses.insert(task.status);
    // The most pressing status decides for the whole card, so the order of the tests matters: one
    // failed task among done ones gives red, but a queued one beside them gives yellow.
    if (statuses.contains(u"working"_s) || statuses.contains(u"verify"_s))
        s.light = u"blue"_s;
    else if (statuses.contains(u"needsDecision"_s))
        s.light = u"orange"_s;
    else if (statuses.contains(u"queued"_s))
        s.light = u"yellow"_s;
    else if (statuses.contains(u"failed"_s))
        s.light = u"red"_s;
    else if (tasks.empty())
        s.light = u"gray"_s;
    else if (statuses.contains(u"error"_s))
        s.light = u"red"_s;
    else if (statuses.contains(u"done"_s) || statuses.contains(u"review"_s))
        s.light = u"green"_s;
    else
        s.light = u"gray"_s;
    // These three lines must keep their order. The program's light replaces only a green or gray
    // one, a stop overrides both, and whatever is green in the end reads 100 even if the count
    // above gave 80.
    if (!isStrong(s.light) && program && !program->light.isEmpty()) s.light = program->light;
    if (stopped) s.light = u"gray"_s;
    if (s.light == u"green"_s) s.percent = 100;

    const LMSpecTask* active = nullptr;
    // The last match wins, so the state names the newest active task. The pointer stays valid
    // because `tasks` is not changed here.
    for (const LMSpecTask& task : tasks)
        if (isActive(task.status)) active = &task;
    if (stopped)
        s.state = u"остановлен"_s;
    else if (active)
        s.state = label(active->status) + u": "_s + shortTitle(active->title);
    else if (program && !program->stepNow.isEmpty())
        s.state = label(program->nowStatus) + u": "_s + program->stepNow;
    else
        s.state = labelForLight(s.light);

    QStringList taskNotes;
    for (const LMSpecTask& task : tasks)
        taskNotes << task.note;
    s.improved = improved(files.readme + u'\n' + files.otzyv, taskNotes);

    s.outcome.label = stopped ? u"остановлен"_s : labelForLight(s.light);
    s.outcome.review = std::count_if(tasks.begin(), tasks.end(),
                                     [](const LMSpecTask& t) { return t.status == u"review"_s; });
    s.outcome.readme = files.readmePath;
    // The lower of five and the actual count, so the copy never runs past the end of a short list.
    s.outcome.commits.assign(files.commits.begin(),
                             files.commits.begin() + std::min<size_t>(5, files.commits.size()));
    // Goes from the newest task back and passes over finished ones whose note yields no summary,
    // so an older task may supply it.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        if (!isFinished(it->status)) continue;
        // The class name is required: the new variable already hides the method of the same name
        // in its own initialiser.
        const QString summary = LMSpecsBuilder::summary(it->note);
        if (summary.isEmpty()) continue;
        s.outcome.summary = summary;
        break;
    }

    for (const LMSpecTask& task : tasks)
        earliest(s.dates.created, task.created);
    earliest(s.dates.created, files.firstCommit);
    // A task without an update time counts with its finish time. The folder's own change time is
    // used only when neither tasks nor commits gave a date.
    for (const LMSpecTask& task : tasks)
        latest(s.dates.updated, task.updated ? task.updated : task.finished);
    for (const LMSpecCommit& c : files.commits)
        latest(s.dates.updated, c.date);
    if (!s.dates.updated) s.dates.updated = files.touched;
    // A card that is not green keeps no finish date, even if some of its tasks are finished.
    if (s.light == u"green"_s)
        for (const LMSpecTask& task : tasks)
            latest(s.dates.finished, task.finished);

    timeline(s, tasks, files);
    return s;
}

// Sorts by light, then newest update, then name. Lights outside the list share position 9, so
// green and gray cards mix by date, after all the strong ones; cards without a date come last in
// their group.
bool LMSpecsBuilder::order(const LMSpec& a, const LMSpec& b) {
    auto position = [](const QString& light) {
        static const QStringList strong{u"blue"_s, u"orange"_s, u"yellow"_s, u"red"_s};
        const qsizetype at = strong.indexOf(light);
        return at < 0 ? 9 : int(at);
    };
    const int pa = position(a.light), pb = position(b.light);
    if (pa != pb) return pa < pb;
    if (a.dates.updated != b.dates.updated) return earlier(b.dates.updated, a.dates.updated);
    return a.name < b.name;
}

std::vector<LMSpec> LMSpecsBuilder::build(const LMSpecsInput& input) {
    QHash<QString, QString> folders;
    QStringList keys;
    // Registers a folder once under its normalised key. The first path seen gives the card its
    // `dir`, so the order of the loops below decides whose spelling is kept; a path that
    // projectDir does not resolve adds nothing.
    auto enter = [&](const QString& path) -> std::optional<QString> {
        const std::optional<QString> dir = projectDir(path, input.root);
        if (!dir) return std::nullopt;
        const QString key = LMQueueLive::norm(*dir);
        if (!folders.contains(key)) {
            folders.insert(key, *dir);
            keys << key;
        }
        return key;
    };
    for (const LMSpecProgram& p : input.programs)
        enter(p.dir);
    // A scanned folder earns a card of its own only with a `tz` file; its other findings are still
    // used if another source enters it.
    for (auto it = input.files.constBegin(); it != input.files.constEnd(); ++it)
        if (!it->tz.empty()) enter(it.key());
    for (const LMSpecTask& t : input.tasks)
        enter(t.dir);
    for (const QString& path : input.registry)
        enter(path);

    // Resolves and normalises just as `enter` does, so that each task lands under the key of its
    // card.
    QHash<QString, std::vector<LMSpecTask>> tasks;
    for (const LMSpecTask& t : input.tasks)
        if (const std::optional<QString> dir = projectDir(t.dir, input.root))
            tasks[LMQueueLive::norm(*dir)].push_back(t);
    QHash<QString, LMSpecProgram> programs;
    for (const LMSpecProgram& p : input.programs) {
        const std::optional<QString> dir = projectDir(p.dir, input.root);
        if (!dir) continue;
        const QString key = LMQueueLive::norm(*dir);
        // With several programs in one folder, the last one with a code wins; one without a code
        // only fills an empty place. Codes "", "P4", "" leave "P4".
        if (!programs.contains(key) || !p.code.isEmpty()) programs.insert(key, p);
    }
    QHash<QString, LMSpecFiles> files;
    for (auto it = input.files.constBegin(); it != input.files.constEnd(); ++it)
        files.insert(LMQueueLive::norm(it.key()), *it);

    std::vector<LMSpec> out;
    for (const QString& key : keys) {
        std::vector<LMSpecTask> list = tasks.value(key);
        // Gives the order that spec relies on. Tasks without a creation date go first, and ties
        // keep the order of the input.
        std::stable_sort(list.begin(), list.end(), [](const LMSpecTask& a, const LMSpecTask& b) {
            return earlier(a.created, b.created);
        });
        // A folder without a program passes none, and one without scan findings gets a default,
        // empty LMSpecFiles from value().
        const auto program = programs.constFind(key);
        out.push_back(spec(key, folders.value(key), list,
                           program == programs.constEnd() ? std::nullopt : std::optional(*program),
                           files.value(key), input));
    }
    std::stable_sort(out.begin(), out.end(), order);
    return out;
}
