/*
 * Builds palettes with LMPalette::make and checks that the chosen colours stay readable, first as
 * plain values and then through the shared LMPaletteBox. A palette carries the background samples
 * it was checked against; worstOn measures a role again on those samples and targetsFor restates
 * the wanted ratios, so the maker's result is judged by separate arithmetic. The later tests
 * resolve colours through LMColor, LMTokens and LMInk, which must agree with the palettes in that
 * box. The box is one object for the whole run, so tests that write to it put the old palettes
 * back.
 */
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace LMPaletteCore;

namespace {

// Lowest contrast ratios a role must reach on its worst sample, not the ratios it ends up with.
struct Targets {
    double text, dim, faint, accent;
};

// The contrast option runs from 0 to 1 here and raises every limit in a straight line. At 0 the
// limits are text 7, dim 4.8, faint 4.65 and accent 5.5; at 1 they are 12, 7.3, 7.15 and 8. They
// restate the maker's own rules, so a change of rule there has to be made here as well.
Targets targetsFor(double contrast) {
    const double need = 4.5 + 2.5 * contrast;
    return {7 + 5 * contrast, need + 0.3, need + 0.15, need + 1.0};
}

double worstOn(const LMRGB& c, const QList<LMRGB>& samples) {
    // Starts above 21, the highest ratio two colours can have, so the first sample always replaces
    // it. An empty list would return 99 and pass any limit, which is why tests also check the
    // number of samples.
    double least = 99;
    for (const LMRGB& s : samples)
        least = std::min(least, c.contrast(s));
    return least;
}

// Sets the two accents and the appearance only; glass, tint, contrast, flat, image and the own
// colours keep their defaults until a test changes them.
LMPalette::Options options(const char* a, const char* b, bool dark) {
    LMPalette::Options o;
    o.a = LMRGB(QString::fromLatin1(a));
    o.b = LMRGB(QString::fromLatin1(b));
    o.dark = dark;
    return o;
}

// Small margin for the last digit of a ratio the maker compared exactly.
constexpr double kEps = 1e-9;

} // namespace

// Lets QTest carry whole option sets in a data column through QVariant. It has to stand at global
// scope and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(LMPalette::Options)

class TestPalette : public QObject {
    Q_OBJECT

private slots:
    void defaultsNeedOnePass_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // A scrim of exactly 1 and a tint of exactly 0 are the starting values for plain options, so
    // nothing had to be corrected. The last check also needs the shared box to hold the defaults
    // still, which is why it matters that the tests writing to the box restore it.
    void defaultsNeedOnePass() {
        QFETCH(bool, dark);
        const LMPalette p = LMPaletteBox::defaultPalette(dark);
        QCOMPARE(p.scrim, 1.0);
        QCOMPARE(p.tintOn, 0.0);
        QCOMPARE(p.samples.size(), 12);
        QCOMPARE(LMPaletteBox::shared().palette(dark), p);
    }

