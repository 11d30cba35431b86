#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// Short status texts made readable at a glance: each line is classified by its leading icon or its
// wording, drawn in the colour of its class, "**" spans set in bold, grave-accent spans lose their
// accents, list markers become bullets, and in plain lines single telling words are coloured.

enum class LMSmartKind { heading, warn, wait, done, money, key, important, plain };

namespace LMSmart {

inline constexpr std::array<LMSmartKind, 8> allCases{
    LMSmartKind::heading, LMSmartKind::warn, LMSmartKind::wait,      LMSmartKind::done,
    LMSmartKind::money,   LMSmartKind::key,  LMSmartKind::important, LMSmartKind::plain};
QString rawValue(LMSmartKind kind);
// Exactly the eight raw texts; none for any other.
std::optional<LMSmartKind> kind(const QString& raw);

LMSmartKind classify(const QString& line);

// The colour a kind is drawn in, for the dark or the light appearance: headings take the system accent
// colour; `important` and `plain` have none.
std::optional<QColor> color(LMSmartKind kind, bool dark);
// As above in the application's appearance.
std::optional<QColor> color(LMSmartKind kind);

enum class Weight { regular, semibold, bold };

// A stretch of the drawn text with its own colour (that of the kind named) or weight.
struct Run {
    qsizetype start = 0;
    qsizetype length = 0;
    std::optional<LMSmartKind> color;
    Weight weight = Weight::regular;

    bool operator==(const Run&) const = default;
};

// Drawn text: the plain characters and the runs that differ from the body style, in order, not
// overlapping.
struct Runs {
    QString text;
    std::vector<Run> runs;

    bool operator==(const Runs&) const = default;
};

Runs line(const QString& line);
// Each line of `text` (split at "\n") drawn and joined with "\n".
Runs attributed(const QString& text);

} // namespace LMSmart
