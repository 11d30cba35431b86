/*
 * Runs the later stages of a self-test on the live engine: revoking devices, mapping restored key
 * files to paths, raising the ransomware alert, deleting under a bucket lock, and moving
 * everything through a sealed transfer file. The stages share State and the engine's settings, and
 * each builds on what earlier ones left. deviceChecks reads the listing made after pairing,
 * lockChecks clears the alert that ransomChecks raised, and moveChecks wipes places, keys and
 * password before bringing them back. endChecks must come last, as it replaces the repository
 * password and deletes the stored keys.
 */
#include "app/selftest/SelfTest/State.h"

#include "app/backup/Engine.h"
#include "app/backup/KeyVault.h"
#include "app/backup/RansomWatch.h"
#include "app/backup/Recovery.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/envvault/EnvStore.h"
#include "app/keys/TransferBundle.h"
#include "platform/AtomicFile.h"
#include "platform/IsoDate.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace SelfTest {

namespace {

// Returns a copy, which stays valid across the co_await calls of deviceChecks. Of several devices
// with the same host, the first listed is taken.
std::optional<Device> firstWithHost(const QList<Device>& devices, const QString& host) {
    for (const Device& d : devices)
        if (d.host == host) return d;
    return std::nullopt;
}

bool anyWithHost(const QList<Device>& devices, const QString& host) {
    return firstWithHost(devices, host).has_value();
}

// rclone's listing and deletion in the bucket, past the engine. Bounded, so that a server that stops
// answering cannot hold the run for ever.
QCoro::Task<RunResult> lockRclone(QStringList arguments, Environment env) {
    // Arguments and environment are taken by value, so the coroutine owns them while it is
    // suspended and a caller's temporaries may go away.
    const QString program = Rclone::binary();
    ExecOptions options{.env = std::move(env), .timeout = 120};
    co_return co_await exec(program, std::move(arguments), std::move(options));
}

} // namespace

// The listing exists only if placeChecks found a place that devices can use. Without it the whole
// stage is passed over, the pairing code check included, and nothing counts as failed.
QCoro::Task<> deviceChecks(State& state) {
    Checks& c = state.checks;
    if (!state.firstListing) co_return;
    const Devices::Listing& first = *state.firstListing;
    QStringList hosts;
    bool thisMac = false;
    for (const Device& d : first.devices) {
        hosts << d.host;
        thisMac = thisMac || d.isThisMac;
    }
    // Starts true and turns false at the first paired name that is missing. A pairing that failed
    // added no name here and was already counted by pairingChecks.
    bool allListed = true;
    for (const QString& name : state.pairedNames)
        allListed = allListed && hosts.contains(name);
    c.check(first.errors.isEmpty() && allListed && thisMac, QStringLiteral("devices: ") + quotedList(hosts),
            first.errors.join(QStringLiteral("; ")));

    // With ARKEL_TEST_PAIR_OUT set, the first pairing has been written out for use elsewhere, so
    // it is not revoked. Two names are needed: one to revoke and one that must survive.
    if (!state.env.has(QStringLiteral("ARKEL_TEST_PAIR_OUT")) && state.pairedNames.size() == 2) {
        if (const std::optional<Device> lost = firstWithHost(first.devices, state.pairedNames[0])) {
            const std::optional<QString> error = co_await Devices::revoke(engine().devicesContext(), *lost);
            // Listed afresh, because the first listing was made before the revoke and would still
            // show the lost phone.
            const Devices::Listing second = co_await Devices::list(engine().devicesContext());
            c.check(!error && !anyWithHost(second.devices, state.pairedNames[0]) &&
                        anyWithHost(second.devices, state.pairedNames[1]),
                    QStringLiteral("revoke only the lost phone"), error.value_or(QString()));
            // Clean-up of the second phone, so its result is not checked.
            if (const std::optional<Device> other = firstWithHost(second.devices, state.pairedNames[1]))
                (void)co_await Devices::revoke(engine().devicesContext(), *other);
        }
    }
    const std::optional<QString> code = Devices::newCode();
    // This is the bare code; the one that comes with a finished pairing is checked for 11
    // characters in pairingChecks.
    c.check(code && code->size() == 10, QStringLiteral("pairing code 10 chars"));
}

