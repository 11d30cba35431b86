#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menushell/MenuPanelView.h"
#include "kit/menushell/MenuRows.h"
#include "kit/menushell/MenuScroller.h"
#include "kit/menushell/MenuSearchBar.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cmath>

namespace {

LMMenuRow row(const QString& id, const QString& title) {
    LMMenuRow r;
    r.id = id;
    r.title = title;
    return r;
}

LMMenuModel rows(int n, bool searchable = false) {
    LMMenuModel m;
    for (int i = 0; i < n; ++i)
        m.entries.push_back(
            LMMenuEntry::action(row(QStringLiteral("r%1").arg(i), QStringLiteral("Row %1").arg(i))));
    m.searchable = searchable;
    return m;
}

// Every entry kind.
LMMenuModel everything() {
    LMMenuModel m;
    LMMenuRow open = row("open", "Open Battery");
    open.symbol = QStringLiteral("lock.shield");
    open.value = QStringLiteral("82%");
    open.hint = QStringLiteral("Opens the window");
    open.cmdKey = QStringLiteral("o");
    LMMenuRow off = row("off", "Calibrate");
    off.enabled = false;
    off.pill = QStringLiteral("soon");
    LMMenuRow tileA = row("a", "Backups");
    tileA.symbol = QStringLiteral("folder.fill");
    LMMenuRow tileB = row("b", "Search");
    tileB.symbol = QStringLiteral("magnifyingglass");
    tileB.value = QStringLiteral("3 new");
    LMMenuChart chart;
    chart.id = QStringLiteral("cpu");
    for (int i = 0; i < 1000; ++i)
        chart.values.append(40 + 30 * std::sin(i / 40.0));
    chart.left = QStringLiteral("1 h");
    chart.right = QStringLiteral("now");
    chart.caption = QStringLiteral("Processor");
    static bool on = true;
    m.entries = {
        LMMenuEntry::header("Battery"),
        LMMenuEntry::info("Charging, 82%", LMMenuTone::green, std::nullopt, true),
        LMMenuEntry::info("Two hours left", std::nullopt, QStringLiteral("lock.shield"), false),
        LMMenuEntry::action(open),
        LMMenuEntry::action(off),
        LMMenuEntry::toggle(
            {"login", "Start at login", std::nullopt, [] { return on; }, [](bool v) { on = v; }}),
        LMMenuEntry::submenu(
            {"history",
             "History",
             QStringLiteral("folder.fill"),
             QStringLiteral("2"),
             LMMenuTone::blue,
             {LMMenuEntry::action(row("day", "Today")), LMMenuEntry::action(row("week", "This week"))}}),
        LMMenuEntry::separator(),
        LMMenuEntry::tiles({tileA, tileB}),
        LMMenuEntry::chart(chart),
    };
    return m;
}

} // namespace

class TestMenuPanelView : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuPanelView")};

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        LMMenuPanelView::install();
    }
    void cleanup() { Look::shared().setTheme(QStringLiteral("light")); }

    void searchBarThreshold_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("searchable");
        QTest::addColumn<bool>("shown");
        QTest::newRow("16 rows") << 16 << false << false;
        QTest::newRow("17 rows") << 17 << false << true;
        QTest::newRow("asked for") << 1 << true << true;
    }
    void searchBarThreshold() {
        QFETCH(int, count);
        QFETCH(bool, searchable);
        QFETCH(bool, shown);
        LMMenuStore store;
        store.setModel(rows(count, searchable));
        const LMMenuPanelView view(&store, false);
        QCOMPARE(view.searchBar() != nullptr, shown);
    }

    // Blank queries show everything; a query that matches nothing shows the empty text alone.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("empty");
        QTest::newRow("spaces") << "  \n " << 3 << false;
        QTest::newRow("match") << "row 1" << 1 << false;
        QTest::newRow("nothing") << "zebra" << 0 << true;
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(int, buttons);
        QFETCH(bool, empty);
        LMMenuStore store;
        store.setModel(rows(3, true));
        const LMMenuPanelView view(&store, false);
        store.setQuery(query);
        // The old rows go on the next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(view.rows()->findChildren<LMMenuButton*>().size(), buttons);
        const auto* label = view.rows()->findChild<QLabel*>("menuSearchEmpty");
        QCOMPARE(label != nullptr, empty);
        if (empty) QCOMPARE(label->text(), QStringLiteral("Nothing found"));
        QCOMPARE(view.searchBar()->query(), query);
    }

    // Live, typing and folding re-fit the window; measuring, nothing calls back.
    void layoutCalls_data() {
        QTest::addColumn<bool>("measure");
        QTest::newRow("live") << false;
        QTest::newRow("measuring") << true;
    }
    void layoutCalls() {
        QFETCH(bool, measure);
        LMMenuStore store;
        int layouts = 0;
        int looks = 0;
        store.layout = [&] { ++layouts; };
        store.openLook = [&] { ++looks; };
        store.setModel(everything());
        const LMMenuPanelView view(&store, measure);
        store.setQuery(QStringLiteral("to"));
        store.setOpenSub({QStringLiteral("history")});
        QCOMPARE(layouts, measure ? 0 : 2);
        auto* look = view.findChild<LMMenuLookButton*>();
        QVERIFY(look);
        look->click();
        QCOMPARE(looks, measure ? 0 : 1);
    }

    // With a scrolling height the rows scroll between the search bar and the look button.
    void scrolling() {
        LMMenuStore store;
        store.setModel(rows(40, true));
        store.setScrollHeight(200);
        const LMMenuPanelView view(&store, false);
        QVERIFY(view.scroller());
        QCOMPARE(view.scroller()->height(), 200);
        QVERIFY(view.rows()->height() > 200);
        const LMMenuPanelView measuring(&store, true);
        QVERIFY(!measuring.scroller());
    }

    void emptyRender() {
        const QImage image = LMMenuPanel::render(LMMenuModel{}, false);
        QVERIFY(!image.isNull());
        QCOMPARE(image.deviceIndependentSize().width(), 332.0);
        QVERIFY(image.deviceIndependentSize().height() >= 60);
    }

    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders() {
        QFETCH(bool, dark);
        Look::shared().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QImage all = LMMenuPanel::render(everything(), dark);
        QVERIFY(!all.isNull());
        QVERIFY(all.save(QStringLiteral(RENDERS_DIR "/panel-every-kind-%1.png").arg(tag)));
        QCOMPARE(meanLightness(all) < 0.5, dark);

        // A query with and without results, and scrolling rows, drawn from a store of their own.
        const auto grab = [&](const QString& name, const LMMenuModel& model, const QString& query,
                              std::optional<double> scroll) {
            LMMenuStore store;
            store.setModel(model);
            store.setScrollHeight(scroll);
            LMMenuPanelView view(&store, false);
            lmLook(&view, true);
            store.setQuery(query);
            view.adjustSize();
            view.show();
            if (!QTest::qWaitForWindowExposed(&view)) return false;
            return view.grab().toImage().save(QStringLiteral(RENDERS_DIR "/panel-%1-%2.png").arg(name, tag));
        };
        QVERIFY(grab("search-found", everything(), QStringLiteral("to"), std::nullopt));
        QVERIFY(grab("search-nothing", rows(3, true), QStringLiteral("zebra"), std::nullopt));
        QVERIFY(grab("scrolling", rows(40, true), QString(), 240));
    }
};

QTEST_MAIN(TestMenuPanelView)
#include "TestMenuPanelView.moc"
