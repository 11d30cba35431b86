// Sending a build as a file: which artefact goes, how a bundle is packed, the AirDrop outcomes through
// a stand-in service, and the copy into the iCloud Drive folder.
#include "kit/devices/Send.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Sharing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using State = LMSendStatus::State;
// Counted in UTC seconds, so the instant the fake clock starts from is the same in every time
// zone.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);

// Creates the missing parent folders and overwrites a file already there. The flush comes before
// the file time is set, because bytes still buffered would reach the disk at close and move the
// modification time again. Without a date the file keeps the time of writing.
bool put(const QString& path, const QByteArray& bytes = "x",
         std::optional<QDateTime> modified = std::nullopt) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        return false;
    return !modified || file.setFileTime(*modified, QFileDevice::FileModificationTime);
}

// A missing file and an empty one both give an empty array, so callers compare with bytes that are
// not empty.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stands in for the AirDrop window: the test decides when and how it ends.
struct FakeAirdrop final : SharingService {
    // The state is static because the factory's object goes straight to the send and the test
    // never holds a pointer to it. It therefore outlives each send and each data row.
    inline static bool usable = true;
    inline static std::function<void(SharingService::Outcome)> pending;
    inline static QString shared;

    bool canShare(const QString&) const override { return usable; }
    void share(const QString& path, std::function<void(Outcome)> done) override {
        shared = path;
        // Only keeps the callback and returns, so the send stays under way until the test calls it
        // with an outcome.
        pending = std::move(done);
    }
};

} // namespace

class TestSendMethods : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Clock::setShared gets a plain pointer to this member, so cleanupTestCase takes it back
    // before the object goes.
    FakeClock m_clock{start};

    QString project() const { return m_home.path() + "/Projects/app"; }

private slots:
    // HOME has to point at the temporary folder before any LMSend exists. The compare with
    // LMElsewhere::home() proves the kit follows the variable, so the tests stay out of the user's
    // real folders.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QCOMPARE(LMElsewhere::home(), m_home.path());
        Clock::setShared(&m_clock);
    }
    // Runs before each test and each data row: no builds in the project and no saved sends, so a
    // history count starts from zero. The Apps and Library folders stay as earlier tests left
    // them.
    void init() {
        QDir(project()).removeRecursively();
        QFile::remove(LMSend::file());
    }
    void cleanupTestCase() {
        Clock::setShared(nullptr);
        Sharing::setAirdrop({});
    }

    void source_data();
    void source();
    void packageHandedOverUnchanged();
    void bundleZippedWithItsFolder();
    void airdropWithoutService();
    void airdropOutcomes_data();
    void airdropOutcomes();
    // Has to stay above the tests that create the iCloud Drive folder: Qt Test runs slots in the
    // order of declaration, and this one first expects that folder to be missing. It also expects
    // App.apk alone in the target folder, where bundlePathWithFinalSlash later puts Game.zip.
    void icloud();
    void nothingToSend();
    void bundlePathWithFinalSlash();
    void packingFolderGoes_data();
    void packingFolderGoes();
    void unsafeProjectIdRefused_data();
    void unsafeProjectIdRefused();
};

void TestSendMethods::source_data() {
    QTest::addColumn<QStringList>("files"); // path below the project, then its age in seconds
    QTest::addColumn<QString>("chosen");

    QTest::newRow("upper-case extension") << QStringList{"build/App.APK", "10"} << "build/App.APK";
    QTest::newRow("two levels down is not searched") << QStringList{"build/deep/App.apk", "10"} << "";
    // Both files are 10 seconds old, so only the order of the folders decides: build/ios/ipa wins
    // over build, although the row lists build first.
    QTest::newRow("equal dates: the earlier folder")
        << QStringList{"build/a.ipa", "10", "build/ios/ipa/b.ipa", "10"} << "build/ios/ipa/b.ipa";
    // Age goes before folder order: 10 seconds in dist beats 100 seconds in build/ios/ipa.
    QTest::newRow("newer in dist beats older")
        << QStringList{"build/ios/ipa/old.ipa", "100", "dist/new.apk", "10"} << "dist/new.apk";
    QTest::newRow("other files") << QStringList{"build/App.zip", "1", "dist/notes.txt", "1"} << "";
}

