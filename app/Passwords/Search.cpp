/*
 * Finds logins by words and orders them by use, then by title. A query is split into lower-case
 * terms, matching rows are collected as positions in the list, and the sort moves those positions
 * before any login is copied to the result. The free functions do all this work on each call;
 * Index prepares the search texts and title sort keys once, for repeated queries over an unchanged
 * list.
 */
#include "Passwords.h"

#include "L10n.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace PasswordSearch {

namespace {

// Splits at any run of whitespace without producing empty terms: " Git  Hub " gives "git" and
// "hub".
QStringList termsOf(const QString& query) {
    QStringList terms;
    QString current;
    for (const QChar c : query.toLower()) {
        if (c.isSpace()) {
            if (!current.isEmpty()) terms.append(std::exchange(current, QString()));
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) terms.append(current);
    return terms;
}

// Notes and passwords are never searched.
QString searchText(const Login& login) {
    // Terms hold no whitespace, so the spaces between the fields keep a term from matching across
    // two of them: title "ab" and domain "cd" do not match "bc".
    return (login.title + QLatin1Char(' ') + login.domain + QLatin1Char(' ') + login.username).toLower();
}

// Every term must occur, in any order and any field. With no terms this is true, so a blank query
// keeps all logins.
bool matches(const QString& text, const QStringList& terms) {
    return std::all_of(terms.begin(), terms.end(), [&](const QString& term) { return text.contains(term); });
}

QCollator titleCollator() {
    QCollator collator(QLocale(isRussian() ? QStringLiteral("ru_RU") : QStringLiteral("en_US")));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Negative when `a` comes first by use alone: more uses, then a later last use, never used last.
int byUse(const Login& a, const Login& b) {
    if (a.uses != b.uses) return a.uses > b.uses ? -1 : 1;
    // Reached only with equal uses. A login with a date goes before one without, and two without
    // dates tie, so the dereferences below have values.
    if (!a.lastUsed || !b.lastUsed) return a.lastUsed ? -1 : (b.lastUsed ? 1 : 0);
    if (*a.lastUsed != *b.lastUsed) return *a.lastUsed > *b.lastUsed ? -1 : 1;
    return 0;
}

// Sorts positions of `logins` stably: by use, then by `titleOrder` of two positions.
template <typename TitleOrder>
QList<Login> ordered(const QList<Login>& logins, std::vector<qsizetype> rows, TitleOrder titleOrder) {
    // Logins equal in use and title keep their order in `logins`, as the rows arrive in ascending
    // order and the sort is stable.
    std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) {
        const int use = byUse(logins.at(a), logins.at(b));
        return use != 0 ? use < 0 : titleOrder(a, b) < 0;
    });
    QList<Login> result;
    result.reserve(static_cast<qsizetype>(rows.size()));
    for (const qsizetype row : rows)
        result.append(logins.at(row));
    return result;
}

std::vector<qsizetype> usedRows(const QList<Login>& logins) {
    std::vector<qsizetype> rows;
    for (qsizetype i = 0; i < logins.size(); ++i)
        if (logins.at(i).uses > 0) rows.push_back(i);
    return rows;
}

QList<Login> first(QList<Login> logins, qsizetype limit) {
    // A negative limit becomes zero and gives an empty list; a limit above the size leaves the
    // list whole.
    if (logins.size() > limit) logins.resize(std::max<qsizetype>(limit, 0));
    return logins;
}

} // namespace

QList<Login> filter(const QList<Login>& logins, const QString& query) {
    const QStringList terms = termsOf(query);
    std::vector<qsizetype> rows;
    for (qsizetype i = 0; i < logins.size(); ++i)
        if (matches(searchText(logins.at(i)), terms)) rows.push_back(i);
    const QCollator collator = titleCollator();
    return ordered(logins, std::move(rows), [&](qsizetype a, qsizetype b) {
        return collator.compare(logins.at(a).title, logins.at(b).title);
    });
}

QList<Login> frequent(const QList<Login>& logins, qsizetype limit) {
    QList<Login> used;
    for (const Login& login : logins)
        if (login.uses > 0) used.append(login);
    // The empty query matches all the used logins, so filter() serves here purely as the sort; the
    // cut must follow it to keep the most used.
    return first(filter(used, QString()), limit);
}

// Fills m_texts and m_titleKeys in step with m_logins: position i in each belongs to the same
// login. The other methods rely on this, so a change to m_logins would require rebuilding both.
Index::Index(QList<Login> logins)
    : m_logins(std::move(logins)) {
    const QCollator collator = titleCollator();
    m_texts.reserve(m_logins.size());
    m_titleKeys.reserve(static_cast<size_t>(m_logins.size()));
    for (const Login& login : std::as_const(m_logins)) {
        m_texts.append(searchText(login));
        // Comparing two sort keys gives the collator's order without working through the titles
        // again for each comparison.
        m_titleKeys.push_back(collator.sortKey(login.title));
    }
}

QList<Login> Index::filter(const QString& query) const {
    const QStringList terms = termsOf(query);
    std::vector<qsizetype> rows;
    for (qsizetype i = 0; i < m_logins.size(); ++i)
        if (matches(m_texts.at(i), terms)) rows.push_back(i);
    return ordered(m_logins, std::move(rows), [&](qsizetype a, qsizetype b) {
        return m_titleKeys[static_cast<size_t>(a)].compare(m_titleKeys[static_cast<size_t>(b)]);
    });
}

// Picks used rows directly and needs no text matching; the ordering rules are those of the free
// frequent().
QList<Login> Index::frequent(qsizetype limit) const {
    return first(ordered(m_logins, usedRows(m_logins),
                         [&](qsizetype a, qsizetype b) {
                             return m_titleKeys[static_cast<size_t>(a)].compare(
                                 m_titleKeys[static_cast<size_t>(b)]);
                         }),
                 limit);
}

} // namespace PasswordSearch
