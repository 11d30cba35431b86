/*
 * Runs the look through its whole cycle: settings load from a defaults domain, setters store them
 * and apply them, and the results are read back as glass amounts, strokes, accents, a window's
 * background flag and the application palette. init() gives each test function and data row an
 * empty domain of its own, and most tests build a private look over it with makeLook(). Looks made
 * that way share one window and one request counter, which is how a test sees that a setting was
 * applied. The shared look, the language flag and the application palette outlive a single test,
 * so tests that change them put them back at the end.
 */
#include "tests/kit/glass/GlassFixture.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QWidget>

#include <memory>

// Data columns are stored and fetched by metatype, so a type has to be declared before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(Defaults::Value)
Q_DECLARE_METATYPE(GlassZone)
Q_DECLARE_METATYPE(ColorScheme)

class TestGlassLook : public QObject {
    Q_OBJECT

private:
    // Must stay the first member. Members are built in declaration order, so the defaults folder,
    // key prefix and desktop settings are in place before anything else here exists, and the
    // temporary folder is removed only after m_defaults is gone.
    GlassFixture m_glass{QStringLiteral("app.delmar.glass-test")};
    std::unique_ptr<Defaults> m_defaults;
    // Goes up by one whenever a look from makeLook() asks for its window. Tests read it as the
    // number of times the look applied itself.
    int m_windowAsked = 0;
    // Never shown. Tests look only at its autoFillBackground flag and its palette, and the flag
    // carries over from one row to the next.
    QWidget m_window;

    // A look over this test's own defaults domain, reporting each window request.
    std::unique_ptr<GlassLook> makeLook(const QString& prefix = QStringLiteral("t.")) {
        auto look = std::unique_ptr<GlassLook>(new GlassLook(prefix, *m_defaults));
        // Installed after construction, so the counter starts with what the test itself does.
        // Installing it asks for nothing: assignments() counts exactly 3 after three setters.
        look->setWindow([this] {
            ++m_windowAsked;
            return &m_window;
        });
        return look;
    }

    void setSystem(bool reduceTransparency, bool increaseContrast) {
        m_glass.setSystem(reduceTransparency, increaseContrast);
    }

private slots:
    // QTest calls this before each test function and again before each data row. The domain name
    // holds both, for example "storedValues-design_as_text", so rows that write the same key never
    // see each other's values.
    void init() {
        m_defaults = std::make_unique<Defaults>(currentTestDomain(), m_glass.folder());
        m_windowAsked = 0;
        // The fixture lives as long as the test object, so a row with less transparency would
        // otherwise leave every later glass amount at 0.
        setSystem(false, false);
    }

    void freshDomainHasTheDefaults() {
        const auto look = makeLook();
        QCOMPARE(look->theme(), QStringLiteral("system"));
        QCOMPARE(look->design(), 1);
        QCOMPARE(look->preset(), QStringLiteral("glass"));
        QCOMPARE(look->customAccent(), false);
        QCOMPARE(look->hue(), 222.0);
        QVERIFY(look->isDefault());
        // Loading and reading the defaults must not write them: the domain is still empty after
        // all the getters above.
        QVERIFY(m_defaults->keys().isEmpty());
    }

    // The shared look takes its prefix once. A later setKeyPrefix() changes neither prefix() nor
    // the keys it writes to.
    void sharedTakesThePrefixSetBeforeFirstUse() {
        GlassLook& shared = GlassLook::shared();
        QCOMPARE(shared.prefix(), QStringLiteral("arkel."));
        shared.setTheme(QStringLiteral("dark"));
        QCOMPARE(Defaults::standard().text(QStringLiteral("arkel.theme")), QStringLiteral("dark"));
        // A second Defaults object over the same domain and folder finds the value, so it went to
        // the store and not just into the look's memory. The name has to match the one given to
        // m_glass.
        QCOMPARE(Defaults(QStringLiteral("app.delmar.glass-test"), m_glass.folder())
                     .text(QStringLiteral("arkel.theme")),
                 QStringLiteral("dark"));
        GlassLook::setKeyPrefix(QStringLiteral("later."));
        shared.setTheme(QStringLiteral("light"));
        QCOMPARE(shared.prefix(), QStringLiteral("arkel."));
        QCOMPARE(Defaults::standard().text(QStringLiteral("arkel.theme")), QStringLiteral("light"));
        QVERIFY(!Defaults::standard().contains(QStringLiteral("later.theme")));
        // Puts the theme back to "system". Otherwise the light application palette would leak into
        // the tests that follow.
        shared.reset();
    }