// Stored paths have no leading slash and carry the old user's folder. "Users/old" gives way to the
// present home, so Users/old/Projects/a/.env.local lands in Projects/a/.env.local there.
void keyPathChecks(State& state) {
    Checks& c = state.checks;
    const std::optional<QString> home = KeyVault::target(QStringLiteral("Users/old/Projects/a/.env.local"));
    c.check(home == Paths::home() + QStringLiteral("/Projects/a/.env.local"),
            QStringLiteral("keys: path to new home"), home.value_or(QStringLiteral("no place")));
    // In the Library and outside-home cases with .env, a key file's name must not make up for a
    // wrong folder; in the run.sh case a good folder must not make up for a wrong name. macOS
    // starts programs from LaunchAgents plists, so restoring one could run code.
    const struct {
        const char* label;
        const char* path;
    } refused[] = {
        {"keys: LaunchAgents rejected", "Users/old/Library/LaunchAgents/x.plist"},
        {"keys: ~/Library rejected", "Users/old/Library/x/.env"},
        {"keys: non-key file rejected", "Users/old/Projects/a/run.sh"},
        {"keys: outside home rejected", "etc/.env"},
    };
    for (const auto& r : refused) {
        const std::optional<QString> target = KeyVault::target(QString::fromLatin1(r.path));
        c.check(!target, QString::fromUtf8(r.label), target.value_or(QString()));
    }
}

// The watch is given bare paths, so the files need not exist. The alert it raises stays in the
// settings until lockChecks removes it.
void ransomChecks(State& state) {
    engine().ransomWatch().record(
        numberedPaths(state.source, QStringLiteral("f"), QStringLiteral(".txt"), changedPaths));
    // Checked before the second batch is recorded, so the alert can come only from the first batch
    // or from earlier activity.
    state.checks.check(hasRansomAlert(engine().settings().alerts), QStringLiteral("ransomware alert"));
    // In a folder the watch leaves out: nothing to check.
    engine().ransomWatch().record(
        numberedPaths(state.source, QStringLiteral("node_modules/x"), QStringLiteral(".js"), changedPaths));
}

