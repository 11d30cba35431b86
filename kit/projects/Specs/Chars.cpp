/*
 * Trims and cuts text for the specs code: trimming steps over single UTF-16 units, cutting counts
 * whole graphemes.
 */
#include "kit/projects/Specs/Chars.h"

#include "kit/gateway/Gateway.h"

#include <algorithm>
#include <climits>

QString LMSpecsChars::trimmedOf(QStringView text, QStringView set) {
    qsizetype start = 0, end = text.size();
    while (start < end && set.contains(text[start]))
        ++start;
    while (end > start && set.contains(text[end - 1]))
        --end;
    return text.sliced(start, end - start).toString();
}

QString LMSpecsChars::firstCharacters(const QString& text, qsizetype count) {
    return count <= 0 ? QString() : LMGateway::firstGraphemes(text, int(std::min<qsizetype>(count, INT_MAX)));
}

QString LMSpecsChars::unquoted(const QString& text) {
    // Counting the opening marks leaves «A» and «B» whole, since its outer marks belong to two
    // different names.
    if (text.size() >= 2 && text.startsWith(u'«') && text.endsWith(u'»') && text.count(u'«') == 1)
        return text.mid(1, text.size() - 2);
    return text;
}
