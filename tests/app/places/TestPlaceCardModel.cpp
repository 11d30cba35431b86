/*
 * Exercises the model behind one place's card by changing stored settings and keychain entries,
 * calling the model, and reading both back. A test usually puts its places in the engine, builds a
 * PlaceCardModel from an id, and compares the result with the stored place and credential.
 * Operations that wait for a program or the network return a task; the tests look at the model
 * between its start and its end, then finish it with wait(). Engine settings and the GitHub token
 * are shared by the whole process, so init() resets them before each row. Some cases run again in
 * a child process that inherits the parent's data folder.
 */
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/places/PlaceCardModel.h"
#include "app/places/PlacesModel.h"
#include "platform/Json.h"
#include "tests/HelperProgram.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Five minutes per task, in milliseconds. The limit is wide because some tasks run real restic and
// rclone.
constexpr int kLimitMs = 300'000;
// The account part of the R2 address in lock_data: 32 hexadecimal characters.
const QString kR2Account = QStringLiteral("0123456789abcdef0123456789abcdef");

using Outcome = PlaceCardModel::Outcome;
using Field = PlaceCardModel::Field;

// Reads the engine's settings afresh on each call and returns a copy, so a result taken earlier
// does not follow later edits. Tests that dereference it directly rely on the place still being
// there.
std::optional<Place> stored(const QUuid& id) {
    for (const Place& p : Engine::shared().settings().places)
        if (p.id == id) return p;
    return std::nullopt;
}

// Replaces the whole list of places and keeps the other settings as they are.
void setPlaces(const QList<Place>& places) {
    Settings s = Engine::shared().settings();
    s.places = places;
    Engine::shared().setSettings(s);
}

// A stand-in rclone that prints `out` and `err` and ends with `code`.
QByteArray scriptedRclone(const QByteArray& out, const QByteArray& err, int code) {
    // Both texts stand inside single quotes in the shell script, so they must not contain a single
    // quote. printf with '%s' writes them unchanged, so percent signs and backslashes in a text
    // mean nothing special. The standard error text is sent with >&2.
    return "#!/bin/sh\nprintf '%s' '" + out + "'\nprintf '%s' '" + err + "' >&2\nexit " +
           QByteArray::number(code) + "\n";
}