    // Whole palettes, computed from the rules apart from the maker: every role's hex text, the surface
    // opacity and the tint the checks settled on. Roles in order: bg surface raised text dim faint accent
    // accent2 fillA fillB line good warn bad idle info busy.
    void pinnedPalettes_data() {
        QTest::addColumn<LMPalette::Options>("o");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<double>("scrim");
        QTest::addColumn<double>("tintOn");

        const LMPalette::Options light = options("#8C6BFF", "#40C7F2", false);
        QTest::newRow("light default") << light
                                       << "#F5F5FB #FDFDFF #E6E5EB #1A1A1D #4D4C51 #636368 #653CCE #0A637C "
                                          "#7B57EA #147F9E #86868B #0F6A29 #705910 #BB1511 #5D5D61 #045CB6 "
                                          "#8D2BB9"
                                       << 1.0 << 0.0;
        QTest::newRow("dark default") << options("#8C6BFF", "#40C7F2", true)
                                      << "#13131A #1F1E26 #2B2A32 #F5F4FB #BDBCC6 #A4A3AD #9C88FB #40C7F2 "
                                         "#7B57EA #147F9E #6E6D77 #34C759 #FFCC00 #FC6B5B #9A9A9F #4F9AFA "
                                         "#CC6FFD"
                                      << 1.0 << 0.0;
        // From here on the rows share this one variable, and each row stores a copy of it. A field
        // set for one row stays set for the next unless options() assigns the whole object anew.
        LMPalette::Options o = light;
        o.glass = 1;
        o.tint = 0.2;
        o.contrast = 0.5;
        QTest::newRow("light glass tint contrast")
            << o
            << "#F5F5FB #FDFDFF #E6E5EB #1A1A1D #3A3A3F #3D3C41 #420A97 #013A4B #7B57EA #147F9E #69696E "
               "#023F14 #413202 #710002 #343439 #023268 #550675"
            << 0.675 << 0.2;
        o = options("#FF615C", "#FFB33D", false);
        o.glass = 0.45;
        o.tint = 0.3;
        o.flat = true;
        QTest::newRow("light flat glass tint")
            << o
            << "#FBF4F3 #FFFDFD #EBE4E3 #1D1A19 #514B4B #575150 #910916 #633F00 #D43738 #9B6918 #746D6D "
               "#0A541F #5A4600 #940D0A #47474B #00478F #74009F"
            << 0.6625 << 0.3;
        // Only the appearance changes: accents, glass 0.45, tint 0.3 and flat are carried over
        // from the row above. Both rows therefore expect the same scrim and tint, and the same two
        // fills.
        o.dark = true;
        QTest::newRow("dark flat glass tint")
            << o
            << "#1A1111 #261D1C #322928 #FFFFFF #DDD1CF #DACECC #FDDAD6 #FEDFB8 #D43738 #9B6918 #B4A8A6 "
               "#73FD8C #FEE18E #FFD8D2 #E3E3E9 #D2E4FD #F0D9FE"
            << 0.6625 << 0.3;
        // Own backgrounds too dark for a light palette (whatever the dark flag says) or too light for a
        // dark one are moved.
        o = options("#EBA833", "#FFDB73", true);
        o.ownBg = LMRGB(QStringLiteral("#B8AC98"));
        // This text colour is not kept: the expected role is the darker #203051, since #2A3A5C
        // does not reach 7:1 on the raised surface #C3B7A3. Compare ownTextIsKeptExactly, where
        // the given colour is dark enough already.
        o.ownText = LMRGB(QStringLiteral("#2A3A5C"));
        QTest::newRow("own background and text")
            << o
            << "#D3C6B2 #DACEB9 #C3B7A3 #203051 #37476A #394A6D #583B06 #4F3E06 #9C6C0F #8D7111 #706553 "
               "#084A1B #513F00 #820606 #3F3F43 #013F81 #68028F"
            << 1.0 << 0.0;
        // The surfaces turn more opaque over several passes.
        o = options("#6B7387", "#A8B0C2", false);
        o.ownBg = LMRGB(QStringLiteral("#3A5A8A"));
        o.image = true;
        o.glass = 0.9;
        QTest::newRow("dark own background over an image")
            << o
            << "#264573 #335382 #416191 #FFFFFF #D6D7DB #D2D4D8 #DAE3FA #DBE3F6 #6B7387 #6C7384 #89ADE2 "
               "#83FE97 #FEE18E #FEDDD8 #E3E3E9 #D2E4FD #F1DEFE"
            << 0.96 << 0.0;
        // Fully opaque is not enough: the tint fades as well.
        o = options("#FF38B8", "#29E0FF", false);
        o.glass = 0.9;
        o.tint = 0.5;
        o.contrast = 1;
        // The tint goes from 0.5 to 0.38, which is six steps of 0.02, and the scrim stands at 1
        // because the tint is touched only after the surfaces are opaque.
        QTest::newRow("light strong tint")
            << o
            << "#FAF4F7 #FFFDFE #EAE4E7 #020102 #363134 #363134 #56063B #043038 #D41996 #0F7E90 #706B6D "
               "#043310 #382B01 #5D0504 #2A2A2E #012B5B #4B0467"
            << 1.0 << 0.38;
        // The first accent is dark enough to carry white, so fillA is the accent itself, #6B7387,
        // while the accent role still has to darken to #555C6F to be read on the surfaces.
        QTest::newRow("nearly grey accent")
            << options("#6B7387", "#40C7F2", false)
            << "#F5F6F8 #FDFDFF #E5E6E8 #1A1B1B #4C4D4F #626365 #555C6F #0A637C #6B7387 #147F9E #868789 "
               "#0F6A29 #705910 #BB1511 #5D5D61 #045CB6 #8D2BB9"
            << 1.0 << 0.0;
    }
    void pinnedPalettes() {
        QFETCH(LMPalette::Options, o);
        QFETCH(QString, roles);
        QFETCH(double, scrim);
        QFETCH(double, tintOn);
        const LMPalette p = LMPalette::make(o);
        // The order must match the order of the hex texts in the rows, because the two are
        // compared as one joined string; a role moved here without moving it there shows up as two
        // wrong colours.
        const LMRGB made[] = {p.bg,     p.surface, p.raised, p.text,  p.dim,  p.faint,
                              p.accent, p.accent2, p.fillA,  p.fillB, p.line, p.good,
                              p.warn,   p.bad,     p.idle,   p.info,  p.busy};
        QStringList hexes;
        for (const LMRGB& c : made)
            hexes << c.hex();
        QCOMPARE(hexes.join(QLatin1Char(' ')), roles);
        // The scrim and tint may be the sum of many 0.02 steps, which binary fractions cannot hold
        // exactly, hence a tolerance. Seventeen digits in the message are enough to show the
        // precise double that failed.
        QVERIFY2(std::abs(p.scrim - scrim) < 1e-9, qPrintable(QString::number(p.scrim, 'g', 17)));
        QVERIFY2(std::abs(p.tintOn - tintOn) < 1e-9, qPrintable(QString::number(p.tintOn, 'g', 17)));
    }

