/*
 * Runs the whole self-test: it turns the arguments into a mode or into two folders, sets up the
 * engine and takes it through the stages in a fixed order. setUp replaces the settings, sets a new
 * password and registers one source and the places the environment names. placeChecks then backs
 * up twice with a changed note between, so each place must hold two code snapshots, the older with
 * the v1 text. State carries the folders, paired names and first device listing on to the later
 * stages. The result is 2 for a refused start, otherwise what the checks or the clean-up return.
 */
#include "app/selftest/SelfTest/State.h"

#include "app/backup/Engine.h"
#include "app/backup/KeyVault.h"
#include "app/backup/Recovery.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

#include <QCoro/QCoroTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace SelfTest {

namespace {

// Leaves symbolic links in the path as they are; setUp resolves them separately for the key vault.
// From /tmp/a, "../dst" becomes /tmp/dst.
QString absolute(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

void writeNote(const QString& source, const char* version) {
    const QString text =
        QString::fromLatin1(version) + QLatin1Char(' ') + dateText(QDateTime::currentDateTimeUtc());
    (void)writeFileAtomically(source + QStringLiteral("/note.txt"), text.toUtf8(), 0644);
}

// The fixtures restored: one short line each, so a file far larger than that is not one of them.
QString readText(const QString& path) {
    // A failed read gives a null string, so the callers' tests for a beginning such as "v1" fail
    // without a case of their own.
    const FileContents file = readRegularFile(path, 64 * 1024);
    return file.status == FileContents::Status::Read ? QString::fromUtf8(file.data) : QString();
}

void removeCopy(const QString& path) {
    const QFileInfo info(path);
    // isDir follows symbolic links, so without the second test a link to a folder would have the
    // folder's content deleted. A link is removed as a file instead.
    if (info.isDir() && !info.isSymLink())
        (void)QDir(path).removeRecursively();
    else
        (void)QFile::remove(path);
}

// The SFTP place. A test run names the real server through ARKEL_TEST_RCLONE_TYPE=sftp and the
// ARKEL_TEST_SFTP_* variables; any other type keeps rclone's override and never meets a server.
QCoro::Task<Place> sftpPlace(const State& state) {
    Place place = Place::make(PlaceKind::sftp);
    place.enabled = true;
    place.host = QStringLiteral("localhost");
    place.user = QStringLiteral("test");
    // Lies beside the folder place and not inside it, so the two repositories do not mix: /tmp/dst
    // gives /tmp/dst-rclone.
    place.prefix = state.placeFolder + QStringLiteral("-rclone");
    place.path.clear();
    place.endpoint.clear();
    place.bucket.clear();
    CloudKeys keys{QString(), QString(), QStringLiteral("{}")};
    if (state.env.value(QStringLiteral("ARKEL_TEST_RCLONE_TYPE")) == QLatin1String("sftp")) {
        place.host = QStringLiteral("127.0.0.1");
        place.port = state.env.value(QStringLiteral("ARKEL_TEST_SFTP_PORT"));
        place.user = state.env.value(QStringLiteral("ARKEL_TEST_SFTP_USER"));
        const QString password = state.env.value(QStringLiteral("ARKEL_TEST_SFTP_PASSWORD"));
        // rclone expects an SFTP password in its own obscured form. If that step fails the
        // password is left empty and the run goes on, so the failure has to show when the place is
        // tested.
        keys.secretAccessKey = (co_await Rclone::obscure(password)).value_or(QString());
        // The placeholder token belongs to the other types; the real server is reached with the
        // password.
        keys.token.reset();
    }
    if (!keys.save(place.id))
        qWarning("selftest: the keys of the %s place were not stored", qUtf8Printable(title(place.kind)));
    co_return place;
}

Place r2Place(State& state) {
    Place place = Place::make(PlaceKind::r2);
    place.enabled = true;
    place.endpoint = state.env.value(QStringLiteral("ARKEL_R2_ENDPOINT"));
    // lockChecks writes this bucket name into its rclone paths, so the two must change together.
    place.bucket = QStringLiteral("arkel-test");
    // The time in seconds gives each run a repository of its own in the shared bucket. It is
    // printed so that the run's objects can be found there.
    place.prefix = QStringLiteral("selftest-") + QString::number(QDateTime::currentSecsSinceEpoch());
    place.path.clear();
    state.checks.print(QStringLiteral("r2 prefix: ") + place.prefix);
    const CloudKeys keys{state.env.value(QStringLiteral("ARKEL_R2_KEY_ID")),
                         state.env.value(QStringLiteral("ARKEL_R2_SECRET")), std::nullopt};
    if (!keys.save(place.id))
        qWarning("selftest: the keys of the %s place were not stored", qUtf8Printable(title(place.kind)));
    return place;
}

// The oldest snapshot: the earliest time, of equal times the first listed.
std::optional<Snapshot> oldest(const QList<Snapshot>& snapshots) {
    const auto it = std::min_element(snapshots.begin(), snapshots.end(),
                                     [](const Snapshot& a, const Snapshot& b) { return a.time < b.time; });
    // min_element returns the end iterator for an empty list, which must not be dereferenced.
    if (it == snapshots.end()) return std::nullopt;
    return *it;
}

// A repository may hold snapshots of other kinds, which would upset the count of two. A snapshot
// without tags is left out.
QList<Snapshot> codeSnapshots(const QList<Snapshot>& snapshots) {
    QList<Snapshot> code;
    for (const Snapshot& s : snapshots)
        if (s.tags && s.tags->contains(QStringLiteral("kind:code"))) code << s;
    return code;
}

// Takes the place as it stands after both backups, so lastError and usedBytes describe the second
// one.
QCoro::Task<> checksOfPlace(State& state, Place place) {
    Checks& c = state.checks;
    const QString name = title(place.kind);
    c.check(!place.lastError, QStringLiteral("backup %1 %2 used=%3")
                                  .arg(name, place.lastError.value_or(QString()),
                                       place.usedBytes ? byteCount(*place.usedBytes) : QStringLiteral("—")));

    const QList<Snapshot> all = co_await engine().snapshots(place);
    const QList<Snapshot> code = codeSnapshots(all);
    // Exactly two are expected, one from each backup in placeChecks. A repository left in the
    // place folder by an earlier run would break this count.
    c.check(code.size() == 2, QStringLiteral("snapshots %1: %2").arg(name).arg(code.size()),
            QStringLiteral("%1 snapshots in all").arg(all.size()));
    const std::optional<Snapshot> first = oldest(code);
    // With no code snapshot the count above has already failed, and there is nothing to list or
    // restore.
    if (!first) co_return;

    const QList<Node> nodes = co_await engine().list(place, *first, state.source);
    QStringList names;
    for (const Node& node : nodes)
        names << node.name;
    c.check(names.contains(QStringLiteral("note.txt")),
            QStringLiteral("ls %1: %2").arg(name, quotedList(names)));

    const QList<FoundItem> found = co_await engine().find(place, QStringLiteral("note"));
    // The note is in both snapshots, so a search over the place must give at least two hits.
    c.check(found.size() >= 2, QStringLiteral("find %1: %2").arg(name).arg(found.size()));

    const Result<QString> note =
        co_await engine().restore(place, *first, state.source + QStringLiteral("/note.txt"));
    if (note) {
        // The text is read before the restored copy is removed. It must start with "v1" although
        // the source now holds "v2", which shows that it came from the older snapshot.
        const QString text = readText(*note);
        removeCopy(*note);
        c.check(text.startsWith(QLatin1String("v1")),
                QStringLiteral("restore %1: %2 = %3").arg(name, QFileInfo(*note).fileName(), text.left(10)));
    } else {
        c.check(false, QStringLiteral("restore %1: %2").arg(name, note.error()));
    }

    const Result<QString> dir =
        co_await engine().restore(place, *first, state.source + QStringLiteral("/sub"));
    bool deep = false;
    if (dir) {
        // Looked up before the copy is deleted; the check below uses the remembered answer.
        deep = QFileInfo(*dir + QStringLiteral("/deep.txt")).isFile();
        removeCopy(*dir);
    }
    c.check(dir.ok() && deep, QStringLiteral("restore dir ") + name,
            dir ? QStringLiteral("no deep.txt in %1").arg(*dir) : dir.error());
}

// Pairs two phones under the same requested name and keeps the names that come back. deviceChecks
// needs both, to revoke one and see the other survive.
QCoro::Task<> pairingChecks(State& state) {
    Checks& c = state.checks;
    for (int n = 1; n <= 2; ++n) {
        const Result<Devices::Pairing> pairing =
            co_await Devices::pair(engine().devicesContext(), QString::fromLatin1(deviceName));
        if (!pairing) {
            c.check(false, QStringLiteral("pair: ") + pairing.error());
            // One name fewer is then recorded, and deviceChecks leaves out its revoke check.
            continue;
        }
        state.pairedNames << pairing->device;
        const bool shaped = pairing->code.size() == 11 && pairing->qr.width() > 100;
        c.check(shaped, QStringLiteral("pair %1: %2").arg(n).arg(pairing->device),
                QStringLiteral("code of %1 characters, picture %2 wide")
                    .arg(pairing->code.size())
                    .arg(pairing->qr.width()));
        const QString out = state.env.value(QStringLiteral("ARKEL_TEST_PAIR_OUT"));
        // Only the first pairing is written out. writePayload does not replace an existing file,
        // so the path must be free before the run.
        if (n == 1 && state.env.has(QStringLiteral("ARKEL_TEST_PAIR_OUT"))) {
            QJsonObject payload{{QStringLiteral("qr"), pairing->text},
                                {QStringLiteral("code"), pairing->code}};
            (void)writePayload(out, Json::write(payload));
        }
    }
    // Taken after both pairings, so it must show each phone that was paired.
    state.firstListing = co_await Devices::list(engine().devicesContext());
}

} // namespace

QCoro::Task<> setUp(State& state) {
    // The lock checks meet a stand-in of Cloudflare's API when the test names one.
    if (state.env.has(QStringLiteral("ARKEL_TEST_CF_API")))
        R2Lock::setService({QUrl(state.env.value(QStringLiteral("ARKEL_TEST_CF_API")))});
    // Must come before the path is resolved: this creates the source folder, and canonicalFilePath
    // is empty for a folder that does not exist.
    prepareFixtures(state.source);
    const QString resolved = QFileInfo(state.source).canonicalFilePath();
    // The vault gets the path both as given and resolved, since a file may be reported under
    // either: on macOS /tmp/src is really /private/tmp/src.
    KeyVault::setTestRoots({state.source, resolved.isEmpty() ? state.source : resolved});
    // Starts from default settings, which drops whatever places, sources and alerts an earlier run
    // left.
    engine().setSettings(Settings());
    // The password is new on each run, so the place folder should not hold a repository from an
    // earlier one, which was made with another password.
    const std::optional<QString> phrase = Recovery::newPhrase();
    if (const auto error = engine().usePassword(phrase.value_or(QString())))
        qWarning("selftest: the repository password was not stored: %s", qUtf8Printable(*error));

    Source source;
    source.id = newUuid();
    source.path = state.source;
    source.kind = SourceKind::code;
    source.enabled = true;
    assign([&](Settings& s) { s.sources = {source}; });

    Place folder = Place::make(PlaceKind::folder);
    folder.enabled = true;
    folder.path = state.placeFolder;
    folder.prefix = QStringLiteral("arkel");
    folder.endpoint.clear();
    folder.bucket.clear();
    // The folder place comes first, and placeChecks restores the key files from the first place in
    // the list.
    QList<Place> places{folder};
    if (state.env.has(QStringLiteral("ARKEL_TEST_RCLONE_TYPE"))) places << co_await sftpPlace(state);
    // All three values are needed to reach the bucket; with one missing the run goes on without
    // R2.
    if (state.env.has(QStringLiteral("ARKEL_R2_ENDPOINT")) &&
        state.env.has(QStringLiteral("ARKEL_R2_KEY_ID")) && state.env.has(QStringLiteral("ARKEL_R2_SECRET")))
        places << r2Place(state);
    assign([&](Settings& s) { s.places = places; });
    assign([](Settings& s) { s.setupDone = true; });
}

QCoro::Task<> placeChecks(State& state) {
    Checks& c = state.checks;
    // A phrase made for the key file test alone; the repository password stays the one from setUp.
    const QString phrase = Recovery::newPhrase().value_or(QString());
    const QString password = QString::fromLatin1(keyFilePassword);
    const Result<QByteArray> sealed = KeyFile::seal(phrase, password);
    c.check(sealed && KeyFile::open(*sealed, password) == phrase,
            QStringLiteral("key file: open with password"), sealed ? QString() : sealed.error());
    // Passes when sealing failed, because the check above has already counted that failure.
    c.check(!sealed || !KeyFile::open(*sealed, QString::fromLatin1(wrongKeyFilePassword)),
            QStringLiteral("key file: wrong password rejected"));

    for (const Place& place : placesNow()) {
        const Engine::TestResult result = co_await engine().test(place);
        c.check(result.ok, QStringLiteral("test %1: %2").arg(title(place.kind), result.text));
    }

    // Named first: GCC 12 miscompiles braced temporaries inside a co_await expression.
    const std::set<SourceKind> code{SourceKind::code};
    co_await engine().backup(code, false);
    // Waits 1.1 s so that the two snapshots differ in time even when times are kept in whole
    // seconds. With equal times, picking the oldest would depend on the order of the list.
    co_await QCoro::sleepFor(std::chrono::nanoseconds(1'100'000'000));
    writeNote(state.source, "v2");
    co_await engine().backup(code, true);

    for (const Place& place : placesNow())
        co_await checksOfPlace(state, place);

    co_await engine().verify();
    // The stored result is compared with true, so a check that left no result fails as well.
    c.check(engine().settings().lastCheckOK == true, QStringLiteral("verify"));
    const std::optional<int> found = engine().settings().keyFilesCount;
    c.check(found && *found > 0, QStringLiteral("key vault found: %1").arg(found.value_or(0)));

    (void)QFile::remove(state.source + QStringLiteral("/.env.local"));
    // The key file has just been deleted from the source, so finding it there later proves that
    // the vault restored it.
    const std::optional<QString> repoPassword = Engine::password();
    if (!engine().settings().places.isEmpty() && repoPassword) {
        const Place first = engine().settings().places.first();
        const Result<KeyVault::RestoreReport> report = co_await KeyVault::restoreAll(first, *repoPassword);
        if (report) {
            const bool back =
                readText(state.source + QStringLiteral("/.env.local")).startsWith(QLatin1String("SECRET="));
            // Both the report and the file itself must agree: at least one file counted as
            // restored, and .env.local back with its SECRET= line.
            c.check(report->restored >= 1 && back,
                    QStringLiteral("key vault restore: +%1 =%2 ~%3")
                        .arg(report->restored)
                        .arg(report->same)
                        .arg(report->renamed),
                    back ? QString() : QStringLiteral(".env.local did not come back"));
        } else {
            c.check(false, QStringLiteral("key vault restore: ") + report.error());
        }
    }

    // Without a place that devices can use, no listing is stored and deviceChecks ends at once.
    if (!Devices::places(engine().devicesContext()).isEmpty()) co_await pairingChecks(state);
}

QCoro::Task<int> run(QStringList arguments) {
    State state{RunEnv::current(), Checks(), {}, {}, {}, {}};
    // Asked before anything is written. Once it passes, arguments[0] exists, and arguments[1] as
    // well unless the mode is env or env-clean.
    if (const auto line = refusal(arguments, state.env)) {
        state.checks.print(*line);
        co_return 2;
    }
    // envChecks prints its own summary, so finish is not called again here.
    if (arguments[0] == QLatin1String("env")) co_return envChecks(state.checks);
    if (arguments[0] == QLatin1String("env-clean")) {
        cleanEnvKeys();
        co_return 0;
    }
    state.source = absolute(arguments[0]);
    state.placeFolder = absolute(arguments[1]);

    // The order matters: the later stages use the backups, pairings and alert of the earlier ones,
    // and the last two take the set-up apart.
    co_await setUp(state);
    co_await placeChecks(state);
    co_await deviceChecks(state);
    keyPathChecks(state);
    ransomChecks(state);
    co_await lockChecks(state);
    co_await moveChecks(state);
    co_await endChecks(state);
    co_return state.checks.finish();
}

} // namespace SelfTest
