#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Text as a person sees it: characters they count, blanks they do not see.
namespace Text {

// User-perceived characters (grapheme clusters): a letter with its accents, a flag or a joined emoji
// counts once.
qsizetype graphemeCount(const QString& text);

// What counts as blank in typed or pasted text: the Unicode space separators (no-break and
// ideographic spaces among them) and the character tabulation. Never a line end: that is part of
// what the person gave.
inline bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// `text` without its leading and trailing blanks.
QString trimmedBlanks(QStringView text);

// Empty or blanks only.
bool isBlankText(QStringView text);

} // namespace Text