    // Fills are judged against the white drawn on them and not against the surfaces, so the
    // appearance must not change them. The 4.6 leaves a little room above the usual 4.5:1 for
    // text.
    void fillsAreTheSameInBothAppearances() {
        const LMPalette l = LMPaletteBox::defaultPalette(false);
        const LMPalette d = LMPaletteBox::defaultPalette(true);
        QCOMPARE(l.fillA, d.fillA);
        QCOMPARE(l.fillB, d.fillB);
        QVERIFY(l.fillA.contrast(LMRGB::white()) >= 4.6);
        QVERIFY(l.fillB.contrast(LMRGB::white()) >= 4.6);
    }

    // A tint still at the requested 0.2 together with the starting scrim of 0.675 shows that no
    // correction took place, although glass, tint and contrast are all raised.
    void glassTintAndContrastInTheFirstPass() {
        LMPalette::Options o = options("#8C6BFF", "#40C7F2", false);
        o.glass = 1;
        o.tint = 0.2;
        o.contrast = 0.5;
        const LMPalette p = LMPalette::make(o);
        QVERIFY(std::abs(p.scrim - 0.675) < 1e-12);
        QCOMPARE(p.tintOn, 0.2);
        QCOMPARE(p.samples.size(), 12);
        // At contrast 0.5 the base is 4.5 + 1.25 = 5.75, giving dim 6.05, faint 5.9 and accent
        // 6.75. The values 9.5 and 6.75 are exact in binary and can be compared directly; 0.3 and
        // 0.15 are not, so dim and faint get a tolerance.
        const Targets t = targetsFor(0.5);
        QCOMPARE(t.text, 9.5);
        QVERIFY(std::abs(t.dim - 6.05) < 1e-12 && std::abs(t.faint - 5.9) < 1e-12 && t.accent == 6.75);
        QVERIFY(worstOn(p.text, p.samples) >= t.text - kEps);
        QVERIFY(worstOn(p.dim, p.samples) >= t.dim - kEps);
        QVERIFY(worstOn(p.faint, p.samples) >= t.faint - kEps);
        QVERIFY(worstOn(p.accent, p.samples) >= t.accent - kEps);
    }

