// The send book on disk, what another app's writes do to it, the verdicts over versions read from the
// projects and the installer, and the record that each finished install leaves.
#include "kit/devices/Send.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/OwnerAuth.h"
#include "platform/Paths.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// QFETCH and QTest::addColumn carry values as QVariant, so the verdict type has to be known to the
// meta-type system. The macro must stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(LMSend::Verdict)

namespace {

using Kind = LMDevice::Kind;
// 2026-09-21T14:13:20Z. It is a whole second because the book refuses dates with fractions, so a
// record stamped with it survives being written and read back.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);

// Creates the missing folders first and replaces what the file held. A short write counts as
// failure, and the file is closed, and so flushed, when the function returns, before the code
// under test reads it.
bool put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as empty, so a comparison with non-empty bytes also proves
// that the file exists.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which matches
// neither 0600 nor 0700, so a missing file fails the comparison.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The initializer is positional and follows the field order of LMSendRecord; name, target and
// result are fixed because the tests that use this helper do not depend on them. A device of
// nullopt means a record without a device, which is not the same as an empty id.
LMSendRecord sent(QString id, QString project, QString method, std::optional<QString> device, QString version,
                  bool ok = true, QDateTime date = start) {
    return {std::move(id), std::move(date),   std::move(project), "App", std::move(method),
            "somewhere",   std::move(device), std::move(version), ok,    {}};
}

// The ids matter: "m1" and "p1" are what the history records and the installer's JSON refer to
// below.
const LMDevice mac{"m1", "Mac mini", Kind::mac, true, {}};
const LMDevice phone{"p1", "Pixel", Kind::android, true, {}};

// The fixed head ends in a comma, so `extra` has to be at least one member and must not end in a
// comma itself. The text "00Z" occurs once, at the end of the date, which lets the decode rows
// swap it for another ending.
QString recordJson(const QString& extra) {
    return R"({"id":"a","date":"2026-09-21T10:00:00Z","project":"p","name":"n","method":"link","target":"t",)" +
           extra + "}";
}

} // namespace

// The tests share process-wide state: HOME, the path behind LMSend::file() and the shared clock.
// initTestCase points them at a temporary home and init puts the book's path back before the next
// test or data row. The same class also runs in child processes, which must leave the folder to
// their parent.
class TestSend : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Stands at `start` for the whole run, so a date stamped by the code under test can be
    // compared exactly.
    FakeClock m_clock{start};

    // A child run works in the home its parent gives it.
    QString home() const { return isChildRun() ? qEnvironmentVariable("HOME") : m_home.path(); }
    QString book() const { return home() + "/Library/Application Support/Lumora/передачи.json"; }
    QString kestrin(const QString& name) const {
        return home() + "/Library/Application Support/Кестрин/" + name;
    }

private slots:
    // HOME is set before LMSend is first asked for its path. The comparison at the end then proves
    // that the default path lies in the temporary home, before a test writes through it.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        if (!isChildRun()) qputenv("HOME", m_home.path().toUtf8());
        Clock::setShared(&m_clock);
        QCOMPARE(LMSend::file(), book());
    }
    // Runs before each test function and each data row. The path is set again because the demo
    // test moves it. A child skips the removal, since it would delete the book its sibling is
    // writing. Only Library is cleared: what a test puts under Projects stays for the following
    // ones.
    void init() {
        LMSend::setFile(book());
        if (!isChildRun()) QDir(m_home.path() + "/Library").removeRecursively();
    }
    // The clock is a member of this object, so the shared pointer is withdrawn before the object
    // goes away.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    void decode_data();
    void decode();
    void writtenForm();
    void firstNoteMakesPrivateFile();
    void brokenBookIsKept();
    void historyKeepsNewest200();
    void twoProcessesSaveAtOnce();
    void mergedAndRemembered();
    void verdicts_data();
    void verdicts();
    void macVersion_data();
    void macVersion();
    void kestHistory_data();
    void kestHistory();
    void readsVersions();
    void installHook();
    void demoStaysOutOfTheRealBook();
    void kestWithoutInstaller();
};

