// A process's "/proc/<pid>/cmdline" as another program left it. The arguments are every NUL-ended piece
// after the first, so joined back with NULs behind the program they give the input again.
#include "kit/menubar/MenuBarLegacy.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    const QStringList args = LMLegacyIcons::cmdlineArguments(input);
    const QList<QByteArray> parts = input.split('\0');
    qsizetype pieces = parts.size();
    if (!parts.isEmpty() && parts.last().isEmpty()) --pieces;
    FUZZ_CHECK(args.size() == std::max<qsizetype>(0, pieces - 1));
    for (const QString& a : args)
        FUZZ_CHECK(!a.contains(QChar(0)));
    return 0;
}
