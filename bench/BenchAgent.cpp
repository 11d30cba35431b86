// The file agent: a 256 MiB read through the agent (request, Base64 on the socket, the bytes decoded
// again) against `base64 f | base64 -d` (target: at most 1.5 times as long), with the peak memory of
// both processes (targets: the agent at most 32 MiB, the client at most the file and 32 MiB); then a
// walk of 100,000 entries through the agent against `find -printf '%p %s %T@\n'`, which reads each
// entry's size and time as the walk does (target: at most 1.5 times). The two sides of each case take
// turns, round after round, and each gives the median of its rounds.
#include "bench/BenchSupport.h"
#include "kit/agent/Agent.h"
#include "kit/agent/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <random>

namespace {

constexpr qint64 kReadBytes = 256LL << 20;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 999;

// The peak resident memory of a process in MiB, from its status.
double peakMiB(qint64 pid) {
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Forgets the peak so far, so the next figure is of what follows.
void resetPeak(qint64 pid) {
    QFile clear(pid == 0 ? QStringLiteral("/proc/self/clear_refs")
                         : QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

bool shell(const QString& command) {
    return QProcess::execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command}) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Short: the socket's path must stay within 103 bytes.
    QTemporaryDir home(QStringLiteral("/tmp/b.XXXXXX"));
    const QString documents = home.filePath(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    LMAgent::setHome(home.path());
    LMAgent::setDir(home.filePath(QStringLiteral("Library/Application Support/Lumora/agent")));

    // Bytes that do not compress or repeat, as a real file's.
    const QString big = documents + QStringLiteral("/big.bin");
    {
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        std::mt19937_64 random(42);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < kReadBytes; written += chunk.size()) {
            auto* words = reinterpret_cast<quint64*>(chunk.data());
            for (qsizetype i = 0; i < chunk.size() / 8; ++i)
                words[i] = random();
            file.write(chunk);
        }
    }
    const QString tree = documents + QStringLiteral("/tree");
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString path = tree + QStringLiteral("/f%1").arg(folder);
        QDir().mkpath(path);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            QFile file(path + QStringLiteral("/n%1.txt").arg(i));
            file.open(QIODevice::WriteOnly);
        }
    }

    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    agent.setProcessEnvironment(env);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Another build's agent, for figures of two versions from one run.
    agent.start(qEnvironmentVariable("BENCH_DELMAR_AGENT", QStringLiteral(DELMAR_AGENT)), {});
    for (int i = 0; i < 600 && !LMAgent::call(QStringLiteral("ping"), {}, 5); ++i)
        QThread::msleep(50);
    if (!LMAgent::call(QStringLiteral("ping"), {}, 5)) {
        std::fprintf(stderr, "the agent does not answer\n");
        return 1;
    }

    bool same = true;
    const QString pipeline = QStringLiteral("base64 '%1' | base64 -d > /dev/null").arg(big);
    resetPeak(agent.processId());
    resetPeak(0);
    const double clientBefore = peakMiB(0);
    // A read takes about a second a side; a walk a fraction of one.
    const Sides read = alternate(
        kLongRounds,
        [&] {
            const LMFilesResult<QByteArray> bytes = LMFiles::read(big, kReadBytes, false);
            same = same && bytes && bytes->size() == kReadBytes;
        },
        [&] { same = shell(pipeline) && same; });
    const double agentPeak = peakMiB(agent.processId());
    const double clientPeak = peakMiB(0);
    figure(read.ratio() <= 1.5,
           "read 256 MiB: agent %.3f s, base64 pipe %.3f s, ratio %.2f (target <= 1.5)%s", read.a, read.b,
           read.ratio(), same ? "" : " — a read failed");
    figure(agentPeak <= 32 && clientPeak <= clientBefore + 256 + 32,
           "peak memory: agent %.0f MiB (target <= 32), client %.0f MiB, %.0f MiB before the reads "
           "(target <= 256 + 32 above that)",
           agentPeak, clientPeak, clientBefore);

    qsizetype entries = 0;
    const Sides walk = alternate(
        kShortRounds,
        [&] {
            const LMFilesResult<QList<LMFileEntry>> found = LMFiles::walk(tree, 8, {}, false);
            entries = found ? found->size() : -1;
        },
        [&] { shell(QStringLiteral("find '%1' -printf '%p %s %T@\\n' > /dev/null").arg(tree)); });
    figure(walk.ratio() <= 1.5,
           "walk of %lld entries: agent %.3f s, find -printf %.3f s, ratio %.2f (target <= 1.5)",
           static_cast<long long>(entries), walk.a, walk.b, walk.ratio());

    agent.terminate();
    agent.waitForFinished(30'000);
    // A failed read or walk measured something else than the work.
    if (!same || entries < 0) return 1;
    return benchExit();
}
