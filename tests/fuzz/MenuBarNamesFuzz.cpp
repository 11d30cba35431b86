// The names another app's bundle or desktop entry gives: a strings table ("InfoPlist.strings") and a
// desktop entry. A name found is never empty and holds no double quote; a desktop entry's names are never
// empty and hold no line break.
#include "kit/menubar/MenuBarIcon.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    if (const std::optional<QString> name = LMMenuBar::localizedName(input)) {
        FUZZ_CHECK(!name->isEmpty());
        FUZZ_CHECK(!name->contains(QLatin1Char('"')));
    }
    if (const std::optional<LMMenuBar::Names> names = LMMenuBar::desktopNames(input)) {
        for (const QString& n : {names->first, names->second}) {
            FUZZ_CHECK(!n.isEmpty());
            FUZZ_CHECK(!n.contains(QLatin1Char('\n')));
        }
    }
    return 0;
}