    // Each row puts one raw value under a key and names what the look must make of it. A value of
    // the wrong kind falls back to the default (design 1, hue 222, theme "system", accent off) and
    // is not converted: the text "2" is no design and the text "90" is no hue.
    void storedValues_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Defaults::Value>("stored");
        QTest::addColumn<QVariant>("loaded");
        const auto text = [](const char* s) { return Defaults::Value(QString::fromUtf8(s)); };
        QTest::newRow("design as text") << "design" << text("2") << QVariant(1);
        QTest::newRow("design integer") << "design" << Defaults::Value(qint64(2)) << QVariant(2);
        // A whole number that names no known design is kept, not clamped.
        QTest::newRow("design unknown number") << "design" << Defaults::Value(qint64(3)) << QVariant(3);
        QTest::newRow("design whole double") << "design" << Defaults::Value(2.0) << QVariant(2);
        // A double counts as a design only when it is whole: 2.0 loads as 2, while 2.5 gives the
        // default 1.
        QTest::newRow("design fraction") << "design" << Defaults::Value(2.5) << QVariant(1);
        // 1 << 40 does not fit a 32-bit int. It must give the default, not a truncated number.
        QTest::newRow("design huge") << "design" << Defaults::Value(qint64(1) << 40) << QVariant(1);
        QTest::newRow("hue as text") << "hue" << text("90") << QVariant(222.0);
        QTest::newRow("hue double") << "hue" << Defaults::Value(12.5) << QVariant(12.5);
        QTest::newRow("hue integer") << "hue" << Defaults::Value(qint64(200)) << QVariant(200.0);
        QTest::newRow("theme any text") << "theme" << text("sepia") << QVariant(QStringLiteral("sepia"));
        QTest::newRow("theme not text")
            << "theme" << Defaults::Value(true) << QVariant(QStringLiteral("system"));
        QTest::newRow("preset") << "preset" << text("warm") << QVariant(QStringLiteral("warm"));
        QTest::newRow("accent bool") << "customAccent" << Defaults::Value(true) << QVariant(true);
        QTest::newRow("accent yes") << "customAccent" << text("YES") << QVariant(true);
        QTest::newRow("accent number") << "customAccent" << Defaults::Value(qint64(1)) << QVariant(true);
        // Raw bytes are not read as a flag, even though they hold the character 1. The number 1
        // and the text "YES" are.
        QTest::newRow("accent data") << "customAccent" << Defaults::Value(QByteArray("1")) << QVariant(false);
    }

    // The key column serves twice: with "t." in front it is the key in the defaults, and alone it
    // is the name of the look's property. The two names must therefore stay the same.
    void storedValues() {
        QFETCH(QString, key);
        QFETCH(Defaults::Value, stored);
        QFETCH(QVariant, loaded);
        QCOMPARE(m_defaults->set(QStringLiteral("t.") + key, stored), std::nullopt);
        const auto look = makeLook();
        QCOMPARE(look->property(key.toLatin1().constData()), loaded);
        // Loading rewrites nothing.
        QVERIFY(m_defaults->object(QStringLiteral("t.") + key) == stored);
    }

    // Both looks read the same domain, so the prefix alone decides which of them finds the stored
    // theme.
    void keysOfAnotherPrefixAreNotRead() {
        QCOMPARE(m_defaults->setText(QStringLiteral("glass.theme"), QStringLiteral("dark")), std::nullopt);
        QCOMPARE(makeLook(QStringLiteral("arkel."))->theme(), QStringLiteral("system"));
        QCOMPARE(makeLook(QStringLiteral("glass."))->theme(), QStringLiteral("dark"));
    }

    // The stored name and the drawn preset are separate things. preset() and the defaults keep
    // "neon", while current() and glass() use the entry for "glass", whose amount for cards is
    // 0.22.
    void unknownPresetStaysButDrawsAsGlass() {
        QCOMPARE(m_defaults->setText(QStringLiteral("t.preset"), QStringLiteral("neon")), std::nullopt);
        const auto look = makeLook();
        QCOMPARE(look->preset(), QStringLiteral("neon"));
        QCOMPARE(look->current().id, QStringLiteral("glass"));
        QCOMPARE(look->glass(GlassZone::cards), 0.22);
        // The default is judged by the stored name, so "neon" is not default even though it draws
        // exactly like it.
        QVERIFY(!look->isDefault());
        QCOMPARE(m_defaults->text(QStringLiteral("t.preset")), QStringLiteral("neon"));
    }

    // Each assignment is stored with its kind while persisting, and the first three re-apply either way.
    void assignments_data() {
        QTest::addColumn<bool>("persist");
        QTest::newRow("persisting") << true;
        QTest::newRow("not persisting") << false;
    }

    void assignments() {
        QFETCH(bool, persist);
        const auto look = makeLook();
        look->setPersist(persist);
        look->setTheme(QStringLiteral("dark"));
        look->setDesign(2);
        look->setPreset(QStringLiteral("warm"));
        // Theme, design and preset ask for the window once each.
        QCOMPARE(m_windowAsked, 3);
        look->setCustomAccent(true);
        look->setHue(100);
        // Accent and hue leave the window alone. They show in the application palette instead, as
        // accentColoursTheSelection() checks.
        QCOMPARE(m_windowAsked, 3);
        look->setTheme(QStringLiteral("dark")); // the same value still stores and applies
        QCOMPARE(m_windowAsked, 4);

        QCOMPARE(look->theme(), QStringLiteral("dark"));
        QCOMPARE(look->hue(), 100.0);
        if (!persist) {
            // With persisting off the look still holds and applies the values, but not one key is
            // written.
            QVERIFY(m_defaults->keys().isEmpty());
            return;
        }
        // Whole values are compared here, so the kind counts as well as the content: the design is
        // stored as an integer and setHue(100) as the double 100.0.
        QVERIFY(m_defaults->object(QStringLiteral("t.theme")) == Defaults::Value(QStringLiteral("dark")));
        QVERIFY(m_defaults->object(QStringLiteral("t.design")) == Defaults::Value(qint64(2)));
        QVERIFY(m_defaults->object(QStringLiteral("t.preset")) == Defaults::Value(QStringLiteral("warm")));
        QVERIFY(m_defaults->object(QStringLiteral("t.customAccent")) == Defaults::Value(true));
        QVERIFY(m_defaults->object(QStringLiteral("t.hue")) == Defaults::Value(100.0));
        // A new look over the same domain starts where this one left off.
        const auto again = makeLook();
        QCOMPARE(again->design(), 2);
        QCOMPARE(again->hue(), 100.0);
        QVERIFY(again->customAccent());
    }

    // Reset writes theme, design, preset and the accent flag back, and leaves the hue so that a
    // chosen colour returns when the accent is switched on again.
    void resetKeepsTheHue() {
        const auto look = makeLook();
        look->setTheme(QStringLiteral("dark"));
        look->setDesign(2);
        look->setPreset(QStringLiteral("cold"));
        look->setCustomAccent(true);
        look->setHue(100);
        // The setters above have already asked three times. Starting from 0 shows that the 3 below
        // come from reset() alone.
        m_windowAsked = 0;
        look->reset();
        QCOMPARE(m_windowAsked, 3);
        QVERIFY(look->isDefault());
        QCOMPARE(look->hue(), 100.0);
        QCOMPARE(m_defaults->text(QStringLiteral("t.theme")), QStringLiteral("system"));
        QCOMPARE(m_defaults->integer(QStringLiteral("t.design")), 1);
        QCOMPARE(m_defaults->boolean(QStringLiteral("t.customAccent")), false);
        QCOMPARE(look->accent(), GlassPalette::accent());
        look->setCustomAccent(true);
        // Hue 100 has survived the reset; with a lost hue this would be the colour for 222.
        QCOMPARE(look->accent(), colorHsl(100, 0.7, 0.58));
    }

    // While the custom accent is off, the hue has no effect on the colours, so only the flag makes
    // a look differ from the default.
    void hueDoesNotCountTowardDefault() {
        const auto look = makeLook();
        look->setHue(12);
        QVERIFY(look->isDefault());
        look->setCustomAccent(true);
        QVERIFY(!look->isDefault());
    }

    void presets() {
        const QList<GlassLook::Preset>& list = GlassLook::presets();
        QStringList ids, names;
        for (const auto& p : list) {
            ids << p.id;
            names << p.name;
        }
        QCOMPARE(ids, QStringList({"glass", "opaque", "light", "warm", "cold"}));
        // English, because the fixture switches Russian off before the list is first made.
        QCOMPARE(names, QStringList({"Glass", "Solid", "Light", "Warm", "Cool"}));
        QCOMPARE(GlassLook::preset(QStringLiteral("cold")).id, QStringLiteral("cold"));
        QCOMPARE(GlassLook::preset(QStringLiteral("nothing")).id, QStringLiteral("glass"));
        // The list is made once: its names keep the language they were made in.
        GlassL10n::setRu(true);
        QCOMPARE(GlassLook::presets().first().name, QStringLiteral("Glass"));
        // The language flag is global, so it goes back to English for the other tests.
        GlassL10n::setRu(false);
    }

    // Less transparency sets every zone to 0 whatever the preset. The light preset keeps some
    // glass on toolbar, sidebar and cards but none on the window itself.
    void glassPerZone_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("reduceTransparency");
        QTest::addColumn<QList<double>>("amounts"); // toolbar, sidebar, cards, window
        QTest::newRow("glass") << "glass" << false << QList<double>{0.40, 0.32, 0.22, 0.35};
        QTest::newRow("opaque") << "opaque" << false << QList<double>{0, 0, 0, 0};
        QTest::newRow("light") << "light" << false << QList<double>{0.20, 0.22, 0.12, 0};
        QTest::newRow("warm") << "warm" << false << QList<double>{0.40, 0.32, 0.22, 0.35};
        QTest::newRow("cold") << "cold" << false << QList<double>{0.40, 0.32, 0.22, 0.35};
        QTest::newRow("unknown") << "neon" << false << QList<double>{0.40, 0.32, 0.22, 0.35};
        QTest::newRow("glass, less transparency") << "glass" << true << QList<double>{0, 0, 0, 0};
        QTest::newRow("light, less transparency") << "light" << true << QList<double>{0, 0, 0, 0};
    }

    void glassPerZone() {
        QFETCH(QString, preset);
        QFETCH(bool, reduceTransparency);
        QFETCH(QList<double>, amounts);
        setSystem(reduceTransparency, false);
        const auto look = makeLook();
        look->setPreset(preset);
        // Amounts are matched to zones by position, so a change in the order of allGlassZones()
        // needs the same change in the rows.
        for (size_t i = 0; i < allGlassZones().size(); ++i)
            QCOMPARE(look->glass(allGlassZones()[i]), amounts.at(static_cast<qsizetype>(i)));
    }

    // What decides is the window zone's amount in glassPerZone_data(). The light preset has 0
    // there, so its window is opaque although its toolbar has 0.20; glass and warm have 0.35 and
    // stay see-through.
    void applyMakesTheWindowOpaqueWithoutGlass_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("reduceTransparency");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("glass") << "glass" << false << false;
        QTest::newRow("glass, less transparency") << "glass" << true << true;
        QTest::newRow("opaque") << "opaque" << false << true;
        QTest::newRow("light") << "light" << false << true;
        QTest::newRow("warm") << "warm" << false << false;
    }

    void applyMakesTheWindowOpaqueWithoutGlass() {
        QFETCH(QString, preset);
        QFETCH(bool, reduceTransparency);
        QFETCH(bool, opaque);
        setSystem(reduceTransparency, false);
        const auto look = makeLook();
        // Starts from the opposite of the expected flag, so the check passes only if applying the
        // preset really set it.
        m_window.setAutoFillBackground(!opaque);
        look->setPreset(preset);
        QCOMPARE(m_window.autoFillBackground(), opaque);
    }

    // A change of the desktop's settings reaches the shared look's window at once.
    void desktopChangeReappliesTheSharedLook() {
        GlassLook& shared = GlassLook::shared();
        // The shared look outlives this test. Its own provider is kept here and put back at the
        // end, so later changes to it do not reach m_window.
        const GlassLook::WindowProvider saved = shared.window();
        shared.setWindow([this] { return &m_window; });
        shared.setPreset(QStringLiteral("glass"));
        QVERIFY(!m_window.autoFillBackground());
        // No method of the look is called here. Refreshing SystemLook has to make the shared look
        // apply itself.
        setSystem(true, false);
        QVERIFY(SystemLook::shared().reduceTransparency());
        QVERIFY(m_window.autoFillBackground());
        setSystem(false, false);
        QVERIFY(!m_window.autoFillBackground());
        shared.setWindow(saved);
    }

    // Without a provider from the host, the look's window is the application's main window, also while
    // no window of the application is active.
    void defaultWindowIsTheMainWindow() {
        // Made without makeLook(), which would replace the default provider under test.
        const auto look = std::unique_ptr<GlassLook>(new GlassLook(QStringLiteral("t."), *m_defaults));
        QVERIFY(look->window());
        // The provider exists but finds no main window yet, so it returns null.
        QCOMPARE(look->window()(), nullptr);
        QMainWindow main;
        QVERIFY(!QApplication::activeWindow());
        QCOMPARE(look->window()(), &main);
        // Another window in front.
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation arrives through the event loop. Without the wait, the next check could run
        // while the window is still inactive.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(look->window()(), &main);
        // Of two main windows, the active one.
        QMainWindow second;
        second.show();
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QCOMPARE(look->window()(), &second);
        // The look applies its glass to it.
        second.setAutoFillBackground(true);
        look->setPreset(QStringLiteral("glass"));
        QVERIFY(!second.autoFillBackground());
    }

    // Colours are written as #AARRGGBB. More contrast replaces the faint stroke with black or
    // white at 0x66, that is 102 / 255 = 0.4 opacity.
    void stroke_data() {
        QTest::addColumn<bool>("increaseContrast");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<QString>("argb");
        QTest::newRow("light") << false << ColorScheme::light << "#1a3c3c43";
        QTest::newRow("dark") << false << ColorScheme::dark << "#1fffffff";
        QTest::newRow("light, more contrast") << true << ColorScheme::light << "#66000000";
        QTest::newRow("dark, more contrast") << true << ColorScheme::dark << "#66ffffff";
    }

    void stroke() {
        QFETCH(bool, increaseContrast);
        QFETCH(ColorScheme, scheme);
        QFETCH(QString, argb);
        setSystem(false, increaseContrast);
        QCOMPARE(makeLook()->stroke(scheme).name(QColor::HexArgb), argb);
    }

    // The sign of the tone picks the colour, blue below zero and amber otherwise. The opacities
    // fit |tone| / 400: 40 gives 0.1 and 400 gives 1.
    void veil_data() {
        QTest::addColumn<double>("tone");
        QTest::addColumn<QString>("rgb");
        QTest::addColumn<double>("opacity");
        QTest::newRow("cool") << -40.0 << "#6fa0ff" << 0.1;
        QTest::newRow("warm") << 40.0 << "#ffb060" << 0.1;
        QTest::newRow("none") << 0.0 << "#ffb060" << 0.0;
        QTest::newRow("full") << 400.0 << "#ffb060" << 1.0;
    }

    void veil() {
        QFETCH(double, tone);
        QFETCH(QString, rgb);
        QFETCH(double, opacity);
        GlassLook::Preset preset;
        preset.tone = tone;
        const QColor c = GlassLook::veil(preset);
        QCOMPARE(c.name(), rgb);
        // QColor keeps alpha in 16 bits, so 0.1 comes back as about 0.100008. The tolerance allows
        // for that but not for rounding to a byte, where 26 / 255 is about 0.102.
        QVERIFY(std::abs(c.alphaF() - opacity) < 1e-4);
    }

    void accents_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QColor>("accent");
        QTest::newRow("glass") << "glass" << GlassPalette::accent();
        QTest::newRow("opaque") << "opaque" << GlassPalette::accent();
        QTest::newRow("warm") << "warm" << colorHsl(22, 0.75, 0.58);
        QTest::newRow("cold") << "cold" << colorHsl(215, 0.7, 0.58);
    }

    void accents() {
        QFETCH(QString, preset);
        QFETCH(QColor, accent);
        const auto look = makeLook();
        look->setPreset(preset);
        QCOMPARE(look->accent(), accent);
        QCOMPARE(GlassLook::accent(GlassLook::preset(preset)), accent);
        look->setCustomAccent(true);
        // A custom accent overrides every preset's own colour. The hue was never set here, so it
        // is the default 222.
        QCOMPARE(look->accent(), colorHsl(222, 0.7, 0.58));
    }

    void themeSetsTheApplicationPalette() {
        const QPalette before = QApplication::palette();
        const auto look = makeLook();
        look->setTheme(QStringLiteral("dark"));
        QCOMPARE(GlassPalette::scheme(QApplication::palette()), ColorScheme::dark);
        // Widgets that exist already take the new palette from the event queue.
        QCoreApplication::processEvents();
        QCOMPARE(GlassPalette::scheme(m_window.palette()), ColorScheme::dark);
        look->setTheme(QStringLiteral("light"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), GlassPalette::light().window);
        look->setTheme(QStringLiteral("system"));
        // Compares the window colour only. The highlight follows the look's accent even under the
        // system theme, so whole palettes may differ.
        QCOMPARE(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
    }

    void accentColoursTheSelection_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("system") << "system";
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // The sidebar's selection and the sliders' fill take the look's accent as it changes, in every theme.
    void accentColoursTheSelection() {
        QFETCH(QString, theme);
        const auto look = makeLook();
        look->setTheme(theme);
        // Reads the palette afresh on each call, since every change of accent or theme may replace
        // it.
        const auto highlight = [] { return QApplication::palette().color(QPalette::Highlight); };
        QCOMPARE(highlight(), look->accent());
        look->setCustomAccent(true);
        look->setHue(200);
        QCOMPARE(highlight(), look->accent());
        // Changes the hue alone while the custom accent is on, which must be enough to recolour
        // the selection.
        look->setHue(20);
        QCOMPARE(highlight(), look->accent());
        look->setCustomAccent(false);
        QCOMPARE(highlight(), look->accent());
        // The palette belongs to the application, not to this look, so it would stay light or dark
        // for later tests.
        look->setTheme(QStringLiteral("system"));
    }
};

// Creates the QApplication before the test object, which the QWidget member needs.
QTEST_MAIN(TestGlassLook)
#include "TestGlassLook.moc"
