// What the other apps' files and output become: Macs from the node list, known and live phones, their
// merged order, readiness per kind and age texts.
#include "kit/devices/Elsewhere.h"

#include <QTest>

// Feeds literal JSON and text to the LMElsewhere functions and compares complete results, so a
// device that is missing, extra or out of place fails its row. A slot ending in _data fills the
// table that the slot named without that ending fetches by column name; merge alone builds its
// input in place. Ages come out exact because the node rows are written relative to a fixed now
// that is also handed to the parser. The metatype declarations let these types, and lists of them,
// travel through the test tables.
Q_DECLARE_METATYPE(LMDevice)
Q_DECLARE_METATYPE(LMReady)

namespace {

using Kind = LMDevice::Kind;
// Milliseconds, as the offsets in the rows show: now - 90'000 is 90 s earlier.
constexpr qint64 now = 1'700'000'000'000;

// Fills the fields by position, so a change in the field order of LMDevice has to be followed here
// and in phone().
LMDevice mac(QString id, QString name, bool online, QString detail) {
    return {std::move(id), std::move(name), Kind::mac, online, std::move(detail)};
}

// Takes the kind because both phone kinds are expected below; rows that expect no facts leave the
// detail out.
LMDevice phone(QString id, QString name, Kind kind, bool online, QString detail = {}) {
    return {std::move(id), std::move(name), kind, online, std::move(detail)};
}

// A node list whose first element is the answering Mac.
QByteArray nodeList(const QByteArray& others) {
    // Pastes others in as raw text, so a row may pass several elements joined by commas, or a bare
    // 7 or null. With nothing to add, the comma is left out too, as a trailing one would make the
    // JSON invalid.
    return "[{\"id\":\"self\",\"name\":\"This\",\"seen\":" + QByteArray::number(now) + "}" +
           (others.isEmpty() ? QByteArray() : "," + others) + "]";
}

} // namespace

class TestElsewhereParsers : public QObject {
    Q_OBJECT

private slots:
    void nodes_data();
    void nodes();
    void known_data();
    void known();
    void live_data();
    void live();
    void merge();
    void readiness_data();
    void readiness();
    void ago_data();
    void ago();
    void safeIds_data();
    void safeIds();
};

