/*
 * Checks the parts of the glass kit that need no window: colours made from HSL and hex values, the
 * tokens of the light and dark schemes, the widget palettes built from them, the fill of each
 * zone, and the names and texts. Most tests are tables in which a _data function lists inputs with
 * expected results and its partner checks one row at a time. The rows depend on no earlier row;
 * the one global they change is the language flag, which texts() sets anew each time.
 */
#include "kit/glass/GlassL10n.h"
#include "kit/glass/GlassPalette.h"
#include "kit/glass/GlassZone.h"
#include "kit/look/PaletteCore.h"

#include <QTest>

Q_DECLARE_METATYPE(ColorScheme)
Q_DECLARE_METATYPE(GlassZone)
Q_DECLARE_METATYPE(QPalette::ColorRole)

class TestGlassPalette : public QObject {
    Q_OBJECT

private slots:
    // Expected channels come from the usual HSL formula. For 222, 0.7, 0.58 the chroma is (1 - |2
    // * 0.58 - 1|) * 0.7 = 0.588, so the lowest channel is 0.58 - 0.294 = 0.286 and the highest
    // 0.874. The hue lies in the fourth sector, 222 / 60 = 3.7, which makes blue highest and red
    // lowest, with green at 0.588 * 0.3 + 0.286 = 0.4624.
    void hsl_data() {
        QTest::addColumn<qreal>("hue");
        QTest::addColumn<qreal>("saturation");
        QTest::addColumn<qreal>("lightness");
        QTest::addColumn<qreal>("red");
        QTest::addColumn<qreal>("green");
        QTest::addColumn<qreal>("blue");
        QTest::newRow("own accent default") << 222.0 << 0.7 << 0.58 << 0.286 << 0.4624 << 0.874;
        QTest::newRow("warm accent") << 22.0 << 0.75 << 0.58 << 0.895 << 0.4961 << 0.265;
        // With no saturation the hue must not matter, and all channels equal the lightness.
        QTest::newRow("grey") << 123.0 << 0.0 << 0.3 << 0.3 << 0.3 << 0.3;
        QTest::newRow("red") << 0.0 << 1.0 << 0.5 << 1.0 << 0.0 << 0.0;
        // Between 300 and 360 degrees red is highest and blue falls towards zero; at 330 it is
        // halfway.
        QTest::newRow("last sector") << 330.0 << 1.0 << 0.5 << 1.0 << 0.0 << 0.5;
    }

    void hsl() {
        QFETCH(qreal, hue);
        QFETCH(qreal, saturation);
        QFETCH(qreal, lightness);
        QFETCH(qreal, red);
        QFETCH(qreal, green);
        QFETCH(qreal, blue);
        const QColor c = colorHsl(hue, saturation, lightness);
        QVERIFY2(std::abs(c.redF() - red) < 1e-3, qPrintable(QString::number(c.redF())));
        QVERIFY2(std::abs(c.greenF() - green) < 1e-3, qPrintable(QString::number(c.greenF())));
        QVERIFY2(std::abs(c.blueF() - blue) < 1e-3, qPrintable(QString::number(c.blueF())));
        // With no opacity argument the colour is fully opaque.
        QCOMPARE(c.alphaF(), 1.0f);
    }

    // The same colours as bytes: 0.286 * 255 = 72.9 rounds to 73, which is 0x49.
    void hslNamesOfThePresetAccents() {
        QCOMPARE(colorHsl(222, 0.7, 0.58).name(), QStringLiteral("#4976df"));
        QCOMPARE(colorHsl(22, 0.75, 0.58).name(), QStringLiteral("#e47e44"));
    }

    // Hues are taken modulo 360, so 742 - 720 = 22 and -30 becomes 330. A hue that is not a finite
    // number counts as 0.
    void hslWrapsTheHue_data() {
        QTest::addColumn<qreal>("hue");
        QTest::addColumn<qreal>("same");
        QTest::newRow("negative") << -30.0 << 330.0;
        QTest::newRow("full turn") << 360.0 << 0.0;
        QTest::newRow("two turns and more") << 742.0 << 22.0;
        QTest::newRow("not a number") << qQNaN() << 0.0;
        QTest::newRow("infinite") << -qInf() << 0.0;
    }

    void hslWrapsTheHue() {
        QFETCH(qreal, hue);
        QFETCH(qreal, same);
        // Compares 16 bits per channel, so a small drift from wrapping cannot hide behind rounding
        // to bytes.
        QCOMPARE(colorHsl(hue, 0.7, 0.58).rgba64(), colorHsl(same, 0.7, 0.58).rgba64());
    }

    // The top byte of the number is not read as alpha. Opacity comes only from the second
    // argument, here 26 / 255, which shows as 0x1a.
    void hexIgnoresTheTopByte() {
        QCOMPARE(colorHex(0xFF3D7BFF).rgba64(), colorHex(0x3D7BFF).rgba64());
        const QColor c = colorHex(0x3C3C43, 26.0 / 255);
        QCOMPARE(c.name(QColor::HexArgb), QStringLiteral("#1a3c3c43"));
    }

