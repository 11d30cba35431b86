#include "app/passwords/Passwords.h"

#include "app/common/L10n.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace PasswordSearch {

namespace {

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
    return (login.title + QLatin1Char(' ') + login.domain + QLatin1Char(' ') + login.username).toLower();
}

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
    if (!a.lastUsed || !b.lastUsed) return a.lastUsed ? -1 : (b.lastUsed ? 1 : 0);
    if (*a.lastUsed != *b.lastUsed) return *a.lastUsed > *b.lastUsed ? -1 : 1;
    return 0;
}

// Positions of `logins` in a stable sort: by use, then by `titleOrder` of two positions.
template <typename TitleOrder>
void sortRows(const QList<Login>& logins, std::vector<qsizetype>& rows, TitleOrder titleOrder) {
    std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) {
        const int use = byUse(logins.at(a), logins.at(b));
        return use != 0 ? use < 0 : titleOrder(a, b) < 0;
    });
}

QList<Login> pick(const QList<Login>& logins, const std::vector<qsizetype>& rows) {
    QList<Login> result;
    result.reserve(static_cast<qsizetype>(rows.size()));
    for (const qsizetype row : rows)
        result.append(logins.at(row));
    return result;
}

} // namespace

QList<Login> filter(const QList<Login>& logins, const QString& query) {
    const QStringList terms = termsOf(query);
    std::vector<qsizetype> rows;
    for (qsizetype i = 0; i < logins.size(); ++i)
        if (matches(searchText(logins.at(i)), terms)) rows.push_back(i);
    const QCollator collator = titleCollator();
    sortRows(logins, rows, [&](qsizetype a, qsizetype b) {
        return collator.compare(logins.at(a).title, logins.at(b).title);
    });
    return pick(logins, rows);
}

QList<Login> frequent(const QList<Login>& logins, qsizetype limit) {
    QList<Login> used;
    for (const Login& login : logins)
        if (login.uses > 0) used.append(login);
    QList<Login> ordered = filter(used, QString());
    if (ordered.size() > limit) ordered.resize(std::max<qsizetype>(limit, 0));
    return ordered;
}

// The order does not depend on the query: the whole list is sorted once, and a keystroke only keeps
// the matches in that order, which a stable sort of the matches alone would give too.
Index::Index(QList<Login> logins)
    : m_logins(std::move(logins)) {
    const QCollator collator = titleCollator();
    std::vector<QCollatorSortKey> titleKeys;
    titleKeys.reserve(static_cast<size_t>(m_logins.size()));
    m_texts.reserve(m_logins.size());
    m_order.reserve(static_cast<size_t>(m_logins.size()));
    for (qsizetype i = 0; i < m_logins.size(); ++i) {
        m_texts.append(searchText(m_logins.at(i)));
        titleKeys.push_back(collator.sortKey(m_logins.at(i).title));
        m_order.push_back(i);
    }
    sortRows(m_logins, m_order, [&](qsizetype a, qsizetype b) {
        return titleKeys[static_cast<size_t>(a)].compare(titleKeys[static_cast<size_t>(b)]);
    });
}

std::vector<qsizetype> Index::rows(const QString& query) const {
    const QStringList terms = termsOf(query);
    std::vector<qsizetype> rows;
    for (const qsizetype row : m_order)
        if (matches(m_texts.at(row), terms)) rows.push_back(row);
    return rows;
}

QList<Login> Index::filter(const QString& query) const {
    return pick(m_logins, rows(query));
}

QList<Login> Index::frequent(qsizetype limit) const {
    // Used logins come first in the order.
    std::vector<qsizetype> rows;
    for (const qsizetype row : m_order) {
        if (static_cast<qsizetype>(rows.size()) >= limit || m_logins.at(row).uses <= 0) break;
        rows.push_back(row);
    }
    return pick(m_logins, rows);
}

} // namespace PasswordSearch
