/*
 * Feeds hand-written JSON records to the LMMacs functions and checks what comes back: alert events
 * and their order, node cards, the verdict on pmset text, the routes document and the channel
 * report. Several tests are tables, a `_data` function with rows and a function of the same stem
 * that runs once for each row. The event tests fill the value from `inputs()`, call `events` and
 * compare whole lists through `lines` where order and fields matter; with the clock fixed at
 * `kNow`, ages come out exact. The route and channel tests work on real files in temporary folders
 * of their own.
 */
#include "kit/stats/MacsFleet.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Whole milliseconds of this size lie far below 2^53, so a double holds them exactly and rows can
// test a limit to the single millisecond, such as 900000 against 900001 in nodeEvents_data.
constexpr double kNow = 1773144000000.0; // milliseconds
constexpr double kMinute = 60000;

// Parses a literal into a record. A literal that is not an object ends the whole run through
// qFatal, because it would otherwise reach the tested code as an empty record and could let a row
// that expects no events pass.
LMMacs::Record obj(const char* json) {
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json));
    if (!d.isObject()) qFatal("not an object: %s", json);
    return d.object();
}

// Sets the clock and leaves the other fields at their defaults, so a test fills in just the
// sources it is about.
LMMacs::Inputs inputs() {
    LMMacs::Inputs in;
    in.now = kNow;
    return in;
}

// Events as "id level kind t mac n limit text" lines, for comparing whole lists at once.
QStringList lines(const QVector<QJsonObject>& events) {
    QStringList out;
    for (const QJsonObject& e : events) {
        // The key count is checked first because a missing key would otherwise print as an empty
        // text or 0 and pass for a real value. The one-line answer matches no expected list, so
        // the comparison fails and shows the reason.
        if (e.size() != 8) return {QStringLiteral("an event without exactly eight keys")};
        // The time is printed as an offset from kNow, so an event 30 seconds old reads -30000. `n`
        // and `limit` go through toInteger, which gives 0 for a number with a fraction: an
        // unrounded 3.6 would show as 0.
        out.append(QStringList{
            e[QStringLiteral("id")].toString(), e[QStringLiteral("level")].toString(),
            e[QStringLiteral("kind")].toString(),
            QString::number(qint64(e[QStringLiteral("t")].toDouble() - kNow)),
            e[QStringLiteral("mac")].toString(), QString::number(e[QStringLiteral("n")].toInteger()),
            QString::number(e[QStringLiteral("limit")].toInteger()), e[QStringLiteral("text")].toString()}
                       .join(QLatin1Char('|')));
    }
    return out;
}

// A node last seen `ago` milliseconds before now, its id doubling as its name. Without `disk` the
// key is left out altogether, which is a different input from a disk of 0.
QJsonObject node(const QString& id, double ago, std::optional<double> disk = std::nullopt) {
    QJsonObject o{
        {QStringLiteral("id"), id}, {QStringLiteral("name"), id}, {QStringLiteral("seen"), kNow - ago}};
    if (disk) o.insert(QStringLiteral("diskFreeGB"), *disk);
    return o;
}

// Creates an empty file and the folders above it. It returns void because QVERIFY leaves its
// function with a bare return; a failure is recorded for the running test, but the caller goes on
// after the call.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

using Nodes = QVector<QJsonObject>;
// Registers the list type so that it can be a column of a test table.
Q_DECLARE_METATYPE(Nodes)