    // Byte opacities survive as the bytes given.
    void tokensWithOpacity_data() {
        QTest::addColumn<QColor>("token");
        QTest::addColumn<QString>("argb");
        QTest::newRow("light stroke") << GlassPalette::light().stroke << QStringLiteral("#1a3c3c43");
        QTest::newRow("light highlight") << GlassPalette::light().highlight << QStringLiteral("#59ffffff");
        QTest::newRow("light separator") << GlassPalette::light().separator << QStringLiteral("#293c3c43");
        QTest::newRow("dark stroke") << GlassPalette::dark().stroke << QStringLiteral("#1fffffff");
        QTest::newRow("dark highlight") << GlassPalette::dark().highlight << QStringLiteral("#26ffffff");
        // The panel token is opaque; how much glass a zone shows is kept in the look, not in this
        // colour.
        QTest::newRow("dark panel") << GlassPalette::dark().panel << QStringLiteral("#ff0b1020");
    }

    void tokensWithOpacity() {
        QFETCH(QColor, token);
        QFETCH(QString, argb);
        QCOMPARE(token.name(QColor::HexArgb), argb);
    }

    void tokensBySchemeAndBack() {
        // Compares addresses: tokens() must hand out the very objects that dark() and light()
        // return, not copies.
        QCOMPARE(&GlassPalette::tokens(ColorScheme::dark), &GlassPalette::dark());
        QCOMPARE(&GlassPalette::tokens(ColorScheme::light), &GlassPalette::light());
        // scheme() has to recognise the scheme from a palette alone, so it is checked on the
        // palettes that widgetPalette() builds.
        QCOMPARE(GlassPalette::scheme(GlassPalette::widgetPalette(ColorScheme::dark)), ColorScheme::dark);
        QCOMPARE(GlassPalette::scheme(GlassPalette::widgetPalette(ColorScheme::light)), ColorScheme::light);
        const QPalette dark = GlassPalette::widgetPalette(ColorScheme::dark);
        QCOMPARE(dark.color(QPalette::Window), GlassPalette::dark().window);
        QCOMPARE(dark.color(QPalette::Disabled, QPalette::Text), GlassPalette::dark().secondary);
    }

