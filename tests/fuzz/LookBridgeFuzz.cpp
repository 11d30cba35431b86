// The look bridge's lenient reader: what it gives is always in range.
#include "kit/look/LookBridge.h"
#include "tests/fuzz/LookFuzz.h"

#include <QStringList>

// Parses the bytes as a choice and ends early when there is none. Otherwise its numbers must lie
// in 0 to 1, its themes among four words, and its colours, where present, must pass
// LMLookChoice::isColour.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<LMLookBridgeChoice> choice = LMLookBridge::parse(fuzzBytes(data, size));
    if (!choice) return 0;
    for (const double v : {choice->hue, choice->glass, choice->tint})
        require(v >= 0 && v <= 1);
    static const QStringList themes{"system", "light", "dark", "auto"};
    require(themes.contains(choice->theme));
    require(themes.contains(choice->shownTheme()));
    for (const auto& colour : {choice->accent, choice->bg})
        require(!colour || LMLookChoice::isColour(*colour));
    // Here 1 itself is out of range, unlike the hue checked above.
    if (const std::optional<double> hue = choice->accentHue()) require(*hue >= 0 && *hue < 1);
    return 0;
}
