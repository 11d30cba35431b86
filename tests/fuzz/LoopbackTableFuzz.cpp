// A kernel socket table as the loopback check reads it: each line stands on its own, so the owners of
// a table are those of its lines one by one, in order; the first line is the header and counts for
// nothing; the input's first two bytes pick the port and the rest is the table.
#include "platform/Loopback.h"
#include "tests/fuzz/Fuzz.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const quint16 port = static_cast<quint16>(data[0] << 8 | data[1]);
    const QByteArray table = Fuzz::bytes(data + 2, size - 2);
    for (const bool v6 : {false, true}) {
        const QList<uint> all = Loopback::owners(table, port, v6);
        const QList<QByteArray> lines = table.split('\n');
        FUZZ_CHECK(all.size() <= std::max<qsizetype>(0, lines.size() - 1));
        QList<uint> oneByOne;
        for (qsizetype i = 1; i < lines.size(); ++i)
            oneByOne += Loopback::owners("header\n" + lines[i], port, v6);
        FUZZ_CHECK(oneByOne == all);
        FUZZ_CHECK(Loopback::owners(lines.value(0), port, v6).isEmpty());
    }
    return 0;
}
