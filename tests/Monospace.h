#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

// Whether `font` gives a narrow and a wide letter the same advance, measured in the face that really
// draws it. QFontInfo::fixedPitch only repeats the face's own spacing flag, which some even faces
// (Noto Sans Mono) do not set.
inline bool evenAdvances(const QFont& font) {
    const QFontMetricsF metrics(font);
    return qFuzzyCompare(metrics.horizontalAdvance(QStringLiteral("iiii")),
                         metrics.horizontalAdvance(QStringLiteral("WWWW")));
}