// Decoding is all or nothing: one bad record or device makes the whole book unreadable, and no
// part of it is returned.
void TestSend::decode_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("decodes");

    // The members that complete recordJson. They leave out deviceId, so the first row also shows
    // that a record may lack it.
    const QString tail = R"("version":"1","ok":true,"result":"")";
    QTest::newRow("complete, no device") << R"({"devices":[],"history":[)" + recordJson(tail) + "]}" << true;
    QTest::newRow("record without version")
        << R"({"devices":[],"history":[)" + recordJson(R"("ok":true,"result":"")") + "]}" << false;
    QTest::newRow("ok as text") << R"({"devices":[],"history":[)" +
                                       recordJson(R"("version":"","ok":"yes","result":"")") + "]}"
                                << false;
    // Turns 10:00:00Z into 10:00:00.5Z. The next row makes it 10:00:00+02:00, so whole seconds
    // with a Z are the form accepted here.
    QTest::newRow("fractional seconds")
        << QString(R"({"devices":[],"history":[)" + recordJson(tail) + "]}").replace("00Z", "00.5Z") << false;
    QTest::newRow("an offset")
        << QString(R"({"devices":[],"history":[)" + recordJson(tail) + "]}").replace("00Z", "00+02:00")
        << false;
    // "last" is optional: this device has it, while writtenForm covers one that is written without
    // it.
    QTest::newRow("device with a date")
        << R"({"devices":[{"id":"d","name":"n","kind":"mac","last":"2026-01-01T00:00:00Z"}],"history":[]})"
        << true;
    // A number is not converted to text, so an id of 1 fails instead of becoming "1".
    QTest::newRow("device id a number")
        << R"({"devices":[{"id":1,"name":"n","kind":"mac"}],"history":[]})" << false;
    QTest::newRow("no history") << R"({"devices":[]})" << false;
    QTest::newRow("not JSON") << "{" << false;
}

// A book that decodes must also come back equal after encode and decode, so nothing read from disk
// is lost by the next save. Refused input ends at the first comparison.
void TestSend::decode() {
    QFETCH(QString, json);
    QFETCH(bool, decodes);
    const std::optional<LMSendBook> decoded = LMSendBook::decode(json.toUtf8());
    QCOMPARE(decoded.has_value(), decodes);
    if (decoded) QCOMPARE(LMSendBook::decode(decoded->encode()), decoded);
}

// Optional values that are not set are left out of the JSON, not written as null or as empty text.
// The date is compared with isoDate, the same form the decoder has to accept.
void TestSend::writtenForm() {
    const LMSendBook book{{{"d", "Dev", "mac", std::nullopt}}, {sent("r", "p", "link", std::nullopt, "")}};
    const QJsonObject written = QJsonDocument::fromJson(book.encode()).object();
    QVERIFY(!written["devices"].toArray().first().toObject().contains("last"));
    const QJsonObject record = written["history"].toArray().first().toObject();
    QVERIFY(!record.contains("deviceId"));
    QCOMPARE(record["date"].toString(), isoDate(start));
    // A line break followed by four spaces shows that the file is indented and not written on one
    // line.
    QVERIFY(book.encode().contains("\n    "));
}

// A note is saved at once, without a call to save(), and creates the folder as well as the file.
// The modes keep other accounts out of both: 0700 on the folder and 0600 on the book.
void TestSend::firstNoteMakesPrivateFile() {
    LMSend send;
    QVERIFY(send.book().history.isEmpty());
    send.note(sent("r1", "p", "device", "p1", "1.0"), phone);
    QCOMPARE(modeOf(book()), mode_t(0600));
    QCOMPARE(modeOf(QFileInfo(book()).path()), mode_t(0700));
    const std::optional<LMSendBook> onDisk = LMSendBook::decode(contents(book()));
    QVERIFY(onDisk);
    QCOMPARE(onDisk->history.size(), 1);
    // The date comes from the record, because note() was also given the device it went to.
    QCOMPARE(send.lastSent("p1"), std::optional<QDateTime>(start));
    // A second LMSend built now starts from what the first one wrote, so the book in memory and
    // the file agree.
    QCOMPARE(LMSend().book(), *onDisk);
}

