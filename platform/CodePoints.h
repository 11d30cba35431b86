#pragma once

#include <QString>

#include <string>

// Plain text order: by Unicode code point, case-sensitive, whatever the locale. QString's own order
// compares UTF-16 units, which puts a letter beyond the first plane before U+E000…U+FFFF.
inline bool codePointLess(const QString& a, const QString& b) {
    return a.toUcs4() < b.toUcs4();
}

// What `codePointLess` compares, worked out once: a sort of many texts by their keys spares every
// comparison the conversion.
inline std::u32string codePointKey(const QString& text) {
    const QList<uint> units = text.toUcs4();
    return {units.begin(), units.end()};
}
