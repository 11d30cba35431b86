// The .env parser on arbitrary bytes: it never fails, and what it gives obeys its rules.
#include "app/envvault/EnvFile.h"
#include "app/envvault/EnvStore.h"
#include "tests/fuzz/Fuzz.h"

namespace {

void checkRules(const EnvFile::Parsed& parsed, qsizetype lineCount) {
    for (const EnvFile::Pair& pair : parsed.entries) {
        FUZZ_CHECK(EnvStore::validName(pair.name));
        FUZZ_CHECK(!pair.value.isEmpty());
        FUZZ_CHECK(pair.value.toUtf8().size() <= EnvStore::kMaxValueBytes);
    }
    int previous = 0;
    for (const int line : parsed.bad) {
        FUZZ_CHECK(line > previous && line <= lineCount);
        previous = line;
    }
    FUZZ_CHECK(parsed.entries.size() + parsed.bad.size() <= lineCount);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    const EnvFile::Parsed parsed = EnvFile::parse(text);
    checkRules(parsed,
               QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).count(QLatin1Char('\n')) +
                   1);
    // CR LF line ends read like LF ones.
    if (!text.contains(QLatin1Char('\r'))) {
        const QString crlf = QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        FUZZ_CHECK(EnvFile::parse(crlf) == parsed);
    }
    return 0;
}
