// A project note as the knowledge index reads it: every record is a trimmed, non-empty stretch of the
// note without a heading line, under a heading of one line; a note with CRLF line ends keeps its carriage
// returns, so every line feed inside a record follows one; each record is one line of the index.
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "tests/fuzz/Fuzz.h"

namespace {

bool isBlankOrBreak(QChar c) {
    return Text::isBlank(c) || QStringLiteral("\n\v\f\r\u0085\u2028\u2029").contains(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString note = Fuzz::text(data, size);
    const QString path = QStringLiteral("/p/DECISIONS.md");
    const QList<LMHubRecord> records =
        LMHub::parse(note, QStringLiteral("p"), QStringLiteral("decisions"), path);
    for (const LMHubRecord& record : records) {
        FUZZ_CHECK(!record.text.isEmpty());
        FUZZ_CHECK(!isBlankOrBreak(record.text.front()) && !isBlankOrBreak(record.text.back()));
        FUZZ_CHECK(!record.heading.contains(QLatin1Char('\n')));
        // A line that begins with "#" is a heading, never part of a record.
        FUZZ_CHECK(!record.text.contains(QStringLiteral("\n#")));
        FUZZ_CHECK(record.path == path);
        const QByteArray line = LMHubLines::encode(record);
        FUZZ_CHECK(line == Json::write(record.toJson(), {.pretty = false, .escapeSlashes = false}));
        FUZZ_CHECK(!line.contains('\n'));
        FUZZ_CHECK(LMHubLines::record(QString::fromUtf8(line)) == record);
        (void)LMHub::looksSecret(record.text);
    }
    for (const LMHubRecord& record : records)
        FUZZ_CHECK(note.contains(record.text));
    if (!note.contains(QLatin1Char('\r'))) {
        QString crlf = note;
        crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        for (const LMHubRecord& record :
             LMHub::parse(crlf, QStringLiteral("p"), QStringLiteral("decisions"), path)) {
            FUZZ_CHECK(crlf.contains(record.text));
            for (qsizetype at = record.text.indexOf(QLatin1Char('\n')); at >= 0;
                 at = record.text.indexOf(QLatin1Char('\n'), at + 1))
                FUZZ_CHECK(at > 0 && record.text.at(at - 1) == QLatin1Char('\r'));
        }
    }
    return 0;
}
