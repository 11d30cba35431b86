/*
 * Checks the widgets that a menu is made of one at a time: the row button, the switch row, the
 * look button, the tiles and their grid. They are built straight from small content structs, with
 * plain closures where a panel would otherwise listen, so the tests count or record what a click
 * sets off. Hover is brought about by an event sent by hand, and fills, opacity and widths are
 * compared as exact values or within a pixel or two. The last test draws the widgets in both
 * themes and then sets the shared look back to light.
 */
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/menushell/MenuBlocks.h"
#include "kit/menushell/MenuRows.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QTest>

namespace {

LMMenuButtonContent content(const QString& title) {
    LMMenuButtonContent s;
    s.title = title;
    return s;
}

// Sends the enter event straight to the widget, so nothing depends on where the real pointer is.
// sendEvent returns after the event has been handled, so the hover state can be read right away.
void hover(QWidget& widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &enter);
}

} // namespace

// Needed for the column of expected cells in the tile grid's test data.
Q_DECLARE_METATYPE(QList<QPoint>)

class TestMenuRows : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuRows")};

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }

    void drawnSymbol() {
        QCOMPARE(lmDrawnSymbol("lock.shield"), QStringLiteral("lock.shield"));
        // A name without a drawing falls back to macwindow, and so does an empty one.
        QCOMPARE(lmDrawnSymbol("no.such.symbol"), QStringLiteral("macwindow"));
        QCOMPARE(lmDrawnSymbol(""), QStringLiteral("macwindow"));
    }

    // Hovered and enabled: the accent fill, and a click runs. Disabled: dimmed, no fill, nothing runs.
    void enabledAndDisabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }
    void enabledAndDisabled() {
        QFETCH(bool, enabled);
        int runs = 0;
        LMMenuButtonContent s = content("Open");
        s.enabled = enabled;
        s.pill = QStringLiteral("3");
        s.run = [&] { ++runs; };
        LMMenuButton button(s);
        hover(button);
        // A disabled button counts as hovered too, so the missing fill comes from the enabled flag
        // and not from a lost event.
        QVERIFY(button.hovered());
        QCOMPARE(button.background(false).alpha() > 0, enabled);
        if (enabled) {
            // The fill has a fifth of the accent's own opacity. Multiplying keeps the proportion
            // when the accent is already translucent; setting 0.2 outright would not.
            QColor want = Look::accentColor().resolve(false);
            want.setAlphaF(want.alphaF() * 0.2);
            QCOMPARE(button.background(false), want);
        }
        // No layout sizes this button, so it gets at least 316 points of width by hand. mouseClick
        // aims at the middle of the widget, which needs a real area.
        button.resize(button.sizeHint().expandedTo(QSize(316, 0)));
        // Two ways in, by mouse and by call: an enabled row runs for both, which makes 2, and a
        // disabled one for neither.
        QTest::mouseClick(&button, Qt::LeftButton);
        button.click();
        QCOMPARE(runs, enabled ? 2 : 0);
        // The dimming effect is there only on a disabled button, so the pointer is null for an
        // enabled one.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
        QCOMPARE(effect != nullptr, !enabled);
        if (effect) QCOMPARE(effect->opacity(), 0.45);
    }

    // A top-level row without an icon keeps the icon's place; the same row one level down has none.
    void iconPlace() {
        LMMenuButtonContent top = content("Plain");
        LMMenuButtonContent nested = top;
        nested.depth = 1;
        LMMenuButtonContent withIcon = nested;
        withIcon.icon = QStringLiteral("lock.shield");
        const int w0 = LMMenuButton(top).sizeHint().width();
        const int w1 = LMMenuButton(nested).sizeHint().width();
        // The kept place is worth 26 points. A nested row with an icon is as wide as the plain top
        // row, so the depth itself adds nothing to the width.
        QCOMPARE(w0 - w1, 26);
        QCOMPARE(LMMenuButton(withIcon).sizeHint().width(), w0);
    }

    void tooltip() {
        LMMenuButtonContent s = content("Open");
        // Without a hint the tip stays empty; the title doesn't take its place.
        QCOMPARE(LMMenuButton(s).toolTip(), QString());
        s.hint = QStringLiteral("Opens the app (⌘K)");
        QCOMPARE(LMMenuButton(s).toolTip(), QStringLiteral("Opens the app (⌘K)"));
    }

    // The setter runs before the panel is told, so the rebuilt panel shows the new state.
    void toggleOrder() {
        QStringList calls;
        bool state = true;
        LMMenuToggle t{"wifi", "Wi-Fi", "wifi.router.fill", [&] { return state; },
                       [&](bool on) {
                           state = on;
                           calls << QStringLiteral("set %1").arg(on);
                       }};
        // The closure notes the state it finds when called. "changed 0" shows that the setter had
        // already stored the new value; in the opposite order it would read "changed 1".
        LMMenuToggleRow row(t, 0, [&] { calls << QStringLiteral("changed %1").arg(state); });
        QVERIFY(row.row()->isOn());
        row.row()->toggle()->click();
        QCOMPARE(calls, QStringList({"set 0", "changed 0"}));
        hover(row);
        QVERIFY(row.hovered());
    }

    void lookButton() {
        int runs = 0;
        LMMenuLookButton button([&] { ++runs; });
        QCOMPARE(button.accessibleName(), QStringLiteral("lm-menu-look"));
        // The width is set by hand because no layout does it, and the height is the button's own
        // wish.
        button.resize(316, button.sizeHint().height());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    // One tile fills the line, two share it, four wrap into three and one.
    void tileGrid_data() {
        QTest::addColumn<int>("count");
        // Each point is a tile's column and line, not a position in pixels.
        QTest::addColumn<QList<QPoint>>("cells");
        QTest::newRow("one") << 1 << QList<QPoint>{{0, 0}};
        QTest::newRow("two") << 2 << QList<QPoint>{{0, 0}, {1, 0}};
        QTest::newRow("four") << 4 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    }
    void tileGrid() {
        QFETCH(int, count);
        QFETCH(QList<QPoint>, cells);
        QList<LMMenuRow> rows;
        for (int i = 0; i < count; ++i) {
            LMMenuRow row;
            row.id = QStringLiteral("t%1").arg(i);
            row.title = row.id;
            rows.append(row);
        }
        QStringList acted;
        LMMenuTiles tiles(rows, [&](const LMMenuRow& r) { acted << r.id; }, {}, {});
        // Positions mean something only once the grid has its width and the layout has run, hence
        // the wait for the window.
        tiles.resize(316, tiles.sizeHint().height());
        tiles.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tiles));
        const QList<LMMenuTile*> shown = tiles.tiles();
        QCOMPARE(shown.size(), count);
        const int columns = LMMenuTiles::columns(count);
        const int width = shown.first()->width();
        // Dividing x by a column's width plus the gap of 6 gives the column number. Four tiles
        // make 3 columns of (300 - 12) / 3 = 96, so the third starts at 2 * 102 = 204 plus at most
        // 16 of margin, and 204 to 220 divided by 102 is 2 in whole numbers.
        for (int i = 0; i < count; ++i) {
            // Equal columns across the width, lines below one another.
            QCOMPARE(shown.at(i)->x() / (width + 6), cells.at(i).x());
            QCOMPARE(shown.at(i)->y() > shown.first()->y(), cells.at(i).y() > 0);
            // Whole pixels can't always be shared out evenly, so a tile may be one wider or
            // narrower than the first.
            QVERIFY(qAbs(shown.at(i)->width() - width) <= 1);
        }
        // Columns and gaps together fill the width without the 16 points of margin: 3 * 96 + 2 * 6
        // = 300. The tolerance of 2 covers the rounding.
        QVERIFY(qAbs(columns * width + (columns - 1) * 6 - (316 - 16)) <= 2);
        // Clicking the last tile shows that each call carries the tile's own row and not simply
        // the first.
        shown.last()->click();
        QCOMPARE(acted, QStringList{rows.last().id});
    }

    void disabledTile() {
        LMMenuRow row;
        row.id = QStringLiteral("off");
        row.title = QStringLiteral("Off");
        row.enabled = false;
        int runs = 0;
        LMMenuTile tile(row, QStringLiteral("lock.shield"), QStringLiteral("Off"), [&] { ++runs; });
        hover(tile);
        // The pointer is over the tile, yet the expected fill is the raised colour at 0.55 of its
        // own opacity: a disabled tile shows no accent.
        QColor raised = Look::raisedColor().resolve(false);
        raised.setAlphaF(raised.alphaF() * 0.55);
        QCOMPARE(tile.background(false), raised);
        tile.click();
        QCOMPARE(runs, 0);
        QCOMPARE(qobject_cast<QGraphicsOpacityEffect*>(tile.graphicsEffect())->opacity(), 0.45);
        QCOMPARE(tile.toolTip(), QStringLiteral("Off"));
    }

    void renders() {
        for (const bool dark : {false, true}) {
            Sheet sheet(dark);
            LMMenuButtonContent a = content("Open Battery");
            a.icon = QStringLiteral("lock.shield");
            a.value = QStringLiteral("82%");
            sheet.add(new LMMenuButton(a));
            LMMenuButtonContent b = content("Updates");
            b.pill = QStringLiteral("3");
            b.tone = LMMenuTone::orange;
            b.chevron = QStringLiteral("chevron.down");
            sheet.add(new LMMenuButton(b));
            LMMenuButtonContent c = content("Disabled with a pill");
            c.enabled = false;
            c.pill = QStringLiteral("off");
            sheet.add(new LMMenuButton(c));
            // Three special cases in one row: a title that is too long, a nested depth and a
            // symbol name that doesn't exist.
            LMMenuButtonContent d =
                content("A very long title that does not fit into the row and is cut at its end");
            d.depth = 1;
            d.icon = QStringLiteral("no.such.symbol");
            sheet.add(new LMMenuButton(d));
            // Read by reference from the switch row, so it has to be alive while the row is built
            // and drawn.
            bool on = true;
            sheet.add(new LMMenuToggleRow(
                {"t", "Start at login", "folder.fill", [&] { return on; }, [](bool) {}}, 0, {}));
            // Empty closures will do from here on, since nothing in this test is clicked.
            sheet.add(new LMMenuLookButton({}));
            // The same counts as in the grid test: a full line, a shared line and one that wraps.
            for (const int n : {1, 2, 4}) {
                QList<LMMenuRow> rows;
                const QStringList symbols{"lock.shield", "folder.fill", "magnifyingglass",
                                          "wifi.router.fill"};
                for (int i = 0; i < n; ++i) {
                    LMMenuRow row;
                    row.id = QStringLiteral("tile%1").arg(i);
                    // The index decides what a tile shows: the first has a pill, the second a long
                    // title, the third a value, and the fourth is disabled. Only the grid of four
                    // shows them all.
                    row.title = i == 1 ? QStringLiteral("A rather long tile title")
                                       : QStringLiteral("Tile %1").arg(i + 1);
                    // There are four symbols for at most four tiles; a larger n would index past
                    // the end of the list.
                    row.symbol = symbols.at(i);
                    if (i == 0) row.pill = QStringLiteral("2");
                    if (i == 2) row.value = QStringLiteral("82%");
                    row.enabled = i != 3;
                    rows.append(row);
                }
                sheet.add(new LMMenuTiles(rows, {}, {}, {}));
            }
            const QImage image = sheet.render({332, 600});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/menu-rows-%1.png").arg(dark ? "dark" : "light")));
            // A dark picture must come out darker than middle grey on average, and a light one
            // must not.
            QCOMPARE(meanLightness(image) < 0.5, dark);
        }
        // Puts the shared look back after the dark pass.
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestMenuRows)
#include "TestMenuRows.moc"
