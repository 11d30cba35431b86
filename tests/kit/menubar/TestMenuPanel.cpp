/*
 * Opens real drop-down panels and drives them with key presses, clicks, signals and calls on their
 * store, then checks position, height, query, callbacks and whether the panel is still open. A
 * panel is given a function that builds its model and is called again on reloads, which is why
 * several cases count the calls. The fixture in m_kit lives from initTestCase to cleanupTestCase
 * and provides the clock that the reload case advances. The theme is shared by the whole process,
 * so cases that switch it set it back to light at the end. Some cases also save pictures to
 * RENDERS_DIR for people to look at.
 */
#include "kit/look/Look.h"
#include "kit/menubar/MenuPanel.h"
#include "platform/Defaults.h"
#include "tests/TestSupport.h"
#include "tests/kit/KitFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

using E = LMMenuEntry;

// Without a second argument the row has no callback, which is enough for cases about layout and
// pictures.
LMMenuRow row(const QString& title, std::function<void()> run = {}) {
    LMMenuRow r;
    r.id = r.title = title;
    r.run = std::move(run);
    return r;
}

LMMenuModel rows(int n) {
    LMMenuModel m;
    for (int i = 0; i < n; ++i)
        m.entries.push_back(E::action(row(QStringLiteral("Row %1").arg(i))));
    return m;
}

// The id "net" is the handle that expand takes and that openSub reports, so the cases on reopening
// and on open pictures depend on it.
LMMenuSub network() {
    LMMenuSub s;
    s.id = "net";
    s.title = "Network";
    s.symbol = "wifi.router.fill";
    s.pill = "2";
    s.tone = LMMenuTone::green;
    s.rows = {E::action(row("Wi-Fi")), E::action(row("VPN"))};
    return s;
}

// Mixes many kinds of entry in one model, so a single picture shows how they sit together.
// openRenders relies on the submenu being part of it.
LMMenuModel rich() {
    LMMenuModel m;
    LMMenuRow refresh = row("Refresh");
    refresh.cmdKey = "r";
    refresh.symbol = "clock.arrow.circlepath";
    LMMenuRow app = row("Battery");
    // The id has the "icon:" form from which LMAppSymbols::bundle takes a bundle, and the row sets
    // no symbol of its own.
    app.id = "icon:app.delmar.voltana";
    app.pill = "87%";
    app.tone = LMMenuTone::green;
    LMMenuChart chart;
    chart.id = "load";
    // 37 and 100 share no factor, so the values pass through 0 to 99 before they repeat: a jagged
    // curve that is the same on each run. 400 points are more than the panel is wide, at 332.
    for (int i = 0; i < 400; ++i)
        chart.values.append((i * 37) % 100);
    chart.caption = "Load, last hour";
    LMMenuRow saved = row("Saved today");
    saved.value = "$4.20";
    m.entries = {
        E::header("Status"),   E::info("Everything works", LMMenuTone::green, "checkmark.circle.fill", true),
        E::action(refresh),    E::action(app),
        E::submenu(network()), E::tiles({row("One"), row("Two"), row("Three"), row("Four")}),
        E::chart(chart),       E::separator(),
        E::header("Savings"),  E::action(saved),
        E::action(row("Quit"))};
    return m;
}

} // namespace