// Needs a token, an R2 place and its stored keys; if one is missing the stage is passed over
// without a failure. The earlier backups must have put data files in the bucket.
QCoro::Task<> lockChecks(State& state) {
    Checks& c = state.checks;
    if (!state.env.has(QStringLiteral("ARKEL_TEST_CF_TOKEN"))) co_return;
    const std::optional<Place> lockPlace = firstOfKind(engine().settings().places, PlaceKind::r2);
    if (!lockPlace) co_return;
    const std::optional<CloudKeys> keys = CloudKeys::load(lockPlace->id);
    if (!keys) co_return;
    const QString token = state.env.value(QStringLiteral("ARKEL_TEST_CF_TOKEN"));

    // The last argument is the lock time in days, and 0 at the end of this stage takes the lock
    // off. An empty result means success, otherwise it holds the error text.
    const std::optional<QString> on = co_await R2Lock::apply(*lockPlace, token, 1);
    c.check(!on, QStringLiteral("r2 lock on: ") + on.value_or(QString()));

    const Environment remote = lockRemoteEnv(*lockPlace, *keys);
    // The bucket name must match the one r2Place sets. A prefix of "selftest-17" gives
    // T:arkel-test/selftest-17/data.
    const QString data = QStringLiteral("T:arkel-test/") + lockPlace->prefix + QStringLiteral("/data");
    const QStringList listArgs{QStringLiteral("lsf"), data, QStringLiteral("-R"),
                               QStringLiteral("--files-only")};
    const RunResult listing = co_await lockRclone(listArgs, remote);
    // lsf prints one path per line, relative to the listed folder, which is why the deletion below
    // puts data in front again.
    const QStringList files = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With no file to delete the lock would go untested, so an empty listing counts as a failure.
    if (files.isEmpty()) {
        c.check(false, QStringLiteral("r2 lock: no data files"), listing.shortError());
    } else {
        // One attempt at each level: the refusal is the expected answer, and repeating the request
        // would only cost time.
        const QStringList deleteArgs{QStringLiteral("deletefile"), QStringLiteral("--retries"),
                                     QStringLiteral("1"),          QStringLiteral("--low-level-retries"),
                                     QStringLiteral("1"),          data + QLatin1Char('/') + files.first()};
        const RunResult deletion = co_await lockRclone(deleteArgs, remote);
        c.check(deletion.code != 0, QStringLiteral("locked file cannot be deleted"),
                QStringLiteral("rclone deleted %1").arg(files.first()));
    }

    // The settings are changed by position, so the place is looked up by its id. The index stays
    // -1 if it is no longer listed, and the backup part is then left out.
    qsizetype index = -1;
    const QList<Place> places = placesNow();
    for (qsizetype i = 0; i < places.size(); ++i)
        if (places[i].id == lockPlace->id) index = i;
    if (index >= 0) {
        assign([](Settings& s) { s.alerts = withoutRansomAlerts(s.alerts); });
        assign([&](Settings& s) { s.places[index].lockDays = 1; });
        // Cleared so that a value found after the backup proves this backup pruned. An earlier
        // prune's time would otherwise satisfy the check.
        assign([&](Settings& s) { s.places[index].lastPrune.reset(); });
        // Changes the source, so the backup under the lock has new data to store.
        const QString note = QStringLiteral("v3 ") + dateText(QDateTime::currentDateTimeUtc());
        (void)writeFileAtomically(state.source + QStringLiteral("/note.txt"), note.toUtf8(), 0644);
        QElapsedTimer started;
        started.start();
        const std::set<SourceKind> code{SourceKind::code};
        co_await engine().backup(code, true, lockPlace->id);
        const double seconds = double(started.elapsed()) / 1000.0;
        // Read again after the backup, since the settings may have changed while this coroutine
        // was suspended; hence also the bounds test.
        const QList<Place>& after = engine().settings().places;
        const std::optional<Place> place =
            index < after.size() ? std::optional<Place>(after[index]) : std::nullopt;
        const QString detail = place && place->lastError ? *place->lastError : QStringLiteral("ok");
        const bool pruned = place && place->lastPrune.has_value();
        // The limit is compared with the exact time, while the label drops the fraction: 4900 ms
        // is 4.9 s and prints as 4s.
        c.check(place && !place->lastError && pruned && seconds < 300,
                QStringLiteral("backup+forget+prune under lock: %1 %2s").arg(detail).arg(qint64(seconds)),
                pruned ? QString() : QStringLiteral("prune did not run"));
        if (index < engine().settings().places.size())
            assign([&](Settings& s) { s.places[index].lockDays.reset(); });
    }

    // Reached whatever the checks above gave, so a failed check does not leave the bucket locked.
    const std::optional<QString> off = co_await R2Lock::apply(*lockPlace, token, 0);
    c.check(!off, QStringLiteral("r2 lock off"), off.value_or(QString()));
}

