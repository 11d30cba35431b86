#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/RootView.h"
#include "app/shell/StatusIcon.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Palette.h"
#include "kit/look/PaletteCore.h"
#include "tests/app/shell/Settle.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace {

const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

QImage render(QWidget& view) {
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

// A status menu with something of everything: places in each state, a pause, helper access open.
MenuState sampleState() {
    Settings s;
    s.setupDone = true;
    Place ok = Place::make(PlaceKind::r2);
    ok.lastBackup = kNow.addSecs(-3600);
    Place failed = Place::make(PlaceKind::sftp);
    failed.lastError = QStringLiteral("Fatal: unable to open config file");
    Place fresh = Place::make(PlaceKind::folder);
    s.places = {ok, failed, fresh};
    s.sources = {Source{QUuid::createUuid(), QStringLiteral("/home/me/Projects"), SourceKind::code, true}};
    MenuState state;
    state.settings = s;
    state.now = kNow;
    state.bridgeOpen = true;
    state.status = Engine::statusFor(s, false, kNow, true);
    return state;
}

// What text inside `area` of `image` reads at: its ink is the pixel that stands out most from the plain
// colour under it (`plain` of the pixel's column), and the reading is that ink's least contrast on the
// plain colour of any column. Pixels within a few steps of the plain colour are not drawn on; `inked`
// counts the columns where something is.
struct Reading {
    double contrast = 0;
    int inked = 0;
};
Reading readText(const QImage& image, const QRect& area, const std::function<QColor(int)>& plain) {
    Reading reading;
    std::optional<LMRGB> ink;
    double farthest = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        const QColor under = plain(x);
        bool inked = false;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({std::abs(c.red() - under.red()), std::abs(c.green() - under.green()),
                          std::abs(c.blue() - under.blue())}) < 40)
                continue;
            inked = true;
            const double apart = std::abs(LMRGB(c).luminance() - LMRGB(under).luminance());
            if (apart >= farthest) {
                farthest = apart;
                ink = LMRGB(c);
            }
        }
        reading.inked += inked ? 1 : 0;
    }
    if (!ink) return reading;
    reading.contrast = 21;
    for (int x = area.left(); x <= area.right(); ++x)
        reading.contrast = std::min(reading.contrast, ink->contrast(LMRGB(plain(x))));
    return reading;
}
} // namespace

