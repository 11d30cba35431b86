/*
 * Tests the glass widgets in two ways. Static functions such as layers() and form() return plain
 * values computed from the look, the scheme and flags, and are compared with expected numbers
 * without painting; other tests show real widgets and drive them with mouse, keyboard and focus
 * events. All of them work on one shared look, which init() puts back to a known state before each
 * test function and each data row. The language flag is not part of that, so tests that compare
 * translated texts set it themselves.
 */
#include "kit/glass/AccentButton.h"
#include "kit/glass/AuroraBackground.h"
#include "kit/glass/GlassBackground.h"
#include "kit/glass/GlassLookSettings.h"
#include "kit/glass/GlassSegmented.h"
#include "kit/glass/GlassShadow.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

// The data tables hold these types in columns, and values pass from there to the tests through
// Qt's meta type system.
Q_DECLARE_METATYPE(ColorScheme)
Q_DECLARE_METATYPE(Qt::FocusReason)

namespace {

// The tolerance allows for float and 16-bit rounding in QColor but not for 8-bit rounding: an
// opacity of 0.28 stored as 71/255 = 0.2784 is off by 0.0016 and fails.
bool near(qreal a, qreal b) {
    return std::abs(a - b) < 1e-3;
}

// Takes the first half of each pair, the visible title, and keeps the order. The indexes checked
// in formChoices() count in this same order.
QStringList titles(const auto& options) {
    QStringList list;
    for (const auto& option : options)
        list << option.first;
    return list;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data feeds
// rows to the one named without the ending.
class TestGlassViews : public QObject {
    Q_OBJECT

private:
    // Declared first, so it is set up before the window below and destroyed after it.
    GlassFixture m_glass{QStringLiteral("app.delmar.glass-views")};
    // Counts how often the look has asked for its window, which stands for how often it was
    // applied.
    int m_applied = 0;
    QWidget m_window;

    GlassLook& look() { return GlassLook::shared(); }
    // Sets the two accessibility choices that the tests otherwise would take from the machine they
    // run on.
    void setSystem(bool reduceTransparency, bool increaseContrast) {
        m_glass.setSystem(reduceTransparency, increaseContrast);
    }

private slots:
    void initTestCase() {
        // The callback captures the test object and hands out its member window. It is registered
        // once and stays in place through the resets in init().
        look().setWindow([this] {
            ++m_applied;
            return &m_window;
        });
    }

    // The order matters: the system flags come first, then the reset, then a fixed hue, so that no
    // test starts from the hue another one left. The counter is cleared last, so that calls caused
    // by this setup are not counted.
    void init() {
        setSystem(false, false);
        look().reset();
        look().setHue(222);
        m_applied = 0;
    }

    void formInEnglish() {
        // Set here because another test may have left the flag in another state. It must come
        // before form(), which fills in the texts when it is called.
        GlassL10n::setRu(false);
        const GlassLookSettings::Form f = GlassLookSettings::form(look());
        QCOMPARE(f.themeLabel, QStringLiteral("Theme"));
        QCOMPARE(titles(f.themes), QStringList({"System", "Light", "Dark"}));
        QCOMPARE(f.designLabel, QStringLiteral("Design"));
        QCOMPARE(titles(f.designs), QStringList({"Design 1", "Design 2"}));
        QCOMPARE(f.presetLabel, QStringLiteral("Preset"));
        QCOMPARE(titles(f.presets), QStringList({"Glass", "Solid", "Light", "Warm", "Cool"}));
        QCOMPARE(f.accentLabel, QStringLiteral("Custom accent"));
        QCOMPARE(f.resetTitle, QStringLiteral("Reset"));
    }

    // Labels follow the flag each time the form is drawn; preset names keep their first language.
    void formTextsFollowTheFlag() {
        GlassL10n::setRu(true);
        const GlassLookSettings::Form f = GlassLookSettings::form(look());
        // Switched back before the comparisons: a failing one leaves the function at once, and
        // Russian would otherwise stay on for the tests that follow. The form already holds its
        // texts, so they stay Russian.
        GlassL10n::setRu(false);
        QCOMPARE(f.themeLabel, QStringLiteral("Тема"));
        QCOMPARE(titles(f.themes), QStringList({"Системная", "Светлая", "Тёмная"}));
        QCOMPARE(f.resetTitle, QStringLiteral("Сбросить"));
        QCOMPARE(f.presets.first().first, QStringLiteral("Glass"));
    }

    // Indexes count from zero in the order of the titles: "dark" is the third theme and gives 2,
    // design 2 gives 1, and "cold" is the fifth preset and gives 4.
    void formChoices() {
        look().setTheme(QStringLiteral("dark"));
        look().setDesign(2);
        look().setPreset(QStringLiteral("cold"));
        GlassLookSettings::Form f = GlassLookSettings::form(look());
        QCOMPARE(f.themeIndex, 2);
        QCOMPARE(f.designIndex, 1);
        QCOMPARE(f.presetIndex, 4);
        // Values that are not among the options are kept by the look and give index -1, so that no
        // option is shown as chosen rather than a wrong one.
        look().setPreset(QStringLiteral("neon"));
        look().setDesign(3);
        f = GlassLookSettings::form(look());
        QCOMPARE(f.presetIndex, -1);
        QCOMPARE(f.designIndex, -1);
    }

    // Follows the button through a full round: disabled while the look has its defaults, enabled
    // by the first change, disabled again by its own click. The form is shown first, so that the
    // segments have their places when the mouse click is aimed at one.
    void resetButtonFlow() {
        GlassLookSettings form;
        form.show();
        auto* reset = form.findChild<QPushButton*>(QStringLiteral("reset"));
        auto* theme = form.findChild<GlassSegmented*>(QStringLiteral("theme"));
        QVERIFY(reset && theme);
        QVERIFY(!reset->isEnabled());
        // segmentRect() is in the control's own coordinates, which mouseClick() also expects.
        // Index 2 is the dark theme.
        QTest::mouseClick(theme, Qt::LeftButton, {}, theme->segmentRect(2).center());
        QCOMPARE(look().theme(), QStringLiteral("dark"));
        QCOMPARE(theme->currentIndex(), 2);
        QVERIFY(reset->isEnabled());
        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(look().theme(), QStringLiteral("system"));
        QCOMPARE(look().design(), 1);
        QCOMPARE(look().preset(), QStringLiteral("glass"));
        QVERIFY(!look().customAccent());
        // The click went to the reset button, yet the theme control moved too: the controls follow
        // the look and not just their own input.
        QCOMPARE(theme->currentIndex(), 0);
        QVERIFY(!reset->isEnabled());
    }

    // The slider is in view just while the own accent is ticked. Visibility is asked of a shown
    // form, because the children of a hidden window report that they are not visible.
    void hueSliderOnlyWithOwnAccent() {
        GlassLookSettings form;
        form.show();
        auto* accent = form.findChild<QCheckBox*>(QStringLiteral("customAccent"));
        auto* hue = form.findChild<QSlider*>(QStringLiteral("hue"));
        auto* reset = form.findChild<QPushButton*>(QStringLiteral("reset"));
        QVERIFY(accent && hue && reset);
        QVERIFY(!hue->isVisible());
        QTest::mouseClick(accent, Qt::LeftButton);
        QVERIFY(look().customAccent());
        QVERIFY(hue->isVisible());
        QVERIFY(reset->isEnabled());
        // The slider counts tenths of a degree, so 900 means a hue of 90. setValue() sends the
        // same change signal as moving the handle.
        hue->setValue(900);
        QCOMPARE(look().hue(), 90.0);
        QCOMPARE(look().accent(), colorHsl(90, 0.7, 0.58));
        QTest::mouseClick(accent, Qt::LeftButton);
        QVERIFY(!look().customAccent());
        QVERIFY(!hue->isVisible());
        // The hue is now 90 and not the 222 from init(), and still there is nothing to reset: the
        // hue alone does not count as a change. It is kept, so ticking the box again brings back
        // the same colour.
        QVERIFY(!reset->isEnabled());
        QCOMPARE(look().hue(), 90.0);
    }

    // Starts at index 0, the glass preset, as init() has reset the look. Three steps down pass two
    // other presets and end at "warm", and the choice must reach the look, the stored settings and
    // the window.
    void presetMenuStoresAndApplies() {
        GlassLookSettings form;
        form.show();
        auto* preset = form.findChild<QComboBox*>(QStringLiteral("preset"));
        QVERIFY(preset);
        QCOMPARE(preset->count(), 5);
        // Stepping through the closed menu with the keyboard chooses as the pop-up does.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(preset, Qt::Key_Down);
        QCOMPARE(preset->currentIndex(), 3);
        QCOMPARE(look().preset(), QStringLiteral("warm"));
        // The choice is read back from the settings store under its key, so renaming the key
        // breaks this test as well as settings already saved.
        QCOMPARE(Defaults::standard().text(QStringLiteral("arkel.preset")), QStringLiteral("warm"));
        // Each choice applied the look at once.
        QCOMPARE(m_applied, 3);
        look().setPreset(QStringLiteral("neon"));
        // A preset set from code and unknown to the menu leaves it without a choice. This also
        // shows that the menu listens to the look.
        QCOMPARE(preset->currentIndex(), -1);
    }

    // The see-through base of 0.65 comes together with the visual effect behind it, in the first
    // row alone. Where the effect is off, by the system flag or by the preset, the base is opaque,
    // since nothing is meant to show through.
    void aurora_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("reduceTransparency");
        QTest::addColumn<bool>("visualEffect");
        QTest::addColumn<qreal>("baseOpacity");
        QTest::newRow("glass") << "glass" << false << true << 0.65;
        QTest::newRow("less transparency") << "glass" << true << false << 1.0;
        QTest::newRow("opaque") << "opaque" << false << false << 1.0;
        QTest::newRow("light") << "light" << false << false << 1.0;
    }

    // Compares the computed layers for both schemes. Colours are compared through rgb(), which
    // leaves out the opacity, so the opacity has a check of its own beside each.
    void aurora() {
        QFETCH(QString, preset);
        QFETCH(bool, reduceTransparency);
        QFETCH(bool, visualEffect);
        QFETCH(qreal, baseOpacity);
        setSystem(reduceTransparency, false);
        look().setPreset(preset);
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const bool dark = scheme == ColorScheme::dark;
            // The two sides differ so that a mix-up shows: the radii below follow 600 and not
            // 1000, for example 0.69 * 600 = 414. Centres are fractions of each side, so the third
            // one, at 1.125 of the height, lies at 675, below the lower edge.
            const AuroraLayers l = AuroraBackground::layers(look(), scheme, QSizeF(1000, 600));
            QCOMPARE(l.visualEffect, visualEffect);
            QVERIFY(near(l.base.alphaF(), baseOpacity));
            QCOMPARE(l.base.rgb(), GlassPalette::tokens(scheme).auroraBase.rgb());
            // The glows are drawn whatever the glass.
            QCOMPARE(l.glows[0].color.rgb(), look().accent().rgb());
            QCOMPARE(l.glows[1].color.rgb(), GlassPalette::accent2().rgb());
            QCOMPARE(l.glows[2].color.rgb(), GlassPalette::accent3().rgb());
            QVERIFY(near(l.glows[0].color.alphaF(), dark ? 0.38 : 0.28));
            QVERIFY(near(l.glows[1].color.alphaF(), dark ? 0.26 : 0.22));
            QVERIFY(near(l.glows[2].color.alphaF(), dark ? 0.28 : 0.24));
            QCOMPARE(l.glows[0].center, QPointF(0.075, 0));
            QCOMPARE(l.glows[1].center, QPointF(1, 0.1));
            QCOMPARE(l.glows[2].center, QPointF(0.6, 1.125));
            QVERIFY(near(l.glows[0].radius, 0.69 * 600));
            QVERIFY(near(l.glows[1].radius, 0.63 * 600));
            QVERIFY(near(l.glows[2].radius, 0.78 * 600));
            // The veil is taken from the look as it is and is the same in both schemes.
            QCOMPARE(l.veil, look().veil());
        }
    }