    // Accent pairs and switches; every role must be readable where the maker says it checked it.
    void everyRoleReadable_data() {
        QTest::addColumn<LMPalette::Options>("o");
        struct Pair {
            const char* name;
            const char* a;
            const char* b;
        };
        const Pair pairs[] = {{"violet", "#8C6BFF", "#40C7F2"}, {"sunset", "#FF615C", "#FFB33D"},
                              {"gold", "#EBA833", "#FFDB73"},   {"graphite", "#6B7387", "#A8B0C2"},
                              {"ice", "#5CB3FF", "#B3E6FF"},    {"neon", "#FF38B8", "#29E0FF"}};
        // Six pairs in two appearances with five settings each make 60 rows.
        for (const Pair& pair : pairs) {
            for (const bool dark : {false, true}) {
                const QByteArray base = QByteArray(pair.name) + (dark ? " dark" : " light");
                LMPalette::Options o = options(pair.a, pair.b, dark);
                QTest::newRow(base + " plain") << o;
                o.glass = 0.6;
                o.tint = 0.15;
                QTest::newRow(base + " glass tint") << o;
                o.contrast = 1;
                QTest::newRow(base + " glass tint contrast") << o;
                // Contrast goes back to 0 and later flat to false, so that each row tests its own
                // switch; glass 0.6 and tint 0.15 stay on for the flat row, and the tint for the
                // image row too.
                o.contrast = 0;
                o.flat = true;
                QTest::newRow(base + " flat") << o;
                o.flat = false;
                o.image = true;
                o.glass = 0.9;
                QTest::newRow(base + " image") << o;
            }
        }
    }
    void everyRoleReadable() {
        QFETCH(LMPalette::Options, o);
        const LMPalette p = LMPalette::make(o);
        const Targets t = targetsFor(o.contrast);
        // Flat surfaces without an image are checked on six more samples. The count also keeps the
        // loop below from passing on an empty list.
        QCOMPARE(p.samples.size(), o.flat && !o.image ? 18 : 12);
        // The maker may lower the requested tint to gain contrast but must not add any.
        QVERIFY(p.tintOn <= o.tint);
        // The second accent and the status colours are held to the accent's limit. The line is no
        // text, so 3:1 is enough for it whatever the contrast option says.
        const struct {
            const char* role;
            LMRGB colour;
            double need;
        } checks[] = {{"text", p.text, t.text},         {"dim", p.dim, t.dim},
                      {"faint", p.faint, t.faint},      {"accent", p.accent, t.accent},
                      {"accent2", p.accent2, t.accent}, {"good", p.good, t.accent},
                      {"warn", p.warn, t.accent},       {"bad", p.bad, t.accent},
                      {"idle", p.idle, t.accent},       {"info", p.info, t.accent},
                      {"busy", p.busy, t.accent},       {"line", p.line, 3.0}};
        for (const auto& check : checks) {
            const double w = worstOn(check.colour, p.samples);
            QVERIFY2(w >= check.need - kEps,
                     qPrintable(QStringLiteral("%1 %2: %3 < %4")
                                    .arg(QLatin1String(check.role), check.colour.hex())
                                    .arg(w)
                                    .arg(check.need)));
            // The palette's own measure has to agree with the one written here, even though the
            // two differ for an empty list: 21 there, 99 here.
            QCOMPARE(p.worst(check.colour), w);
        }
        QVERIFY(p.fillA.contrast(LMRGB::white()) >= 4.6);
        QVERIFY(p.fillB.contrast(LMRGB::white()) >= 4.6);
        // Dark looks lighten their text, light ones darken it.
        QCOMPARE(p.text.luminance() > p.bg.luminance(), o.dark);
    }

