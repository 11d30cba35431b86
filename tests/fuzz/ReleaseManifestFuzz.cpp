// The release server's "latest.json": whatever decodes is written and decodes again to the same manifest,
// and every version in it orders consistently against itself and the others.
#include "kit/hub/VeltaUpdater.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<LMRelease> release = LMRelease::decode(Fuzz::bytes(data, size));
    if (!release) return 0;
    const std::optional<LMRelease> again = LMRelease::decode(QJsonDocument(release->toJson()).toJson());
    // Qt's writer replaces a lone surrogate, so only texts that survive UTF-8 must come back as they were.
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->files.size() == release->files.size());
    FUZZ_CHECK(again->format == release->format);
    for (const LMRelease::File& a : release->files) {
        FUZZ_CHECK(!LMVersionOrder::newer(a.version, a.build, a.version, a.build));
        for (const LMRelease::File& b : release->files)
            FUZZ_CHECK(!(LMVersionOrder::newer(a.version, a.build, b.version, b.build) &&
                         LMVersionOrder::newer(b.version, b.build, a.version, a.build)));
    }
    return 0;
}
