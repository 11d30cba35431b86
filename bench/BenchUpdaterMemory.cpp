// Installing a 600 MiB archive from a "file://" release folder (copy, checksum, the signed list read
// first, unpacking, the owner's signature over every file, the rollback copy) held to 64 MiB resident,
// beside what unzip takes to unpack the same archive. Each side runs as a process of its own, in turn,
// and its peak resident size is the kernel's count for it.
#include "bench/BenchSupport.h"
#include "kit/hub/VeltaUpdater.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "tests/kit/hub/Bundles.h"
#include "tests/kit/hub/FakeVeltaSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr qint64 kLarge = qint64(600) << 20;
constexpr double kResidentTarget = 64;

struct Measured {
    bool ok = false;
    double seconds = 0;
    double residentMiB = 0;
};

// One run of `arguments` as a process of its own: its time and its peak resident size.
Measured measure(const QStringList& arguments) {
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    Measured out;
    pid_t pid = 0;
    rusage usage{};
    int status = 0;
    out.seconds = timeOnce([&] {
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    });
    out.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.residentMiB = double(usage.ru_maxrss) / 1024;
    return out;
}

// The side under measure: one update of the bundle, in this process alone.
int applyOnce(const QString& home, const QString& sha, qint64 size, const QByteArray& key) {
    LMHub::setRoot(home + "/hub");
    LMUpdater::setOwnerKey(key);
    const LMRelease::File entry{"bench", "Bench", "2.0", 2, "bench.zip", sha, size, false};
    // Nothing runs: no app is stopped or started.
    FakeVeltaSystem system;
    const LMUpdater::Outcome outcome =
        LMUpdater::apply(entry, "file://" + home + "/release", {home + "/Applications"}, system,
                         LMUpdater::signedByOwner, [](const QString&) { return true; });
    if (outcome.kind == LMUpdater::Outcome::Kind::updated) return 0;
    std::fprintf(stderr, "apply failed: %s\n", qPrintable(outcome.text));
    return 1;
}

// The archive and its entry's hash, size and the signer's key, one a line in "release/entry".
int writeArchive(const QString& home) {
    const Ed25519Key owner;
    const LMRelease::File entry =
        writeLargeBundle(home + "/release/bench.zip", BundleRecipe::app_("Bench", "bench", "2.0", 2),
                         {"bench", "Bench", "2.0", 2, "bench.zip", {}, 0, false}, kLarge, owner);
    const QByteArray lines = entry.sha256.toLatin1() + '\n' + QByteArray::number(entry.size) + '\n' +
                             owner.publicKey().toHex() + '\n';
    return writeFileAtomically(home + "/release/entry", lines, 0600) ? 1 : 0;
}

// Bench 1.0 in place, written file by file.
bool installOld(const QString& bundle) {
    for (const ZipItem& item : BundleRecipe::app_("Bench", "bench", "1.0", 1).items) {
        const QString path = bundle + '/' + QString::fromUtf8(item.name);
        if (makeFolders(path.left(path.lastIndexOf('/')), 0755, FolderMode::masked) ||
            writeFileAtomically(path, item.data, item.mode))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == "--apply")
        return applyOnce(args[2], args[3], args[4].toLongLong(), QByteArray::fromHex(args[5].toLatin1()));
    if (args.size() == 3 && args[1] == "--write") return writeArchive(args[2]);

    // The kernel counts a child's peak from what this process held when it started the child: this one
    // stays small, and the archive is made by a process of its own.
    QTemporaryDir dir;
    const QString home = dir.path();
    QDir().mkpath(home + "/release");
    std::fprintf(stderr, "writing the archive...\n");
    if (!measure({QCoreApplication::applicationFilePath(), "--write", home}).ok) return 1;
    const QList<QByteArray> written = readRegularFile(home + "/release/entry", 4096).data.split('\n');
    const LMRelease::File entry{
        "bench", "Bench", "2.0", 2, "bench.zip", written.value(0), written.value(1).toLongLong(), false};
    const QString key = QString::fromLatin1(written.value(2));
    std::fprintf(stderr, "archive: %lld bytes\n", static_cast<long long>(entry.size));

    std::vector<double> oursSeconds, oursResident, unzipSeconds, unzipResident;
    for (int round = 0; round < kLongRounds; ++round) {
        (void)removeTree(home + "/Applications");
        (void)removeTree(home + "/hub");
        if (!installOld(home + "/Applications/Bench.app")) return 1;
        const Measured ours = measure({QCoreApplication::applicationFilePath(), "--apply", home, entry.sha256,
                                       QString::number(entry.size), key});
        (void)removeTree(home + "/unzipped");
        const Measured unzip =
            measure({"/usr/bin/unzip", "-q", home + "/release/bench.zip", "-d", home + "/unzipped"});
        if (!ours.ok || !unzip.ok) {
            std::fprintf(stderr, "a side failed\n");
            return 1;
        }
        oursSeconds.push_back(ours.seconds);
        oursResident.push_back(ours.residentMiB);
        unzipSeconds.push_back(unzip.seconds);
        unzipResident.push_back(unzip.residentMiB);
    }
    const double resident = median(oursResident);
    figure(resident <= kResidentTarget,
           "apply: %.2f s, %.1f MiB resident at most; unzip: %.2f s, %.1f MiB (target <= %.0f MiB)",
           median(oursSeconds), resident, median(unzipSeconds), median(unzipResident), kResidentTarget);
    return benchExit();
}
