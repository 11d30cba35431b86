/*
 * Checks the colour arithmetic that palettes are made from, using fixed inputs and published
 * reference values. It begins with the conversion between sRGB and OKLab in polar form, goes on to
 * contrast, blending and hex text, and ends with the functions that move a colour until it can be
 * read. Those rest on the conversions, so when many tests fail the earliest one is the place to
 * start. Tolerances follow the precision of each reference, and results that must hit a given
 * 8-bit colour are compared as hex text.
 */
#include "kit/look/PaletteCore.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace LMPaletteCore;

namespace {

// Linear light to an encoded component without clamping, so colours outside sRGB survive the trip
// into to_lch (the decoding is its exact inverse on both segments).
double encodeUnclamped(double x) {
    // Negative input takes the straight segment, where a power would give NaN. The X row needs
    // this: its green is -0.9689, which encodes to about -12.52.
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// Turns lightness, chroma and hue back into the two colour axes. Comparing there avoids two traps
// of the polar form: the hue of a grey means nothing, and hues just either side of half a turn
// look far apart. With chroma 0 both axes are 0 whatever the hue.
Triple labOf(const Triple& lch) {
    return {lch[0], lch[1] * std::cos(lch[2]), lch[1] * std::sin(lch[2])};
}

} // namespace

class TestPaletteCore : public QObject {
    Q_OBJECT

private slots:
    void srgbToOklab_data() {
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("g");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("L");
        QTest::addColumn<double>("A");
        QTest::addColumn<double>("B");
        // OKLab of the sRGB primaries and white, as commonly published for Ottosson's 2020 matrices.
        QTest::newRow("white") << 1.0 << 1.0 << 1.0 << 1.0 << 0.0 << 0.0;
        QTest::newRow("red") << 1.0 << 0.0 << 0.0 << 0.6279554 << 0.2248631 << 0.1258463;
        QTest::newRow("green") << 0.0 << 1.0 << 0.0 << 0.8664396 << -0.2338876 << 0.1794985;
        QTest::newRow("blue") << 0.0 << 0.0 << 1.0 << 0.4520137 << -0.0324570 << -0.3115281;
        QTest::newRow("black") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    }
    void srgbToOklab() {
        QFETCH(double, r);
        QFETCH(double, g);
        QFETCH(double, b);
        QFETCH(double, L);
        QFETCH(double, A);
        QFETCH(double, B);
        const Triple lab = labOf(to_lch({r, g, b}));
        QVERIFY2(std::abs(lab[0] - L) < 1e-6, qPrintable(QString::number(lab[0], 'g', 10)));
        QVERIFY2(std::abs(lab[1] - A) < 1e-6, qPrintable(QString::number(lab[1], 'g', 10)));
        QVERIFY2(std::abs(lab[2] - B) < 1e-6, qPrintable(QString::number(lab[2], 'g', 10)));
    }

    // Ottosson's own table gives OKLab for XYZ (D65) points; reach them through the sRGB primaries'
    // XYZ matrix of IEC 61966-2-1 (four-decimal coefficients, hence the looser tolerance).
    void xyzTableOfTheDefinition_data() {
        QTest::addColumn<double>("X");
        QTest::addColumn<double>("Y");
        QTest::addColumn<double>("Z");
        QTest::addColumn<double>("L");
        QTest::addColumn<double>("A");
        QTest::addColumn<double>("B");
        QTest::newRow("D65 white") << 0.950 << 1.000 << 1.089 << 1.000 << 0.000 << 0.000;
        QTest::newRow("X") << 1.0 << 0.0 << 0.0 << 0.450 << 1.236 << -0.019;
        QTest::newRow("Y") << 0.0 << 1.0 << 0.0 << 0.922 << -0.671 << 0.263;
        QTest::newRow("Z") << 0.0 << 0.0 << 1.0 << 0.153 << -1.415 << -0.449;
    }
    void xyzTableOfTheDefinition() {
        QFETCH(double, X);
        QFETCH(double, Y);
        QFETCH(double, Z);
        QFETCH(double, L);
        QFETCH(double, A);
        QFETCH(double, B);
        // Goes from XYZ to linear sRGB and then encodes, because to_lch takes encoded components.
        // The D65 white gives a red of about 0.998 instead of 1, a rounding error of the
        // coefficients that the 2e-3 below has to absorb.
        const double lr = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
        const double lg = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
        const double lb = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
        const Triple lab = labOf(to_lch({encodeUnclamped(lr), encodeUnclamped(lg), encodeUnclamped(lb)}));
        QVERIFY2(std::abs(lab[0] - L) < 2e-3, qPrintable(QString::number(lab[0])));
        QVERIFY2(std::abs(lab[1] - A) < 2e-3, qPrintable(QString::number(lab[1])));
        QVERIFY2(std::abs(lab[2] - B) < 2e-3, qPrintable(QString::number(lab[2])));
    }

