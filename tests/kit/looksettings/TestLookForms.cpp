/*
 * Checks what LMLookForm works out for the look settings: when a change is published, what the
 * labels say, which density step is chosen, how a preset tile is drawn and which set is current.
 * Most tests come in pairs, where the slot ending in _data fills rows and the slot of the same
 * name runs once for each row. init() builds a new Look over a new Defaults domain before each run
 * and cleanup() destroys both, so changes to m_look do not reach the next run. The tile and set
 * tests work on that Look, and the others pass plain values.
 */
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"
#include "tests/kit/KitFixture.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <memory>

// QTest keeps the values of a data column by meta type, so the optional types used as columns
// below are declared here, at file scope and before their first use.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QEvent::Type>)

namespace {

// Fields that are not passed keep the defaults of LMPreset, so a test sets just the field it
// studies. The texts are read as UTF-8, and an empty style or theme stands for a preset that names
// none.
LMPreset preset(const char* name, const char* style = "", const char* theme = "") {
    LMPreset p;
    p.name = QString::fromUtf8(name);
    p.style = QString::fromUtf8(style);
    p.theme = QString::fromUtf8(theme);
    return p;
}

} // namespace

// What the look settings decide, without a window.
class TestLookForms : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestLookForms")};
    // The look is built over this domain, so the domain has to live longer. Members are destroyed
    // in reverse order of declaration, and cleanup() keeps the same order by resetting m_look
    // first.
    std::unique_ptr<Defaults> m_domain;
    std::unique_ptr<Look> m_look;

