// The .env parser on arbitrary bytes: it never fails, and what it gives obeys its rules.
#include "EnvVault.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkRules(const EnvFile::Parsed& parsed, qsizetype lineCount) {
    for (const EnvFile::Pair& pair : parsed.entries) {
        require(EnvStore::validName(pair.name));
        require(!pair.value.isEmpty());
        require(pair.value.toUtf8().size() <= EnvStore::kMaxValueBytes);
    }
    int previous = 0;
    for (const int line : parsed.bad) {
        require(line > previous && line <= lineCount);
        previous = line;
    }
    require(parsed.entries.size() + parsed.bad.size() <= lineCount);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const EnvFile::Parsed parsed = EnvFile::parse(text);
    checkRules(parsed,
               QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).count(QLatin1Char('\n')) +
                   1);
    // CR LF line ends read like LF ones.
    if (!text.contains(QLatin1Char('\r'))) {
        const QString crlf = QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        require(EnvFile::parse(crlf) == parsed);
    }
    return 0;
}