    void transferFunction_data() {
        QTest::addColumn<double>("encoded");
        QTest::addColumn<double>("linear");
        // IEC 61966-2-1: the two segments and the joint.
        QTest::newRow("zero") << 0.0 << 0.0;
        // Sits right on the joint, where both formulas must agree; a wrong threshold or slope in
        // either direction shows here first.
        QTest::newRow("linear segment") << 0.04045 << 0.04045 / 12.92;
        QTest::newRow("middle grey") << 0.5 << 0.2140411;
        QTest::newRow("one") << 1.0 << 1.0;
    }
    void transferFunction() {
        QFETCH(double, encoded);
        QFETCH(double, linear);
        QVERIFY(std::abs(decode(encoded) - linear) < 1e-6);
        QVERIFY(std::abs(encode(linear) - encoded) < 1e-6);
    }

    void roundTripsInsideSrgb_data() {
        QTest::addColumn<QString>("hex");
        for (const char* hex : {"#8C6BFF", "#40C7F2", "#FFFFFF", "#000000", "#808080", "#34C759", "#FF3B30",
                                "#0A84FF", "#010203", "#FEFDFC"})
            QTest::newRow(hex) << QString::fromLatin1(hex);
    }
    // A colour that fits into sRGB must keep its chroma. Several of the rows have a component at
    // exactly 0 or 1, where a tiny rounding error must not be taken for a colour outside the range
    // and cost it a step of chroma; the 1e-6 would reveal that even if the hex text did not.
    void roundTripsInsideSrgb() {
        QFETCH(QString, hex);
        const LMRGB c(hex);
        const Triple lch = to_lch(triple(c));
        const Triple back = from_lch(lch[0], lch[1], lch[2]);
        QCOMPARE(rgb(back).hex(), hex);
        QVERIFY(std::abs(back[0] - c.r) < 1e-6 && std::abs(back[1] - c.g) < 1e-6 &&
                std::abs(back[2] - c.b) < 1e-6);
    }

    void lightnessAboveOneIsWhite() {
        // With chroma 0 there is nothing left to give up, so only clamping can bring this back
        // into range.
        const Triple w = from_lch(1.3, 0, 0);
        for (double v : w)
            QVERIFY(std::abs(v - 1) < 1e-6);
    }

    void outOfGamutGivesUpChromaOnly() {
        // 0.4 at hue 0 lies outside sRGB; the ninth pass (0.4 x 0.92^8, about 0.205) fits.
        const Triple out = from_lch(0.7, 0.4, 0);
        for (double v : out)
            QVERIFY(v >= 0 && v <= 1);
        // Lightness and hue have to survive within small tolerances, while the chroma drops to 0.4
        // x 0.92^8.
        const Triple lch = to_lch(out);
        QVERIFY2(std::abs(lch[0] - 0.7) < 2e-3, qPrintable(QString::number(lch[0])));
        QVERIFY2(std::abs(lch[1] - 0.4 * std::pow(0.92, 8)) < 2e-3, qPrintable(QString::number(lch[1])));
        QVERIFY2(std::abs(lch[2]) < 1e-2, qPrintable(QString::number(lch[2])));
        // One pass earlier would not have fitted.
        const Triple seventh = from_lch(0.7, 0.4 * std::pow(0.92, 7), 0);
        QVERIFY(std::abs(to_lch(seventh)[1] - 0.4 * std::pow(0.92, 8)) < 2e-3);
    }