private slots:
    void init() {
        // The counter lives across calls and gives each run a domain name of its own, forms-1,
        // forms-2 and so on, so values stored by an earlier run are not found by a later one.
        static int n = 0;
        m_domain = std::make_unique<Defaults>(QStringLiteral("forms-%1").arg(++n), m_kit.folder());
        m_look = std::make_unique<Look>(*m_domain, QStringLiteral("look."));
    }
    void cleanup() {
        m_look.reset();
        m_domain.reset();
        // contrastLine() switches the default locale to German. Putting it back here and not at
        // the end of that test means it is also undone when a check there fails and returns early.
        QLocale::setDefault(QLocale::c());
    }

    // QTest calls a _data slot before init(), so the rows here and below are made from plain
    // values and static calls and must not touch m_look.
    void publishes_data() {
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<std::optional<QEvent::Type>>("event");
        QTest::addColumn<bool>("publishes");
        using E = std::optional<QEvent::Type>;
        // Four kinds of event count as a person's change: press, release, move and key press. The
        // rows after them show that related events such as a key release, the wheel or a double
        // click do not.
        QTest::newRow("press") << false << false << E(QEvent::MouseButtonPress) << true;
        QTest::newRow("release") << false << false << E(QEvent::MouseButtonRelease) << true;
        QTest::newRow("drag") << false << false << E(QEvent::MouseMove) << true;
        QTest::newRow("key") << false << false << E(QEvent::KeyPress) << true;
        // E() is an empty optional, which stands for a change that arrived while no event was
        // being handled.
        QTest::newRow("no event: a pull or a timer") << false << false << E() << false;
        QTest::newRow("key release") << false << false << E(QEvent::KeyRelease) << false;
        QTest::newRow("wheel") << false << false << E(QEvent::Wheel) << false;
        QTest::newRow("double click") << false << false << E(QEvent::MouseButtonDblClick) << false;
        QTest::newRow("timer") << false << false << E(QEvent::Timer) << false;
        // This row and the next repeat the release that publishes above, with one flag turned on
        // each time, so either flag alone is enough to hold the change back.
        QTest::newRow("snapshot") << false << true << E(QEvent::MouseButtonRelease) << false;
        QTest::newRow("first value") << true << false << E(QEvent::MouseButtonRelease) << false;
    }
    void publishes() {
        QFETCH(bool, first);
        QFETCH(bool, snapshot);
        QFETCH(std::optional<QEvent::Type>, event);
        QFETCH(bool, publishes);
        QCOMPARE(LMLookForm::publishes(first, snapshot, event), publishes);
    }

    void mineRow_data() {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("shown");
        // The themes tab shows the row even with nothing saved; the other tabs show it once there
        // is a saved look.
        QTest::newRow("none, themes") << false << "themes" << true;
        for (const char* tab : {"color", "image", "text", "shape"})
            QTest::addRow("none, %s", tab) << false << tab << false;
        QTest::newRow("one, color") << true << "color" << true;
        QTest::newRow("one, themes") << true << "themes" << true;
    }
    void mineRow() {
        QFETCH(bool, saved);
        QFETCH(QString, tab);
        QFETCH(bool, shown);
        QCOMPARE(LMLookForm::showsMineRow(saved, tab), shown);
    }

    void percent_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("percent");
        QTest::newRow("text 1.0") << 1.0 << 100;
        QTest::newRow("text 1.4") << 1.4 << 140;
        QTest::newRow("contrast 0.25") << 0.25 << 25;
        // The value is rounded and not cut: 0.005 is 0.5 percent and goes up to 1, while 0.004 is
        // 0.4 percent and goes down to 0.
        QTest::newRow("contrast 0.005") << 0.005 << 1;
        QTest::newRow("contrast 0.004") << 0.004 << 0;
        QTest::newRow("density 1.25") << 1.25 << 125;
        // Converting a NaN to an integer is undefined in C++, so percent() has to handle it before
        // the conversion, and 0 is the agreed result.
        QTest::newRow("not a number") << std::nan("") << 0;
    }
    void percent() {
        QFETCH(double, value);
        QFETCH(int, percent);
        QCOMPARE(LMLookForm::percent(value), percent);
        // The label must carry the same number that percent() gives, so the NaN row also expects
        // "Text size 0 %".
        QCOMPARE(LMLookForm::percentLabel(QStringLiteral("look.text"), value),
                 QStringLiteral("Text size %1 %").arg(percent));
    }

    void labels_data() {
        // The label functions are called while the rows are made, so the slot itself compares two
        // finished strings.
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        QTest::newRow("glass 0.9") << LMLookForm::glassLabel(0.9) << "Background transparency 90 %";
        QTest::newRow("glass 0") << LMLookForm::glassLabel(0) << "Background transparency 0 %";
        // The tint is shown on a doubled scale, so 0.5 reads as 100 percent.
        QTest::newRow("tint 0.5") << LMLookForm::tintLabel(0.5) << "Background tint 100 %";
        // Unlike percent(), this label cuts the fraction: 0.123 doubled is 24.6 percent and is
        // shown as 24.
        QTest::newRow("tint 0.123") << LMLookForm::tintLabel(0.123) << "Background tint 24 %";
        // The blur is cut to a whole number as well, 12.7 to 12, and is shown without a percent
        // sign.
        QTest::newRow("blur 12.7") << LMLookForm::blurLabel(12.7) << "Blur 12";
        QTest::newRow("veil 0.5") << LMLookForm::veilLabel(0.5) << "Dim under text 50 %";
    }
    void labels() {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    void density_data() {
        QTest::addColumn<double>("density");
        QTest::addColumn<double>("segment");
        // Any density has to land on one of three steps. Below 0.9 it is 0.8, and 0.9 itself,
        // halfway between 0.8 and 1.0, already belongs to the middle step.
        for (const double d : {0.75, 0.8, 0.89})
            QTest::addRow("%g", d) << d << 0.8;
        for (const double d : {0.9, 1.0, 1.12})
            QTest::addRow("%g", d) << d << 1.0;
        // The upper border lies between 1.12 and 1.13, around 1.125, the midpoint of 1.0 and 1.25.
        for (const double d : {1.13, 1.3})
            QTest::addRow("%g", d) << d << 1.25;
    }
    void density() {
        QFETCH(double, density);
        QFETCH(double, segment);
        QCOMPARE(LMLookForm::densityChoice(density), segment);
    }

    void colourText_data() {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        // Half of 255 is 127.5, which has to round up to 128, or 80 in hex; cutting it would give
        // 7F.
        QTest::newRow("halves round up") << QColor::fromRgbF(0.5f, 0.5f, 0.5f) << "#808080";
        // Extended RGB can hold channels outside 0 to 1. The text has to clamp them: 1.2 becomes
        // FF, -0.1 becomes 00, and 0.5 still becomes 80.
        QTest::newRow("beyond the range") << [] {
            QColor wide = QColor(Qt::black).toExtendedRgb();
            wide.setRgbF(1.2f, -0.1f, 0.5f);
            return wide;
        }() << "#FF0080";
        QTest::newRow("upper case") << QColor(0xab, 0xcd, 0xef) << "#ABCDEF";
    }
    void colourText() {
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        QCOMPARE(LMLookForm::colourText(colour), text);
    }

    void contrastLine() {
        LMPalette p = LMPaletteBox::defaultPalette(false);
        // German writes a decimal comma. QString::number ignores the locale, so the expected ratio
        // has a point, and the line under test must show a point too.
        QLocale::setDefault(QLocale(QLocale::German));
        // The ratio comes from the palette itself, so the test keeps working when the palette's
        // colours change; it is the worst contrast of the text, to one decimal.
        const QString ratio = QString::number(p.worst(p.text), 'f', 1);
        QVERIFY(ratio.contains(QLatin1Char('.')));
        QCOMPARE(LMLookForm::contrastLine(p, std::nullopt, std::nullopt),
                 QStringLiteral("Text contrast %1:1").arg(ratio));
        // The same colour written in lower case and without its sign is not a shift.
        const QString same = p.text.hex().mid(1).toLower();
        QCOMPARE(LMLookForm::contrastLine(p, same, std::nullopt),
                 QStringLiteral("Text contrast %1:1").arg(ratio));
        // The second argument is the text colour that was asked for. It differs from the one the
        // palette holds, so the line adds the note that the colour was shifted.
        QCOMPARE(LMLookForm::contrastLine(p, QStringLiteral("#123456"), std::nullopt),
                 QStringLiteral("Text contrast %1:1 · Colour shifted slightly to stay readable").arg(ratio));
        QCOMPARE(LMLookForm::contrastLine(p, std::nullopt, QStringLiteral("#123456")),
                 QStringLiteral("Text contrast %1:1 · Colour shifted slightly to stay readable").arg(ratio));
        // The third argument is held against the background in the same way: #123456 above brings
        // the note, and the palette's own background does not.
        QCOMPARE(LMLookForm::contrastLine(p, std::nullopt, p.bg.hex()),
                 QStringLiteral("Text contrast %1:1").arg(ratio));
        // Without samples there is nothing to measure against, and the line falls back to 21.0,
        // the highest ratio of the usual formula: (1 + 0.05) / (0 + 0.05).
        p.samples.clear();
        QCOMPARE(LMLookForm::contrastLine(p, std::nullopt, std::nullopt),
                 QStringLiteral("Text contrast 21.0:1"));
    }

    void veil_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<double>("veil");
        QTest::addColumn<std::optional<double>>("after");
        // A veil of 0.99 or more drops to 0.5 when a picture is chosen. An empty result means that
        // the veil stays as it is, which holds for 0.98 and whenever no picture was chosen.
        QTest::newRow("1.0") << std::optional<QString>("sea") << 1.0 << std::optional<double>(0.5);
        QTest::newRow("0.99") << std::optional<QString>("sea") << 0.99 << std::optional<double>(0.5);
        QTest::newRow("0.98") << std::optional<QString>("sea") << 0.98 << std::optional<double>();
        QTest::newRow("no picture") << std::optional<QString>() << 1.0 << std::optional<double>();
    }
    void veil() {
        QFETCH(std::optional<QString>, name);
        QFETCH(double, veil);
        QFETCH(std::optional<double>, after);
        QCOMPARE(LMLookForm::veilAfterChoosing(name, veil), after);
    }

    void generateEnabled() {
        QVERIFY(!LMLookForm::generateEnabled(false, QString()));
        // A single space counts as text, since the prompt is not trimmed before the check. The
        // first argument is the busy state, and it switches the button off whatever the prompt
        // says.
        QVERIFY(LMLookForm::generateEnabled(false, QStringLiteral(" ")));
        QVERIFY(!LMLookForm::generateEnabled(true, QStringLiteral("sea")));
    }

    void tileHeight_data() {
        QTest::addColumn<std::optional<double>>("density");
        QTest::addColumn<double>("height");
        // The height follows the density from a base of 40: 0.85 gives 34 and 0.9 gives 36. At
        // 1.25 the product would be 50 but 48 is expected, so the growth stops short of the full
        // proportion.
        QTest::newRow("not set") << std::optional<double>() << 40.0;
        QTest::newRow("0.85") << std::optional<double>(0.85) << 34.0;
        QTest::newRow("0.9") << std::optional<double>(0.9) << 36.0;
        QTest::newRow("1.25") << std::optional<double>(1.25) << 48.0;
    }
    void tileHeight() {
        QFETCH(std::optional<double>, density);
        QFETCH(double, height);
        QCOMPARE(LMLookForm::tileHeight(density), height);
        // The same height has to come out of presetTile(), so the tile cannot drift from the rule
        // tested on its own above.
        LMPreset p = preset("x", "ocean");
        p.density = density;
        QCOMPARE(LMLookForm::presetTile(*m_look, p, false).height, height);
    }

    void tileRadius() {
        LMPreset p = preset("x", "ocean");
        QCOMPARE(LMLookForm::presetTile(*m_look, p, false).radius, 9.0);
        // The base radius of 9 is multiplied by the scale of the look: 9 x 1.5 = 13.5.
        m_look->setRadiusScale(1.5);
        QCOMPARE(LMLookForm::presetTile(*m_look, p, false).radius, 13.5);
        // A preset's own radius wins over the look's, and 0 counts as a set value: the corners
        // become square although the look still asks for 1.5.
        p.radius = 0;
        QCOMPARE(LMLookForm::presetTile(*m_look, p, false).radius, 0.0);
    }

    void tileColours() {
        LMPreset red = preset("Red", "ocean");
        red.accent = QStringLiteral("#FF0000");
        const LMLookForm::PresetTile t = LMLookForm::presetTile(*m_look, red, false);
        // With a style and an accent of its own, the tile starts at exactly that accent, and the
        // second colour must differ or there would be no gradient to see.
        QCOMPARE(t.first, QColor(255, 0, 0));
        QVERIFY(t.second != t.first);
        // Without a style the gradients are the look's own pair.
        LMPreset plain = preset("Plain");
        plain.accent = QStringLiteral("#FF0000");
        const LMLookForm::PresetTile u = LMLookForm::presetTile(*m_look, plain, false);
        // The accent is set here too, yet it does not reach the tile's first colour, because the
        // preset names no style.
        QCOMPARE(u.first, m_look->pair().first);
        // Contrast above 0.5 makes the name bold and the border stronger, even when not selected.
        LMPreset crisp = preset("Crisp", "ocean");
        crisp.contrast = 0.8;
        const LMLookForm::PresetTile c = LMLookForm::presetTile(*m_look, crisp, false);
        QVERIFY(!c.selected);
        QVERIFY(c.bold);
        QVERIFY(std::abs(c.borderOpacity - 0.42) < 1e-9);
        // The tile's theme: its own, else the look's; "system" follows the view's scheme.
        LMPreset night = preset("Night", "ocean", "dark");
        // The last argument is the view's scheme. It is light here, so the dark result can come
        // only from the theme of the preset.
        QVERIFY(LMLookForm::presetTile(*m_look, night, false).dark);
        QVERIFY(!LMLookForm::presetTile(*m_look, red, false).dark);
        QVERIFY(LMLookForm::presetTile(*m_look, red, true).dark);
        // Taking the preset changes m_look for the rest of the test, so this comes after the
        // checks that need an untouched look. The preset sets no contrast, so its bold name now
        // comes from being selected.
        m_look->use(red);
        QVERIFY(LMLookForm::presetTile(*m_look, red, false).selected);
        QVERIFY(LMLookForm::presetTile(*m_look, red, false).bold);
    }

    void currentSet() {
        const QList<LMSkinSet> sets = m_look->sets();
        // With a single set, the first and the last would be the same and the checks below would
        // prove nothing.
        QVERIFY(sets.size() > 1);
        // Odd values in several fields at once make sure that no preset happens to match the
        // current look.
        m_look->setStyle(QStringLiteral("no-such-style"));
        m_look->setTextScale(1.37);
        m_look->setContrast(0.33);
        m_look->setRadiusScale(0.33);
        m_look->setDensity(0.77);
        m_look->setTheme(QStringLiteral("auto"));
        m_look->setFontID(QStringLiteral("none"));
        // No preset of any set is the current look: the first set.
        QCOMPARE(LMLookForm::currentSet(*m_look, std::nullopt).id, sets.first().id);
        // A chosen set holds, whatever the look is; an unknown one counts as none.
        QCOMPARE(LMLookForm::currentSet(*m_look, sets.last().id).id, sets.last().id);
        QCOMPARE(LMLookForm::currentSet(*m_look, QStringLiteral("nothing")).id, sets.first().id);
        // Otherwise the first set that holds the current look.
        const LMSkinSet& later = sets.last();
        QVERIFY(!later.presets.isEmpty());
        // An earlier set may hold a preset that gives the same look, and that set would then be
        // returned. So the test asks whether the returned set holds the current look, not whether
        // it is the last set.
        m_look->use(later.presets.first());
        const LMSkinSet got = LMLookForm::currentSet(*m_look, std::nullopt);
        bool holds = false;
        for (const LMPreset& p : got.presets)
            holds = holds || m_look->isOn(p);
        QVERIFY(holds);
    }

    void styleNames() {
        // The count is 7 styles, 10 extra ones and "custom", which has to come last.
        QCOMPARE(LMLookForm::styleIds().size(), 18);
        QCOMPARE(LMLookForm::styleIds().last(), QStringLiteral("custom"));
        QCOMPARE(LMLookForm::styleName(QStringLiteral("custom")), QStringLiteral("Custom"));
        QCOMPARE(LMLookForm::styleName(QStringLiteral("ocean")), QStringLiteral("Океан"));
        QCOMPARE(LMLookForm::styleName(QStringLiteral("ember")), QStringLiteral("Уголь"));
        // An unknown id comes back unchanged as its own name, so the caller has something to show.
        QCOMPARE(LMLookForm::styleName(QStringLiteral("zzz")), QStringLiteral("zzz"));
        const QList<QColor> hues = LMLookForm::hueColours();
        QCOMPARE(hues.size(), 7);
        // Hue runs round a circle, so the row of colours has to end on the colour it starts with.
        QCOMPARE(hues.first(), hues.last());
    }

    // Every text the look views show has its Russian and English rows.
    void viewTexts_data() {
        // The key doubles as the row's name, so a failing row tells at once which text is absent.
        // A new text in the look views needs a row here to be covered.
        QTest::addColumn<QString>("key");
        QTest::newRow("look.accent") << QStringLiteral("look.accent");
        QTest::newRow("look.auto") << QStringLiteral("look.auto");
        QTest::newRow("look.compact") << QStringLiteral("look.compact");
        QTest::newRow("look.contrast") << QStringLiteral("look.contrast");
        QTest::newRow("look.contrast.note") << QStringLiteral("look.contrast.note");
        QTest::newRow("look.dark") << QStringLiteral("look.dark");
        QTest::newRow("look.density") << QStringLiteral("look.density");
        QTest::newRow("look.font") << QStringLiteral("look.font");
        QTest::newRow("look.gear") << QStringLiteral("look.gear");
        QTest::newRow("look.glass") << QStringLiteral("look.glass");
        QTest::newRow("look.hue") << QStringLiteral("look.hue");
        QTest::newRow("look.image.badfile") << QStringLiteral("look.image.badfile");
        QTest::newRow("look.image.blur") << QStringLiteral("look.image.blur");
        QTest::newRow("look.image.gen") << QStringLiteral("look.image.gen");
        QTest::newRow("look.image.none") << QStringLiteral("look.image.none");
        QTest::newRow("look.image.note") << QStringLiteral("look.image.note");
        QTest::newRow("look.image.pick") << QStringLiteral("look.image.pick");
        QTest::newRow("look.image.prompt") << QStringLiteral("look.image.prompt");
        QTest::newRow("look.image.veil") << QStringLiteral("look.image.veil");
        QTest::newRow("look.image.wait") << QStringLiteral("look.image.wait");
        QTest::newRow("look.light") << QStringLiteral("look.light");
        QTest::newRow("look.mine") << QStringLiteral("look.mine");
        QTest::newRow("look.mine.del") << QStringLiteral("look.mine.del");
        QTest::newRow("look.mine.empty") << QStringLiteral("look.mine.empty");
        QTest::newRow("look.mine.name") << QStringLiteral("look.mine.name");
        QTest::newRow("look.mine.save") << QStringLiteral("look.mine.save");
        QTest::newRow("look.normal") << QStringLiteral("look.normal");
        QTest::newRow("look.note") << QStringLiteral("look.note");
        QTest::newRow("look.own") << QStringLiteral("look.own");
        QTest::newRow("look.own.accent") << QStringLiteral("look.own.accent");
        QTest::newRow("look.own.bg") << QStringLiteral("look.own.bg");
        QTest::newRow("look.own.fixed") << QStringLiteral("look.own.fixed");
        QTest::newRow("look.own.ink") << QStringLiteral("look.own.ink");
        QTest::newRow("look.own.off") << QStringLiteral("look.own.off");
        QTest::newRow("look.own.ratio") << QStringLiteral("look.own.ratio");
        QTest::newRow("look.pv.body") << QStringLiteral("look.pv.body");
        QTest::newRow("look.pv.button") << QStringLiteral("look.pv.button");
        QTest::newRow("look.pv.dim") << QStringLiteral("look.pv.dim");
        QTest::newRow("look.pv.second") << QStringLiteral("look.pv.second");
        QTest::newRow("look.pv.title") << QStringLiteral("look.pv.title");
        QTest::newRow("look.radius") << QStringLiteral("look.radius");
        QTest::newRow("look.reset") << QStringLiteral("look.reset");
        QTest::newRow("look.roomy") << QStringLiteral("look.roomy");
        QTest::newRow("look.system") << QStringLiteral("look.system");
        QTest::newRow("look.tab.themes") << QStringLiteral("look.tab.themes");
        QTest::newRow("look.tab.color") << QStringLiteral("look.tab.color");
        QTest::newRow("look.tab.image") << QStringLiteral("look.tab.image");
        QTest::newRow("look.tab.text") << QStringLiteral("look.tab.text");
        QTest::newRow("look.tab.shape") << QStringLiteral("look.tab.shape");
        QTest::newRow("look.text") << QStringLiteral("look.text");
        QTest::newRow("look.text.note") << QStringLiteral("look.text.note");
        QTest::newRow("look.theme") << QStringLiteral("look.theme");
        QTest::newRow("look.tint") << QStringLiteral("look.tint");
        QTest::newRow("look.title.panel") << QStringLiteral("look.title.panel");
        QTest::newRow("look.together") << QStringLiteral("look.together");
        QTest::newRow("look.together.note") << QStringLiteral("look.together.note");
        QTest::newRow("look.undo") << QStringLiteral("look.undo");
        QTest::newRow("look.working") << QStringLiteral("look.working");
        QTest::newRow("signal.excellent") << QStringLiteral("signal.excellent");
        QTest::newRow("signal.fair") << QStringLiteral("signal.fair");
        QTest::newRow("signal.good") << QStringLiteral("signal.good");
        QTest::newRow("signal.weak") << QStringLiteral("signal.weak");
    }
    void viewTexts() {
        QFETCH(QString, key);
        const LM::Table table = LM::table();
        // The table is sorted by language first and key second. value() gives an empty inner table
        // for a language that is not there, so that case fails the check and does not crash.
        QVERIFY(table.value(QStringLiteral("en")).contains(key));
        QVERIFY(table.value(QStringLiteral("ru")).contains(key));
    }

    void savedLookMustBeValid() {
        LMMyLook good{QStringLiteral("Mine"), LMLookChoice{}};
        QVERIFY(LMLookForm::usable(good));
        LMMyLook bad = good;
        // "red" is a colour name that QColor understands, but usable() turns it down; the same
        // choice without an accent passes above.
        bad.choice.accent = QStringLiteral("red");
        QVERIFY(!LMLookForm::usable(bad));
    }
};

// This starts a QCoreApplication without any GUI, so the code tested here must not create widgets
// or windows.
QTEST_GUILESS_MAIN(TestLookForms)
#include "TestLookForms.moc"
