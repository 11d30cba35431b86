/*
 * Checks how menu bar settings, icon records and hidden lists pass between JSON files and C++
 * values, and how the code decides which icons are hidden. Most file cases write raw bytes or JSON
 * to the path that LMMenuBar names inside a fresh temporary folder and then read them back through
 * the tested call, so they share no state. Table cases come in pairs: a slot ending in _data fills
 * the rows, and Qt Test runs the slot of the same name once per row. The home case is different
 * because it changes the environment of the whole process and has to put it back.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Paths.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

using Settings = LMMenuBarSettings;
using Record = LMMenuBarIconRecord;

// Fills the ten members that are written in any case and leaves why and group unset. The key list
// in recordWrite and the first row of recordRead_data depend on that, so a new default here
// changes what they test.
Record sampleRecord(const QString& bundle) {
    Record r;
    r.bundle = bundle;
    r.name = QStringLiteral("Вардел");
    r.nameEn = QStringLiteral("Wardel");
    r.symbol = QStringLiteral("eye.fill");
    r.dot = QStringLiteral("green");
    r.text = QStringLiteral("3/4");
    r.pid = 4242;
    r.app = QStringLiteral("/Applications/Вардел.app");
    // A quarter is exact in binary, so the value survives the trip through JSON and still compares
    // equal.
    r.updated = 1766150000.25;
    r.canHide = true;
    return r;
}

QJsonObject sampleJson() {
    return sampleRecord(QStringLiteral("app.delmar.wardel")).toJson();
}

// Works on its own copy, so one base object can serve many rows. Undefined takes the key out,
// while Null stays in the object as an explicit null; the record rows need both cases apart.
QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return o;
}

// Sends raw bytes through a real file, as the settings are read in use. If the file can't be
// written, the result carries a hidden entry that no row expects; plain defaults would let the
// broken-input rows pass without having read anything.
Settings settingsOf(const QByteArray& json) {
    QTemporaryDir dir;
    if (!writeFile(LMMenuBar::settingsFile(dir.path()), json)) return Settings{.hidden = {"unwritten"}};
    return LMMenuBar::settings(dir.path());
}

} // namespace

// Qt Test stores column values in QVariant, so these types must be declared to the meta-type
// system, at global scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(LMMenuBarSettings)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMenuBarIcon : public QObject {
    Q_OBJECT

private slots:
    // Settings are read member by member: one of the wrong type falls back to its default and the
    // others keep what the file says. Input that is not a JSON object gives the defaults
    // throughout.
    void settingsRead_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Settings>("expected");
        QTest::newRow("only hidden") << QByteArray(R"({"hidden": ["app.x"]})")
                                     << Settings{.hidden = {"app.x"}};
        // Two members have the wrong type, hotkeys and stripMax, and the five good ones around
        // them must still arrive.
        QTest::newRow("hotkeys a list, stripMax a text")
            << QByteArray(R"({"hotkeys": ["a"], "stripMax": "5", "order": ["b", "a"], "pinned": ["c"],)"
                          R"( "stripOff": ["d"], "sensors": ["cpu"], "hidden": ["e"]})")
            << Settings{.hidden = {"e"},
                        .pinned = QStringList{"c"},
                        .order = {"b", "a"},
                        .stripOff = {"d"},
                        .sensors = QStringList{"cpu"}};
        // A list is taken whole or not at all. The 1 makes hidden empty instead of leaving just
        // "a", and order is read all the same.
        QTest::newRow("a list holding a number")
            << QByteArray(R"({"hidden": ["a", 1], "order": ["o"]})") << Settings{.order = {"o"}};
        // The same rule for the hotkey map: "a" is lost together with the bad "b", and stripMax
        // still reads as 3.
        QTest::newRow("hotkeys with a value not a text")
            << QByteArray(R"({"hotkeys": {"a": "⌥A", "b": 2}, "stripMax": 3})") << Settings{.stripMax = 3};
        // JSON has a single number type, so 4.0 is accepted as the integer 4. The null for
        // stripOff counts as its default, an empty list.
        QTest::newRow("hotkeys and a whole stripMax written with a fraction")
            << QByteArray(R"({"hotkeys": {"app.a": "⌃⌥A"}, "stripMax": 4.0, "stripOff": null})")
            << Settings{.hotkeys = {{"app.a", "⌃⌥A"}}, .stripMax = 4};
        // 4.5 is dropped, neither rounded nor cut to 4.
        QTest::newRow("a fraction is no integer") << QByteArray(R"({"stripMax": 4.5})") << Settings{};
        // An empty pinned list is a choice and differs from an absent one, which isHidden answers
        // from the default list. Null means absent, as sensors shows.
        QTest::newRow("an empty pinned list is chosen")
            << QByteArray(R"({"pinned": [], "sensors": null})") << Settings{.pinned = QStringList{}};
        QTest::newRow("an array") << QByteArray(R"(["hidden"])") << Settings{};
        // The closing brace is missing, so the list is lost although it is complete in itself.
        QTest::newRow("not JSON") << QByteArray(R"({"hidden": ["a"])") << Settings{};
        QTest::newRow("empty") << QByteArray() << Settings{};
    }
    void settingsRead() {
        QFETCH(QByteArray, json);
        QFETCH(Settings, expected);
        QCOMPARE(settingsOf(json), expected);
    }

    void settingsMissing() {
        QTemporaryDir dir;
        QCOMPARE(LMMenuBar::settings(dir.path()), Settings{});
    }

    // Absent members stay absent, an empty list stays a list.
    void settingsWrite_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("defaults") << Settings{} << QStringList{"hidden", "hotkeys", "order", "stripOff"};
        QTest::newRow("empty pinned") << Settings{.pinned = QStringList{}}
                                      << QStringList{"hidden", "hotkeys", "order", "pinned", "stripOff"};
        // These values go by the order of the struct's fields: hidden, pinned, order, hotkeys,
        // stripOff, sensors, stripMax. Moving a field changes what this row means. The sensors
        // list is empty but set, so its key is expected.
        QTest::newRow("all") << Settings{{"h"}, QStringList{"p"}, {"o"}, {{"a", "⌥A"}},
                                         {"s"}, QStringList{},    1}
                             << QStringList{"hidden",  "hotkeys",  "order",   "pinned",
                                            "sensors", "stripMax", "stripOff"};
    }
    void settingsWrite() {
        QFETCH(Settings, settings);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        LMMenuBar::writeJSON(settings.toJson(), LMMenuBar::settingsFile(dir.path()));
        // The file is parsed here without LMMenuBar::settings, since a reader that fills in
        // defaults would hide a missing or surplus key.
        const QJsonObject written =
            QJsonDocument::fromJson(readFile(LMMenuBar::settingsFile(dir.path()))).object();
        // QJsonObject returns its keys sorted, so the expected lists must be alphabetical.
        QCOMPARE(written.keys(), keys);
        QCOMPARE(LMMenuBar::settings(dir.path()), settings);
    }

    // A record is stricter than the settings: one missing or mistyped member rejects it whole. The
    // exceptions are why and group, which may be absent, yet a value of the wrong type there
    // rejects the record too.
    void recordRead_data() {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<std::optional<QString>>("why");
        const QJsonObject base = sampleJson();
        QTest::newRow("without why and group") << base << true << std::optional<QString>();
        // Null in an optional member reads as absent, whereas null in name further down makes the
        // record unreadable.
        QTest::newRow("why null") << with(base, "why", QJsonValue::Null) << true << std::optional<QString>();
        QTest::newRow("why a text") << with(base, "why", "занят") << true << std::optional<QString>("занят");
        QTest::newRow("why a number") << with(base, "why", 1) << false << std::optional<QString>();
        QTest::newRow("group a list")
            << with(base, "group", QJsonArray{}) << false << std::optional<QString>();
        QTest::newRow("without canHide")
            << with(base, "canHide", QJsonValue::Undefined) << false << std::optional<QString>();
        // A number is not taken for a truth value, not even 1.
        QTest::newRow("canHide a number") << with(base, "canHide", 1) << false << std::optional<QString>();
        QTest::newRow("without text")
            << with(base, "text", QJsonValue::Undefined) << false << std::optional<QString>();
        QTest::newRow("name null") << with(base, "name", QJsonValue::Null) << false
                                   << std::optional<QString>();
        QTest::newRow("pid a text") << with(base, "pid", "4242") << false << std::optional<QString>();
        // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. It must be refused,
        // not wrapped round to a negative process number.
        QTest::newRow("pid beyond 32 bits")
            << with(base, "pid", 2147483648.0) << false << std::optional<QString>();
        QTest::newRow("pid with a fraction") << with(base, "pid", 1.5) << false << std::optional<QString>();
        // The time may come without a fraction, as 5 does here; a text holding the same digit is
        // refused.
        QTest::newRow("updated a whole number")
            << with(base, "updated", 5) << true << std::optional<QString>();
        QTest::newRow("updated a text") << with(base, "updated", "5") << false << std::optional<QString>();
    }
    void recordRead() {
        QFETCH(QJsonObject, json);
        QFETCH(bool, readable);
        QFETCH(std::optional<QString>, why);
        const std::optional<Record> record = Record::fromJson(json);
        QCOMPARE(record.has_value(), readable);
        // Rows that expect no record end here, because the lines below look inside the optional.
        if (!record) return;
        QCOMPARE(record->why, why);
        QCOMPARE(record->group, std::nullopt);
        // What reads, writes back as it was read.
        QCOMPARE(Record::fromJson(record->toJson()), record);
    }

    // Unset optional members are left out of the JSON, not written as null, so a bare record has
    // exactly ten keys. Once both are set, they must come back on reading.
    void recordWrite() {
        Record r = sampleRecord(QStringLiteral("app.a"));
        QCOMPARE(r.toJson().keys(), (QStringList{"app", "bundle", "canHide", "dot", "name", "nameEn", "pid",
                                                 "symbol", "text", "updated"}));
        r.why = QStringLiteral("почему");
        r.group = QStringLiteral("g");
        QCOMPARE(r.toJson().value("why"), QJsonValue("почему"));
        QCOMPARE(Record::fromJson(r.toJson()), r);
    }

    void alive() {
        Record r = sampleRecord(QStringLiteral("app.a"));
        // The test's own process certainly runs while it asks, which makes it a dependable
        // positive case.
        r.pid = static_cast<qint32>(::getpid());
        QVERIFY(r.alive());
        // Neither 0 nor -1 names a single process: POSIX kill takes them for a group and for every
        // process it may signal. A check that passed them on could report a dead record as alive.
        r.pid = 0;
        QVERIFY(!r.alive());
        r.pid = -1;
        QVERIFY(!r.alive());
    }

    // The records of a and b in name order; a text file and a broken record are passed over.
    void registered() {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Nothing has been written yet, so a missing folder must give an empty list.
        QCOMPARE(LMMenuBar::registered(root), QList<Record>());
        // b is written before a, so the expected order can't come from the order of writing.
        LMMenuBar::writeJSON(sampleRecord("b").toJson(), LMMenuBar::recordFile(root, "b"));
        LMMenuBar::writeJSON(sampleRecord("a").toJson(), LMMenuBar::recordFile(root, "a"));
        QVERIFY(writeFile(LMMenuBar::iconsDir(root) + "/notes.txt", "{}"));
        // Three entries bear a record's file name without being readable records: c is valid JSON
        // but lacks most members, d is not JSON, and e is a folder.
        QVERIFY(writeFile(LMMenuBar::recordFile(root, "c"), R"({"bundle": "c"})"));
        QVERIFY(writeFile(LMMenuBar::recordFile(root, "d"), "{not json"));
        QVERIFY(QDir().mkpath(LMMenuBar::recordFile(root, "e")));
        QCOMPARE(LMMenuBar::registered(root), (QList<Record>{sampleRecord("a"), sampleRecord("b")}));
    }

    // The hidden file holds a bare list of texts. As with the lists in the settings, one element
    // of another type empties the result.
    void hidden_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a list") << QByteArray(R"(["app.a", "app.b"])") << QStringList{"app.a", "app.b"};
        QTest::newRow("a number inside") << QByteArray(R"(["app.a", 2])") << QStringList{};
        QTest::newRow("an object") << QByteArray(R"({"app.a": true})") << QStringList{};
        QTest::newRow("not JSON") << QByteArray("[") << QStringList{};
    }
    void hidden() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // Asked before the file exists: a missing file and a broken one both read as an empty
        // list.
        QCOMPARE(LMMenuBar::hidden(dir.path()), QStringList());
        QVERIFY(writeFile(LMMenuBar::hiddenFile(dir.path()), json));
        QCOMPARE(LMMenuBar::hidden(dir.path()), expected);
    }

    // A file larger than any hub file of the menu bar reads as broken, without being read whole.
    void largeFileReadsAsBroken() {
        QTemporaryDir dir;
        // Brackets and quotes add four bytes to fileLimit letters, so the file is just over the
        // limit. It is otherwise a valid list with one text, which leaves its size as the reason
        // for the empty result.
        QByteArray json = "[\"" + QByteArray(LMMenuBar::fileLimit, 'a') + "\"]";
        QVERIFY(writeFile(LMMenuBar::hiddenFile(dir.path()), json));
        QCOMPARE(LMMenuBar::hidden(dir.path()), QStringList());
    }

    // The rows go through the rules by precedence. Host apps are shown whatever the lists say;
    // with one icon and the hub app installed, the pinned list decides; otherwise the hidden list
    // does.
    void isHidden_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<bool>("oneIcon");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("hidden");
        // Both host bundles are listed as hidden next to y, so a host that stays shown does so
        // against this list.
        const Settings hub{.hidden = {"app.delmar.os", "app.delmar.korvana", "y"}};
        QTest::newRow("the hub app, listed hidden") << "app.delmar.os" << hub << false << false << false;
        QTest::newRow("the second host, not pinned")
            << "app.delmar.korvana" << Settings{} << true << true << false;
        QTest::newRow("one icon, hub app missing: hidden decides") << "y" << hub << true << false << true;
        // Compare with the later row that has the same empty pinned list: x is shown here because
        // the hub app is missing, and hidden there because it is installed.
        QTest::newRow("one icon, hub app missing: pinned does not count")
            << "x" << Settings{.pinned = QStringList{}} << true << false << false;
        QTest::newRow("one icon: default pinned shown") << "x" << Settings{} << true << true << false;
        QTest::newRow("one icon: not default pinned hidden") << "y" << Settings{} << true << true << true;
        // The user's list replaces the default one instead of adding to it. x is pinned by default
        // but absent from {"y"}, so it is hidden.
        QTest::newRow("one icon: own pinned list wins")
            << "x" << Settings{.pinned = QStringList{"y"}} << true << true << true;
        QTest::newRow("one icon: empty pinned list")
            << "x" << Settings{.pinned = QStringList{}} << true << true << true;
        QTest::newRow("one icon: hidden does not count") << "x" << hub << true << true << false;
        QTest::newRow("no one icon: hidden") << "y" << hub << false << true << true;
        QTest::newRow("no one icon: shown") << "x" << hub << false << true << false;
    }
    void isHidden() {
        QFETCH(QString, bundle);
        QFETCH(Settings, settings);
        QFETCH(bool, oneIcon);
        QFETCH(bool, installed);
        QFETCH(bool, hidden);
        // The last argument is the default pinned list. It holds x, which is why x and y behave
        // differently in rows with plain settings.
        QCOMPARE(LMMenuBar::isHidden(bundle, settings, oneIcon, installed, {"x"}), hidden);
    }

    void hiddenList() {
        // Duplicates and both hosts are put in on purpose. The first call drops the hosts and the
        // pinned x and keeps b and a once each, in order of first appearance, not sorted.
        const QStringList known{"b", "app.delmar.os", "a", "b", "x", "app.delmar.korvana", "a"};
        QCOMPARE(LMMenuBar::hiddenList(known, Settings{}, true, true, {"x"}), (QStringList{"b", "a"}));
        // Without one icon the hidden list decides, but the answer covers known bundles alone: z
        // is hidden yet unknown, and app.delmar.os is a host, so a remains.
        QCOMPARE(
            LMMenuBar::hiddenList(known, Settings{.hidden = {"a", "z", "app.delmar.os"}}, false, true, {}),
            QStringList{"a"});
    }

    void hosts() {
        QCOMPARE(LMMenuBar::hostBundles(), (QStringList{"app.delmar.korvana", "app.delmar.os"}));
        QVERIFY(LMMenuBar::isHost("app.delmar.korvana"));
        QVERIFY(!LMMenuBar::isHost("app.delmar.wardel"));
    }

    // HOME when it says something, else the account's own home folder, read at every use.
    void home() {
        const QByteArray saved = qgetenv("HOME");
        // QCOMPARE and QVERIFY return from the function when they fail. The guard puts HOME back
        // on those paths too, so later code in the process doesn't inherit the temporary folder.
        const auto restore = qScopeGuard([&] { qputenv("HOME", saved); });
        QTemporaryDir dir;
        qputenv("HOME", QFile::encodeName(dir.path()));
        QCOMPARE(LMMenuBar::home(), dir.path());
        // The machine running the test may have the app in the system-wide folder. Before the copy
        // in the temporary home exists, a positive answer is therefore accepted if that folder
        // explains it.
        QVERIFY(!LMMenuBar::hostInstalled() || QFileInfo::exists("/Applications/Delmar OS.app"));
        QVERIFY(QDir().mkpath(dir.filePath("Applications/Delmar OS.app")));
        QVERIFY(LMMenuBar::hostInstalled());
        // An empty HOME and an unset one are separate states of the environment, and both must
        // lead to the account's folder.
        qputenv("HOME", "");
        QCOMPARE(LMMenuBar::home(), Paths::accountHome());
        qunsetenv("HOME");
        QCOMPARE(LMMenuBar::home(), Paths::accountHome());
        // Without this, the two comparisons above would also hold if both sides were empty.
        QVERIFY(!Paths::accountHome().isEmpty());
    }
};

// Starts a QCoreApplication, which needs no display. The class with Q_OBJECT is defined in this
// .cpp, so the generated moc file has to be included after it.
QTEST_GUILESS_MAIN(TestMenuBarIcon)
#include "TestMenuBarIcon.moc"
