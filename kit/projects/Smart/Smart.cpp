/*
 * Turns status text into plain characters and the style runs to draw them with. line classifies a
 * line, strips heading marks, swaps list markers for bullets and removes bold and grave-accent
 * marks while keeping one Style per drawn character. A line whose kind has a colour is painted
 * whole; otherwise word patterns colour single matches. runsOf folds the styles into runs, and
 * attributed does this for each line of a text, shifting the runs to their place in the joined
 * result.
 */
#include "kit/projects/Smart.h"

#include "kit/look/Palette.h"
#include "kit/projects/Specs/Chars.h"
#include "platform/Text.h"

#include <QPalette>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

using LMSpecsChars::firstCharacters;
using LMSpecsChars::trimSpaces;

namespace {

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

struct Marks {
    LMSmartKind kind;
    QStringList marks;
};

// The order of the lists matters where classify looks for marks anywhere near the start: the
// earliest list with a match decides.
const std::vector<Marks>& markLists() {
    static const std::vector<Marks> lists{
        {LMSmartKind::warn,
         {u"⚠️"_s, u"⚠"_s, u"❗"_s, u"‼️"_s, u"🚫"_s, u"❌"_s, u"⛔"_s, u"🛑"_s, u"🔴"_s}},
        {LMSmartKind::wait, {u"⏳"_s, u"⌛"_s, u"🟠"_s, u"❓"_s}},
        {LMSmartKind::done, {u"✅"_s, u"✔️"_s, u"✔"_s, u"☑️"_s, u"🟢"_s, u"🎉"_s}},
        {LMSmartKind::money, {u"💰"_s, u"💵"_s, u"💳"_s, u"💲"_s, u"💸"_s}},
        {LMSmartKind::key, {u"🔑"_s, u"🔐"_s, u"🗝"_s, u"📅"_s, u"⏰"_s, u"🗓"_s}},
    };
    return lists;
}

// With Unicode properties \w also covers Cyrillic letters. Without them "ошибк\w*" would match
// only the stem of "ошибка" and leave its last letter uncoloured.
QRegularExpression words(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
}

struct WordList {
    QRegularExpression pattern;
    // Absent: a match changes weight only and keeps its colour.
    std::optional<LMSmartKind> color;
    LMSmart::Weight weight;
};

// Earlier lists win, because line passes over a match that already has a single colour. "не
// работает" is painted as a warning first, so the "работает" inside it is not repainted as done.
const std::vector<WordList>& wordLists() {
    using W = LMSmart::Weight;
    static const std::vector<WordList> lists{
        {words(
             u"(блокер\\w*|отказ\\w*|не\\s+работает|не\\s+получилось|сломан\\w*|ошибк\\w*|нельзя|критичн\\w*|"
             u"внимание|опасн\\w*|провал\\w*|blocker|blocked|failed|error)"_s),
         LMSmartKind::warn, W::semibold},
        {words(u"(ждёт\\s+(?:от\\s+тебя|тебя|решени\\w+|ответ\\w*)|жд[уёе]т?\\s+(?:тво\\w+|решени\\w+|"
               u"ответ\\w*)|"
               u"нужно\\s+решение|нужен\\s+ответ|на\\s+твоё\\s+решение|НУЖНО\\s+РЕШЕНИЕ)"_s),
         LMSmartKind::wait, W::semibold},
        {words(u"(\\$\\s?\\d[\\d\\s.,]*|\\d[\\d\\s.,]*\\s?(?:\\$|₽|€|руб\\w*|долл\\w*|USD|EUR)|"
               u"₽\\s?"
               u"\\d["
               u"\\d\\s.,]*|"
               u"€\\s?\\d[\\d\\s.,]*|цен[аыеуой]\\w*|стоимост\\w*|оплат\\w*|бюджет\\w*)"_s),
         LMSmartKind::money, W::regular},
        {words(u"(ключ\\w*|токен\\w*|доступ\\w*|парол\\w*|api[-\\s]?key|срок\\w*|дедлайн\\w*|"
               u"до\\s+\\d{1,2}[./]\\d{1,2}(?:[./]\\d{2,4})?)"_s),
         LMSmartKind::key, W::regular},
        {words(u"(готово|сделано|выполнено|завершено|выложено|работает|проверено|done)"_s), LMSmartKind::done,
         W::regular},
        {words(u"(ГЛАВНОЕ|ВАЖНО|важно|нужно|обязательно|главное)"_s), std::nullopt, W::semibold},
    };
    return lists;
}

// Per character of the drawn text: its colour and weight, folded into runs at the end.
struct Style {
    std::optional<LMSmartKind> color;
    LMSmart::Weight weight = LMSmart::Weight::regular;
    bool operator==(const Style&) const = default;
};

// Stretches in the body style yield no run: two plain characters followed by two bold ones give
// one run with start 2 and length 2. Since i jumps to the end of each stretch, runs come out in
// order and cannot overlap.
std::vector<LMSmart::Run> runsOf(const std::vector<Style>& styles) {
    std::vector<LMSmart::Run> runs;
    for (qsizetype i = 0; i < qsizetype(styles.size());) {
        qsizetype j = i + 1;
        while (j < qsizetype(styles.size()) && styles[size_t(j)] == styles[size_t(i)])
            ++j;
        if (styles[size_t(i)] != Style{})
            runs.push_back({i, j - i, styles[size_t(i)].color, styles[size_t(i)].weight});
        i = j;
    }
    return runs;
}

} // namespace

