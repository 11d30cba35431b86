/*
 * Works on the menu as plain data: it searches, tidies, counts and flattens the entries, and works
 * out the popup's height and the points of a chart. A search sends each top entry through
 * `filterOne` and then tidies the result, because dropping entries can leave separators without
 * neighbours. Lookups by id or command key go over the flattened rows and take the first match.
 * The functions build new lists and leave their input as it was.
 */
#include "kit/menubar/MenuModel.h"

#include <algorithm>

namespace {

// Joins several lambdas into one object, so that `std::visit` picks the one for the type an entry
// holds. A kind of entry that no lambda accepts fails to compile, so a new kind needs its own case
// in `filterOne`.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

// `needle` must already be lower case, as `filtered` makes it; only the text is lowered here. An
// absent text does not match.
bool matches(const std::optional<QString>& text, const QString& needle) {
    return text && text->toLower().contains(needle);
}

// The entries that match, untidied; none when nothing is left of a submenu.
std::optional<LMMenuEntry> filterOne(const LMMenuEntry& e, const QString& q) {
    using E = LMMenuEntry;
    // Headers, charts and separators never survive a search, as they hold nothing to pick.
    return std::visit(Overload{
                          [](const E::Header&) -> std::optional<E> { return std::nullopt; },
                          [](const LMMenuChart&) -> std::optional<E> { return std::nullopt; },
                          [](const E::Separator&) -> std::optional<E> { return std::nullopt; },
                          [&](const E::Info& i) -> std::optional<E> {
                              return matches(i.text, q) ? std::optional<E>(e) : std::nullopt;
                          },
                          [&](const LMMenuRow& r) -> std::optional<E> {
                              return matches(r.title, q) || matches(r.hint, q) || matches(r.value, q)
                                         ? std::optional<E>(e)
                                         : std::nullopt;
                          },
                          [&](const LMMenuToggle& t) -> std::optional<E> {
                              return matches(t.title, q) ? std::optional<E>(e) : std::nullopt;
                          },
                          [&](const LMMenuSub& s) -> std::optional<E> {
                              // A submenu whose own title matches is kept whole, including rows
                              // that do not match.
                              if (matches(s.title, q)) return e;
                              LMMenuEntries kept;
                              for (const E& inner : s.rows)
                                  if (std::optional<E> k = filterOne(inner, q)) kept.push_back(std::move(*k));
                              if (kept.empty()) return std::nullopt;
                              LMMenuSub out = s;
                              // The pill shows how many entries directly inside the submenu are
                              // left, so a nested submenu counts as one.
                              out.pill = QString::number(kept.size());
                              out.rows = std::move(kept);
                              return E::submenu(std::move(out));
                          },
                          [&](const E::Tiles& t) -> std::optional<E> {
                              // A group of tiles shrinks to those that match and disappears when
                              // none do. Unlike for plain rows, the value is not searched here.
                              QList<LMMenuRow> kept;
                              for (const LMMenuRow& r : t.rows)
                                  if (matches(r.title, q) || matches(r.hint, q)) kept.append(r);
                              return kept.isEmpty() ? std::nullopt : std::optional<E>(E::tiles(kept));
                          },
                      },
                      e.kind);
}

// Walks depth first in menu order. Tiles count as rows, while a submenu adds only what is inside
// it and toggles are left out.
void collectRows(const LMMenuEntries& entries, QList<LMMenuRow>& out) {
    for (const LMMenuEntry& e : entries) {
        if (const auto* r = e.as<LMMenuRow>()) out.append(*r);
        if (const auto* t = e.as<LMMenuEntry::Tiles>()) out.append(t->rows);
        if (const auto* s = e.as<LMMenuSub>()) collectRows(s->rows, out);
    }
}

} // namespace

QString LMMenuRow::helpText() const {
    // The title stands in for a missing hint: title Quit with key q gives "Quit (⌘Q)".
    QString out = hint.value_or(title);
    if (cmdKey) out += QStringLiteral(" (⌘") + cmdKey->toUpper() + QLatin1Char(')');
    return out;
}

bool LMMenuEntry::isInteractive() const {
    if (const auto* r = as<LMMenuRow>()) return r->enabled;
    if (as<LMMenuToggle>() || as<LMMenuSub>()) return true;
    // A group of tiles counts as soon as one of its tiles is enabled.
    if (const auto* t = as<Tiles>())
        return std::any_of(t->rows.begin(), t->rows.end(), [](const LMMenuRow& r) { return r.enabled; });
    return false;
}

