// Child-process runner against the least a reader of a pipe pays: collecting a large standard output,
// and splitting many lines through the callback. Each figure is the median of many runs on a warm page
// cache, the sides of a comparison in turn: the pipe copy alone moves by a factor of three with the
// machine's load.
#include "bench/BenchSupport.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

bool writeFile(const QString& path, qint64 lines, const QByteArray& lineText) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block;
    const qint64 perBlock = std::max<qint64>(1, (1 << 20) / lineText.size());
    for (qint64 i = 0; i < perBlock; ++i)
        block += lineText;
    qint64 written = 0;
    while (written + perBlock <= lines) {
        if (file.write(block) != block.size()) return false;
        written += perBlock;
    }
    for (; written < lines; ++written)
        if (file.write(lineText) != lineText.size()) return false;
    return true;
}

void shell(const QByteArray& command) {
    if (std::system(command.constData()) != 0) std::fprintf(stderr, "failed: %s\n", command.constData());
}

// The floor for collecting a child's output: the same bytes through a pipe, read by a second cat.
// (`cat > /dev/null` alone touches no pipe, and its writes are thrown away at once.)
void pipeCopy(const QString& path) {
    shell("cat '" + QFile::encodeName(path) + "' | cat > /dev/null");
}

qsizetype collect(const QString& path, std::function<void(const QString&)> onLine = {}) {
    ExecOptions options;
    options.onLine = std::move(onLine);
    const RunResult result = QCoro::waitFor(exec(QStringLiteral("/bin/cat"), {path}, std::move(options)));
    if (result.code != 0) std::fprintf(stderr, "runner failed: %s\n", qPrintable(result.shortError()));
    return result.out.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(Paths::temporary() + QStringLiteral("/bench-XXXXXX"));
    if (!dir.isValid()) return 1;

    // 1 GiB of 1 KiB lines.
    const QString big = dir.filePath(QStringLiteral("big.txt"));
    const QByteArray kibLine = QByteArray(1023, 'x') + '\n';
    if (!writeFile(big, 1 << 20, kibLine)) return 1;
    // 10 million short lines, shaped like restic's progress messages.
    const QString many = dir.filePath(QStringLiteral("lines.txt"));
    const qint64 lineCount = 10'000'000;
    if (!writeFile(many, lineCount,
                   QByteArrayLiteral("{\"message_type\":\"status\",\"percent_done\":0.5}\n")))
        return 1;
    pipeCopy(big);
    pipeCopy(many);

    qsizetype size = 0;
    const Sides bigSides = alternate(
        kShortRounds, [&] { pipeCopy(big); }, [&] { size = collect(big); });
    const double pipeBig = bigSides.a, runBig = bigSides.b;
    if (size != qsizetype(1) << 30)
        std::fprintf(stderr, "collected %lld characters\n", static_cast<long long>(size));

    qint64 seen = 0;
    const std::vector<double> manySides = alternateEach(
        kShortRounds,
        {[&] { return timeOnce([&] { pipeCopy(many); }); }, [&] { return timeOnce([&] { collect(many); }); },
         [&] {
             seen = 0;
             return timeOnce(
                 [&] { collect(many, [&seen](const QString& line) { seen += !line.isEmpty(); }); });
         }});
    const double pipeMany = manySides[0], runMany = manySides[1], splitMany = manySides[2];
    if (seen != lineCount) std::fprintf(stderr, "callback saw %lld lines\n", static_cast<long long>(seen));

    std::printf("medians of %d rounds of each side, in turn\n", kShortRounds);
    std::printf("collect 1 GiB:      cat | cat > /dev/null %.3f s, exec %.3f s\n", pipeBig, runBig);
    figure(runBig / pipeBig <= 2.0, "                    ratio to the pipe copy %.2f (target <= 2.0)",
           runBig / pipeBig);
    std::printf("split 10 M lines:   cat | cat > /dev/null %.3f s, exec %.3f s, exec + callback %.3f s\n",
                pipeMany, runMany, splitMany);
    std::printf("                    ratio to the pipe copy %.2f, ratio to exec without callback %.2f\n",
                splitMany / pipeMany, splitMany / runMany);
    return benchExit();
}
