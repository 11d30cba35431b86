#include "kit/hub/VeltaHub.h"
#include "kit/menushell/MenuStripTray.h"
#include "kit/menushell/StatusItem.h"
#include "platform/Defaults.h"
#include "platform/Notices.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/StripApps.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// What the strip made of one tray item.
struct FakeItem final : LMStripTrayItem {
    // The counter belongs to the fixture and is only pointed to, so it must outlive the item.
    explicit FakeItem(QString group, int* alive)
        : group(std::move(group))
        , alive(alive) {
        ++*alive;
    }
    // Counting down here makes the counter the number of items that exist now, which shows up an
    // item the strip dropped or kept too long.
    ~FakeItem() override { --*alive; }
    void setPicture(const QIcon& icon, const QSizeF& size) override {
        picture = icon;
        // The parameter hides the member of the same name, hence the explicit this.
        this->size = size;
    }
    void setToolTip(const QString& tip) override { toolTip = tip; }

    QString group;
    int* alive;
    QIcon picture;
    QSizeF size;
    QString toolTip;
};

LMMenuBarIconRecord record(int n, qint32 pid) {
    LMMenuBarIconRecord r;
    r.bundle = QStringLiteral("app.test.m%1").arg(n, 2, 10, QLatin1Char('0'));
    r.name = QStringLiteral("Модуль %1").arg(n);
    r.nameEn = QStringLiteral("Module %1").arg(n);
    r.symbol = QStringLiteral("lock.shield");
    r.dot = QStringLiteral("green");
    r.pid = pid;
    return r;
}

// The hub folder, the sensors' /proc tree and a strip over fake tray items, on the kit fixture's clock.
class StripFixture {
public:
    // The root is set before anything is registered or a strip is made. With 250 kB of 1000 kB
    // available, the memory cell starts at 75%.
    StripFixture()
        : kit(QStringLiteral("TestMenuStripTray")) {
        LMHub::setRoot(root());
        write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
    }
    // The root is static state of the hub, so it is reset before the kit member is destroyed.
    ~StripFixture() { LMHub::setRoot(QString()); }

    QString root() const { return kit.folder() + QStringLiteral("/hub"); }
    // Makes the parent folders as needed and truncates, so a test can call it again to change a
    // reading midway. The file closes when the function ends, so the text is on disk for the next
    // sample. A failed QVERIFY marks the test as failed but leaves only this helper.
    void write(const QString& relative, const QByteArray& text) {
        const QString path = kit.folder() + QStringLiteral("/sys-root/") + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // `count` running modules, all hidden by one-icon mode.
    void modules(int count, qint32 pid = qint32(QCoreApplication::applicationPid())) {
        // The default pid is the test's own process, which is sure to be running. A test that
        // needs a process to end passes a child's pid instead.
        QStringList bundles;
        for (int n = 1; n <= count; ++n) {
            const LMMenuBarIconRecord r = record(n, pid);
            QVERIFY(!LMMenuBar::registerRecord(r, root(), false));
            bundles.append(r.bundle);
        }
        // The hidden list is what brings a module onto the strip: hide({}) empties the module
        // slots later although the records stay registered.
        hide(bundles);
    }
    // The hub's writers return something that tests true on failure, hence the negation here and
    // around the other calls.
    void hide(const QStringList& bundles) { QVERIFY(!LMMenuBar::saveHidden(bundles, root())); }
    void settings(const LMMenuBarSettings& s) { QVERIFY(!LMMenuBar::save(s, root(), false)); }

    // The factory captures the fixture, so the fixture must outlive every strip built with it.
    // Tests keep to this by declaring the fixture first, since locals are destroyed in reverse
    // order.
    LMMenuStrip::TrayFactory factory() {
        return [this](const QString& group) {
            auto item = std::make_unique<FakeItem>(group, &alive);
            ++made;
            return item;
        };
    }
    std::unique_ptr<LMMenuStrip> strip() {
        auto s = std::make_unique<LMMenuStrip>(factory());
        // Redirected before the first reload, so that no figure comes from the machine's own /proc
        // and the expected readings hold anywhere.
        s->sampler().setRoot(kit.folder() + QStringLiteral("/sys-root"));
        return s;
    }
    // The cast is valid because the fixture's factory makes nothing but FakeItem. The at() call
    // throws on a missing slot instead of reading past the end.
    static const FakeItem& item(const std::vector<std::unique_ptr<LMStripTrayItem>>& items, size_t i) {
        return static_cast<const FakeItem&>(*items.at(i));
    }

    KitFixture kit;
    int alive = 0;
    // Never goes down, unlike alive, so an equal value before and after a reload proves that no
    // item was rebuilt, even where the number of items stayed the same.
    int made = 0;
};

// Takes the top level only; titles inside a submenu are not in the list.
QStringList titles(const LMStripMenus::Menu& menu) {
    QStringList out;
    for (const LMStripMenuItem& i : menu)
        out.append(i.title);
    return out;
}

} // namespace

