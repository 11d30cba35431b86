#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Spaces and tabs as the vault's texts trim them: the Unicode space separators and the character
// tabulation, never line ends.
inline bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

inline QString trimBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start).toString();
}
