/*
 * Checks how a single menu entry becomes widgets and how a click in it travels back out through
 * callbacks. The context plays the panel's part: act notes a row's id in m_acted, while isOpen and
 * flip read and change the set m_open. Views built one after the other share that state, so the
 * submenu test clicks in one view and builds a second to see the effect. Both members are emptied
 * before each test, and the last test draws a column of entries in both themes and saves the
 * pictures.
 */
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/menushell/MenuBlocks.h"
#include "kit/menushell/MenuEntryView.h"
#include "kit/menushell/MenuRows.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QLabel>
#include <QSet>
#include <QTest>

namespace {

// An enabled row is left at the struct's defaults; tests add a symbol, value or pill where they
// need one.
LMMenuRow row(const QString& id, const QString& title) {
    LMMenuRow r;
    r.id = id;
    r.title = title;
    return r;
}

} // namespace

// Each entry kind as the panel draws it, acting only through the panel's callbacks.
class TestMenuEntryView : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuEntryView")};
    // Ids of the submenus that are open. Views reach it only through isOpen and flip.
    QSet<QString> m_open;
    // Ids of the rows acted on, in the order of the clicks.
    QStringList m_acted;

    // The closures capture this, so a view that holds them must not outlive the test object. Each
    // call returns a new context over the same two members, which is how separate views come to
    // agree on what is open.
    LMMenuEntryContext context() {
        LMMenuEntryContext c;
        c.act = [this](const LMMenuRow& r) { m_acted << r.id; };
        c.isOpen = [this](const QString& id) { return m_open.contains(id); };
        // QSet::remove tells whether the id was in the set. An open id is taken out and an unknown
        // one put in, so two flips in a row cancel out.
        c.flip = [this](const QString& id) {
            if (!m_open.remove(id)) m_open.insert(id);
        };
        return c;
    }

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    // The same test object runs all the tests, so an id left in either member would open a submenu
    // or add an action in the next one.
    void init() {
        m_open.clear();
        m_acted.clear();
    }

    void actionRowActs() {
        LMMenuRow r = row("open", "Open");
        r.hint = QStringLiteral("Opens it");
        // The last argument is the depth: 0 is the top level, and each submenu adds one.
        const LMMenuEntryView view(LMMenuEntry::action(r), context(), 0);
        auto* button = view.findChild<LMMenuButton*>();
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Opens it"));
        button->click();
        QCOMPARE(m_acted, QStringList{"open"});
    }

    // A submenu opens and closes through the panel's set; open, its rows show one level deeper.
    void submenu() {
        // The three nullopts leave out the optional parts of the header; the last field holds the
        // rows inside.
        const LMMenuEntry entry = LMMenuEntry::submenu({"more",
                                                        "More",
                                                        std::nullopt,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        {LMMenuEntry::action(row("inner", "Inner"))}});
        {
            // Closed, the header is the only button, so the inner row isn't built at all rather
            // than built and hidden. The click goes through flip and puts "more" into m_open.
            const LMMenuEntryView closed(entry, context(), 0);
            QCOMPARE(closed.findChildren<LMMenuButton*>().size(), 1);
            QCOMPARE(closed.findChild<LMMenuButton*>()->content().chevron,
                     std::optional<QString>("chevron.down"));
            closed.findChild<LMMenuButton*>()->click();
        }
        QVERIFY(m_open.contains("more"));
        const LMMenuEntryView open(entry, context(), 0);
        const QList<LMMenuButton*> buttons = open.findChildren<LMMenuButton*>();
        // The header and the inner row. The checks below rely on the header being found first.
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.first()->content().chevron, std::optional<QString>("chevron.up"));
        QCOMPARE(buttons.last()->content().depth, 1);
        buttons.last()->click();
        // Clicking the header only flipped the set; had it also acted, "more" would stand in this
        // list.
        QCOMPARE(m_acted, QStringList{"inner"});
    }

    // A tone draws the dot even when a symbol is given too.
    void infoLine() {
        const LMMenuEntryView view(
            LMMenuEntry::info("Backed up", LMMenuTone::green, QStringLiteral("lock.shield"), false),
            context(), 0);
        QVERIFY(view.findChild<LMStatusDot*>());
        QVERIFY(!view.findChild<QLabel*>("menuInfoSymbol"));
        // The same symbol without a tone: now the symbol is drawn and the dot is missing.
        const LMMenuEntryView plain(
            LMMenuEntry::info("Note", std::nullopt, QStringLiteral("lock.shield"), true), context(), 0);
        QVERIFY(!plain.findChild<LMStatusDot*>());
        QVERIFY(plain.findChild<QLabel*>("menuInfoSymbol"));
    }

    // Two levels deeper, an information line starts 28 points further in.
    void infoIndent() {
        // Depth 2 against depth 0 makes 28 points, or 14 a level. Comparing the difference leaves
        // the margin at the top level open.
        const LMMenuEntry entry = LMMenuEntry::info("Deep", std::nullopt, std::nullopt, false);
        const LMMenuEntryView top(entry, context(), 0);
        const LMMenuEntryView deep(entry, context(), 2);
        const auto left = [](const LMMenuEntryView& v) {
            return v.findChild<QWidget*>("menuInfo")->layout()->contentsMargins().left();
        };
        QCOMPARE(left(deep) - left(top), 28);
    }

    // Every kind in one panel-wide column, light and dark.
    void renders() {
        for (const bool dark : {false, true}) {
            // Set before the views are built, so "open-sub" shows its rows, while "closed-sub"
            // isn't in the set and shows its header alone.
            m_open = {"open-sub"};
            Sheet sheet(dark);
            LMMenuRow action = row("open", "Open Battery");
            action.symbol = QStringLiteral("lock.shield");
            action.value = QStringLiteral("82%");
            LMMenuRow tileA = row("a", "Backups");
            tileA.symbol = QStringLiteral("folder.fill");
            LMMenuRow tileB = row("b", "Search");
            tileB.symbol = QStringLiteral("magnifyingglass");
            tileB.pill = QStringLiteral("1");
            LMMenuChart chart;
            chart.id = QStringLiteral("cpu");
            for (int i = 0; i < 60; ++i)
                chart.values.append(30 + 20 * std::sin(i / 5.0));
            chart.left = QStringLiteral("1 min");
            chart.right = QStringLiteral("now");
            // The switch reads this local by reference, so it has to be alive while the views are
            // built and drawn. The setter is empty because nothing here clicks the switch.
            bool on = true;
            const LMMenuEntries entries{
                LMMenuEntry::header("Battery"),
                LMMenuEntry::info("Charging, 82%", LMMenuTone::green, std::nullopt, true),
                LMMenuEntry::info("Two hours left at this rate of use", std::nullopt,
                                  QStringLiteral("lock.shield"), false),
                LMMenuEntry::action(action),
                LMMenuEntry::toggle(
                    {"login", "Start at login", std::nullopt, [&] { return on; }, [](bool) {}}),
                LMMenuEntry::submenu({"open-sub",
                                      "History",
                                      QStringLiteral("folder.fill"),
                                      QStringLiteral("2"),
                                      LMMenuTone::blue,
                                      {LMMenuEntry::action(row("day", "Today")),
                                       LMMenuEntry::action(row("week", "This week"))}}),
                LMMenuEntry::submenu(
                    {"closed-sub", "Settings", std::nullopt, std::nullopt, std::nullopt, {}}),
                LMMenuEntry::separator(),
                LMMenuEntry::tiles({tileA, tileB}),
                LMMenuEntry::chart(chart),
            };
            // The sheet's layout makes each view a child of its window, so the views are deleted
            // together with the sheet.
            for (const LMMenuEntry& e : entries)
                sheet.add(new LMMenuEntryView(e, context(), 0));
            const QImage image = sheet.render({332, 640});
            QVERIFY(!image.isNull());
            QVERIFY(
                image.save(QStringLiteral(RENDERS_DIR "/menu-entries-%1.png").arg(dark ? "dark" : "light")));
            // Ties the picture's mean lightness to the theme, so a view that ignores the theme
            // over a large area shows up.
            QCOMPARE(meanLightness(image) < 0.5, dark);
        }
        // Undoes the dark theme that the last sheet left on the shared look.
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestMenuEntryView)
#include "TestMenuEntryView.moc"
