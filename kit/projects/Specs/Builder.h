#pragma once

#include "kit/projects/Specs.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Builds the board's specs from one input, and the text helpers that draw titles, names, summaries,
// dates, labels, decision notes and improvement lists out of the projects' Russian texts. Lengths count
// user-perceived characters; white space means spaces and tabs; a "\r" before "\n" belongs to the line end.
namespace LMSpecsBuilder {

// A text longer than `limit` becomes its first limit − 1 characters, trimmed, and "…".
QString clip(const QString& text, qsizetype limit);
// Without a leading "P12 · " tag, clipped to 120.
QString shortTitle(const QString& title);
// One line of what a task's note says; empty for a check note or one too short to tell anything.
QString summary(const QString& note);
// Without an icon prefix.
QString clean(const QString& text);
// Up to the end of the first sentence when that sentence is not too short, clipped to `limit`.
QString firstSentence(const QString& text, qsizetype limit);
// What the task asks, from the card's second line, the task file's "**Суть**" or its first paragraph.
QString understood(const QString& card, const QString& tz);
QString titleOfReadme(const QString& readme);
QString titleOfTZ(const QString& tz);
QString nameFromTitle(const QString& title);
// The first day-month-year date, else the first ISO date, at local midnight; an impossible one gives none.
std::optional<QDateTime> dateIn(const QString& text);
// The Russian label of a status word; other words as they are.
QString label(const QString& status);
// The Russian label of a light word.
QString labelForLight(const QString& light);
// The last ten sections of a decisions file, as notes.
std::vector<LMSpecNote> decisionsMD(const QString& text);
// The first note of each text, in order.
std::vector<LMSpecNote> dedupe(const std::vector<LMSpecNote>& notes);
// Up to 15 lines about what was done beyond the task file, remembered for the same inputs.
QStringList improved(const QString& readme, const QStringList& notes);
// The folder directly below `root` that `path` lies in; none outside it, for the root itself and for
// hidden folders.
std::optional<QString> projectDir(const QString& path, const QString& root);

// One task card per project folder, in the board's order.
std::vector<LMSpec> build(const LMSpecsInput& input);
// Whether `a` comes before `b` on the board.
bool order(const LMSpec& a, const LMSpec& b);
// One folder's task card; `tasks` sorted by creation, earliest first.
LMSpec spec(const QString& key, const QString& dir, const std::vector<LMSpecTask>& tasks,
            const std::optional<LMSpecProgram>& program, const LMSpecFiles& files, const LMSpecsInput& input);

// The same text as one short line: trimmed, line ends as spaces, cut after a first sentence of more than
// 20 characters, clipped to 200 and then to `limit`.
QString oneLine(const QString& text, qsizetype limit);

} // namespace LMSpecsBuilder
