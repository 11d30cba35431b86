#include "kit/hub/VeltaHub.h"
#include "kit/menubar/MenuBarIcon.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menushell/StatusItem.h"
#include "platform/Defaults.h"
#include "platform/DesktopScheme.h"
#include "tests/kit/KitFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTest>

namespace {

using Dot = LMStatusItem::Dot;

// A pixel of a 1× picture at a point given in points from the top-left corner.
QColor at(const QImage& image, double x, double y) {
    const double s = image.devicePixelRatio();
    return image.pixelColor(int(x * s), int(y * s));
}

// The glyph's strongest pixel left of the dot's halo.
QColor glyphInk(const QImage& image) {
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < int(13 * image.devicePixelRatio()); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
    return best;
}

// What the tray is given, at 1×.
QImage trayPicture(const LMStatusItem& item) {
    return item.tray()->icon().pixmap(QSize(21, 16)).toImage();
}

// The stand-in desktop portal, telling a colour scheme (1 dark, 2 light) until it ends.
class Portal {
public:
    explicit Portal(int scheme) {
        m_process.start(QStringLiteral(PORTAL_STAND_IN), {QString::number(scheme)});
        m_ready = m_process.waitForReadyRead(30'000) && m_process.readLine() == "ready\n";
    }
    ~Portal() { end(); }
    bool ready() const { return m_ready; }
    // The portal leaves the bus; the desktop's own default, light, holds then.
    void end() {
        m_process.closeWriteChannel();
        m_process.waitForFinished(30'000);
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

bool anyInk(const QImage& image, const QRectF& points) {
    const double s = image.devicePixelRatio();
    for (int y = int(points.top() * s); y < int(points.bottom() * s); ++y)
        for (int x = int(points.left() * s); x < int(points.right() * s); ++x)
            if (image.pixelColor(x, y).alpha() > 0) return true;
    return false;
}

} // namespace

Q_DECLARE_METATYPE(LMStatusItem::Dot)

class TestStatusItem : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestStatusItem")};

private slots:
    void init() {
        QCoreApplication::setApplicationName(QStringLiteral("TestStatusItem"));
        LMHub::setRoot(m_kit.folder() + "/hub");
    }

    void dots_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<Dot>("dot");
        QTest::addColumn<QColor>("color");
        QTest::newRow("green") << "green" << Dot::green << QColor(0x34, 0xC7, 0x59);
        QTest::newRow("yellow") << "yellow" << Dot::yellow << QColor(0xFF, 0xCC, 0x00);
        QTest::newRow("red") << "red" << Dot::red << QColor(0xFF, 0x3B, 0x30);
        QTest::newRow("gray") << "gray" << Dot::gray << QColor(0x8E, 0x8E, 0x93);
        // Working, drawn green.
        QTest::newRow("blue") << "blue" << Dot::blue << QColor(0x34, 0xC7, 0x59);
        QTest::newRow("purple") << "purple" << Dot::purple << QColor(0x34, 0xC7, 0x59);
        QTest::newRow("none") << "none" << Dot::none << QColor(Qt::transparent);
    }
    void dots() {
        QFETCH(QString, raw);
        QFETCH(Dot, dot);
        QFETCH(QColor, color);
        QCOMPARE(LMStatusItem::dotFromRaw(raw), std::optional(dot));
        QCOMPARE(LMStatusItem::rawValue(dot), raw);
        QCOMPARE(LMStatusItem::color(dot), color);
        QCOMPARE(LMStatusItem::dotFromRaw(raw.toUpper()), std::optional<Dot>());
    }

    // The picture per dot: the dot and its halo at the bottom right, none for `none`; the glyph in the
    // left 16 points whatever the dot.
    void iconPixels_data() {
        QTest::addColumn<Dot>("dot");
        QTest::addColumn<double>("scale");
        for (const double scale : {1.0, 2.0}) {
            for (const char* raw : {"green", "yellow", "red", "gray", "blue", "purple", "none"})
                QTest::addRow("%s@%gx", raw, scale) << *LMStatusItem::dotFromRaw(raw) << scale;
        }
    }
    void iconPixels() {
        QFETCH(Dot, dot);
        QFETCH(double, scale);
        const QImage image = LMStatusItem::icon("lock.shield", dot, std::nullopt, Qt::black, scale);
        QCOMPARE(image.size(), QSize(int(21 * scale), int(16 * scale)));
        QCOMPARE(image.deviceIndependentSize(), QSizeF(21, 16));
        // The dot's centre: 14.5 + 2.75 across, 1.5 + 2.75 up from the bottom edge.
        const QColor centre = at(image, 17.25, 16 - 4.25);
        // The halo's rim just above the dot, and the corner above the halo, outside both.
        const QColor rim = at(image, 17.25, 8.5);
        const QColor above = at(image, 17.25, 2);
        QCOMPARE(above.alpha(), 0);
        if (dot == Dot::none) {
            QCOMPARE(centre.alpha(), 0);
            QCOMPARE(rim.alpha(), 0);
        } else {
            const QColor want = LMStatusItem::color(dot);
            QVERIFY2(qAbs(centre.red() - want.red()) < 4 && qAbs(centre.green() - want.green()) < 4 &&
                         qAbs(centre.blue() - want.blue()) < 4,
                     qPrintable(centre.name()));
            QCOMPARE(centre.alpha(), 255);
            // Black at a quarter.
            QVERIFY2(rim.alpha() > 20 && rim.alpha() < 90 && rim.red() < 10,
                     qPrintable(rim.name(QColor::HexArgb)));
        }
        QVERIFY(anyInk(image, QRectF(0, 0, 16, 16)));
    }

    // An unknown symbol draws no glyph, and the dot all the same.
    void unknownSymbol() {
        const QImage image = LMStatusItem::icon("no.such.symbol", Dot::red, 0.5, Qt::black);
        QVERIFY(!anyInk(image, QRectF(0, 0, 13, 16)));
        QCOMPARE(at(image, 17.25, 11.75).alpha(), 255);
        // A variable value without variable forms draws the plain symbol.
        QCOMPARE(LMStatusItem::icon("lock.shield", Dot::red, 0.5, Qt::black),
                 LMStatusItem::icon("lock.shield", Dot::red, std::nullopt, Qt::black));
    }

    void tooltip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::newRow("with text") << "Батарея"
                                   << "работает"
                                   << "82%"
                                   << "Батарея: работает · 82%";
        QTest::newRow("without text") << "Батарея"
                                      << "сломано"
                                      << ""
                                      << "Батарея: сломано";
        QTest::newRow("only text") << ""
                                   << ""
                                   << "82%"
                                   << "82%";
    }
    void tooltip() {
        QFETCH(QString, name);
        QFETCH(QString, word);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QCOMPARE(LMStatusItem::tooltip(name, word, text), tip);
    }