// Valid JSON, but the record has nothing except an id, so the book does not decode. Reading it
// yields an empty book, and the old bytes are moved aside when the first note replaces the file.
void TestSend::brokenBookIsKept() {
    const QByteArray broken = R"({"devices":[],"history":[{"id":"lost"}]})";
    QVERIFY(put(book(), broken));
    LMSend send;
    QVERIFY(send.book().history.isEmpty());
    QCOMPARE(contents(book()), broken); // untouched until a save
    send.note(sent("r1", "p", "link", std::nullopt, ""), std::nullopt);
    // The suffix is the shared clock in seconds, here ".broken-1790000000", which is why the name
    // can be predicted.
    const QString kept = book() + ".broken-" + QString::number(start.toSecsSinceEpoch());
    QCOMPARE(contents(kept), broken);
    QCOMPARE(modeOf(kept), mode_t(0600));
    QCOMPARE(LMSendBook::decode(contents(book()))->history.size(), 1);
}

// Ids 0 to 200 are noted one second apart, 201 records in all. The limit of 200 drops the oldest,
// id 0, in memory and on disk. The book keeps the oldest record first, while history(project)
// returns the newest first, so their first elements are ids 1 and 200.
void TestSend::historyKeepsNewest200() {
    LMSend send;
    for (int i = 0; i < 201; ++i)
        send.note(sent(QString::number(i), "p", "link", std::nullopt, "", true, start.addSecs(i)),
                  std::nullopt);
    QCOMPARE(send.book().history.size(), 200);
    QCOMPARE(send.book().history.first().id, QString("1"));
    QCOMPARE(send.history("p").first().id, QString("200"));
    QCOMPARE(LMSendBook::decode(contents(book()))->history.size(), 200);
}

