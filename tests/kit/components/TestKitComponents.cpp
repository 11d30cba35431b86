/*
 * Checks the kit's widgets and drawing helpers by probing pixels in images, by comparing returned
 * values with tables, and by saving pictures as PNGs in the renders folder. A function ending in
 * _data fills a table, and the test it is named after runs once for each row, reading its columns
 * with QFETCH. Look and LMWorking hold state shared by the whole process: tests set it, then read
 * what widgets and helpers make of it. For that reason initTestCase fixes theme and language
 * before the first test, and cleanup restores the shared state after each run. Elapsed time is
 * tested on the fixture's clock, not by waiting.
 */
#include "kit/components/BusyLine.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "tests/kit/KitFixture.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// Fully opaque, so the alpha read back from a frame is the opacity the style itself applied.
const QColor kInk(20, 120, 220);

// One frame of a style on a transparent 100-point square.
QImage frame(const QString& style, double t) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setClipRect(QRect(0, 0, 100, 100));
    LMWorking::draw(style, t, painter, QSizeF(100, 100), kInk);
    return image;
}

// Gives 0 to 1 for one whole pixel, so an edge that crosses the pixel shows up as a fraction: a
// shape covering half of it at opacity 0.25 reads 0.125.
double alphaAt(const QImage& image, QPoint p) {
    return image.pixelColor(p).alphaF();
}

// Returns a null image if the window isn't exposed before QTest's timeout, so callers must check
// the result, or its save, before trusting a probe. The picture is in device pixels; probe points
// given in widget coordinates match it only at a device pixel ratio of 1.
QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

// HSL lightness, from 0 for black to 1 for white, whatever the hue; the background checks use it
// to tell light from dark.
double lightness(const QImage& image, QPoint p) {
    return image.pixelColor(p).lightnessF();
}

} // namespace

// The kit's panels, controls, working indicator, preview and busy line, painted and probed, and
// rendered light and dark into the build folder.
class TestKitComponents : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestKitComponents")};