// Each tile counts as one row, and a submenu counts itself plus its contents, so a submenu with
// three rows makes 4. Headers, separators, infos and charts add nothing.
int LMMenuModel::rowCount(const LMMenuEntries& entries) {
    int n = 0;
    for (const LMMenuEntry& e : entries) {
        if (e.as<LMMenuRow>() || e.as<LMMenuToggle>()) n += 1;
        if (const auto* t = e.as<LMMenuEntry::Tiles>()) n += int(t->rows.size());
        if (const auto* s = e.as<LMMenuSub>()) n += 1 + rowCount(s->rows);
    }
    return n;
}

bool LMMenuModel::wantsSearch() const {
    // 16 rows still go without a search field; the 17th brings it, unless the model asks for it
    // anyway.
    return searchable || rowCount(entries) > 16;
}

// Leaves no separator at either end or next to another, and no header without an entry below it.
// Header, separator, row, separator, header comes out as just the row. Only the given level is
// tidied; rows inside submenus stay as they are.
LMMenuEntries LMMenuModel::normalized(const LMMenuEntries& entries) {
    LMMenuEntries out;
    for (const LMMenuEntry& e : entries) {
        if (e.isSeparator()) {
            // The empty header has to go before the next test, which looks at what is then last:
            // after row, separator, header, a second separator removes the header and is then
            // dropped itself.
            if (!out.empty() && out.back().isHeader()) out.pop_back();
            if (out.empty() || out.back().isSeparator()) continue;
            out.push_back(e);
        } else if (e.isHeader() && !out.empty() && out.back().isHeader()) {
            // Of two headers in a row the later one stays, since the earlier has nothing under it.
            out.back() = e;
        } else {
            out.push_back(e);
        }
    }
    // A loop, because removing a header at the end can uncover a separator before it.
    while (!out.empty() && (out.back().isSeparator() || out.back().isHeader()))
        out.pop_back();
    return out;
}

LMMenuEntries LMMenuModel::filtered(const LMMenuEntries& entries, const QString& query) {
    const QString q = query.trimmed().toLower();
    // A blank query gives the whole menu, tidied, including the headers and charts a search would
    // drop.
    if (q.isEmpty()) return normalized(entries);
    LMMenuEntries kept;
    for (const LMMenuEntry& e : entries)
        if (std::optional<LMMenuEntry> k = filterOne(e, q)) kept.push_back(std::move(*k));
    return normalized(kept);
}

QList<LMMenuRow> LMMenuModel::allRows(const LMMenuEntries& entries) {
    QList<LMMenuRow> out;
    collectRows(entries, out);
    return out;
}

std::optional<LMMenuRow> LMMenuModel::row(const QString& id) const {
    for (const LMMenuRow& r : allRows())
        if (r.id == id) return r;
    return std::nullopt;
}

std::optional<LMMenuRow> LMMenuModel::rowForCmdKey(const QString& key) const {
    const QString k = key.toLower();
    // Disabled rows are passed over, so a later enabled row with the same key is still found.
    // Upper and lower case do not matter.
    for (const LMMenuRow& r : allRows())
        if (r.enabled && r.cmdKey && r.cmdKey->toLower() == k) return r;
    return std::nullopt;
}

// Gives the height and, only when the content does not fit, the height of the scrolling part.
// Content 500 with chrome 50 and limit 400 gives 400 and 350; content 10 with chrome 20 is raised
// to 60 without scrolling. The scrolling part is at least 80, yet the whole stays within the
// limit: chrome 50 and limit 100 give 100 and 80.
LMMenuLayout LMMenuLayout::fit(double content, double chrome, double limit) {
    const double total = content + chrome;
    if (total <= limit) return {std::max(total, 60.0), std::nullopt};
    const double scroll = std::max(limit - chrome, 80.0);
    return {std::min(std::max(chrome + scroll, 60.0), limit), scroll};
}

// Averages neighbouring values into `count` points, using each value once. Five values into two
// points gives the mean of the first two and of the last three. Short lists come back unchanged,
// as they do for a count of zero or less, which also keeps the divisions below from dividing by
// zero.
QList<double> LMMenuChart::downsample(const QList<double>& values, int count) {
    const qsizetype n = values.size();
    if (count <= 0 || n <= count) return values;
    QList<double> out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype start = n * i / count;
        const qsizetype end = std::max(start + 1, n * (i + 1) / count);
        double sum = 0;
        for (qsizetype j = start; j < end; ++j)
            sum += values.at(j);
        out.append(sum / double(end - start));
    }
    return out;
}
