#pragma once

#include <QString>

// Lengths of the tracker's texts count user-perceived characters.
namespace LMStepsText {
qsizetype length(const QString& text);
QString first(const QString& text, qsizetype n);
QString last(const QString& text, qsizetype n);
} // namespace LMStepsText