    // First launch stores the default; a position the person dragged is kept.
    void positionKeys() {
        Defaults defaults(QStringLiteral("positions"), m_kit.folder() + "/positions");
        const QString key = LMStatusItem::positionKey("app.delmar.battery");
        QCOMPARE(key, QStringLiteral("NSStatusItem Preferred Position app.delmar.battery"));
        LMStatusItem::rememberPosition(defaults, "app.delmar.battery");
        QCOMPARE(defaults.object(key), std::optional<Defaults::Value>(300.0));
        QVERIFY(!defaults.setDouble(key, 812.5));
        LMStatusItem::setDefaultPosition(120);
        LMStatusItem::rememberPosition(defaults, "app.delmar.battery");
        QCOMPARE(defaults.object(key), std::optional<Defaults::Value>(812.5));
        LMStatusItem::rememberPosition(defaults, "app.delmar.clock");
        QCOMPARE(defaults.real(LMStatusItem::positionKey("app.delmar.clock")), std::optional(120.0));
        LMStatusItem::setDefaultPosition(300);
    }

    void itemWritesItsPosition() {
        const LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        QCOMPARE(Defaults::standard().real(LMStatusItem::positionKey(item.bundle())), std::optional(300.0));
        QVERIFY(!item.bundle().isEmpty());
    }

