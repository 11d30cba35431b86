// `arkel env-get` once helper access is open, against `secret-tool lookup` of the same keyring item
// (target: at most as long, medians of many runs); then 500 clients at once, each asking
// for a key of its own, against the bridge's connection cap.
#include "app/common/Keychain.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvStore.h"
#include "bench/BenchSpawn.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <sys/wait.h>

namespace {

constexpr int kRounds = 40;
// Also the number of keys stored, so client i can ask for KEY_i and no two clients share a key.
constexpr int kClients = 500;

// Grants the owner check at once, so the run needs nobody at the keyboard.
QCoro::Task<bool> yes() {
    co_return true;
}

// A file that cannot be opened reads as empty: a log that does not exist yet counts as zero lines,
// and a client that left no output fails the comparison with its value.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    const QString service = useOwnService(data);
    QCoreApplication app(argc, argv);
    const QByteArray arkel = ARKEL_EXE;

    QList<EnvEntry> entries;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < kClients; ++i) {
        const QString name = QStringLiteral("KEY_%1").arg(i);
        // The index is part of the value, so an answer meant for another client shows up as a
        // mismatch: KEY_7 holds "value-7-" and forty x's.
        if (!Keychain::setData("value-" + QByteArray::number(i) + "-" + QByteArray(40, 'x'),
                               EnvStore::account(name))) {
            std::fprintf(stderr, "the keyring does not take the keys\n");
            return 1;
        }
        entries.append({name, QStringLiteral("bench"), EnvEntry::Kind::value, now, now, {}, {}});
    }
    if (!EnvStore::save(entries)) return 1;

    EnvBridge::Options options;
    options.ownerCheck = [](QString) { return yes(); };
    EnvBridge bridge(options);
    bridge.start();
    if (!bridge.listening()) {
        std::fprintf(stderr, "the bridge does not listen\n");
        return 1;
    }
    // The first request opens access; the owner is asked on this thread, so it runs while the loop runs.
    {
        QProcess first;
        first.start(QString::fromUtf8(arkel), {QStringLiteral("env-get"), QStringLiteral("KEY_0")});
        while (first.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (first.exitCode() != 0 || !bridge.isOpen()) {
            std::fprintf(stderr, "access did not open: %s\n", first.readAllStandardError().constData());
            return 1;
        }
    }

    // secret-tool has to be given the account name under which Keychain stored KEY_1, not the bare
    // key name, or the two sides would not read the same item.
    const QByteArray account = EnvStore::account(QStringLiteral("KEY_1")).toUtf8();
    // No event loop runs here during the rounds, so access must already be open when they start.
    const Sides sides = alternate(
        kRounds,
        [&] {
            spawnProgram(arkel, {"env-get", "KEY_1"}, {}, {});
        },
        [&] {
            spawnProgram("/usr/bin/secret-tool", {"lookup", "service", service.toUtf8(), "account", account},
                         {}, {});
        });
    const double get = sides.a, lookup = sides.b;
    const double ratio = get / lookup;
    std::printf("arkel env-get after approval: %.1f ms (median of %d)\n", get * 1000, kRounds);
    std::printf("secret-tool lookup:           %.1f ms (median of %d)\n", lookup * 1000, kRounds);
    figure(ratio <= 1.0, "ratio %.2f, target at most 1.0", ratio);

    // 500 at once.
    const QString logPath = data.filePath(QStringLiteral("env-access.log"));
    // Earlier env-get runs may have logged too, so only the growth counts: 41 lines before and 541
    // after would give 500.
    const qsizetype logBefore = readAll(logPath).count('\n');
    QDir().mkpath(data.filePath(QStringLiteral("out")));
    // Sized up front, because each spawn is handed the address of its own element.
    std::vector<pid_t> pids(kClients);
    // Every client is launched before the first wait, so the time runs from the first spawn to the
    // last exit. The order of the waits does not matter: a client that ended early stays reapable
    // until its turn.
    const double all = timeOnce([&] {
        for (int i = 0; i < kClients; ++i)
            spawnProgram(arkel, {"env-get", "KEY_" + QByteArray::number(i)}, {},
                         QFile::encodeName(data.filePath(QStringLiteral("out/%1").arg(i))),
                         &pids[static_cast<size_t>(i)]);
        for (const pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    });
    int right = 0;
    // The comparison is exact, so even a trailing newline after the value would count as wrong.
    for (int i = 0; i < kClients; ++i)
        right += readAll(data.filePath(QStringLiteral("out/%1").arg(i))) ==
                 "value-" + QByteArray::number(i) + "-" + QByteArray(40, 'x');
    const qsizetype logged = readAll(logPath).count('\n') - logBefore;
    std::printf("%d clients at once: %.0f ms; %d got their own value; %lld log lines\n", kClients, all * 1000,
                right, static_cast<long long>(logged));

    for (const EnvEntry& entry : std::as_const(entries))
        (void)Keychain::setData({}, EnvStore::account(entry.name));
    // Wrong values or a log that did not grow by one line per client fail the run whatever the
    // timing was.
    if (right != kClients || logged != kClients) return 1;
    return benchExit();
}