// The drop-down panel: where it opens, how high it gets, its keys and rows, reopening, the look window
// and pictures of it.
class TestMenuPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<KitFixture> m_kit;

    // Asks for the primary screen's free area, without bars and docks, on each call. The cases
    // measure against it, so they hold on displays of different sizes.
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    // Qt Test calls this once before the first case, so the fixture stands before any panel is
    // made.
    void initTestCase() {
        m_kit = std::make_unique<KitFixture>(QStringLiteral("app.delmar.paneltest"));
        // QImage and QPixmap don't create folders when saving, so the target must exist
        // beforehand.
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }
    void cleanupTestCase() { m_kit.reset(); }

    void place_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1440, 900);
        // The anchor's centre is 700 + 12 = 712, and half the panel width of 332 is 166, so x is
        // 546. The panel starts 4 below the anchor: 24 + 4 = 28.
        QTest::newRow("under the anchor") << QRect(700, 0, 24, 24) << QPoint() << screen << QPoint(546, 28);
        // Centred, x would be 1430 - 166 = 1264 and the panel would run off the screen, so it is
        // held 6 from the right edge.
        QTest::newRow("far right") << QRect(1420, 0, 20, 24) << QPoint() << screen
                                   << QPoint(1440 - 332 - 6, 28);
        QTest::newRow("far left") << QRect(0, 0, 20, 24) << QPoint() << screen << QPoint(6, 28);
        // An empty anchor means the cursor decides: 1000 - 166 = 834, and y is the cursor's own,
        // without the gap of 4.
        QTest::newRow("at the cursor") << QRect() << QPoint(1000, 30) << screen << QPoint(834, 30);
        // The margin counts from this screen's left edge and not from zero: 1334 is raised to 1440
        // + 6.
        QTest::newRow("second screen")
            << QRect() << QPoint(1500, 10) << QRect(1440, 0, 1000, 800) << QPoint(1446, 10);
        // The panel is wider than the screen, so both margins can't be kept. The left one asks for
        // 6, the right one for 300 - 332 - 6 = -38, and the right one has the last word.
        QTest::newRow("narrow screen, right wins")
            << QRect() << QPoint(100, 10) << QRect(0, 0, 300, 800) << QPoint(-38, 10);
        // Below the cursor the panel would reach 890 + 200 = 1090 on a screen 900 high, so it
        // opens upwards with its lower edge at the cursor.
        QTest::newRow("tray at the bottom")
            << QRect() << QPoint(700, 890) << screen << QPoint(534, 890 - 200);
    }
    void place() {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, visible);
        QTEST(LMMenuPanel::place(anchor, cursor, QSize(332, 200), visible), "expected");
    }

    // The limit is the free height less 12: 875 - 12 = 863, whatever the area's top is. Without a
    // screen the result is the same as for a height of 900.
    void screenLimit() {
        QCOMPARE(LMMenuPanel::screenLimit(std::nullopt), 888);
        QCOMPARE(LMMenuPanel::screenLimit(QRect(0, 25, 1440, 875)), 863);
    }

    // A short model opens at its natural height, never below 60; a long one at the screen's limit,
    // its rows scrolling.
    void heights() {
        LMMenuPanel small([] { return rows(2); });
        small.show(QRect(), available().center());
        QVERIFY(small.isOpen());
        QVERIFY(small.windowHeight() >= 60);
        QVERIFY(small.windowHeight() < available().height() - 12);
        // No scroll height means the rows are shown in full; the panel of 200 rows below must have
        // one.
        QVERIFY(!small.store()->scrollHeight());
        QCOMPARE(small.window()->width(), 332);

        LMMenuPanel big([] { return rows(200); });
        big.show(QRect(), available().topLeft());
        QCOMPARE(big.windowHeight(), available().height() - 12);
        QVERIFY(big.store()->scrollHeight());
        QVERIFY(available().contains(big.window()->geometry()));
        // A freshly opened list stands at its top, so being near the end has to be false before
        // scrollToEnd can prove anything.
        QVERIFY(!big.scrolledNearEnd());
        big.scrollToEnd();
        QVERIFY(big.scrolledNearEnd());
    }

    void escapeClearsThenCloses() {
        int closed = 0;
        // Twenty rows are enough for the search field to appear by itself; with 16 or fewer the
        // model would have to ask for it.
        LMMenuPanel panel([] { return rows(20); });
        panel.onClose = [&] { ++closed; };
        panel.show(QRect(), available().center());
        // Found by its object name, so renaming the widget in the panel breaks this lookup.
        auto* search = panel.window()->findChild<QLineEdit*>("lmMenuSearch");
        QVERIFY(search && search->isVisible());
        QTest::keyClicks(search, "Row 1");
        QCOMPARE(panel.store()->query(), QStringLiteral("Row 1"));
        // The first Escape has a query to clear and leaves the panel open. The second finds the
        // field empty and closes it, so onClose runs once for the two presses.
        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(panel.store()->query(), QString());
        QVERIFY(panel.isOpen());
        QTest::keyClick(search, Qt::Key_Escape);
        QVERIFY(!panel.isOpen());
        QCOMPARE(closed, 1);
    }

    // Ctrl with a row's key runs it as a click does; a disabled row's key does nothing.
    void shortcuts() {
        int refreshed = 0, quit = 0;
        LMMenuPanel panel([&] {
            LMMenuModel m;
            LMMenuRow refresh = row("Refresh", [&] { ++refreshed; });
            refresh.cmdKey = "r";
            // Keeps the panel open after the first shortcut, as the second one needs an open panel
            // to be tried on.
            refresh.keepOpen = true;
            LMMenuRow off = row("Off", [&] { ++quit; });
            off.cmdKey = "q";
            off.enabled = false;
            m.entries = {E::action(refresh), E::action(off)};
            return m;
        });
        panel.show(QRect(), available().center());
        QWidget* focus = panel.window();
        // On macOS, Qt's ControlModifier stands for the Command key, which matches the ⌘ in the
        // help texts.
        QTest::keyClick(focus, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(refreshed, 1);
        QVERIFY(panel.isOpen());
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit, 0);
        QVERIFY(panel.isOpen());
    }

    void rowsClicked() {
        int kept = 0, closing = 0, built = 0;
        // The builder counts its calls, and the positions used below follow its order: 0 is the
        // disabled row, 1 keeps the panel open, 2 closes it.
        LMMenuPanel panel([&] {
            ++built;
            LMMenuModel m;
            LMMenuRow off = row("Off", [&] { ++closing; });
            off.enabled = false;
            LMMenuRow keep = row("Keep", [&] { ++kept; });
            keep.keepOpen = true;
            m.entries = {E::action(off), E::action(keep), E::action(row("Go", [&] { ++closing; }))};
            return m;
        });
        panel.show(QRect(), available().center());
        const int top = panel.window()->y();
        const int builtBefore = built;
        // Rows are fetched from the store anew before each action, because the second one rebuilds
        // the model.
        panel.store()->act(panel.store()->model().allRows().at(0));
        QVERIFY(panel.isOpen());
        QCOMPARE(closing, 0);
        panel.store()->act(panel.store()->model().allRows().at(1));
        QCOMPARE(kept, 1);
        QVERIFY(panel.isOpen());
        // A row that keeps the panel open has the content rebuilt once, so its effect can show at
        // once. The top edge must stay where it was.
        QCOMPARE(built, builtBefore + 1);
        drain();
        QCOMPARE(panel.window()->y(), top);
        panel.store()->act(panel.store()->model().allRows().at(2));
        QVERIFY(!panel.isOpen());
        // The disabled row would raise the same counter. It was still 0 after that row was tried,
        // so this 1 comes from "Go".
        QCOMPARE(closing, 1);
    }

    void reopening() {
        LMMenuPanel panel([] {
            LMMenuModel m = rows(3);
            m.entries.push_back(E::submenu(network()));
            return m;
        });
        panel.show(QRect(), available().center());
        const int folded = panel.windowHeight();
        panel.expand("net");
        drain();
        QVERIFY(panel.windowHeight() > folded);
        panel.store()->setQuery("row");
        // Closes with a query set and a submenu folded out, since the two are treated differently:
        // the query is gone on reopening, the submenu is still open.
        panel.close();
        panel.show(QRect(), available().center());
        QCOMPARE(panel.store()->query(), QString());
        QCOMPARE(panel.store()->openSub(), QSet<QString>{"net"});
        // The token has gone up once for each of the two calls to show.
        QCOMPARE(panel.store()->focusToken(), 2);
    }

    // The app losing activation stands for a click in another app: the panel closes, once.
    void closesWhenTheAppIsLeft() {
        int closed = 0;
        LMMenuPanel panel([] { return rows(2); });
        panel.onClose = [&] { ++closed; };
        panel.show(QRect(), available().center());
        QVERIFY(panel.isOpen());
        // The signal is sent by hand, so the case doesn't depend on the desktop moving the focus.
        // Becoming active must leave the panel open; becoming inactive closes it.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(panel.isOpen());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(!panel.isOpen());
        QCOMPARE(closed, 1);
        // Closed, it no longer listens.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(closed, 1);
    }

    // A click in another window of the app closes the panel; one inside it does not.
    void clickElsewhereCloses() {
        QWidget other;
        other.setGeometry(available().left() + 10, available().top() + 10, 200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        LMMenuPanel panel([] { return rows(3); });
        panel.show(QRect(), available().center());
        QWidget* window = panel.window();
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(panel.isOpen());
        // Lets the button go before the next press, so that the click on the other window is a
        // press of its own.
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!panel.isOpen());
    }

    void rightClick() {
        int right = 0;
        LMMenuPanel panel([] { return rows(2); });
        // Without a handler, a right click opens the panel just as a left click would, and the
        // next click closes it again.
        panel.clicked(Qt::RightButton, {});
        QVERIFY(panel.isOpen());
        panel.clicked(Qt::LeftButton, {});
        QVERIFY(!panel.isOpen());
        panel.onRightClick = [&] { ++right; };
        panel.show();
        // With a handler set, a left click with Meta counts as a right click; on macOS, Qt's
        // MetaModifier is the Control key. The handler runs and the open panel closes.
        panel.clicked(Qt::LeftButton, Qt::MetaModifier);
        QCOMPARE(right, 1);
        QVERIFY(!panel.isOpen());
    }

    // Every second while open the content is built anew; closed, nothing more.
    void reloadsEverySecond() {
        int built = 0;
        LMMenuPanel panel([&] {
            ++built;
            return rows(2);
        });
        panel.show(QRect(), available().center());
        QCOMPARE(built, 1);
        // Three seconds pass on the fixture's clock without real waiting. One build from show and
        // one per second make 4, and the same step after close adds nothing.
        m_kit->clock().advance(3);
        QCOMPARE(built, 4);
        panel.close();
        m_kit->clock().advance(3);
        QCOMPARE(built, 4);
    }

    void lookWindowKeepsItsFrame() {
        LMMenuPanel panel([] { return rows(2); });
        panel.show(QRect(), available().center());
        // Opening the look window from the panel's button closes the panel first, so the two are
        // not open together.
        panel.window()->findChild<QPushButton*>("lmMenuLook")->click();
        QVERIFY(!panel.isOpen());
        QWidget* look = panel.lookSettingsWindow();
        QVERIFY(look && look->isVisible());
        QCOMPARE(look->windowTitle(), QStringLiteral("Appearance"));
        QVERIFY(look->minimumSize() == QSize(400, 460));
        // The new size is above the minimum of 400 by 460, so it is taken as given. Hiding the
        // window must store its frame under lmLookSettings, and a second panel object then has to
        // open the window with it.
        look->setGeometry(40, 50, 500, 600);
        look->hide();
        QVERIFY(Defaults::standard().data("lmLookSettings").has_value());
        LMMenuPanel again([] { return rows(2); });
        again.showLookSettings();
        QCOMPARE(again.lookSettingsWindow()->size(), QSize(500, 600));
        again.lookSettingsWindow()->hide();
    }

    // The look window, light and dark, for people to look at.
    void lookWindowRenders() {
        LMMenuPanel panel([] { return rows(2); });
        for (const bool dark : {false, true}) {
            Look::shared().setTheme(dark ? "dark" : "light");
            panel.showLookSettings();
            QWidget* look = panel.lookSettingsWindow();
            look->resize(460, 640);
            // The window must really be on screen before it is grabbed.
            QVERIFY(QTest::qWaitForWindowExposed(look));
            drain();
            QVERIFY(look->grab().save(
                QStringLiteral(RENDERS_DIR "/menu-look-window-%1.png").arg(dark ? "dark" : "light")));
            look->hide();
        }
        // The theme outlives this case, so it goes back to light for those that follow.
        Look::shared().setTheme("light");
    }

    void snapshots() {
        QTemporaryDir dir;
        const QString deep = dir.filePath("a/b/panel.png");
        // The folders a and b don't exist yet; snapshot has to create them.
        QVERIFY(LMMenuPanel::snapshot(rows(3), false, deep));
        QImage read(deep);
        // The saved file is 332 pixels wide, one per unit of panel width. The render case below
        // divides by the pixel ratio instead.
        QCOMPARE(read.width(), 332);
        QVERIFY(read.height() >= 60);
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        // "file" is a regular file, so no folder can be made in its place. snapshot must report
        // that by returning false.
        QVERIFY(!LMMenuPanel::snapshot(rows(3), false, dir.filePath("file/panel.png")));
    }

    void renders_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const QString theme = dark ? "dark" : "light";
            QTest::newRow(qPrintable("short " + theme)) << "short-" + theme << dark;
            QTest::newRow(qPrintable("rich " + theme)) << "rich-" + theme << dark;
            QTest::newRow(qPrintable("long " + theme)) << "long-" + theme << dark;
        }
    }
    void renders() {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const LMMenuModel model = name.startsWith("short")  ? rows(3)
                                  : name.startsWith("rich") ? rich()
                                                            : rows(24);
        const QImage image = LMMenuPanel::render(model, dark);
        // The image is counted in device pixels: on a display with ratio 2 it is 664 wide and
        // still gives 332.
        QCOMPARE(image.width() / image.devicePixelRatio(), 332.0);
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/menu-panel-%1.png").arg(name)));
        // Dark pictures are darker than light ones in the middle of the panel.
        const QColor middle = image.pixelColor(image.width() / 2, image.height() - 4);
        // The pixel is centred across the picture and lies four pixels above its lower edge. Dark
        // has to fall below half lightness and light above it, so a render that ignores the flag
        // fails in one of the two themes.
        QVERIFY2(dark ? middle.lightnessF() < 0.5 : middle.lightnessF() > 0.5, qPrintable(middle.name()));
    }

    // A filtered panel and a submenu folded out, pictured open.
    void openRenders() {
        for (const bool dark : {false, true}) {
            LMMenuPanel panel([] { return rich(); });
            Look::shared().setTheme(dark ? "dark" : "light");
            // Called before show: the store keeps which submenus are open, so the panel appears
            // with this one already folded out.
            panel.expand("net");
            panel.show(QRect(), available().center());
            drain();
            QVERIFY(panel.window()->grab().save(
                QStringLiteral(RENDERS_DIR "/menu-panel-submenu-%1.png").arg(dark ? "dark" : "light")));
            // "wi" finds Wi-Fi inside the Network submenu, so the second picture shows a filtered
            // submenu.
            panel.store()->setQuery("wi");
            drain();
            QVERIFY(panel.window()->grab().save(
                QStringLiteral(RENDERS_DIR "/menu-panel-filtered-%1.png").arg(dark ? "dark" : "light")));
            panel.close();
        }
        Look::shared().setTheme("light");
    }
};

// Widgets need a full QApplication, which QTEST_MAIN creates here, unlike the guiless variant in
// the tests of plain values.
QTEST_MAIN(TestMenuPanel)
#include "TestMenuPanel.moc"