    // What an update keeps and what it replaces, in the tool tip and in the hub's record.
    void update() {
        qputenv("LANGUAGE", "ru");
        LMStatusItem item("lock.shield", Dot::green, 0.3, QStringLiteral("82%"));
        const QString name = item.bar()->names().first;
        QVERIFY(!name.isEmpty());
        QCOMPARE(item.toolTip(), name + QStringLiteral(": работает · 82%"));
        item.update(std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString());
        QCOMPARE(item.symbol(), QStringLiteral("lock.shield"));
        QCOMPARE(item.dot(), Dot::green);
        QCOMPARE(item.variable(), std::optional(0.3));
        QCOMPARE(item.text(), std::optional<QString>());
        QCOMPARE(item.toolTip(), name + QStringLiteral(": работает"));
        item.update(QStringLiteral("folder.fill"), Dot::purple, 0.9, QStringLiteral("!"),
                    QStringLiteral("disk"));
        QCOMPARE(item.symbol(), QStringLiteral("folder.fill"));
        QCOMPARE(item.variable(), std::optional(0.9));
        QCOMPARE(item.why(), QStringLiteral("disk"));
        QCOMPARE(item.toolTip(), name + QStringLiteral(": работает · !"));
        const QList<LMMenuBarIconRecord> records = LMMenuBar::registered(LMHub::root());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().symbol, QStringLiteral("folder.fill"));
        QCOMPARE(records.first().dot, QStringLiteral("green"));
        QCOMPARE(records.first().text, QStringLiteral("!"));
        QCOMPARE(records.first().why, std::optional<QString>("disk"));
        qunsetenv("LANGUAGE");
    }

    // Setting a builder twice keeps one panel; none goes back to the classic menu.
    void panelMode() {
        LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        item.setMenuModel({});
        QVERIFY(!item.panel());
        int built = 0;
        item.setMenuModel([&] {
            ++built;
            return LMMenuModel{};
        });
        LMMenuPanel* panel = item.panel();
        QVERIFY(panel);
        QVERIFY(!item.tray()->contextMenu());
        item.setMenuModel([&] {
            built += 10;
            return LMMenuModel{};
        });
        QCOMPARE(item.panel(), panel);
        item.clicked(Qt::LeftButton);
        QVERIFY(panel->isOpen());
        QCOMPARE(built, 10);
        item.clicked(Qt::LeftButton);
        QVERIFY(!panel->isOpen());
        item.setMenuModel({});
        QVERIFY(!item.panel());
        QCOMPARE(item.tray()->contextMenu(), item.classicMenu());
    }

    // A quick menu set before the panel mode still takes the right click once it starts.
    void quickMenuBeforePanel() {
        LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        int quick = 0;
        item.setQuickMenu([&] {
            ++quick;
            return new QMenu;
        });
        item.setMenuModel([] { return LMMenuModel{}; });
        item.clicked(Qt::LeftButton);
        QVERIFY(item.panel()->isOpen());
        item.clicked(Qt::RightButton);
        QVERIFY(!item.panel()->isOpen());
        QCOMPARE(quick, 1);
        // Without a quick menu a right click toggles.
        item.setQuickMenu({});
        item.clicked(Qt::RightButton);
        QVERIFY(item.panel()->isOpen());
    }

    // A tool tip the app set itself is never overwritten.
    void appTooltipKept() {
        LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        item.setToolTip(QStringLiteral("Mine"));
        item.update(std::nullopt, Dot::red, std::nullopt, QStringLiteral("x"), QString());
        QCOMPARE(item.toolTip(), QStringLiteral("Mine"));
    }

