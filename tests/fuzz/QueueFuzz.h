#pragma once

// What the queue fuzz targets share: a snapshot survives the cache coding, its dates to the
// millisecond that the file's seconds keep.
#include "kit/gateway/QueueRecords.h"
#include "tests/fuzz/Fuzz.h"

namespace QueueFuzz {

inline bool sameDates(const LMQueueSnapshot& a, const LMQueueSnapshot& b) {
    if (a.items.size() != b.items.size()) return false;
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        const auto& x = a.items[i].started;
        const auto& y = b.items[i].started;
        if (x.has_value() != y.has_value()) return false;
        if (x && std::llabs(x->toMSecsSinceEpoch() - y->toMSecsSinceEpoch()) > 1) return false;
    }
    return true;
}

inline void checkRoundTrip(const LMQueueSnapshot& snapshot) {
    const QByteArray written = LMQueueCache::encode(snapshot);
    FUZZ_CHECK(!written.contains('\n'));
    const std::optional<LMQueueSnapshot> read = LMQueueCache::decode(written);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(sameDates(*read, snapshot));
    LMQueueSnapshot undated = *read;
    LMQueueSnapshot original = snapshot;
    for (qsizetype i = 0; i < undated.items.size(); ++i)
        undated.items[i].started = original.items[i].started;
    FUZZ_CHECK(undated == original);
}

} // namespace QueueFuzz