// Parent and children run this same function. Two children write 25 records each to one file; if a
// save replaced the file with its own memory instead of merging, the total would fall below 50.
// Fifty also stays under the limit of 200, so trimming cannot hide a loss.
void TestSend::twoProcessesSaveAtOnce() {
    const QString role = qEnvironmentVariable("SEND_ROLE");
    if (isChildRun()) {
        LMSend send;
        // The role prefixes the id, "a0" against "b0", so records from the two children never
        // count as the same one although their dates are equal.
        for (int i = 0; i < 25; ++i)
            send.note(sent(role + QString::number(i), "p", "device", role, "1", true, start.addSecs(i)),
                      LMDevice{role, role, Kind::iphone, true, {}});
        // A child has to stop here, or it would start children of its own.
        return;
    }
    QList<QProcess*> children;
    for (const char* r : {"a", "b"}) {
        auto* child = new QProcess(this);
        // The child inherits the environment, with the role and the home added. HOME is what
        // home() reads in a child, so both children and the parent resolve the same book.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ARKEL_TEST_CHILD", "1");
        env.insert("SEND_ROLE", r);
        env.insert("HOME", m_home.path());
        child->setProcessEnvironment(env);
        // Standard error joins the output, so the failure message further down shows what the
        // child reported on either channel.
        child->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = childCommand({});
        child->start(command.first(), command.mid(1));
        children.append(child);
    }
    // Waiting begins after both have been started; waiting inside the first loop would run them
    // one after the other and test nothing about simultaneous saves.
    for (QProcess* child : children) {
        QVERIFY(child->waitForFinished(120'000));
        QVERIFY2(child->exitCode() == 0, child->readAll().constData());
    }
    const std::optional<LMSendBook> onDisk = LMSendBook::decode(contents(book()));
    QVERIFY(onDisk);
    QCOMPARE(onDisk->history.size(), 50);
    QCOMPARE(onDisk->devices.size(), 2);
}

// The file is replaced behind the object's back, as another app might do, and save() then has to
// join both sides: "m1" and "odd" from memory with "x" from disk make three devices.
void TestSend::mergedAndRemembered() {
    LMSend send;
    send.remember(mac, std::nullopt);
    send.remember(LMDevice{"odd", "Старое", Kind::iphone, false, {}}, start);
    QVERIFY(put(book(), R"({"devices":[{"id":"x","name":"Чужой","kind":"toaster"}],"history":[]})"));
    send.save();
    QCOMPARE(send.book().devices.size(), 3);
    // Live devices come first with their live name. Remembered ones that are not live follow in
    // book order, marked "запомнено". The unknown kind "toaster" is shown as a Mac.
    const QList<LMDevice> merged = send.merged({LMDevice{"m1", "Mac mini live", Kind::mac, true, {}}});
    QCOMPARE(merged, (QList<LMDevice>{LMDevice{"m1", "Mac mini live", Kind::mac, true, {}},
                                      LMDevice{"odd", "Старое", Kind::iphone, false, "запомнено"},
                                      LMDevice{"x", "Чужой", Kind::mac, false, "запомнено"}}));
    // No date keeps the last one and takes the new name.
    send.remember(LMDevice{"odd", "Новое", Kind::iphone, true, {}}, std::nullopt);
    QCOMPARE(send.lastSent("odd"), std::optional<QDateTime>(start));
    // The new name goes into the existing entry, so "odd" stays at index 1 and is not appended as
    // a duplicate.
    QCOMPARE(send.book().devices[1].name, QString("Новое"));
    QCOMPARE(send.lastSent("nobody"), std::nullopt);
}

// `history` is what the book recorded, `available` what the project offers and `kest` what the
// installer's own history lists for the device. An empty `available` or `kest` stands for no such
// version.
void TestSend::verdicts_data() {
    QTest::addColumn<QList<LMSendRecord>>("history");
    QTest::addColumn<QString>("available");
    QTest::addColumn<QString>("kest");
    QTest::addColumn<LMDevice>("device");
    QTest::addColumn<LMSend::Verdict>("verdict");

    using V = LMSend::Verdict;
    // Defaults to a successful install on "p1", the id of `phone`. The version also forms the
    // record id, so two records in a row need different versions to differ.
    const auto r = [](QString version, QString method = "device", bool ok = true, QString device = "p1") {
        return sent("r" + version, "app", method, device, version, ok);
    };
    QTest::newRow("nothing installed") << QList<LMSendRecord>{} << "2"
                                       << "" << phone << V::install();
    QTest::newRow("same text") << QList<LMSendRecord>{r("2")} << "2"
                               << "" << phone << V::same("2");
    // Versions are compared for being the same, not for their order: 3 installed against 2 offered
    // is still an update from 3 to 2.
    QTest::newRow("newer installed still updates") << QList<LMSendRecord>{r("3")} << "2"
                                                   << "" << phone << V::update("3", "2");
    // With nothing on offer there is nothing to update to, so the installed version is reported as
    // current.
    QTest::newRow("no available version") << QList<LMSendRecord>{r("3")} << ""
                                          << "" << phone << V::same("3");
    // The failed 3 is passed over and the installer's 1 is used instead, giving an update from 1
    // to 2.
    QTest::newRow("failed install does not count") << QList<LMSendRecord>{r("3", "device", false)} << "2"
                                                   << "1" << phone << V::update("1", "2");
    QTest::newRow("other method ignored") << QList<LMSendRecord>{r("3", "link")} << "2"
                                          << "" << phone << V::install();
    // The latest install has no version. The older "2" is not used in its place, because it no
    // longer describes the device, so the installer's 1 decides. Using the 2 would wrongly give
    // "same".
    QTest::newRow("empty version: phone falls back to the installer")
        << QList<LMSendRecord>{r("2"), r("")} << "2"
        << "1" << phone << V::update("1", "2");
    // The same history on a Mac ends as not installed, even though the installer's file lists
    // version 1 for it: that fallback is not applied to Macs.
    QTest::newRow("empty version: a Mac has none")
        << QList<LMSendRecord>{r("2", "device", true, "m1"), r("", "device", true, "m1")} << "2"
        << "1" << mac << V::install();
}

void TestSend::verdicts() {
    QFETCH(QList<LMSendRecord>, history);
    QFETCH(QString, available);
    QFETCH(QString, kest);
    QFETCH(LMDevice, device);
    QFETCH(LMSend::Verdict, verdict);

    LMSend send;
    for (const LMSendRecord& record : history)
        send.note(record, std::nullopt);
    // A phone's offered version comes from this file and a Mac's from build.sh below. The name
    // "Моё" is the link between the two installer files: the history lists apps by name, not by
    // project.
    QVERIFY(put(kestrin("готовность.json"),
                R"({"проекты":{"app":{"имя":"Моё","android":{"версия":")" + available.toUtf8() + "\"}}}}"));
    if (!kest.isEmpty())
        QVERIFY(put(kestrin("история.json"), R"([{"appName":"Моё","deviceId":")" + device.id.toUtf8() +
                                                 R"(","version":")" + kest.toUtf8() + "\"}]"));
    // build.sh outlives the row, as init clears only Library. The row without an available version
    // uses a phone, which is not affected by it; a similar row for a Mac would have to remove the
    // file first.
    if (!available.isEmpty())
        QVERIFY(put(m_home.path() + "/Projects/app/build.sh", "VERSION=" + available.toUtf8() + "\n"));
    QSignalSpy changed(&send, &LMSend::changed);
    send.refresh("app");
    // refresh() finishes later. The project's key appears even when the installer lists no device,
    // so its presence is the sign that reading is done; waiting for a version would hang in the
    // rows without one.
    QTRY_VERIFY_WITH_TIMEOUT(send.kestInstalled().contains("app"), 30'000);
    QCOMPARE(send.verdict("app", device), verdict);
}

void TestSend::macVersion_data() {
    QTest::addColumn<QString>("buildSh");
    QTest::addColumn<QString>("version");

    // A value with $ needs the shell to expand it, so that line is passed over and the search goes
    // on to 1.4.2.
    QTest::newRow("second value, first has $") << "VERSION=\"$BASE\"\nVERSION='1.4.2'\n"
                                               << "1.4.2";
    QTest::newRow("indented does not count") << "  VERSION=1.0\n"
                                             << "";
    // Blanks are trimmed inside the quotes as well as around them: ` "2.0 " ` becomes 2.0.
    QTest::newRow("quotes and blanks trimmed") << "VERSION= \"2.0 \" \n"
                                               << "2.0";
    QTest::newRow("none") << "#!/bin/sh\nNAME=x\n"
                          << "";
}

// value_or makes "no version" and "empty version" look the same, so these rows do not tell the two
// apart.
void TestSend::macVersion() {
    QFETCH(QString, buildSh);
    QFETCH(QString, version);
    QCOMPARE(LMSend::macVersion(buildSh).value_or(QString()), version);
}

void TestSend::kestHistory_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("installed");

    // The newer entry stands first, so the date decides and not the position.
    QTest::newRow("later date wins") << QByteArray(
                                            R"([{"appName":"A","deviceId":"d","version":"2","date":"2026-02"},
                         {"appName":"A","deviceId":"d","version":"1","date":"2026-01"}])")
                                     << "2";
    QTest::newRow("equal dates: further down wins")
        << QByteArray(R"([{"appName":"A","deviceId":"d","version":"1","date":"x"},
                         {"appName":"A","deviceId":"d","version":"2","date":"x"}])")
        << "2";
    // Any text in "date" counts as dated, even "x". An entry without one loses to it although it
    // stands further down.
    QTest::newRow("undated never replaces dated")
        << QByteArray(
               R"([{"appName":"A","deviceId":"d","version":"1","date":"x"},{"appName":"A","deviceId":"d","version":"2"}])")
        << "1";
    QTest::newRow("build in parentheses")
        << QByteArray(R"([{"appName":"A","deviceId":"d","version":"1","build":"7"}])") << "1 (7)";
    QTest::newRow("empty build") << QByteArray(R"([{"appName":"A","deviceId":"d","version":"1","build":""}])")
                                 << "1";
    QTest::newRow("another app") << QByteArray(R"([{"appName":"B","deviceId":"d","version":"1"}])") << "";
    // A record with a wrongly typed field is skipped alone and its neighbours still count, unlike
    // an element that is no object at all.
    QTest::newRow("wrong types skipped") << QByteArray(R"([{"appName":"A","deviceId":5,"version":"1"},
                                                           {"appName":"A","deviceId":"d","version":"4"}])")
                                         << "4";
    // A history with anything but records in it is no history.
    QTest::newRow("an element that is no object")
        << QByteArray(R"([{"appName":"A","deviceId":"d","version":"4"},3])") << "";
    QTest::newRow("a null element") << QByteArray(R"([null,{"appName":"A","deviceId":"d","version":"4"}])")
                                    << "";
}