    void surfacesTurnOpaqueBeforeTintFades_data() {
        QTest::addColumn<bool>("image");
        QTest::addColumn<double>("tint");
        QTest::addColumn<bool>("tintFades");
        // Full glass at the highest contrast with a pale first accent: the first pass cannot hold.
        QTest::newRow("more opaque is enough") << true << 0.2 << false;
        QTest::newRow("opaque, then less tint") << false << 0.5 << true;
    }
    // Checks the order of the two remedies: the scrim rises first, and the tint may fall only
    // after the scrim has reached 1.
    void surfacesTurnOpaqueBeforeTintFades() {
        QFETCH(bool, image);
        QFETCH(double, tint);
        QFETCH(bool, tintFades);
        LMPalette::Options o = options("#FFDB73", "#8C6BFF", false);
        o.glass = 0.9;
        o.tint = tint;
        o.contrast = 1;
        o.image = image;
        const LMPalette p = LMPalette::make(o);
        // k starts at 0.85 and rises by 0.02; the tint falls by 0.02 only once k is 1.
        QVERIFY(p.scrim > 0.85 + 1e-9);
        if (tintFades) {
            QCOMPARE(p.scrim, 1.0);
            QVERIFY(p.tintOn < tint);
        } else {
            // Staying clearly below 1 proves that more opacity was enough by itself, so the tint
            // has to come back untouched. The scrim must also lie a whole number of steps above
            // the start: 0.91, for example, would be three.
            QVERIFY(p.scrim < 0.999);
            const double steps = (p.scrim - 0.85) / 0.02;
            QVERIFY(std::abs(steps - std::round(steps)) < 1e-6);
            QCOMPARE(p.tintOn, tint);
        }
        const Targets t = targetsFor(1);
        QVERIFY(worstOn(p.text, p.samples) >= t.text - kEps);
        QVERIFY(worstOn(p.dim, p.samples) >= t.dim - kEps);
        QVERIFY(worstOn(p.faint, p.samples) >= t.faint - kEps);
        QVERIFY(worstOn(p.accent, p.samples) >= t.accent - kEps);
        // One step of tint less than needed would not have held: the previous pass failed.
        if (tintFades) {
            // Starts a second run one step of tint higher, with nothing left to gain from opacity.
            // If the first run ended at 0.38, this one starts at 0.40 and has to end below it;
            // otherwise the first run gave up more tint than it needed.
            LMPalette::Options before = o;
            before.tint = p.tintOn + 0.02;
            before.glass = 0; // surfaces opaque from the start, as in the failing pass
            const LMPalette stronger = LMPalette::make(before);
            QVERIFY(stronger.tintOn < before.tint);
        }
    }

    // The dark flag is set against the background each time, so a maker that followed the flag
    // would put light text on white and dark text on black. White and black are also far enough
    // from the limits to keep their lightness of 1 and 0.
    void ownBackgroundDecidesTheTone() {
        LMPalette::Options o = options("#8C6BFF", "#40C7F2", true);
        o.ownBg = LMRGB::white();
        const LMPalette light = LMPalette::make(o);
        QVERIFY(light.text.luminance() < light.bg.luminance());
        QVERIFY(std::abs(to_lch(triple(light.bg))[0] - 1) < 1e-6);

        o.dark = false;
        o.ownBg = LMRGB(0, 0, 0);
        const LMPalette dark = LMPalette::make(o);
        QVERIFY(dark.text.luminance() > dark.bg.luminance());
        QVERIFY(std::abs(to_lch(triple(dark.bg))[0]) < 1e-6);

        // A mid-dark own colour is pulled down to the dark limit, keeping its hue.
        o.ownBg = LMRGB(QStringLiteral("#3A5A8C"));
        // The colour has an OKLab lightness of about 0.47, above the 0.39 allowed for a dark
        // background.
        const LMPalette pulled = LMPalette::make(o);
        QVERIFY(std::abs(to_lch(triple(pulled.bg))[0] - 0.39) < 1e-3);
    }

