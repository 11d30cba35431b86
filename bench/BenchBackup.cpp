// A code run of the engine against the same work done by restic directly, with the same arguments and
// environment: `restic backup` and then `restic stats --mode raw-data`, the used-size refresh that the
// engine does after each place. Two cases on a generated tree of 50,000 files of mixed sizes, 1 GiB
// in all, held in the page cache: the first backup into a fresh repository (created beforehand), and
// the common case, the next run after one file changed. A third column runs the same two commands
// through the engine's child-process runner alone, which tells the runner's share of any difference
// from the engine's own. Each figure is the median of several rounds (the short later runs, several per
// round); the runs of a round are taken in turns so that a change in the machine's load falls on all
// alike.
// Needs a Secret Service for the repository password (scripts/test-services.sh gives one).
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "bench/BenchSupport.h"
#include "bench/EngineBench.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kFiles = 50'000;
constexpr qint64 kTotalBytes = qint64(1) << 30;
constexpr int kLimitMs = 3'600'000;
// Runs after one changed file in each round: short runs, so more of them steady the median.
constexpr int kChangedRuns = 3;

// splitmix64: the same tree everywhere (the standard library's distributions differ between
// implementations).
class Random {
public:
    explicit Random(quint64 seed)
        : m_state(seed) {}
    quint64 next() {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    qint64 below(qint64 bound) { return static_cast<qint64>(next() % static_cast<quint64>(bound)); }

private:
    quint64 m_state;
};

// Mostly small files, some of a few dozen KiB, and 500 large ones (above restic's smallest chunk)
// that fill the tree up to exactly 1 GiB; shuffled over the folders.
std::vector<qint64> fileSizes(Random& random) {
    std::vector<qint64> sizes;
    qint64 used = 0;
    const auto add = [&](qint64 size) {
        sizes.push_back(size);
        used += size;
    };
    for (int i = 0; i < 42'000; ++i)
        add(random.below(8 << 10));
    for (int i = 0; i < 7'500; ++i)
        add((8 << 10) + random.below(56 << 10));

    std::vector<qint64> weights;
    qint64 weightSum = 0;
    for (int i = static_cast<int>(sizes.size()); i < kFiles; ++i) {
        weights.push_back(1 + random.below(10));
        weightSum += weights.back();
    }
    const qint64 rest = kTotalBytes - used;
    for (std::size_t i = 0; i < weights.size(); ++i)
        add(i + 1 < weights.size() ? rest * weights[i] / weightSum : kTotalBytes - used);

    for (std::size_t i = sizes.size() - 1; i > 0; --i)
        std::swap(sizes[i], sizes[static_cast<std::size_t>(random.below(static_cast<qint64>(i) + 1))]);
    return sizes;
}

// 50 folders of 10 subfolders of 100 files, filled with incompressible bytes.
bool makeTree(const QString& root) {
    Random random(20'240'518);
    const std::vector<qint64> sizes = fileSizes(random);
    QByteArray buffer;
    for (int i = 0; i < kFiles; ++i) {
        const QString dir =
            root + QStringLiteral("/d%1/s%2").arg(i / 1000, 2, 10, QLatin1Char('0')).arg(i / 100 % 10);
        if (i % 100 == 0 && !QDir().mkpath(dir)) return false;
        const qint64 size = sizes[static_cast<std::size_t>(i)];
        buffer.resize((size + 7) / 8 * 8);
        for (qsizetype at = 0; at < buffer.size(); at += 8) {
            const quint64 word = random.next();
            std::memcpy(buffer.data() + at, &word, 8);
        }
        QFile file(dir + QStringLiteral("/f%1.dat").arg(i % 100, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(buffer.constData(), size) != size) return false;
    }
    return true;
}

// restic itself with the engine's environment (the password from a file); its answer goes to
// /dev/null.
class PlainRestic {
public:
    explicit PlainRestic(const EngineBench& bench)
        : m_env(bench.resticEnvironment()) {}
    int run(const QString& repository, const QStringList& args) const {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("RESTIC_REPOSITORY"), repository);
        QProcess restic;
        restic.setProcessEnvironment(env);
        restic.setStandardOutputFile(QProcess::nullDevice());
        restic.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        restic.start(Restic::binary(), args);
        if (!restic.waitForFinished(-1) || restic.exitStatus() != QProcess::NormalExit) return -1;
        return restic.exitCode();
    }

private:
    QProcessEnvironment m_env;
};

bool backedUp(int code) {
    return code == 0 || code == 3;
}

// The same bytes over a file of the tree, so that the next backup finds exactly one change.
bool changeOneFile(const QString& path, Random& random) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray data = file.readAll();
    if (data.isEmpty()) data.resize(1);
    for (char& byte : data)
        byte = static_cast<char>(random.next());
    return file.seek(0) && file.write(data) == data.size();
}

struct Column {
    std::vector<double> first, second;
};

void printCase(const char* name, double direct, double engine, double runner) {
    figure(engine / direct <= 1.05,
           "  %s: restic backup + stats %.3f s, Engine::backup %.3f s, ratio %.3f (target <= 1.05);"
           " through Restic::run %.3f s, ratio %.3f",
           name, direct, engine, engine / direct, runner, runner / direct);
}

} // namespace

int main(int argc, char** argv) {
    EngineBench bench;
    QCoreApplication app(argc, argv);
    const int rounds = kLongRounds;

    bool skipped = false;
    if (!bench.prepare("backup", skipped)) return skipped ? 0 : 1;
    const QString tree = bench.path(QStringLiteral("tree"));
    if (!makeTree(tree)) {
        std::fprintf(stderr, "could not write the tree\n");
        return 1;
    }
    const PlainRestic plain(bench);
    Random changes(7);
    // One file in the middle of the tree.
    const QString changed = tree + QStringLiteral("/d25/s5/f050.dat");

    Source source;
    source.id = newUuid();
    source.path = tree;
    source.kind = SourceKind::code;
    // The engine knows its repository from the run that created it, as after its first run.
    Place place = Place::make(PlaceKind::folder);
    place.initialized = true;
    Engine& engine = Engine::shared();
    const std::set<SourceKind> kinds{SourceKind::code};
    const QStringList backupArgs = BackupRules::backupArguments(source);
    const QStringList statsArgs{QStringLiteral("stats"), QStringLiteral("--mode"), QStringLiteral("raw-data"),
                                QStringLiteral("--json")};
    const QStringList initArgs{QStringLiteral("init"), QStringLiteral("--repository-version"),
                               QStringLiteral("2")};

    // The engine's own progress callback: parse each line and hand the text to the main thread.
    QObject sink;
    QString progress;
    const QString label = QStringLiteral("bench");
    const auto onLine = [&sink, &progress, label](const QString& line) {
        if (std::optional<QString> text = BackupRules::progressText(label, line))
            QMetaObject::invokeMethod(
                &sink, [&progress, t = *text] { progress = t; }, Qt::QueuedConnection);
    };

    Column direct, ours, runner;
    bool failed = false;
    // Round 0 warms the page cache and the programs; it is not counted.
    for (int round = 0; round <= rounds && !failed; ++round) {
        const QString base = bench.path(QStringLiteral("repo-%1-").arg(round));
        const QString directRepo = base + QStringLiteral("direct");
        const QString engineRepo = base + QStringLiteral("engine");
        Place runnerPlace = place;
        runnerPlace.path = base + QStringLiteral("runner");
        for (const QString& repo : {directRepo, engineRepo, runnerPlace.path})
            if (plain.run(repo, initArgs) != 0) {
                std::fprintf(stderr, "restic init failed\n");
                return 1;
            }
        Settings settings = engine.settings();
        place.path = engineRepo;
        settings.places = {place};
        settings.sources = {source};
        engine.setSettings(settings);

        const auto record = [round](std::vector<double>& times, double t) {
            if (round > 0) times.push_back(t);
        };
        const auto runs = [&](bool second) -> std::vector<std::function<void()>> {
            return {
                [&, second] {
                    const double t = timeOnce([&] {
                        failed |= !backedUp(plain.run(directRepo, backupArgs));
                        failed |= plain.run(directRepo, statsArgs) != 0;
                    });
                    record(second ? direct.second : direct.first, t);
                },
                [&, second] {
                    const double t =
                        timeOnce([&] { failed |= !waitFor(engine.backup(kinds, false), kLimitMs); });
                    const Place& after = engine.settings().places.first();
                    if (after.lastError || !after.lastBackup || !after.usedBytes) {
                        std::fprintf(stderr, "engine run failed: %s\n",
                                     qPrintable(after.lastError.value_or(QString())));
                        failed = true;
                    }
                    record(second ? ours.second : ours.first, t);
                },
                [&, second] {
                    const double t = timeOnce([&] {
                        std::optional<RunResult> r = waitFor(
                            Restic::run(runnerPlace, backupArgs, EngineBench::password, std::nullopt, onLine),
                            kLimitMs);
                        failed |= !r || !backedUp(r->code);
                        r = waitFor(Restic::run(runnerPlace, statsArgs, EngineBench::password), kLimitMs);
                        failed |= !r || r->code != 0;
                    });
                    record(second ? runner.second : runner.first, t);
                },
            };
        };
        // The first run, then a few runs each after one more change.
        for (int pass = 0; pass <= kChangedRuns && !failed; ++pass) {
            const bool second = pass > 0;
            if (second && !changeOneFile(changed, changes)) {
                std::fprintf(stderr, "could not change %s\n", qPrintable(changed));
                return 1;
            }
            const std::vector<std::function<void()>> turn = runs(second);
            for (std::size_t i = 0; i < turn.size() && !failed; ++i) {
                // Earlier runs' writes are flushed first, so that none pays for another's.
                ::sync();
                turn[(static_cast<std::size_t>(round + pass) + i) % turn.size()]();
            }
        }
        for (const QString& repo : {directRepo, engineRepo, runnerPlace.path})
            QDir(repo).removeRecursively();
        if (round > 0 && !failed)
            std::printf("  round %d: first run: restic %.3f s, engine %.3f s, Restic::run %.3f s;"
                        " after one change (the last): restic %.3f s, engine %.3f s, Restic::run %.3f s\n",
                        round, direct.first.back(), ours.first.back(), runner.first.back(),
                        direct.second.back(), ours.second.back(), runner.second.back());
        std::fflush(stdout);
    }
    (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    if (failed) {
        std::fprintf(stderr, "a backup failed\n");
        return 1;
    }

    std::printf("backup of %d files, 1 GiB, a code run (medians of %d first runs and %d later ones):\n",
                kFiles, rounds, rounds * kChangedRuns);
    printCase("first run into an empty repository", median(direct.first), median(ours.first),
              median(runner.first));
    printCase("next run after one file changed", median(direct.second), median(ours.second),
              median(runner.second));
    return benchExit();
}