// Plays a move to a new machine: store a key, seal everything, wipe, open the file, apply it and
// compare. Without a repository password there is nothing to move, and the stage is passed over.
QCoro::Task<> moveChecks(State& state) {
    Checks& c = state.checks;
    const std::optional<QString> phrase = Engine::password();
    if (!phrase) co_return;

    const QString moveName = QStringLiteral("T_MOVE");
    const QString moveAccount = EnvStore::account(moveName);
    // The saved index is replaced by this single entry, which is why the index must hold exactly
    // T_MOVE after the transfer.
    EnvEntry entry;
    entry.name = moveName;
    entry.group = QStringLiteral("Вельта Delmar");
    entry.kind = EnvEntry::Kind::value;
    entry.added = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    entry.updated = entry.added;
    (void)EnvStore::save({entry});
    if (!Keychain::set(QStringLiteral("moved"), moveAccount))
        qWarning("selftest: could not store %s", qUtf8Printable(moveAccount));

    // The transfer file lives in memory only.
    std::optional<QByteArray> sealed;
    if (const Result<QString> bundle = TransferBundle::make(*phrase)) {
        if (Result<QByteArray> file = KeyFile::seal(*bundle, QString::fromLatin1(transferPassword)))
            sealed = *file;
    }

    // The wipe begins here. From now on the sealed bytes are the source from which key, places and
    // password must return. It goes ahead even if sealing failed, and the failure is reported
    // further down.
    deleteSecret(moveAccount);
    (void)EnvStore::save({});
    // Counted before the list is cleared, as the number to reach after the transfer.
    const qsizetype before = engine().settings().places.size();
    // The cloud keys are stored under the place ids, so they must be deleted while the places are
    // still listed.
    for (const Place& place : placesNow())
        deleteSecret(CloudKeys::account(place.id));
    deleteSecret(KeychainAccount::repositoryPassword);
    assign([](Settings& s) { s.places.clear(); });
    assign([](Settings& s) { s.sources.clear(); });

    const std::optional<QString> opened =
        sealed ? KeyFile::open(*sealed, QString::fromLatin1(transferPassword)) : std::nullopt;
    const std::optional<TransferBundle> bundle = opened ? TransferBundle::parse(*opened) : std::nullopt;
    if (!bundle) {
        c.check(false, QStringLiteral("transfer: file"),
                !sealed   ? QStringLiteral("not sealed")
                : !opened ? QStringLiteral("did not open")
                          : QStringLiteral("no bundle"));
        // The wipe stays in effect on this path, so endChecks will find no place to open.
        co_return;
    }
    // An error is only logged here; the comparisons that follow show what did not come back.
    if (const auto error = bundle->apply()) qWarning("selftest: %s", qUtf8Printable(*error));
    const qsizetype after = engine().settings().places.size();
    c.check(after == before && Engine::password() == phrase,
            QStringLiteral("transfer: places %1/%2").arg(after).arg(before),
            Engine::password() == phrase ? QString()
                                         : QStringLiteral("the repository password did not come back"));

    QStringList names;
    for (const EnvEntry& e : EnvStore::load())
        names << e.name;
    const bool value = Keychain::getData(moveAccount) == QByteArray("moved");
    c.check(names == QStringList{moveName} && value, QStringLiteral("transfer: environment keys"),
            QStringLiteral("index %1, value %2")
                .arg(quotedList(names), value ? QStringLiteral("moved") : QStringLiteral("other")));
    deleteSecret(moveAccount);

    for (const Place& place : placesNow()) {
        if (place.kind == PlaceKind::github) continue;
        const Engine::TestResult result = co_await engine().test(place);
        const QList<Snapshot> snapshots = co_await engine().snapshots(place);
        // placeChecks backed up twice, so a place opened with the returned password and keys must
        // show at least two snapshots. There may be more, for instance from the backup under the
        // lock.
        c.check(result.ok && snapshots.size() >= 2,
                QStringLiteral("transfer open %1: %2").arg(title(place.kind), result.text),
                QStringLiteral("%1 snapshots").arg(snapshots.size()));
    }
}

// Puts the wrong password into the engine in place of the right one, so no later step may need the
// repositories.
QCoro::Task<> wrongPasswordCheck(Checks& c, std::optional<Place> first) {
    const QString wrong = QString::fromLatin1(wrongRepoPassword);
    if (const auto error = engine().usePassword(wrong)) qWarning("selftest: %s", qUtf8Printable(*error));
    if (!first) {
        // The transfer failed after the wipe: nothing is left to open, and that is no pass.
        c.check(false, QStringLiteral("wrong password rejected: "), QStringLiteral("no place left to open"));
        co_return;
    }
    // Works on a copy with the flag cleared, so ensureRepo cannot rely on the flag and the place
    // in the settings stays as it was.
    Place copy = *first;
    copy.initialized = false;
    const std::optional<QString> error = co_await engine().ensureRepo(copy, wrong);
    c.check(error.has_value(), QStringLiteral("wrong password rejected: ") + error.value_or(QString()));
}

QCoro::Task<> endChecks(State& state) {
    const QList<Place>& places = engine().settings().places;
    const std::optional<Place> first = places.isEmpty() ? std::nullopt : std::optional<Place>(places.first());
    co_await wrongPasswordCheck(state.checks, first);
    // The keys go after the password check, which may still need them to reach the place.
    for (const Place& place : placesNow())
        deleteSecret(CloudKeys::account(place.id));
    deleteSecret(KeychainAccount::repositoryPassword);
}

} // namespace SelfTest
