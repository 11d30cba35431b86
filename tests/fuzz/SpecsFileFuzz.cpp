// The specs cache file as another program may have left it: whatever loads saves, and the saved bytes
// load as the same document and save again as the same bytes.
#include "kit/projects/Specs.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<LMSpecsExport> document = LMSpecsExport::decode(Fuzz::bytes(data, size));
    if (!document) return 0;
    const QByteArray saved = document->encode();
    const std::optional<LMSpecsExport> again = LMSpecsExport::decode(saved);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *document);
    FUZZ_CHECK(again->encode() == saved);
    return 0;
}