    void ownTextIsKeptExactly() {
        LMPalette::Options o = options("#8C6BFF", "#40C7F2", false);
        o.ownText = LMRGB(QStringLiteral("#102030"));
        const LMPalette p = LMPalette::make(o);
        // Already readable on every sample, so the repair leaves it where it is (clipped into sRGB).
        QCOMPARE(p.text.hex(), QStringLiteral("#102030"));
    }

    // A palette that was not made has no samples, and then the answer is the highest ratio
    // possible, not zero.
    void worstWithoutSamplesIs21() {
        LMPalette p;
        QCOMPARE(p.worst(LMRGB(0.3, 0.3, 0.3)), 21.0);
    }

    // One thread swaps the light palette between two values while another copies it. A copy equal
    // to neither would be a mix of both, which means that reads and writes of the box were not
    // kept apart.
    void boxCopiesWholePalettes() {
        LMPaletteBox& box = LMPaletteBox::shared();
        const LMPalette l = box.l();
        const LMPalette d = box.d();
        LMPalette::Options o = options("#FF615C", "#FFB33D", false);
        const LMPalette other = LMPalette::make(o);

        // Both threads touch these two, so they are atomic; with a plain bool the reader's loop
        // would be a data race and might not end.
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread writer([&] {
            // The last round, 1999, is odd and writes the original palette back.
            for (int i = 0; i < 2000; ++i)
                box.setL(i % 2 == 0 ? other : l);
            stop = true;
        });
        std::thread reader([&] {
            while (!stop) {
                // Copied once per round, so that both comparisons look at the same value and not
                // at two different reads of the box.
                const LMPalette copy = box.l();
                if (!(copy == l) && !(copy == other)) ++torn;
            }
        });
        writer.join();
        reader.join();
        QCOMPARE(torn.load(), 0);
        // Writes both palettes in one call and reads each back, which also leaves the box as the
        // following tests expect it.
        box.set(l, d);
        QCOMPARE(box.l(), l);
        QCOMPARE(box.d(), d);
    }

    void liveColoursFollowTheBox() {
        LMPaletteBox& box = LMPaletteBox::shared();
        const LMPalette l = box.l();
        const LMPalette d = box.d();
        // Fetched before the palette changes and used again afterwards: the same object must then
        // give the new colour, so it may not keep the one it saw first.
        const LMLiveColor& dim = LMColor::lmDim();
        QCOMPARE(dim.resolve(false), l.dim.color());
        QCOMPARE(dim.resolve(true), d.dim.color());
        // Without a display the appearance counts as light.
        QCOMPARE(dim.resolve(), l.dim.color());

        LMPalette changed = l;
        changed.dim = LMRGB(QStringLiteral("#123456"));
        box.setL(changed);
        QCOMPARE(dim.resolve(false), changed.dim.color());
        // Later tests read the shared box as well, so the changed palette must not stay in it.
        box.setL(l);
    }

    void faintHelperDrawsTheDimRole() {
        const LMPalette l = LMPaletteBox::shared().l();
        // Without this difference the next check could not tell which of the two roles the helper
        // draws.
        QVERIFY(l.dim != l.faint);
        QCOMPARE(LMColor::lmFaint().resolve(false), l.dim.color());
    }