// The shell's pictures, light and dark, into the build folder for people to look at: the root view's
// three states, the status menu and the status icon of each status.
class TestShellRenders : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    GlassFixture m_glass{QStringLiteral("app.delmar.arkel")};

    static void setState(bool setupDone, bool locked) {
        Settings s = Engine::shared().settings();
        s.setupDone = setupDone;
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(locked);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        GlassLook::shared().setPersist(false);
        // As the program starts: every text in the process's language.
        (void)AppDelegate::useInterfaceLanguage(isRussian());
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }
    void cleanupTestCase() { GlassLook::shared().setTheme(QStringLiteral("system")); }

    void textOnTheAccent_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    // With the own accent at each of a dozen hues round the circle, the chosen sidebar row's text and
    // the passwords' Add button's label stand at 4.5:1 at the least against the accent under them, in
    // the real root view as it is drawn.
    void textOnTheAccent() {
        QFETCH(QString, theme);
        GlassLook& look = GlassLook::shared();
        look.setTheme(theme);
        look.setCustomAccent(true);
        const auto restore = qScopeGuard([&] { look.setCustomAccent(false); });
        MainWindow window;
        window.resize(MainWindow::kSize);
        look.setWindow([&window] { return &window; });
        const auto noWindow = qScopeGuard([&] { look.setWindow({}); });
        look.apply();
        setState(true, false);
        Nav::shared().setTab(Tab::passwords);
        QVERIFY(!render(window).isNull());
        QListWidget* list = window.root()->sidebar();
        QVERIFY(list);
        auto* add = window.findChild<AccentButton*>(QStringLiteral("add"));
        QVERIFY(add);
        QVERIFY(add->isVisible());
        const QRect row(
            list->viewport()->mapTo(&window, list->visualItemRect(list->item(int(Tab::passwords))).topLeft()),
            list->visualItemRect(list->item(int(Tab::passwords))).size());
        const QRect button(add->mapTo(&window, QPoint(0, 0)), add->size());
        QStringList faint;
        QImage strip(row.width() + button.width() + 24, 12 * (row.height() + 8) + 8, QImage::Format_RGB32);
        strip.fill(Qt::gray);
        QPainter painter(&strip);
        for (int step = 0; step < 12; ++step) {
            const double hue = step * 30;
            look.setHue(hue);
            // Windows take the application's new palette from the event queue.
            QCoreApplication::processEvents();
            const QImage shot = window.grab().toImage();
            // The row's symbol and text lie inside its focus ring, on one fill, plain at the row's end.
            const QColor fill = shot.pixelColor(row.right() - 8, row.center().y());
            const Reading chosen = readText(shot, row.adjusted(6, 5, -12, -4), [&](int) { return fill; });
            // The label lies between the button's side paddings, on the gradient, plain just inside the
            // button's top.
            const Reading label = readText(shot, button.adjusted(16, 6, -16, -6),
                                           [&](int x) { return shot.pixelColor(x, button.top() + 3); });
            for (const auto& [what, reading] : {std::pair{"sidebar row", chosen}, std::pair{"Add", label}})
                if (reading.inked < 10 || reading.contrast < 4.5)
                    faint.append(QStringLiteral("%1 at hue %2: %3:1 over %4 columns")
                                     .arg(QLatin1String(what))
                                     .arg(hue)
                                     .arg(reading.contrast, 0, 'f', 2)
                                     .arg(reading.inked));
            const int y = 8 + step * (row.height() + 8);
            painter.drawImage(QPoint(8, y), shot.copy(row));
            painter.drawImage(QPoint(16 + row.width(), y), shot.copy(button));
        }
        painter.end();
        QVERIFY(strip.save(QStringLiteral(RENDERS_DIR "/accent-hues-%1-%2.png")
                               .arg(isRussian() ? QStringLiteral("ru") : QStringLiteral("en"), theme)));
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(" | "))));
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void renders() {
        QFETCH(QString, theme);
        GlassLook::shared().setTheme(theme);
        const bool dark = theme == QLatin1String("dark");
        const auto save = [&](const QString& name, const QImage& image) {
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/%1-%2.png").arg(name, theme)));
        };

        MainWindow window;
        window.resize(MainWindow::kSize);
        GlassLook::shared().setWindow([&window] { return &window; });
        GlassLook::shared().apply();

        setState(false, true);
        const QImage onboarding = render(window);
        save(QStringLiteral("root-onboarding"), onboarding);
        QCOMPARE(onboarding.size() / onboarding.devicePixelRatio(), MainWindow::kSize);
        QVERIFY(dark ? meanLightness(onboarding) < 0.3 : meanLightness(onboarding) > 0.7);

        setState(true, true);
        const QImage locked = window.grab().toImage();
        save(QStringLiteral("root-locked"), locked);
        // The lock is drawn in the secondary ink, in the middle above the button.
        auto* symbol = window.findChild<QLabel*>(QStringLiteral("lockSymbol"));
        QVERIFY(symbol);
        const QColor ink = LMInk(LMHierarchy::secondary).foreground({dark, false}, window.root()->palette());
        // The lock's body lies below the picture's middle.
        const QPoint centre = symbol->mapTo(&window, symbol->rect().center() + QPoint(0, 8));
        QCOMPARE(locked.pixelColor(centre).rgb(), ink.rgb());
        QVERIFY(qAbs(symbol->mapTo(&window, symbol->rect().center()).x() - window.width() / 2) <= 1);

        setState(true, false);
        Nav::shared().setTab(Tab::history);
        const QImage split = window.grab().toImage();
        save(QStringLiteral("root-split"), split);
        QVERIFY(dark ? meanLightness(split) < 0.35 : meanLightness(split) > 0.65);
        // The chosen row is marked: its middle differs from a row that is not chosen.
        QListWidget* list = window.root()->sidebar();
        QVERIFY(list);
        const QRect chosen = list->visualItemRect(list->item(int(Tab::history)));
        const QRect other = list->visualItemRect(list->item(int(Tab::places)));
        const QPoint at(chosen.right() - 8, chosen.center().y());
        const QPoint otherAt(other.right() - 8, other.center().y());
        QVERIFY(split.pixelColor(list->viewport()->mapTo(&window, at)) !=
                split.pixelColor(list->viewport()->mapTo(&window, otherAt)));
        // The screens whose texts name the platform, in the process's language (LANGUAGE=ru or en).
        const QString language = isRussian() ? QStringLiteral("ru") : QStringLiteral("en");
        for (const Tab tab : {Tab::settings, Tab::keys, Tab::env}) {
            Nav::shared().setTab(tab);
            save(window.root()->page()->objectName() + QLatin1Char('-') + language, window.grab().toImage());
            settle(window.root()->page());
        }
        setState(false, true);
        save(QStringLiteral("root-onboarding-") + language, window.grab().toImage());
        setState(true, false);
        Nav::shared().setTab(Tab::places);
        GlassLook::shared().setWindow({});

        // The status menu, drawn as the tray shows it.
        AppDelegate delegate;
        QMenu menu;
        menu.setToolTipsVisible(true);
        const QList<MenuEntry> entries = statusMenu(sampleState());
        delegate.fillMenu(menu, entries);
        QCOMPARE(menu.actions().size(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            const QAction* action = menu.actions().at(i);
            QCOMPARE(action->isSeparator(), entries.at(i).separator);
            if (entries.at(i).separator) continue;
            QCOMPARE(action->text(), entries.at(i).title);
            QCOMPARE(action->isEnabled(), entries.at(i).enabled);
            if (!entries.at(i).key.isEmpty())
                QCOMPARE(action->shortcut().toString(QKeySequence::PortableText),
                         QStringLiteral("Ctrl+") + entries.at(i).key.toUpper());
            if (!entries.at(i).toolTip.isEmpty()) QCOMPARE(action->toolTip(), entries.at(i).toolTip);
        }
        menu.adjustSize();
        const QImage menuImage = menu.grab().toImage();
        save(QStringLiteral("status-menu-") + language, menuImage);
        QVERIFY(dark ? meanLightness(menuImage) < 0.4 : meanLightness(menuImage) > 0.6);

        // The status icon of each status at the tray's sizes, on a panel of the theme.
        const QList<Status> statuses{Status::none, Status::ok, Status::running, Status::error,
                                     Status::paused};
        const int sizes[] = {22, 32, 64};
        QImage strip(8 + int(statuses.size()) * (64 + 8), 8 + 3 * (64 + 8), QImage::Format_ARGB32);
        strip.fill(dark ? QColor(0x20, 0x20, 0x22) : QColor(0xEE, 0xEE, 0xF0));
        {
            QPainter painter(&strip);
            for (int i = 0; i < statuses.size(); ++i) {
                int y = 8;
                for (const int size : sizes) {
                    const QImage icon = StatusIcon::image(statuses.at(i), size, dark);
                    QCOMPARE(icon.size(), QSize(size, size));
                    painter.drawImage(8 + i * (64 + 8), y, icon);
                    y += 64 + 8;
                }
            }
        }
        save(QStringLiteral("status-icons"), strip);
    }
};

QTEST_MAIN(TestShellRenders)
#include "TestShellRenders.moc"