class TestMenuStripTray : public QObject {
    Q_OBJECT

private slots:
    void moduleSlots_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("stripMax"); // -1: none set
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("plusFor"); // 0: no plus slot
        // Ten slots hold nine modules and the plus slot, which is left with 11 - 9 = 2. In
        // general, when the modules exceed the slots, the plus slot stands for count - (items - 1)
        // of them.
        QTest::newRow("eleven, default limit") << 11 << -1LL << 10 << 2;
        // A limit below one counts as one. The single slot is then the plus slot and stands for
        // both modules; with just one module, as two rows below, no plus slot is needed.
        QTest::newRow("limit 0, two") << 2 << 0LL << 1 << 2;
        QTest::newRow("limit negative, three") << 3 << -4LL << 1 << 3;
        QTest::newRow("limit 0, one") << 1 << 0LL << 1 << 0;
        QTest::newRow("limit 10, three") << 3 << 10LL << 3 << 0;
        // A count equal to the limit still fits, so the plus slot appears only from one module
        // more.
        QTest::newRow("limit 11, eleven") << 11 << 11LL << 11 << 0;
        QTest::newRow("limit 20, eleven") << 11 << 20LL << 11 << 0;
    }
    void moduleSlots() {
        QFETCH(int, count);
        QFETCH(qint64, stripMax);
        QFETCH(int, items);
        QFETCH(int, plusFor);
        StripFixture f;
        f.modules(count);
        LMMenuBarSettings s;
        // Left unset for -1, so that the strip's own default applies.
        if (stripMax != -1) s.stripMax = stripMax;
        f.settings(s);
        auto strip = f.strip();
        strip->reload();
        QCOMPARE(strip->entries().size(), count);
        QCOMPARE(int(strip->moduleItems().size()), items);
        // Every module is named, those behind the plus slot too.
        QCOMPARE(StripFixture::item(strip->moduleItems(), 0).toolTip.split('\n').size(), count);
        QVERIFY(StripFixture::item(strip->moduleItems(), 0).toolTip.startsWith("Модуль 1: "));
        for (const auto& i : strip->moduleItems()) {
            QCOMPARE(static_cast<const FakeItem&>(*i).group, LMMenuStrip::modulesName);
            QCOMPARE(static_cast<const FakeItem&>(*i).size, QSizeF(20, 16));
        }
        // Left to right: the plus slot, then the shown entries from the last to the first.
        const QStringList first = titles(strip->modulesMenu(0));
        // The plus slot's menu has a heading and one row with a green dot for each module behind
        // it, the dot being the one record() sets. Without a plus slot, slot 0 is the last shown
        // module, so its number equals the slot count: three modules under a limit of 10 put
        // "Модуль 3" there.
        if (plusFor) {
            QCOMPARE(first.value(0), QStringLiteral("Ещё модули Вельты"));
            QCOMPARE(std::count_if(first.begin(), first.end(),
                                   [](const QString& t) { return t.startsWith("🟢 "); }),
                     plusFor);
        } else {
            QVERIFY2(first.value(0).startsWith(QStringLiteral("🟢 Модуль %1 — ").arg(items)),
                     qPrintable(first[0]));
        }
        // A single slot is exempt: it is either the plus slot, whose menu starts with the heading,
        // or module 1, which was checked above.
        QVERIFY(titles(strip->modulesMenu(items - 1)).value(0).startsWith("🟢 Модуль 1 — ") ||
                items == 1);
        // Module and sensor items together account for each fake alive, so nothing is left over
        // from the build.
        QCOMPARE(f.alive, items + int(strip->sensorItems().size()));
    }

    void itemsComeAndGoWithTheirLists() {
        StripFixture f;
        LMMenuBarSettings s;
        s.sensors = QStringList{"mem"};
        f.settings(s);
        auto strip = f.strip();
        strip->reload();
        QCOMPARE(f.alive, 1); // the memory cell, no module
        // 1000 - 250 = 750 kB of 1000 kB in use.
        QCOMPARE(strip->readings().value(0).text, QStringLiteral("75%"));
        QCOMPARE(StripFixture::item(strip->sensorItems(), 0).group, LMMenuStrip::sensorsName);
        QCOMPARE(StripFixture::item(strip->sensorItems(), 0).size.height(), 18.0);

        f.modules(2);
        strip->reload();
        QCOMPARE(strip->moduleItems().size(), size_t(2));
        const int madeBefore = f.made;
        // Nothing changed: nothing is made or dropped.
        strip->reload();
        strip->tickSensors();
        QCOMPARE(f.made, madeBefore);

        // A changed reading redraws its cell in place.
        f.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
        // A tick alone takes a new sample, with no reload: 500 kB of 1000 kB is now in use.
        strip->tickSensors();
        QCOMPARE(strip->readings().value(0).text, QStringLiteral("50%"));
        QCOMPARE(f.made, madeBefore);
        QCOMPARE(StripFixture::item(strip->sensorItems(), 0).toolTip, strip->readings()[0].detail);

        // The last sensor off: no sensor items, and the menus offer the way back.
        strip->perform(LMStripMenuItem::Action::toggleSensor, "mem");
        // An empty list and no list differ: empty means that all sensors were switched off, no
        // list means the default set. Storing one for the other would bring the cells back or lose
        // the defaults.
        QCOMPARE(LMMenuBar::settings(f.root()).sensors, std::optional<QStringList>(QStringList{}));
        strip->reload();
        QVERIFY(strip->sensorItems().empty());
        QVERIFY(titles(strip->modulesMenu(0)).contains("Показать датчики"));
        // Removes the stored list instead of filling it, so the default set applies again.
        strip->perform(LMStripMenuItem::Action::showSensors, {});
        QCOMPARE(LMMenuBar::settings(f.root()).sensors, std::nullopt);
        strip->reload();
        // The default set; the fixture has memory and a volume, not yet a second processor or network sample.
        QVERIFY(!strip->sensorItems().empty());
        QVERIFY(!titles(strip->modulesMenu(0)).contains("Показать датчики"));

        // A module more makes the group anew, in order; emptied, it goes.
        f.modules(3);
        strip->reload();
        QCOMPARE(strip->moduleItems().size(), size_t(3));
        f.hide({});
        strip->reload();
        QVERIFY(strip->moduleItems().empty());
        QCOMPARE(f.alive, int(strip->sensorItems().size()));
    }

    // The slots' menus follow the settings just read, so a new limit redraws them though no entry changed.
    void aNewLimitRedrawsTheSlots() {
        StripFixture f;
        f.modules(3);
        auto strip = f.strip();
        strip->reload();
        // No settings were saved yet and three modules fit the default limit, so there is no plus
        // slot to begin with.
        QCOMPARE(strip->moduleItems().size(), size_t(3));
        LMMenuBarSettings s;
        s.stripMax = 2;
        f.settings(s);
        strip->reload();
        // Two slots for three modules: the plus slot takes the left one and stands for 3 - 1 = 2
        // modules, and module 1 keeps the right one.
        QCOMPARE(strip->moduleItems().size(), size_t(2));
        QCOMPARE(titles(strip->modulesMenu(0)).value(0), QStringLiteral("Ещё модули Вельты"));
        QVERIFY(titles(strip->modulesMenu(1)).value(0).startsWith("🟢 Модуль 1 — "));
    }

    void oneIconOffShowsNoModules() {
        StripFixture f;
        f.modules(3);
        QDir().mkpath(f.root());
        QFile hub(f.root() + "/settings.json");
        QVERIFY(hub.open(QIODevice::WriteOnly));
        hub.write(R"({"oneIcon": false})");
        // Closed by hand because the file is read while the object is still in scope, and buffered
        // text would not be there yet.
        hub.close();
        // Shows that the file was understood. The modules are registered and hidden as in the
        // other tests, so the empty strip below is due to this switch.
        QCOMPARE(LMHub::settings().oneIcon, false);
        auto strip = f.strip();
        strip->reload();
        QVERIFY(strip->entries().isEmpty());
        QVERIFY(strip->moduleItems().empty());
    }

    void positions_data() {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<double>("modules");
        QTest::addColumn<double>("sensors");
        // The strip's own positions are 306 for modules and 303 for sensors. They are written when
        // nothing usable is stored, and also over the values 330 and 320; another number, such as
        // 500, is kept.
        QTest::newRow("nothing") << QVariant() << 306.0 << 303.0;
        QTest::newRow("first build 330") << QVariant(330.0) << 306.0 << 303.0;
        QTest::newRow("first build 320") << QVariant(320.0) << 306.0 << 303.0;
        QTest::newRow("chosen 500") << QVariant(500.0) << 500.0 << 500.0;
        QTest::newRow("not a number") << QVariant("left") << 306.0 << 303.0;
    }
    void positions() {
        QFETCH(QVariant, stored);
        QFETCH(double, modules);
        QFETCH(double, sensors);
        StripFixture f;
        Defaults& d = Defaults::standard();
        for (const QString& name : {LMMenuStrip::modulesName, LMMenuStrip::sensorsName}) {
            const QString key = LMStripRules::positionKey(name);
            // The type of the variant selects how the value is stored. An invalid variant matches
            // neither line, so nothing is written for that row. This must come before the strip is
            // made, which settles the positions.
            if (stored.typeId() == QMetaType::Double) QVERIFY(!d.setDouble(key, stored.toDouble()));
            if (stored.typeId() == QMetaType::QString) QVERIFY(!d.setText(key, stored.toString()));
        }
        f.modules(1);
        auto strip = f.strip();
        strip->reload();
        QCOMPARE(d.real(LMStripRules::positionKey(LMMenuStrip::modulesName)), std::optional<double>(modules));
        QCOMPARE(d.real(LMStripRules::positionKey(LMMenuStrip::sensorsName)), std::optional<double>(sensors));
    }

    void batteryAppDecidesTheBatteryCell_data() {
        QTest::addColumn<bool>("batteryHidden");
        QTest::addColumn<std::optional<QStringList>>("chosen");
        QTest::addColumn<bool>("batteryShown");
        // Without a choice of sensors, the battery cell gives way to the battery app while that
        // app's own icon shows, and returns once the icon is hidden. A stored list overrides this,
        // as in the third row.
        QTest::newRow("app's icon shows") << false << std::optional<QStringList>() << false;
        QTest::newRow("app's icon hidden") << true << std::optional<QStringList>() << true;
        QTest::newRow("own choice") << false << std::optional<QStringList>(QStringList{"battery"}) << true;
    }
    void batteryAppDecidesTheBatteryCell() {
        QFETCH(bool, batteryHidden);
        QFETCH(std::optional<QStringList>, chosen);
        QFETCH(bool, batteryShown);
        StripFixture f;
        f.write("sys/class/power_supply/BAT0/type", "Battery\n");
        f.write("sys/class/power_supply/BAT0/capacity", "64\n");
        LMMenuBarIconRecord battery = record(1, qint32(QCoreApplication::applicationPid()));
        // The strip knows the battery app by this bundle id, so an ordinary test record is turned
        // into it.
        battery.bundle = "app.delmar.voltana";
        QVERIFY(!LMMenuBar::registerRecord(battery, f.root(), false));
        if (batteryHidden) f.hide({battery.bundle});
        LMMenuBarSettings s;
        s.sensors = chosen;
        f.settings(s);
        auto strip = f.strip();
        strip->reload();
        QCOMPARE(strip->sensorIds().contains("battery"), batteryShown);
        // The ids say what is wanted and the readings what was measured, so both are checked; the
        // BAT0 files above make a reading possible in every row.
        const bool cell = std::any_of(strip->readings().begin(), strip->readings().end(),
                                      [](const LMSensorReading& r) { return r.id == "battery"; });
        QCOMPARE(cell, batteryShown);
        // Switching any sensor while the battery is left out keeps it out from then on.
        if (!batteryShown) {
            strip->perform(LMStripMenuItem::Action::toggleSensor, "cpu");
            QCOMPARE(LMMenuBar::settings(f.root()).sensors,
                     std::optional<QStringList>(QStringList{"net", "disk", "mem"}));
        }
    }

    void burstOfNoticesGivesOneReload() {
        // The notices travel over the session bus, so without one there is nothing to hear.
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        StripFixture f;
        auto strip = f.strip();
        strip->start();
        // Starting does one reload by itself, which the counts below include.
        QCOMPARE(strip->reloads(), 1);
        // Heard from any bundle: a marker watch sees the last notice only once the strip's did.
        int last = 0;
        const auto marker = Notices::observe(LMMenuBar::registeredNotice(), "app.test.last", [&] { ++last; });
        QVERIFY(marker);
        for (int i = 0; i < 9; ++i)
            QVERIFY(Notices::post(LMMenuBar::registeredNotice(), QStringLiteral("app.test.m%1").arg(i)));
        QVERIFY(Notices::post(LMMenuBar::settingsNotice(), QString()));
        QVERIFY(Notices::post(LMMenuBar::registeredNotice(), "app.test.last"));
        // Delivery happens in real time and needs a running event loop, whereas the strip's delay
        // runs on the fixture's clock, which stands still during this wait.
        QVERIFY(QTest::qWaitFor([&] { return last == 1; }, 20'000));
        // The reload comes 700 ms after the notices: not at 699 ms, but at the next millisecond.
        // All eleven notices lead to that one reload, and the 30 s after it bring no other.
        f.kit.clock().advance(std::chrono::milliseconds(699));
        QCOMPARE(strip->reloads(), 1);
        f.kit.clock().advance(std::chrono::milliseconds(1));
        QCOMPARE(strip->reloads(), 2);
        f.kit.clock().advance(std::chrono::seconds(30));
        QCOMPARE(strip->reloads(), 2);
    }

    void aProcessEndingReloadsAtTheNextTick() {
        StripFixture f;
        QProcess child;
        child.start("sleep", {"600"});
        QVERIFY(child.waitForStarted());
        // Both records carry the child's pid, so ending one process makes both modules dead at
        // once.
        f.modules(2, qint32(child.processId()));
        auto strip = f.strip();
        strip->start();
        QCOMPARE(strip->moduleItems().size(), size_t(2));
        QVERIFY(strip->entries()[0].alive);
        child.kill();
        // Waiting also reaps the child; until then its pid would still exist as a zombie.
        QVERIFY(child.waitForFinished());
        // The first tick 1 s after the start finds it gone; 0.7 s later the dead records, with no app
        // to launch, leave the strip.
        f.kit.clock().advance(std::chrono::milliseconds(1000));
        QCOMPARE(strip->reloads(), 1);
        f.kit.clock().advance(std::chrono::milliseconds(700));
        QCOMPARE(strip->reloads(), 2);
        QVERIFY(strip->moduleItems().empty());
        // Nothing moves: the 5 s ticks reload nothing more.
        f.kit.clock().advance(std::chrono::seconds(20));
        QCOMPARE(strip->reloads(), 2);
    }

    void startsOnceInTheHubOnly() {
        StripFixture f;
        QProcessEnvironment off;
        // Only the exact text "0" turns the strip off. The "00" further down does not, so the
        // value is compared as text and not as a number.
        off.insert("LM_STRIP", "0");
        QVERIFY(!LMMenuStrip::startIfHost(QStringLiteral("app.delmar.os"), off, f.factory()));
        QVERIFY(!LMMenuStrip::startIfHost(QStringLiteral("app.delmar.wardel"), {}, f.factory()));
        QVERIFY(!LMMenuStrip::startIfHost(std::nullopt, {}, f.factory()));
        QCOMPARE(LMMenuStrip::shared(), nullptr);
        QProcessEnvironment on;
        on.insert("LM_STRIP", "00");
        QVERIFY(LMMenuStrip::startIfHost(QStringLiteral("app.delmar.os"), on, f.factory()));
        LMMenuStrip* strip = LMMenuStrip::shared();
        QVERIFY(strip);
        // A second start is refused and leaves the first strip in place.
        QVERIFY(!LMMenuStrip::startIfHost(QStringLiteral("app.delmar.os"), on, f.factory()));
        QCOMPARE(LMMenuStrip::shared(), strip);
        // Deleting the strip clears the shared pointer, so a later test can start one anew. It has
        // to happen before the fixture goes, because the strip holds its factory.
        delete strip;
        QCOMPARE(LMMenuStrip::shared(), nullptr);
    }

    void statusItemStartsTheStripInTheHub() {
        StripFixture f;
        // A value inherited from the environment could switch the strip off and fail the test.
        qunsetenv("LM_STRIP");
        QGuiApplication::setDesktopFileName("app.delmar.wardel");
        {
            LMStatusItem item("lock.shield", LMStatusItem::Dot::green, std::nullopt, std::nullopt);
            // The strip would start on a later turn of the event loop, so the queue is run first;
            // otherwise the check would pass too early to mean anything.
            drain();
            QCOMPARE(LMMenuStrip::shared(), nullptr);
        }
        QGuiApplication::setDesktopFileName("app.delmar.os");
        LMStatusItem hub("square.grid.3x3.fill", LMStatusItem::Dot::green, std::nullopt, std::nullopt);
        // On a later turn, once the item is made.
        QCOMPARE(LMMenuStrip::shared(), nullptr);
        drain();
        QVERIFY(LMMenuStrip::shared());
        // Both the shared strip and the desktop file name last beyond this test, so they are
        // cleared here.
        delete LMMenuStrip::shared();
        QGuiApplication::setDesktopFileName(QString());
    }

    void moduleMenuActions() {
        StripFixture f;
        f.modules(2);
        auto strip = f.strip();
        strip->reload();
        const QString bundle = strip->entries()[0].bundle;
        strip->perform(LMStripMenuItem::Action::takeOut, bundle);
        // Taking out a module twice stores its id once, and does not switch it back on.
        strip->perform(LMStripMenuItem::Action::takeOut, bundle);
        QCOMPARE(LMMenuBar::settings(f.root()).stripOff, QStringList{bundle});
        strip->reload();
        QCOMPARE(strip->entries().size(), 1);
        const LMStripMenus::Menu menu = strip->modulesMenu(0);
        const auto back = std::find_if(menu.begin(), menu.end(),
                                       [](const LMStripMenuItem& i) { return i.title == "Вернуть в ряд"; });
        QVERIFY(back != menu.end());
        QCOMPARE(titles(back->children), QStringList{"Модуль 1"});
        // Runs the action and argument carried by the menu item itself, which ties what the menu
        // offers to what perform() accepts.
        strip->perform(back->children[0].action, back->children[0].arg);
        QVERIFY(LMMenuBar::settings(f.root()).stripOff.isEmpty());
    }

    // Only the installed bundle with the entry's id starts, and only a process running it is signalled.
    void restartAndQuitTrustOnlyTheBundle() {
        StripFixture f;
        QProcess foreign;
        foreign.start("sleep", {"600"});
        QVERIFY(foreign.waitForStarted());
        // The record names a process that runs but does not come from the bundle, as when a pid
        // has been reused. The entry counts as alive all the same.
        f.modules(1, qint32(foreign.processId()));
        const QString apps = f.kit.folder() + "/Applications";
        const QString app = makeApp(apps, "Модуль 1", "app.test.m01", "run");
        makeApp(apps, "Other", "app.test.other", "other");
        auto strip = f.strip();
        // Narrowed to the test's folder, so that no application installed on the machine can be
        // found or started.
        strip->appFolders = {apps};
        strip->reload();
        QVERIFY(strip->entries()[0].alive);
        // Quit and restart both meet the foreign process, and it must still be running after the
        // two.
        strip->perform(LMStripMenuItem::Action::quitApp, "app.test.m01");
        strip->perform(LMStripMenuItem::Action::restart, "app.test.m01");
        // A restart launches the bundle 2 s later on the fixture's clock: nothing at 1999 ms, the
        // start at 2000 ms.
        f.kit.clock().advance(std::chrono::milliseconds(1999));
        QVERIFY(!QFile::exists(app + "/Contents/MacOS/run.ran"));
        f.kit.clock().advance(std::chrono::milliseconds(1));
        // The launched program is a real process that leaves this file when it runs, so this wait
        // is on real time.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app + "/Contents/MacOS/run.ran"), 30000);
        QCOMPARE(foreign.state(), QProcess::Running);
        // An id with no bundle of its own starts nothing, whatever else is installed.
        strip->perform(LMStripMenuItem::Action::launch, "app.test.m02");
        QVERIFY(!QFile::exists(apps + "/Other.app/Contents/MacOS/other.ran"));
        foreign.kill();
        foreign.waitForFinished();
    }

    void clickOpensTheSlotsMenu() {
        StripFixture f;
        f.modules(3);
        LMMenuBarSettings s;
        s.sensors = QStringList{"mem"};
        f.settings(s);
        auto strip = f.strip();
        strip->reload();
        // The rightmost slot is the first module.
        strip->moduleItems().back()->clicked();
        // The click returns with the menu still open, so the menu can be examined and its items
        // triggered from here.
        QVERIFY(strip->openMenu());
        QVERIFY(strip->openMenu()->actions().value(0)->text().startsWith("🟢 Модуль 1 — "));
        strip->sensorItems().front()->clicked();
        QMenu* sensors = strip->openMenu();
        QVERIFY(sensors);
        QCOMPARE(sensors->actions().value(0)->text(), QStringLiteral("Датчики компьютера"));
        QCOMPARE(sensors->actions().value(1)->text(), QStringLiteral("🟢 ") + strip->readings()[0].detail);
        // Choosing an item saves and closes; the menu may go while its own item fires.
        QAction* choice = nullptr;
        // The sensor switches sit one level down, so the submenus are searched too.
        for (QAction* a : sensors->actions())
            if (a->menu())
                for (QAction* sub : a->menu()->actions())
                    if (sub->text() == "Процессор") choice = sub;
        QVERIFY(choice);
        QVERIFY(choice->isCheckable() && !choice->isChecked());
        choice->trigger();
        // A sensor switched on goes to the end of the stored list, after those already there.
        QCOMPARE(LMMenuBar::settings(f.root()).sensors,
                 std::optional<QStringList>(QStringList{"mem", "cpu"}));
        // Opening another menu straight after the choice, then draining the event queue, exercises
        // the replacement of the old menu while the strip is still alive.
        strip->moduleItems().front()->clicked();
        drain();
    }

    void renders() {
        QVERIFY(QDir().mkpath(RENDERS_DIR));
        // A shift by 30 turns a number into GiB: 6 of 16 and 900 of 1000.
        const QList<LMSensorReading> cells = LMStrip::readings(
            LMSensorSample{42.4, 6ULL << 30, 16ULL << 30, 900ULL << 30, 1000ULL << 30, 2.3e6, 12e3, 9, false},
            LMStrip::allSensors);
        QCOMPARE(cells.size(), 5);
        QVERIFY(cells[0].text2);
        // Empty fields stand for figures that were not measured; only the battery has one, so only
        // its cell is asked for.
        const LMSensorReading charging =
            LMStrip::readings(LMSensorSample{{}, {}, {}, {}, {}, {}, {}, 64, true}, {"battery"}).value(0);
        for (const bool dark : {false, true}) {
            const QColor ink = dark ? Qt::white : Qt::black;
            QList<QImage> parts;
            for (const char* dot : {"green", "yellow", "red", "gray", "none"})
                parts.append(LMStripImages::logo("lock.shield", dot, ink, 4));
            parts.append(LMStripImages::logo("no.such.symbol", "green", ink, 4));
            parts.append(LMStripImages::plus(12, ink, 4));
            for (const LMSensorReading& r : cells)
                parts.append(LMStripImages::sensor(r, ink, 4));
            parts.append(LMStripImages::sensor(charging, ink, 4));
            int w = 0, h = 0;
            for (const QImage& p : parts) {
                QVERIFY(!p.isNull());
                // Each part brings an 8 pixel gap after it, and the sheet adds 8 in front. Parts
                // 10 and 20 wide give 18 + 28 + 8 = 54 pixels.
                w += p.width() + 8;
                h = std::max(h, p.height());
            }
            QImage sheet(w + 8, h + 16, QImage::Format_ARGB32_Premultiplied);
            sheet.fill(dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEC, 0xEC, 0xEC));
            QPainter painter(&sheet);
            int x = 8;
            for (QImage p : parts) {
                // The parts are drawn at scale 4 and the layout counts pixels. A higher device
                // pixel ratio would make the painter shrink them, so it is set to 1 on this copy.
                p.setDevicePixelRatio(1);
                painter.drawImage(x, 8, p);
                x += p.width() + 8;
            }
            // Painting must end before the image is saved and measured.
            painter.end();
            const QString path =
                QStringLiteral(RENDERS_DIR "/strip-items-%1.png").arg(dark ? "dark" : "light");
            QVERIFY(sheet.save(path));
            QCOMPARE(meanLightness(sheet) > 0.5, !dark);
        }
        // The two-line network cell is as wide as its wider line, plus the glyph's 22 points.
        QVERIFY(LMStripImages::width(cells[0]) >= 22);
        // At scale 1 a pixel equals a point, so the image size can be compared with the computed
        // width.
        const QImage net = LMStripImages::sensor(cells[0], Qt::black, 1);
        QCOMPARE(net.size(), QSize(int(LMStripImages::width(cells[0])), 18));
        // An unknown module symbol still draws a glyph ("app.fill"); the dot alone would leave the left
        // part empty.
        const QImage unknown = LMStripImages::logo("no.such.symbol", "none", Qt::black, 1);
        int inked = 0;
        for (int y = 0; y < unknown.height(); ++y)
            for (int x = 0; x < 16; ++x)
                inked += qAlpha(unknown.pixel(x, y)) > 0;
        QVERIFY(inked > 50);
    }
};

int main(int argc, char** argv) {
    // Must come before the application object, which loads the platform plugin as it is
    // constructed. With offscreen the test needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestMenuStripTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestMenuStripTray.moc"