// Uses rclone by its full path, so a scripted rclone does not take its place here. When the
// program fails or does not finish, the result is whatever was printed, possibly nothing.
QString revealed(const QString& obscured) {
    QProcess rclone;
    // An obscured text may begin with "-": after "--" it is never read as a flag.
    rclone.start(QStringLiteral("/usr/bin/rclone"),
                 {QStringLiteral("reveal"), QStringLiteral("--"), obscured});
    rclone.waitForFinished(60'000);
    QString text = QString::fromUtf8(rclone.readAllStandardOutput());
    // Takes off exactly the one newline that ends the printed line. Trimming more would also
    // remove blanks that belong to the password, such as the final tab in " pass word\t".
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

} // namespace

// Qt Test keeps column values by their meta type, so types used in addColumn and QFETCH are
// declared here, outside the unnamed namespace and ahead of the class.
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(PlaceKind)
Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(std::optional<Outcome>)

// One place's card without a window: its buttons, its fields and credentials, sign-in, lock and test,
// against the private Secret Service, real restic and rclone, stand-ins for rclone's sign-in and
// loopback fakes of Microsoft Graph and Cloudflare.
class TestPlaceCardModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Counts the folder places made so far, to give each one its own path.
    int m_folders = 0;

    // Each call yields a new path, places/1, then places/2 and so on, so two tests do not share a
    // backup repository. The folder is not created here.
    Place folderPlace() {
        Place p = makePlace(PlaceKind::folder, m_root.path());
        p.path = m_root.filePath(QStringLiteral("places/%1").arg(++m_folders));
        return p;
    }

    // Takes over the task and runs it to its end. QVERIFY leaves just this helper, so after a
    // timeout the failure is recorded and the calling test goes on to its next line.
    static void wait(QCoro::Task<> task) { QVERIFY(waitFor(std::move(task), kLimitMs)); }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // A child run goes on with its parent's data folder and settings.
        if (!isChildRun()) qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
        // Set in the parent and in a child alike, each with its own temporary folder, unlike the
        // data folder above.
        qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
        // Scripted programs left by an earlier run would otherwise be found in place of the real
        // ones.
        QDir(HelperProgram::folder()).removeRecursively();
    }

    void init() {
        // A child returns before the reset, because the places its parent stored are what it has
        // come to read.
        if (isChildRun()) return;
        Engine::shared().setSettings(Settings());
        Engine::shared().setRunning(false);
        // One token account serves all GitHub cards, so a token left by one test would change the
        // buttons and key rows of another.
        QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        // The connection tests open real repositories and need a repository password to do so.
        QVERIFY(Keychain::set(QStringLiteral("correct horse battery staple"),
                              KeychainAccount::repositoryPassword));
    }

    // Waits until outstanding web requests are finished, before the application object goes away.
    void cleanupTestCase() { QVERIFY(waitForWebRequests()); }

    // ---- header and buttons ----

    void caption_data() {
        // Without a known size the caption shows a dash. The second row builds its expected text
        // with byteCount, so it holds in either language.
        QTest::addColumn<std::optional<qint64>>("used");
        QTest::addColumn<QString>("size");
        QTest::newRow("no usage") << std::optional<qint64>() << QStringLiteral("—");
        QTest::newRow("1.5 MB") << std::optional<qint64>(1'500'000) << byteCount(1'500'000);
    }
    void caption() {
        QFETCH(std::optional<qint64>, used);
        QFETCH(QString, size);
        Place place = folderPlace();
        place.usedBytes = used;
        QCOMPARE(PlaceCardModel::caption(place), localized(QStringLiteral("Последние копии")) + ": " +
                                                     localized(QStringLiteral("ещё не было")) + " · " +
                                                     localized(QStringLiteral("Занято")) + ": " + size);
    }

    void buttons_data() {
        // `keys` is the raw text put in the keychain, not yet a parsed record. The rows show what
        // counts as ready for each kind: a path for a folder, a decodable key record for S3, any
        // token text for GitHub, and a token inside the record for Dropbox.
        QTest::addColumn<Place>("place");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("enabled");
        Place folder = folderPlace();
        Place noPath = folder;
        noPath.path.clear();
        Place s3 = makePlace(PlaceKind::s3, {});
        s3.bucket = QStringLiteral("photos");
        Place github = makePlace(PlaceKind::github, {});
        Place dropbox = makePlace(PlaceKind::dropbox, {});
        const QString accessKeys = QStringLiteral(R"({"accessKeyId":"AK","secretAccessKey":"sk"})");
        QTest::newRow("folder with a path") << folder << QString() << false << true;
        QTest::newRow("folder with a path, a run going") << folder << QString() << true << false;
        QTest::newRow("folder without a path") << noPath << QString() << false << false;
        QTest::newRow("s3 with keys") << s3 << accessKeys << false << true;
        QTest::newRow("s3 with keys, a run going") << s3 << accessKeys << true << false;
        QTest::newRow("s3 without keys") << s3 << QString() << false << false;
        // Here "AK" is text but no record, so the buttons stay off, although hasKeyNeedsText shows
        // that a card treats any stored text as a key.
        QTest::newRow("s3 with keys that are not a record") << s3 << QStringLiteral("AK") << false << false;
        QTest::newRow("github with a token") << github << QStringLiteral("gh") << false << true;
        QTest::newRow("github without a token") << github << QString() << false << false;
        // Both access keys are present, yet a place that signs in through the browser needs the
        // token field and ignores them.
        QTest::newRow("dropbox with keys but no token") << dropbox << accessKeys << false << false;
        QTest::newRow("dropbox signed in")
            << dropbox << QStringLiteral(R"({"accessKeyId":"","secretAccessKey":"","token":"{}"})") << false
            << true;
    }
    void buttons() {
        QFETCH(Place, place);
        QFETCH(QString, keys);
        QFETCH(bool, running);
        QFETCH(bool, enabled);
        setPlaces({place});
        // GitHub places share one account while the other kinds have one per place id, so the text
        // has to go where this kind looks for it.
        const QString account =
            place.kind == PlaceKind::github ? KeychainAccount::gitHubToken : CloudKeys::account(place.id);
        QVERIFY(Keychain::set(keys, account));
        Engine::shared().setRunning(running);
        PlaceCardModel model(place.id);
        // No test is in progress here, so both buttons follow the same conditions.
        // testShowsItsProgressAndResult covers the moment in which they differ.
        QCOMPARE(model.canTest(), enabled);
        QCOMPARE(model.canBackup(), enabled);
        QCOMPARE(model.testButtonText(), localized(QStringLiteral("Проверить")));
        // The running flag and the credential live outside the model, so they are put back by
        // hand.
        Engine::shared().setRunning(false);
        QVERIFY(Keychain::set(QString(), account));
    }

    void aGoneCardOffersNothing() {
        // A random id matches no stored place, as when the place was removed while its card was
        // still open. Starting a test then has to end quietly and not leave the card in its
        // testing state.
        PlaceCardModel model(QUuid::createUuid());
        QVERIFY(!model.place());
        QVERIFY(!model.canTest());
        QVERIFY(!model.canBackup());
        wait(model.test());
        QVERIFY(!model.testing());
    }

    void testShowsItsProgressAndResult() {
        const Place place = folderPlace();
        setPlaces({place});
        PlaceCardModel model(place.id);
        // The first run leaves a result, which gives the second run something to clear; otherwise
        // the check for an empty result would prove nothing.
        wait(model.test());
        QVERIFY(model.testResult());
        // The call runs up to its first wait before it returns, so the testing state can be seen
        // right away. The task is kept in a variable and finished below.
        QCoro::Task<> task = model.test();
        QVERIFY(model.testing());
        QVERIFY(!model.testResult());
        QCOMPARE(model.testButtonText(), localized(QStringLiteral("Проверка…")));
        QVERIFY(!model.canTest());
        // The back-up button waits for the engine's flag only.
        QVERIFY(model.canBackup());
        wait(std::move(task));
        QVERIFY(!model.testing());
        QCOMPARE(model.testResult(),
                 std::optional<Outcome>(Outcome{true, localized(QStringLiteral("Работает"))}));
        // A passed test marks the stored place as set up, not just the card.
        QVERIFY(stored(place.id)->initialized);
    }

    void testEndingAfterRemovalChangesNoOtherPlace() {
        Place first = folderPlace();
        Place second = folderPlace();
        // The earlier error is there to be noticed: a test result written to the wrong place would
        // replace or clear it.
        second.lastError = QStringLiteral("an earlier failure");
        setPlaces({first, second});
        PlaceCardModel model(first.id);
        QCoro::Task<> task = model.test();
        // Removing the first place moves the second from index 1 to index 0. A result written back
        // by the old position would land on the second place, so the write has to find its place
        // by id.
        model.remove();
        // Taken after the removal and before the task ends, so a difference afterwards can come
        // from the ending test alone.
        const Place before = *stored(second.id);
        wait(std::move(task));
        QCOMPARE(Engine::shared().settings().places, QList<Place>{before});
    }

    // ---- removal ----

    void removeKeepsTheGitHubToken_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::newRow("github") << PlaceKind::github;
        QTest::newRow("s3") << PlaceKind::s3;
    }
    void removeKeepsTheGitHubToken() {
        QFETCH(PlaceKind, kind);
        const Place place = makePlace(kind, {});
        const Place other = folderPlace();
        setPlaces({place, other});
        QVERIFY(Keychain::set(QStringLiteral("gh-token"), KeychainAccount::gitHubToken));
        // Keys are saved for the GitHub place as well, so both rows check that removal deletes
        // what is stored under the place's own id. The shared token stays, since other GitHub
        // cards may still use it.
        QVERIFY((CloudKeys{QStringLiteral("AK"), QStringLiteral("sk"), {}}.save(place.id)));
        PlaceCardModel model(place.id);
        model.remove();
        // Read from the store and not from the engine, so the removal must have reached the disk.
        QCOMPARE(Store::load().places, QList<Place>{other});
        QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
        QCOMPARE(Keychain::getText(KeychainAccount::gitHubToken), QStringLiteral("gh-token"));
    }

    // ---- stored credential ----

    void hasKeyNeedsText_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("s3, a record")
            << PlaceKind::s3 << QByteArray(R"({"accessKeyId":"a","secretAccessKey":"b"})") << true;
        // Not decoded: any text shows the stored-key row.
        QTest::newRow("s3, any text") << PlaceKind::s3 << QByteArray("x") << true;
        // The byte 0xff never occurs in UTF-8, so these four bytes cannot be read as text and the
        // card counts them as no key.
        QTest::newRow("s3, not UTF-8") << PlaceKind::s3 << QByteArray("\xff\xfe{}", 4) << false;
        QTest::newRow("s3, nothing") << PlaceKind::s3 << QByteArray() << false;
        QTest::newRow("github, a token") << PlaceKind::github << QByteArray("ghp_1") << true;
        // 0xc3 opens a two-byte character, but 0x28 cannot continue one, so this is no text
        // either.
        QTest::newRow("github, not UTF-8") << PlaceKind::github << QByteArray("\xc3\x28", 2) << false;
    }
    void hasKeyNeedsText() {
        QFETCH(PlaceKind, kind);
        QFETCH(QByteArray, value);
        QFETCH(bool, hasKey);
        const Place place = makePlace(kind, {});
        setPlaces({place});
        QVERIFY(Keychain::setData(value, kind == PlaceKind::github ? KeychainAccount::gitHubToken
                                                                   : CloudKeys::account(place.id)));
        PlaceCardModel model(place.id);
        // Building the model does not read the keychain; the stored key becomes known when the
        // card appears. Code that needs hasKey() on a new model has to call appear() first.
        QVERIFY(!model.hasKey());
        model.appear();
        QCOMPARE(model.hasKey(), hasKey);
    }

    // ---- fields ----

    void editsMarkThePlaceNotSetUp_data() {
        // Covers SFTP fields too, although the test uses an S3 place: setField writes the field
        // whatever the kind of place.
        QTest::addColumn<Field>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("endpoint") << Field::endpoint << "https://s3.example.com";
        QTest::newRow("bucket") << Field::bucket << "other";
        QTest::newRow("prefix") << Field::prefix << "team";
        QTest::newRow("region") << Field::region << "eu-west-1";
        QTest::newRow("host") << Field::host << "nas.local";
        QTest::newRow("port") << Field::port << "2222";
        QTest::newRow("user") << Field::user << "anna";
    }
    void editsMarkThePlaceNotSetUp() {
        QFETCH(Field, field);
        QFETCH(QString, text);
        Place place = makePlace(PlaceKind::s3, {});
        // Starts as set up, so the test can see the edit take the mark away. A place that points
        // somewhere else may hold no repository yet and has to be tested again.
        place.initialized = true;
        setPlaces({place});
        PlaceCardModel model(place.id);
        model.setField(field, text);
        QCOMPARE(PlaceCardModel::fieldText(*stored(place.id), field), text);
        QVERIFY(!stored(place.id)->initialized);
        // The edit is written to disk at once, without a separate save.
        QVERIFY(!Store::load().places.first().initialized);

        // The same text again is no edit.
        Settings s = Engine::shared().settings();
        // The mark is raised by hand again, since the edit above cleared it. It then has to
        // survive both calls that follow.
        s.places.first().initialized = true;
        Engine::shared().setSettings(s);
        model.setField(field, text);
        QVERIFY(stored(place.id)->initialized);
        // Switching the place off is no edit of where it goes.
        model.setEnabled(false);
        QVERIFY(stored(place.id)->initialized);
        QVERIFY(!stored(place.id)->enabled);
    }

    void emptiedFields_data() {
        // `none` tells whether an emptied field becomes a missing value or stays as a present but
        // empty text. Region is the one field here that becomes missing.
        QTest::addColumn<Field>("field");
        QTest::addColumn<bool>("none");
        QTest::newRow("region is none") << Field::region << true;
        QTest::newRow("port is empty text") << Field::port << false;
        QTest::newRow("host is empty text") << Field::host << false;
        QTest::newRow("user is empty text") << Field::user << false;
    }
    void emptiedFields() {
        QFETCH(Field, field);
        QFETCH(bool, none);
        Place place = makePlace(PlaceKind::sftp, {});
        // Each field starts with a text, so emptying it is a real edit and not a repeat of the
        // same value.
        place.region = place.port = place.host = place.user = QStringLiteral("x");
        setPlaces({place});
        PlaceCardModel model(place.id);
        model.setField(field, QString());
        const Place now = *stored(place.id);
        // The reference points into `now`, which is a named copy for that reason: it has to
        // outlive the comparison below.
        const std::optional<QString>& value = field == Field::region ? now.region
                                              : field == Field::port ? now.port
                                              : field == Field::host ? now.host
                                                                     : now.user;
        QCOMPARE(value.has_value(), !none);
        if (value) QCOMPARE(*value, QString());
    }

    void choosingAFolderMarksItNotSetUp() {
        Place place = folderPlace();
        place.initialized = true;
        setPlaces({place});
        PlaceCardModel model(place.id);
        model.setPath(QString());
        // An empty path changes nothing at all, which the comparison of the whole place shows,
        // including its mark as set up. A real path then replaces the old one and clears the mark.
        QCOMPARE(*stored(place.id), place);
        model.setPath(QStringLiteral("/media/disk/backups"));
        QCOMPARE(stored(place.id)->path, QStringLiteral("/media/disk/backups"));
        QVERIFY(!stored(place.id)->initialized);
    }

    // ---- access keys ----

    void accessKeysAreTrimmedOfBlanksOnly() {
        Place place = makePlace(PlaceKind::r2, {});
        place.initialized = true;
        setPlaces({place});
        PlaceCardModel model(place.id);
        // Both fields need text before the keys can be saved, so each is tried alone first.
        model.setKeyId(QStringLiteral("AK"));
        QVERIFY(!model.canSaveKeys());
        model.setKeyId(QString());
        model.setSecret(QStringLiteral("sk"));
        QVERIFY(!model.canSaveKeys());
        // As typed, before any trimming.
        model.setKeyId(QStringLiteral(" \t"));
        QVERIFY(model.canSaveKeys());
        // Spaces and tabs are cut from both ends, while a newline stops the cutting. " \tAK-1\t "
        // becomes "AK-1", but "  sk/2\n " loses its outer spaces and keeps the newline: "sk/2\n".
        model.setKeyId(QStringLiteral(" \tAK-1\t "));
        model.setSecret(QStringLiteral("  sk/2\n "));
        model.saveKeys();
        // Typed keys leave the model once they are stored, so they do not stay in the fields. A
        // successful save shows no result; the key row is sign enough.
        QVERIFY(model.keyId().isEmpty());
        QVERIFY(model.secret().isEmpty());
        QVERIFY(model.hasKey());
        QVERIFY(!model.testResult());
        QCOMPARE(CloudKeys::load(place.id),
                 std::optional<CloudKeys>(
                     CloudKeys{QStringLiteral("AK-1"), QStringLiteral("sk/2\n"), std::nullopt}));
        // Other keys may open another account, so the place counts as not set up until it is
        // tested again.
        QVERIFY(!stored(place.id)->initialized);

        model.removeKey();
        QVERIFY(!model.hasKey());
        QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
        // Removing the key leaves the place's own fields alone, so new keys can be entered without
        // typing the bucket again.
        QCOMPARE(stored(place.id)->bucket, place.bucket);
    }

    void keyLabels_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("endpoint");
        // The expected labels are spelled out in both languages and not taken from localized(), so
        // the translations themselves are under test.
        const bool ru = isRussian();
        // The B2 names for the two keys are the same in either language; its endpoint label
        // differs from the one R2 and S3 share.
        QTest::newRow("b2") << PlaceKind::b2 << "keyID"
                            << "applicationKey"
                            << (ru ? "S3-адрес B2 (для телефона)" : "B2 S3 endpoint (for the phone)");
        QTest::newRow("r2") << PlaceKind::r2 << (ru ? "Ключ доступа (Access Key ID)" : "Access Key ID")
                            << (ru ? "Секретный ключ" : "Secret Access Key")
                            << (ru ? "Адрес (endpoint)" : "Endpoint");
        QTest::newRow("s3") << PlaceKind::s3 << (ru ? "Ключ доступа (Access Key ID)" : "Access Key ID")
                            << (ru ? "Секретный ключ" : "Secret Access Key")
                            << (ru ? "Адрес (endpoint)" : "Endpoint");
    }
    void keyLabels() {
        // The other language's run says which language it must be in.
        if (qEnvironmentVariableIsSet("ARKEL_TEST_RUSSIAN"))
            QCOMPARE(isRussian(), qEnvironmentVariable("ARKEL_TEST_RUSSIAN") == QLatin1String("1"));
        QFETCH(PlaceKind, kind);
        QFETCH(QString, id);
        QFETCH(QString, secret);
        QFETCH(QString, endpoint);
        QCOMPARE(PlaceCardModel::keyIdPlaceholder(kind), id);
        QCOMPARE(PlaceCardModel::secretPlaceholder(kind), secret);
        QCOMPARE(PlaceCardModel::endpointLabel(kind), endpoint);
    }
    // The same labels in the other language, in a child that starts with it.
    void keyLabelsInTheOtherLanguage() {
        if (isChildRun()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In an English parent the child gets LANGUAGE=ru and ARKEL_TEST_RUSSIAN=1, and the other
        // way round in a Russian one. The second variable matters because the expected labels
        // follow isRussian() too: a child that stayed in the parent's language would pass without
        // testing anything new.
        env.insert(QStringLiteral("LANGUAGE"), isRussian() ? QStringLiteral("en") : QStringLiteral("ru"));
        env.insert(QStringLiteral("ARKEL_TEST_RUSSIAN"),
                   isRussian() ? QStringLiteral("0") : QStringLiteral("1"));
        env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        // Puts both output streams of the child in one, so the failure message below carries the
        // full text.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Names one test function, so the child does not run the whole suite.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("keyLabels")});
        QVERIFY(child.waitForFinished(120'000));
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    }

    void aKeyringThatKeepsNothingShowsTheError() {
        const Place place = makePlace(PlaceKind::s3, {});
        // The parent stores the place and then runs this same test in a child whose bus address
        // names a socket that does not exist. There the keychain cannot be reached, and the code
        // after this block runs in the child.
        if (!isChildRun()) {
            setPlaces({place});
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_root.filePath(QStringLiteral("no-bus")));
            return runInChild(env);
        }
        // `place` above has a new id in each process, so the child takes the id from the settings
        // its parent stored.
        const QUuid id = Engine::shared().settings().places.first().id;
        const std::optional<Outcome> failed = Outcome{false, localized(QStringLiteral("Ошибка"))};
        PlaceCardModel model(id);
        model.setKeyId(QStringLiteral("AK"));
        model.setSecret(QStringLiteral("sk"));
        model.saveKeys();
        QVERIFY(!model.hasKey());
        QCOMPARE(model.testResult(), failed);
        // The typed keys are emptied even though nothing was stored, so they must be typed again
        // after a failure.
        QVERIFY(model.keyId().isEmpty() && model.secret().isEmpty());

        // The same stored place is turned into a GitHub one to try the other way of saving, which
        // has to fail in the same manner. A new model is built so that no earlier result remains.
        Settings s = Engine::shared().settings();
        s.places.first().kind = PlaceKind::github;
        Engine::shared().setSettings(s);
        PlaceCardModel github(id);
        github.setSecret(QStringLiteral("ghp_token"));
        github.saveGitHubToken();
        QVERIFY(!github.hasKey());
        QCOMPARE(github.testResult(), failed);
        QVERIFY(github.secret().isEmpty());
    }

    // ---- SFTP ----

    void serverPasswordIsObscuredByRclone() {
        Place place = makePlace(PlaceKind::sftp, {});
        place.user = QStringLiteral("anna");
        setPlaces({place});
        PlaceCardModel model(place.id);
        // Begins with a space and ends with a tab, so any trimming on the way to rclone would show
        // in the revealed text.
        const QString password = QStringLiteral(" pass word\t");
        model.setSecret(password);
        QCoro::Task<> task = model.saveServerPassword();
        // Emptied at the press, before rclone answers.
        QVERIFY(model.secret().isEmpty());
        // A user name typed meanwhile is the one stored.
        model.setField(Field::user, QStringLiteral("boris"));
        wait(std::move(task));
        QVERIFY(model.hasKey());
        const std::optional<CloudKeys> keys = CloudKeys::load(place.id);
        QVERIFY(keys);
        // The user name is read when rclone has answered and not at the press: "anna" was stored
        // at the start, "boris" is what the record holds.
        QCOMPARE(keys->accessKeyId, QStringLiteral("boris"));
        // The stored text differs from the typed password, and real rclone can turn it back. Both
        // checks are needed: the first alone would accept any garbage.
        QVERIFY(keys->secretAccessKey != password);
        // Not trimmed: blanks belong to a server password.
        QCOMPARE(revealed(keys->secretAccessKey), password);
        QVERIFY(!keys->token);
    }

    void serverPasswordWithoutAUser() {
        const Place place = makePlace(PlaceKind::sftp, {});
        setPlaces({place});
        PlaceCardModel model(place.id);
        model.setSecret(QStringLiteral("secret"));
        wait(model.saveServerPassword());
        // A missing user name is stored as an empty one and does not prevent saving. The fallback
        // record holds "?", so a record that was never saved fails the comparison instead of
        // passing as an empty name.
        QCOMPARE(CloudKeys::load(place.id).value_or(CloudKeys{QStringLiteral("?"), {}, {}}).accessKeyId,
                 QString());
    }

    void serverPasswordNotObscured() {
        const Place place = makePlace(PlaceKind::sftp, {});
        setPlaces({place});
        // The scripted rclone fails with exit code 1. The object is kept for the whole test, so
        // the script is in place when saveServerPassword runs rclone.
        const HelperProgram rclone(QStringLiteral("rclone"), scriptedRclone({}, "boom", 1));
        PlaceCardModel model(place.id);
        model.setSecret(QStringLiteral("secret"));
        wait(model.saveServerPassword());
        QVERIFY(!model.hasKey());
        QVERIFY(model.secret().isEmpty());
        // The card shows the general error and not rclone's own "boom". Nothing is stored, so the
        // unobscured password does not end up in the keychain as a fallback.
        QCOMPARE(model.testResult(),
                 std::optional<Outcome>(Outcome{false, localized(QStringLiteral("Ошибка"))}));
        QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
    }

    // ---- GitHub ----

    void gitHubTokenServesEveryGitHubCard() {
        const Place first = makePlace(PlaceKind::github, {});
        const Place second = makePlace(PlaceKind::github, {});
        setPlaces({first, second});
        PlaceCardModel one(first.id);
        // Blanks are cut from a token, in contrast to a server password: "\t ghp_abc \t" is stored
        // as "ghp_abc".
        one.setSecret(QStringLiteral("\t ghp_abc \t"));
        one.saveGitHubToken();
        QVERIFY(one.secret().isEmpty());
        QVERIFY(one.hasKey());
        QCOMPARE(Keychain::getText(KeychainAccount::gitHubToken), QStringLiteral("ghp_abc"));
        // The token goes to the shared account and not to one under the place's id.
        QVERIFY(!Keychain::getData(CloudKeys::account(first.id)));
        PlaceCardModel two(second.id);
        // The second card learns of the token when it appears, although it was saved through the
        // first. Removing it there deletes the shared entry, so the first card loses it as well.
        two.appear();
        QVERIFY(two.hasKey());
        two.removeKey();
        QVERIFY(!Keychain::getData(KeychainAccount::gitHubToken));
    }

    // ---- browser sign-in ----

    void signIn_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("code");
        QTest::addColumn<std::optional<Outcome>>("result");
        QTest::addColumn<QString>("token");
        // An empty result stands for success: a completed sign-in shows the key row and no
        // message.
        const std::optional<Outcome> none;
        const QString notCompleted = localized(QStringLiteral("Вход не завершён"));
        // The token is what lies between "--->" and "<---", with surrounding line breaks removed.
        // Here it stands on a line of its own; the next row has it directly between the markers.
        QTest::newRow("dropbox") << PlaceKind::dropbox
                                 << QByteArray("Paste --->\n{\"access_token\":\"d\"}\n<---End\n")
                                 << QByteArray() << 0 << none << QStringLiteral("{\"access_token\":\"d\"}");
        QTest::newRow("yandex") << PlaceKind::yandex << QByteArray("--->{\"access_token\":\"y\"}<---")
                                << QByteArray() << 0 << none << QStringLiteral("{\"access_token\":\"y\"}");
        QTest::newRow("no markers, exit 0")
            << PlaceKind::dropbox << QByteArray("done\n") << QByteArray() << 0
            << std::optional<Outcome>(Outcome{false, notCompleted}) << QString();
        // Exit code 0 and both markers are not enough: "nope" is no token record, so the sign-in
        // counts as not completed.
        QTest::newRow("not a token") << PlaceKind::yandex << QByteArray("---> nope <---") << QByteArray() << 0
                                     << std::optional<Outcome>(Outcome{false, notCompleted}) << QString();
        // When rclone fails, its ERROR line becomes the message and the NOTICE line before it is
        // dropped.
        QTest::newRow("no markers, exit 1")
            << PlaceKind::dropbox << QByteArray() << QByteArray("NOTICE: x\nERROR: browser closed\n") << 1
            << std::optional<Outcome>(Outcome{false, QStringLiteral("ERROR: browser closed")}) << QString();
    }
    void signIn() {
        QFETCH(PlaceKind, kind);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, code);
        QFETCH(std::optional<Outcome>, result);
        QFETCH(QString, token);
        Place place = makePlace(kind, {});
        place.initialized = true;
        // A drive id on a place that is not OneDrive must come through sign-in and sign-out
        // unchanged.
        place.driveId = QStringLiteral("kept");
        setPlaces({place});
        PlaceCardModel model(place.id);
        QCOMPARE(model.signInText(),
                 fillPlaceholders(localized(QStringLiteral("Войти в %@")), {title(kind)}));
        {
            // An earlier failed sign-in leaves its result.
            const HelperProgram failing(QStringLiteral("rclone"), scriptedRclone({}, "ERROR: earlier", 2));
            // This block ends before the next script is set up, so the two objects that provide an
            // rclone do not overlap.
            wait(model.login());
            QVERIFY(model.testResult());
        }
        const HelperProgram rclone(QStringLiteral("rclone"), scriptedRclone(out, err, code));
        QCoro::Task<> task = model.login();
        // A quick stand-in may have answered before login() returned: the waiting state shows only
        // while there is something to wait for.
        if (!task.isReady()) {
            QVERIFY(model.authorizing());
            QVERIFY(!model.testResult());
            QCOMPARE(model.signInText(), localized(QStringLiteral("Ждём вход в браузере…")));
        }
        wait(std::move(task));
        QVERIFY(!model.authorizing());
        QCOMPARE(model.testResult(), result);
        QCOMPARE(model.hasKey(), !token.isEmpty());
        const Place now = *stored(place.id);
        QCOMPARE(now.driveId, place.driveId);
        QCOMPARE(now.driveType, place.driveType);
        // A failed sign-in stores no credential and leaves the place marked as set up, since
        // nothing about it has changed. A successful one stores the token with empty access keys
        // and clears the mark.
        if (token.isEmpty()) {
            QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
            QVERIFY(now.initialized);
            return;
        }
        QCOMPARE(CloudKeys::load(place.id), std::optional<CloudKeys>(CloudKeys{QString(), QString(), token}));
        QVERIFY(!now.initialized);
        // Signing out deletes the token and keeps the place's fields.
        model.removeKey();
        QVERIFY(!model.hasKey());
        QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
        QCOMPARE(stored(place.id)->driveId, place.driveId);
    }

    void oneDriveSignIn_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        // OneDrive needs a second step after the token: the drive's id and type are asked from
        // Graph. The rows cover an answer, a refusal, and a good status whose body lacks the id.
        QTest::newRow("the drive answers")
            << 200 << QByteArray(R"({"id":"b!drive","driveType":"business"})") << true;
        QTest::newRow("the drive is refused") << 401 << QByteArray(R"({"error":{}})") << false;
        QTest::newRow("no id") << 200 << QByteArray(R"({"driveType":"business"})") << false;
    }
    void oneDriveSignIn() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        WebFake graph;
        graph.answer(status, body);
        // The address of the fake is set before login(), so the drive request goes to it and not
        // to Microsoft.
        Rclone::setGraphService({graph.url()});
        const Place place = makePlace(PlaceKind::onedrive, {});
        setPlaces({place});
        const QString token = QStringLiteral("{\"access_token\":\"ms-1\"}");
        const HelperProgram rclone(QStringLiteral("rclone"),
                                   scriptedRclone("--->" + token.toUtf8() + "<---", {}, 0));
        PlaceCardModel model(place.id);
        wait(model.login());
        QCOMPARE(graph.requests().size(), 1);
        // The access token is taken out of rclone's JSON for the request: {"access_token":"ms-1"}
        // gives "Bearer ms-1". The keychain still receives the complete JSON.
        QCOMPARE(graph.requests().first().header("Authorization"), QByteArray("Bearer ms-1"));
        QCOMPARE(model.hasKey(), ok);
        const Place now = *stored(place.id);
        if (ok) {
            QVERIFY(!model.testResult());
            QCOMPARE(now.driveId, QStringLiteral("b!drive"));
            QCOMPARE(now.driveType, QStringLiteral("business"));
            QCOMPARE(CloudKeys::load(place.id)->token, token);
        } else {
            QCOMPARE(model.testResult(),
                     std::optional<Outcome>(Outcome{false, localized(QStringLiteral("Ошибка"))}));
            // Neither field is stored, even in the row whose body does carry a drive type, and the
            // token is dropped too. A place therefore never keeps half of a sign-in.
            QVERIFY(!now.driveId && !now.driveType);
            QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
        }
    }

    // A sign-in that ends after its place was removed leaves no credential and changes no place.
    void signInEndingAfterRemoval() {
        const Place place = makePlace(PlaceKind::dropbox, {});
        const Place other = makePlace(PlaceKind::yandex, {});
        setPlaces({place, other});
        const QString gate = m_root.filePath(QStringLiteral("sign-in-gate"));
        // Reading from a named pipe blocks until something is written to it. The script thus
        // cannot finish before the place is removed, which fixes the order of events without a
        // timed pause.
        QVERIFY(::mkfifo(QFile::encodeName(gate).constData(), 0600) == 0);
        const HelperProgram rclone(QStringLiteral("rclone"), "#!/bin/sh\nread line < '" + gate.toUtf8() +
                                                                 "'\nprintf '%s' '--->{\"t\":1}<---'\n");
        PlaceCardModel model(place.id);
        QCoro::Task<> task = model.login();
        model.remove();
        {
            // Opening the pipe for writing waits until the script has opened it for reading. The
            // line written then lets `read` return, and the script prints its token.
            QFile open(gate);
            QVERIFY(open.open(QIODevice::WriteOnly));
            open.write("go\n");
        }
        wait(std::move(task));
        QFile::remove(gate);
        QCOMPARE(Engine::shared().settings().places, QList<Place>{other});
        // The token did arrive, but its place is gone: it must be stored neither under the removed
        // id nor under that of the remaining place.
        QVERIFY(!Keychain::getData(CloudKeys::account(place.id)));
        QVERIFY(!Keychain::getData(CloudKeys::account(other.id)));
        QVERIFY(!model.authorizing());
        QVERIFY(!model.hasKey());
    }

    // ---- deletion lock ----

    void lock_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("ok");
        // The account is part of the host name, and the lock works with such an address alone. The
        // untouched template fails because no account has been filled in.
        QTest::newRow("r2 endpoint") << QStringLiteral("https://") + kR2Account + ".r2.cloudflarestorage.com"
                                     << true;
        QTest::newRow("another endpoint") << QStringLiteral("https://s3.example.com") << false;
        QTest::newRow("the template") << r2EndpointTemplate() << false;
    }
    void lock() {
        QFETCH(QString, endpoint);
        QFETCH(bool, ok);
        WebFake cloudflare;
        // Answers a GET with an empty list of rules and anything else with success, so a lock
        // starts from a bucket without rules.
        cloudflare.setHandler([](const WebRequest& request) {
            if (request.method == "GET") return WebAnswer{200, R"({"success":true,"result":{"rules":[]}})"};
            return WebAnswer{200, R"({"success":true,"errors":[],"messages":[],"result":{}})"};
        });
        R2Lock::setService({cloudflare.url()});
        Place place = makePlace(PlaceKind::r2, {});
        place.endpoint = endpoint;
        // Zero days means no lock: the label is empty and the button offers to protect, not to
        // renew.
        place.lockDays = 0;
        setPlaces({place});
        PlaceCardModel model(place.id);
        QVERIFY(model.lockLabel().isEmpty());
        QCOMPARE(model.lockButtonText(), localized(QStringLiteral("Защитить от удаления")));
        model.setCfToken(QStringLiteral("cf-token"));
        // No bucket, no lock.
        QVERIFY(!model.canLock());
        model.setField(Field::bucket, QStringLiteral("backups"));
        QVERIFY(model.canLock());
        QCoro::Task<> task = model.lock();
        // The token is taken out of the field at the press, before the request ends, so the lock
        // cannot be pressed twice.
        QVERIFY(model.cfToken().isEmpty());
        QVERIFY(!model.canLock());
        wait(std::move(task));
        // The lock is set for 7 days; the same text serves as the test result and as the label
        // afterwards.
        const QString days =
            fillPlaceholders(localized(QStringLiteral("Защита от удаления: %d дней")), {"7"});
        if (ok) {
            QCOMPARE(model.testResult(), std::optional<Outcome>(Outcome{true, days}));
            QCOMPARE(stored(place.id)->lockDays, std::optional<int>(7));
            QCOMPARE(model.lockLabel(), days);
            QCOMPARE(model.lockButtonText(), localized(QStringLiteral("Обновить")));
            QCOMPARE(cloudflare.requests().last().header("Authorization"), QByteArray("Bearer cf-token"));
        } else {
            // The message names the endpoint field followed by a question mark. The address is
            // judged before any request is sent, so the token does not leave the program in this
            // case.
            QCOMPARE(model.testResult(), std::optional<Outcome>(Outcome{
                                             false, localized(QStringLiteral("Адрес (endpoint)")) + "?"}));
            QCOMPARE(stored(place.id)->lockDays, std::optional<int>(0));
            QVERIFY(cloudflare.requests().isEmpty());
        }
        // The token was used for the request only.
        QVERIFY(!Store::load().places.isEmpty());
        // Searches the settings in their written form, which covers any field the token could have
        // slipped into. The check before it makes sure that there is a stored place to search.
        QVERIFY(!QString::fromUtf8(Json::write(toJson(Store::load()), Json::Compact)).contains("cf-token"));
    }
};

// The model needs no window, so a plain QCoreApplication is enough. Its event loop still drives
// the tasks, the child programs and the loopback fakes.
QTEST_GUILESS_MAIN(TestPlaceCardModel)
#include "TestPlaceCardModel.moc"
