/*
 * Checks the strip's menus as plain values: LMStripMenus builds lists of items from module
 * entries, settings and sensor ids, and the tests compare titles, actions, arguments and check
 * marks without showing a menu. Small helpers make numbered modules and boil a menu down to text
 * short enough to compare. Functions that change settings hand back a changed copy, so a test
 * chains steps by feeding one result to the next, as when the last sensor goes off and the menu
 * must then offer to bring sensors back.
 */
#include "kit/menushell/MenuStrip.h"

#include <QTest>

namespace {

using Item = LMStripMenuItem;
using Action = Item::Action;

// The number ties the fields together: entry(9) has id "app.9", title "M9" and image "s9", so an
// expected value tells which module it came from. A module that is not alive also gets the gray
// dot.
LMStripEntry entry(int n, bool alive = true) {
    const QString id = QString::number(n);
    return LMStripEntry{"app." + id, "M" + id, "s" + id, alive ? "green" : "gray", {}, alive, {}};
}

QList<LMStripEntry> entries(int count) {
    QList<LMStripEntry> out;
    for (int i = 0; i < count; ++i)
        out.append(entry(i));
    return out;
}

// The menu's first line: the overflow header, or the module header's name.
QString opened(const LMStripMenus::Menu& menu) {
    if (menu.isEmpty()) return {};
    if (menu[0].title == QStringLiteral("Ещё модули Вельты")) {
        QStringList names{"more"};
        // Skips the header and keeps what follows the first space, which cuts off the dot: "🟢 M9"
        // gives "M9".
        for (const Item& i : menu.sliced(1))
            names.append(i.title.section(' ', 1));
        return names.join(' ');
    }
    // A module header reads dot, name, dash, state, so the second field is the name. This holds
    // because the test names contain no space.
    return menu[0].title.section(' ', 1, 1);
}

// Writes a separator as a dash and puts "(off) " before a disabled item, so one list comparison
// covers order, grouping and enabled state. Children of a submenu are left out and need a call of
// their own.
QStringList titles(const LMStripMenus::Menu& menu) {
    QStringList out;
    for (const Item& i : menu)
        out.append(i.kind == Item::Kind::separator ? QStringLiteral("—")
                                                   : (i.enabled ? "" : "(off) ") + i.title);
    return out;
}

// Searches the top level and returns the first match, or null. The pointer leads into the given
// menu, so callers keep that menu in a named variable for as long as they use the result.
const Item* find(const LMStripMenus::Menu& menu, const QString& title) {
    for (const Item& i : menu)
        if (i.title == title) return &i;
    return nullptr;
}

} // namespace