// The fleet's alert events and node cards, and the alert routes with their file and channels.
class TestMacsFleet : public QObject {
    Q_OBJECT

private slots:
    // Nodes in, their events out (times as offsets from now, in milliseconds).
    void nodeEvents_data() {
        QTest::addColumn<Nodes>("nodes");
        QTest::addColumn<double>("diskMin");
        QTest::addColumn<QStringList>("expected");
        // The first node is an hour quiet on purpose: rows that add a second node rely on this one
        // giving no silence event, so what appears there comes from the second.
        const QJsonObject me = node(QStringLiteral("me"), 60 * kMinute);
        QTest::newRow("first node an hour quiet is never silent") << Nodes{me} << 15.0 << QStringList{};
        // The event is dated to the moment the node became silent, its last sight plus 15 minutes:
        // -3600000 + 900000 = -2700000. `n` holds the minutes since the last sight, here 60, and
        // not the minutes since the event.
        QTest::newRow("second node an hour quiet")
            << Nodes{me, node(QStringLiteral("b"), 60 * kMinute)} << 15.0
            << QStringList{
                   QStringLiteral("silent:b|now|silent|%1|b|60|0|").arg(qint64(-60 * kMinute + 900000))};
        // The limit itself is not yet silence; one millisecond past it is. In the next row the
        // time is -900001 + 900000 = -1.
        QTest::newRow("exactly 15 minutes is not silent")
            << Nodes{me, node(QStringLiteral("b"), 900000)} << 15.0 << QStringList{};
        QTest::newRow("a millisecond more is")
            << Nodes{me, node(QStringLiteral("b"), 900001)} << 15.0
            << QStringList{QStringLiteral("silent:b|now|silent|-1|b|15|0|")};
        // A low disk counts for a node that is online: two minutes of quiet give no event, the 30
        // seconds of the next row do.
        QTest::newRow("low disk, offline")
            << Nodes{me, node(QStringLiteral("b"), 2 * kMinute, 3.6)} << 15.0 << QStringList{};
        // The disk event takes the time the node was last seen, -30000. The 3.6 GB are rounded to
        // 4, and the number after it is the threshold.
        QTest::newRow("low disk, online") << Nodes{me, node(QStringLiteral("b"), 30000, 3.6)} << 15.0
                                          << QStringList{QStringLiteral("disk:b|now|disk|-30000|b|4|15|")};
        // The first node counts as online even with an hour-old record, and its disk event is
        // dated now, not an hour back. 14.5 is compared as it is and found below 15, then rounded,
        // so the event shows 15 against a limit of 15.
        QTest::newRow("first node 14.5 free") << Nodes{node(QStringLiteral("me"), 60 * kMinute, 14.5)} << 15.0
                                              << QStringList{QStringLiteral("disk:me|now|disk|0|me|15|15|")};
        // A disk of 0 raises no event, just like the missing value in the next row.
        QTest::newRow("first node 0 free")
            << Nodes{node(QStringLiteral("me"), 0, 0)} << 15.0 << QStringList{};
        QTest::newRow("first node disk missing") << Nodes{me} << 15.0 << QStringList{};
        // The event carries the threshold cut to whole gigabytes, 15.9 as 15, whereas the free
        // space is rounded to the nearest.
        QTest::newRow("threshold truncated") << Nodes{node(QStringLiteral("me"), 0, 3)} << 15.9
                                             << QStringList{QStringLiteral("disk:me|now|disk|0|me|3|15|")};
        // A numeric id turns into text, and `mac` shows the name instead of the id. Last seen
        // 2000000 ms ago: -2000000 + 900000 = -1100000, and 33.3 minutes give 33.
        QTest::newRow("silent before disk, same node, id a number")
            << Nodes{me, obj(R"({"id":7,"name":"Studio","seen":1773142000000,"diskFreeGB":"2"})")} << 15.0
            << QStringList{QStringLiteral("silent:7|now|silent|-1100000|Studio|33|0|")};
        // With no id the name serves for both. 4000000 ms are 66.7 minutes and yield 66, which
        // shows that minutes are cut and not rounded.
        QTest::newRow("no id: the name stands in")
            << Nodes{me, obj(R"({"name":"Air","seen":1773140000000})")} << 15.0
            << QStringList{QStringLiteral("silent:Air|now|silent|-3100000|Air|66|0|")};
        // A `seen` of 0 stands for no last sight. Taken as a real time it would make the node
        // decades silent.
        QTest::newRow("never seen is never silent")
            << Nodes{me, obj(R"({"id":"x","seen":0})")} << 15.0 << QStringList{};
    }
    // Whole lists are compared, so an extra event or a changed order fails a row as surely as a
    // missing one.
    void nodeEvents() {
        QFETCH(Nodes, nodes);
        QFETCH(double, diskMin);
        QFETCH(QStringList, expected);
        LMMacs::Inputs in = inputs();
        in.nodes = nodes;
        in.diskMinGB = diskMin;
        QCOMPARE(lines(LMMacs::events(in)), expected);
    }

