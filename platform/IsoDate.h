#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// ISO 8601 dates with whole seconds, as written to the stored files: "2026-01-31T12:00:00Z" (UTC).
QString isoDate(const QDateTime& date);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM"/"+HHMM". Fractions of a second
// are refused, as the files' readers elsewhere refuse them.
std::optional<QDateTime> parseIsoDate(const QString& text);
// The date cut to its whole second (what a save and a load leave of it).
QDateTime wholeSecond(const QDateTime& date);