    void hueIsInRadians() {
        const Triple blue = to_lch({0, 0, 1});
        // Blue lies at about 264.05 degrees, but to_lch returns hues between minus and plus half a
        // turn. The expected value is therefore 264.05 - 360 = -95.95 degrees, about -1.675
        // radians, and adding a full turn makes the difference zero.
        QVERIFY(std::abs(blue[2] - 264.052 * std::numbers::pi / 180 + 2 * std::numbers::pi) < 1e-3);
    }

    // The ratio is (lighter + 0.05) / (darker + 0.05), so white and black give 1.05 / 0.05 = 21
    // and a colour against itself gives 1. The order of the two colours must not matter.
    void contrastIsWcag() {
        const LMRGB white = LMRGB::white();
        const LMRGB black(0, 0, 0);
        QCOMPARE(white.contrast(black), 21.0);
        QCOMPARE(black.contrast(white), 21.0);
        const LMRGB violet(QStringLiteral("#8C6BFF"));
        QCOMPARE(violet.contrast(violet), 1.0);
        QCOMPARE(violet.contrast(white), white.contrast(violet));
        // A pair WCAG's own examples use: #767676 on white is just above 4.5.
        const double grey = LMRGB(QStringLiteral("#767676")).contrast(white);
        QVERIFY2(grey > 4.5 && grey < 4.6, qPrintable(QString::number(grey)));
    }

    // An empty list gives 99, above any real ratio, so every sensible limit counts as met;
    // ensureWithoutBackgroundsOnlyClips builds on this. With backgrounds the lowest ratio wins:
    // black on white has 21, black on black 1.
    void worstOfNothingIs99() {
        QCOMPARE(worst({0.5, 0.5, 0.5}, {}), 99.0);
        const Triple bgs[] = {{1, 1, 1}, {0, 0, 0}};
        QVERIFY(std::abs(worst({0, 0, 0}, bgs) - 1.0) < 1e-12);
    }

    // The answer is 1.0 or 0.0, not a bool. Grey 0.1 has a luminance of about 0.01 and counts as
    // dark, while 0.5 does not, so the limit lies somewhere between 0.01 and 0.214.
    void ownDarkIsANumber() {
        QCOMPARE(own_dark({0.5, 0.5, 0.5}), 0.0); // luminance about 0.214
        QCOMPARE(own_dark({0.1, 0.1, 0.1}), 1.0);
        QVERIFY(std::abs(lum({0.5, 0.5, 0.5}) - 0.214) < 1e-3);
    }

    // Each component is alpha times the upper colour plus (1 - alpha) times the lower one. An
    // alpha of 1.5 gives 1.5 x 1 - 0.5 x 0 = 1.5, and that value must be kept as it is; hex() is
    // where components get clamped.
    void overBlendsWithoutClamping() {
        const LMRGB c = LMRGB(1, 0, 0).over(LMRGB(0, 0, 1), 0.25);
        QCOMPARE(c, LMRGB(0.25, 0, 0.75));
        const LMRGB beyond = LMRGB(1, 1, 1).over(LMRGB(0, 0, 0), 1.5);
        QCOMPARE(beyond.r, 1.5);
    }