void TestSendMethods::source() {
    QFETCH(QStringList, files);
    QFETCH(QString, chosen);
    // Read once for the whole row. A reading per file could differ by milliseconds and break the
    // tie that the equal dates row needs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Walks the list in pairs of path and age: "dist/new.apk", "10" becomes a file dated ten
    // seconds before now.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        QVERIFY(put(project() + "/" + files[i], "x", now.addSecs(-files[i + 1].toInt())));
    // A bundle path that is not there falls back to the project's builds.
    const std::optional<QString> found = LMSend::source(m_home.path() + "/missing.app", project());
    // An empty expected name stands for no result at all, which value_or turns into an empty
    // string for the compare.
    QCOMPARE(found.value_or(QString()), chosen.isEmpty() ? QString() : project() + "/" + chosen);
    QCOMPARE(LMSend::source(std::nullopt, std::nullopt), std::nullopt);
}

// An apk is already a single file, so prepare gives back the same path and makes no archive.
void TestSendMethods::packageHandedOverUnchanged() {
    QVERIFY(put(project() + "/dist/App.apk"));
    const auto packed = QCoro::waitFor(LMSend::prepare(project() + "/dist/App.apk"));
    QCOMPARE(packed, std::optional<QString>(project() + "/dist/App.apk"));
}

void TestSendMethods::bundleZippedWithItsFolder() {
    // The space and the Cyrillic letters check that the name survives both in the archive's own
    // file name and in its entries.
    const QString bundle = m_home.path() + "/Apps/Моё приложение.app";
    QVERIFY(put(bundle + "/Contents/Info.plist", "<plist/>"));
    // The target is relative, so the link points at its neighbour inside Contents, and the bundle
    // to pack holds a symbolic link too.
    QVERIFY(QFile::link("Info.plist", bundle + "/Contents/Link"));
    const std::optional<QString> packed = QCoro::waitFor(LMSend::prepare(bundle));
    QVERIFY(packed);
    QVERIFY2(packed->contains("/lm-send-") && packed->endsWith("/Моё приложение.zip"), qPrintable(*packed));
    const QByteArray archive = contents(*packed);
    QVERIFY(archive.startsWith("PK"));
    // A zip keeps entry names uncompressed in its headers, so a plain byte search finds them. The
    // entry must begin with the bundle's folder, and the next check makes sure no part of the home
    // path came along.
    QVERIFY(archive.contains(QString("Моё приложение.app/Contents/Info.plist").toUtf8()));
    QVERIFY(!archive.contains(m_home.path().toUtf8()));
    // Not a bundle that packs: no archive.
    QCOMPARE(QCoro::waitFor(LMSend::prepare(m_home.path() + "/none.app")), std::nullopt);
}

// With no service set the send fails before any window opens. The status then gives the path of
// the file, and the history stays empty, unlike a send whose window was closed or failed.
void TestSendMethods::airdropWithoutService() {
    Sharing::setAirdrop({});
    QVERIFY(put(project() + "/dist/App.apk"));
    LMSend send;
    send.airdrop("app", "App", std::nullopt, project());
    QTRY_COMPARE_WITH_TIMEOUT(send.status().value("app").state, State::failed, 30'000);
    QCOMPARE(send.status().value("app").text,
             "AirDrop недоступен — включи Wi-Fi и Bluetooth. Файл: " + project() + "/dist/App.apk");
    QVERIFY(send.book().history.isEmpty());
}

void TestSendMethods::airdropOutcomes_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("sent") << true << false << int(State::done) << "✓ Передано по AirDrop";
    // The fake passes the same error text in every row, so this one also shows that cancelled
    // takes precedence over the error: the text is "Отменено", without "нет связи".
    QTest::newRow("closed without a choice") << false << true << int(State::failed) << "Отменено";
    QTest::newRow("failed") << false << false << int(State::failed) << "✗ AirDrop: нет связи";
}

