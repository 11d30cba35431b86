/*
 * Holds the rules that need no tracker object: shortening text, naming tool calls, reading event
 * times, judging idleness and phrasing a run for display. Raw JSON values pass through one, which
 * squeezes whitespace, and cut, which limits length, on their way into the titles of toolInfo;
 * autoTitle later words a whole step from its collected items. For display, stallOf and summary
 * work on a state snapshot and take the time as an argument. Lengths are counted in graphemes, so
 * that a cut doesn't split a visible character.
 */
#include "kit/components/Busy.h"
#include "kit/gateway/Steps.h"
#include "kit/gateway/Steps/Text.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Text.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace LMStepsText {

qsizetype length(const QString& text) {
    return Text::graphemeCount(text);
}

// Stops at the n-th boundary after the start: with "abc" and 2 the boundaries are 1 and 2, so
// left(2) gives "ab". A shorter text runs out of boundaries and is returned whole.
QString first(const QString& text, qsizetype n) {
    if (n <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        if (++count == n) return text.left(finder.position());
    return text;
}

QString last(const QString& text, qsizetype n) {
    if (n <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype count = 0;
    while (finder.toPreviousBoundary() >= 0)
        if (++count == n) return text.mid(finder.position());
    return text;
}

} // namespace LMStepsText

namespace {

QString textOf(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

// The value of the first of `keys` that the input has, whatever its value.
QJsonValue firstPresent(const QJsonObject& input, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = input.constFind(QLatin1String(key));
        if (it != input.constEnd()) return *it;
    }
    return {};
}

QString host(const QJsonValue& url) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    QString rest = textOf(url);
    rest.remove(scheme);
    const QStringList pieces = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

bool oneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

} // namespace

const QSet<QString>& LMSteps::merge() {
    static const QSet<QString> groups{QStringLiteral("read"), QStringLiteral("edit"), QStringLiteral("web"),
                                      QStringLiteral("bash")};
    return groups;
}

// stallOf matches these names against the activity's tool and allows such calls more idle time
// before it reports a stall.
const QSet<QString>& LMSteps::longTools() {
    static const QSet<QString> tools{QStringLiteral("Bash"),     QStringLiteral("Task"),
                                     QStringLiteral("Agent"),    QStringLiteral("BashOutput"),
                                     QStringLiteral("Monitor"),  QStringLiteral("WebFetch"),
                                     QStringLiteral("WebSearch")};
    return tools;
}

const QRegularExpression& LMSteps::markRE() {
    // Captures the step's number, the total and the title: "**Этап 2/5: Тесты**" gives 2, 5 and
    // "Тесты", as the lazy title group leaves the closing asterisks to the tail. The Unicode
    // option lets \d and \s match beyond ASCII. There is no multiline option, so a longer text has
    // to be matched line by line.
    static const QRegularExpression re(
        QStringLiteral("^[\\s>*_#▶➤•-]*(?:этап|шаг|step)\\s+(\\d{1,2})\\s*(?:/|из|of)\\s*(\\d{1,2})\\s*"
                       "[:.—–-]+\\s*(.+?)[\\s*_]*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

double LMSteps::nowMs() {
    return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch());
}

QString LMSteps::base(const QJsonValue& value) {
    const QString text = textOf(value);
    // Skipping empty parts makes "src/kit/" give "kit"; a text of slashes alone has no parts and
    // is returned as it is.
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? text : pieces.last();
}

QString LMSteps::one(const QJsonValue& value) {
    const QString text = textOf(value);
    QString out;
    out.reserve(text.size());
    bool gap = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // A gap is only remembered here and written before the next visible character, so
            // blanks at either end vanish: "  a   b " becomes "a b".
            gap = !out.isEmpty();
            continue;
        }
        if (gap) out += QLatin1Char(' ');
        gap = false;
        out += c;
    }
    return out;
}

QString LMSteps::cut(const QJsonValue& value, qsizetype n) {
    const QString s = one(value);
    if (LMStepsText::length(s) <= n) return s;
    // The ellipsis counts towards n: "abcdefg" cut to 5 is "abcd…".
    return LMStepsText::first(s, std::max<qsizetype>(n - 1, 0)) + QStringLiteral("…");
}

// The group, title and item go on to autoStep, while act is what the activity and the log show for
// this one call.
std::optional<LMSteps::ToolInfo> LMSteps::toolInfo(const QString& name, const QJsonObject& input) {
    const auto file = [&] { return base(firstPresent(input, {"file_path", "notebook_path", "path"})); };
    if (oneOf(name, {"Read", "NotebookRead"})) {
        const QString item = file();
        return ToolInfo{QStringLiteral("read"), QStringLiteral("Изучаю код"), item,
                        QStringLiteral("Читаю ") + item};
    }
    if (oneOf(name, {"Grep", "Glob", "LS", "ToolSearch"})) {
        const QString item = cut(firstPresent(input, {"pattern", "query", "path"}), 40);
        return ToolInfo{QStringLiteral("read"), QStringLiteral("Изучаю код"), item,
                        QStringLiteral("Ищу ") + item};
    }
    if (oneOf(name, {"Write", "Edit", "MultiEdit", "NotebookEdit"})) {
        const QString item = file();
        const QString verb =
            name == QLatin1String("Write") ? QStringLiteral("Пишу ") : QStringLiteral("Правлю ");
        return ToolInfo{QStringLiteral("edit"), QStringLiteral("Правлю файлы"), item, verb + item};
    }
    if (name == QLatin1String("Bash")) {
        const QString item = cut(firstPresent(input, {"description", "command"}), 70);
        return ToolInfo{QStringLiteral("bash"), QStringLiteral("Команды"), item,
                        QStringLiteral("Команда: ") + item};
    }
    if (oneOf(name, {"BashOutput", "Monitor"}))
        return ToolInfo{QStringLiteral("wait"), QStringLiteral("Жду фоновую команду"), QString(),
                        QStringLiteral("Жду фоновую команду")};
    if (oneOf(name, {"Task", "Agent"})) {
        const QString title =
            QStringLiteral("Помощник: ") + cut(firstPresent(input, {"description", "prompt"}), 60);
        return ToolInfo{QStringLiteral("task"), title, QString(), title};
    }
    if (oneOf(name, {"WebSearch", "WebFetch"})) {
        const auto query = input.constFind(QLatin1String("query"));
        const QString item =
            cut(query != input.constEnd() ? *query : QJsonValue(host(input.value(QLatin1String("url")))), 50);
        return ToolInfo{QStringLiteral("web"), QStringLiteral("Ищу в интернете"), item,
                        QStringLiteral("Интернет: ") + item};
    }
    // These tools make no step of their own: assistant turns the first three into a plan and skips
    // the other two.
    if (oneOf(name, {"TodoWrite", "TaskCreate", "TaskUpdate", "TaskList", "TaskGet"})) return std::nullopt;
    QString title = name;
    // The prefix has to go first: "mcp__files__read" becomes "files · read", whereas replacing the
    // double underscores first would leave no prefix to find. The group keeps the full name, so
    // different tools stay apart.
    title.remove(QStringLiteral("mcp__"));
    title.replace(QStringLiteral("__"), QStringLiteral(" · "));
    return ToolInfo{QStringLiteral("other:") + name, title, QString(), title};
}

namespace {

// A fraction of a second cut to its milliseconds, which is all the tracker keeps: assistants write six
// or nine digits.
QString toMilliseconds(const QString& stamp) {
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; the fraction's dot follows.
    constexpr qsizetype dot = 19;
    if (stamp.size() <= dot || stamp.at(dot) != QLatin1Char('.')) return stamp;
    qsizetype end = dot + 1;
    while (end < stamp.size() && stamp.at(end) >= QLatin1Char('0') && stamp.at(end) <= QLatin1Char('9'))
        ++end;
    if (end - dot - 1 <= 3) return stamp;
    // With nine digits this keeps the first 23 characters, three of the digits among them, and
    // whatever follows the digits, such as Z. Dropping digits can't carry into the seconds as
    // rounding .9996 would.
    return stamp.left(dot + 4) + stamp.mid(end);
}

} // namespace

// A time given by the caller wins, then the event's own stamp; a missing or unreadable stamp falls
// back to the clock.
double LMSteps::evTime(const QJsonObject& event, std::optional<double> at) {
    if (at) return *at;
    const QJsonValue stamp = event.value(QLatin1String("timestamp"));
    if (stamp.isString())
        if (const auto date = parseIsoDate(toMilliseconds(stamp.toString()), kInternetDate))
            return static_cast<double>(date->toMSecsSinceEpoch());
    return nowMs();
}

std::pair<QString, QString> LMSteps::autoTitle(const Auto& a) {
    const qsizetype c = a.items.size();
    if (a.group == QLatin1String("bash")) {
        if (c < 2) return {QStringLiteral("Команда: ") + (c ? a.items.first() : QString()), QString()};
        // The last three commands are shown: with five, the detail is "… " and items 3 to 5; with
        // exactly three there is no ellipsis.
        const QString tail = a.items.mid(c - std::min<qsizetype>(c, 3)).join(QStringLiteral(" · "));
        return {QStringLiteral("Команды (%1)").arg(c), (c >= 4 ? QStringLiteral("… ") : QString()) + tail};
    }
    QString title = a.title;
    if (merge().contains(a.group) && c >= 2) title += QStringLiteral(" (%1)").arg(c);
    // Other groups show the first six items: with eight, those six and " и ещё 2".
    QString detail = a.items.mid(0, std::min<qsizetype>(c, 6)).join(QStringLiteral(", "));
    if (c >= 7) detail += QStringLiteral(" и ещё %1").arg(c - 6);
    return {title, detail};
}

std::optional<LMSteps::Stall> LMSteps::stallOf(const LMStepsState& s, double now, double snooze) {
    if (!s.running() || s.phase == QLatin1String("waiting")) return std::nullopt;
    const double base = s.last ? *s.last : s.started ? *s.started : now;
    // Snoozes are moments in time, not lengths, so the latest of the three starts the idle count;
    // a snooze in the future makes it negative, and no stall is reported.
    const double idle = now - std::max({base, s.snooze, snooze});
    const bool longTool = s.activity && longTools().contains(s.activity->tool);
    // After 150000 ms of silence a Read is slow, as its limit is 120000, but a Bash isn't, as its
    // limit is 240000. stuck is tested first because such an idle time passes the slow limit as
    // well.
    const double stuck = longTool ? stall.toolStuck : stall.stuck;
    const double slow = longTool ? stall.toolSlow : stall.slow;
    if (idle >= stuck) return Stall{QStringLiteral("stuck"), idle};
    if (idle >= slow) return Stall{QStringLiteral("slow"), idle};
    return std::nullopt;
}

QString LMSteps::fmtDur(double ms) {
    return LMBusy::fmtDur(ms / 1000, QStringLiteral("с"));
}

QString LMSteps::fmtPercent(std::optional<double> percent) {
    if (!percent) return {};
    // NaN is replaced before the clamp: it compares false with both bounds and would otherwise
    // reach the cast to an integer.
    const double v = std::isnan(*percent) ? 0 : std::clamp(*percent, 0.0, 100.0);
    // Cut, never rounded, in whole hundredths; the nudge keeps 4.1 from reading as 4.09.
    const auto hundredths = static_cast<qint64>(std::floor(v * 100 + 1e-7));
    // Whole numbers lose the decimal: 4 gives "4%", while 4.05 gives 405 hundredths, then 40
    // tenths and "4.0%". 99.99 stays at "99.9%".
    if (hundredths % 100 == 0) return QString::number(hundredths / 100) + QLatin1Char('%');
    const qint64 tenths = hundredths / 10;
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QLatin1Char('%');
}

// Russian number forms: 1 and 21 take one, 2 to 4 and 22 take few, 0, 5 and 11 to 14 take many,
// which is why the last two digits are checked besides the last.
QString LMSteps::plural(qint64 n, const QString& one, const QString& few, const QString& many) {
    if (n < 0) return many;
    if (n % 10 == 1 && n % 100 != 11) return one;
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return few;
    return many;
}

QString LMSteps::summary(const LMStepsState& s, double now) {
    if (s.phase == QLatin1String("done")) {
        const auto n = static_cast<qint64>(s.steps.size());
        return QStringLiteral("✓ Готово · %1 ").arg(n) +
               plural(n, QStringLiteral("этап"), QStringLiteral("этапа"), QStringLiteral("этапов")) +
               QStringLiteral(" · ") + fmtDur(s.ended.value_or(now) - s.started.value_or(now));
    }
    if (s.phase == QLatin1String("error"))
        return QStringLiteral("✗ ") + (s.error.isEmpty() ? QStringLiteral("Ошибка") : s.error);
    if (s.phase == QLatin1String("stopped")) return QStringLiteral("■ Остановлено");
    if (s.phase == QLatin1String("waiting")) return QStringLiteral("✋ Ждёт тебя");
    const LMStep* current = nullptr;
    // Without a step in progress k stays at the number of steps, so a plan of five reads as 5 of
    // 5; with the third in progress it is 3 of 5.
    qsizetype k = static_cast<qsizetype>(s.steps.size());
    for (size_t i = 0; i < s.steps.size(); ++i)
        if (s.steps[i].status == QLatin1String("now")) {
            current = &s.steps[i];
            k = static_cast<qsizetype>(i) + 1;
            break;
        }
    QString label;
    if (s.source == QLatin1String("auto"))
        label = s.steps.empty() ? QStringLiteral("Начинаю") : QStringLiteral("Этап %1").arg(k);
    else
        label = QStringLiteral("Этап %1 из %2").arg(k).arg(s.steps.size());
    // The activity is preferred to the step's title, which is used only when no activity is set.
    if (s.activity)
        return label + QStringLiteral(" · ") + s.activity->title + QStringLiteral(" · ") +
               fmtDur(now - s.activity->start);
    return current ? label + QStringLiteral(" · ") + current->title : label;
}
