// The assistant's answer stream as the chat cuts it into lines and reads their events: the events do
// not depend on how the bytes are cut into arrivals (the first input byte picks a cut), no line holds
// a line feed or a carriage return (each ends a line, and the two together end one), and there are no
// more events than lines.
#include "kit/gateway/AI.h"
#include "tests/fuzz/Fuzz.h"

namespace {

struct Read {
    QList<QByteArray> lines;
    QList<LMAIEvent> events;
    bool operator==(const Read&) const = default;
};

Read read(const QList<QByteArray>& arrivals) {
    Read out;
    LMAI::Lines lines;
    lines.onLine = [&out](const QByteArray& line) {
        out.lines.append(line);
        if (const std::optional<LMAIEvent> event = LMAI::parse(line)) out.events.append(*event);
    };
    for (const QByteArray& bytes : arrivals)
        lines.feed(bytes);
    lines.finish();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray stream = Fuzz::bytes(data + 1, size - 1);
    const qsizetype cut = stream.isEmpty() ? 0 : data[0] % (stream.size() + 1);
    const Read whole = read({stream});
    FUZZ_CHECK(read({stream.left(cut), stream.mid(cut)}) == whole);
    FUZZ_CHECK(whole.lines.size() <= stream.count('\n') + stream.count('\r') + 1);
    for (const QByteArray& line : whole.lines)
        FUZZ_CHECK(!line.contains('\n') && !line.contains('\r'));
    FUZZ_CHECK(whole.events.size() <= whole.lines.size());
    return 0;
}
