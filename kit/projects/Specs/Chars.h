#pragma once

#include <QString>
#include <QStringView>

// Character helpers the specs and smart text share: their white space is spaces and tabs only, and
// their lengths count user-perceived characters.
namespace LMSpecsChars {

// `text` without the leading and trailing characters found in `set`.
QString trimmedOf(QStringView text, QStringView set);
// Without leading and trailing spaces and tabs.
inline QString trimSpaces(QStringView text) {
    return trimmedOf(text, u" \t");
}
// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, qsizetype count);
// A name in one pair of «» without them; one holding a second "«" as it is.
QString unquoted(const QString& text);

} // namespace LMSpecsChars
