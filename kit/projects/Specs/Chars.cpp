#include "kit/projects/Specs/Chars.h"

#include <QTextBoundaryFinder>

QString LMSpecsChars::trimmedOf(QStringView text, QStringView set) {
    qsizetype start = 0, end = text.size();
    while (start < end && set.contains(text[start]))
        ++start;
    while (end > start && set.contains(text[end - 1]))
        --end;
    return text.sliced(start, end - start).toString();
}

QString LMSpecsChars::firstCharacters(const QString& text, qsizetype count) {
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype taken = 0; taken < count; ++taken)
        if (finder.toNextBoundary() < 0) return text;
    return text.left(finder.position());
}

QString LMSpecsChars::unquoted(const QString& text) {
    if (text.size() >= 2 && text.startsWith(u'«') && text.endsWith(u'»') && text.count(u'«') == 1)
        return text.mid(1, text.size() - 2);
    return text;
}
