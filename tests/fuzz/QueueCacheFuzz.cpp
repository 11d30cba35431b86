// The queue cache file as the board and the projects scan read it: what reads is written back and
// reads the same.
#include "tests/fuzz/QueueFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<LMQueueSnapshot> snapshot = LMQueueCache::decode(Fuzz::bytes(data, size));
    if (snapshot) QueueFuzz::checkRoundTrip(*snapshot);
    return 0;
}