// The element with the id "self" appears in none of the expected lists: parseNodes uses the first
// place in the array, not the id, to know the answering Mac.
void TestElsewhereParsers::nodes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<LMDevice>>("macs");

    const QByteArray seenNow = QByteArray::number(now);
    // A valid object at the top level gives an empty list, just as an array without other Macs
    // does.
    QTest::newRow("not an array") << QByteArray("{\"id\":\"x\"}") << QList<LMDevice>{};
    QTest::newRow("only the answering Mac") << nodeList({}) << QList<LMDevice>{};
    QTest::newRow("no seen: offline, no last-seen part")
        << nodeList("{\"id\":\"m1\",\"name\":\"Air\"}") << QList<LMDevice>{mac("m1", "Air", false, {})};
    // At 89'999 ms the Mac still counts as online, and an online Mac gets no last-seen part.
    // Without a name the id takes its place.
    QTest::newRow("seen just under 90 s ago")
        << nodeList("{\"id\":\"m1\",\"seen\":" + QByteArray::number(now - 89'999) + "}")
        << QList<LMDevice>{mac("m1", "m1", true, {})};
    // The limit itself is already offline: 90'000 / 60'000 is 1.5, cut to 1 whole minute.
    QTest::newRow("seen 90 s ago") << nodeList("{\"id\":\"m1\",\"seen\":" + QByteArray::number(now - 90'000) +
                                               "}")
                                   << QList<LMDevice>{mac("m1", "m1", false, "был 1 мин назад")};
    // The detail runs disk, doing, last seen. 123.9 is cut to 123 rather than rounded, the first
    // entry of doing is used alone, and 3 * 3600'000 ms is 180 minutes, so 3 hours.
    QTest::newRow("parts in order")
        << nodeList("{\"id\":\"m1\",\"diskFreeGB\":123.9,\"doing\":[\"сборка\",\"x\"],\"seen\":" +
                    QByteArray::number(now - 3 * 3600'000) + "}")
        << QList<LMDevice>{mac("m1", "m1", false, "свободно 123 ГБ · сборка · был 3 ч назад")};
    // Zero and negative space give no disk part. One number inside doing discards the whole list,
    // even though its first entry "x" is a usable text.
    QTest::newRow("no disk, empty or mixed doing")
        << nodeList("{\"id\":\"a\",\"diskFreeGB\":0,\"doing\":[],\"seen\":" + seenNow +
                    "},{\"id\":\"b\",\"diskFreeGB\":-4,\"doing\":[\"x\",1],\"seen\":" + seenNow + "}")
        << QList<LMDevice>{mac("a", "a", true, {}), mac("b", "b", true, {})};
    // A bad id costs one entry, while a bad name costs nothing but the name: the 3 is replaced by
    // the id "ok".
    QTest::newRow("entries without a text id are skipped, the rest stands")
        << nodeList("{\"id\":5},{\"name\":\"no id\"},{\"id\":\"ok\",\"name\":3}")
        << QList<LMDevice>{mac("ok", "ok", false, {})};
    // A list of nodes with anything but objects in it is no list of nodes.
    QTest::newRow("an element that is no object")
        << nodeList("{\"id\":\"a\"},7,{\"id\":\"ok\"}") << QList<LMDevice>{};
    // The valid object in front of the null is lost as well, so the elements must be checked
    // before a partial list is returned.
    QTest::newRow("a null element") << nodeList("{\"id\":\"ok\"},null") << QList<LMDevice>{};
    // The first element is checked like the others, although it would be left out of the result
    // anyway.
    QTest::newRow("the answering Mac no object") << QByteArray("[1,{\"id\":\"ok\"}]") << QList<LMDevice>{};
    // The \\n reaches the parser as a JSON escape and becomes a real line break inside the id. The
    // other rejected ids hold a slash, begin with a dash, are two dots or are empty; the entry
    // after them still comes through.
    QTest::newRow("ids that could name another path are skipped")
        << nodeList(
               "{\"id\":\"../"
               "x\"},{\"id\":\"-rf\"},{\"id\":\"..\"},{\"id\":\"\"},{\"id\":\"a\\nb\"},{\"id\":\"fine\"}")
        << QList<LMDevice>{mac("fine", "fine", false, {})};
    // 1e300 does not fit into 64 bits, and converting such a double directly is undefined in C++.
    // The expected number is the largest qint64, so the value has to be limited before the
    // conversion.
    QTest::newRow("huge free space") << nodeList("{\"id\":\"m\",\"diskFreeGB\":1e300}")
                                     << QList<LMDevice>{
                                            mac("m", "m", false, "свободно 9223372036854775807 ГБ")};
}

void TestElsewhereParsers::nodes() {
    QFETCH(QByteArray, body);
    QFETCH(QList<LMDevice>, macs);
    QCOMPARE(LMElsewhere::parseNodes(body, now), macs);
}

// Phones from this list are expected offline throughout: the file tells which phones exist, not
// whether they are there now.
void TestElsewhereParsers::known_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<LMDevice>>("phones");

    QTest::newRow("not an array") << QByteArray("{}") << QList<LMDevice>{};
    // The second entry shows the fallbacks: no name gives the id, no kind gives iPhone, and an
    // empty model leaves no stray separator before the system.
    QTest::newRow("fields")
        << QByteArray(
               R"([{"device":{"id":"a1","name":"Pixel","kind":"android","model":"Pixel 9","os":"Android 16"}},
                         {"device":{"id":"i1","model":"","os":"iOS 27"}}])")
        << QList<LMDevice>{phone("a1", "Pixel", Kind::android, false, "Pixel 9 · Android 16"),
                           phone("i1", "i1", Kind::iphone, false, "iOS 27")};
    // Just the boolean true marks an emulator; the text "true" on "k" does not. The kind is
    // matched by exact case, so "ANDROID" falls back to iPhone. An id beside the device object, or
    // one that is a number, does not count.
    QTest::newRow("emulators and malformed entries are skipped")
        << QByteArray(R"([{"device":{"id":"e","emulator":true}},{"device":"x"},{"id":"top"},
                         {"device":{"id":1}},{"device":{"id":"k","kind":"ANDROID","emulator":"true"}}])")
        << QList<LMDevice>{phone("k", "k", Kind::iphone, false)};
    // As with the nodes, one wrong element empties the whole result, including the valid entries
    // on both sides of it.
    QTest::newRow("an element that is no object")
        << QByteArray(R"([{"device":{"id":"a1"}},"a2",{"device":{"id":"a3"}}])") << QList<LMDevice>{};
    QTest::newRow("a list element") << QByteArray(R"([[],{"device":{"id":"a1"}}])") << QList<LMDevice>{};
}

void TestElsewhereParsers::known() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<LMDevice>, phones);
    QCOMPARE(LMElsewhere::parseKnown(bytes), phones);
}

