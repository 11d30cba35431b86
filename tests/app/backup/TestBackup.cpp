/*
 * Runs the engine's backups with real restic on repositories in a temporary folder, then checks
 * the stored settings and the snapshots made. A test calls reset() to give the shared engine fresh
 * settings, waits for backup() and reads the outcome through stored(), since the Place it holds is
 * its own copy. A wrapper around restic lets a test force failures through marker files, which
 * init() removes before the next test. The later tests, from forgetArguments() on, call
 * BackupRules directly and need no repository.
 */
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");
constexpr int kLimit = 300'000;

// restic as the engine finds it: a wrapper in the helpers folder beside this test that can make a
// backup of a chosen path fail, or report unreadable files (exit 3), which root cannot provoke.
QString helpersDir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/helpers");
}

// The wrapper hands its arguments to /usr/bin/restic and steps in only when the first one is
// backup. If an argument equals the content of fail-path, it prints a Fatal line and exits 1
// before restic runs, so no snapshot appears. If exit3 exists, restic does its work first and a
// result of 0 is turned into 3; a real failure keeps its own code.
void installWrapper() {
    QVERIFY(writeFile(helpersDir() + QStringLiteral("/restic"), R"SH(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = backup ]; then
  for a in "$@"; do
    [ -f "$dir/fail-path" ] && [ "$a" = "$(cat "$dir/fail-path")" ] && { echo "Fatal: cannot back up $a" >&2; exit 1; }
  done
fi
/usr/bin/restic "$@"; rc=$?
[ "$1" = backup ] && [ $rc -eq 0 ] && [ -f "$dir/exit3" ] && exit 3
exit $rc
)SH"));
    // The script needs the owner's execute bit to be started as a program.
    QFile::setPermissions(helpersDir() + QStringLiteral("/restic"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QJsonArray snapshots(const Place& place) {
    const std::optional<RunResult> r = waitFor(
        Restic::run(place, {QStringLiteral("snapshots"), QStringLiteral("--json")}, kPassword), kLimit);
    // A run that gave no result in time and output that is not a JSON array both come back as an
    // empty array.
    return r ? QJsonDocument::fromJson(r->out.toUtf8()).array() : QJsonArray();
}

// A snapshot without tags gives an empty list.
QStringList tagsOf(const QJsonValue& snapshot) {
    QStringList tags;
    for (const QJsonValue& t : snapshot.toObject().value(QLatin1String("tags")).toArray())
        tags << t.toString();
    return tags;
}

QString listing(const Place& place, const QString& snapshotId) {
    const std::optional<RunResult> r =
        waitFor(Restic::run(place, {QStringLiteral("ls"), snapshotId}, kPassword), kLimit);
    return r ? r->out : QString();
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_code;
    QString m_files;

    Place folderPlace(const QString& name) {
        Place p = Place::make(PlaceKind::folder);
        // Names the folder without creating it, so a test can tell from its absence that no
        // repository was made.
        p.path = m_root.filePath(QStringLiteral("places/") + name);
        return p;
    }

    // Starts from default Settings, so stamps, alerts and a chat id left by an earlier test are
    // gone. The code source comes first in the list: codeRun() takes its id from there, and
    // firstFailingSourceEndsThePlaceOnly() needs it to fail before the files source is reached.
    void reset(const QList<Place>& places) {
        Settings s;
        s.setupDone = true;
        s.places = places;
        s.sources = {Source{QUuid::createUuid(), m_code, SourceKind::code, true},
                     Source{QUuid::createUuid(), m_files, SourceKind::files, true}};
        Engine::shared().setSettings(s);
    }

    Place stored(const QUuid& id) {
        for (const Place& p : Engine::shared().settings().places)
            if (p.id == id) return p;
        // An unknown id gives a default Place, not a failure.
        return {};
    }

private slots:
    void initTestCase() {
        qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
        // Code that looks up HOME from here on finds a folder inside the temporary root, not the
        // user's own.
        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("home"))));
        m_code = m_root.filePath(QStringLiteral("src/code"));
        m_files = m_root.filePath(QStringLiteral("src/Documents"));
        // The code tree mixes what a snapshot must hold (main.cpp, .env) with what the exclusions
        // must leave out (node_modules, scratch.tmp). The .env file is also the key file that the
        // daily run has to find.
        QVERIFY(writeFile(m_code + QStringLiteral("/app/main.cpp"), "int main() {}\n"));
        QVERIFY(writeFile(m_code + QStringLiteral("/app/node_modules/dep/index.js"), "x\n"));
        QVERIFY(writeFile(m_code + QStringLiteral("/app/.env"), "API_KEY=abc\n"));
        QVERIFY(writeFile(m_code + QStringLiteral("/app/scratch.tmp"), "tmp\n"));
        QVERIFY(writeFile(m_files + QStringLiteral("/letter.txt"), "hello\n"));
        installWrapper();
    }
    void init() {
        // withoutPasswordNothingHappens() empties this entry, so it is written anew before each
        // test.
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        QFile::remove(helpersDir() + QStringLiteral("/fail-path"));
        QFile::remove(helpersDir() + QStringLiteral("/exit3"));
    }
    void cleanupTestCase() {
        QVERIFY(waitForWebRequests());
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        QDir(helpersDir()).removeRecursively();
    }

    void withoutPasswordNothingHappens() {
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        const Place place = folderPlace(QStringLiteral("nopass"));
        reset({place});
        // Counts changes of the running flag; none means the run was turned away before it
        // started.
        QSignalSpy running(&Engine::shared(), &Engine::runningChanged);
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code, SourceKind::files}, true), kLimit));
        QCOMPARE(running.count(), 0);
        // Nothing runs; the place only tells why.
        Place told = place;
        // Built from the place as it was with just the error added, so a change to another
        // compared field fails the test.
        told.lastError = localized(QStringLiteral("В Связке ключей нет пароля хранилища, копия не сделана"));
        QVERIFY(stored(place.id) == told);
        QVERIFY(!Engine::shared().settings().lastFilesRun);
        QVERIFY(!QFileInfo::exists(place.path));
    }

    void codeRun() {
        const Place place = folderPlace(QStringLiteral("code"));
        reset({place});
        QSignalSpy running(&Engine::shared(), &Engine::runningChanged);
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code}, false), kLimit));
        // One change when the run starts and one when it ends.
        QCOMPARE(running.count(), 2);
        QVERIFY(!Engine::shared().running());
        QCOMPARE(Engine::shared().progress(), QString());

        const Place after = stored(place.id);
        QVERIFY2(!after.lastError, qPrintable(after.lastError.value_or(QString())));
        QVERIFY(after.initialized);
        QVERIFY(after.lastBackup);
        QVERIFY(after.usedBytes.value_or(0) > 0);
        // pruneDue() calls a place that was never pruned due, yet this run, with false as its
        // second argument, must leave lastPrune unset.
        QVERIFY(!after.lastPrune);
        QVERIFY(Engine::shared().settings().lastCodeRun);
        QVERIFY(!Engine::shared().settings().lastFilesRun);

        const QJsonArray snaps = snapshots(after);
        QCOMPARE(snaps.size(), 1);
        const Source code = Engine::shared().settings().sources.first();
        // The src tag is the first eight hex digits of the source's id in capitals: an id that
        // starts with 0f8e2a3c gives src:0F8E2A3C.
        QCOMPARE(
            tagsOf(snaps.first()),
            (QStringList{QStringLiteral("arkel"), QStringLiteral("kind:code"),
                         QStringLiteral("src:") + code.id.toString(QUuid::WithoutBraces).toUpper().left(8)}));
        // The listing names the paths in the snapshot, so a plain text search tells whether a file
        // went in.
        const QString files = listing(after, snaps.first().toObject().value(QLatin1String("id")).toString());
        QVERIFY(files.contains(QLatin1String("/app/main.cpp")));
        QVERIFY(files.contains(QLatin1String("/app/.env")));
        QVERIFY(!files.contains(QLatin1String("node_modules")));
        QVERIFY(!files.contains(QLatin1String("scratch.tmp")));
    }

    void dailyRunBacksUpKeyFilesAndPrunes() {
        const Place place = folderPlace(QStringLiteral("daily"));
        reset({place});
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code, SourceKind::files}, true), kLimit));
        const Place after = stored(place.id);
        QVERIFY2(!after.lastError, qPrintable(after.lastError.value_or(QString())));
        QVERIFY(after.lastPrune);
        const Settings& s = Engine::shared().settings();
        QVERIFY(s.lastCodeRun && s.lastFilesRun && s.lastKeysRun);
        QVERIFY(Engine::shared().keyFiles().contains(m_code + QStringLiteral("/app/.env")));
        // The count is optional, so the size is wrapped in the same type; an unset count then
        // fails as well.
        QCOMPARE(s.keyFilesCount, std::optional<int>(static_cast<int>(Engine::shared().keyFiles().size())));

        QStringList kinds;
        // The run was asked for code and files; the kind:keys snapshot comes on top of those. The
        // list is sorted so that the order in which the snapshots were made does not matter.
        for (const QJsonValue& snap : snapshots(after))
            kinds << tagsOf(snap).filter(QStringLiteral("kind:"));
        kinds.sort();
        QCOMPARE(kinds, (QStringList{QStringLiteral("kind:code"), QStringLiteral("kind:files"),
                                     QStringLiteral("kind:keys")}));
    }

    void alarmKeepsOldSnapshots() {
        Place place = folderPlace(QStringLiteral("alarm"));
        reset({place});
        Settings s = Engine::shared().settings();
        // With this alert on record at the start, old snapshots must be kept. The place was never
        // pruned, so the same run without the alert would prune, as
        // dailyRunBacksUpKeyFilesAndPrunes() shows. The alert goes in after reset(), which
        // replaces the settings.
        s.alerts = {QStringLiteral("🦠 400")};
        Engine::shared().setSettings(s);
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code, SourceKind::files}, true), kLimit));
        const Place after = stored(place.id);
        QVERIFY2(!after.lastError, qPrintable(after.lastError.value_or(QString())));
        QVERIFY(!after.lastPrune); // no forget ran
        // The rest of the run still goes on: the space used is measured and the keys run is
        // stamped.
        QVERIFY(after.usedBytes);
        QVERIFY(Engine::shared().settings().lastKeysRun);
    }

    void exitCodeThreeIsSuccess() {
        // The marker may be empty; the wrapper looks only at whether it exists.
        QVERIFY(writeFile(helpersDir() + QStringLiteral("/exit3"), ""));
        const Place place = folderPlace(QStringLiteral("exit3"));
        reset({place});
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code}, false), kLimit));
        const Place after = stored(place.id);
        // Exit code 3 from restic means that a snapshot was made but some files could not be read,
        // so the place counts as backed up and carries no error.
        QVERIFY2(!after.lastError, qPrintable(after.lastError.value_or(QString())));
        QVERIFY(after.lastBackup);
    }

    void firstFailingSourceEndsThePlaceOnly() {
        WebFake telegram;
        telegram.answer(200, R"({"ok":true})");
        // Points the alerts at the fake, whose recorded request is read below.
        Telegram::setService({telegram.url()});
        QVERIFY(Keychain::set(QStringLiteral("123:token"), KeychainAccount::telegramToken));
        // The wrapper compares whole arguments, so this has to be exactly the source path that
        // backupArguments() puts last.
        QVERIFY(writeFile(helpersDir() + QStringLiteral("/fail-path"), m_code.toUtf8()));
        const Place first = folderPlace(QStringLiteral("fail-a"));
        const Place second = folderPlace(QStringLiteral("fail-b"));
        reset({first, second});
        // The chat id goes in after reset(), which would have wiped it.
        Settings chat = Engine::shared().settings();
        chat.telegramChatId = QStringLiteral("42");
        Engine::shared().setSettings(chat);
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code, SourceKind::files}, false), kLimit));

        // One alert for the run: a heading, then one line per failed place.
        QTRY_COMPARE(telegram.requests().size(), 1);
        // The line carries the title of the place's kind, not its path. Both places are folders,
        // so the same line is expected twice.
        const QString failure =
            title(PlaceKind::folder) + QStringLiteral(": Fatal: cannot back up ") + m_code;
        QCOMPARE(QJsonDocument::fromJson(telegram.requests().first().body)
                     .object()
                     .value(QLatin1String("text"))
                     .toString(),
                 QStringLiteral("🔴 ") + appName() + QStringLiteral(" — ") +
                     localized(QStringLiteral("Копия не прошла")) + QLatin1Char('\n') + failure +
                     QLatin1Char('\n') + failure);
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
        for (const Place& p : {stored(first.id), stored(second.id)}) {
            // The stored error is the message the wrapper printed, without the place title that
            // the alert puts before it.
            QCOMPARE(p.lastError.value_or(QString()), QStringLiteral("Fatal: cannot back up ") + m_code);
            QVERIFY(!p.lastBackup);
            // The files source after the failing one was never backed up.
            QCOMPARE(snapshots(p).size(), 0);
        }
        // A run that started places is stamped even when all of them failed.
        QVERIFY(Engine::shared().settings().lastCodeRun && Engine::shared().settings().lastFilesRun);
    }

    void wrongPasswordIsToldAndNoInitIsTried() {
        Place place = folderPlace(QStringLiteral("other"));
        // Makes the repository under a different password, so kPassword, which the engine uses,
        // cannot open it.
        QVERIFY(waitFor(Restic::run(place, {QStringLiteral("init")}, QStringLiteral("another password")),
                        kLimit));
        // Kept to compare byte for byte after the run, since an init that went through would write
        // this file anew. If it cannot be read the array is empty, which the next check catches.
        const QByteArray config = [&] {
            QFile f(place.path + QStringLiteral("/config"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!config.isEmpty());
        reset({place});
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code}, false), kLimit));
        const Place after = stored(place.id);
        QCOMPARE(after.lastError.value_or(QString()), localized(QStringLiteral("Неверный пароль")));
        QVERIFY(!after.initialized);
        QFile f(place.path + QStringLiteral("/config"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), config);
    }

    void onlyAndUnconfiguredPlacesStartNothing() {
        // No path is set here, which leaves the place unconfigured.
        Place unconfigured = Place::make(PlaceKind::folder);
        Place disabled = folderPlace(QStringLiteral("disabled"));
        disabled.enabled = false;
        reset({unconfigured, disabled});
        // The third argument limits the run to one place. Naming a place must not override that it
        // is disabled or has no path.
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code}, false, disabled.id), kLimit));
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::code}, false, unconfigured.id), kLimit));
        // No place was started, so there is no run to stamp.
        QVERIFY(!Engine::shared().settings().lastCodeRun);
        QVERIFY(!QFileInfo::exists(disabled.path));
    }

    void forgetArguments_data() {
        QTest::addColumn<int>("lockDays");
        QTest::addColumn<bool>("prune");
        QTest::addColumn<QStringList>("tail");
        // A lock of 30 days gives 31d, one day more than the lock. When a prune is due, the locked
        // form also carries --max-unused unlimited.
        QTest::newRow("locked, due") << 30 << true << QStringList{"12",      "--keep-within", "31d",
                                                                  "--prune", "--max-unused",  "unlimited"};
        QTest::newRow("locked, not due") << 30 << false << QStringList{"12", "--keep-within", "31d"};
        QTest::newRow("no lock, due") << 0 << true << QStringList{"--keep-monthly", "12", "--prune"};
        // -1 leaves lockDays unset. Unset and 0 both count as no lock, so --keep-within stays out.
        QTest::newRow("no lock, not due") << -1 << false << QStringList{"--keep-monthly", "12"};
    }
    void forgetArguments() {
        QFETCH(int, lockDays);
        QFETCH(bool, prune);
        QFETCH(QStringList, tail);
        Place p = Place::make(PlaceKind::r2);
        if (lockDays >= 0) p.lockDays = lockDays;
        const QStringList args = BackupRules::forgetArguments(p, prune);
        QCOMPARE(args.mid(0, 3), (QStringList{"forget", "--group-by", "host,tags"}));
        // The tail is matched from the end, so an extra argument after it would fail the row.
        QCOMPARE(args.mid(args.size() - tail.size()), tail);
        QCOMPARE(args.contains(QStringLiteral("--keep-within")), lockDays > 0);
        QVERIFY(!args.contains(QStringLiteral("--keep-last")));
        // A count of 2 puts --keep-last 2 after the first nine arguments; those from the tenth on
        // move back by two places, unchanged.
        const QStringList test = BackupRules::forgetArguments(p, prune, 2);
        QCOMPARE(test.mid(0, 9), args.mid(0, 9));
        QCOMPARE(test.mid(9, 2), (QStringList{"--keep-last", "2"}));
        QCOMPARE(test.mid(11), args.mid(9));
    }

    void pruneDue() {
        const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        Place p = Place::make(PlaceKind::folder);
        QVERIFY(BackupRules::pruneDue(p, now));
        // 14 days are 1'209'600 s. An hour less is not yet due, the full span is.
        p.lastPrune = now.addSecs(-(14 * 86400 - 3600));
        QVERIFY(!BackupRules::pruneDue(p, now));
        p.lastPrune = now.addSecs(-14 * 86400);
        QVERIFY(BackupRules::pruneDue(p, now));
    }

    void progressLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected"); // empty: no progress
        // 0.429 is 42.9 percent; the fraction is cut off, which gives 42.
        QTest::newRow("status") << R"({"message_type":"status","percent_done":0.429})"
                                << "L — 42%";
        // Rounding 99.9 would show 100% before the backup is done.
        QTest::newRow("never rounds up") << R"({"message_type":"status","percent_done":0.999})"
                                         << "L — 99%";
        QTest::newRow("done") << R"({"message_type":"status","percent_done":1})"
                              << "L — 100%";
        QTest::newRow("summary") << R"({"message_type":"summary","files_new":3})"
                                 << "";
        QTest::newRow("status without percent") << R"({"message_type":"status"})"
                                                << "";
        // The percentage has to be a JSON number; text is not converted, so there is no progress.
        QTest::newRow("percent as text") << R"({"message_type":"status","percent_done":"0.5"})"
                                         << "";
        // Contains the quoted word status, so a mere text search would take it for a status line;
        // it must also parse as JSON.
        QTest::newRow("not JSON") << R"(x "status" y)"
                                  << "";
    }
    void progressLines() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(BackupRules::progressText(QStringLiteral("L"), line).value_or(QString()), expected);
    }

    void progressLabel_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/home/me/code"
                               << "code";
        // The name is the last part of the path that is not empty, however many slashes follow it.
        QTest::newRow("trailing slash") << "/home/me/Documents/"
                                        << "Documents";
        QTest::newRow("several trailing slashes") << "/home/me/Documents//"
                                                  << "Documents";
        QTest::newRow("doubled inner slash") << "/home//me"
                                             << "me";
        // The root has no such part, so the slash itself is shown instead of an empty name.
        QTest::newRow("root") << "/"
                              << "/";
    }
    void progressLabel() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(BackupRules::progressLabel(PlaceKind::folder, path),
                 title(PlaceKind::folder) + QStringLiteral(" · ") + name);
    }

    void backupArgumentsCarryTagsAndExclusions() {
        // A fixed id makes the src tag below predictable.
        const Source s{QUuid::fromString(QStringLiteral("{0f8e2a3c-1b4d-4e5f-8a9b-0c1d2e3f4a5b}")),
                       QStringLiteral("/home/me/code"), SourceKind::code, true};
        const QStringList args = BackupRules::backupArguments(s);
        // Nine arguments up to --exclude-caches, then 19 pairs of --exclude and a pattern, then
        // the path: 9 + 38 + 1 = 48. One more exclusion makes it 50, and the positions checked
        // below may move with it.
        QCOMPARE(args.size(), 48);
        QCOMPARE(args.mid(0, 9), (QStringList{"backup", "--json", "--tag", "arkel", "--tag", "kind:code",
                                              "--tag", "src:0F8E2A3C", "--exclude-caches"}));
        QCOMPARE(args.at(9), QStringLiteral("--exclude"));
        QCOMPARE(args.at(10), QStringLiteral("node_modules"));
        QCOMPARE(args.at(46), QStringLiteral("target/release"));
        QCOMPARE(args.last(), s.path);
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "TestBackup.moc"
