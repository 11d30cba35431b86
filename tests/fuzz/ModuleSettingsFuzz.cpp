// A module's stored settings as another process, or a damaged disk, may have left them.
#include "kit/hub/ModuleSettings.h"
#include "platform/Json.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);

    // What is read is written back by either store and reads back the same, never as less.
    const LMValues values = LMFileSettingsStore::decode(input);
    FUZZ_CHECK(LMFileSettingsStore::decode(LMSettingsStores::compact(values)) == values);
    FUZZ_CHECK(LMFileSettingsStore::decode(Json::write(LMSettingsStores::object(values),
                                                       {.pretty = true, .escapeSlashes = false})) == values);

    // One bare value reads back as itself, and as the one member of an object.
    if (const std::optional<LMValue> value = LMValue::fromJson(input)) {
        const QByteArray written = LMSettingsStores::compact({{QStringLiteral("v"), *value}});
        FUZZ_CHECK(LMFileSettingsStore::decode(written) == (LMValues{{QStringLiteral("v"), *value}}));
        const QByteArray bare = written.sliced(5, written.size() - 6);
        FUZZ_CHECK(LMValue::fromJson(bare) == value);
    }
    return 0;
}
