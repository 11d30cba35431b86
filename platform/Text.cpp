/*
 * Measures and trims text by Unicode rules, with isBlank() deciding what is blank for both
 * trimming and testing.
 */
#include "platform/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace Text {

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // For "ab" the boundaries are 1 and 2, then -1 ends the loop; empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString trimmedBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    // Stops at `start`, so text of blanks only gives an empty string.
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start).toString();
}

bool isBlankText(QStringView text) {
    return std::all_of(text.begin(), text.end(), isBlank);
}

} // namespace Text