    // Each opening empties the menu first, so the builder's items show once.
    void classicMenuRebuilt() {
        LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        int built = 0;
        int fired = 0;
        item.menu = [&] {
            ++built;
            auto* menu = new QMenu;
            menu->addAction(LMStatusItem::header(QStringLiteral("Battery"), menu));
            menu->addAction(LMStatusItem::item(
                QStringLiteral("Open"), "o", QStringLiteral("folder.fill"), true, [&] { ++fired; }, menu));
            return menu;
        };
        for (int i = 0; i < 2; ++i) {
            emit item.classicMenu()->aboutToShow();
            QCOMPARE(item.classicMenu()->actions().size(), 2);
        }
        QCOMPARE(built, 2);
        const QList<QAction*> actions = item.classicMenu()->actions();
        QVERIFY(!actions.at(0)->isEnabled());
        QCOMPARE(actions.at(1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QVERIFY(!actions.at(1)->icon().isNull());
        actions.at(1)->trigger();
        QCOMPARE(fired, 1);
    }

    void noBuilderLeavesItEmpty() {
        LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        emit item.classicMenu()->aboutToShow();
        QVERIFY(item.classicMenu()->actions().isEmpty());
    }

    // The glyph is drawn in the text colour of the desktop's scheme, which the tray's panel shows, and
    // drawn again when the desktop switches; it is no mask, which the tray's export would not tint.
    void glyphFollowsTheDesktop() {
        Portal portal(1);
        QVERIFY(portal.ready());
        QTRY_VERIFY_WITH_TIMEOUT(DesktopScheme::shared().prefersDark(), 30'000);
        LMStatusItem item("lock.shield", Dot::none, std::nullopt, std::nullopt);
        QVERIFY(!item.tray()->icon().isMask());
        QVERIFY2(glyphInk(trayPicture(item)).lightnessF() > 0.7,
                 qPrintable(glyphInk(trayPicture(item)).name()));
        portal.end();
        QTRY_VERIFY_WITH_TIMEOUT(glyphInk(trayPicture(item)).lightnessF() < 0.3, 30'000);
        item.update(std::nullopt, Dot::green, std::nullopt, std::nullopt, QString());
        QVERIFY(glyphInk(trayPicture(item)).lightnessF() < 0.3);
    }

    // Every dot on a light and a dark bar as the tray gets it, four times enlarged, for people to look at.
    void iconRenders() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        const QStringList raws{"green", "yellow", "red", "gray", "blue", "purple", "none"};
        for (const bool dark : {false, true}) {
            Portal portal(dark ? 1 : 2);
            QVERIFY(portal.ready());
            QTRY_VERIFY_WITH_TIMEOUT(DesktopScheme::shared().prefersDark() == dark, 30'000);
            // The portal's first reading may come after the item is made: each item follows it.
            QImage bar(QSize(int(raws.size()) * 21 * 4, 16 * 4), QImage::Format_ARGB32_Premultiplied);
            bar.fill(dark ? QColor(40, 40, 44) : QColor(236, 236, 238));
            QPainter painter(&bar);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (int i = 0; i < raws.size(); ++i) {
                LMStatusItem item("lock.shield", *LMStatusItem::dotFromRaw(raws.at(i)), std::nullopt,
                                  std::nullopt);
                QImage icon = item.tray()->icon().pixmap(QSize(42, 32)).toImage();
                icon.setDevicePixelRatio(1);
                painter.drawImage(QRectF(i * 21 * 4, 0, 21 * 4, 16 * 4), icon);
            }
            painter.end();
            QVERIFY(
                bar.save(QStringLiteral(RENDERS_DIR "/status-icons-%1.png").arg(dark ? "dark" : "light")));
        }
    }

    // Without a tray host the item cannot be seen.
    void hiddenWithoutTray() {
        const LMStatusItem item("lock.shield", Dot::green, std::nullopt, std::nullopt);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) QVERIFY(item.isHidden());
    }

    // The window's frame is kept under its autosave name and comes back in the next window of that name.
    void windowFrameKept() {
        {
            LMWindow window("Battery", QSize(480, 360), QSize(300, 200), "BatteryMain", new QLabel("x"));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(window.window()));
            QCOMPARE(window.window()->minimumSize(), QSize(300, 200));
            window.window()->resize(520, 410);
            window.window()->close();
        }
        QVERIFY(Defaults::standard().data(LMWindow::frameKey("BatteryMain")));
        LMWindow again("Battery", QSize(480, 360), QSize(300, 200), "BatteryMain", new QLabel("x"));
        QCOMPARE(again.window()->size(), QSize(520, 410));
        LMWindow other("Clock", QSize(480, 360), QSize(300, 200), "ClockMain", new QLabel("x"));
        QCOMPARE(other.window()->size(), QSize(480, 360));
    }
};

QTEST_MAIN(TestStatusItem)
#include "TestStatusItem.moc"
