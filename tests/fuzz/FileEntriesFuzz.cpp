// A file agent's reply, read for its entries, and one object read as an entry in both forms.
#include "kit/agent/Files.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonDocument>

namespace {

void checkForms(const LMFileEntry& entry) {
    FUZZ_CHECK(LMFileEntry::fromJson(entry.json()) == entry);
    FUZZ_CHECK(LMFileEntry::fromCoded(entry.coded()) == entry);
    FUZZ_CHECK(qHash(entry) == qHash(*LMFileEntry::fromJson(entry.json())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonObject reply = QJsonDocument::fromJson(Fuzz::bytes(data, size)).object();
    for (const LMFileEntry& entry : LMFiles::entries(reply))
        checkForms(entry);
    if (const std::optional<LMFileEntry> wire = LMFileEntry::fromJson(reply)) {
        FUZZ_CHECK(reply.value(QStringLiteral("path")).toString() == wire->path);
        checkForms(*wire);
    }
    if (const std::optional<LMFileEntry> stored = LMFileEntry::fromCoded(reply)) {
        // The stored form is strict: every field comes from its own key.
        FUZZ_CHECK(reply.value(QStringLiteral("name")).toString() == stored->name);
        FUZZ_CHECK(reply.value(QStringLiteral("isDir")).toBool() == stored->isDir);
        checkForms(*stored);
    }
    return 0;
}
