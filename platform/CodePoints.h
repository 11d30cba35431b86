#pragma once

#include <QString>

// Plain text order: by Unicode code point, case-sensitive, whatever the locale. QString's own order
// compares UTF-16 units, which puts a letter beyond the first plane before U+E000…U+FFFF.
inline bool codePointLess(const QString& a, const QString& b) {
    return a.toUcs4() < b.toUcs4();
}
