/*
 * Holds the text rules that turn raw cards, read-mes, notes and statuses into the short strings a
 * spec shows. The title, summary and sentence functions strip markup or prefixes and finish with
 * `clip`, which bounds the length; an empty string from them tells the caller that this source has
 * nothing to offer. All of it depends on the arguments alone, except that `projectDir` asks for
 * the home folder and `improved` remembers its results in a memo shared between threads under a
 * lock.
 */
#include "kit/projects/Specs/Builder.h"

#include "kit/projects/Specs/Chars.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

using LMSpecsChars::firstCharacters;
using LMSpecsChars::trimSpaces;
using LMSpecsChars::unquoted;

namespace {

// With Unicode properties on, \s and \d also cover spaces and digits beyond ASCII, such as the
// no-break space. Callers keep the result in a static, so each pattern is set up once.
QRegularExpression re(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Lines split at "\n", a "\r" before it taken as part of the line end.
QStringList lines(const QString& text) {
    // Empty lines are kept, and a text ending in a line break yields an empty last line.
    QStringList out = text.split(u'\n');
    for (QString& line : out)
        if (line.endsWith(u'\r')) line.chop(1);
    return out;
}

QString withoutMarks(QString text) {
    text.remove(u"**"_s);
    text.remove(u'`');
    // The pair must go before the single "\n"; the other way round each "\r" would be left in the
    // text.
    text.replace(u"\r\n"_s, u" "_s);
    text.replace(u'\n', u' ');
    return text;
}

// Cut before the first occurrence of `mark`.
QString before(const QString& text, const QString& mark) {
    const qsizetype at = text.indexOf(mark);
    return at < 0 ? text : text.left(at);
}

QString dropPrefix(const QString& text, const QString& prefix) {
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// The first "# " line of a text, after those two characters.
std::optional<QString> firstHeading(const QString& text) {
    for (const QString& line : lines(text))
        if (!line.isEmpty() && line.startsWith(u"# "_s)) return line.mid(2);
    return std::nullopt;
}

// Trimmed, line ends as spaces, cut after the first sentence mark when more than 20 characters stand
// before it.
QString sentence(const QString& text) {
    // The mark must be followed by a space or the end, so the dot in "2.5" or "Parse.h" does not
    // end a sentence.
    static const QRegularExpression mark = re(u"[.!?…](\\s|$)"_s);
    QString t = text.trimmed();
    t.replace(u"\r\n"_s, u" "_s);
    t.replace(u'\n', u' ');
    const QRegularExpressionMatch m = mark.match(t);
    // Only the first mark is looked at: when it comes too early, as in "Да. Потом остальное.", the
    // text stays whole and no later mark is tried. The cut keeps the mark itself.
    if (m.hasMatch() && Text::graphemeCount(t.left(m.capturedStart())) >= 21)
        t = t.left(m.capturedStart() + 1);
    return t;
}

// Guards the memo below, which is handed out by reference: hold the lock through every use of it.
QMutex improvedLock;
QHash<size_t, QStringList>& improvedMemo() {
    static QHash<size_t, QStringList> memo;
    return memo;
}

const QRegularExpression& improvedRE() {
    static const QRegularExpression r = re(
        u"(?i)(сделал[аи]? также|также сделал|улучшил|улучшено|улучшения|додумал|сверх (тз|просьбы)|сам[аи]? "
        u"добавил|дополнительно|бонус|от себя|добавил[аи]? сам)"_s);
    return r;
}

// Gathers candidates from the read-me, then from the notes, and cleans and limits them at the end,
// so when there are too many the read-me's come first.
QStringList computeImproved(const QString& readme, const QStringList& notes) {
    static const QRegularExpression numbered = re(u"^\\d+[.)] "_s);
    const QRegularExpression& improvedWords = improvedRE();
    QStringList items;
    bool section = false;
    for (const QString& raw : lines(readme)) {
        const QString line = trimSpaces(raw);
        if (line.startsWith(u'#')) {
            // Each heading decides anew, whatever its level: a subheading without one of the words
            // ends the section.
            section = improvedWords.match(line).hasMatch();
            continue;
        }
        const bool bullet =
            line.startsWith(u"- "_s) || line.startsWith(u"* "_s) || numbered.match(line).hasMatch();
        // Cuts after the first space, which fits all three bullet forms: "- текст" and "12) текст"
        // both leave "текст".
        const QString item = bullet ? line.mid(line.indexOf(u' ') + 1) : line;
        if (item.isEmpty()) continue;
        if (section) {
            // Under a matching heading every bullet counts, but a plain line needs more than 20
            // characters, which keeps out short lead-ins. Elsewhere only a bullet that itself
            // holds one of the words is taken.
            if (bullet || Text::graphemeCount(item) > 20) items << item;
        } else if (bullet && improvedWords.match(item).hasMatch()) {
            items << item;
        }
    }
    for (const QString& note : notes) {
        for (const QString& raw : lines(note)) {
            const QString line = LMSpecsChars::trimmedOf(raw, u" -*•");
            // Notes have no sections, so each line is judged alone: at least 16 characters once
            // bullets are stripped, and one of the words.
            if (Text::graphemeCount(line) < 16) continue;
            if (improvedWords.match(line).hasMatch()) items << line;
        }
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : items) {
        // Compared after cleaning and clipping and without regard to case, so "**Бонус**: поиск"
        // and "бонус: поиск" count as one and the first spelling stays.
        const QString text = LMSpecsBuilder::clip(withoutMarks(item), 300);
        if (seen.contains(text.toLower())) continue;
        seen.insert(text.toLower());
        out << text;
        if (out.size() == 15) break;
    }
    return out;
}

} // namespace

QString LMSpecsBuilder::clip(const QString& text, qsizetype limit) {
    // The UTF-16 size is never below the character count, so most short texts skip the slower
    // count.
    if (text.size() <= limit || Text::graphemeCount(text) <= limit) return text;
    // One place is kept for the ellipsis: at limit 80 a text of 100 characters becomes 79 and "…".
    // Spaces at the cut are trimmed, so the result may be shorter.
    return trimSpaces(firstCharacters(text, limit - 1)) + u'…';
}

QString LMSpecsBuilder::shortTitle(const QString& title) {
    static const QRegularExpression tag = re(u"^P\\d+\\s*·\\s*"_s);
    QString t = title;
    // Drops a leading tag: "P12 · Поиск" becomes "Поиск".
    t.remove(tag);
    return clip(t, 120);
}

QString LMSpecsBuilder::summary(const QString& note) {
    // The inner call runs first, so both prefixes go if they follow each other.
    const QString rest = dropPrefix(dropPrefix(note, u"принято вручную · "_s), u"принято · "_s);
    // What is left must say something: "принято · готово" leaves six characters and gives an empty
    // summary.
    if (rest.startsWith(u'✓') || rest.startsWith(u"проверяю"_s) || Text::graphemeCount(rest) <= 11) return {};
    return clip(withoutMarks(rest), 500);
}

QString LMSpecsBuilder::clean(const QString& text) {
    // Trimming comes first because the prefixes are matched only at the very start; both spellings
    // are listed because the match heeds case.
    return dropPrefix(dropPrefix(trimSpaces(text), u"значок: "_s), u"Значок: "_s);
}

QString LMSpecsBuilder::firstSentence(const QString& text, qsizetype limit) {
    return clip(sentence(text), limit);
}

QString LMSpecsBuilder::oneLine(const QString& text, qsizetype limit) {
    // The inner clip caps the result at 200 characters even when `limit` is larger.
    return clip(clip(sentence(text), 200), limit);
}

// Tries three sources in turn and returns the first that yields text: the card's second line, the
// part of the task text after the "Суть" mark, and the first ordinary paragraph of the task text.
QString LMSpecsBuilder::understood(const QString& card, const QString& tz) {
    QStringList cardLines;
    for (const QString& line : lines(card))
        if (!line.isEmpty()) cardLines << trimSpaces(line);
    // Empty lines were dropped above, but a line of spaces was kept and trimmed to nothing, so the
    // second line may still be empty.
    if (cardLines.size() >= 2 && !cardLines[1].isEmpty()) {
        const QString s = firstSentence(cardLines[1], 200);
        if (!s.isEmpty()) return s;
    }
    auto shortened = [](const QString& text) {
        // Cutting to 800 characters first bounds the work on a long text; the marks go before the
        // sentence is sought, so that "**" after a full stop does not hide its end.
        return firstSentence(withoutMarks(firstCharacters(text, 800)), 200);
    };
    static const QRegularExpression essence = re(u"\\*\\*Суть\\.?\\*\\*\\s*"_s);
    const QRegularExpressionMatch m = essence.match(tz);
    if (m.hasMatch()) {
        const QString s = shortened(tz.mid(m.capturedEnd()));
        if (!s.isEmpty()) return s;
    }
    QString unix = tz;
    // Paragraphs are split at "\n\n", which Windows line ends would never match.
    unix.replace(u"\r\n"_s, u"\n"_s);
    for (const QString& part : unix.split(u"\n\n"_s)) {
        const QString t = part.trimmed();
        if (t.isEmpty()) continue;
        bool skip = false;
        // Headings, tables, code fences, quotes and rules are no description. The test sees only
        // the paragraph's start, so text directly under a heading with no blank line between is
        // skipped with it.
        for (const QString& start : {u"#"_s, u"|"_s, u"```"_s, u">"_s, u"---"_s})
            skip = skip || t.startsWith(start);
        if (skip) continue;
        return shortened(t);
    }
    return {};
}

QString LMSpecsBuilder::titleOfReadme(const QString& readme) {
    const std::optional<QString> heading = firstHeading(readme);
    if (!heading) return {};
    static const QRegularExpression remark = re(u"\\s*\\([^)]*\\)\\s*$"_s);
    static const QRegularExpression generic = re(u"(?i)^(открой ?меня|readme|о проекте)"_s);
    QString t = trimSpaces(*heading);
    // The bracketed remark must go before the cut at the dash: "Доска — обзор (черновик)" loses
    // the remark, then the rest, and gives "Доска".
    const QRegularExpressionMatch m = remark.match(t);
    if (m.hasMatch()) t.remove(m.capturedStart(), m.capturedLength());
    t = before(t, u" — "_s);
    // A heading that merely begins with such a general word names no project, so the result is
    // empty.
    if (generic.match(t).hasMatch()) return {};
    return clip(t, 80);
}

QString LMSpecsBuilder::titleOfTZ(const QString& tz) {
    const std::optional<QString> heading = firstHeading(tz);
    if (!heading) return {};
    // The longer forms are tried first; dropping the bare "ТЗ" earlier would leave its colon or
    // dash in the title. "ТЗ — Доска — этап 2" ends as "Доска".
    QString t = dropPrefix(dropPrefix(dropPrefix(*heading, u"ТЗ:"_s), u"ТЗ —"_s), u"ТЗ"_s);
    t = before(trimSpaces(t), u" — "_s);
    return clip(unquoted(t), 80);
}

QString LMSpecsBuilder::nameFromTitle(const QString& title) {
    static const QRegularExpression tag = re(u"^P\\d+\\s*·"_s);
    const qsizetype colon = title.lastIndexOf(u": "_s);
    // For a tagged title the name follows the last colon: "P3 · Этап: Доска" gives "Доска".
    if (tag.match(title).hasMatch() && colon >= 0) return clip(title.mid(colon + 2), 80);
    const qsizetype dot = title.indexOf(u" · "_s);
    // Otherwise the name stands before the first dot, so "Доска · этап 1" gives "Доска"; with no
    // dot there is no name.
    return dot < 0 ? QString() : clip(title.left(dot), 80);
}

std::optional<QDateTime> LMSpecsBuilder::dateIn(const QString& text) {
    static const QRegularExpression ru = re(u"\\d{2}\\.\\d{2}\\.\\d{4}"_s);
    static const QRegularExpression iso = re(u"\\d{4}-\\d{2}-\\d{2}"_s);
    QDate date;
    // The dotted form has precedence. If it matches but is no real day, as 31.02.2024, the result
    // is none and the other form is not tried.
    if (const QRegularExpressionMatch m = ru.match(text); m.hasMatch())
        date = QDate::fromString(m.captured(), u"dd.MM.yyyy"_s);
    else if (const QRegularExpressionMatch i = iso.match(text); i.hasMatch())
        date = QDate::fromString(i.captured(), u"yyyy-MM-dd"_s);
    if (!date.isValid()) return std::nullopt;
    // Midnight in local time, as QDateTime assumes when no zone is given.
    return QDateTime(date, QTime(0, 0));
}

QString LMSpecsBuilder::label(const QString& status) {
    static const QHash<QString, QString> labels{{u"working"_s, u"делается"_s},
                                                {u"verify"_s, u"проверяется"_s},
                                                {u"needsDecision"_s, u"ждёт решения"_s},
                                                {u"queued"_s, u"в очереди"_s},
                                                {u"postponed"_s, u"отложено"_s},
                                                {u"failed"_s, u"ошибка"_s},
                                                {u"error"_s, u"ошибка"_s},
                                                {u"done"_s, u"готово"_s},
                                                {u"review"_s, u"готово, ждёт проверки"_s}};
    // An unknown status is shown as it came, while `labelForLight` has a fixed text for an unknown
    // light.
    return labels.value(status, status);
}

QString LMSpecsBuilder::labelForLight(const QString& light) {
    static const QHash<QString, QString> labels{
        {u"blue"_s, u"делается"_s}, {u"orange"_s, u"ждёт решения"_s}, {u"yellow"_s, u"в очереди"_s},
        {u"red"_s, u"ошибка"_s},    {u"green"_s, u"готово"_s},        {u"gray"_s, u"пауза"_s}};
    return labels.value(light, u"нет задач"_s);
}

std::vector<LMSpecNote> LMSpecsBuilder::decisionsMD(const QString& text) {
    if (text.isEmpty()) return {};
    struct Section {
        QString heading;
        QStringList body;
    };
    // Starts with one section without a heading, for text above the first one; this also means
    // back() always has a section to add to.
    std::vector<Section> sections(1);
    for (const QString& line : lines(text)) {
        // Second and third level headings open a section, a "# " title is dropped, and deeper
        // headings stay in the body as text.
        if (line.startsWith(u"## "_s) || line.startsWith(u"### "_s)) {
            sections.push_back({LMSpecsChars::trimmedOf(line, u"# "), {}});
        } else if (!line.startsWith(u"# "_s)) {
            sections.back().body << line;
        }
    }
    // Points into `sections`, which must not grow any more from here on.
    std::vector<const Section*> counted;
    for (const Section& s : sections) {
        const bool hasBody = std::any_of(s.body.begin(), s.body.end(),
                                         [](const QString& line) { return !line.trimmed().isEmpty(); });
        if (!s.heading.isEmpty() || hasBody) counted.push_back(&s);
    }
    std::vector<LMSpecNote> out;
    // Starts at the tenth from the end: with 13 sections at index 3. The size test comes first
    // because the subtraction is unsigned and would wrap below ten.
    for (size_t i = counted.size() > 10 ? counted.size() - 10 : 0; i < counted.size(); ++i) {
        const Section& s = *counted[i];
        const QString body = s.body.join(u'\n').trimmed();
        const QString note = s.heading.isEmpty() ? body : s.heading + u'\n' + body;
        out.emplace_back(dateIn(s.heading), clip(note, 700), u"decision"_s);
    }
    return out;
}

std::vector<LMSpecNote> LMSpecsBuilder::dedupe(const std::vector<LMSpecNote>& notes) {
    std::vector<LMSpecNote> out;
    QSet<QString> seen;
    for (const LMSpecNote& note : notes) {
        // The text alone decides, so of two notes with equal text the earlier one in the list
        // keeps its date and kind.
        if (seen.contains(note.text)) continue;
        seen.insert(note.text);
        out.push_back(note);
    }
    return out;
}

QStringList LMSpecsBuilder::improved(const QString& readme, const QStringList& notes) {
    // The key covers the read-me, the number of notes and each note in order, so the same notes in
    // another order are computed anew.
    size_t key = qHashMulti(0, readme, notes.size());
    for (const QString& note : notes)
        key = qHashMulti(key, note);
    {
        // The lock ends with this block, so the slow matching runs without it. Two threads may
        // then compute the same list at once; both store the same result.
        const QMutexLocker lock(&improvedLock);
        const auto hit = improvedMemo().constFind(key);
        if (hit != improvedMemo().constEnd()) return *hit;
    }
    const QStringList list = computeImproved(readme, notes);
    const QMutexLocker lock(&improvedLock);
    // Bounds the memo by emptying it: once it holds 401 lists, the next new one starts it afresh.
    if (improvedMemo().size() > 400) improvedMemo().clear();
    improvedMemo().insert(key, list);
    return list;
}

std::optional<QString> LMSpecsBuilder::projectDir(const QString& path, const QString& root) {
    const QString expanded = path.startsWith(u'~') ? Paths::home() + path.mid(1) : path;
    // The closing slash makes the match end at a folder name: with root "/a/Projects", the path
    // "/a/Projects2/x" is refused.
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (!expanded.startsWith(prefix)) return std::nullopt;
    const QStringList parts = expanded.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    // The root itself and anything under a hidden folder belong to no project. A path deeper down
    // is reduced to its first folder: "/a/Projects/board/src/x.cpp" gives "/a/Projects/board".
    if (parts.isEmpty() || parts.front().startsWith(u'.')) return std::nullopt;
    return prefix + parts.front();
}
