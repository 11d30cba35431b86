// restic's time stamps.
#include "app/backup/Snapshots.h"
#include "tests/fuzz/Fuzz.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    const Result<QDateTime> date = parseResticDate(text);
    if (!date) {
        FUZZ_CHECK(date.error() == text);
        return 0;
    }
    // Only RFC 3339 reads, with a fraction of any length.
    static const QRegularExpression form(QStringLiteral(
        "\\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})\\z"));
    FUZZ_CHECK(form.match(text).hasMatch());
    FUZZ_CHECK(date->isValid() && date->timeSpec() == Qt::UTC);

    // The same moment written back in restic's forms reads the same: with milliseconds, with
    // nanoseconds (the digits past the millisecond cut off) and, on a whole second, without a fraction.
    const std::optional<QByteArray> written = Fuzz::resticTime(*date);
    if (!written) return 0;
    const QString millis = QString::fromLatin1(*written);
    FUZZ_CHECK(parseResticDate(millis) == *date);
    QString nanos = millis;
    nanos.insert(nanos.size() - 1, QStringLiteral("987654"));
    FUZZ_CHECK(parseResticDate(nanos) == *date);
    if (date->time().msec() == 0) {
        QString whole = millis;
        whole.remove(whole.size() - 5, 4);
        FUZZ_CHECK(parseResticDate(whole) == *date);
    }
    return 0;
}
