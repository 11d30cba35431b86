// Searching and browsing a snapshot through the engine against restic run directly on the same
// repository: `find` over 100,000 files (a rare name and a name every file has) and the listing of
// one folder of 10,000 entries. Each figure is the median of several runs with a warm cache.
// Needs a Secret Service for the repository password (scripts/test-services.sh gives one).
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "bench/BenchSupport.h"
#include "bench/EngineBench.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 9 folders of 10,000 files and one more of 10,000 files: 100,000 files in all.
bool makeTree(const QString& root) {
    int number = 0;
    for (int folder = 0; folder < 10; ++folder) {
        const QString dir =
            root + (folder == 9 ? QStringLiteral("/wide") : QStringLiteral("/d%1").arg(folder));
        if (!QDir().mkpath(dir)) return false;
        for (int i = 0; i < 10'000; ++i, ++number) {
            const QString name = QStringLiteral("/file-%1.txt").arg(number, 6, 10, QLatin1Char('0'));
            if (!writeFile(dir + name, QByteArray::number(number))) return false;
        }
    }
    return true;
}

// restic itself, with the engine's repository, cache and password; its answer read to the end.
class PlainRestic {
public:
    PlainRestic(const EngineBench& bench, const QString& repository)
        : m_env(bench.resticEnvironment()) {
        m_env.insert(QStringLiteral("RESTIC_REPOSITORY"), repository);
    }
    qsizetype run(const QStringList& args) const {
        QProcess restic;
        restic.setProcessEnvironment(m_env);
        restic.start(Restic::binary(), args);
        qsizetype bytes = 0;
        while (restic.waitForReadyRead(-1))
            bytes += restic.readAllStandardOutput().size();
        restic.waitForFinished(-1);
        return bytes;
    }

private:
    QProcessEnvironment m_env;
};

} // namespace

int main(int argc, char** argv) {
    EngineBench bench;
    QCoreApplication app(argc, argv);

    bool skipped = false;
    if (!bench.prepare("restore", skipped)) return skipped ? 0 : 1;
    const QString root = bench.path(QStringLiteral("tree"));
    if (!makeTree(root)) return 1;

    Place place = Place::make(PlaceKind::folder);
    place.path = bench.path(QStringLiteral("repo"));
    const PlainRestic plain(bench, place.path);
    plain.run({QStringLiteral("init"), QStringLiteral("-q")});
    plain.run({QStringLiteral("backup"), QStringLiteral("-q"), root});

    Engine& engine = Engine::shared();
    const QList<Snapshot> snapshots = QCoro::waitFor(engine.snapshots(place));
    if (snapshots.size() != 1) {
        std::fprintf(stderr, "the repository has %lld snapshots\n", qlonglong(snapshots.size()));
        return 1;
    }

    struct Search {
        const char* label;
        QString pattern;
    };
    const Search searches[] = {{"one name", QStringLiteral("file-054321")},
                               {"every file", QStringLiteral("file")}};
    for (const Search& search : searches) {
        qsizetype hits = 0;
        const QStringList args{QStringLiteral("find"), QStringLiteral("--json"),
                               QStringLiteral("--ignore-case"), QStringLiteral("--"),
                               SnapshotRules::searchPattern(search.pattern)};
        const Sides time = alternate(
            kShortRounds, [&] { plain.run(args); },
            [&] { hits = QCoro::waitFor(engine.find(place, search.pattern)).size(); });
        figure(time.b / time.a <= 1.1,
               "find, 100,000 files, %s (%lld hits): restic %.3f s, Engine::find %.3f s, ratio %.2f "
               "(target <= 1.1)",
               search.label, qlonglong(hits), time.a, time.b, time.b / time.a);
    }

    const QString wide = root + QStringLiteral("/wide");
    qsizetype entries = 0;
    const QStringList args{QStringLiteral("ls"), QStringLiteral("--json"), snapshots.first().id, wide};
    const Sides time = alternate(
        kShortRounds, [&] { plain.run(args); },
        [&] { entries = QCoro::waitFor(engine.list(place, snapshots.first(), wide)).size(); });
    figure(time.b / time.a <= 1.1,
           "list, folder of %lld entries: restic %.3f s, Engine::list %.3f s, ratio %.2f (target <= 1.1)",
           qlonglong(entries), time.a, time.b, time.b / time.a);
    // The runner alone, for telling its share from the reading of the answer.
    const Sides run = alternate(
        kShortRounds, [&] { plain.run(args); },
        [&] { QCoro::waitFor(Restic::run(place, args, EngineBench::password)); });
    std::printf("      Restic::run of the same ls: %.3f s against %.3f s\n", run.b, run.a);

    (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    return benchExit();
}