private slots:
    void initTestCase() {
        // QImage::save doesn't create folders, so this has to come before any test that writes a
        // picture. A failure here makes QTest skip the remaining tests.
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        Look::shared().setTheme(QStringLiteral("light"));
        // busyLineTicksEachSecond compares English wording, which depends on this switch.
        LMBusy::setRussian(false);
    }
    // Runs after every row as well as after every plain test, also when one has failed, so a
    // changed look can't leak into the next. The theme is set after the reset, so each test starts
    // light whatever the reset leaves behind. The nullopt takes back a forced setStill(true) or
    // setStill(false).
    void cleanup() {
        Look::shared().reset();
        Look::shared().setTheme(QStringLiteral("light"));
        LMWorking::setStill(std::nullopt);
    }

    // Each row names a style, a time, a pixel and the opacity expected there. Points come in pairs
    // just inside and just outside an edge, which pins size and position without comparing whole
    // pictures. The "outside" points keep a pixel or more away from the edge, so antialiasing
    // doesn't reach them.
    void workingGeometry_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("t");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<double>("alpha"); // 0: nothing; else the opacity expected there
        const double tallest = std::numbers::pi / 12, shortest = std::numbers::pi / 4;
        // Orbit at 0: ring of diameter 76, centre disc of 26, small disc of 18 at (88, 50).
        QTest::newRow("orbit centre") << "orbit" << 0.0 << QPoint(50, 50) << 1.0;
        // The disc of 26 has radius 13 and ends at x = 63: pixel 62 is still inside and 65 is
        // clear of it. In the same way the small disc of radius 9 ends at y = 59, between the
        // probes at 58 and 61. Its centre x of 88 is 50 plus the ring's radius of 38.
        QTest::newRow("orbit centre edge") << "orbit" << 0.0 << QPoint(62, 50) << 1.0;
        QTest::newRow("orbit past centre") << "orbit" << 0.0 << QPoint(65, 50) << 0.0;
        QTest::newRow("orbit small disc") << "orbit" << 0.0 << QPoint(88, 50) << 1.0;
        QTest::newRow("orbit small disc edge") << "orbit" << 0.0 << QPoint(88, 58) << 1.0;
        QTest::newRow("orbit past small disc") << "orbit" << 0.0 << QPoint(88, 61) << 0.0;
        // The 1-point ring at opacity 0.25 covers half of this pixel row.
        QTest::newRow("orbit ring") << "orbit" << 0.0 << QPoint(50, 12) << 0.125;
        QTest::newRow("orbit inside ring") << "orbit" << 0.0 << QPoint(50, 20) << 0.0;
        // Wave: the first bar at its tallest runs off the top and down to 81, at its shortest 20 to 65.
        QTest::newRow("wave tall top") << "wave" << tallest << QPoint(16, 0) << 1.0;
        // A sine of 6t is at 1 for t = pi/12 and at -1 for t = pi/4; these are the two times at
        // which the rows expect the extremes. Pixel row 80 covers y from 80 to 81, the last row
        // inside the tall bar.
        QTest::newRow("wave tall bottom") << "wave" << tallest << QPoint(16, 80) << 1.0;
        QTest::newRow("wave tall below") << "wave" << tallest << QPoint(16, 82) << 0.0;
        QTest::newRow("wave short above") << "wave" << shortest << QPoint(16, 19) << 0.0;
        QTest::newRow("wave short top") << "wave" << shortest << QPoint(16, 21) << 1.0;
        QTest::newRow("wave short bottom") << "wave" << shortest << QPoint(16, 64) << 1.0;
        QTest::newRow("wave short below") << "wave" << shortest << QPoint(16, 66) << 0.0;
        // Dots at 0: opaque on the right, then 0.78, 0.56, 0.34 going clockwise on screen.
        QTest::newRow("dots right") << "dots" << 0.0 << QPoint(82, 50) << 1.0;
        // Each quarter turn takes off 0.22: 1, 0.78, 0.56, 0.34. Since y grows downwards,
        // clockwise on screen goes right, below, left, above. All four points lie 32 from the
        // centre.
        QTest::newRow("dots below") << "dots" << 0.0 << QPoint(50, 82) << 0.78;
        QTest::newRow("dots left") << "dots" << 0.0 << QPoint(18, 50) << 0.56;
        QTest::newRow("dots above") << "dots" << 0.0 << QPoint(50, 18) << 0.34;
        // An unknown name falls back to the dots instead of drawing nothing. The second row
        // matters because 0.78 below is part of the dots' fading, while an opaque spot on the
        // right alone could belong to another style.
        QTest::newRow("unknown style draws dots") << "spiral" << 0.0 << QPoint(82, 50) << 1.0;
        QTest::newRow("unknown style, dots below") << "spiral" << 0.0 << QPoint(50, 82) << 0.78;
        // Arc at 0: from the right, 4.4 radians clockwise.
        QTest::newRow("arc start") << "arc" << 0.0 << QPoint(86, 52) << 1.0;
        QTest::newRow("arc below") << "arc" << 0.0 << QPoint(50, 88) << 1.0;
        // This point lies about 37.6 from the centre, so it is on the circle the arc follows, but
        // at about 5.4 radians clockwise from the right. That is past the arc's end at 4.4, so it
        // has to be empty.
        QTest::newRow("arc gap above right") << "arc" << 0.0 << QPoint(74, 21) << 0.0;
        QTest::newRow("arc centre") << "arc" << 0.0 << QPoint(50, 50) << 0.0;
        // Pulse at 0: the ring starts at 0.12 w with opacity 0.45 under the disc of 0.17 w.
        QTest::newRow("pulse disc") << "pulse" << 0.0 << QPoint(50, 34) << 1.0;
        // The disc's radius is 17 here, so its top edge is at y = 33 and the probe at 34 is just
        // inside. This point is 30 from the centre, beyond both the disc and the starting ring.
        QTest::newRow("pulse outside") << "pulse" << 0.0 << QPoint(50, 20) << 0.0;
        // Bounce at 0: the first disc at its lowest (centre 0.64 w), the second higher.
        QTest::newRow("bounce first") << "bounce" << 0.0 << QPoint(20, 64) << 1.0;
        // Only 14 above the disc's centre, so this row fails if the disc is drawn too large or
        // starts higher than its lowest place.
        QTest::newRow("bounce first above") << "bounce" << 0.0 << QPoint(20, 50) << 0.0;
    }
    void workingGeometry() {
        QFETCH(QString, style);
        QFETCH(double, t);
        QFETCH(QPoint, point);
        QFETCH(double, alpha);
        const QImage image = frame(style, t);
        const double got = alphaAt(image, point);
        // Empty points get their own limit of 0.05, so faint paint where nothing belongs fails.
        // The other rows allow 0.06 either way for partly covered pixels and 8-bit rounding.
        if (alpha == 0)
            QVERIFY2(got < 0.05, qPrintable(QString::number(got)));
        else
            QVERIFY2(std::abs(got - alpha) < 0.06, qPrintable(QString::number(got)));
        // Colour is compared only where the paint is close to opaque. Premultiplied storage rounds
        // the channels at low alpha: at 0.125 a red of 20 is stored as 3 and reads back as about
        // 24.
        if (alpha > 0.9) QCOMPARE(image.pixelColor(point).rgb(), kInk.rgb());
    }

    // Without a kind the look's own style is drawn, at the clock's time.
    void workingFollowsTheLook() {
        Look::shared().setWorking(QStringLiteral("pulse"));
        LMWorking w(std::nullopt, 22);
        w.resize(22, 22);
        QImage got(22, 22, QImage::Format_ARGB32_Premultiplied);
        got.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the widget's background out of the
        // image, so that only the indicator lands on the transparent pixels, as in the direct
        // drawing below.
        w.render(&got, {}, {}, QWidget::DrawChildren);
        QImage want(22, 22, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is compared. An exact match also
            // needs both drawings made at the same time, so nothing that moves the clock may come
            // between them.
            QPainter p(&want);
            LMWorking::draw(QStringLiteral("pulse"), LMWorking::now(), p, {22, 22},
                            Look::accentColor().resolve());
        }
        QCOMPARE(got, want);
        QVERIFY(!(got == frame(QStringLiteral("dots"), LMWorking::now()).scaled(22, 22)));
    }

    // Counts what is waiting on the kit's clock: showing a still indicator must add nothing, and
    // showing a moving one must add exactly one entry.
    void workingStandsStillWithoutAnimations() {
        LMWorking::setStill(true);
        const int before = m_kit.clock().pending();
        {
            // The scope destroys the still indicator before the moving one is made, so the same
            // starting count serves both checks.
            LMWorking still(QStringLiteral("arc"), 22);
            still.show();
            QCOMPARE(m_kit.clock().pending(), before);
        }
        LMWorking::setStill(false);
        LMWorking moving(QStringLiteral("arc"), 22);
        moving.show();
        QCOMPARE(m_kit.clock().pending(), before + 1);
    }

    // Rows sit on both sides of each step. The level drops after -55, -65, -75 and -85, and the
    // words change at the first three of these. The tone has its own steps, after -65 and after
    // -78, so -78 and -79 share level 1 and "weak" but differ in tone.
    void signal_data() {
        QTest::addColumn<int>("rssi");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("words");
        QTest::newRow("+10") << 10 << 4 << "good"
                             << "excellent";
        QTest::newRow("-55") << -55 << 4 << "good"
                             << "excellent";
        QTest::newRow("-56") << -56 << 3 << "good"
                             << "good";
        QTest::newRow("-65") << -65 << 3 << "good"
                             << "good";
        QTest::newRow("-66") << -66 << 2 << "warn"
                             << "fair";
        QTest::newRow("-70") << -70 << 2 << "warn"
                             << "fair";
        QTest::newRow("-75") << -75 << 2 << "warn"
                             << "fair";
        QTest::newRow("-76") << -76 << 1 << "warn"
                             << "weak";
        QTest::newRow("-78") << -78 << 1 << "warn"
                             << "weak";
        QTest::newRow("-79") << -79 << 1 << "bad"
                             << "weak";
        QTest::newRow("-80") << -80 << 1 << "bad"
                             << "weak";
        QTest::newRow("-85") << -85 << 1 << "bad"
                             << "weak";
        QTest::newRow("-86") << -86 << 0 << "bad"
                             << "weak";
    }
    void signal() {
        QFETCH(int, rssi);
        QFETCH(int, level);
        QFETCH(QString, tone);
        QFETCH(QString, words);
        QCOMPARE(LMSignal::level(rssi), level);
        QCOMPARE(LMSignal::tone(rssi), tone);
        QCOMPARE(LMSignal::words(rssi), words);
        const LMLiveColor& expected = tone == QLatin1String("good")   ? LMTokens::status::good()
                                      : tone == QLatin1String("warn") ? LMTokens::status::warn()
                                                                      : LMTokens::status::bad();
        // Compares addresses, not colours: color() has to hand out the shared live token itself. A
        // copy with equal values would fail here.
        QCOMPARE(&LMSignal::color(rssi), &expected);
    }

    // The limits lie between neighbouring rows: small still holds at 0.85 and regular at 0.88, and
    // regular still holds at 1.15 and large at 1.2.
    void controlSize_data() {
        QTest::addColumn<double>("density");
        QTest::addColumn<int>("size");
        QTest::newRow("0.85") << 0.85 << int(LMControlSize::small);
        QTest::newRow("0.88") << 0.88 << int(LMControlSize::regular);
        QTest::newRow("1.15") << 1.15 << int(LMControlSize::regular);
        QTest::newRow("1.2") << 1.2 << int(LMControlSize::large);
    }
    void controlSize() {
        QFETCH(double, density);
        QFETCH(int, size);
        QCOMPARE(int(lmControlSize(density)), size);
    }

    // The tint follows from the two colours it must give over black and white. For red in the dark
    // tint, 0x22 is 34 and 0xB5 is 181, so alpha is 1 - (181 - 34) / 255, about 0.42, and red is
    // (34 / 255) / 0.42, about 0.31.
    void snapshotTint() {
        const QColor dark = lmSnapshotTint(true);
        const QColor light = lmSnapshotTint(false);
        QVERIFY(std::abs(dark.alphaF() - 0.42) < 0.01);
        QVERIFY(std::abs(light.alphaF() - 0.58) < 0.01);
        QVERIFY(std::abs(dark.redF() - 0.31) < 0.01);
        QVERIFY(std::abs(light.redF() - 0.92) < 0.01);
        // Over black and white it gives the two glass colours back.
        for (const auto& [over, want] : {std::pair{0.0, "#221E1C"}, std::pair{1.0, "#B5B4B2"}}) {
            const LMRGB c(dark.redF(), dark.greenF(), dark.blueF());
            const LMRGB base(over, over, over);
            // Three characters are the "#" and the two red digits, so this compares the red
            // channel of the dark tint alone: "#22" over black and "#B5" over white.
            QCOMPARE(c.over(base, dark.alphaF()).hex().left(3), QString::fromLatin1(want).left(3));
        }
    }

    void panelStroke_data() {
        QTest::addColumn<double>("contrast");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("inset");
        QTest::newRow("contrast 0, light") << 0.0 << false << 0.10 << 1.0 << 0.5;
        QTest::newRow("contrast 1, dark") << 1.0 << true << 0.42 << 2.0 << 1.5;
    }
    void panelStroke() {
        QFETCH(double, contrast);
        QFETCH(bool, dark);
        QFETCH(double, opacity);
        QFETCH(double, width);
        QFETCH(double, inset);
        const LMPanelStroke s = lmPanelStroke(contrast, dark);
        // The opacity is checked to within 1e-9 because it may be the result of floating-point
        // arithmetic; QCOMPARE on doubles allows a tiny relative difference as well.
        QVERIFY(std::abs(s.opacity - opacity) < 1e-9);
        QCOMPARE(s.width, width);
        QCOMPARE(s.inset, inset);
    }

    // Padding is the given 12 times the density: 18 at 1.5 and 12 at 1. The second change meets a
    // panel that already exists, and no event loop runs before the check, so the panel has to
    // update its margins within setDensity.
    void panelPadsByDensity() {
        Look::shared().setDensity(1.5);
        LMPanel panel(new QLabel(QStringLiteral("x")), 12);
        QCOMPARE(panel.layout()->contentsMargins(), QMargins(18, 18, 18, 18));
        Look::shared().setDensity(1);
        QCOMPARE(panel.layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    }

    void sectionShowsItsTitleUpperCase() {
        LMSection section(QStringLiteral("Network"), new QLabel(QStringLiteral("x")));
        QCOMPARE(section.titleLabel()->text(), QStringLiteral("NETWORK"));
        QCOMPARE(section.titleLabel()->font().pointSizeF(), 11.0);
        Look::shared().setTextScale(1.4);
        // Scaled sizes are rounded to whole points: 11 * 1.4 = 15.4 gives 15.
        QCOMPARE(section.titleLabel()->font().pointSizeF(), std::round(11 * 1.4));
        QCOMPARE(section.titleLabel()->palette().color(QPalette::WindowText),
                 Look::dimColor().resolve(false));
    }

    // The third argument asks for a monospaced value, and it must win over the serif font chosen
    // for the whole look.
    void rowMonoStaysMonospaced() {
        Look::shared().setFontID(QStringLiteral("serif"));
        LMRow row(QStringLiteral("Key"), QStringLiteral("abc"), true);
        QCOMPARE(row.valueLabel()->font().pointSizeF(), 12.0);
        QCOMPARE(row.valueLabel()->font().styleHint(), QFont::Monospace);
        QVERIFY(row.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // Without a subtitle there is no label at all and subtitleLabel() is null, so callers have to
    // check it before use.
    void toggleRowWithoutSubtitle() {
        LMToggleRow plain(QStringLiteral("Share"), std::nullopt);
        QVERIFY(!plain.subtitleLabel());
        LMToggleRow full(QStringLiteral("Share"), QStringLiteral("with all apps"));
        QVERIFY(full.subtitleLabel());
        full.toggle()->click();
        QVERIFY(full.isOn());
    }

    // Levels outside 0 to 4 are clamped: -1 fills no bar and 7 fills all four.
    void signalBars_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("filled");
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("4") << 4 << 4;
        QTest::newRow("7") << 7 << 4;
    }
    void signalBars() {
        QFETCH(int, level);
        QFETCH(int, filled);
        LMSignalBars bars(level);
        bars.resize(bars.sizeHint());
        QImage image(bars.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        bars.render(&image);
        const QColor accent = Look::accentColor().resolve(false);
        for (int i = 0; i < 4; ++i) {
            // The probe takes its place from the widget's own bar geometry, so it follows a change
            // of layout; the centre of a bar is clear of its antialiased edges.
            const QPoint mid = LMSignalBars::bar(i, bars.height()).center().toPoint();
            const QColor c = image.pixelColor(mid);
            // Checks both directions: bars below the level have exactly the accent colour, and the
            // others must not.
            QCOMPARE(c.rgb() == accent.rgb(), i < filled);
        }
    }

    // White turns into the accent itself and black stays black, while red and green keep no hue of
    // their own and take the accent's. Hue runs from 0 to 1 for a full turn, so 0.02 allows about
    // 7 degrees.
    void tonedPictureIsMonochrome() {
        QImage photo(4, 1, QImage::Format_RGB32);
        photo.setPixelColor(0, 0, Qt::red);
        photo.setPixelColor(1, 0, Qt::green);
        photo.setPixelColor(2, 0, Qt::white);
        photo.setPixelColor(3, 0, Qt::black);
        const QImage toned = lmToned(photo);
        const QColor accent = Look::accentColor().resolve();
        QCOMPARE(toned.pixelColor(2, 0).rgb(), accent.rgb());
        QCOMPARE(toned.pixelColor(3, 0).rgb(), QColor(Qt::black).rgb());
        for (int x = 0; x < 2; ++x)
            QVERIFY(std::abs(toned.pixelColor(x, 0).hueF() - accent.hueF()) < 0.02);
    }

    void primaryPressed() {
        QCOMPARE(LMPrimaryButtonStyle::opacity(true), 0.75);
        QCOMPARE(LMPrimaryButtonStyle::shadowRadius(true), 2.0);
        QCOMPARE(LMPrimaryButtonStyle::opacity(false), 1.0);
        QCOMPARE(LMPrimaryButtonStyle::shadowRadius(false), 8.0);
    }

    // A button swaps its painter at run time.
    void buttonTakesAnyStyle() {
        LMButton button(QStringLiteral("Go"), lmSecondary());
        const QSize secondary = button.sizeHint();
        button.setButtonStyle(lmPrimary());
        // The label is the same, so a larger hint shows that the size is worked out anew from the
        // new style.
        QVERIFY(button.sizeHint().width() > secondary.width());
        QImage image(button.sizeHint(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.resize(button.sizeHint());
        button.render(&image);
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2 + 6);
        QVERIFY(centre.alpha() == 255);
    }

    // Through the wrapper a button looks exactly as with the wrapped style itself, pressed too.
    void anyStyleDrawsAsTheWrapped_data() {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("dark");
        for (const bool primary : {true, false})
            for (const bool dark : {false, true})
                QTest::addRow("%s %s", primary ? "primary" : "secondary", dark ? "dark" : "light")
                    << primary << dark;
    }
    void anyStyleDrawsAsTheWrapped() {
        QFETCH(bool, primary);
        QFETCH(bool, dark);
        Look::shared().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // One style object serves both the wrapper and the direct drawing. The first branch is
        // converted by hand because shared pointers to the two different styles have no common
        // type for the conditional.
        const std::shared_ptr<const LMButtonStyle> style =
            primary ? std::shared_ptr<const LMButtonStyle>(std::make_shared<LMPrimaryButtonStyle>())
                    : std::make_shared<LMSecondaryButtonStyle>();
        const QString label = QStringLiteral("Install agent");
        LMButton button(label, AnyButtonStyle(style));
        button.setPalette(Look::appPalette(dark));
        QCOMPARE(button.sizeHint(), style->size(label));
        QCOMPARE(AnyButtonStyle(style).shadow(), style->shadow());
        button.resize(button.sizeHint());
        QImage seen[2];
        // The flag doubles as the index into seen: 0 for up, 1 for pressed. setDown changes the
        // look without sending a click.
        for (const bool pressed : {false, true}) {
            button.setDown(pressed);
            QImage wrapped(button.size(), QImage::Format_ARGB32_Premultiplied);
            wrapped.fill(Qt::transparent);
            button.render(&wrapped, {}, {}, QWidget::DrawChildren);
            QImage direct(button.size(), QImage::Format_ARGB32_Premultiplied);
            direct.fill(Qt::transparent);
            {
                QPainter painter(&direct);
                // The button is passed along so that the style can read the same widget, with its
                // palette, in both drawings.
                style->paint(painter, QRectF(button.rect()), label, pressed, &button);
            }
            QCOMPARE(wrapped, direct);
            seen[pressed] = wrapped;
            QVERIFY(wrapped.save(QStringLiteral(RENDERS_DIR "/button-%1-%2-%3.png")
                                     .arg(primary ? "primary" : "secondary", pressed ? "pressed" : "up",
                                          dark ? "dark" : "light")));
        }
        // Pressing shows, so the comparison above saw the pressed state drawn.
        QVERIFY(seen[0] != seen[1]);
    }

    // Each property is looked up on its own: the leaf takes the wall from inner, the nearest
    // widget that sets it, while the snapshot flag still comes from outer because inner doesn't
    // set one.
    void snapshotValuesComeFromTheNearestAncestor() {
        QWidget outer;
        auto* inner = new QWidget(&outer);
        auto* leaf = new QWidget(inner);
        QVERIFY(!lmSnapshot(leaf));
        QCOMPARE(lmSnapshotWall(leaf), QString());
        outer.setProperty("lmSnapshot", true);
        outer.setProperty("lmSnapshotWall", QStringLiteral("white"));
        QVERIFY(lmSnapshot(leaf));
        inner->setProperty("lmSnapshotWall", QStringLiteral("black"));
        QCOMPARE(lmSnapshotWall(leaf), QStringLiteral("black"));
    }

    void background_data() {
        QTest::addColumn<double>("glass");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<QString>("wall");
        QTest::newRow("opaque") << 0.0 << false << "";
        QTest::newRow("glass") << 0.9 << false << "";
        QTest::newRow("glass, snapshot, white") << 0.9 << true << "white";
        QTest::newRow("glass, snapshot, gradient") << 0.9 << true << "";
    }
    void background() {
        QFETCH(double, glass);
        QFETCH(bool, snapshot);
        QFETCH(QString, wall);
        Look::shared().setGlass(glass);
        QWidget host;
        host.setProperty("lmSnapshot", snapshot);
        host.setProperty("lmSnapshotWall", wall);
        auto* background = new LMBackground(&host);
        background->resize(200, 120);
        QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
        // Magenta stands for "not painted": where the background leaves a pixel alone, it stays
        // visible.
        image.fill(Qt::magenta);
        background->render(&image);
        const LMPalette p = LMPaletteBox::shared().l();
        const QColor corner = image.pixelColor(4, 4);
        // The check is chosen by the palette's scrim, not by the row's glass value. At 0.999 or
        // more the background has to be exactly the palette's colour; below that, the result
        // depends on what lies underneath.
        if (p.scrim >= 0.999) {
            QCOMPARE(corner.rgb(), p.bg.color().rgb());
        } else if (!snapshot) {
            QVERIFY(corner.rgb() != QColor(Qt::magenta).rgb());
        } else if (wall == QLatin1String("white")) {
            // White under the light tint under the translucent background colour: light everywhere.
            QVERIFY(lightness(image, {4, 4}) > 0.85);
            // A plain wall must look the same near opposite corners; a gradient would show up as a
            // difference in lightness.
            QVERIFY(std::abs(lightness(image, {4, 4}) - lightness(image, {190, 110})) < 0.02);
        } else {
            // The gradient runs from blue at the top left to pink at the bottom right.
            QVERIFY(image.pixelColor(4, 4).blue() > image.pixelColor(4, 4).red());
            QVERIFY(image.pixelColor(196, 116).red() > image.pixelColor(4, 4).red());
        }
    }

    void previewFollowsTheLooksScheme() {
        Look::shared().setTheme(QStringLiteral("light"));
        QWidget window;
        auto* preview = new LMLookPreview(&window);
        QVERIFY(!lmIsDark(preview));
        Look::shared().setTheme(QStringLiteral("dark"));
        QVERIFY(lmIsDark(preview));
        QVERIFY(preview->sampleSwitch()->isChecked());
        preview->sampleSwitch()->click();
        QVERIFY(!preview->sampleSwitch()->isChecked());
    }

    // 13 * 1.4 = 18.2, rounded to 18. Right after the change the label still has 13, because the
    // animation is running but no time has passed for it.
    void previewEasesTheTextScale() {
        LMLookPreview preview;
        QCOMPARE(preview.bodyLabel()->font().pointSizeF(), 13.0);
        Look::shared().setTextScale(1.4);
        QCOMPARE(preview.textAnimation()->state(), QAbstractAnimation::Running);
        QCOMPARE(preview.textAnimation()->duration(), 150);
        QCOMPARE(preview.textAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(preview.bodyLabel()->font().pointSizeF(), 13.0);
        // Jumps to the end of the animation instead of waiting 150 ms. Reaching the end also stops
        // it, so the last check shows that a change of contrast doesn't start it again.
        preview.textAnimation()->setCurrentTime(150);
        QCOMPARE(preview.bodyLabel()->font().pointSizeF(), 18.0);
        // Other changes redraw at once.
        Look::shared().setContrast(0.5);
        QCOMPARE(preview.textAnimation()->state(), QAbstractAnimation::Stopped);
    }

    void lookModifier() {
        Look::shared().setDensity(0.8);
        Look::shared().setTheme(QStringLiteral("dark"));
        QWidget window;
        lmLook(&window, true);
        QCOMPARE(window.property("lmControlSize").toInt(), int(LMControlSize::small));
        QVERIFY(lmIsDark(&window));
        QCOMPARE(window.findChildren<LMBackground*>().size(), 1);
        window.resize(300, 200);
        // Qt holds back the resize event of a hidden widget until it is shown, so the window has
        // to be shown before the background's size is read.
        window.show();
        QCOMPARE(window.findChild<LMBackground*>()->size(), QSize(300, 200));
        QWidget bare;
        lmLook(&bare, false);
        QVERIFY(bare.findChildren<LMBackground*>().isEmpty());
    }

    void busyLineTicksEachSecond() {
        const QDateTime start = m_kit.clock().now();
        LMBusyLine line(start, std::nullopt, LMBusy::ui, {}, [] {});
        QCOMPARE(line.textLabel()->text(), QStringLiteral("working · 0 s"));
        m_kit.clock().advance(9s);
        QCOMPARE(line.textLabel()->text(), QStringLiteral("taking long… · 9 s"));
        // The line itself is never shown, so isVisible() would be false for both links;
        // isVisibleTo asks whether they would appear along with it. Of the two callbacks the first
        // is empty and the second is set, and only the cancel link is expected.
        QVERIFY(!line.retryLink()->isVisibleTo(&line));
        QVERIFY(line.cancelLink()->isVisibleTo(&line));
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // Puts the components together on one sheet, in each theme, for a picture to look at. A few
    // pixels are probed too, so that a blank or wrongly themed sheet fails.
    void renders() {
        QFETCH(QString, theme);
        Look& look = Look::shared();
        look.setTheme(theme);
        look.setStyle(QStringLiteral("ocean"));
        const bool dark = theme == QLatin1String("dark");

        QWidget sheet;
        lmLook(&sheet, true);
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);

        auto* rows = new QWidget;
        auto* rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->addWidget(new LMRow(QStringLiteral("Repository"), QStringLiteral("/srv/backups")));
        rowsColumn->addWidget(new LMRow(QStringLiteral("Key"), QStringLiteral("9f2c 81ab"), true));
        auto* toggle = new LMToggleRow(QStringLiteral("Together with all apps"),
                                       QStringLiteral("The theme changes in every app at once."));
        toggle->setOn(true);
        rowsColumn->addWidget(toggle);
        auto* panel = new LMPanel(new LMSection(QStringLiteral("Network"), rows));
        column->addWidget(panel);

        auto* controls = new QWidget;
        auto* line = new QHBoxLayout(controls);
        line->setContentsMargins(0, 0, 0, 0);
        auto* primary = new LMButton(QStringLiteral("Back up now"), lmPrimary());
        line->addWidget(primary);
        line->addWidget(new LMButton(QStringLiteral("More"), lmSecondary()));
        // The dot takes a finished colour, not a live one, so it is resolved here for the theme
        // being drawn. The same goes for the second set of bars, where -70 gives the "warn"
        // colour.
        line->addWidget(new LMStatusDot(LMTokens::status::good().resolve(dark), 8));
        line->addWidget(new LMSignalBars(2));
        line->addWidget(new LMSignalBars(4, LMSignal::color(-70).resolve(dark)));
        line->addWidget(new LMChip(QStringLiteral("5 GHz")));
        line->addWidget(new LMChip(QStringLiteral("error"), QColor(Qt::red)));
        line->addStretch(1);
        column->addWidget(new LMCard(controls));

        auto* tiles = new QHBoxLayout;
        for (const LMTokens::Named& kind : LMTokens::working())
            tiles->addWidget(new LMWorking(kind.id, 22));
        tiles->addStretch(1);
        column->addLayout(tiles);

        auto* preview = new LMLookPreview;
        preview->setMinimumHeight(128);
        column->addWidget(preview);
        auto* busy = new QVBoxLayout;
        // Three states of the busy line: without a start time, started 70 seconds ago on the kit's
        // clock, and ended with a problem. The alignment keeps each at its own width instead of
        // stretching it across the sheet.
        busy->addWidget(new LMBusyLine(std::nullopt, std::nullopt, LMBusy::ui, {}, [] {}), 0, Qt::AlignLeft);
        busy->addWidget(new LMBusyLine(
                            m_kit.clock().now().addSecs(-70), std::nullopt, LMBusy::ui, [] {}, [] {}),
                        0, Qt::AlignLeft);
        busy->addWidget(
            new LMBusyLine(
                m_kit.clock().now(),
                LMBusyProblem(LMBusyFailure{QString::fromLatin1(kLMURLErrorDomain), -1009, {}, QString()}),
                LMBusy::ui, [] {}, [] {}),
            0, Qt::AlignLeft);
        column->addLayout(busy);
        column->addStretch(1);

        const QImage image = render(sheet, {520, 640});
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/kit-components-%1.png").arg(theme)));
        // The background follows the theme.
        QVERIFY(dark ? lightness(image, {3, 630}) < 0.3 : lightness(image, {3, 630}) > 0.8);
        // The primary button is filled with the accent gradient under white text.
        const QPoint inside = primary->mapTo(&sheet, QPoint(14, primary->height() / 2));
        const QColor fill = image.pixelColor(inside);
        // White text or a grey fill has next to no saturation, so this fails if the accent is
        // missing or the probe hits the label.
        QVERIFY2(fill.saturationF() > 0.3, qPrintable(fill.name()));

        QWidget desktop;
        desktop.setProperty("lmSnapshot", true);
        auto* snap = new LMSnapshotDesktop(&desktop);
        snap->resize(360, 220);
        desktop.resize(360, 220);
        const QImage wall = render(desktop, {360, 220});
        // Saving a null image returns false, so this also catches a window that was never exposed.
        QVERIFY(wall.save(QStringLiteral(RENDERS_DIR "/kit-snapshot-desktop-%1.png").arg(theme)));
    }
};

// Supplies main() with the QApplication the widgets need. The .moc file is included below because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestKitComponents)
#include "TestKitComponents.moc"