class TestStripMenus : public QObject {
    Q_OBJECT

private slots:
    void modulesClick_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<qint64>>("stripMax");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("expected");
        // Typed on purpose: QTest checks each value against its column's type, so a bare
        // std::nullopt would not match. For the same reason x is written 0.0, not 0.
        const std::optional<qint64> none;
        // Twelve modules with no limit set give ten slots: slot 0 is the plus, slots 1 to 9 hold
        // M8 down to M0, and M9 to M11 overflow. The rows fit slots 20 wide: 25 / 20 lands in slot
        // 1 (M8), 185 / 20 in slot 9 (M0). A click outside the slots counts as slot 0.
        QTest::newRow("plus slot") << 12 << none << 5.0 << "more M9 M10 M11";
        QTest::newRow("left of the slots") << 12 << none << -3.0 << "more M9 M10 M11";
        QTest::newRow("past the last slot") << 12 << none << 500.0 << "more M9 M10 M11";
        QTest::newRow("slot 1 is the last shown") << 12 << none << 25.0 << "M8";
        QTest::newRow("rightmost slot is entry 0") << 12 << none << 185.0 << "M0";
        QTest::newRow("no plus, slot 0") << 3 << none << 0.0 << "M2";
        QTest::newRow("no plus, rightmost") << 3 << none << 45.0 << "M0";
        QTest::newRow("no plus, past the end") << 3 << none << 70.0 << "M2";
        // A limit of 0 acts as 1, and that single slot is the plus, so all three modules move into
        // the overflow menu.
        QTest::newRow("max 0 holds to 1") << 3 << std::optional<qint64>(0) << 0.0 << "more M0 M1 M2";
        QTest::newRow("max above count") << 3 << std::optional<qint64>(50) << 25.0 << "M1";
        // Ten modules fill the ten default slots exactly, so there is no plus and slot 0 is M9.
        QTest::newRow("exactly max") << 10 << none << 0.0 << "M9";
    }
    void modulesClick() {
        QFETCH(int, count);
        QFETCH(std::optional<qint64>, stripMax);
        QFETCH(double, x);
        QFETCH(QString, expected);
        LMMenuBarSettings settings;
        settings.stripMax = stripMax;
        const LMStripMenus::Menu menu = LMStripMenus::modulesMenu(entries(count), settings, x, "ru",
                                                                  [](const LMStripEntry&) { return true; });
        QCOMPARE(opened(menu), expected);
    }

    void overflowItemsCarryTheirModuleMenus() {
        // Eleven modules are one too many, but the plus takes a slot as well, so two overflow: the
        // header, M9 and M10 make three items.
        const LMStripMenus::Menu menu =
            LMStripMenus::modulesMenu(entries(11), {}, 0, "ru", [](const LMStripEntry&) { return false; });
        QCOMPARE(menu.size(), 3);
        QCOMPARE(menu[1].kind, Item::Kind::submenu);
        QCOMPARE(menu[1].title, QStringLiteral("🟢 M9"));
        QCOMPARE(menu[1].image, QStringLiteral("s9"));
        QCOMPARE(menu[1].children, LMStripMenus::moduleMenu(entry(9), "ru", false));
    }

    void moduleMenus() {
        LMStripEntry live = entry(1);
        live.text = "3 задачи";
        // The word is looked up in "ru" while the menu below is built with an empty language: both
        // must give the same text.
        const QString word = LMMenuBar::dotWord("green", "ru");
        QCOMPARE(titles(LMStripMenus::moduleMenu(live, "", true)),
                 (QStringList{"(off) 🟢 M1 — " + word + " · 3 задачи", "—", "Открыть", "Перезапустить",
                              "Выйти из программы", "—", "Убрать из ряда"}));
        const LMStripEntry dead = entry(2, false);
        // A dead module gets a launch item in place of open, restart and quit. It stays visible
        // but disabled while the last argument is false.
        QCOMPARE(titles(LMStripMenus::moduleMenu(dead, "ru", false)),
                 (QStringList{"(off) ⚪ M2 — " + LMMenuBar::dotWord("gray", "ru"), "—", "(off) Запустить", "—",
                              "Убрать из ряда"}));
        const LMStripMenus::Menu launchable = LMStripMenus::moduleMenu(dead, "ru", true);
        const Item* launch = find(launchable, "Запустить");
        QVERIFY(launch && launch->enabled);
        QCOMPARE(launch->action, Action::launch);
        QCOMPARE(launch->arg, QStringLiteral("app.2"));
    }

    void commonPart() {
        LMMenuBarSettings fresh;
        LMStripMenus::Menu plain;
        // With nothing taken out and one sensor shown, neither the put-back submenu nor the item
        // that shows sensors is added.
        LMStripMenus::addCommon(plain, fresh, {}, {"cpu"});
        QCOMPARE(titles(plain), (QStringList{"—", "Открыть Вельту", "Выйти из Вельты"}));
        QCOMPARE(plain[1].arg, QStringLiteral("app.delmar.os"));

        LMMenuBarIconRecord named;
        named.bundle = "app.b";
        named.name = "Бэ";
        // Two records share a bundle id, and the first one's name wins. "app.z" has no record, so
        // its id stands in for the name.
        LMMenuBarIconRecord second = named;
        second.name = "Другое";
        fresh.stripOff = {"app.z", "app.b"};
        LMStripMenus::Menu menu;
        LMStripMenus::addCommon(menu, fresh, {named, second}, {});
        QCOMPARE(titles(menu), (QStringList{"—", "Вернуть в ряд", "Показать датчики", "Открыть Вельту",
                                            "Выйти из Вельты"}));
        QCOMPARE(titles(menu[1].children), (QStringList{"app.z", "Бэ"}));
        QCOMPARE(menu[1].children[1].action, Action::putBack);
        QCOMPARE(menu[1].children[1].arg, QStringLiteral("app.b"));
    }

    void takeOutTwiceThenBack() {
        LMMenuBarSettings s;
        s.stripOff = {"app.a", "app.b"};
        // Taking out an id that is already out moves it to the end instead of listing it twice: a,
        // b becomes b, a, and the repeated call changes nothing.
        s = LMStripMenus::inStrip(s, "app.a", false);
        s = LMStripMenus::inStrip(s, "app.a", false);
        QCOMPARE(s.stripOff, (QStringList{"app.b", "app.a"}));
        s = LMStripMenus::inStrip(s, "app.a", true);
        QCOMPARE(s.stripOff, (QStringList{"app.b"}));
    }

    void toggles_data() {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("last sensor off") << QStringList{"cpu"} << "cpu" << QStringList{};
        QTest::newRow("on, in drawing order")
            << QStringList{"cpu", "net"} << "disk" << QStringList{"net", "disk", "cpu"};
        QTest::newRow("battery left out stays out")
            << QStringList{"net", "disk", "mem", "cpu"} << "cpu" << QStringList{"net", "disk", "mem"};
        // One of the two entries goes, so cpu is still in the saved list.
        QTest::newRow("a twice-listed id drops once")
            << QStringList{"cpu", "cpu"} << "cpu" << QStringList{"cpu"};
    }
    void toggles() {
        QFETCH(QStringList, shown);
        QFETCH(QString, id);
        QFETCH(QStringList, saved);
        const LMMenuBarSettings s = LMStripMenus::toggledSensor({}, shown, id);
        // Comparing optionals keeps an empty list apart from an unset one: switching the last
        // sensor off must store an empty list.
        QCOMPARE(s.sensors, std::optional<QStringList>(saved));
    }

    void showSensorsAfterTheLastWentOff() {
        const LMMenuBarSettings off = LMStripMenus::toggledSensor({}, {"cpu"}, "cpu");
        // The stored empty list has to be read as no sensors. If it fell back to the defaults, the
        // last sensor could not be switched off.
        const QStringList ids = LMStrip::sensorIds(off, false);
        QVERIFY(ids.isEmpty());
        LMStripMenus::Menu menu = LMStripMenus::moduleMenu(entry(1), "ru", true);
        LMStripMenus::addCommon(menu, off, {}, ids);
        const Item* show = find(menu, "Показать датчики");
        QVERIFY(show);
        QCOMPARE(show->action, Action::showSensors);
        QCOMPARE(LMStrip::sensorIds(LMStripMenus::defaultSensors(off), false), LMStrip::allSensors);
    }

    void sensorsMenu() {
        const QList<LMSensorReading> readings{
            {"cpu", "cpu", "5%", std::nullopt, "Процессор: 5%", "green"},
            {"disk", "internaldrive", "96%", std::nullopt, "Диск: …", "red"}};
        const LMStripMenus::Menu bare = LMStripMenus::sensorsMenu(readings, {"cpu", "disk"}, false, false);
        QCOMPARE(titles(bare), (QStringList{"(off) Датчики компьютера", "(off) 🟢 Процессор: 5%",
                                            "(off) 🔴 Диск: …", "—", "(off) Мониторинг системы",
                                            "Какие датчики показывать"}));
        const LMStripMenus::Menu choice = bare.last().children;
        QCOMPARE(titles(choice), (QStringList{"Сеть ↓/↑", "Диск, занято", "Память", "Процессор", "Батарея"}));
        // The marks follow the order of the titles above: disk ticks the second item and cpu the
        // fourth, although cpu was passed first.
        QList<bool> checks;
        for (const Item& i : choice)
            checks.append(i.checked);
        QCOMPARE(checks, (QList<bool>{false, true, false, true, false}));
        const LMStripMenus::Menu full = LMStripMenus::sensorsMenu({}, {}, true, true);
        QVERIFY(find(full, "Открыть Острел"));
        QVERIFY(find(full, "Мониторинг системы")->enabled);
    }
};

QTEST_GUILESS_MAIN(TestStripMenus)
#include "TestStripMenus.moc"