    // The rows describe one rule: drop a single leading number sign, read the rest as a signed
    // 64-bit hexadecimal number and keep its lowest 24 bits. Whatever cannot be read that way
    // becomes black, without any error.
    void hexIn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::newRow("with sign") << "#40C7F2" << 64 << 199 << 242;
        QTest::newRow("without sign") << "40C7F2" << 64 << 199 << 242;
        QTest::newRow("lower case") << "#40c7f2" << 64 << 199 << 242;
        QTest::newRow("empty") << "" << 0 << 0 << 0;
        QTest::newRow("lone number sign") << "#" << 0 << 0 << 0;
        QTest::newRow("not hexadecimal") << "#GG0000" << 0 << 0 << 0;
        // The number is 0x000FFF, so red is 0, green 0x0F = 15 and blue 255, not the white that
        // CSS would make of it.
        QTest::newRow("short form not expanded") << "#FFF" << 0 << 15 << 255;
        QTest::newRow("eight digits read as last six") << "#80FF8040" << 255 << 128 << 64;
        QTest::newRow("plus sign") << "+FF0000" << 255 << 0 << 0;
        // Minus one has every bit set in two's complement, so the lowest 24 bits read as white.
        QTest::newRow("minus one is all ones") << "-1" << 255 << 255 << 255;
        QTest::newRow("minus sign after number sign") << "#-000001" << 255 << 255 << 255;
        QTest::newRow("lone minus") << "-" << 0 << 0 << 0;
        QTest::newRow("two number signs") << "##FF0000" << 0 << 0 << 0;
        QTest::newRow("space inside") << "#FF 000" << 0 << 0 << 0;
        QTest::newRow("leading space") << " #FF0000" << 0 << 0 << 0;
        QTest::newRow("sixteen digits fit") << "7FFFFFFFFFFFFFFF" << 255 << 255 << 255;
        QTest::newRow("does not fit 64 bits") << "8000000000000000" << 0 << 0 << 0;
        QTest::newRow("most negative fits") << "-8000000000000000" << 0 << 0 << 0;
        // The last six digits alone would be red, so black shows that the whole text was refused
        // for its size and not cut short. In the next row the value is only 255, so the many
        // digits do no harm.
        QTest::newRow("seventeen digits") << "10000000000FF0000" << 0 << 0 << 0;
        QTest::newRow("leading zeros") << "00000000000000000000FF" << 0 << 0 << 255;
    }
    void hexIn() {
        QFETCH(QString, text);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QCOMPARE(LMRGB(text), LMRGB(r / 255.0, g / 255.0, b / 255.0));
    }

    // Components are clamped to 0..1, scaled by 255 and rounded with halves going up: 0.5 becomes
    // 127.5 and then 128, or 80 in hex. The row just below half must give 0, while exactly 1.5
    // gives 2 and 254.5 gives 255. A component that is not a number is written as 00.
    void hexOut_data() {
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("g");
        QTest::addColumn<double>("b");
        QTest::addColumn<QString>("hex");
        QTest::newRow("clamped, half rounds up") << 1.2 << -0.1 << 0.5 << "#FF0080";
        QTest::newRow("black") << 0.0 << 0.0 << 0.0 << "#000000";
        QTest::newRow("upper-case digits") << 171 / 255.0 << 205 / 255.0 << 239 / 255.0 << "#ABCDEF";
        QTest::newRow("just below half") << 0.5 / 255 - 1e-9 << 1.5 / 255 << 254.5 / 255 << "#0002FF";
        QTest::newRow("not a number") << std::nan("") << 1.0 << 0.0 << "#00FF00";
    }
    void hexOut() {
        QFETCH(double, r);
        QFETCH(double, g);
        QFETCH(double, b);
        QFETCH(QString, hex);
        QCOMPARE(LMRGB(r, g, b).hex(), hex);
    }

    void colorConversions() {
        const LMRGB c(QStringLiteral("#40C7F2"));
        const QColor q = c.color();
        QCOMPARE(q.alphaF(), 1.0F);
        QCOMPARE(q.spec(), QColor::Rgb);
        QCOMPARE(LMRGB(q).hex(), QStringLiteral("#40C7F2"));
        // LMRGB has no alpha, so the opacity is dropped and not blended into the colour.
        QColor translucent = q;
        translucent.setAlphaF(0.3F);
        QCOMPARE(LMRGB(translucent).hex(), QStringLiteral("#40C7F2"));
        // A hue of 0.5 is half a turn, which is cyan. The colour must be converted to RGB first,
        // since its stored components are hue, saturation and value.
        QCOMPARE(LMRGB(QColor::fromHsvF(0.5F, 1, 1)).hex(), QStringLiteral("#00FFFF"));
        // An invalid QColor turns into middle grey, not into the black that unreadable hex text
        // gives.
        QCOMPARE(LMRGB(QColor()), LMRGB(0.5, 0.5, 0.5));
    }

    void ensureWithoutBackgroundsOnlyClips() {
        const LMRGB c(QStringLiteral("#8C6BFF"));
        const auto [fixed, ok] = c.ensure({}, 4.5, false);
        QVERIFY(ok);
        QCOMPARE(fixed.hex(), c.hex());
        // With no background the worst ratio is 99, which satisfies 4.5 at once but can never
        // satisfy 100. The search then runs to its end and reports failure.
        const auto [never, reached] = c.ensure({}, 100, false);
        QVERIFY(!reached);
        // Walked down to lightness 0, where only the kept chroma leaves any light.
        QVERIFY2(never.luminance() < 0.01, qPrintable(never.hex()));
    }

