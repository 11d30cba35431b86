// restic's standard error of a failed run, read for the holder of a lock it reports. The first byte
// of the input is the exit code.
#include "app/backup/Restic.h"
#include "tests/fuzz/Fuzz.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RunResult run;
    run.code = static_cast<int8_t>(data[0]);
    run.err = Fuzz::text(data + 1, size - 1);
    const std::optional<Restic::LockHolder> holder = Restic::lockHolder(run);
    if (run.code == 0) FUZZ_CHECK(!holder);
    if (!holder) return 0;
    // A holder is only ever read from restic's own sentence, and names a host restic wrote there.
    FUZZ_CHECK(run.err.contains(QLatin1String("repository is already locked")));
    FUZZ_CHECK(holder->pid >= 0);
    FUZZ_CHECK(!holder->host.isEmpty());
    // restic's host ends at the first ASCII blank; other characters are the host's own.
    FUZZ_CHECK(std::none_of(holder->host.begin(), holder->host.end(), [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
    }));
    FUZZ_CHECK(run.err.contains(QStringLiteral(" on ") + holder->host + QStringLiteral(" by")));
    return 0;
}