    // A preset brings its own accent, and the first glow takes that colour although the own accent
    // is off. name() leaves out the opacity, so the veil's 0.1 is checked separately.
    void auroraVeilAndAccentFollowThePreset() {
        look().setPreset(QStringLiteral("warm"));
        const AuroraLayers l = AuroraBackground::layers(look(), ColorScheme::light, QSizeF(100, 100));
        QCOMPARE(l.veil.name(), QStringLiteral("#ffb060"));
        QVERIFY(near(l.veil.alphaF(), 0.1));
        QCOMPARE(l.glows[0].color.rgb(), colorHsl(22, 0.75, 0.58).rgb());
    }

    // Each row gives what one design must produce. Design 1 has an edge line and no gloss, design
    // 2 has gloss and no edge line, and an unknown design has neither but takes the shadow of
    // design 1.
    void glassDesigns_data() {
        QTest::addColumn<int>("design");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<bool>("shadow");
        QTest::addColumn<qreal>("gloss"); // opacity of the gloss gradient's top; -1: none
        QTest::addColumn<bool>("edgeLine");
        QTest::addColumn<qreal>("shadowOpacity");
        QTest::addColumn<qreal>("shadowRadius");
        QTest::addColumn<qreal>("shadowY");
        QTest::newRow("1 light") << 1 << ColorScheme::light << true << -1.0 << true << 0.08 << 10.0 << 6.0;
        QTest::newRow("1 dark") << 1 << ColorScheme::dark << true << -1.0 << true << 0.08 << 10.0 << 6.0;
        // The gloss is a product of two opacities, the second counted in 255ths: 0.9 * 89 / 255 is
        // about 0.314 here, and 0.35 * 38 / 255 about 0.052 in the dark rows.
        QTest::newRow("2 light") << 2 << ColorScheme::light << true << 0.9 * 89 / 255 << false << 0.12 << 16.0
                                 << 8.0;
        QTest::newRow("2 dark") << 2 << ColorScheme::dark << true << 0.35 * 38 / 255 << false << 0.45 << 16.0
                                << 8.0;
        QTest::newRow("3 light") << 3 << ColorScheme::light << true << -1.0 << false << 0.08 << 10.0 << 6.0;
        // Without a shadow only its opacity drops to 0; radius and offset keep the values of the
        // design.
        QTest::newRow("2 dark, no shadow")
            << 2 << ColorScheme::dark << false << 0.35 * 38 / 255 << false << 0.0 << 16.0 << 8.0;
    }