    // The last argument of ensure chooses the direction: false walks towards black, true towards
    // white. Darkening suits these two light backgrounds, and the result has to hold on both of
    // them, not just on the easier one.
    void ensureMovesLightnessOnly() {
        const LMRGB violet(QStringLiteral("#8C6BFF"));
        const LMRGB bgs[] = {LMRGB::white(), LMRGB(QStringLiteral("#F3F0EF"))};
        const auto [fixed, ok] = violet.ensure(bgs, 7.0, false);
        QVERIFY(ok);
        for (const LMRGB& bg : bgs)
            QVERIFY(fixed.contrast(bg) >= 7.0);
        const Triple before = to_lch(triple(violet));
        const Triple after = to_lch(triple(fixed));
        QVERIFY(after[0] < before[0]);
        QVERIFY(std::abs(after[2] - before[2]) < 0.05); // the hue stays
        // Steps of 0.01: one step less would not have been enough.
        const Triple lighter = from_lch(after[0] + 0.01, before[1], before[2]);
        QVERIFY(LMRGB(lighter[0], lighter[1], lighter[2]).contrast(bgs[0]) < 7.0 ||
                LMRGB(lighter[0], lighter[1], lighter[2]).contrast(bgs[1]) < 7.0);
    }

    // Against middle grey, white reaches only about 4:1 and black about 5.3:1, so 21 is out of
    // reach both ways. The caller still gets the colour at the end of the walk, together with
    // false, and has to check that flag.
    void ensureThatCannotReachStopsAtTheEnd() {
        const LMRGB grey(0.5, 0.5, 0.5);
        const LMRGB bg[] = {LMRGB(0.5, 0.5, 0.5)};
        const auto [up, upOk] = grey.ensure(bg, 21, true);
        QVERIFY(!upOk);
        QCOMPARE(up.hex(), QStringLiteral("#FFFFFF"));
        const auto [down, downOk] = grey.ensure(bg, 21, false);
        QVERIFY(!downOk);
        QCOMPARE(down.hex(), QStringLiteral("#000000"));
    }

    void ensureWhiteDarkens() {
        const LMRGB cyan(QStringLiteral("#40C7F2"));
        // The starting colour has only about 2:1 against white, so it cannot pass without being
        // darkened.
        const LMRGB fixed = cyan.ensureWhite(4.6);
        QVERIFY(fixed.contrast(LMRGB::white()) >= 4.6);
        QVERIFY(fixed.luminance() < cyan.luminance());
    }

    void textOn_data() {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("text");
        QTest::newRow("white") << "#FFFFFF"
                               << "#000000";
        QTest::newRow("black") << "#000000"
                               << "#FFFFFF";
        QTest::newRow("yellow") << "#DFDF49"
                                << "#000000";
        // Neither reaches 4.5:1 on the module's blue under white; black does.
        QTest::newRow("module blue") << "#3D7BFF"
                                     << "#000000";
        QTest::newRow("deep blue") << "#4949DF"
                                   << "#FFFFFF";
        // A close call: white has about 4.9:1 here and black about 4.3:1.
        QTest::newRow("violet") << "#9449DF"
                                << "#FFFFFF";
    }
    void textOn() {
        QFETCH(QString, fill);
        QFETCH(QString, text);
        QCOMPARE(LMRGB(fill).textOn().hex(), text);
    }

    // Whichever of the two it takes stands at 4.58:1 at the least on every colour, greys included.
    void textOnReadsOnEveryColour() {
        double least = 21;
        for (int r = 0; r <= 255; r += 5)
            for (int g = 0; g <= 255; g += 5)
                for (int b = 0; b <= 255; b += 5) {
                    const LMRGB fill(r / 255.0, g / 255.0, b / 255.0);
                    least = std::min(least, fill.textOn().contrast(fill));
                }
        QVERIFY2(least >= 4.58, qPrintable(QString::number(least)));
    }
};

// A core application is enough, since QColor is a plain value type and needs no display.
QTEST_GUILESS_MAIN(TestPaletteCore)
#include "TestPaletteCore.moc"