// value("d") is empty when the device has no entry, so an empty expectation means that nothing was
// found for it.
void TestSend::kestHistory() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, installed);
    QCOMPARE(LMSend::parseKestHistory(bytes, "A").value("d"), installed);
}

// Goes from no version to a full one in the same folder. A Mac's text is the VERSION line plus the
// number of commits in parentheses, while a phone's is taken from the installer's file as it
// stands.
void TestSend::readsVersions() {
    const QString folder = m_home.path() + "/Projects/app";
    QVERIFY(put(folder + "/build.sh", "#!/bin/sh\n"));
    // No version line and no git history: present, empty.
    QCOMPARE(LMSend::readVersions("app"), (LMVersions{{Kind::mac, ""}}));
    QVERIFY(put(folder + "/build.sh", "VERSION=\"1.2\"\n"));
    // Identity and signing are given with each call, so a commit works in the temporary home,
    // where git has no configuration of its own.
    const auto git = [&](QStringList args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start("/usr/bin/git",
                QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"} +
                    args);
        return p.waitForFinished() && p.exitCode() == 0;
    };
    // The second commit changes no file and would be refused without --allow-empty. It raises the
    // count to 2, which gives "1.2 (2)".
    QVERIFY(git({"init", "-q"}) && git({"add", "."}) && git({"commit", "-qm", "one"}) &&
            git({"commit", "-q", "--allow-empty", "-m", "two"}));
    // The raw string needs its own delimiter because `(24)"` contains `)"`, which would end a
    // plain one. The empty Android version leads to no entry, whereas an empty Mac version was
    // kept above.
    QVERIFY(put(kestrin("готовность.json"),
                R"j({"проекты":{"app":{"ios":{"версия":"1.1 (24)"},"android":{"версия":""}}}})j"));
    QCOMPARE(LMSend::readVersions("app"), (LMVersions{{Kind::mac, "1.2 (2)"}, {Kind::iphone, "1.1 (24)"}}));
}

