// Installing a 200 MiB bundle of 2,000 files from a loopback server (download, checksum, unpacking, the
// owner's signature over every file, setting the old copy aside and putting the new one in place)
// against the same steps with the usual tools: curl to disk, sha256sum, unzip, and mv of the unpacked
// tree over the old copy. Both replace the same installed copy, in turn, the earlier side's writes
// flushed first.
#include "bench/BenchSupport.h"
#include "kit/hub/VeltaUpdater.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "tests/Aside.h"
#include "tests/WebFake.h"
#include "tests/kit/hub/Bundles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kFiles = 2000;
constexpr qsizetype kTotal = qsizetype(200) << 20;
constexpr int kRounds = kLongRounds;

class Idle final : public LMVeltaSystem {
public:
    std::optional<QString> appPath(const LMModule&) override { return std::nullopt; }
    bool running(const LMModule&) override { return false; }
    bool portAlive(int) override { return false; }
    bool agentRunning(const QString&) override { return false; }
    bool agentKnown(const QString&) override { return false; }
    bool start(const QString&) override { return false; }
    bool restart(const QString&) override { return false; }
    bool open(const QString&) override { return false; }
    QString version(const QString&) override { return {}; }
    std::optional<QString> bootID() override { return QString(); }
};

bool run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString home = dir.path();
    LMHub::setRoot(home + "/hub");
    const QStringList dirs{home + "/Applications"};

    // Files much like a program's: half of each random, half repeating, so the archive compresses some.
    std::fprintf(stderr, "making the bundle...\n");
    BundleRecipe recipe = BundleRecipe::app_("Bench", "bench", "2.0", 2);
    QRandomGenerator random(42);
    for (int i = 0; i < kFiles; ++i) {
        QByteArray data(kTotal / kFiles, 'a');
        random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 8);
        recipe.items << ZipItem{"Contents/Resources/" + QByteArray::number(i / 100) + "/f" +
                                    QByteArray::number(i),
                                ZipItem::Kind::file, data, i % 10 == 0 ? 0755u : 0644u};
    }
    const Ed25519Key owner;
    LMUpdater::setOwnerKey(owner.publicKey());
    const QByteArray zip = recipe.signedBy(owner).zip();
    recipe.items.clear();
    const QString sha = QString::fromLatin1(Crypto::sha256(zip).toHex());
    const LMRelease::File entry{"bench", "Bench", "2.0", 2, "bench.zip", sha, zip.size(), false};
    const QByteArray old = BundleRecipe::app_("Bench", "bench", "1.0", 1).zip();

    WebFake web;
    web.answer(200, zip);
    const QString base = web.url().toString();
    std::fprintf(stderr, "archive: %lld bytes\n", static_cast<long long>(zip.size()));

    Idle system;
    const auto installOld = [&] {
        (void)removeTree(dirs[0] + "/Bench.app");
        (void)extractAll(old, dirs[0]);
    };

    // Each side starts from the old copy in place, with nothing of the other side's writes left to go to
    // disk while it runs. The page cache is kept: dropping it would time the disk reading the tools and
    // the app in, not the work, and would slow every other program on the machine.
    const QString target = dirs[0] + "/Bench.app";
    const QString work = dirs[0] + "/.tools-work";
    const QString rollback = home + "/tools-rollback";
    const auto ready = [&] {
        installOld();
        (void)removeTree(work);
        (void)removeTree(rollback);
        ::sync();
    };
    bool failed = false;
    const Sides sides = alternateMeasured(
        kRounds,
        [&] {
            if (failed) return 0.0;
            ready();
            LMUpdater::Outcome outcome;
            const double t = timeOnce([&] {
                outcome = aside([&] {
                    return LMUpdater::apply(entry, base, dirs, system, LMUpdater::signedByOwner,
                                            [](const QString&) { return true; });
                });
            });
            if (outcome.kind != LMUpdater::Outcome::Kind::updated) {
                std::fprintf(stderr, "apply failed: %s\n", qPrintable(outcome.text));
                failed = true;
            }
            return t;
        },
        [&] {
            if (failed) return 0.0;
            ready();
            bool ok = true;
            // The updater's steps: the archive downloaded into a work folder beside the app, hashed,
            // unpacked and dropped; the old copy copied to the rollback folder, then renamed aside, the
            // new one renamed into its place, and the work folder removed with the old copy in it.
            const double t = timeOnce([&] {
                ok = aside([&] {
                    return run("/bin/mkdir", {"-p", "-m", "700", work, rollback}) &&
                           run("/usr/bin/curl", {"-s", "-f", "-o", work + "/m.zip", base + "/bench.zip"}) &&
                           run("/usr/bin/sha256sum", {work + "/m.zip"}) &&
                           run("/usr/bin/unzip", {"-q", work + "/m.zip", "-d", work + "/x"}) &&
                           run("/bin/rm", {work + "/m.zip"}) &&
                           run("/bin/cp", {"-a", target, rollback + "/Bench.app"}) &&
                           run("/bin/mv", {target, work + "/old.app"}) &&
                           run("/bin/mv", {work + "/x/Bench.app", target}) && run("/bin/rm", {"-r", work});
                });
            });
            if (!ok) {
                std::fprintf(stderr, "the tools failed\n");
                failed = true;
            }
            return t;
        });
    if (failed) return 1;
    std::printf("medians of %d rounds of each side, in turn\n", kRounds);
    figure(sides.ratio() <= 1.3,
           "apply: %.3f s, curl + sha256sum + unzip + mv: %.3f s, ratio %.2f (target <= 1.3)", sides.a,
           sides.b, sides.ratio());
    return benchExit();
}
