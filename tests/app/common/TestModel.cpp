/*
 * Tests the settings model against real files and the keychain: how places turn into repository
 * strings, when a place counts as configured, how settings are saved and loaded, and how dates and
 * sizes are worded. A fresh temporary folder, named to the code through ARKEL_DATA_DIR, is set up
 * before each test row, so rows share no settings file. The largest test starts this same program
 * again as a child that saves without pause, kills it at random moments and checks what the disk
 * holds. For that, the helpers at the top derive all saved content from a step number, so a reader
 * can rebuild what a save must have written from the number found in the file.
 */
#include "app/common/Keychain.h"
#include "app/common/Settings.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/FileLock.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The id whose keychain account cleanup() clears, so a test that stores cloud keys has to use this
// id or remove its keys itself.
const QUuid kPlaceId = QUuid::fromString(QStringLiteral("0F8E2A3C-1B4D-4E5F-8A9B-0C1D2E3F4A5B"));

// A path that can't be examined gives 0xFFFF. The mask keeps real modes at 07777 or below, so a
// missing file fails every comparison with an expected mode instead of passing for one.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// The prefix is matched as a glob, so "settings-" finds "settings-broken-5.json" but not
// "settings.json" itself. Hidden files are not listed, which keeps temporaries that start with a
// dot out of the result.
QStringList copiesIn(const QString& dir, const QString& prefix) {
    return QDir(dir).entryList({prefix + QStringLiteral("*.json")}, QDir::Files);
}

