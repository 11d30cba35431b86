// `arkel import-env` of a file of 200 keys, one run, against 200 separate `secret-tool store` runs
// that store the same items (target: at most 0.35 of their time). Each side starts from the same
// keyring: the items of the other side are cleared first, and the import's index of keys with them.
// A third side, without a target, stores the same items from one keyring batch in this process: the
// keyring's own time for them, which the import cannot go below.
#include "app/common/Keychain.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "bench/BenchSpawn.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int kKeys = 200;

// Runs a program to its end with `input` as its standard input; its exit status.
int run(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& input) {
    return spawnProgram(program, arguments, input, {});
}

QString name(int i) {
    return QStringLiteral("BENCH_KEY_%1").arg(i);
}

QByteArray value(int i) {
    return "value-" + QByteArray::number(i) + "-" + QByteArray(40, 'x');
}

// Every key is in the keyring with its value.
bool allStored() {
    for (int i = 0; i < kKeys; ++i)
        if (Keychain::getData(EnvStore::account(name(i))) != value(i)) return false;
    return true;
}

bool clearAll(const QByteArray& service) {
    return run("/usr/bin/secret-tool", {"clear", "service", service}, {}) == 0;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    const QString service = useOwnService(data);
    qputenv("ARKEL_DOC_FILE", QFile::encodeName(data.filePath(QStringLiteral("none.md"))));
    QCoreApplication app(argc, argv);
    const QByteArray arkel = ARKEL_EXE;
    const QByteArray serviceBytes = service.toUtf8();

    QByteArray env;
    std::vector<QByteArray> inputs;
    for (int i = 0; i < kKeys; ++i) {
        env += name(i).toUtf8() + '=' + value(i) + '\n';
        inputs.push_back(QFile::encodeName(data.filePath(QStringLiteral("value-%1").arg(i))));
        if (!write(QFile::decodeName(inputs.back()), value(i))) return 1;
    }
    const QString envPath = data.filePath(QStringLiteral("bench.env"));
    if (!write(envPath, env)) return 1;

    // Each side stores into an empty service, its clearing and check outside its time.
    bool toolStored = true, imported = true, batchStored = true;
    int code = 0;
    const auto tool = [&] {
        // The same items as the import makes: its label, service, account and schema.
        const double seconds = timeOnce([&] {
            for (int i = 0; i < kKeys; ++i)
                run("/usr/bin/secret-tool",
                    {"store", "--label=" + serviceBytes + ": " + EnvStore::account(name(i)).toUtf8(),
                     "service", serviceBytes, "account", EnvStore::account(name(i)).toUtf8(), "xdg:schema",
                     "app.delmar.Keychain"},
                    inputs[static_cast<size_t>(i)]);
        });
        toolStored = toolStored && allStored() && clearAll(serviceBytes);
        return seconds;
    };
    const auto import = [&] {
        const double seconds = timeOnce([&] {
            const int exit = run(arkel, {"import-env", QFile::encodeName(envPath)}, {});
            if (exit != 0) code = exit;
        });
        // The import's own index goes too: keys it lists but the keyring lacks would be conflicts.
        imported = imported && code == 0 && allStored() && clearAll(serviceBytes) &&
                   QFile::remove(EnvStore::indexPath());
        return seconds;
    };
    // The import's keyring calls alone: one batch, each item sent as the import sends it.
    const auto batch = [&] {
        bool sent = true;
        const double seconds = timeOnce([&] {
            Keychain::Batch keychain;
            for (int i = 0; i < kKeys; ++i)
                sent = keychain.setData(value(i), EnvStore::account(name(i))) && sent;
            sent = keychain.failed().isEmpty() && sent;
        });
        batchStored = batchStored && sent && allStored() && clearAll(serviceBytes);
        return seconds;
    };
    // The import and the batch take turns at following the secret-tool runs, so that neither always
    // meets the keyring just after those runs' clearing.
    std::vector<double> tools, imports, batches;
    for (int round = 0; round < kLongRounds; ++round) {
        tools.push_back(tool());
        if (round % 2 == 0) {
            imports.push_back(import());
            batches.push_back(batch());
        } else {
            batches.push_back(batch());
            imports.push_back(import());
        }
    }
    if (!toolStored) {
        std::fprintf(stderr, "secret-tool did not store the keys\n");
        return 1;
    }
    if (!imported) {
        std::fprintf(stderr, "import-env did not store the keys (exit %d)\n", code);
        return 1;
    }
    if (!batchStored) {
        std::fprintf(stderr, "the keyring batch did not store the keys\n");
        return 1;
    }
    const double toolSeconds = median(tools), importSeconds = median(imports), batchSeconds = median(batches);

    const double ratio = importSeconds / toolSeconds;
    std::printf("arkel import-env of %d keys: %.0f ms (%.1f ms a key)\n", kKeys, importSeconds * 1000,
                importSeconds * 1000 / kKeys);
    std::printf("%d secret-tool store runs:    %.0f ms (%.1f ms a key)\n", kKeys, toolSeconds * 1000,
                toolSeconds * 1000 / kKeys);
    std::printf("the same items from one keyring batch in this process: %.0f ms (%.1f ms a key), "
                "%.2f of the secret-tool runs; import-env beyond it: %.0f ms\n",
                batchSeconds * 1000, batchSeconds * 1000 / kKeys, batchSeconds / toolSeconds,
                (importSeconds - batchSeconds) * 1000);
    figure(ratio <= 0.35, "ratio %.2f (medians of %d), target at most 0.35", ratio, kLongRounds);
    return benchExit();
}
