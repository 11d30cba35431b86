#include "app/restore/DateText.h"

#include <QRegularExpression>

namespace {

// The locale's long date without the weekday and with the month's short name: Qt has no medium style.
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

QString abbreviatedDateTime(const QDateTime& time, const QLocale& locale) {
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}