void TestSendMethods::airdropOutcomes() {
    QFETCH(bool, ok);
    QFETCH(bool, cancelled);
    QFETCH(int, state);
    QFETCH(QString, text);

    Sharing::setAirdrop([] { return std::make_unique<FakeAirdrop>(); });
    // The callback of the row before would otherwise satisfy the wait below at once, before this
    // send has reached the window.
    FakeAirdrop::pending = {};
    QVERIFY(put(project() + "/dist/App.apk"));
    LMSend send;
    send.airdrop("app", "App", std::nullopt, project());
    QTRY_VERIFY_WITH_TIMEOUT(FakeAirdrop::pending, 30'000);
    QCOMPARE(FakeAirdrop::shared, project() + "/dist/App.apk");
    QCOMPARE(send.status().value("app").text, QString("Выбери устройство в окне AirDrop…"));
    QCOMPARE(send.openAirdrops(), 1);
    // A copy, because the same callback is called twice below.
    const auto done = FakeAirdrop::pending;
    done({ok, cancelled, "нет связи"});
    // Once the count of open windows is back to zero, status and history must already be final:
    // the checks that follow do not wait.
    QTRY_COMPARE_WITH_TIMEOUT(send.openAirdrops(), 0, 30'000);
    QCOMPARE(int(send.status().value("app").state), state);
    QCOMPARE(send.status().value("app").text, text);
    QCOMPARE(send.book().history.size(), 1);
    const LMSendRecord record = send.book().history.first();
    QCOMPARE(record.method, QString("airdrop"));
    QCOMPARE(record.target, QString("AirDrop"));
    QCOMPARE(record.ok, ok);
    QCOMPARE(record.result, text);
    QCOMPARE(record.deviceId, std::nullopt);
    // A second word from the same window changes nothing.
    done({true, false, {}});
    // Lets queued work run first, so a late change would be seen. In the cancelled and failed rows
    // the second call reports success, which would alter the text; in the sent row the history
    // count is what would show it.
    QCoreApplication::processEvents();
    QCOMPARE(send.book().history.size(), 1);
    QCOMPARE(send.status().value("app").text, text);
}

void TestSendMethods::icloud() {
    QVERIFY(put(project() + "/dist/App.apk", "first"));
    LMSend send;
    send.icloud("app", "App", std::nullopt, project());
    // Checked without waiting: a missing iCloud Drive folder is refused inside the call itself.
    QCOMPARE(
        send.status().value("app").text,
        QString("iCloud Drive не включён на этом компьютере (Настройки → Apple ID → iCloud → iCloud Drive)"));
    const QString root = m_home.path() + "/Library/Mobile Documents/com~apple~CloudDocs";
    QVERIFY(QDir().mkpath(root));
    // The second round sends other bytes under the same name, so it proves that the earlier copy
    // is replaced and not kept beside a renamed one.
    for (const QByteArray& build : {QByteArray("first"), QByteArray("second")}) {
        QVERIFY(put(project() + "/dist/App.apk", build));
        send.icloud("app", "App", std::nullopt, project());
        QCOMPARE(send.status().value("app").text, QString("Копирую App.apk в iCloud Drive…"));
        QTRY_COMPARE_WITH_TIMEOUT(send.status().value("app").state, State::done, 30'000);
        QCOMPARE(send.status().value("app").text,
                 QString("✓ В iCloud Drive → Передачи → App.apk (выгрузится сам)"));
        QCOMPARE(contents(root + "/Передачи/App.apk"), build);
    }
    // Hidden files are listed as well, so a temporary file left by the copying would fail this.
    QCOMPARE(QDir(root + "/Передачи").entryList(QDir::Files | QDir::Hidden), QStringList{"App.apk"});
    // Two records for three calls: the refused first send is not in the history.
    QCOMPARE(send.book().history.size(), 2);
    QCOMPARE(send.book().history.last().target, QString("iCloud Drive"));
    QVERIFY(send.book().history.last().ok);
}

void TestSendMethods::nothingToSend() {
    LMSend send;
    const QString text =
        "Нет ни .app, ни собранного apk/ipa. Поставь «На моё устройство» — Кестрин сам соберёт под телефон.";
    send.airdrop("app", "App", m_home.path() + "/missing.app", std::nullopt);
    QCOMPARE(send.status().value("app"), (LMSendStatus{"airdrop", State::failed, text}));
    // With the folder there, the missing build is the only reason left for the send to fail. The
    // project has none, since init removed it.
    QVERIFY(QDir().mkpath(m_home.path() + "/Library/Mobile Documents/com~apple~CloudDocs"));
    send.icloud("app", "App", std::nullopt, project());
    QCOMPARE(send.status().value("app"), (LMSendStatus{"icloud", State::failed, text}));
}

// "Game.app/" is the bundle "Game.app": zipped with its name, and named in the status.
void TestSendMethods::bundlePathWithFinalSlash() {
    const QString bundle = m_home.path() + "/Apps/Game.app";
    QVERIFY(put(bundle + "/Contents/Info.plist", "<plist/>"));
    const QString root = m_home.path() + "/Library/Mobile Documents/com~apple~CloudDocs";
    QVERIFY(QDir().mkpath(root));
    LMSend send;
    // QFileInfo gives an empty file name for a path that ends in a slash, so the name has to be
    // taken with the slash dropped.
    send.icloud("game", "Game", bundle + "/", std::nullopt);
    QCOMPARE(send.status().value("game").text, QString("Копирую Game.app в iCloud Drive…"));
    // Waits for the end of the send, not for success, so a failure shows its own text in the next
    // compare and not a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(send.status().value("game").state != State::running, 30'000);
    QCOMPARE(send.status().value("game").text,
             QString("✓ В iCloud Drive → Передачи → Game.zip (выгрузится сам)"));
    QVERIFY(contents(root + "/Передачи/Game.zip").startsWith("PK"));
}

namespace {

// Gives bare folder names, not paths; whoever opens one must put Paths::temporary() before it.
QStringList packingFolders() {
    return QDir(Paths::temporary()).entryList({"lm-send-*"}, QDir::Dirs | QDir::Hidden);
}

} // namespace

// A bundle packed for a send leaves no folder behind once the send is over; only an AirDrop that cannot
// start keeps its archive, whose place the status gives for sending by hand.
void TestSendMethods::packingFolderGoes_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("kept");
    QTest::newRow("iCloud Drive") << "icloud" << false;
    QTest::newRow("AirDrop") << "airdrop" << false;
    QTest::newRow("AirDrop not there") << "none" << true;
}

void TestSendMethods::packingFolderGoes() {
    QFETCH(QString, method);
    QFETCH(bool, kept);
    // The temporary folder is shared and may already hold such folders, so the test compares
    // counts with this snapshot and later removes only names that are not in it.
    const QStringList before = packingFolders();
    const QString bundle = m_home.path() + "/Apps/Game.app";
    QVERIFY(put(bundle + "/Contents/Info.plist", "<plist/>"));
    QVERIFY(QDir().mkpath(m_home.path() + "/Library/Mobile Documents/com~apple~CloudDocs"));
    FakeAirdrop::pending = {};
    if (method == "none")
        Sharing::setAirdrop({});
    else
        Sharing::setAirdrop([] { return std::make_unique<FakeAirdrop>(); });
    LMSend send;
    if (method == "icloud") {
        send.icloud("game", "Game", bundle, std::nullopt);
    } else {
        send.airdrop("game", "Game", bundle, std::nullopt);
        if (method == "airdrop") {
            QTRY_VERIFY_WITH_TIMEOUT(FakeAirdrop::pending, 30'000);
            // While the window is open the archive must still exist, so there is one folder more
            // than before; the outcome on the next line is what lets it go.
            QCOMPARE(packingFolders().size(), before.size() + 1);
            FakeAirdrop::pending({true, false, {}});
        }
    }
    // The folder is counted right after this, so it must be gone by the time the status leaves
    // running. For "none" this is the only wait.
    QTRY_VERIFY_WITH_TIMEOUT(send.status().value("game").state != State::running, 30'000);
    QCOMPARE(packingFolders().size(), before.size() + (kept ? 1 : 0));
    for (const QString& folder : packingFolders())
        if (!before.contains(folder)) QDir(Paths::temporary() + "/" + folder).removeRecursively();
}

// A project id with a control character names no project: refused in its status, shown without it, and
// nothing is packed or sent.
void TestSendMethods::unsafeProjectIdRefused_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("AirDrop") << "airdrop";
    QTest::newRow("iCloud Drive") << "icloud";
    QTest::newRow("install link") << "link";
    QTest::newRow("build in the background") << "background";
    QTest::newRow("Wi-Fi showcase") << "wifi";
}

void TestSendMethods::unsafeProjectIdRefused() {
    QFETCH(QString, method);
    // The build, the iCloud Drive folder and the AirDrop service are all in place, so the id alone
    // can be the cause of a refusal.
    QVERIFY(put(project() + "/dist/App.apk"));
    QVERIFY(QDir().mkpath(m_home.path() + "/Library/Mobile Documents/com~apple~CloudDocs"));
    Sharing::setAirdrop([] { return std::make_unique<FakeAirdrop>(); });
    FakeAirdrop::pending = {};
    // A line break and an escape character, which printed as they are would add a false success
    // line and a terminal colour code to the message.
    const QString id = "app\n✓ Передано\x1b[0m";
    LMSend send;
    if (method == "airdrop") send.airdrop(id, "App", std::nullopt, project());
    if (method == "icloud") send.icloud(id, "App", std::nullopt, project());
    if (method == "link") send.link(id, "App", LMDevice::Kind::iphone);
    if (method == "background") send.buildInBackground(id);
    if (method == "wifi") send.wifi(id, "App");
    // The status is filed under the raw id, while its text shows U+FFFD for each of the two
    // control characters. The printable rest, "[0m", stays.
    const LMSendStatus status = send.status().value(id);
    QCOMPARE(status.state, State::failed);
    QCOMPARE(status.text, QString("✗ Недопустимое имя: app\uFFFD✓ Передано\uFFFD[0m"));
    QCoreApplication::processEvents();
    QVERIFY(!FakeAirdrop::pending);
    QVERIFY(send.book().history.isEmpty());
}

// The Q_OBJECT class is declared in this .cpp, so the moc result has to be included here, after
// the class.
QTEST_MAIN(TestSendMethods)
#include "TestSendMethods.moc"
