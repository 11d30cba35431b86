#pragma once

#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QStringView>

#include <optional>

// ISO 8601 dates with whole seconds, as written to the stored files: "2026-01-31T12:00:00Z" (UTC).
QString isoDate(const QDateTime& date);

// What a reader takes beyond "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM"/"+HHMM".
enum class IsoDateOption {
    // A fraction of a second after the seconds: a dot and one to three digits, read to the millisecond.
    fraction = 0x1,
    // The offset only as "+HH:MM", the way RFC 3339 writes it.
    zoneColon = 0x2,
};
Q_DECLARE_FLAGS(IsoDateOptions, IsoDateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(IsoDateOptions)

// RFC 3339's internet date-time, with or without a fraction of up to three digits.
inline constexpr IsoDateOptions kInternetDate{IsoDateOption::fraction | IsoDateOption::zoneColon};

// The date in UTC; none when the text is not exactly one date of that form (ASCII digits only, no
// blanks, a real day and time, offsets up to 23:59). Without options, as the stored files are read:
// a fraction of a second is refused.
[[nodiscard]] std::optional<QDateTime> parseIsoDate(QStringView text, IsoDateOptions options = {});

// The date cut to its whole second (what a save and a load leave of it).
QDateTime wholeSecond(const QDateTime& date);