QString LMSmart::rawValue(LMSmartKind kind) {
    // Indexed by the enum's value, so the texts must stay in the order in which LMSmartKind
    // declares its kinds.
    static const QStringList raw{u"heading"_s, u"warn"_s, u"wait"_s,      u"done"_s,
                                 u"money"_s,   u"key"_s,  u"important"_s, u"plain"_s};
    return raw[int(kind)];
}

std::optional<LMSmartKind> LMSmart::kind(const QString& raw) {
    for (const LMSmartKind k : allCases)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

LMSmartKind LMSmart::classify(const QString& line) {
    QString t = trimSpaces(line);
    // At most one marker is taken off: "- # Title" is a heading, "- - # Title" is not.
    for (const QString& marker : {u"- "_s, u"* "_s, u"• "_s, u"> "_s}) {
        if (!t.startsWith(marker)) continue;
        t = trimSpaces(t.mid(marker.size()));
        break;
    }
    if (t.startsWith(u'#')) return LMSmartKind::heading;
    for (const Marks& list : markLists())
        for (const QString& mark : list.marks)
            if (t.startsWith(mark)) return list.kind;
    if (t.startsWith(u"НУЖНО РЕШЕНИЕ"_s) || t.startsWith(u"ЖДЁТ"_s)) return LMSmartKind::wait;
    // Counts graphemes, so an emoji made of several code units weighs as one character against the
    // limits below.
    const qsizetype length = Text::graphemeCount(t);
    const bool letter = std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetter(); });
    // A text without letters equals its own upper case, so without the letter test "12:" would
    // become a heading.
    if (length <= 60 && t.endsWith(u':') && letter && t == t.toUpper()) return LMSmartKind::heading;
    // Five is the least that leaves something between the two pairs of asterisks.
    if (length <= 80 && length >= 5 && t.startsWith(u"**"_s) && t.endsWith(u"**"_s))
        return LMSmartKind::heading;
    // Catches an icon behind a short lead, as in "1. ✅ ok", where it is the fourth character. Here
    // the list order decides, not the position: "A✅❌" is a warning.
    const QString p = firstCharacters(t, 4);
    for (const Marks& list : markLists())
        for (const QString& mark : list.marks)
            if (p.contains(mark)) return list.kind;
    return LMSmartKind::plain;
}