// A line reads as kind, name and facts, split at the middle dots, with the id in brackets at its
// very end.
void TestElsewhereParsers::live_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<LMDevice>>("phones");

    // Blanks before the text and empty lines are tolerated. The pieces after the name are joined
    // again with the same separator to form the detail.
    QTest::newRow("phone with facts")
        << "\t iPhone · Аня · iOS 27 · Wi-Fi [00008-AB]\n\n"
        << QList<LMDevice>{phone("00008-AB", "Аня", Kind::iphone, true, "iOS 27 · Wi-Fi")};
    // The first piece decides the kind even with a version in it, and that version does not move
    // into the detail.
    QTest::newRow("android, two pieces")
        << "Android 16 · Pixel [px]" << QList<LMDevice>{phone("px", "Pixel", Kind::android, true)};
    // Searching for the opening bracket from the end keeps "[old]" as part of the name.
    QTest::newRow("last bracket pair holds the id")
        << "iPhone · Мой [old] · x [new]"
        << QList<LMDevice>{phone("new", "Мой [old]", Kind::iphone, true, "x")};
    QTest::newRow("no separator") << "iPhone Мой [id]" << QList<LMDevice>{};
    // The blank after the bracket makes the line unusable: space is forgiven at the start of a
    // line but not at its end.
    QTest::newRow("no final bracket") << "iPhone · Мой [id] " << QList<LMDevice>{};
    QTest::newRow("no opening bracket") << "iPhone · Мой id]" << QList<LMDevice>{};
    QTest::newRow("empty id") << "iPhone · Мой []" << QList<LMDevice>{};
    // An id that begins with a dash is refused here as in the node list.
    QTest::newRow("id of an option") << "iPhone · Мой [--all]" << QList<LMDevice>{};
}

void TestElsewhereParsers::live() {
    QFETCH(QString, text);
    QFETCH(QList<LMDevice>, phones);
    QCOMPARE(LMElsewhere::parseLive(text), phones);
}

// For "k1", found in both lists, the name and kind come from the known entry and the online state
// and detail from the live one. "k2" is not live and stays offline with its old detail. "l1" is
// dropped because it is unknown and its name begins with the word for emulator.
void TestElsewhereParsers::merge() {
    const QList<LMDevice> known{phone("k1", "zeta", Kind::android, false, "Pixel · 16"),
                                phone("k2", "Beta", Kind::iphone, false, "old")};
    const QList<LMDevice> live{
        phone("k1", "live name", Kind::iphone, true, "live detail"),
        phone("l1", "Эмулятор Pixel", Kind::android, true), phone("l2", "alpha", Kind::iphone, true),
        phone("l3", "Alpha", Kind::iphone, true), phone("l4", "alpha", Kind::android, true, "second")};
    // Online first; within a group plain code order (capitals first); equal names keep their order.
    const QList<LMDevice> expected{phone("l3", "Alpha", Kind::iphone, true),
                                   phone("l2", "alpha", Kind::iphone, true),
                                   phone("l4", "alpha", Kind::android, true, "second"),
                                   phone("k1", "zeta", Kind::android, true, "live detail"),
                                   phone("k2", "Beta", Kind::iphone, false, "old")};
    // "A" has a lower code than "a", so "Alpha" precedes both "alpha" entries, and "l2" stays
    // before "l4" as in the live list. "Beta" would sort before "zeta" but is offline, so it comes
    // last.
    QCOMPARE(LMElsewhere::mergePhones(known, live), expected);
    // A known id keeps an emulator-named live phone.
    const QList<LMDevice> kept = LMElsewhere::mergePhones({phone("l1", "Лаб", Kind::android, false)}, live);
    // Looks for this one phone, since the other live phones are in the merged list too. The known
    // name "Лаб" replaces the emulator name.
    QVERIFY(kept.contains(phone("l1", "Лаб", Kind::android, true)));
}

