/*
 * Checks the pure logic behind a strip of menu bar icons: which records become entries, how
 * entries fall into slots, and how sensor samples turn into text, symbol and dot. Most tests are
 * tables, where a _data method fills rows and the method of the same name runs once per row.
 * Liveness and app lookup are passed in as functions for the entry tests, so those results depend
 * on neither running processes nor the disk. The default versions of those two checks get a test
 * of their own.
 */
#include "kit/menushell/MenuStrip.h"

#include <QTest>

namespace {

// A record is live when its pid is above 0; only "/Apps/On.app" exists on disk.
LMMenuBarIconRecord rec(const QString& bundle, const QString& name, const QString& symbol, const QString& dot,
                        qint32 pid, const QString& app = QStringLiteral("/Apps/On.app")) {
    LMMenuBarIconRecord r;
    r.bundle = bundle;
    r.name = name;
    r.symbol = symbol;
    r.dot = dot;
    r.text = name + QStringLiteral(" text");
    r.pid = pid;
    r.app = app;
    return r;
}

// Modules are known by two keys: the disabled list names the id, while records and the hidden list
// name the bundle.
LMModule mod(const QString& id, const QString& bundle) {
    LMModule m;
    m.id = id;
    m.bundle = bundle;
    return m;
}

QList<LMStripEntry> run(const QList<LMMenuBarIconRecord>& records, const QStringList& hidden,
                        const QStringList& disabled = {}, const LMMenuBarSettings& settings = {}) {
    // The catalogue puts b before a, against the alphabet, so its order can be told from sorting
    // by name. Two modules share app.a, which must still give one entry.
    const QList<LMModule> modules{mod("b", "app.b"), mod("a", "app.a"), mod("a2", "app.a")};
    return LMStrip::entries(
        records, modules, hidden, disabled, settings, [](const LMMenuBarIconRecord& r) { return r.pid > 0; },
        [](const QString& path) { return path == QLatin1String("/Apps/On.app"); });
}

// "bundle:dot" per entry, in order.
QStringList shape(const QList<LMStripEntry>& entries) {
    // Reduces entries to what the table compares, so a failing row prints a short list; the
    // remaining fields are checked in deadEntryKeepsNoText.
    QStringList out;
    for (const LMStripEntry& e : entries)
        out.append(e.bundle + QLatin1Char(':') + e.dot);
    return out;
}

} // namespace