    void glassDesigns() {
        QFETCH(int, design);
        QFETCH(ColorScheme, scheme);
        QFETCH(bool, shadow);
        QFETCH(qreal, gloss);
        QFETCH(bool, edgeLine);
        QFETCH(qreal, shadowOpacity);
        QFETCH(qreal, shadowRadius);
        QFETCH(qreal, shadowY);
        look().setDesign(design);
        const GlassLayers l = GlassBackground::layers(look(), scheme, GlassZone::cards, shadow);
        // The column uses -1 for no gloss, so the presence is compared first and the value is read
        // only when there is one.
        QCOMPARE(l.gloss.has_value(), gloss >= 0);
        if (l.gloss) QVERIFY(near(l.gloss->alphaF(), gloss));
        QCOMPARE(l.edgeHighlight.has_value(), edgeLine);
        if (l.edgeHighlight) QCOMPARE(*l.edgeHighlight, GlassPalette::tokens(scheme).highlight);
        QVERIFY(near(l.shadowColor.alphaF(), shadowOpacity));
        // Checked only when a shadow is asked for; for a fully transparent one the colour does not
        // matter.
        if (shadow) QCOMPARE(l.shadowColor.name(), QStringLiteral("#0a1432"));
        QCOMPARE(l.shadowRadius, shadowRadius);
        QCOMPARE(l.shadowY, shadowY);
    }