// Sets both the access and the modification time to that many seconds before now, so a test can
// have an old file without waiting for it.
bool setAge(const QString& path, qint64 seconds) {
    const timespec then{::time(nullptr) - static_cast<time_t>(seconds), 0};
    const timespec times[2] = {then, then};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The two kinds of file that are saved over and over while the program runs.
enum class Saved { SettingsFile, DefaultsDomain };

// Names both the domain's JSON file and, with a dot in front, its lock file; savedFileName() and
// lastingEntries() build on that.
const QString kDomain = QStringLiteral("app.delmar.arkel.killed");

// What save number `step` writes: the number itself, and a size that changes from one save to the next.
Settings settingsOfStep(qint64 step) {
    // The result depends on the step alone, which is what lets savedStep() rebuild it for
    // comparison. Step 1 gives a text of 7919 % 3000 = 1919 characters and one alert, step 2 a
    // text of 838 and two alerts, so a longer file is often followed by a shorter one and leftover
    // bytes would show.
    Settings s;
    s.setupDone = step % 2 == 0;
    // Carries the step number itself; savedStep() reads it back to know which save to compare
    // with.
    s.keyFilesCount = static_cast<int>(step);
    s.telegramChatId = QString(static_cast<int>((step * 7919) % 3000), QLatin1Char('c'));
    for (qint64 i = 0; i < step % 6; ++i)
        s.alerts.append(QStringLiteral("alert %1/%2").arg(step).arg(i));
    Place p;
    p.id = kPlaceId;
    p.kind = PlaceKind::folder;
    p.path = QStringLiteral("/backups/%1").arg(step);
    s.places = {p};
    return s;
}

// The number before the colon says which save wrote the record, and the padding after it can be
// recomputed from that number. Step 2 gives "2:" and 838 letters, so a record cut short no longer
// matches.
QString recordOfStep(qint64 step) {
    return QString::number(step) + QLatin1Char(':') +
           QString(static_cast<int>((step * 7919) % 3000), QLatin1Char('d'));
}

// Keys of the domain that no save changes: a save that drops or damages them loses them.
std::optional<QString> seedDomain(Defaults& domain) {
    // The blob holds a zero byte and a byte that is not valid UTF-8, hence the explicit length of
    // 4: without it the array would end at the first zero. savedStep() repeats these three values,
    // so a change here has to be made there too.
    for (const auto& [key, value] :
         {std::pair{QStringLiteral("flag"), Defaults::Value(true)},
          std::pair{QStringLiteral("blob"), Defaults::Value(QByteArray("\x00\x01/\xff", 4))},
          std::pair{QStringLiteral("ratio"), Defaults::Value(0.25)}})
        if (std::optional<QString> failure = domain.set(key, value)) return failure;
    return std::nullopt;
}

QString savedFileName(Saved saved) {
    return saved == Saved::SettingsFile ? QStringLiteral("settings.json") : kDomain + QStringLiteral(".json");
}

// What the folder holds for good once a save has run: the file, and the domain's lock file.
QStringList lastingEntries(Saved saved) {
    // Sorted the same way as entriesOf(), since the two lists are compared as a whole at the end
    // of saveSurvivesKill().
    QStringList names{savedFileName(saved)};
    if (saved == Saved::DefaultsDomain) names.append(QLatin1Char('.') + kDomain + QStringLiteral(".lock"));
    names.sort();
    return names;
}

QStringList entriesOf(const QString& folder) {
    // Hidden entries have to be included, because the lock file and the temporaries start with a
    // dot. The second sort puts the names in plain string order, whatever order QDir lists them
    // in.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// `domain` is used for the defaults domain only.
std::optional<QString> saveStep(Saved saved, Defaults& domain, qint64 step) {
    // The settings branch reports no failure of its own. A save that did not reach the disk shows
    // up only when savedStep() reads the file back.
    if (saved == Saved::SettingsFile) {
        Store::save(settingsOfStep(step));
        return std::nullopt;
    }
    return domain.setText(QStringLiteral("record"), recordOfStep(step));
}

// The save number the file holds, when it holds exactly what that save wrote.
std::optional<qint64> savedStep(Saved saved, const QString& folder) {
    // Rebuilds the whole expected content from the number found and compares everything, so a file
    // mixing two saves gives no step at all, even when its number can be read.
    if (saved == Saved::SettingsFile) {
        const Settings loaded = Store::load();
        if (!loaded.keyFilesCount || loaded != settingsOfStep(*loaded.keyFilesCount)) return std::nullopt;
        return *loaded.keyFilesCount;
    }
    // A new object on the same folder, so the answer does not rest on anything the saving object
    // holds in memory.
    const Defaults domain(kDomain, folder);
    // The lists are compared in order, so these names have to stay sorted as keys() returns them.
    // An extra key fails the check just as a lost one does.
    const QStringList keys{QStringLiteral("blob"), QStringLiteral("flag"), QStringLiteral("ratio"),
                           QStringLiteral("record")};
    if (domain.keys() != keys || domain.object(QStringLiteral("flag")) != Defaults::Value(true) ||
        domain.data(QStringLiteral("blob")) != QByteArray("\x00\x01/\xff", 4) ||
        domain.object(QStringLiteral("ratio")) != Defaults::Value(0.25))
        return std::nullopt;
    const QString record = domain.text(QStringLiteral("record")).value_or(QString());
    bool ok = false;
    // Takes the text before the first colon. An empty or missing record fails the conversion; a
    // damaged one may still convert but then differs from the rebuilt record.
    const qint64 step = record.section(QLatin1Char(':'), 0, 0).toLongLong(&ok);
    if (!ok || record != recordOfStep(step)) return std::nullopt;
    return step;
}

// The child's side: waits for the number of the last save, then saves the next ones until it is killed,
// reporting each save on standard output once it has returned.
void saveUntilKilled(Saved saved, const QString& folder) {
    // Reads single bytes straight from the descriptor and blocks until the parent sends a number.
    // The loop ends at a newline, at the end of input or after 64 bytes; in the last two cases c
    // is not a newline and the child returns without saving.
    QByteArray line;
    char c = 0;
    while (line.size() < 64 && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line.append(c);
    // Started ahead and never needed.
    if (c != '\n') return;
    bool ok = false;
    qint64 step = line.toLongLong(&ok);
    QVERIFY(ok);
    // One object for the life of the process, as the program holds it.
    Defaults domain(kDomain, folder);
    // Bounded rather than endless, so a child that nobody kills ends with a failure of its own.
    // The step goes up before the save, so the first one written is the number received plus one.
    for (int i = 0; i < 1'000'000; ++i) {
        ++step;
        const std::optional<QString> failure = saveStep(saved, domain, step);
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // Written directly, with no buffer in the process, so that a report is in the pipe before
        // the next save begins and a kill can't lose it. The file can therefore be at most one
        // save ahead of the reports, and the parent relies on that.
        const QByteArray report = QByteArray::number(step) + '\n';
        QCOMPARE(::write(STDOUT_FILENO, report.constData(), static_cast<size_t>(report.size())),
                 static_cast<ssize_t>(report.size()));
    }
    QFAIL("the saving child was never killed");
}

} // namespace

// Lets the two types travel through test data columns. The macro has to stand at global scope,
// which is why these lines come after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(Saved)

class TestModel : public QObject {
    Q_OBJECT

private:
    // Owns the folder of the current row. Replacing the object in init() deletes the previous
    // folder with all that is in it.
    std::unique_ptr<QTemporaryDir> m_data;

private slots:
    // Runs before every data row, and in a child process too. A child that has to work in its
    // parent's folder must therefore set ARKEL_DATA_DIR again after this.
    void init() {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("ARKEL_DATA_DIR", m_data->filePath(QStringLiteral("data")).toUtf8());
    }
    // Runs after a failed row as well, so keys stored by one test do not make a place look
    // configured in the next.
    void cleanup() { (void)Keychain::setData({}, CloudKeys::account(kPlaceId)); }

    void repository_data() {
        QTest::addColumn<Place>("place");
        QTest::addColumn<QString>("expected");
        // Starts from the defaults of the kind and applies only the change, so a row shows just
        // what matters to it. Rows that leave the prefix alone expect the default "arkel" in the
        // result.
        const auto make = [](PlaceKind kind, auto&& change) {
            Place p = Place::make(kind);
            change(p);
            return p;
        };
        QTest::newRow("r2 endpoint slash, prefix slashes") << make(PlaceKind::r2, [](Place& p) {
            p.endpoint = QStringLiteral("https://acc.r2.cloudflarestorage.com/");
            p.bucket = QStringLiteral("b");
            p.prefix = QStringLiteral("/arkel/");
        }) << QStringLiteral("s3:https://acc.r2.cloudflarestorage.com/b/arkel");
        // A prefix made only of slashes trims to nothing, and then no slash may follow the bucket
        // either.
        QTest::newRow("r2 empty prefix") << make(PlaceKind::r2, [](Place& p) {
            p.endpoint = QStringLiteral("https://e");
            p.bucket = QStringLiteral("b");
            p.prefix = QStringLiteral("//");
        }) << QStringLiteral("s3:https://e/b");
        QTest::newRow("s3 no endpoint, no region")
            << make(PlaceKind::s3, [](Place& p) { p.bucket = QStringLiteral("b"); })
            << QStringLiteral("s3:https://s3.us-east-1.amazonaws.com/b/arkel");
        QTest::newRow("s3 region") << make(PlaceKind::s3, [](Place& p) {
            p.bucket = QStringLiteral("b");
            p.region = QStringLiteral("eu-central-1");
        }) << QStringLiteral("s3:https://s3.eu-central-1.amazonaws.com/b/arkel");
        // A region of spaces counts as none, so the host falls back to us-east-1 instead of having
        // blanks in its name.
        QTest::newRow("s3 blank region is the default") << make(PlaceKind::s3, [](Place& p) {
            p.bucket = QStringLiteral("b");
            p.region = QStringLiteral("  ");
        }) << QStringLiteral("s3:https://s3.us-east-1.amazonaws.com/b/arkel");
        QTest::newRow("s3 own endpoint ignores region") << make(PlaceKind::s3, [](Place& p) {
            p.endpoint = QStringLiteral("https://minio.local:9000");
            p.bucket = QStringLiteral("b");
            p.region = QStringLiteral("eu-central-1");
            p.prefix = QString();
        }) << QStringLiteral("s3:https://minio.local:9000/b");
        // The colon separates bucket and path and has to stay even when the path is empty, unlike
        // the slash in the S3 form.
        QTest::newRow("b2 empty prefix keeps the colon") << make(PlaceKind::b2, [](Place& p) {
            p.bucket = QStringLiteral("b");
            p.prefix = QString();
        }) << QStringLiteral("b2:b:");
        QTest::newRow("b2 prefix") << make(PlaceKind::b2, [](Place& p) {
            p.bucket = QStringLiteral("b");
            p.prefix = QStringLiteral("/x/y/");
        }) << QStringLiteral("b2:b:x/y");
        QTest::newRow("dropbox trims")
            << make(PlaceKind::dropbox, [](Place& p) { p.prefix = QStringLiteral("/arkel/"); })
            << QStringLiteral("rclone:arkel:arkel");
        QTest::newRow("onedrive") << make(PlaceKind::onedrive, [](Place&) {})
                                  << QStringLiteral("rclone:arkel:arkel");
        QTest::newRow("yandex") << make(PlaceKind::yandex, [](Place& p) { p.prefix = QString(); })
                                << QStringLiteral("rclone:arkel:");
        // The leading slash stays here, though it is trimmed for dropbox above: on an SFTP server
        // it makes the path absolute, and without it the path would mean another folder.
        QTest::newRow("sftp keeps absolute path")
            << make(PlaceKind::sftp, [](Place& p) { p.prefix = QStringLiteral("/srv/backup"); })
            << QStringLiteral("rclone:arkel:/srv/backup");
        QTest::newRow("folder") << make(PlaceKind::folder, [](Place& p) {
            p.path = QStringLiteral("/mnt/d/x");
        }) << QStringLiteral("/mnt/d/x");
        QTest::newRow("icloud") << make(PlaceKind::icloud, [](Place& p) { p.path = QStringLiteral("/i"); })
                                << QStringLiteral("/i");
        QTest::newRow("gdrive") << make(PlaceKind::gdrive, [](Place& p) { p.path = QStringLiteral("/g"); })
                                << QStringLiteral("/g");
        // A GitHub place has no repository string, so callers have to expect an empty result for
        // this kind.
        QTest::newRow("github") << make(PlaceKind::github, [](Place&) {}) << QString();
    }
    void repository() {
        QFETCH(Place, place);
        QFETCH(QString, expected);
        QCOMPARE(place.repository(), expected);
    }

    void isConfigured_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keys"); // JSON stored as the place's keys; empty: none
        QTest::addColumn<bool>("filled");  // the kind's fields filled in
        QTest::addColumn<bool>("expected");
        const QString plain = QStringLiteral(R"({"accessKeyId":"a","secretAccessKey":"s"})");
        // Both key names are present but empty, so the rows that use this show that a token alone
        // is enough for the kinds that sign in with one. The plain keys above lack a token and
        // must not be enough for those kinds.
        const QString token = QStringLiteral(R"({"accessKeyId":"","secretAccessKey":"","token":"t"})");
        const auto row = [](const char* name, PlaceKind k, const QString& keys, bool filled, bool expected) {
            QTest::newRow(name) << static_cast<int>(k) << keys << filled << expected;
        };
        row("r2 complete", PlaceKind::r2, plain, true, true);
        row("r2 without keys", PlaceKind::r2, QString(), true, false);
        row("r2 without endpoint", PlaceKind::r2, plain, false, false);
        row("r2 keys not JSON", PlaceKind::r2, QStringLiteral("{"), true, false);
        // Valid JSON with one of the two keys absent has to count as no keys at all, just like
        // text that isn't JSON.
        row("r2 keys missing secret", PlaceKind::r2, QStringLiteral(R"({"accessKeyId":"a"})"), true, false);
        row("b2 complete", PlaceKind::b2, plain, true, true);
        row("s3 without bucket", PlaceKind::s3, plain, false, false);
        row("dropbox with token", PlaceKind::dropbox, token, false, true);
        row("dropbox without token", PlaceKind::dropbox, plain, false, false);
        row("onedrive with token", PlaceKind::onedrive, token, false, true);
        row("yandex without keys", PlaceKind::yandex, QString(), false, false);
        row("sftp complete", PlaceKind::sftp, plain, true, true);
        row("sftp empty user", PlaceKind::sftp, plain, false, false);
        row("folder with path", PlaceKind::folder, QString(), true, true);
        row("folder without path", PlaceKind::folder, QString(), false, false);
        row("icloud with path", PlaceKind::icloud, QString(), true, true);
        row("gdrive without path", PlaceKind::gdrive, QString(), false, false);
    }
    void isConfigured() {
        QFETCH(int, kind);
        QFETCH(QString, keys);
        QFETCH(bool, filled);
        QFETCH(bool, expected);
        Place p;
        p.id = kPlaceId;
        p.kind = static_cast<PlaceKind>(kind);
        if (filled) {
            p.endpoint = QStringLiteral("https://e");
            p.bucket = QStringLiteral("b");
            p.path = QStringLiteral("/p");
            p.host = QStringLiteral("h");
            p.user = QStringLiteral("u");
        } else if (p.kind == PlaceKind::sftp) {
            // The host is set and only the user is empty, so the row "sftp empty user" fails for
            // the user alone and not for a missing host.
            p.host = QStringLiteral("h");
            p.user = QString();
        }
        QVERIFY(Keychain::set(keys, CloudKeys::account(kPlaceId)));
        QCOMPARE(p.isConfigured(), expected);
    }

    void githubPlaceNeedsTextToken() {
        const QString account = KeychainAccount::gitHubToken;
        const Place p = Place::make(PlaceKind::github);
        // Starts from no token, since the account is a shared one that does not belong to this
        // test's place.
        QVERIFY(Keychain::setData({}, account));
        QVERIFY(!p.isConfigured());
        // The bytes FF FE are not valid UTF-8. An item exists in the keychain but gives no text,
        // and the place must still count as not configured.
        QVERIFY(Keychain::setData(QByteArray("\xff\xfe", 2), account));
        QVERIFY(!p.isConfigured());
        QVERIFY(Keychain::set(QStringLiteral("ghp_x"), account));
        QVERIFY(p.isConfigured());
        // Has to be removed here, because cleanup() clears only the account of kPlaceId.
        QVERIFY(Keychain::setData({}, account));
    }

    void cloudKeysRoundTripAndCompactForm() {
        // The exact bytes are checked, not just the values: no spaces, the slash written as "\/",
        // and no "token" entry when there is no token.
        const CloudKeys keys{QStringLiteral("id/1"), QStringLiteral("sec"), std::nullopt};
        QVERIFY(keys.save(kPlaceId));
        QCOMPARE(Keychain::getData(CloudKeys::account(kPlaceId)).value_or(QByteArray()),
                 QByteArray(R"({"accessKeyId":"id\/1","secretAccessKey":"sec"})"));
        QCOMPARE(CloudKeys::load(kPlaceId), keys);
        // The token is itself JSON text, so its quotes have to be escaped on saving and restored
        // on loading.
        const CloudKeys withToken{QString(), QString(), QStringLiteral("{\"t\":1}")};
        QVERIFY(withToken.save(kPlaceId));
        QCOMPARE(CloudKeys::load(kPlaceId), withToken);
        // The id is in upper case and without braces, while QUuid's own default text is lower case
        // in braces. Keys stored under another spelling would not be found again.
        QCOMPARE(CloudKeys::account(kPlaceId),
                 QStringLiteral("place-0F8E2A3C-1B4D-4E5F-8A9B-0C1D2E3F4A5B-secret"));
    }

    void savedBytesAreThePrettySortedForm() {
        Settings s;
        s.setupDone = true;
        s.onlyOnWiFi = true;
        s.alerts = {QStringLiteral("🦠 a/b")};
        Place p;
        p.id = kPlaceId;
        p.kind = PlaceKind::folder;
        p.path = QStringLiteral("/Volumes/Backup");
        p.lastBackup = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        // This is 2^53 + 1, the smallest positive whole number a double can't hold. Passed through
        // a double it would become 9007199254740992 and the bytes would differ from the fixture.
        p.usedBytes = 9007199254740993LL;
        s.places = {p};
        Store::save(s);
        // Compares whole files, so key order, indentation, line ends and escaping all count. A new
        // field that is written for these settings needs a change in the fixture.
        QCOMPARE(readFile(Store::settingsPath()),
                 readFile(QStringLiteral(FIXTURES_DIR "/settings-pretty.json")));
    }

    void roundTripKeepsEverythingButFractions() {
        Settings s;
        s.setupDone = true;
        s.onlyOnPower = true;
        s.lockMode = LockMode::always;
        s.lockMinutes = 17;
        s.telegramChatId = QStringLiteral("-100123");
        // With 999 ms the test tells cutting off from rounding: the time has to come back as
        // 7:08:09, while rounding would give 7:08:10.
        const QDateTime when(QDate(2026, 5, 6), QTime(7, 8, 9, 999), Qt::UTC);
        s.pausedUntil = s.lastCodeRun = s.lastFilesRun = s.lastCheck = s.lastSecurityScan = s.twoFAReviewed =
            s.lastKeysRun = when;
        s.lastCheckOK = false;
        s.knownPublicRepos = QStringList{QStringLiteral("me/site")};
        s.alerts = {QStringLiteral("🔑 x"), QStringLiteral("«ё» — …")};
        // Zero is a value here and has to come back as zero, not as a count that was never set.
        // The same goes for usedBytes below.
        s.keyFilesCount = 0;
        s.ransomWatch = false;
        s.pendingRevokes = QStringList{};
        Place p = Place::make(PlaceKind::sftp);
        p.host = QStringLiteral("h");
        p.port = QStringLiteral("22");
        p.user = QStringLiteral("u");
        p.region = QString();
        p.driveId = QStringLiteral("d");
        p.driveType = QStringLiteral("personal");
        p.lockDays = 7;
        p.lastPrune = when;
        p.initialized = true;
        p.lastError = QStringLiteral("Нужен ключ");
        p.usedBytes = 0;
        s.places = {p, Place::make(PlaceKind::r2)};
        s.sources = {
            Source{QUuid::createUuid(), QStringLiteral("/home/me/code"), SourceKind::code, true},
            Source{QUuid::createUuid(), QStringLiteral("/home/me/Documents"), SourceKind::files, false}};
        Store::save(s);

        // Differs from what was saved only in the dates, each cut to whole seconds, so the
        // comparison with the loaded settings covers every other field unchanged.
        Settings expected = s;
        const QDateTime whole(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC);
        expected.pausedUntil = expected.lastCodeRun = expected.lastFilesRun = expected.lastCheck =
            expected.lastSecurityScan = expected.twoFAReviewed = expected.lastKeysRun = whole;
        expected.places[0].lastPrune = whole;
        const Settings loaded = Store::load();
        QCOMPARE(loaded.places[0].lastPrune, std::optional<QDateTime>(whole));
        // Makes sure the fraction is really gone after loading; otherwise a comparison that
        // ignores milliseconds could let the next check pass.
        QVERIFY(loaded.lastCodeRun != s.lastCodeRun);
        QVERIFY(loaded == expected);
        // A copy here would mean that load() took a file written by save() for a broken one.
        QVERIFY(copiesIn(Store::dir(), QStringLiteral("settings-")).isEmpty());
    }

    void modes() {
        Store::save(Settings());
        QCOMPARE(modeOf(Store::dir()), 0700u);
        QCOMPARE(modeOf(Store::settingsPath()), 0600u);
        // An existing folder keeps the mode it has.
        QVERIFY(::chmod(QFile::encodeName(Store::dir()).constData(), 0750) == 0);
        Store::save(Settings());
        QCOMPARE(modeOf(Store::dir()), 0750u);
    }

    void missingFileGivesDefaultsAndWritesNothing() {
        QVERIFY(Store::load() == Settings());
        QVERIFY(!QFile::exists(Store::settingsPath()));
    }

    void missingTopLevelKeysTakeDefaults() {
        // An unknown key is accepted without a broken copy, but it does not survive: the next save
        // writes only the known fields.
        QVERIFY(writeFile(Store::settingsPath(), R"({"setupDone": true, "unknownKey": [1, 2]})"));
        Settings expected;
        expected.setupDone = true;
        QVERIFY(Store::load() == expected);
        QVERIFY(copiesIn(Store::dir(), QStringLiteral("settings-broken-")).isEmpty());
        Store::save(Store::load());
        const QJsonObject saved = QJsonDocument::fromJson(readFile(Store::settingsPath())).object();
        QVERIFY(!saved.contains(QStringLiteral("unknownKey")));
        for (const char* key : {"setupDone", "places", "sources", "onlyOnPower", "onlyOnWiFi", "lockMode",
                                "lockMinutes", "telegramChatId", "alerts", "ransomWatch"})
            QVERIFY2(saved.contains(QLatin1String(key)), key);
        // A value that is not set is left out of the file, while the keys listed above are written
        // even when they hold their defaults.
        QVERIFY(!saved.contains(QStringLiteral("pausedUntil")));
    }

    // A whole number outside 1 to 60 is moved to the nearer end, so -5 reads as 1 and 61 as 60.
    // The file still counts as good, unlike one with a value of the wrong type, which
    // brokenFiles() covers.
    void lockMinutesOutOfRangeReadAsNearestEnd_data() {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("read");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("lowest") << 1 << 1;
        QTest::newRow("inside") << 17 << 17;
        QTest::newRow("highest") << 60 << 60;
        QTest::newRow("above") << 61 << 60;
        QTest::newRow("far above") << 100000 << 60;
    }
    void lockMinutesOutOfRangeReadAsNearestEnd() {
        QFETCH(int, written);
        QFETCH(int, read);
        QVERIFY(
            writeFile(Store::settingsPath(), QStringLiteral(R"({"lockMinutes": %1})").arg(written).toUtf8()));
        QCOMPARE(Store::load().lockMinutes, read);
        QVERIFY(copiesIn(Store::dir(), QStringLiteral("settings-broken-")).isEmpty());
    }

    void placeDefaultsForMissingKeys() {
        // The id is in lower case here and must still equal kPlaceId. A null region reads as none,
        // though a null lockMinutes makes the whole file broken.
        QVERIFY(writeFile(
            Store::settingsPath(),
            R"({"places": [{"id": "0f8e2a3c-1b4d-4e5f-8a9b-0c1d2e3f4a5b", "kind": "b2", "region": null}]})"));
        const Settings s = Store::load();
        QCOMPARE(s.places.size(), 1);
        const Place& p = s.places.first();
        QCOMPARE(p.id, kPlaceId);
        QVERIFY(p.enabled);
        QCOMPARE(p.prefix, QStringLiteral("arkel"));
        QVERIFY(!p.initialized);
        QVERIFY(!p.region);
    }

    void brokenFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{nope");
        QTest::newRow("JSON array") << QByteArray("[]");
        QTest::newRow("lockMinutes text") << QByteArray(R"({"lockMinutes": "5"})");
        QTest::newRow("lockMinutes null") << QByteArray(R"({"lockMinutes": null})");
        QTest::newRow("lockMinutes fraction") << QByteArray(R"({"lockMinutes": 5.5})");
        QTest::newRow("unknown place kind")
            << QByteArray(R"({"places": [{"id": "0F8E2A3C-1B4D-4E5F-8A9B-0C1D2E3F4A5B", "kind": "ftp"}]})");
        QTest::newRow("place without id") << QByteArray(R"({"places": [{"kind": "b2"}]})");
        // A source has to state whether it is enabled, whereas a place without that key is read as
        // enabled.
        QTest::newRow("source without enabled") << QByteArray(
            R"({"sources": [{"id": "0F8E2A3C-1B4D-4E5F-8A9B-0C1D2E3F4A5B", "path": "/x", "kind": "code"}]})");
        // Loading refuses fractions of a second, so the saving side has to drop them, as
        // roundTripKeepsEverythingButFractions() checks.
        QTest::newRow("date with fractions") << QByteArray(R"({"lastCheck": "2026-01-02T03:04:05.500Z"})");
        QTest::newRow("flag as number") << QByteArray(R"({"setupDone": 1})");
        QTest::newRow("alert not text") << QByteArray(R"({"alerts": [1]})");
    }
    void brokenFiles() {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(Store::settingsPath(), content));
        // A single bad value gives up the whole file: load() returns the full defaults rather than
        // the parts that could be read. That makes the copy checked below the place where the
        // user's data survives.
        QVERIFY(Store::load() == Settings());
        const QStringList copies = copiesIn(Store::dir(), QStringLiteral("settings-broken-"));
        QCOMPARE(copies.size(), 1);
        // The anchors make the whole name count. The folder is new for each row, so the first copy
        // carries only a number and no counter after it.
        QVERIFY(QRegularExpression(QStringLiteral("\\Asettings-broken-\\d+\\.json\\z"))
                    .match(copies.first())
                    .hasMatch());
        QCOMPARE(readFile(Store::dir() + QLatin1Char('/') + copies.first()), content);
        // The broken file itself stays until the next save replaces it.
        QCOMPARE(readFile(Store::settingsPath()), content);
    }

    void unreadableFileGivesDefaults() {
        // Reading a folder fails even for root, unlike a file without read rights.
        QVERIFY(QDir().mkpath(Store::settingsPath()));
        QVERIFY(Store::load() == Settings());
        QVERIFY(QFileInfo(Store::settingsPath()).isDir());
    }

    // Each damaged file keeps a copy of its own, even several within one second.
    void brokenCopiesNeverCollide() {
        // The test needs the time to stand still, so that all three copies fall in the same second
        // and want the same name. The guard is declared after the clock and so runs before it is
        // destroyed, even when a check returns early.
        const FakeClock clock;
        Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        // The texts differ so that each copy can be told apart, and each breaks in its own way:
        // cut-off JSON, an array in place of an object, and a value of the wrong type.
        const QByteArrayList versions = {"{first", R"(["second"])", R"({"lockMinutes": "third"})"};
        for (const QByteArray& content : versions) {
            QVERIFY(writeFile(Store::settingsPath(), content));
            QVERIFY(Store::load() == Settings());
        }
        // The first copy gets the bare number of seconds and later ones a counter that starts at
        // 2, so the order of the names is the order of the damage.
        const QString stem = Store::dir() + QStringLiteral("/settings-broken-") +
                             QString::number(clock.now().toSecsSinceEpoch());
        QCOMPARE(copiesIn(Store::dir(), QStringLiteral("settings-broken-")).size(), 3);
        QCOMPARE(readFile(stem + QStringLiteral(".json")), versions.at(0));
        QCOMPARE(readFile(stem + QStringLiteral("-2.json")), versions.at(1));
        QCOMPARE(readFile(stem + QStringLiteral("-3.json")), versions.at(2));
    }

    // What is not a regular file is never read: a FIFO would block the start, a device never end.
    void notRegularFileGivesDefaults_data() {
        QTest::addColumn<QString>("thing");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to a device") << QStringLiteral("device");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void notRegularFileGivesDefaults() {
        QFETCH(QString, thing);
        // In a child, so that a load that blocks fails the test instead of hanging it.
        if (!isChildRun()) {
            runInChild(QProcessEnvironment::systemEnvironment());
            return;
        }
        const QByteArray path = QFile::encodeName(Store::settingsPath());
        if (thing == QLatin1String("fifo")) QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        if (thing == QLatin1String("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), Store::settingsPath()));
        if (thing == QLatin1String("folder")) QVERIFY(QDir().mkpath(Store::settingsPath()));
        QVERIFY(Store::load() == Settings());
        // No copy is made of such a thing, unlike a damaged regular file: copying would mean
        // reading it.
        QVERIFY(copiesIn(Store::dir(), QStringLiteral("settings-")).isEmpty());
        // A file can't be renamed over a folder, so replacing is tried only for the FIFO and the
        // link.
        if (thing == QLatin1String("folder")) return;
        // The next save puts a real file in its place.
        Settings changed;
        changed.setupDone = true;
        Store::save(changed);
        // isFile() follows links, so the second check is needed to show that the link itself was
        // replaced and not written through.
        QVERIFY(QFileInfo(Store::settingsPath()).isFile() && !QFileInfo(Store::settingsPath()).isSymLink());
        QVERIFY(Store::load() == changed);
    }

    // Temporaries of the settings file that a killed save left behind go with the next save; one
    // that a save in progress is writing (and so holds locked) stays.
    void saveRemovesStaleTemporaries() {
        const QString stale = Store::dir() + QStringLiteral("/.settings.json.tmp-k1ll3d");
        const QString fresh = Store::dir() + QStringLiteral("/.settings.json.tmp-busy");
        QVERIFY(writeFile(stale, "{\"setupDone\": tr"));
        QVERIFY(writeFile(fresh, "{"));
        QVERIFY(setAge(stale, 3600));
        // Plays the part of another save in progress. The lock is kept until the end of the test
        // and so is held during the save below.
        const FileLock writer(fresh, FileLock::Wait::NoWait);
        QVERIFY(writer.held());
        Store::save(Settings());
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(fresh));
        QVERIFY(Store::load() == Settings());
    }

    // A save killed at any moment leaves the file whole, as the last save or the one under way wrote
    // it, private, and with no temporary that outlives the next save.
    void saveSurvivesKill_data() {
        QTest::addColumn<Saved>("saved");
        QTest::newRow("settings file") << Saved::SettingsFile;
        QTest::newRow("defaults domain") << Saved::DefaultsDomain;
    }
    void saveSurvivesKill() {
        QFETCH(Saved, saved);
        const QString saverRole = QStringLiteral("saver");
        // The same test function runs in both processes, and the role decides which half. The
        // child first has init() point it at a folder of its own, so the variable is set again to
        // the folder the parent watches.
        if (childRole() == saverRole) {
            const QString folder = qEnvironmentVariable("ARKEL_TEST_FOLDER");
            qputenv("ARKEL_DATA_DIR", QFile::encodeName(folder));
            saveUntilKilled(saved, folder);
            return;
        }
        if (!runUnprivileged()) return;

        const QString folder =
            saved == Saved::SettingsFile ? Store::dir() : m_data->filePath(QStringLiteral("defaults"));
        const QString file = folder + QLatin1Char('/') + savedFileName(saved);
        Defaults domain(kDomain, folder);
        // The keys that never change go in before the first save, since savedStep() accepts the
        // domain only when all four keys are there.
        if (saved == Saved::DefaultsDomain) {
            const std::optional<QString> failure = seedDomain(domain);
            QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        }
        {
            // Step 0 gives the first round a known whole file to start from, matching the initial
            // value of last.
            const std::optional<QString> failure = saveStep(saved, domain, 0);
            QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        }
        QCOMPARE(savedStep(saved, folder), std::optional<qint64>(0));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_TEST_FOLDER"), folder);
        // What a killed child leaves in its temporary folder goes with this test's.
        const QString childTemp = m_data->filePath(QStringLiteral("children"));
        QVERIFY(QDir().mkpath(childTemp));
        env.insert(QStringLiteral("TMPDIR"), childTemp);

        // The seed is part of every failure message in the loop, so the same row of delays can be
        // used again.
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        // From 2 ms to 20 ms, short waits as likely as long ones.
        std::uniform_real_distribution<double> logDelay(std::log(2000.0), std::log(20000.0));
        const QByteArray context = "seed " + QByteArray::number(seed) + ", ";

        qint64 last = 0;
        int killedMidSave = 0;
        // Temporaries found after the previous kill. The next child's first save has to remove
        // them.
        QStringList leftovers;
        // Each child starts while the one before saves, so its start-up costs no time.
        std::unique_ptr<QProcess> next = startChild(env, saverRole);
        QVERIFY(next);
        for (int round = 1; round <= 300; ++round) {
            const std::unique_ptr<QProcess> child = std::move(next);
            // The child goes on from what the file really holds, so its first save is last + 1 and
            // the numbers run on without a gap.
            child->write(QByteArray::number(last) + '\n');
            QVERIFY(child->waitForBytesWritten());
            next = startChild(env, saverRole);
            QVERIFY(next);

            // Killed only once it has finished a save of its own.
            QByteArray reports;
            // Output may arrive in pieces, so the loop waits for a full line. That line proves
            // that one save has returned, and only then is it fair to ask whether the earlier
            // temporaries are gone.
            while (!reports.contains('\n')) {
                QVERIFY2(child->waitForReadyRead(30'000),
                         (context + "the saving child ended or hung: " + child->readAllStandardError())
                             .constData());
                reports += child->readAllStandardOutput();
            }
            for (const QString& name : std::as_const(leftovers))
                QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + name),
                         qPrintable(QString::fromLatin1(context) + name +
                                    QStringLiteral(" outlived the next save")));

            std::this_thread::sleep_for(std::chrono::microseconds(std::lround(std::exp(logDelay(random)))));
            // On Unix this sends SIGKILL, which a process can't catch, so the save gets no chance
            // to tidy up. QProcess reports such an end as CrashExit; a child that stopped on a
            // failed check would end normally and be told apart below.
            child->kill();
            QVERIFY(child->waitForFinished(10'000));
            QVERIFY2(
                child->exitStatus() == QProcess::CrashExit,
                (context + "the saving child ended by itself: " + child->readAllStandardError()).constData());
            // Picks up the reports that came between the last read and the kill; without them the
            // completed number would be too low.
            reports += child->readAllStandardOutput();
            // Cuts at the last newline, which also drops a line that was only partly written, and
            // takes the last number left. "5\n6\n7\n" gives 7, while "5\n6\n7" gives 6. At least
            // one newline is there, as the loop above waited for it.
            const qint64 completed = reports.left(reports.lastIndexOf('\n')).split('\n').last().toLongLong();

            const std::optional<qint64> found = savedStep(saved, folder);
            const QByteArray where = context + "kill " + QByteArray::number(round) +
                                     ", last completed save " + QByteArray::number(completed) + ": ";
            // The higher number is right when the kill came after the new file was in place but
            // before its report was written. Anything else means a lost, mixed or damaged save.
            QVERIFY2(found && (*found == completed || *found == completed + 1),
                     (where + "the file holds " + (found ? QByteArray::number(*found) : "neither save"))
                         .constData());
            QVERIFY2(modeOf(file) == 0600u,
                     (where + "mode " + QByteArray::number(modeOf(file), 8)).constData());
            leftovers.clear();
            // Whatever is not a lasting entry is taken for a temporary. It holds the same private
            // data as the file, so it has to be closed to others even while it is half written.
            for (const QString& name : entriesOf(folder)) {
                if (lastingEntries(saved).contains(name)) continue;
                leftovers.append(name);
                const unsigned mode = modeOf(folder + QLatin1Char('/') + name);
                QVERIFY2(mode == 0600u, qPrintable(QString::fromLatin1(where) + name +
                                                   QStringLiteral(" has mode ") + QString::number(mode, 8)));
            }
            // A leftover is the visible sign that the kill landed inside a save; the last check of
            // the test needs at least one such round.
            if (!leftovers.isEmpty()) ++killedMidSave;
            // Taken from the file and not from the reports, because the file may be one save ahead
            // of them.
            last = *found;
        }
        // The last child started in reserve never got a number and is still waiting for one.
        next->kill();
        QVERIFY(next->waitForFinished(10'000));

        {
            // The last round may have left temporaries behind, so one more save has to run before
            // the folder can be compared with the exact list. The parent's own object makes it,
            // last used for step 0, which also shows that it copes with what the children wrote
            // since.
            const std::optional<QString> failure = saveStep(saved, domain, last + 1);
            QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        }
        QCOMPARE(savedStep(saved, folder), std::optional<qint64>(last + 1));
        QCOMPARE(entriesOf(folder), lastingEntries(saved));
        // Otherwise no kill tested a save under way.
        QVERIFY2(killedMidSave > 0, context.constData());
    }

    void relativeDates_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("expected");
        QTest::newRow("10 s ago") << 10LL << false << QStringLiteral("just now");
        QTest::newRow("10 s ahead") << -10LL << true << QStringLiteral("секунду назад");
        // A time in the future, as after a clock change, reads the same as the present moment,
        // however far ahead it is.
        QTest::newRow("an hour ahead") << -3600LL << false << QStringLiteral("just now");
        QTest::newRow("30 s") << 30LL << false << QStringLiteral("30 sec. ago");
        QTest::newRow("5 min ru") << 300LL << true << QStringLiteral("5 мин. назад");
        QTest::newRow("1 day") << 86400LL << false << QStringLiteral("1 day ago");
        QTest::newRow("3 days") << 3 * 86400LL << false << QStringLiteral("3 days ago");
        QTest::newRow("2 hr") << 7200LL << false << QStringLiteral("2 hr. ago");
        // 1825 days before the fixed date is 2 March 2021, one day short of five calendar years
        // because of the leap day in 2024. It still has to read as 5, so counting full calendar
        // years would fail here. The word changes with the number too: "л." for 5, "г." for 2.
        QTest::newRow("5 years ru") << 5 * 365 * 86400LL << true << QStringLiteral("5 л. назад");
        QTest::newRow("2 years ru") << 2 * 365 * 86400LL << true << QStringLiteral("2 г. назад");
    }
    void relativeDates() {
        QFETCH(qint64, secondsAgo);
        QFETCH(bool, russian);
        QFETCH(QString, expected);
        // A fixed present keeps the results the same on whatever day the test runs.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(relativeDate(now.addSecs(-secondsAgo), now, russian), expected);
    }
    void relativeDateOfNone() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(relativeDate(std::nullopt, now, true), QStringLiteral("ещё не было"));
        QCOMPARE(relativeDate(std::nullopt, now, false), QStringLiteral("never"));
    }

    void byteCounts_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("expected");
        // Units step by 1000, not 1024, and decimals depend on the unit: 1499 reads as 1 KB, while
        // megabytes show one place and gigabytes two. 21 takes the Russian form used for 1, and 3
        // a form of its own. The lowest qint64 has no positive counterpart in its type, so a plain
        // change of sign would overflow.
        const struct {
            qint64 bytes;
            const char* en;
            const char* ru;
        } rows[] = {
            {0, "Zero KB", "Ноль КБ"},
            {1, "1 byte", "1 байт"},
            {3, "3 bytes", "3 байта"},
            {12, "12 bytes", "12 байт"},
            {21, "21 bytes", "21 байт"},
            {999, "999 bytes", "999 байт"},
            {1000, "1 KB", "1 КБ"},
            {1499, "1 KB", "1 КБ"},
            {999'499, "999 KB", "999 КБ"},
            // Rounds up into the next unit rather than reading "1000 KB".
            {999'600, "1 MB", "1 МБ"},
            {1'500'000, "1.5 MB", "1,5 МБ"},
            {2'250'000'000, "2.25 GB", "2,25 ГБ"},
            {3'000'000'000'000, "3 TB", "3 ТБ"},
            {-1'500'000, "-1.5 MB", "-1,5 МБ"},
            {std::numeric_limits<qint64>::min(), "-9.22 EB", "-9,22 ЭБ"},
        };
        // Every entry becomes two rows, one for each language, named after the number so that a
        // failure shows which one it was.
        for (const auto& r : rows) {
            QTest::newRow(qPrintable(QStringLiteral("%1 en").arg(r.bytes)))
                << r.bytes << false << QString::fromUtf8(r.en);
            QTest::newRow(qPrintable(QStringLiteral("%1 ru").arg(r.bytes)))
                << r.bytes << true << QString::fromUtf8(r.ru);
        }
    }
    void byteCounts() {
        QFETCH(qint64, bytes);
        QFETCH(bool, russian);
        QFETCH(QString, expected);
        QCOMPARE(byteCount(bytes, russian), expected);
    }

    void kinds() {
        // The count and the two ends pin down the list, so adding or moving a kind means changing
        // these lines on purpose.
        QCOMPARE(allPlaceKinds().size(), size_t(11));
        QCOMPARE(allPlaceKinds().front(), PlaceKind::r2);
        QCOMPARE(allPlaceKinds().back(), PlaceKind::github);
        // Each kind has to survive the way to its raw text and back, since that text is what
        // settings files hold. Every kind is either a local folder or a network place, never both;
        // a new local kind has to be added to the condition here.
        for (const PlaceKind k : allPlaceKinds()) {
            QCOMPARE(placeKindFromRaw(rawValue(k)), std::optional<PlaceKind>(k));
            const bool local = k == PlaceKind::icloud || k == PlaceKind::gdrive || k == PlaceKind::folder;
            QCOMPARE(isLocalFolder(k), local);
            QCOMPARE(isNetwork(k), !local);
        }
        // Raw names are matched with their exact case, so "R2" is not the kind whose raw text is
        // stored.
        QVERIFY(!placeKindFromRaw(QStringLiteral("R2")));
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestModel)
#include "TestModel.moc"