class TestMenuStrip : public QObject {
    Q_OBJECT

private slots:
    void entries_data() {
        QTest::addColumn<QList<LMMenuBarIconRecord>>("records");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<LMMenuBarSettings>("settings");
        QTest::addColumn<QStringList>("expected");
        const QList<LMMenuBarIconRecord> two{rec("app.a", "A", "a", "green", 5),
                                             rec("app.b", "B", "b", "red", 6)};
        LMMenuBarSettings off;
        off.stripOff = {"app.b"};
        LMMenuBarSettings order;
        // app.gone has no record and must leave no gap, and app.z is outside the catalogue.
        order.order = {"app.gone", "app.z", "app.a"};

        QTest::newRow("empty hidden list")
            << two << QStringList{} << QStringList{} << LMMenuBarSettings{} << QStringList{};
        // Records and hidden list both start with app.a, yet app.b comes first, as in the
        // catalogue.
        QTest::newRow("catalogue order") << two << QStringList{"app.a", "app.b"} << QStringList{}
                                         << LMMenuBarSettings{} << QStringList{"app.b:red", "app.a:green"};
        // This record is live and hidden, and still gives no entry.
        QTest::newRow("hub's own record")
            << QList{rec("app.delmar.os", "Hub", "h", "green", 1)} << QStringList{"app.delmar.os"}
            << QStringList{} << LMMenuBarSettings{} << QStringList{};
        QTest::newRow("taken out of the row")
            << two << QStringList{"app.a", "app.b"} << QStringList{} << off << QStringList{"app.a:green"};
        QTest::newRow("disabled module") << two << QStringList{"app.a", "app.b"} << QStringList{"b"}
                                         << LMMenuBarSettings{} << QStringList{"app.a:green"};
        // The first record is dead but its app exists, so it holds the place with a gray dot; the
        // later live one does not replace it.
        QTest::newRow("first record of a bundle wins")
            << QList{rec("app.x", "X", "x0", "gray", 0), rec("app.x", "X", "x", "orange", 3)}
            << QStringList{"app.x"} << QStringList{} << LMMenuBarSettings{} << QStringList{"app.x:gray"};
        // A dead record whose app is missing is dropped before it can claim the bundle, so the
        // second one gets in. Its orange dot comes out as yellow.
        QTest::newRow("dead without app, then live")
            << QList{rec("app.x", "X", "x", "red", 0, "/Apps/Off.app"), rec("app.x", "X", "x", "orange", 3)}
            << QStringList{"app.x"} << QStringList{} << LMMenuBarSettings{} << QStringList{"app.x:yellow"};
        // app.x is dropped although its app exists, because the live app.y already shows the
        // symbol "s".
        QTest::newRow("dead sharing a live symbol")
            << QList{rec("app.x", "X", "s", "red", 0), rec("app.y", "Y", "s", "blue", 4)}
            << QStringList{"app.x", "app.y"} << QStringList{} << LMMenuBarSettings{}
            << QStringList{"app.y:green"};
        // For a live record an unknown colour falls back to green, and so do gray and none; red
        // passes through.
        QTest::newRow("dots of live records")
            << QList{rec("app.1", "1", "1", "gray", 1), rec("app.2", "2", "2", "none", 1),
                     rec("app.3", "3", "3", "whatever", 1), rec("app.4", "4", "4", "purple", 1),
                     rec("app.5", "5", "5", "red", 1)}
            << QStringList{"app.1", "app.2", "app.3", "app.4", "app.5"} << QStringList{}
            << LMMenuBarSettings{}
            << QStringList{"app.1:green", "app.2:green", "app.3:green", "app.4:green", "app.5:red"};
        // app.a is in the catalogue and goes first. The others follow by name with numbers
        // compared as numbers, so 9 precedes 10, where plain text order would reverse them.
        QTest::newRow("names outside the catalogue, digits by value")
            << QList{rec("app.m10", "Модуль 10", "m10", "green", 1), rec("app.a", "A", "a", "green", 1),
                     rec("app.m9", "Модуль 9", "m9", "green", 1)}
            << QStringList{"app.m10", "app.m9", "app.a"} << QStringList{} << LMMenuBarSettings{}
            << QStringList{"app.a:green", "app.m9:green", "app.m10:green"};
        // The saved order gives z, then a; app.b is not named in it and follows, although the
        // catalogue has it before app.a.
        QTest::newRow("order first") << QList{rec("app.a", "A", "a", "green", 1),
                                              rec("app.b", "B", "b", "green", 1),
                                              rec("app.z", "Z", "z", "green", 1)}
                                     << QStringList{"app.a", "app.b", "app.z"} << QStringList{} << order
                                     << QStringList{"app.z:green", "app.a:green", "app.b:green"};
    }
    void entries() {
        QFETCH(QList<LMMenuBarIconRecord>, records);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, disabled);
        QFETCH(LMMenuBarSettings, settings);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(run(records, hidden, disabled, settings)), expected);
    }

    // A dead entry loses its text and its green dot turns gray, but it keeps name, symbol and app
    // path. The same record with a pid above 0 keeps everything.
    void deadEntryKeepsNoText() {
        const QList<LMStripEntry> got = run({rec("app.a", "A", "a", "green", 0)}, {"app.a"});
        QCOMPARE(got, (QList{LMStripEntry{"app.a", "A", "a", "gray", "", false, "/Apps/On.app"}}));
        const QList<LMStripEntry> live = run({rec("app.a", "A", "a", "green", 7)}, {"app.a"});
        QCOMPARE(live, (QList{LMStripEntry{"app.a", "A", "a", "green", "A text", true, "/Apps/On.app"}}));
    }

    void defaultTests() {
        LMMenuBarIconRecord r;
        // The test's own process is one that is sure to be running.
        r.pid = qint32(QCoreApplication::applicationPid());
        QVERIFY(LMStrip::defaultAlive(r));
        // kill(0, 0) addresses the caller's own process group and would succeed, so 0 has to be
        // refused separately.
        r.pid = 0;
        QVERIFY(!LMStrip::defaultAlive(r));
        r.pid = -1; // kill(-1, 0) would reach every process
        QVERIFY(!LMStrip::defaultAlive(r));
        QVERIFY(!LMStrip::defaultAppExists(QString()));
        QVERIFY(LMStrip::defaultAppExists(QCoreApplication::applicationFilePath()));
        QVERIFY(!LMStrip::defaultAppExists(QStringLiteral("/nonexistent/X.app")));
    }

    void split_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("more");
        // The plus takes a slot itself: 9 entries and the plus fill the 10, leaving 2 behind it.
        // Shown and more add up to the count.
        QTest::newRow("11 of 10") << 11 << 10 << 9 << 2;
        QTest::newRow("10 of 10") << 10 << 10 << 10 << 0;
        // A limit below 1 counts as 1: five entries leave just the plus, while a single entry
        // takes that slot itself.
        QTest::newRow("5, max 0") << 5 << 0 << 0 << 5;
        QTest::newRow("1, max 0") << 1 << 0 << 1 << 0;
        QTest::newRow("0, max 0") << 0 << 0 << 0 << 0;
        QTest::newRow("3, max 1") << 3 << 1 << 0 << 3;
        QTest::newRow("3, max -4") << 3 << -4 << 0 << 3;
    }
    void split() {
        QFETCH(int, count);
        QFETCH(int, max);
        QFETCH(int, shown);
        QFETCH(int, more);
        QCOMPARE(LMStrip::split(count, max), std::pair(shown, more));
    }

    // Slot and entry are inverse both with and without a plus slot.
    void slotsRoundTrip_data() {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("more");
        QTest::addColumn<QList<int>>("entryOfSlot");
        QTest::newRow("no plus") << 3 << 0 << QList{2, 1, 0};
        // Slots run against the entries, so slot 0 holds the highest number. The plus counts as
        // the entry after the last shown one, here 3, and so lands in slot 0.
        QTest::newRow("plus") << 3 << 2 << QList{3, 2, 1, 0};
        QTest::newRow("only plus") << 0 << 5 << QList{0};
    }
    void slotsRoundTrip() {
        QFETCH(int, shown);
        QFETCH(int, more);
        QFETCH(QList<int>, entryOfSlot);
        for (int s = 0; s < entryOfSlot.size(); ++s) {
            QCOMPARE(LMStrip::entry(s, shown, more), entryOfSlot[s]);
            QCOMPARE(LMStrip::slotOfEntry(entryOfSlot[s], shown, more), s);
        }
    }

    void slotAtX_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected"); // -1 for none
        // 45 / 20 = 2.25, which is slot 2.
        QTest::newRow("inside third") << 45.0 << 20.0 << 3 << 2;
        QTest::newRow("left edge") << 0.0 << 20.0 << 3 << 0;
        // The right edge is exclusive: three slots of 20 cover 0 up to, but not including, 60.
        QTest::newRow("past the end") << 60.0 << 20.0 << 3 << -1;
        // -1 / 20 truncated toward zero would give slot 0, so negative positions need their own
        // answer.
        QTest::newRow("left of it") << -1.0 << 20.0 << 3 << -1;
        QTest::newRow("no slots") << 5.0 << 20.0 << 0 << -1;
        QTest::newRow("no width") << 5.0 << 0.0 << 3 << -1;
        QTest::newRow("not a number") << qQNaN() << 20.0 << 3 << -1;
    }
    void slotAtX() {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(int, count);
        QFETCH(int, expected);
        QCOMPARE(LMStrip::slot(x, width, count).value_or(-1), expected);
    }

    void rate_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // The unit is chosen from the unrounded value: 999 stays "0" rather than becoming "1K",
        // and 999 500 stays in thousands as "1000K".
        QTest::newRow("999") << 999.0 << "0";
        QTest::newRow("1000") << 1000.0 << "1K";
        QTest::newRow("1499") << 1499.0 << "1K";
        QTest::newRow("1500") << 1500.0 << "2K";
        QTest::newRow("999 500") << 999'500.0 << "1000K";
        // Millions get one decimal while small, 2.34 giving 2.3, and none at 12.6, which gives 13.
        QTest::newRow("2 340 000") << 2'340'000.0 << "2.3M";
        QTest::newRow("12 600 000") << 12'600'000.0 << "13M";
        QTest::newRow("negative") << -5000.0 << "0";
        QTest::newRow("not a number") << qQNaN() << "0";
        // The quotient of 1e294 fits no integer type, so the number must stay a double up to the
        // formatting.
        QTest::newRow("huge") << 1e300 << QString::number(1e294, 'f', 0) + "M";
    }
    void rate() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(LMStrip::rate(value), expected);
    }

    void sensorIds_data() {
        QTest::addColumn<std::optional<QStringList>>("sensors");
        QTest::addColumn<bool>("batteryShown");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("default") << std::optional<QStringList>{} << false << LMStrip::allSensors;
        // The battery is left out of the default set only; a list the user chose keeps it, as the
        // next row shows.
        QTest::newRow("default, battery app shown")
            << std::optional<QStringList>{} << true << QStringList{"net", "disk", "mem", "cpu"};
        QTest::newRow("chosen list is followed") << std::optional<QStringList>{QStringList{"battery", "cpu"}}
                                                 << true << QStringList{"battery", "cpu"};
        QTest::newRow("unknown dropped, twice stays twice")
            << std::optional<QStringList>{QStringList{"cpu", "gpu", "cpu"}} << false
            << QStringList{"cpu", "cpu"};
        // An empty list means no sensors, unlike an absent one, which means the default.
        QTest::newRow("empty") << std::optional<QStringList>{QStringList{}} << false << QStringList{};
    }
    void sensorIds() {
        QFETCH(std::optional<QStringList>, sensors);
        QFETCH(bool, batteryShown);
        QFETCH(QStringList, expected);
        LMMenuBarSettings s;
        s.sensors = sensors;
        QCOMPARE(LMStrip::sensorIds(s, batteryShown), expected);
    }

    void readings_data() {
        QTest::addColumn<LMSensorSample>("sample");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<LMSensorReading>>("expected");
        // Builds the expected list for a sensor with a single line of text; net has a second line
        // and is written out in full.
        const auto one = [](const QString& id, const QString& symbol, const QString& text,
                            const QString& detail, const QString& dot) {
            return QList{LMSensorReading{id, symbol, text, std::nullopt, detail, dot}};
        };
        LMSensorSample s;
        s.diskUsed = 85'000'000'000;
        s.diskTotal = 100'000'000'000;
        QTest::newRow("disk at 85 %")
            << s << "disk"
            << one("disk", "internaldrive", "85%", "Диск: занято 85% · свободно 15 ГБ", "yellow");
        // The row above holds its own copy of the sample, so s can be changed for the next one.
        s.diskUsed = 84'600'000'000;
        // The text rounds to 85%, but the dot is judged on the exact 84.6 and stays green.
        QTest::newRow("disk at 84.6 %")
            << s << "disk"
            << one("disk", "internaldrive", "85%", "Диск: занято 85% · свободно 15 ГБ", "green");
        s.diskUsed = 120'000'000'000;
        // Free space would be -20 and is held at 0, while the percentage may pass 100.
        QTest::newRow("disk over full")
            << s << "disk"
            << one("disk", "internaldrive", "120%", "Диск: занято 120% · свободно 0 ГБ", "red");
        s.diskTotal = 0;
        // No share can be worked out of a total of 0, so there is no reading at all.
        QTest::newRow("disk of size 0") << s << "disk" << QList<LMSensorReading>{};
        LMSensorSample m;
        m.memUsed = 12'000'000'000;
        m.memTotal = 16'000'000'000;
        QTest::newRow("memory") << m << "mem"
                                << one("mem", "memorychip", "75%", "Память: 75% · 12 ГБ из 16 ГБ", "green");
        m.memUsed = 15'200'000'000;
        QTest::newRow("memory at 95 %")
            << m << "mem" << one("mem", "memorychip", "95%", "Память: 95% · 15 ГБ из 16 ГБ", "red");
        LMSensorSample c;
        c.cpu = 79.6;
        QTest::newRow("cpu 79.6") << c << "cpu" << one("cpu", "cpu", "80%", "Процессор: 80%", "green");
        c.cpu = 80;
        QTest::newRow("cpu 80") << c << "cpu" << one("cpu", "cpu", "80%", "Процессор: 80%", "yellow");
        LMSensorSample n;
        n.netIn = 2'340'000;
        n.netOut = 999;
        QTest::newRow("net") << n << "net"
                             << QList{LMSensorReading{"net", "arrow.up.arrow.down", "↓2.3M", QString("↑0"),
                                                      "Сеть: ↓ 2.3M/с · ↑ 0/с", "green"}};
        // Net needs both directions; one alone gives no reading.
        n.netOut.reset();
        QTest::newRow("net half absent") << n << "net" << QList<LMSensorReading>{};
        QTest::newRow("unknown id") << c << "gpu" << QList<LMSensorReading>{};

        const auto bat = [](int level, std::optional<bool> charging) {
            LMSensorSample b;
            b.battery = level;
            b.charging = charging;
            return b;
        };
        // Levels sit on both sides of each step. The dot changes after 10 and 20, the symbol after
        // 15, 40 and 70, so 11 is already yellow with the symbol of 10.
        const struct {
            int level;
            const char* symbol;
            const char* dot;
        } levels[] = {{10, "battery.0percent", "red"},     {11, "battery.0percent", "yellow"},
                      {15, "battery.0percent", "yellow"},  {16, "battery.25percent", "yellow"},
                      {20, "battery.25percent", "yellow"}, {21, "battery.25percent", "green"},
                      {40, "battery.25percent", "green"},  {41, "battery.75percent", "green"},
                      {70, "battery.75percent", "green"},  {71, "battery.100percent", "green"}};
        for (const auto& l : levels) {
            const QString pt = QString::number(l.level) + "%";
            QTest::addRow("battery %d", l.level)
                << bat(l.level, false) << "battery" << one("battery", l.symbol, pt, "Батарея: " + pt, l.dot);
        }
        // Charging overrides both scales: level 10 would otherwise be red with the empty symbol.
        QTest::newRow("battery 10 charging")
            << bat(10, true) << "battery"
            << one("battery", "battery.100percent.bolt", "10%", "Батарея: 10% · заряжается", "green");
        // An unknown charging state reads like not charging.
        QTest::newRow("battery 10, charging unknown")
            << bat(10, std::nullopt) << "battery"
            << one("battery", "battery.0percent", "10%", "Батарея: 10%", "red");
    }
    void readings() {
        QFETCH(LMSensorSample, sample);
        QFETCH(QString, id);
        QFETCH(QList<LMSensorReading>, expected);
        QCOMPARE(LMStrip::readings(sample, {id}), expected);
    }

    void readingsFollowTheIds() {
        LMSensorSample s;
        s.cpu = 5;
        s.battery = 50;
        s.memUsed = 1;
        s.memTotal = 2;
        QStringList ids;
        // Net has no values in the sample and is skipped without a gap; cpu is asked for twice and
        // comes twice.
        for (const LMSensorReading& r : LMStrip::readings(s, {"battery", "net", "cpu", "mem", "cpu"}))
            ids.append(r.id);
        QCOMPARE(ids, (QStringList{"battery", "cpu", "mem", "cpu"}));
    }
};

// Nothing here needs a display, but defaultTests needs the core application object for its pid and
// file path.
QTEST_GUILESS_MAIN(TestMenuStrip)
#include "TestMenuStrip.moc"