// attach() makes a finished install leave a record without the test calling note(). The installer
// files are written first, since the phone's part depends on reading them.
void TestSend::installHook() {
    QVERIFY(put(kestrin("готовность.json"), R"({"проекты":{"app":{"имя":"App"}}})"));
    QVERIFY(put(kestrin("история.json"), R"([{"appName":"App","deviceId":"p1","version":"5"}])"));
    LMElsewhere elsewhere;
    LMSend send;
    send.attach(elsewhere);
    // Nobody can be asked here, so every install ends at its approval, as a refused one.
    OwnerAuth::setPrompt({});
    // A job refused before it ran leaves nothing.
    elsewhere.install("app", "App", LMDevice{"../bad", "x", Kind::iphone, true, {}}, false, "x");
    // Lets queued events arrive before the check; without this an empty history could merely mean
    // that it was looked at too early.
    QCoreApplication::processEvents();
    QVERIFY(send.book().history.isEmpty());

    // A Mac: recorded, nothing re-read.
    elsewhere.install("app", "App", mac, false, "x");
    QTRY_COMPARE_WITH_TIMEOUT(send.book().history.size(), 1, 30'000);
    const LMSendRecord record = send.book().history.first();
    QCOMPARE(record.method, QString("device"));
    QCOMPARE(record.target, QString("Mac mini"));
    QCOMPARE(record.deviceId, std::optional<QString>("m1"));
    // A failed install is recorded too, with its reason in `result`, and it still counts as the
    // last time the device was sent to.
    QCOMPARE(record.ok, false);
    QVERIFY(record.result.startsWith("Без входа владельца не ставлю"));
    QCOMPARE(record.date, start);
    QCOMPARE(send.lastSent("m1"), std::optional<QDateTime>(start));
    QVERIFY(LMSendBook::decode(contents(book())));
    // Gives a wrongly started re-read the chance to show itself before its absence is checked.
    QCoreApplication::processEvents();
    QVERIFY(!send.kestInstalled().contains("app"));

    // A phone's end re-reads what the installer put there.
    elsewhere.install("app", "App", phone, false, "x");
    QTRY_COMPARE_WITH_TIMEOUT(send.book().history.size(), 2, 30'000);
    // The version 5 comes from the history file written at the top, not from the install, which
    // was refused.
    QTRY_COMPARE_WITH_TIMEOUT(send.kestInstalled().value("app").value("p1"), QString("5"), 30'000);
}

// demo() redirects LMSend::file() to a temporary file, so later notes land there. The real book is
// compared byte for byte after such a note.
void TestSend::demoStaysOutOfTheRealBook() {
    LMSend send;
    send.note(sent("real", "p", "link", std::nullopt, ""), std::nullopt);
    const QByteArray real = contents(book());
    send.demo("app", "Приложение");
    LMElsewhere elsewhere;
    elsewhere.demo("app");
    send.note(sent("after", "app", "link", std::nullopt, ""), std::nullopt);
    QCOMPARE(contents(book()), real);
    QCOMPARE(LMSend::file(), Paths::temporary() + "/lm-send-demo.json");
    QCOMPARE(LMSendBook::decode(contents(LMSend::file())), send.book());
    using V = LMSend::Verdict;
    // The demo's live devices and one remembered device make four rows, which between them show
    // the install, same and update verdicts.
    const QList<LMDevice> rows = send.merged(elsewhere.devices());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.last().detail, QString("запомнено"));
    QCOMPARE(send.verdict("app", rows[0]), V::install());
    QCOMPARE(send.verdict("app", rows[1]), V::same("1.1.0 (24)"));
    QCOMPARE(send.verdict("app", rows[2]), V::update("1.0.0 (20)", "1.1.0 (24)"));
    QCOMPARE(send.verdict("app", rows[3]), V::install());
    // Includes the "after" note from above, which was made for the same project; the other three
    // come from the demo.
    QCOMPARE(send.history("app").size(), 4);
    QCOMPARE(send.status().value("app").links.size(), 1);
}

// The temporary home holds no installer. The code is 127, the one a shell uses for a command it
// cannot find, and the text is ready to be shown to the user.
void TestSend::kestWithoutInstaller() {
    const auto [code, text] = LMSend::kest({"devices"});
    QCOMPARE(code, 127);
    QCOMPARE(text, QString("Кестрин не установлен (~/Projects/kestrin)"));
}

// The waits need an event loop but no display, so a core application is enough. The moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSend)
#include "TestSend.moc"
