// The ransomware watch under a burst of 100,000 file changes (a third written, a third renamed, a third
// removed, as an encrypting program would leave them): how long after the burst the alarm stands and
// the last change is through, and the watching process's CPU time against inotifywait watching the
// same burst. The burst runs in a child process of its own, so that its work is not counted.
#include "app/backup/Engine.h"
#include "app/backup/RansomWatch.h"
#include "bench/BenchSupport.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kFolders = 100;

// Set by SIGINT or SIGTERM: the round in progress ends, and the trees go with it.
volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

// Runs the event loop until `done` holds; false when `limitMs` passed first or the bench is stopped.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired() || stopping) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

double seconds(SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string fileName(const std::string& root, int i) {
    return root + "/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".doc";
}

bool makeTree(const QString& root, int files) {
    const std::string base = QFile::encodeName(root).toStdString();
    for (int d = 0; d < kFolders; ++d)
        if (::mkdir((base + "/d" + std::to_string(d)).c_str(), 0700) != 0) return false;
    const char data[] = "an ordinary document of a person, a little text to be encrypted\n";
    for (int i = 0; i < files; ++i) {
        if (stopping) return false;
        const int fd = ::open(fileName(base, i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool ok = ::write(fd, data, sizeof data - 1) == static_cast<ssize_t>(sizeof data - 1);
        ::close(fd);
        if (!ok) return false;
    }
    return true;
}

// The child: changes every file once and prints when it started and ended (steady clock, shared by
// the processes of this machine).
int burst(const char* root, int files) {
    const std::string base = root;
    const auto start = SteadyClock::now();
    const char extra[] = "encrypted";
    for (int i = 0; i < files; ++i) {
        const std::string path = fileName(base, i);
        switch (i % 3) {
        case 0: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) return 1;
            const bool ok = ::write(fd, extra, sizeof extra - 1) == static_cast<ssize_t>(sizeof extra - 1);
            ::close(fd);
            if (!ok) return 1;
            break;
        }
        case 1:
            if (::rename(path.c_str(), (path + ".locked").c_str()) != 0) return 1;
            break;
        default:
            if (::unlink(path.c_str()) != 0) return 1;
        }
    }
    const auto end = SteadyClock::now();
    std::printf("%lld %lld\n", static_cast<long long>(start.time_since_epoch().count()),
                static_cast<long long>(end.time_since_epoch().count()));
    return 0;
}

struct Burst {
    SteadyClock::time_point start;
    SteadyClock::time_point end;
    bool ok = false;
};

Burst runBurst(const QString& root, int files) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--burst"), root, QString::number(files)});
    // The event loop keeps running meanwhile, so the watch takes its batches as they come.
    Burst result;
    if (!waitUntil([&] { return child.state() == QProcess::NotRunning; }, 600'000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    const QList<QByteArray> times = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || times.size() != 2) return result;
    result.start = SteadyClock::time_point(SteadyClock::duration(times[0].toLongLong()));
    result.end = SteadyClock::time_point(SteadyClock::duration(times[1].toLongLong()));
    result.ok = true;
    return result;
}

double ownCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process so far, from /proc.
double processCpu(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which stands in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

struct WatchFigures {
    double burstSeconds = 0;
    // Negative when the alarm stood before the burst ended.
    double alarmAfterEnd = 0;
    double lastBatchAfterEnd = 0;
    double cpu = 0;
    qint64 events = 0;
    int batches = 0;
    bool ok = false;
};

WatchFigures watchOurs(const QString& root, int files) {
    WatchFigures figures;
    Engine& engine = Engine::shared();
    Settings settings = engine.settings();
    settings.ransomWatch = true;
    settings.alerts.clear();
    settings.sources = {Source{QUuid::createUuid(), root, SourceKind::files, true}};
    engine.setSettings(settings);
    // A watch of its own for each round, wired to the engine as the engine's own is: a watch raises
    // one alarm an hour at most, so one shared by the rounds would stay silent after the first.
    RansomWatch watch({.settings = [&engine]() -> const Settings& { return engine.settings(); },
                       .setSettings = [&engine](const Settings& changed) { engine.setSettings(changed); }});
    watch.restart(engine.watched());
    const FileWatch* stream = watch.stream();
    if (!stream) return figures;
    bool ready = false;
    QObject::connect(stream, &FileWatch::ready, stream, [&] { ready = true; });
    if (!waitUntil([&] { return ready; }, 60'000)) return figures;

    std::optional<SteadyClock::time_point> alarm;
    SteadyClock::time_point lastBatch;
    QObject::connect(&engine, &Engine::settingsChanged, stream, [&] {
        if (alarm) return;
        for (const QString& alert : engine.settings().alerts)
            if (alert.startsWith(QStringLiteral("🦠"))) alarm = SteadyClock::now();
    });
    QObject::connect(stream, &FileWatch::changed, stream, [&](const QList<FileWatch::Event>& events) {
        lastBatch = SteadyClock::now();
        figures.events += events.size();
        ++figures.batches;
    });

    const double cpuBefore = ownCpu();
    const Burst b = runBurst(root, files);
    if (!b.ok) return figures;
    // Done when no batch came for twice the latency after the burst.
    (void)waitUntil(
        [&] { return SteadyClock::now() - std::max(lastBatch, b.end) > 2 * RansomWatch::latency; }, 120'000);
    if (stopping) return figures;
    figures.cpu = ownCpu() - cpuBefore;
    figures.burstSeconds = seconds(b.end - b.start);
    figures.alarmAfterEnd = alarm ? seconds(*alarm - b.end) : std::nan("");
    figures.lastBatchAfterEnd = seconds(lastBatch - b.end);
    figures.ok = alarm.has_value();
    return figures;
}

// inotifywait's CPU time over the same burst; `events` as its -e option, or all events when empty.
double watchInotifywait(const QString& root, int files, const QString& events) {
    QProcess watcher;
    watcher.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("-m")};
    if (!events.isEmpty()) arguments << QStringLiteral("-e") << events;
    arguments << root;
    watcher.start(QStringLiteral("inotifywait"), arguments);
    if (!watcher.waitForStarted()) return -1;
    QByteArray told;
    while (!told.contains("Watches established.")) {
        if (watcher.state() != QProcess::Running || stopping) return -1;
        watcher.waitForReadyRead(1'000);
        told += watcher.readAllStandardError();
    }
    const qint64 pid = watcher.processId();
    const double before = processCpu(pid);
    if (!runBurst(root, files).ok) return -1;
    // Done when its CPU time has not grown for a second.
    double now = processCpu(pid);
    for (double previous = -1; now != previous;) {
        previous = now;
        (void)waitUntil([] { return false; }, 1'000);
        if (stopping) return -1;
        now = processCpu(pid);
    }
    watcher.terminate();
    watcher.waitForFinished();
    return now - before;
}

// A tree of files that goes with the round that made it, also when the round fails or is stopped.
class Tree {
public:
    explicit Tree(QString root)
        : m_root(std::move(root)) {}
    ~Tree() { (void)QDir(m_root).removeRecursively(); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const QString& root() const { return m_root; }

private:
    QString m_root;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--burst") == 0) return burst(argv[2], std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const int files = 100'000;
    QTemporaryDir dir(Paths::temporary() + QStringLiteral("/bench-XXXXXX"));
    if (!dir.isValid()) return 1;
    qputenv("ARKEL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    // Alarms of the bench never reach a real chat.
    qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.bench.test");

    // Stopped by hand, the bench still takes its trees and the data folder away.
    struct sigaction action {};
    action.sa_handler = stop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // A burst leaves its tree changed: each round watches fresh trees, the watch and inotifywait with
    // the same events in turn. After a failed round the rest are skipped.
    bool failed = false;
    const auto fail = [&](const char* what, const QString& root) {
        std::fprintf(stderr, "%s %s\n", stopping ? "stopped at" : what, qPrintable(root));
        failed = true;
    };
    const auto freshTree = [&](const QString& name) {
        auto tree = std::make_unique<Tree>(dir.filePath(name));
        if (!QDir().mkpath(tree->root()) || !makeTree(tree->root(), files)) {
            fail("could not make the tree", tree->root());
            return std::unique_ptr<Tree>();
        }
        return tree;
    };
    std::vector<double> bursts, alarms, lastBatches;
    WatchFigures figures;
    const Sides sides = alternateMeasured(
        kLongRounds,
        [&] {
            if (failed) return 0.0;
            const std::unique_ptr<Tree> ours = freshTree(QStringLiteral("ours"));
            if (!ours) return 0.0;
            figures = watchOurs(ours->root(), files);
            if (!figures.ok) {
                fail("the watch raised no alarm over", ours->root());
                return 0.0;
            }
            bursts.push_back(figures.burstSeconds);
            alarms.push_back(figures.alarmAfterEnd);
            lastBatches.push_back(figures.lastBatchAfterEnd);
            return figures.cpu;
        },
        [&] {
            if (failed) return 0.0;
            const std::unique_ptr<Tree> same = freshTree(QStringLiteral("inotifywait-same"));
            if (!same) return 0.0;
            const double cpu =
                watchInotifywait(same->root(), files, QStringLiteral("modify,create,delete,move"));
            if (cpu < 0) fail("inotifywait did not watch the burst over", same->root());
            return cpu;
        });
    if (failed) return 1;
    const std::unique_ptr<Tree> all = freshTree(QStringLiteral("inotifywait-all"));
    if (!all) return 1;
    const double allCpu = watchInotifywait(all->root(), files, {});
    if (allCpu < 0) {
        fail("inotifywait did not watch the burst over", all->root());
        return 1;
    }
    const double cpu = sides.a, sameCpu = sides.b;

    std::printf("medians of %d rounds\n", kLongRounds);
    std::printf("burst of %d file changes in %d folders: %.3f s\n", files, kFolders, median(bursts));
    std::printf("alarm:              %+.3f s after the burst's end (negative: it stood before the end), "
                "%.3f s after its start\n",
                median(alarms), median(bursts) + median(alarms));
    std::printf("last batch:         %.3f s after the burst's end (the last round: %d batches, %lld paths)\n",
                median(lastBatches), figures.batches, static_cast<long long>(figures.events));
    std::printf(
        "CPU time:           watch %.3f s; inotifywait -r -m with the same events %.3f s (ratio %.2f), "
        "with all events once %.3f s (ratio %.2f)\n",
        cpu, sameCpu, cpu / sameCpu, allCpu, cpu / allCpu);
    return benchExit();
}
