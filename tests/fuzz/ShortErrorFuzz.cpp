// What a child wrote to standard error, made into one line for the person. The first byte of the
// input is the exit code.
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/fuzz/Fuzz.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

bool atGraphemeBoundary(const QString& text, qsizetype position) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

bool mentionsFailure(const QString& line) {
    const QString lower = line.toLower();
    return lower.contains(QLatin1String("fatal")) || lower.contains(QLatin1String("error"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RunResult run;
    run.code = static_cast<int8_t>(data[0]);
    run.err = Fuzz::text(data + 1, size - 1);
    const QString line = run.shortError();

    FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
    static const QRegularExpression breaks(QStringLiteral("[\r\n]"));
    QStringList pieces;
    for (const QString& piece : run.err.split(breaks, Qt::SkipEmptyParts))
        if (!piece.startsWith(QLatin1Char('{'))) pieces.append(piece);
    if (pieces.isEmpty()) {
        FUZZ_CHECK(line == QStringLiteral("exit ") + QString::number(run.code));
        return 0;
    }
    // The last line that mentions a failure (else the last line), without the credentials of
    // addresses, cut to 300 characters as a person counts them.
    QString chosen = pieces.last();
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
        if (mentionsFailure(*it)) {
            chosen = *it;
            break;
        }
    static const QRegularExpression credentials(QStringLiteral("://[^/\\s]+@"));
    chosen.replace(credentials, QStringLiteral("://"));
    FUZZ_CHECK(chosen.startsWith(line));
    FUZZ_CHECK(Text::graphemeCount(line) <= 300);
    if (line.size() < chosen.size()) {
        FUZZ_CHECK(Text::graphemeCount(line) == 300);
        FUZZ_CHECK(atGraphemeBoundary(chosen, line.size()));
    }
    return 0;
}
