// The monitor app's statistics file as the kit decodes it. Whatever decodes encodes to a text that
// decodes to an equal record, and encoding that record gives the same text again; the derived figures,
// levels and texts of any record never fail.
#include "kit/stats/SystemStats.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<LMSystemStats> first = LMSystemStats::decode(Fuzz::bytes(data, size));
    if (!first) return 0;
    const QByteArray encoded = first->encode();
    const std::optional<LMSystemStats> second = LMSystemStats::decode(encoded);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(*second == *first);
    FUZZ_CHECK(second->encode() == encoded);
    (void)first->worst();
    (void)first->isFresh(QDateTime::fromSecsSinceEpoch(1'773'144'000, Qt::UTC));
    for (const LMStatItem item : LMStatItems::allCases()) {
        (void)LMStatFormat::value(item, *first);
        (void)LMStatFormat::level(item, *first);
        FUZZ_CHECK(!LMStatFormat::explain(item, *first).isEmpty());
    }
    return 0;
}
