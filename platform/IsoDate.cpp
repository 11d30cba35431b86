#include "platform/IsoDate.h"

namespace {

// The value of `count` ASCII digits at `at`; -1 when they are not all there.
int digitsAt(QStringView text, qsizetype at, qsizetype count) {
    if (at < 0 || at + count > text.size()) return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar (Howard Hinnant's algorithm).
qint64 daysFromCivil(int year, int month, int day) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<qint64>(era) * 146'097 + dayOfEra - 719'468;
}

} // namespace

QString isoDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIsoDate(QStringView text, IsoDateOptions options) {
    const auto at = [&](qsizetype i, char16_t c) { return i < text.size() && text[i] == QChar(c); };
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':')) return std::nullopt;

    qsizetype pos = 19;
    int msec = 0;
    if (options.testFlag(IsoDateOption::fraction) && at(pos, u'.')) {
        const qsizetype start = ++pos;
        while (pos - start <= 3 && digitsAt(text, pos, 1) >= 0)
            ++pos;
        const qsizetype digits = pos - start;
        if (digits == 0 || digits > 3) return std::nullopt;
        msec = digitsAt(text, start, digits);
        for (qsizetype d = digits; d < 3; ++d)
            msec *= 10;
    }

    int offset = 0;
    if (at(pos, u'Z')) {
        ++pos;
    } else if (at(pos, u'+') || at(pos, u'-')) {
        const int sign = at(pos, u'+') ? 1 : -1;
        const int hours = digitsAt(text, pos + 1, 2);
        qsizetype minutesAt = pos + 3;
        if (at(minutesAt, u':'))
            ++minutesAt;
        else if (options.testFlag(IsoDateOption::zoneColon))
            return std::nullopt;
        const int minutes = digitsAt(text, minutesAt, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
        offset = sign * (hours * 3600 + minutes * 60);
        pos = minutesAt + 2;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Counted by hand, without building a date and a time first (files hold thousands of dates), and
    // because QTimeZone takes offsets up to 14 hours only and reads a larger one as UTC.
    const qint64 seconds =
        daysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - offset;
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(seconds * 1000 + msec, Qt::UTC);
    // An offset can carry the moment out of the four-digit years, where `isoDate` could not write it back.
    if (moment.date().year() < 1 || moment.date().year() > 9999) return std::nullopt;
    return moment;
}

QDateTime wholeSecond(const QDateTime& date) {
    // Down to the second, as `isoDate` writes it, also before 1970 where division truncates upwards.
    const qint64 ms = date.toMSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), Qt::UTC);
}