    // Edges stand apart from every surface a control sits on or is filled with; on a dark scheme the lit
    // side of a bevel is an edge too, while a light scheme keeps it lighter than the button.
    void edgeRoles_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<double>("need"); // 0: lighter than the button instead
        // One entry per role with the contrast it needs on each scheme. The loop below turns the
        // five entries into ten data rows.
        const struct {
            QPalette::ColorRole role;
            const char* name;
            double light, dark;
        } rows[] = {{QPalette::Mid, "mid", 3.0, 3.0},
                    {QPalette::Dark, "dark", 4.5, 4.5},
                    {QPalette::Shadow, "shadow", 7.0, 7.0},
                    {QPalette::Midlight, "midlight", 0, 3.0},
                    {QPalette::Light, "light", 0, 4.5}};
        for (const auto& row : rows) {
            QTest::addRow("light %s", row.name) << ColorScheme::light << row.role << row.light;
            QTest::addRow("dark %s", row.name) << ColorScheme::dark << row.role << row.dark;
        }
    }

    void edgeRoles() {
        QFETCH(ColorScheme, scheme);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(double, need);
        const QPalette palette = GlassPalette::widgetPalette(scheme);
        const QColor edge = palette.color(role);
        // An edge must be opaque, because the contrast of a see-through colour would depend on
        // what lies beneath it.
        QCOMPARE(edge.alpha(), 255);
        // Zero marks the lit side of a bevel on a light scheme. It has only to be lighter than the
        // button, so the contrast checks are skipped.
        if (need == 0) {
            QVERIFY(edge.lightnessF() > palette.color(QPalette::Button).lightnessF());
            return;
        }
        // The ratio must hold on each of the three surfaces, so the one closest to the edge colour
        // decides. Changing any of these surface colours can break an edge that was not touched.
        for (const QPalette::ColorRole surface : {QPalette::Window, QPalette::Button, QPalette::Base}) {
            const double ratio = LMRGB(edge).contrast(LMRGB(palette.color(surface)));
            QVERIFY2(ratio >= need, qPrintable(QStringLiteral("%1 on %2: %3")
                                                   .arg(edge.name(), palette.color(surface).name())
                                                   .arg(ratio)));
        }
        // Darker than the window on a light scheme, lighter on a dark one.
        QCOMPARE(edge.lightnessF() < palette.color(QPalette::Window).lightnessF(),
                 scheme == ColorScheme::light);
    }

    // Only cards take the card fill; every other zone, the window one too, takes the panel fill.
    void zoneFills_data() {
        QTest::addColumn<GlassZone>("zone");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<QColor>("fill");
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const GlassPalette::Tokens& t = GlassPalette::tokens(scheme);
            const char* name = scheme == ColorScheme::dark ? "dark" : "light";
            QTest::addRow("toolbar %s", name) << GlassZone::toolbar << scheme << t.panel;
            QTest::addRow("sidebar %s", name) << GlassZone::sidebar << scheme << t.panel;
            QTest::addRow("cards %s", name) << GlassZone::cards << scheme << t.card;
            // The window zone is filled with the panel token, not with the token called window,
            // which widgetPalette() uses for QPalette::Window.
            QTest::addRow("window %s", name) << GlassZone::window << scheme << t.panel;
        }
    }

    void zoneFills() {
        QFETCH(GlassZone, zone);
        QFETCH(ColorScheme, scheme);
        QFETCH(QColor, fill);
        // The colour is found in two steps: the zone gives a role, and the role gives a colour for
        // the scheme.
        QCOMPARE(GlassPalette::color(GlassPalette::fillRole(zone), scheme), fill);
    }

    // The same two colours that the look's stroke takes when more contrast is asked for; 0x66 is
    // 0.4 opacity.
    void contrastOutline() {
        QCOMPARE(GlassPalette::color(GlassRole::contrastOutline, ColorScheme::light).name(QColor::HexArgb),
                 QStringLiteral("#66000000"));
        QCOMPARE(GlassPalette::color(GlassRole::contrastOutline, ColorScheme::dark).name(QColor::HexArgb),
                 QStringLiteral("#66ffffff"));
    }

    void zonesFromText_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("zone"); // -1: none
        QTest::newRow("toolbar") << QStringLiteral("toolbar") << int(GlassZone::toolbar);
        QTest::newRow("sidebar") << QStringLiteral("sidebar") << int(GlassZone::sidebar);
        QTest::newRow("cards") << QStringLiteral("cards") << int(GlassZone::cards);
        QTest::newRow("window") << QStringLiteral("window") << int(GlassZone::window);
        // Names are matched with their case, so "Cards" is no zone.
        QTest::newRow("capital") << QStringLiteral("Cards") << -1;
        QTest::newRow("empty") << QString() << -1;
    }

    void zonesFromText() {
        QFETCH(QString, raw);
        QFETCH(int, zone);
        const auto made = glassZoneFromRaw(raw);
        // The column is a plain int, so an empty result is turned into -1, which no zone may have
        // as its number.
        QCOMPARE(made ? int(*made) : -1, zone);
        if (made) QCOMPARE(rawValue(*made), raw);
    }

    // The order matters beyond this test: tables of amounts per zone are matched to it by
    // position.
    void zoneOrder() {
        QCOMPARE(allGlassZones().size(), 4u);
        QCOMPARE(allGlassZones().front(), GlassZone::toolbar);
        QCOMPARE(allGlassZones().back(), GlassZone::window);
    }

    // The Russian text is itself the key. In Russian it comes back unchanged, in English it is
    // looked up, and a text with no entry is shown as it is. Different forms need entries of their
    // own, even where both read "Light" in English.
    void texts_data() {
        QTest::addColumn<bool>("ru");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("shown");
        QTest::newRow("english") << false << QStringLiteral("Тема") << QStringLiteral("Theme");
        QTest::newRow("preset and theme share a word")
            << false << QStringLiteral("Светлый") << QStringLiteral("Light");
        QTest::newRow("feminine form") << false << QStringLiteral("Светлая") << QStringLiteral("Light");
        QTest::newRow("yo kept") << false << QStringLiteral("Тёмная") << QStringLiteral("Dark");
        QTest::newRow("missing stays")
            << false << QStringLiteral("Нет такого") << QStringLiteral("Нет такого");
        QTest::newRow("russian") << true << QStringLiteral("Тема") << QStringLiteral("Тема");
        QTest::newRow("russian reset") << true << QStringLiteral("Сбросить") << QStringLiteral("Сбросить");
    }

    void texts() {
        QFETCH(bool, ru);
        QFETCH(QString, russian);
        QFETCH(QString, shown);
        GlassL10n::setRu(ru);
        QCOMPARE(GlassL10n::text(russian), shown);
        // Adding or removing a translation means changing this number too.
        QCOMPARE(GlassL10n::en().size(), 15);
    }

    // Only the first language in the list decides, so Russian in second place does not switch it
    // on. A region after the language, as in "ru-RU", does no harm, and an empty list means
    // English.
    void languageFlag_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("ru");
        QTest::newRow("empty") << QStringList() << false;
        QTest::newRow("russian") << QStringList{QStringLiteral("ru-RU")} << true;
        QTest::newRow("russian second") << QStringList{QStringLiteral("en"), QStringLiteral("ru")} << false;
        QTest::newRow("ukrainian is not russian here") << QStringList{QStringLiteral("uk-UA")} << false;
    }

    void languageFlag() {
        QFETCH(QStringList, languages);
        QFETCH(bool, ru);
        QCOMPARE(GlassL10n::ruFor(languages), ru);
    }
};

// Starts without a GUI application. Colours and palettes work that way, but a test that creates a
// widget would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestGlassPalette)
#include "TestGlassPalette.moc"
