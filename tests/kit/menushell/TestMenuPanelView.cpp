/*
 * Checks the whole menu panel. A model goes into an LMMenuStore, a view built on that store shows
 * it, and later changes to the query or the open submenus reach the view through the store. The
 * tests follow this path through the search bar, the layout and look callbacks, the scroller, the
 * timed reloads of a live panel, the easing of submenus and the pictures drawn without a window of
 * the test's own. The models come from two helpers, one for plain rows and one with a mix of
 * entries, and the shared theme returns to light after each test.
 */
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menushell/MenuEntryView.h"
#include "kit/menushell/MenuPanelView.h"
#include "kit/menushell/MenuRows.h"
#include "kit/menushell/MenuScroller.h"
#include "kit/menushell/MenuSearchBar.h"
#include "platform/Defaults.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <cmath>

namespace {

LMMenuRow row(const QString& id, const QString& title) {
    LMMenuRow r;
    r.id = id;
    r.title = title;
    return r;
}

// Makes the rows r0, r1 and so on, titled "Row 0", "Row 1". With searchable set, the model asks
// for the search bar even when the list is short.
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
    // A row that can't be used but still carries a pill, so the pictures show both together.
    off.enabled = false;
    off.pill = QStringLiteral("soon");
    LMMenuRow tileA = row("a", "Backups");
    tileA.symbol = QStringLiteral("folder.fill");
    LMMenuRow tileB = row("b", "Search");
    tileB.symbol = QStringLiteral("magnifyingglass");
    tileB.value = QStringLiteral("3 new");
    LMMenuChart chart;
    chart.id = QStringLiteral("cpu");
    // A thousand values between 10 and 70, far more than the 160 points a chart draws, so the
    // averaging is part of the picture too.
    for (int i = 0; i < 1000; ++i)
        chart.values.append(40 + 30 * std::sin(i / 40.0));
    chart.left = QStringLiteral("1 h");
    chart.right = QStringLiteral("now");
    chart.caption = QStringLiteral("Processor");
    // Static because the switch's closures are called after this function has returned. It also
    // means that all models made here share one state.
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

// The fixture lives as long as the test object. Its clock drives the panel's timed reloads, so a
// test moves time forward instead of waiting.
class TestMenuPanelView : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuPanelView")};

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        LMMenuPanelView::install();
    }
    // QTest calls this after each test, also after one that failed halfway, so a dark theme can't
    // leak into the next.
    void cleanup() { Look::shared().setTheme(QStringLiteral("light")); }

    // The bar appears from 17 rows on, so 16 and 17 pin the edge. A single row gets it too when
    // the model asks for it.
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
        // The second argument is the measuring flag: false builds the live view, true one that is
        // only there to be measured.
        const LMMenuPanelView view(&store, false);
        QCOMPARE(view.searchBar() != nullptr, shown);
    }

    // Blank queries show everything; a query that matches nothing shows the empty text alone.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("empty");
        QTest::newRow("spaces") << "  \n " << 3 << false;
        // Matching ignores case: "row 1" finds "Row 1" and leaves out "Row 0" and "Row 2".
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
        // Counting works only because the deletions have run; before that, the replaced buttons
        // could still be found as children.
        QCOMPARE(view.rows()->findChildren<LMMenuButton*>().size(), buttons);
        const auto* label = view.rows()->findChild<QLabel*>("menuSearchEmpty");
        QCOMPARE(label != nullptr, empty);
        if (empty) QCOMPARE(label->text(), QStringLiteral("Nothing found"));
        // The bar keeps the text exactly as it was set, blanks included, although the search
        // treats blanks as no query.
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
        // The live count is exactly 2, one for the query and one for the open submenu. The model
        // was set before the view existed and adds none.
        QCOMPARE(layouts, measure ? 0 : 2);
        auto* look = view.findChild<LMMenuLookButton*>();
        QVERIFY(look);
        // The button is also present in a measuring view, since it takes up height, but there its
        // click must not reach openLook.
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
        // The rows keep their full height behind the 200 points of the scroller; squeezed to fit,
        // they would leave nothing to scroll.
        QVERIFY(view.rows()->height() > 200);
        // Same store and same scroll height, yet a measuring view gets no scroller, so its rows
        // aren't clipped to 200.
        const LMMenuPanelView measuring(&store, true);
        QVERIFY(!measuring.scroller());
    }

    // The live panel's one-second reloads rebuild the rows; a scrolled list stays where it was, and is
    // pulled back only as far as shorter content makes it.
    void scrolledPanelKeepsItsPlace() {
        // Captured by reference below: the panel asks the closure for a model on each reload, so a
        // new count takes effect with the next one.
        int count = 200;
        LMMenuPanel panel([&count] { return rows(count); });
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        panel.show(QRect(), screen.center());
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
        drain();
        auto* scroller = panel.window()->findChild<LMMenuScroller*>();
        QVERIFY(scroller);
        // A scroll bar clamps what it is given to its range, so the 200 rows must overflow the
        // panel by at least 300 for this place to hold.
        scroller->verticalScrollBar()->setValue(300);
        // Three reloads in a row, so that a small shift on each one would add up and fail.
        for (int i = 0; i < 3; ++i) {
            m_kit.clock().advance(1);
            drain();
            QCOMPARE(int(scroller->offset()), 300);
        }
        // Shorter content: the list holds as much of its place as the new range allows.
        const int clip = scroller->viewport()->height();
        const int rowsHigh = panel.window()->findChild<LMMenuRows*>()->height();
        // rowsHigh / 200 is about the height of one row, so this picks enough rows to overflow the
        // clip by some 120 points, plus one for the division's rounding down. With a clip of 600
        // and rows 5600 high, 200 * 720 / 5600 is 25, and one more makes 26 rows of 28 points: 728
        // high, 128 over.
        count = 200 * (clip + 120) / rowsHigh + 1;
        panel.reload();
        drain();
        const int largest = scroller->verticalScrollBar()->maximum();
        // Checks the setup first: only a range that ends before 300 forces the list to move, and
        // otherwise the next comparison would prove nothing.
        QVERIFY2(largest < 300, qPrintable(QString::number(largest)));
        QCOMPARE(int(scroller->offset()), largest);
        panel.close();
    }

    // A picture is drawn in its own scheme and scale: the app's look, its theme setting and every open
    // view stay as they are.
    void renderTouchesNoLook() {
        Look& look = Look::shared();
        look.setTheme(QStringLiteral("light"));
        const QPalette before = QGuiApplication::palette();
        // The stored setting may be absent. Comparing optionals also catches a value written where
        // there was none.
        const std::optional<QString> stored = Defaults::standard().text(look.prefix() + "theme");
        // The spy starts after setTheme, so the test's own change isn't counted.
        QSignalSpy changed(&look, &Look::changed);
        // The picture asks for dark while the app is light, so drawing it by switching the shared
        // theme would show in the checks below.
        const QImage dark = LMMenuPanel::render(everything(), true, 2);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(look.theme(), QStringLiteral("light"));
        QCOMPARE(Defaults::standard().text(look.prefix() + "theme"), stored);
        QCOMPARE(QGuiApplication::palette(), before);
        QCOMPARE(dark.devicePixelRatio(), 2.0);
        // Width in pixels is the panel's 332 points times the scale of 2; the device-independent
        // size divides the scale out again.
        QCOMPARE(dark.width(), 664);
        QCOMPARE(dark.deviceIndependentSize().width(), 332.0);
        QVERIFY(meanLightness(dark) < 0.5);
        const QImage light = LMMenuPanel::render(everything(), false, 1);
        QCOMPARE(light.width(), 332);
        QVERIFY(meanLightness(light) > 0.5);
        QVERIFY(dark.save(QStringLiteral(RENDERS_DIR "/panel-every-kind-dark-2x.png")));
    }

    // A submenu's rows ease out over 0.15 s when its header opens it, and ease away before it folds.
    void submenuEases() {
        LMMenuStore store;
        store.setModel(everything());
        LMMenuRows rows(&store);
        // Looks the header up anew for each click, because a click may have replaced the rows. The
        // pending deletions run first, so the search can't return a button that is about to go.
        const auto header = [&rows] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (LMMenuButton* b : rows.findChildren<LMMenuButton*>())
                if (b->content().title == QLatin1String("History")) return b;
            return static_cast<LMMenuButton*>(nullptr);
        };
        header()->click();
        // Opening changes the store at once, and the animation then only uncovers rows that are
        // already there.
        QVERIFY(store.openSub().contains(QStringLiteral("history")));
        auto* opening = rows.findChild<QVariantAnimation*>(QStringLiteral("menuSubUnfold"));
        QVERIFY(opening);
        QCOMPARE(opening->duration(), LMMenuEntryView::foldMs);
        QCOMPARE(LMMenuEntryView::foldMs, 150);
        QCOMPARE(opening->easingCurve().type(), QEasingCurve::BezierSpline);
        auto* shown = rows.findChild<QWidget*>(QStringLiteral("menuSubRows"));
        QVERIFY(shown);
        // The rows start under a height limit of 0, which the animation raises.
        QCOMPARE(shown->maximumHeight(), 0);
        // Halfway through the 150 ms. Setting the time by hand means that no real time has to
        // pass; the exact height depends on the curve, so it only has to be above 0.
        opening->setCurrentTime(75);
        QVERIFY(shown->maximumHeight() > 0);
        opening->setCurrentTime(150);
        // At the end the limit is gone, not frozen at the height reached: QWIDGETSIZE_MAX is Qt's
        // default maximum, so the rows may still grow.
        QCOMPARE(shown->maximumHeight(), QWIDGETSIZE_MAX);

        header()->click();
        // Still open while the rows ease away.
        QVERIFY(store.openSub().contains(QStringLiteral("history")));
        auto* folding = rows.findChild<QVariantAnimation*>(QStringLiteral("menuSubFold"));
        QVERIFY(folding);
        QCOMPARE(folding->duration(), 150);
        // Folding runs the other way round from opening: the store drops the id only when the
        // animation reaches its end. Dropping it earlier would take the rows away before they had
        // eased out.
        folding->setCurrentTime(150);
        QVERIFY(!store.openSub().contains(QStringLiteral("history")));
    }

    // A switch row's title is in the look's font at 13, whatever the font around it.
    void toggleTitleFont() {
        LMMenuStore store;
        store.setModel(everything());
        // A parent's font passes down to child widgets that set none of their own, so a title
        // without its own font would come out at 22.
        QWidget around;
        QFont big = around.font();
        big.setPointSizeF(22);
        around.setFont(big);
        // The rows belong to the widget around them. The store is declared before that widget and
        // so is destroyed after the rows that use it.
        auto* rows = new LMMenuRows(&store, &around);
        auto* toggle = rows->findChild<LMMenuToggleRow*>();
        QVERIFY(toggle);
        QLabel* title = nullptr;
        for (QLabel* l : toggle->findChildren<QLabel*>())
            if (l->text() == QLatin1String("Start at login")) title = l;
        QVERIFY(title);
        QCOMPARE(title->font().pointSizeF(), Look::shared().font(13).pointSizeF());
        // The new scale must reach a label that already exists. The expected size is asked for
        // again, so it contains the scale as well.
        Look::shared().setTextScale(1.25);
        QCOMPARE(title->font().pointSizeF(), Look::shared().font(13).pointSizeF());
        // cleanup restores only the theme, so the scale is put back here.
        Look::shared().setTextScale(1);
    }

    // A model without entries still gives a picture of the full width and at least 60 points high,
    // so callers get no null image for an empty menu.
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
        // The rendered picture takes its scheme as an argument; this theme is for the views
        // grabbed further down, which are drawn with the shared look.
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
            // The query is set once the view exists, so the picture shows the rows as a live
            // search leaves them.
            store.setQuery(query);
            // Fitted only now, since the query has changed how much the view holds.
            view.adjustSize();
            view.show();
            // Returning false leaves it to the QVERIFY around each call to end the test, as one
            // inside the lambda could not.
            if (!QTest::qWaitForWindowExposed(&view)) return false;
            return view.grab().toImage().save(QStringLiteral(RENDERS_DIR "/panel-%1-%2.png").arg(name, tag));
        };
        QVERIFY(grab("search-found", everything(), QStringLiteral("to"), std::nullopt));
        QVERIFY(grab("search-nothing", rows(3, true), QStringLiteral("zebra"), std::nullopt));
        // Forty rows don't fit into 240 points, so this picture shows a clipped list.
        QVERIFY(grab("scrolling", rows(40, true), QString(), 240));
    }
};

QTEST_MAIN(TestMenuPanelView)
#include "TestMenuPanelView.moc"
