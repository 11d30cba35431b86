// The kernel's counter files the strip samples: /proc/stat, /proc/meminfo and /proc/net/dev. Busy ticks
// never exceed the total, memory in use never exceeds the total, and nothing overflows or crashes.
#include "kit/menushell/MenuStrip.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    if (const std::optional<LMSensorSampler::Ticks> t = LMSensorSampler::parseStat(input))
        FUZZ_CHECK(t->busy <= t->total);
    const LMSensorSampler::Memory m = LMSensorSampler::parseMeminfo(input);
    if (m.used) {
        FUZZ_CHECK(m.total.has_value());
        FUZZ_CHECK(*m.used <= *m.total);
    }
    (void)LMSensorSampler::parseNetDev(input);
    return 0;
}