std::optional<QColor> LMSmart::color(LMSmartKind kind, bool dark) {
    auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); };
    switch (kind) {
    case LMSmartKind::heading:
        // Read from the palette at each call and the same for both appearances, so dark plays no
        // part here.
        return QPalette().color(QPalette::Highlight);
    case LMSmartKind::warn:
        return dark ? rgb(1.0, 0.42, 0.38) : rgb(0.8, 0.12, 0.1);
    case LMSmartKind::wait:
        return dark ? rgb(1.0, 0.68, 0.22) : rgb(0.8, 0.42, 0.0);
    case LMSmartKind::done:
        return dark ? rgb(0.38, 0.84, 0.5) : rgb(0.1, 0.55, 0.22);
    case LMSmartKind::money:
        return dark ? rgb(0.96, 0.8, 0.3) : rgb(0.62, 0.45, 0.0);
    case LMSmartKind::key:
        return dark ? rgb(0.5, 0.7, 1.0) : rgb(0.1, 0.36, 0.84);
    case LMSmartKind::important:
    case LMSmartKind::plain:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QColor> LMSmart::color(LMSmartKind kind) {
    return color(kind, lmAppearanceIsDark());
}

LMSmart::Runs LMSmart::line(const QString& s) {
    const LMSmartKind kind = classify(s);
    // The indent is set aside so that the marker tests see the start of the text, and is put back
    // unchanged afterwards.
    qsizetype indentEnd = 0;
    while (indentEnd < s.size() && isSpaceOrTab(s[indentEnd]))
        ++indentEnd;
    QString rest = s.mid(indentEnd);
    if (kind == LMSmartKind::heading) {
        // Stays zero for a heading recognised by capitals or asterisks; such a line is only
        // trimmed.
        qsizetype hashes = 0;
        while (hashes < rest.size() && rest[hashes] == u'#')
            ++hashes;
        rest = trimSpaces(rest.mid(hashes));
    } else if (rest.startsWith(u"- "_s) || rest.startsWith(u"* "_s)) {
        rest = u"• "_s + rest.mid(2);
    }
    const QString u = s.left(indentEnd) + rest;

    QString out;
    std::vector<Style> styles;
    // styles grows with out, so the two have the same length after each step. An opening mark
    // without a closing one falls through and is copied as ordinary text.
    for (qsizetype i = 0; i < u.size();) {
        if (u.mid(i, 2) == u"**"_s) {
            const qsizetype close = u.indexOf(u"**"_s, i + 2);
            if (close >= 0) {
                out += u.mid(i + 2, close - i - 2);
                // resize fills only the added places, so earlier characters keep their style: "a
                // **b**" becomes "a b" with bold at index 2 alone.
                styles.resize(size_t(out.size()), Style{std::nullopt, Weight::bold});
                i = close + 2;
                continue;
            }
        } else if (u[i] == u'`') {
            const qsizetype close = u.indexOf(u'`', i + 1);
            if (close >= 0) {
                out += u.mid(i + 1, close - i - 1);
                styles.resize(size_t(out.size()));
                i = close + 1;
                continue;
            }
        }
        out += u[i];
        styles.resize(size_t(out.size()));
        ++i;
    }

    // Only asks whether the kind has a colour at all, which does not depend on the appearance, so
    // either value would do.
    if (color(kind, false)) {
        const Weight whole = kind == LMSmartKind::heading                             ? Weight::bold
                             : kind == LMSmartKind::warn || kind == LMSmartKind::wait ? Weight::semibold
                                                                                      : Weight::regular;
        for (Style& style : styles) {
            style.color = kind;
            // A regular weight is not written, so a bold span inside a done or money line stays
            // bold.
            if (whole != Weight::regular) style.weight = whole;
        }
        return {out, runsOf(styles)};
    }

    for (const WordList& list : wordLists()) {
        QRegularExpressionMatchIterator it = list.pattern.globalMatch(out);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Positions in out serve as indexes into styles, which holds one entry per character
            // of it.
            const qsizetype start = m.capturedStart(), end = m.capturedEnd();
            if (start == end) continue;
            const std::optional<LMSmartKind> first = styles[size_t(start)].color;
            // Tells whether the whole match already has one colour. If part of it is uncoloured or
            // the colours differ, all of it is painted over.
            bool one = first.has_value();
            for (qsizetype i = start; one && i < end; ++i)
                one = styles[size_t(i)].color == first;
            if (one) continue;
            for (qsizetype i = start; i < end; ++i) {
                if (list.color) styles[size_t(i)].color = list.color;
                if (list.weight != Weight::regular) styles[size_t(i)].weight = list.weight;
            }
        }
    }
    return {out, runsOf(styles)};
}

LMSmart::Runs LMSmart::attributed(const QString& text) {
    Runs all;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (n > 0) all.text += u'\n';
        const Runs one = line(lines[n]);
        // Taken after the newline is added, so the newline belongs to no run. For "ab" followed by
        // a second line, runs of that line move by 3.
        const qsizetype offset = all.text.size();
        all.text += one.text;
        for (Run run : one.runs) {
            run.start += offset;
            all.runs.push_back(run);
        }
    }
    return all;
}
