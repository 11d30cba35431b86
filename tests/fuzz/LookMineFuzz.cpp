// The saved looks file: whatever decodes encodes, decodes again to the same list, and keeps its form.
#include "kit/look/EnvironmentLook.h"
#include "tests/fuzz/LookFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<QList<LMMyLook>> looks = LMLookMine::decode(fuzzBytes(data, size));
    if (!looks) return 0;
    const std::optional<QByteArray> encoded = LMLookMine::encode(*looks);
    require(encoded.has_value());
    const std::optional<QList<LMMyLook>> again = LMLookMine::decode(*encoded);
    require(again.has_value() && again->size() == looks->size());
    for (qsizetype i = 0; i < looks->size(); ++i)
        require(again->at(i).name == looks->at(i).name &&
                sameChoice(again->at(i).choice, looks->at(i).choice));
    require(LMLookMine::encode(*again) == encoded);
    return 0;
}