    // Names are matched exactly, case included. Any other name, the empty one too, falls back to
    // the given hex colour.
    void tones_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromPalette");
        QTest::newRow("good") << "good" << true;
        QTest::newRow("busy") << "busy" << true;
        QTest::newRow("capitalised") << "Good" << false;
        QTest::newRow("unknown") << "ready" << false;
        QTest::newRow("empty") << "" << false;
    }
    void tones() {
        QFETCH(QString, name);
        QFETCH(bool, fromPalette);
        const LMPalette d = LMPaletteBox::shared().d();
        const LMLiveColor tone = LMColor::lmTone(name, QStringLiteral("#010203"));
        if (fromPalette) {
            const LMRGB expected = name == QLatin1String("good") ? d.good : d.busy;
            QCOMPARE(tone.resolve(true), expected.color());
        } else {
            // The fallback is a fixed colour, so both appearances have to give the same one.
            QCOMPARE(tone.resolve(true), LMRGB(QStringLiteral("#010203")).color());
            QCOMPARE(tone.resolve(false), LMRGB(QStringLiteral("#010203")).color());
        }
    }

    void statusTokensDrawTheRepairedRole() {
        const LMPalette l = LMPaletteBox::shared().l();
        QCOMPARE(LMTokens::status::good().resolve(false), l.good.color());
        QCOMPARE(LMTokens::status::bad().resolve(false), l.bad.color());
        // The light palette must darken the green base to be readable, so it is not the base.
        QVERIFY(l.good.hex() != QLatin1String(LMTokens::statusBase::good));
    }

    // Text in this colour stands on a wash of its own base colour, not on the bare sample. On a
    // white sample the 15% wash of #FFCC00 would be about #FFF7D9, and 4.6:1 has to hold there and
    // on the washed form of every other sample.
    void readableOnItsOwnWash() {
        const LMRGB base(QStringLiteral("#FFCC00"));
        const LMLiveColor c = LMColor::lmReadable(base, 0.15);
        for (const bool dark : {false, true}) {
            const LMPalette p = LMPaletteBox::shared().palette(dark);
            const LMRGB got(c.resolve(dark));
            for (const LMRGB& s : p.samples)
                QVERIFY(got.contrast(base.over(s, 0.15)) >= 4.6);
        }
    }

    void ink_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("prominent");
        // The number after w is the opacity of white in percent; "own" means that the ink gives no
        // colour and leaves the choice to the caller.
        QTest::addColumn<QString>("expected"); // "dim", "faint", "w85", "w72" or "own"
        QTest::newRow("secondary light") << 1 << false << false << "dim";
        QTest::newRow("secondary dark") << 1 << true << false << "dim";
        QTest::newRow("tertiary dark") << 2 << true << false << "faint";
        QTest::newRow("secondary prominent") << 1 << false << true << "w85";
        QTest::newRow("tertiary prominent") << 2 << true << true << "w72";
        QTest::newRow("primary") << 0 << false << false << "own";
        QTest::newRow("primary prominent") << 0 << true << true << "own";
        QTest::newRow("quaternary") << 3 << false << true << "own";
        QTest::newRow("quinary") << 4 << true << false << "own";
    }
    // Only levels 1 and 2 are replaced: by dim and faint on ordinary surfaces, by white at 85% and
    // 72% on prominent ones. The other levels must return an empty optional in either case.
    void ink() {
        QFETCH(int, level);
        QFETCH(bool, dark);
        QFETCH(bool, prominent);
        QFETCH(QString, expected);
        const LMInk ink(static_cast<LMHierarchy>(level));
        QCOMPARE(ink.level(), static_cast<std::uint32_t>(level));
        const std::optional<QColor> got = ink.resolve({dark, prominent});
        const LMPalette p = LMPaletteBox::shared().palette(dark);
        if (expected == QLatin1String("own")) {
            QVERIFY(!got.has_value());
            return;
        }
        // On failure this leaves the function, so the lines below never read an empty optional.
        QVERIFY(got.has_value());
        if (expected == QLatin1String("dim")) QCOMPARE(*got, p.dim.color());
        if (expected == QLatin1String("faint")) QCOMPARE(*got, p.faint.color());
        if (expected.startsWith(QLatin1Char('w'))) {
            // The mask drops the alpha byte, so this checks for pure white alone. For "w85" the
            // next line reads the 85 and expects an alpha of 0.85; the tolerance allows for the
            // limited precision in which QColor stores it.
            QCOMPARE(got->rgb() & 0xFFFFFF, 0xFFFFFFu);
            QVERIFY(std::abs(got->alphaF() - expected.mid(1).toDouble() / 100) < 1e-3);
        }
    }
};

// Runs with a core application only, without a display, which the resolve() call without an
// argument in liveColoursFollowTheBox counts on.
QTEST_GUILESS_MAIN(TestPalette)
#include "TestPalette.moc"
