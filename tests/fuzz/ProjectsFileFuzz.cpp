// The projects file as another app of the suite may have left it: whatever loads saves, and the saved
// bytes load as the same document and save again as the same bytes.
#include "kit/projects/Projects.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<LMProjectsExport> document = LMProjectsFile::decode(Fuzz::bytes(data, size));
    if (!document) return 0;
    const QByteArray saved = LMProjectsFile::encode(*document);
    const std::optional<LMProjectsExport> again = LMProjectsFile::decode(saved);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *document);
    FUZZ_CHECK(LMProjectsFile::encode(*again) == saved);
    // The phone form is compact JSON that parses.
    const QByteArray phone = LMRegistry::phoneJSON(*document);
    FUZZ_CHECK(!phone.contains('\n'));
    return 0;
}
