#pragma once

#include <QString>

// Text as a person sees it.
namespace Text {

// User-perceived characters (grapheme clusters): a letter with its accents, a flag or a joined emoji
// counts once.
qsizetype graphemeCount(const QString& text);

} // namespace Text