// One column per phone kind, because a single parse answers for both.
void TestElsewhereParsers::readiness_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<LMReady>("iphone");
    QTest::addColumn<LMReady>("android");

    // In these rows the first flag is set when the kind has an entry that is not ready, the second
    // when there is no such entry at all.
    const LMReady unknown{"Кестрин не знает этот проект", false, true};
    QTest::newRow("not JSON") << QByteArray("{") << unknown << unknown;
    QTest::newRow("project absent") << QByteArray(R"({"проекты":{"other":{}}})") << unknown << unknown;
    QTest::newRow("project not an object") << QByteArray(R"({"проекты":{"p":[1]}})") << unknown << unknown;
    // A text where the ios object should be counts as no iPhone version. Android has its object,
    // so its text is passed on, and the missing state means not ready.
    QTest::newRow("no ios, android without state")
        << QByteArray(R"({"проекты":{"p":{"ios":"x","android":{"текст":"сборки нет"}}}})")
        << LMReady{"Нет версии для iPhone", false, true} << LMReady{"сборки нет", true, false};
    // The state "готово" clears both flags; another state sets the first. A number in place of the
    // text gives an empty text, not a missing entry.
    QTest::newRow("ready and other states")
        << QByteArray(R"({"проекты":{"p":{"ios":{"текст":"готово к установке","состояние":"готово"},
                                          "android":{"текст":5,"состояние":"собирается"}}}})")
        << LMReady{"готово к установке", false, false} << LMReady{"", true, false};
}

void TestElsewhereParsers::readiness() {
    QFETCH(QByteArray, bytes);
    QFETCH(LMReady, iphone);
    QFETCH(LMReady, android);
    const LMReadiness ready = LMElsewhere::parseReadiness(bytes, QStringLiteral("p"));
    // Both kinds must be present even for broken input, so callers can look up either one.
    QCOMPARE(ready.size(), 2);
    QCOMPARE(ready.value(Kind::iphone), iphone);
    QCOMPARE(ready.value(Kind::android), android);
}

// The column is a double so that the last row can hold an age far beyond 64 bits.
void TestElsewhereParsers::ago_data() {
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("text");

    // Ages below a minute, and negative ones from a clock running ahead, are raised to 1 minute.
    QTest::newRow("0") << 0.0 << "1 мин назад";
    QTest::newRow("negative") << -5e6 << "1 мин назад";
    QTest::newRow("90 s") << 90'000.0 << "1 мин назад";
    QTest::newRow("59 min") << 59 * 60'000.0 << "59 мин назад";
    QTest::newRow("60 min") << 60 * 60'000.0 << "1 ч назад";
    // 2879 / 60 is 47.98, cut to 47: hours go on until 48 are full. One minute more gives 2880 /
    // 1440, exactly 2 days.
    QTest::newRow("2879 min") << 2879 * 60'000.0 << "47 ч назад";
    QTest::newRow("48 h") << 2880 * 60'000.0 << "2 дн назад";
    // The limit is applied to the count of minutes, before the division by the 1440 minutes of a
    // day.
    QTest::newRow("beyond 64 bits") << 1e300
                                    << QString::number(std::numeric_limits<qint64>::max() / 1440) +
                                           " дн назад";
}

void TestElsewhereParsers::ago() {
    QFETCH(double, ms);
    QFETCH(QString, text);
    QCOMPARE(LMElsewhere::ago(ms), text);
}

// Dots and dashes are refused by position, not as characters: "my-app.2" passes, while "." and
// ".." as the whole id and a dash in front do not. Letters outside ASCII pass; control characters,
// 0x7f among them, do not.
void TestElsewhereParsers::safeIds_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << "my-app.2" << true;
    QTest::newRow("cyrillic") << "Кестрин" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("option") << "-x" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("delete") << "a\x7f" << false;
}

void TestElsewhereParsers::safeIds() {
    QFETCH(QString, id);
    QFETCH(bool, safe);
    QCOMPARE(LMElsewhere::safeId(id), safe);
}

// Needs no display, as nothing here opens a window. The moc include below it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestElsewhereParsers)
#include "TestElsewhereParsers.moc"
