#pragma once

#include "kit/hub/VeltaHub.h"

#include <QByteArrayView>

#include <optional>

// What the index and the search share of "records.jsonl".
namespace LMHubLines {

// Calls `each` with every non-empty piece of `bytes` between line feeds, in order.
template <typename Each> void forEach(QByteArrayView bytes, Each each) {
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        if (end > start) each(bytes.sliced(start, end - start));
        start = end + 1;
    }
}

// One line decoded on its own; none when it is not a whole record.
std::optional<LMHubRecord> record(QByteArrayView line);

} // namespace LMHubLines