    // The event is dated now and names the first node if its name is text, otherwise the host. The
    // name 5 in the last case is a number and falls back to `host`. The nodes here have neither
    // `seen` nor a disk, so they add no events of their own.
    void power() {
        LMMacs::Inputs in = inputs();
        in.upsOnBattery = true;
        in.hostName = QStringLiteral("host");
        QCOMPARE(lines(LMMacs::events(in)), QStringList{QStringLiteral("ups|now|ups|0|host|0|0|")});
        in.nodes = {obj(R"({"id":"m","name":"Mini"})")};
        QCOMPARE(lines(LMMacs::events(in)), QStringList{QStringLiteral("ups|now|ups|0|Mini|0|0|")});
        in.nodes = {obj(R"({"id":"m","name":5})")};
        QCOMPARE(lines(LMMacs::events(in)), QStringList{QStringLiteral("ups|now|ups|0|host|0|0|")});
    }

    void kassa_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char* tag, const char* json, QStringList expected) {
            QTest::newRow(tag) << QByteArray(json) << expected;
        };
        // A rejection gives an event at the `now` level even at 0 dollars, with `what` as its
        // text; an approval of 0 dollars in the next row gives none.
        row("rejected of 0 dollars",
            R"({"id":"a","status":"отклонено","decidedAt":1773143000000,"usd":0,"what":"ssd"})",
            {QStringLiteral("kassa:a|now|kassaNo|-1000000||0|0|ssd")});
        row("approved of 0 dollars", R"({"id":"a","status":"одобрено","decidedAt":1773143000000,"usd":0})",
            {});
        // The sum is rounded up to whole dollars: 12.01 becomes 13, and the text "3.2" of the next
        // row is read as a number and becomes 4.
        row("approved of 12.01", R"({"id":"a","status":"одобрено","decidedAt":1773143000000,"usd":12.01})",
            {QStringLiteral("kassa:a|mark|kassa|-1000000||13|0|")});
        row("automatic, usd as text", R"({"id":"a","status":"авто","decidedAt":1773143000000,"usd":"3.2"})",
            {QStringLiteral("kassa:a|mark|kassa|-1000000||4|0|")});
        // The record has a time and a sum, so it is the status alone that keeps it from giving an
        // event.
        row("other status", R"({"id":"a","status":"ждёт","decidedAt":1773143000000,"usd":5})", {});
        // A `decidedAt` of 0 counts as absent and `t` takes its place: 1773143999000 is 1000 ms
        // before now.
        row("decidedAt 0 falls back to t",
            R"({"id":1,"status":"авто","decidedAt":0,"t":1773143999000,"usd":1})",
            {QStringLiteral("kassa:1|mark|kassa|-1000||1|0|")});
        // The record is exactly 86400000 ms old, one full day, and is already out: it must be
        // younger than a day to count.
        row("older than a day", R"({"id":"a","status":"отклонено","decidedAt":1773057600000})", {});
        // Without an id the time fills in, written as realText writes it, with `.0` at the end.
        // The time belongs to the record, so the event keeps the same id from one call to the
        // next.
        row("no id: the time", R"({"status":"отклонено","t":1773143000000})",
            {QStringLiteral("kassa:1773143000000.0|now|kassaNo|-1000000||0|0|")});
        // With neither `decidedAt` nor `t` there is nothing to date the event by, and the record
        // is dropped.
        row("no time at all", R"({"id":"a","status":"отклонено"})", {});
    }
    void kassa() {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, expected);
        LMMacs::Inputs in = inputs();
        in.kassa = {obj(record.constData())};
        QCOMPARE(lines(LMMacs::events(in)), expected);
    }

    void kassaTextIsCut() {
        LMMacs::Inputs in = inputs();
        QJsonObject r = obj(R"({"id":"a","status":"отклонено","t":1773143000000})");
        // 200 characters of which each is two code units: the cut counts characters.
        r.insert(QStringLiteral("what"),
                 QString(200, QChar(u'é')).replace(QStringLiteral("é"), QStringLiteral("e\u0301")));
        const QVector<QJsonObject> events = LMMacs::events(in = [&] {
            in.kassa = {r};
            return in;
        }());
        // size() counts code units, and each character here is an e plus a combining accent. The
        // 200 characters are 400 units; the 320 that remain are 160 whole characters.
        QCOMPARE(events.front()[QStringLiteral("text")].toString().size(), 320);
    }

    void journal() {
        LMMacs::Inputs in = inputs();
        // Entry i lies 40 - i seconds back, so the list runs from oldest to newest. The 30 latest
        // stay, i = 39 down to i = 10, in the reverse of the order they were given in.
        for (int i = 0; i < 40; ++i)
            in.journal.append(QJsonObject{{QStringLiteral("id"), i},
                                          {QStringLiteral("t"), kNow - (40 - i) * 1000},
                                          {QStringLiteral("what"), QStringLiteral("w%1").arg(i)}});
        const QVector<QJsonObject> events = LMMacs::events(in);
        QCOMPARE(events.size(), 30);
        QCOMPARE(events.front()[QStringLiteral("id")].toString(), QStringLiteral("j:39")); // latest first
        QCOMPARE(events.back()[QStringLiteral("id")].toString(), QStringLiteral("j:10"));

        // An error with a reason joins both texts with a dash, and one without keeps `what` alone.
        // A kind that is not text counts as plain work, and an empty `what` gives no event, which
        // is why four records make three lines.
        in.journal = {obj(R"({"id":"e","t":1773143000000,"kind":"error","what":"build","why":"disk full"})"),
                      obj(R"({"id":"f","t":1773143000001,"kind":"error","what":"sync"})"),
                      obj(R"({"t":1773143000002,"what":"done","kind":5})"),
                      obj(R"({"id":"g","t":1773143000003,"what":""})")};
        // Level outranks time: the `quiet` entry is the newest of the three yet comes last, and
        // within `mark` the later error f stands before e.
        QCOMPARE(lines(LMMacs::events(in)),
                 (QStringList{QStringLiteral("j:f|mark|dazError|-999999||0|0|sync"),
                              QStringLiteral("j:e|mark|dazError|-1000000||0|0|build — disk full"),
                              QStringLiteral("j:1773143000002.0|quiet|work|-999998||0|0|done")}));
    }

    void sortedAndCapped() {
        LMMacs::Inputs in = inputs();
        // The sources are filled so that level and time disagree: the journal entry is one second
        // old but `quiet`, and the two `kassa` records share a time at different levels. `now`
        // comes before `mark` and `mark` before `quiet`; inside a level the newer event leads.
        in.journal = {obj(R"({"id":"q","t":1773143999000,"what":"w"})")};
        in.kassa = {obj(R"({"id":"m","status":"авто","t":1773143000000,"usd":1})"),
                    obj(R"({"id":"n","status":"отклонено","t":1773143000000})")};
        in.nodes = {node(QStringLiteral("me"), 0), node(QStringLiteral("b"), 20 * kMinute)};
        in.upsOnBattery = true;
        QStringList ids;
        for (const QJsonObject& e : LMMacs::events(in))
            ids.append(e[QStringLiteral("id")].toString());
        // The node fell silent 5 minutes ago, the rejection came 16 minutes ago.
        QCOMPARE(ids,
                 (QStringList{QStringLiteral("ups"), QStringLiteral("silent:b"), QStringLiteral("kassa:n"),
                              QStringLiteral("kassa:m"), QStringLiteral("j:q")}));

        // 70 qualifying events: the 60 that sort first stay.
        in = inputs();
        // The ten automatic records carry the latest times, and the other sixty are rejections, at
        // the `now` level. The check below asks for the sixty rejections and nothing else, so
        // being newer must not win a place over a higher level.
        for (int i = 0; i < 70; ++i)
            in.kassa.append(QJsonObject{
                {QStringLiteral("id"), i},
                {QStringLiteral("status"), i < 10 ? QStringLiteral("авто") : QStringLiteral("отклонено")},
                {QStringLiteral("t"), kNow - 1000 - i}});
        const QVector<QJsonObject> capped = LMMacs::events(in);
        QCOMPARE(capped.size(), 60);
        for (const QJsonObject& e : capped)
            QCOMPARE(e[QStringLiteral("level")].toString(), QStringLiteral("now"));
    }

    void cards() {
        // Six nodes, of which four become cards. A card needs an id that is a non-empty text: the
        // node with the empty id and the one with the number 3 are left out, though the events
        // accept a number as an id.
        const Nodes nodes{
            obj(R"({"id":"me","name":"MacBook Pro","seen":1773140400000,"diskFreeGB":14.5,"role":"main"})"),
            obj(R"({"id":"b","seen":1773143970000,"doing":["a","b","c","d"],"acceptsTasks":false,
                                  "zev":{"active":[{"s":"working","t":"build"},{"s":"queued","t":"test"},{"t":5}]}})"),
            obj(R"({"id":"c","name":"Mac mini","seen":1773143000000,"doing":["one","two","three","four"]})"),
            obj(R"({"id":"","name":"no card"})"),
            obj(R"({"id":3,"name":"no card either"})"),
            obj(R"({"id":"d","name":"tower","seen":1773143950000,"zev":{"active":[{"s":"working"},5]},"doing":["x"]})")};
        const QVector<QJsonObject> cards = LMMacs::cards(nodes, kNow);
        // The count is checked before the cards are read by index; the indexes rely on cards
        // keeping the order of the nodes.
        QCOMPARE(cards.size(), 4);
        const QJsonObject me = cards[0], b = cards[1], c = cards[2], d = cards[3];
        // The first node was last seen an hour ago, yet its card is online with 0 minutes, in line
        // with its exemption from silence events. 14.5 GB shows as 15, and a missing
        // `acceptsTasks` counts as yes.
        QCOMPARE(me.size(), 13);
        QVERIFY(me[QStringLiteral("me")].toBool() && me[QStringLiteral("online")].toBool());
        QCOMPARE(me[QStringLiteral("minutes")].toInteger(), 0);
        QCOMPARE(me[QStringLiteral("kind")].toString(), QStringLiteral("laptop"));
        QCOMPARE(me[QStringLiteral("diskFreeGB")].toInteger(), 15);
        QCOMPARE(me[QStringLiteral("role")].toString(), QStringLiteral("main"));
        QVERIFY(me[QStringLiteral("accepts")].toBool());
        // The record has no name, so the id takes its place.
        QCOMPARE(b[QStringLiteral("name")].toString(), QStringLiteral("b"));
        QVERIFY(b[QStringLiteral("online")].toBool() && !b[QStringLiteral("me")].toBool());
        QCOMPARE(b[QStringLiteral("minutes")].toInteger(), 0); // 30 s
        QCOMPARE(b[QStringLiteral("tasks")].toInteger(), 2);   // "working" and the one without a state
        // The task list wins over `doing`, so the entries a to d do not appear. Of the two tasks
        // counted above just `build` has a text in `t`; the one with 5 is counted but not listed.
        QCOMPARE(b[QStringLiteral("doing")].toArray(), QJsonArray{QStringLiteral("build")});
        QVERIFY(!b[QStringLiteral("accepts")].toBool());
        QCOMPARE(c[QStringLiteral("kind")].toString(), QStringLiteral("desktop"));
        QVERIFY(!c[QStringLiteral("online")].toBool());
        // 1000000 ms are 16.7 minutes, cut to 16. The four entries of `doing` all count as tasks,
        // while the card lists no more than three.
        QCOMPARE(c[QStringLiteral("minutes")].toInteger(), 16);
        QCOMPARE(c[QStringLiteral("tasks")].toInteger(), 4);
        QCOMPARE(c[QStringLiteral("doing")].toArray().size(), 3);
        // A task list with something else in it is no task list: the doing list counts.
        QCOMPARE(d[QStringLiteral("tasks")].toInteger(), 1);
        QCOMPARE(d[QStringLiteral("kind")].toString(), QStringLiteral("pc"));
    }

    void kinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // The match ignores letter case, and a name that holds both `mac` and `book` must come out
        // as a laptop, so the test for `mac` alone cannot go first.
        QTest::newRow("book with mac") << "MacBOOK Air"
                                       << "laptop";
        QTest::newRow("mac") << "Mac Studio"
                             << "desktop";
        QTest::newRow("other") << "tower"
                               << "pc";
        QTest::newRow("empty") << ""
                               << "pc";
    }
    void kinds() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QCOMPARE(LMMacs::kind(name), kind);
    }

    void pmset_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onBattery");
        // The answer comes from the first line that is not empty and needs the source in quotes,
        // 'UPS Power'. The same words on a later line, or without the quotes, do not count.
        QTest::newRow("UPS first") << "Now drawing from 'UPS Power'\n -CP1500\t(id=1)\t80%; discharging\n"
                                   << true;
        QTest::newRow("after empty lines") << "\n\nNow drawing from 'UPS Power'\n" << true;
        QTest::newRow("AC first, UPS later") << "Now drawing from 'AC Power'\n -UPS 'UPS Power'\n" << false;
        QTest::newRow("battery") << "Now drawing from 'Battery Power'\n -InternalBattery-0\t93%\n" << false;
        QTest::newRow("no quotes") << "Now drawing from UPS Power\n" << false;
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("blank lines only") << "\n\n" << false;
    }
    void pmset() {
        QFETCH(QString, text);
        QFETCH(bool, onBattery);
        QCOMPARE(LMMacs::upsOnBattery(text), onBattery);
    }

    void idTexts_data() {
        QTest::addColumn<QByteArray>("json"); // {"id": …}
        QTest::addColumn<QString>("text");    // null: no id
        QTest::newRow("text") << QByteArray(R"({"id":"a"})") << "a";
        QTest::newRow("integer") << QByteArray(R"({"id":42})") << "42";
        QTest::newRow("real") << QByteArray(R"({"id":2.5})") << "2.5";
        // Qt's reader keeps a whole number as an integer however it was written.
        QTest::newRow("whole real") << QByteArray(R"({"id":3.0})") << "3";
        // 1e20 does not fit a 64-bit integer, so it stays a real and is printed with an exponent.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"id":1e20})") << "1e+20";
        QTest::newRow("flag") << QByteArray(R"({"id":true})") << "true";
        // Lists and objects become compact JSON, without the space after the comma and with the
        // keys sorted.
        QTest::newRow("list") << QByteArray(R"({"id":[1, "a"]})") << R"([1,"a"])";
        QTest::newRow("object") << QByteArray(R"({"id":{"b":1,"a":2}})") << R"({"a":2,"b":1})";
        // A null QString marks the rows where no id text is expected; a JSON null and a missing
        // key both end that way.
        QTest::newRow("null") << QByteArray(R"({"id":null})") << QString();
        QTest::newRow("missing") << QByteArray("{}") << QString();
    }
    void idTexts() {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        const std::optional<QString> got = LMMacs::idText(obj(json.constData()).value(QStringLiteral("id")));
        QCOMPARE(got.has_value(), !text.isNull());
        if (got) QCOMPARE(*got, text);
        // realText keeps `.0` on a whole number, unlike idText, which gives "3" for 3.0. Event ids
        // built from a time have this form.
        QCOMPARE(LMMacs::realText(1773143000000), QStringLiteral("1773143000000.0"));
        QCOMPARE(LMMacs::realText(0.1), QStringLiteral("0.1"));
    }

    // ---- routes ----

    void acceptance_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("accepted");
        // Levels and flags stand in a mixed order here, which must not matter.
        QTest::newRow("complete")
            << QByteArray(
                   R"({"quiet":{"telegram":false,"push":true},"now":{"push":false,"telegram":true},"mark":{"push":true,"telegram":true}})")
            << true;
        // The document must have exactly the three levels with two flags each: an addition is
        // refused just as a gap is.
        QTest::newRow("a fourth level")
            << QByteArray(
                   R"({"now":{"push":true,"telegram":true},"mark":{"push":false,"telegram":false},"quiet":{"push":false,"telegram":false},"later":{"push":false,"telegram":false}})")
            << false;
        QTest::newRow("a third flag")
            << QByteArray(
                   R"({"now":{"push":true,"telegram":true,"mail":true},"mark":{"push":false,"telegram":false},"quiet":{"push":false,"telegram":false}})")
            << false;
        QTest::newRow("a level missing")
            << QByteArray(R"({"now":{"push":true,"telegram":true},"mark":{"push":false,"telegram":false}})")
            << false;
        QTest::newRow("a flag missing")
            << QByteArray(
                   R"({"now":{"push":true},"mark":{"push":false,"telegram":false},"quiet":{"push":false,"telegram":false}})")
            << false;
        // Numbers are not taken for flags, so 1 and 0 are refused.
        QTest::newRow("1 and 0")
            << QByteArray(
                   R"({"now":{"push":1,"telegram":0},"mark":{"push":0,"telegram":0},"quiet":{"push":0,"telegram":0}})")
            << false;
        QTest::newRow("a level not an object")
            << QByteArray(
                   R"({"now":true,"mark":{"push":false,"telegram":false},"quiet":{"push":false,"telegram":false}})")
            << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
        QTest::newRow("not JSON") << QByteArray("{") << false;
    }
    void acceptance() {
        QFETCH(QByteArray, document);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // Neither folder exists yet, so an accepted document also shows that the folders are made.
        // A refused one must leave no file behind.
        const QString path = dir.filePath(QStringLiteral("hub/deeper/alerts.json"));
        const std::optional<LMMacs::Routes> routes = LMMacs::acceptRoutes(document, path);
        QCOMPARE(routes.has_value(), accepted);
        QCOMPARE(QFile::exists(path), accepted);
        if (!accepted) return;
        // The order is now, mark, quiet, and within a route push, telegram. One fixed value is
        // enough because the first row is the one accepted document; another accepted row would
        // need an expected value of its own.
        const LMMacs::Routes expected{{false, true}, {true, true}, {true, false}};
        QCOMPARE(*routes, expected);
        QCOMPARE(LMMacs::loadRoutes(path), expected);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The stored file is the compact re-encoding, keys sorted.
        QCOMPARE(
            file.readAll(),
            QByteArray(
                R"({"mark":{"push":true,"telegram":true},"now":{"push":false,"telegram":true},"quiet":{"push":true,"telegram":false}})"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Read and write for the owner alone. The mask drops the file-type bits that st_mode also
        // holds.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void refusedDocumentLeavesTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("alerts.json"));
        const LMMacs::Routes all{{true, true}, {true, true}, {true, true}};
        // toJson writes the indented form, so the layout of an accepted document is free.
        QVERIFY(LMMacs::acceptRoutes(QJsonDocument(all.json()).toJson(), path));
        // Refused on two counts, numbers for flags and two levels missing. The stored routes must
        // survive, so the document has to be judged before the file is touched.
        QVERIFY(!LMMacs::acceptRoutes(R"({"now":{"push":1,"telegram":0}})", path));
        QCOMPARE(LMMacs::loadRoutes(path), all);
    }

    void loadingFallsBackToDefaults() {
        QTemporaryDir dir;
        const LMMacs::Routes defaults;
        QCOMPARE(defaults.now, (LMMacs::Route{true, true}));
        QCOMPARE(defaults.mark, (LMMacs::Route{false, false}));
        QCOMPARE(defaults.quiet, (LMMacs::Route{false, false}));
        QCOMPARE(LMMacs::loadRoutes(dir.filePath(QStringLiteral("none.json"))), defaults);
        const QString broken = dir.filePath(QStringLiteral("broken.json"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A readable object with one level of three. The defaults come back as a whole: the
        // `false` values for `now` are not mixed in.
        f.write(R"({"now":{"push":false,"telegram":false}})");
        // Closing flushes the text to disk; before that loadRoutes could find an empty file, and
        // the check would pass for the wrong reason.
        f.close();
        QCOMPARE(LMMacs::loadRoutes(broken), defaults);
        // A folder in the file's place reads as nothing, without blocking.
        QCOMPARE(LMMacs::loadRoutes(dir.path()), defaults);
        QCOMPARE(defaults.json()[QStringLiteral("now")].toObject()[QStringLiteral("telegram")].toBool(),
                 true);
        QVERIFY(LMMacs::routesFile().endsWith(QStringLiteral("/Lumora/hub/alerts.json")));
        QCOMPARE(LMMacs::notWatched(), (QStringList{QStringLiteral("filevault"), QStringLiteral("store")}));
    }

    // A folder the writer may not write to: nothing stored, nothing given back. Run as the unprivileged
    // account too, where the folder's mode is not passed over.
    void unwritableFolderIsRefused() {
        if (!runUnprivileged()) return;
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The default routes form a valid document, which leaves the folder as the one reason to
        // refuse it.
        const QByteArray good = QJsonDocument(LMMacs::Routes().json()).toJson();
        {
            // Lives to the end of this block, so the file check and the return of the permissions
            // run after it is gone.
            const WithoutOverride asAnyone;
            // Here the file itself cannot be created; on the next line making the folder `deeper`
            // already fails.
            QVERIFY(!LMMacs::acceptRoutes(good, locked + QStringLiteral("/alerts.json")));
            QVERIFY(!LMMacs::acceptRoutes(good, locked + QStringLiteral("/deeper/alerts.json")));
        }
        QVERIFY(!QFile::exists(locked + QStringLiteral("/alerts.json")));
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void channels() {
        QTemporaryDir home;
        // Asks anew at each call, so a check shows the effect of the files created just before it.
        const auto report = [&] { return LMMacs::channels(home.path()); };
        QCOMPARE(report(), (QJsonObject{{QStringLiteral("apns"), false},
                                        {QStringLiteral("firebase"), false},
                                        {QStringLiteral("pushInApp"), false},
                                        {QStringLiteral("telegram"), false}}));
        touch(home.filePath(QStringLiteral(".config/delmar/AuthKey_ABC.p8.bak")));
        QVERIFY(!report()[QStringLiteral("apns")].toBool());
        touch(home.filePath(QStringLiteral(".config/delmar/AuthKey_ABC.p8")));
        QVERIFY(report()[QStringLiteral("apns")].toBool());
        // The key goes before the other file arrives, so that `.env.local` is shown to be enough
        // alone. The `.bak` file is still there and does not count.
        QVERIFY(QFile::remove(home.filePath(QStringLiteral(".config/delmar/AuthKey_ABC.p8"))));
        touch(home.filePath(QStringLiteral(".config/apns/.env.local")));
        QVERIFY(report()[QStringLiteral("apns")].toBool());
        // For firebase the folder is enough, empty as it is.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/firebase"))));
        touch(home.filePath(QStringLiteral(".config/telegram-desk/.env.local")));
        QVERIFY(report()[QStringLiteral("firebase")].toBool() &&
                report()[QStringLiteral("telegram")].toBool());
        // Nothing created above turns this flag on.
        QVERIFY(!report()[QStringLiteral("pushInApp")].toBool());
    }

    // A signing key is a file (or a link to one) named "AuthKey_" … ".p8", letter case as written.
    void apnsKeyNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // file, folder, link to a file, link to nothing
        QTest::addColumn<bool>("apns");
        QTest::newRow("key") << "AuthKey_ABC.p8"
                             << "file" << true;
        QTest::newRow("nothing after the prefix") << "AuthKey_.p8"
                                                  << "file" << true;
        QTest::newRow("lower-case prefix") << "authkey_ABC.p8"
                                           << "file" << false;
        QTest::newRow("upper-case ending") << "AuthKey_ABC.P8"
                                           << "file" << false;
        QTest::newRow("another ending") << "AuthKey_ABC.p8.bak"
                                        << "file" << false;
        QTest::newRow("no underscore") << "AuthKeyABC.p8"
                                       << "file" << false;
        QTest::newRow("a folder of that name") << "AuthKey_ABC.p8"
                                               << "folder" << false;
        QTest::newRow("a link to a key") << "AuthKey_ABC.p8"
                                         << "link" << true;
        QTest::newRow("a link to nothing") << "AuthKey_ABC.p8"
                                           << "dangling" << false;
    }
    void apnsKeyNames() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, apns);
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral(".config/delmar/") + name);
        // Made here for the sake of the links, which need an existing folder; touch would make it
        // for itself.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/delmar"))));
        if (kind == u"file") touch(path);
        if (kind == u"folder") QVERIFY(QDir().mkpath(path));
        // The target lies outside the key folder under a name that is not a key name, so the name
        // is judged on the link and the existence on what it points to.
        if (kind == u"link") {
            touch(home.filePath(QStringLiteral("key")));
            QVERIFY(QFile::link(home.filePath(QStringLiteral("key")), path));
        }
        if (kind == u"dangling") QVERIFY(QFile::link(home.filePath(QStringLiteral("gone")), path));
        QCOMPARE(LMMacs::channels(home.path())[QStringLiteral("apns")].toBool(), apns);
    }

    // A key folder that cannot be listed holds no key. Run as the unprivileged account too.
    void unlistableKeyFolder() {
        if (!runUnprivileged()) return;
        QTemporaryDir home;
        touch(home.filePath(QStringLiteral(".config/delmar/AuthKey_ABC.p8")));
        const QString folder = home.filePath(QStringLiteral(".config/delmar"));
        // With write permission alone the folder can be neither listed nor entered, though the key
        // is inside.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
        {
            const WithoutOverride asAnyone;
            QVERIFY(!LMMacs::channels(home.path())[QStringLiteral("apns")].toBool());
        }
        // Giving the permissions back shows that the key was there all along and just the mode hid
        // it. It also lets QTemporaryDir list and delete the folder at the end.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QVERIFY(LMMacs::channels(home.path())[QStringLiteral("apns")].toBool());
    }
};

QTEST_MAIN(TestMacsFleet)
#include "TestMacsFleet.moc"
