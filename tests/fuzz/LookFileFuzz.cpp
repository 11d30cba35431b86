// The shared look file: whatever decodes encodes, decodes again to the same choice, and keeps its form.
#include "kit/look/EnvironmentLook.h"
#include "tests/fuzz/LookFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<LMLookChoice> choice = LMLookChoice::decode(fuzzBytes(data, size));
    if (!choice) return 0;
    (void)choice->isValid();
    require(*choice == *choice);
    const std::optional<QByteArray> encoded = choice->encode();
    require(encoded.has_value());
    const std::optional<LMLookChoice> again = LMLookChoice::decode(*encoded);
    require(again.has_value() && sameChoice(*choice, *again));
    require(again->encode() == encoded);
    return 0;
}
