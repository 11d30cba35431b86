#include "IsoDate.h"

#include <QRegularExpression>

QString isoDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIsoDate(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "\\A(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:(Z)|([+-])(\\d{2}):?(\\d{2}))\\z"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // Counted by hand: QTimeZone takes offsets up to 14 hours only and reads a larger one as UTC.
    const QDateTime date = QDateTime(day, time, Qt::UTC).addSecs(-offset);
    // An offset can carry the moment out of the four-digit years, where `isoDate` could not write it back.
    if (date.date().year() < 1 || date.date().year() > 9999) return std::nullopt;
    return date;
}

QDateTime wholeSecond(const QDateTime& date) {
    // Down to the second, as `isoDate` writes it, also before 1970 where division truncates upwards.
    const qint64 ms = date.toMSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), Qt::UTC);
}
