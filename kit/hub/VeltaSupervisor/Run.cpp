#include "kit/hub/VeltaSupervisor.h"

#include "platform/Process.h"

#include <chrono>

namespace LMRun {

Out run(const QString& path, const QStringList& arguments, const std::optional<QString>& input,
        double timeout) {
    // A tool that ignores the terminate request would otherwise keep its caller waiting for good.
    ExecOptions options{.input = input,
                        .mergeOutput = true,
                        .timeout = timeout,
                        .killGrace = std::chrono::milliseconds(2000)};
    const RunResult r = execBlocking(path, arguments, std::move(options));
    // No child ran: the start error is the text.
    if (r.code == -1) return {127, r.err};
    return {r.code, r.out};
}

} // namespace LMRun