    // The zone is stored as int and cast back in the test, so this column needs no registered
    // type.
    void glassFill_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("reduceTransparency");
        QTest::addColumn<int>("zone");
        QTest::addColumn<bool>("material");
        QTest::addColumn<qreal>("fillOpacity");
        QTest::newRow("glass cards") << "glass" << false << int(GlassZone::cards) << true << 0.78;
        QTest::newRow("glass toolbar") << "glass" << false << int(GlassZone::toolbar) << true << 0.60;
        QTest::newRow("light cards") << "light" << false << int(GlassZone::cards) << true << 0.88;
        // The zone counts as well as the preset: the same preset gives its cards a material and a
        // fill of 0.88 but makes the window zone opaque.
        QTest::newRow("light window") << "light" << false << int(GlassZone::window) << false << 1.0;
        QTest::newRow("opaque cards") << "opaque" << false << int(GlassZone::cards) << false << 1.0;
        // The system flag wins over the preset: the glass preset turns opaque and loses its
        // material.
        QTest::newRow("less transparency") << "glass" << true << int(GlassZone::sidebar) << false << 1.0;
    }

    void glassFill() {
        QFETCH(QString, preset);
        QFETCH(bool, reduceTransparency);
        QFETCH(int, zone);
        QFETCH(bool, material);
        QFETCH(qreal, fillOpacity);
        setSystem(reduceTransparency, false);
        look().setPreset(preset);
        const auto z = static_cast<GlassZone>(zone);
        // The scheme stays dark for all rows, also for the preset called light: a preset changes
        // opacities but does not pick the scheme, so the dark tokens are the ones to compare with.
        const GlassLayers l = GlassBackground::layers(look(), ColorScheme::dark, z, true);
        QCOMPARE(l.material, material);
        QVERIFY(near(l.fill.alphaF(), fillOpacity));
        const GlassPalette::Tokens& t = GlassPalette::dark();
        // Cards have a colour of their own; the other zones in the table share the panel colour.
        QCOMPARE(l.fill.rgb(), (z == GlassZone::cards ? t.card : t.panel).rgb());
    }

    // More contrast replaces the soft stroke with black or white at 0x66, which is 102/255 or an
    // opacity of 0.4. HexArgb writes the opacity first. The last check shows that the token's
    // stroke comes back when the flag goes off.
    void outlineUnderMoreContrast() {
        setSystem(false, true);
        QCOMPARE(GlassBackground::layers(look(), ColorScheme::light, GlassZone::cards, true)
                     .outline.name(QColor::HexArgb),
                 QStringLiteral("#66000000"));
        QCOMPARE(GlassBackground::layers(look(), ColorScheme::dark, GlassZone::toolbar, true)
                     .outline.name(QColor::HexArgb),
                 QStringLiteral("#66ffffff"));
        setSystem(false, false);
        QCOMPARE(GlassBackground::layers(look(), ColorScheme::dark, GlassZone::toolbar, true).outline,
                 GlassPalette::dark().stroke);
    }

    // Design 2 rounds by 16 and the others by 14, also the unknown design 3. A radius given by the
    // caller wins over both.
    void cardRadius_data() {
        QTest::addColumn<int>("design");
        QTest::addColumn<qreal>("given"); // -1: none
        QTest::addColumn<qreal>("radius");
        QTest::newRow("design 1") << 1 << -1.0 << 14.0;
        QTest::newRow("design 2") << 2 << -1.0 << 16.0;
        QTest::newRow("design 3") << 3 << -1.0 << 14.0;
        QTest::newRow("given, design 1") << 1 << 20.0 << 20.0;
        QTest::newRow("given, design 2") << 2 << 20.0 << 20.0;
    }

    void cardRadius() {
        QFETCH(int, design);
        QFETCH(qreal, given);
        QFETCH(qreal, radius);
        look().setDesign(design);
        const std::optional<qreal> r = given < 0 ? std::nullopt : std::optional<qreal>(given);
        QCOMPARE(glassCardRadius(r, design), radius);
        // The card becomes the parent of the content, so the unique_ptr below frees both and the
        // label must not be deleted on its own.
        auto* content = new QLabel(QStringLiteral("content"));
        std::unique_ptr<GlassBackground> card(glassCard(content, r));
        QCOMPARE(card->shape().radius, radius);
        QCOMPARE(card->zone(), GlassZone::cards);
        QCOMPARE(content->parentWidget(), card.get());
        // Settled when made: a later design change keeps the corners.
        look().setDesign(design == 2 ? 1 : 2);
        // This is why code that wants the corners of a new design has to build its cards again.
        QCOMPARE(card->shape().radius, radius);
    }

    // A card without a shadow still carries the shadow effect, just with a transparent colour. Its
    // size hint is therefore the same, and the two kinds line up side by side.
    void cardWithoutShadowLaysOutTheSame() {
        std::unique_ptr<GlassBackground> with(glassCard(new QLabel(QStringLiteral("Same content"))));
        std::unique_ptr<GlassBackground> without(
            glassCard(new QLabel(QStringLiteral("Same content")), std::nullopt, GlassZone::cards, false));
        QCOMPARE(with->sizeHint(), without->sizeHint());
        auto* effect = qobject_cast<GlassShadow*>(without->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->color().alpha(), 0);
        QVERIFY(qobject_cast<GlassShadow*>(with->graphicsEffect())->color().alpha() > 0);
        // The shadow follows the design.
        look().setDesign(2);
        // The effect of an existing card takes the new radius and offset at once, in contrast to
        // the corner radius checked in cardRadius().
        QCOMPARE(qobject_cast<GlassShadow*>(with->graphicsEffect())->radius(), 16.0);
        QCOMPARE(qobject_cast<GlassShadow*>(with->graphicsEffect())->offset(), QPointF(0, 8));
    }

    // Brightness is added to each channel, and saturation mixes each channel with the colour's
    // grey value; 0 and 1 leave the colour alone.
    void adjustColor_data() {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<qreal>("brightness");
        QTest::addColumn<qreal>("saturation");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("unchanged") << QColor(10, 200, 30) << 0.0 << 1.0 << QColor(10, 200, 30);
        // With saturation 0 all channels become the weighted grey value. Pure red has just the red
        // weight, 0.2126.
        QTest::newRow("grey") << QColor::fromRgbF(1, 0, 0) << 0.0 << 0.0
                              << QColor::fromRgbF(0.2126f, 0.2126f, 0.2126f);
        QTest::newRow("darker") << QColor::fromRgbF(0.5f, 0.5f, 0.5f) << -0.08 << 1.0
                                << QColor::fromRgbF(0.42f, 0.42f, 0.42f);
        // Red would be 0.05 - 0.08 = -0.03 and is held at 0, while green and blue go from 1 to
        // 0.92.
        QTest::newRow("clamped") << QColor::fromRgbF(0.05f, 1, 1) << -0.08 << 1.0
                                 << QColor::fromRgbF(0, 0.92f, 0.92f);
        // White is its own grey value, so a lower saturation leaves it white, and the opacity of
        // 0.22 must come through untouched.
        QTest::newRow("keeps opacity")
            << QColor::fromRgbF(1, 1, 1, 0.22f) << 0.0 << 0.2 << QColor::fromRgbF(1, 1, 1, 0.22f);
    }

    void adjustColor() {
        QFETCH(QColor, color);
        QFETCH(qreal, brightness);
        QFETCH(qreal, saturation);
        QFETCH(QColor, expected);
        // The leading colons are needed: inside the class the plain name means this test function
        // and not the one under test.
        const QColor c = ::adjustColor(color, brightness, saturation);
        QVERIFY2(near(c.redF(), expected.redF()) && near(c.greenF(), expected.greenF()) &&
                     near(c.blueF(), expected.blueF()) && near(c.alphaF(), expected.alphaF()),
                 qPrintable(c.name(QColor::HexArgb)));
    }

    // The two flags given to layers() are enabled and pressed. The stops run from the second
    // accent over the third to the look's own accent, so a change of accent moves the last stop
    // and the shadow.
    void accentButtonStates() {
        const QColor accent = look().accent();
        const AccentLayers enabled = AccentButton::layers(look(), true, false);
        QCOMPARE(enabled.gradient[0], GlassPalette::accent2());
        QCOMPARE(enabled.gradient[1], GlassPalette::accent3());
        QCOMPARE(enabled.gradient[2], accent);
        // The module's accent reads better under black than under white, and so do the light stops.
        QCOMPARE(enabled.label, QColor(Qt::black));
        // 0x38 is 56/255, an opacity of about 0.22.
        QCOMPARE(enabled.border.name(QColor::HexArgb), QStringLiteral("#38ffffff"));
        QCOMPARE(enabled.shadow.rgb(), accent.rgb());
        QVERIFY(near(enabled.shadow.alphaF(), 0.38));
        QCOMPARE(enabled.shadowRadius, 10.0);
        QCOMPARE(enabled.shadowOffset, QPointF(0, 4));

        const AccentLayers pressed = AccentButton::layers(look(), true, true);
        // Pressing darkens by 0.08 and keeps the saturation.
        QCOMPARE(pressed.gradient[0], ::adjustColor(GlassPalette::accent2(), -0.08, 1));

        const AccentLayers disabled = AccentButton::layers(look(), false, false);
        // Disabling keeps a fifth of the saturation and the brightness, and makes the shadow
        // transparent.
        QCOMPARE(disabled.gradient[2], ::adjustColor(accent, 0, 0.2));
        QCOMPARE(disabled.shadow.alpha(), 0);

        look().setCustomAccent(true);
        look().setHue(300);
        // The look is read again on each call, so the new hue shows without any widget being
        // rebuilt.
        QCOMPARE(AccentButton::layers(look(), true, false).gradient[2], colorHsl(300, 0.7, 0.58));
    }

    // An accent button on a glass card: two shadows, one inside the other, both drawn.
    void accentButtonOnACardKeepsItsShadow() {
        // Qt reports a misused painter with a warning and carries on, which would go unnoticed.
        // Here a warning that mentions QPainter fails the test, since one effect drawn inside
        // another is where painters can clash.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter")));
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(30, 30, 30, 30);
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        // The bottom margin of 40 keeps the second sample, 30 pixels below the button, on the
        // card.
        inner->setContentsMargins(20, 20, 20, 40);
        auto* button = new AccentButton(QStringLiteral("Сохранить"));
        inner->addWidget(button);
        layout->addWidget(glassCard(content));
        host.resize(320, 180);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage image = host.grab().toImage();
        const QRect b(button->mapTo(&host, QPoint(0, 0)), button->size());
        // Just below the button its accent shadow tints the card; far below, the card is plain.
        const QColor underButton = image.pixelColor(b.center().x(), b.bottom() + 4);
        // The button's shadow has a radius of 10 and is moved down by 4, so it covers the point 4
        // pixels below the button and has faded out at 30.
        const QColor plainCard = image.pixelColor(b.center().x(), b.bottom() + 30);
        // Blue minus red measures the tint rather than the lightness. The accent is blue, so the
        // difference must be larger in the shadow, by more than 4 steps to rise above rounding.
        QVERIFY2(underButton.blue() - underButton.red() > plainCard.blue() - plainCard.red() + 4,
                 qPrintable(underButton.name() + QLatin1Char(' ') + plainCard.name()));
    }

    void accentButtonHitsOnlyItsShape() {
        QWidget host;
        auto* button = new AccentButton(QStringLiteral("Сохранить"), &host);
        // Sized by hand, as the host has no layout; the click positions below depend on 160 by 40.
        button->resize(160, 40);
        host.show();
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        // This point is inside the widget's rectangle but in the corner that the rounded shape
        // leaves out, so it must not click. The next one is the middle.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(clicked.count(), 0);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(80, 20));
        QCOMPARE(clicked.count(), 1);
        auto* effect = qobject_cast<GlassShadow*>(button->graphicsEffect());
        QVERIFY(effect && effect->color().alpha() > 0);
        button->setEnabled(false);
        // Checked without waiting for events: the effect has to change together with the enabled
        // state.
        QCOMPARE(effect->color().alpha(), 0);
        // The hint has to leave more than 31 pixels beside the text, so the label does not touch
        // the rounded ends.
        QVERIFY(button->sizeHint().width() >
                QFontMetrics(button->font()).horizontalAdvance(button->text()) + 31);
    }

    // A long label in too little room: the button lets its host be as narrow as the host is made, takes
    // the room it is given and cuts its label short.
    void accentButtonShrinksAndElides() {
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new AccentButton(QStringLiteral("Сохранить изменения и закрыть окно"));
        layout->addWidget(button);
        host.resize(160, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Makes sure the test means something: if the label fitted into 160, nothing would have to
        // be cut.
        QVERIFY(button->sizeHint().width() > 160);
        // A window with a layout cannot get narrower than its contents allow. The width stays at
        // 160 only because the button accepts less than its hint.
        QCOMPARE(host.width(), 160);
        QCOMPARE(button->width(), 160);
        QVERIFY2(button->shownText().endsWith(QStringLiteral("…")), qPrintable(button->shownText()));
        QVERIFY(button->shownText().startsWith(QStringLiteral("Сохр")));
        // Given its own width back, the whole label shows again.
        host.resize(button->sizeHint().width(), 40);
        // The new size reaches the button through events, so the check is repeated until it holds
        // or times out.
        QTRY_COMPARE(button->shownText(), button->text());
    }

    // The ring shows for focus from the keyboard, and keeps what it had when the window or a pop-up
    // gives focus back.
    void focusRingFollowsTheKeyboard_data() {
        // Nine sequences of focus reasons for two kinds of control make 18 rows. The last reason
        // in a list is not enough to tell the result: coming back to the window shows the ring
        // after Tab and not after a click.
        QTest::addColumn<bool>("button"); // else the segmented control
        QTest::addColumn<QList<Qt::FocusReason>>("reasons");
        QTest::addColumn<bool>("shows");
        const struct {
            const char* name;
            QList<Qt::FocusReason> reasons;
            bool shows;
        } rows[] = {
            {"tab", {Qt::TabFocusReason}, true},
            {"back tab", {Qt::BacktabFocusReason}, true},
            {"shortcut", {Qt::ShortcutFocusReason}, true},
            {"click", {Qt::MouseFocusReason}, false},
            {"click after tab", {Qt::TabFocusReason, Qt::MouseFocusReason}, false},
            {"window back after tab", {Qt::TabFocusReason, Qt::ActiveWindowFocusReason}, true},
            {"window back after click", {Qt::MouseFocusReason, Qt::ActiveWindowFocusReason}, false},
            {"pop-up closed after tab", {Qt::TabFocusReason, Qt::PopupFocusReason}, true},
            {"code, keyboard never used", {Qt::OtherFocusReason}, false},
        };
        for (const bool button : {false, true})
            for (const auto& row : rows)
                QTest::addRow("%s, %s", button ? "button" : "segmented", row.name)
                    << button << row.reasons << row.shows;
    }

    void focusRingFollowsTheKeyboard() {
        QFETCH(bool, button);
        QFETCH(QList<Qt::FocusReason>, reasons);
        QFETCH(bool, shows);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* segmented = new GlassSegmented;
        segmented->setOptions({QStringLiteral("A"), QStringLiteral("B")});
        auto* accent = new AccentButton(QStringLiteral("Go"));
        layout->addWidget(segmented);
        layout->addWidget(accent);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The cast gives both branches one pointer type, which the conditional needs.
        QWidget* control = button ? static_cast<QWidget*>(accent) : segmented;
        for (const Qt::FocusReason reason : reasons) {
            // Setting focus on a widget that already has it sends no event, so the focus is taken
            // away before each new reason. The control must remember across this gap whether the
            // ring was showing, or the rows where focus comes back would fail.
            control->clearFocus();
            control->setFocus(reason);
            QVERIFY(control->hasFocus());
        }
        QCOMPARE(button ? accent->showsFocus() : segmented->showsFocus(), shows);
        control->clearFocus();
        // Without focus neither control reports a ring, whatever it remembers for the next time.
        QVERIFY(!accent->showsFocus() && !segmented->showsFocus());
    }

    // The form opens without a focus ring; the segmented controls take focus from the keyboard only.
    void formFocusComesFromTheKeyboard() {
        GlassLookSettings form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* theme = form.findChild<GlassSegmented*>(QStringLiteral("theme"));
        auto* design = form.findChild<GlassSegmented*>(QStringLiteral("design"));
        QVERIFY(theme && design);
        QVERIFY(!theme->showsFocus() && !design->showsFocus());
        // The click changes the design but gives no focus, so a mouse user does not see a ring
        // appear.
        QTest::mouseClick(design, Qt::LeftButton, {}, design->segmentRect(1).center());
        QCOMPARE(look().design(), 2);
        QVERIFY(!design->hasFocus());
        // Puts focus there from code, which shows no ring but gives the key press below a place to
        // start from.
        design->setFocus(Qt::OtherFocusReason);
        QVERIFY(!design->showsFocus());
        // Shift and Tab steps back from the design to the theme control. It is the key that brings
        // out the ring.
        QTest::keyClick(design, Qt::Key_Backtab);
        QVERIFY(theme->hasFocus());
        QVERIFY(theme->showsFocus());
        // The arrow moves the choice from the first segment to the second and applies it at once,
        // with no further key.
        QTest::keyClick(theme, Qt::Key_Right);
        QCOMPARE(look().theme(), QStringLiteral("light"));
    }

    // Each label names its control, and assistive tools read the segments as a group of radio buttons.
    void formIsAccessible() {
        GlassL10n::setRu(false);
        GlassLookSettings form;
        form.show();
        // Changed after the form is shown, so the value read further down has to be the current
        // one and not that from construction.
        look().setTheme(QStringLiteral("dark"));
        auto* theme = form.findChild<GlassSegmented*>(QStringLiteral("theme"));
        QHash<QString, QWidget*> buddies;
        // Maps each label's text to the control it is tied to; a label without one gives a null
        // pointer.
        for (const QLabel* label : form.findChildren<QLabel*>())
            buddies.insert(label->text(), label->buddy());
        QCOMPARE(buddies.value(QStringLiteral("Theme")), theme);
        QCOMPARE(buddies.value(QStringLiteral("Design")), form.findChild<QWidget*>(QStringLiteral("design")));
        QCOMPARE(buddies.value(QStringLiteral("Preset")), form.findChild<QWidget*>(QStringLiteral("preset")));

        // Qt keeps the interface and frees it with the widget, so the test must not delete it.
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(theme);
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Theme"));
        QCOMPARE(group->text(QAccessible::Value), QStringLiteral("Dark"));
        QCOMPARE(group->childCount(), 3);
        QStringList names;
        QList<bool> checked;
        // Parent and child have to agree in both directions, or a screen reader could lose its
        // place. The pointers are compared, so the group must hand out the same object for a
        // segment each time it is asked.
        for (int i = 0; i < group->childCount(); ++i) {
            QAccessibleInterface* segment = group->child(i);
            QCOMPARE(segment->role(), QAccessible::RadioButton);
            QCOMPARE(segment->parent(), group);
            QCOMPARE(group->indexOfChild(segment), i);
            names << segment->text(QAccessible::Name);
            checked << bool(segment->state().checked);
        }
        QCOMPARE(names, QStringList({"System", "Light", "Dark"}));
        QCOMPARE(checked, QList<bool>({false, false, true}));
        // rect() and childAt() both use screen coordinates, so the centre is passed on without
        // mapping.
        const QRect second = group->child(1)->rect();
        QCOMPARE(group->childAt(second.center().x(), second.center().y()), group->child(1));
    }
};

QTEST_MAIN(TestGlassViews)
#include "TestGlassViews.moc"
