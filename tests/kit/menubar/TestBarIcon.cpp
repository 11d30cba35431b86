/*
 * Checks LMBarIconStyle on three levels: the plain geometry of layout and fit, the pixels that
 * image and paint produce, and a set of PNG files saved for viewing. For the table-driven tests,
 * Qt Test first runs the function ending in _data to fill the rows, then the test of the same name
 * once for each row. The pixel tests build an icon with image, then hand it to paint with a
 * palette and a scale. Layout counts y upwards while images count it downwards, so dotAndRing has
 * to flip y.
 */
#include "kit/menubar/BarIconImage.h"
#include "platform/Symbols.h"

#include <QDir>

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTest>

// The test table stores its cells by meta-type, so the optional sizes need this declaration, which
// has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QSizeF>)

namespace {

// This setColor overload sets the role in all colour groups, so it makes no difference which group
// the painting reads.
QPalette paletteWithText(const QColor& text) {
    QPalette p;
    p.setColor(QPalette::WindowText, text);
    return p;
}

QImage solidGlyph(QSize size) {
    QImage glyph(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be filled. White differs from the black and
    // tinted rows, where a glyph that kept its own colour would fail.
    glyph.fill(Qt::white);
    return glyph;
}

} // namespace

// Status images: their measures, the glyph in the colour of the palette of the moment, dot and ring, and
// the rule that brings other images to the bar's height.
class TestBarIcon : public QObject {
    Q_OBJECT

private slots:
    void layout_data() {
        QTest::addColumn<QSizeF>("glyph");
        QTest::addColumn<bool>("dot");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QRectF>("drawn");
        // Three limits show in these rows: 14 high, 16 wide and an enlargement of 1.6. Here 14/16
        // is the smallest factor, so the glyph is drawn 14 square, and a margin of 1 on either
        // side gives the width of 16.
        QTest::newRow("16 square, height wins")
            << QSizeF(16, 16) << false << QSizeF(16, 16) << QRectF(1, 1, 14, 14);
        // The dot adds 5 to the width and leaves the glyph where it was.
        QTest::newRow("16 square with a dot")
            << QSizeF(16, 16) << true << QSizeF(21, 16) << QRectF(1, 1, 14, 14);
        // 1.6 is less than 14/8 = 1.75, so 8 becomes 12.8. With the margins that is 14.8, which
        // becomes a whole 15, and (16 - 12.8) / 2 = 1.6 centres the glyph in the height.
        QTest::newRow("8 square enlarged 1.6")
            << QSizeF(8, 8) << false << QSizeF(15, 16) << QRectF(1, 1.6, 12.8, 12.8);
        QTest::newRow("empty glyph") << QSizeF(0, 0) << false << QSizeF(2, 16) << QRectF(1, 8, 0, 0);
        // Here the width decides: 16/32 halves the glyph to 16 by 4, centred at y = 6.
        QTest::newRow("wide glyph") << QSizeF(32, 8) << false << QSizeF(18, 16) << QRectF(1, 6, 16, 4);
    }
    void layout() {
        QFETCH(QSizeF, glyph);
        QFETCH(bool, dot);
        const LMBarIconStyle::Layout l = LMBarIconStyle::layout(glyph, dot);
        QTEST(l.size, "size");
        QFETCH(QRectF, drawn);
        QCOMPARE(l.glyph.x(), drawn.x());
        // The scaled values carry rounding errors, and an absolute tolerance also works for the
        // empty glyph, whose expected width is 0.
        QVERIFY(qAbs(l.glyph.y() - drawn.y()) < 1e-9);
        QVERIFY(qAbs(l.glyph.width() - drawn.width()) < 1e-9);
        QCOMPARE(l.dot.has_value(), dot);
        // QCOMPARE leaves the function on a mismatch, so l.dot holds a value here. For a width of
        // 21 the dot runs from 15 to 20.5 and the ring from 14.2 to 21.3, 0.8 beyond the dot on
        // both sides.
        if (dot) {
            QCOMPARE(*l.dot, QRectF(l.size.width() - 6, 1, 5.5, 5.5));
            QCOMPARE(l.ring->left(), l.size.width() - 6.8);
            // The ring reaches 0.3 past the right edge, where the image clips it.
            QVERIFY(qAbs(l.ring->right() - (l.size.width() + 0.3)) < 1e-9);
        }
    }

    void fit_data() {
        QTest::addColumn<std::optional<QSizeF>>("in");
        QTest::addColumn<std::optional<QSizeF>>("out");
        QTest::newRow("32 square") << std::optional<QSizeF>(QSizeF(32, 32))
                                   << std::optional<QSizeF>(QSizeF(16, 16));
        QTest::newRow("within half a point")
            << std::optional<QSizeF>(QSizeF(20, 16.4)) << std::optional<QSizeF>(QSizeF(20, 16.4));
        // Five times as wide as high, this image keeps its size although 20 is well above 16.
        QTest::newRow("text-like") << std::optional<QSizeF>(QSizeF(100, 20))
                                   << std::optional<QSizeF>(QSizeF(100, 20));
        QTest::newRow("27 by 18") << std::optional<QSizeF>(QSizeF(27, 18))
                                  << std::optional<QSizeF>(QSizeF(24, 16));
        // 25 * 16/32 = 12.5, which has to become 13.
        QTest::newRow("half rounds away")
            << std::optional<QSizeF>(QSizeF(25, 32)) << std::optional<QSizeF>(QSizeF(13, 16));
        // A zero height gives no factor to scale by, so the size must come back as it was.
        QTest::newRow("zero height") << std::optional<QSizeF>(QSizeF(5, 0))
                                     << std::optional<QSizeF>(QSizeF(5, 0));
        QTest::newRow("nothing") << std::optional<QSizeF>() << std::optional<QSizeF>();
    }
    void fit() {
        QFETCH(std::optional<QSizeF>, in);
        QTEST(LMBarIconStyle::fit(in), "out");
    }

    // The glyph takes the window-text colour of the palette it is painted under, at every paint.
    void glyphFollowsThePalette_data() {
        QTest::addColumn<QColor>("text");
        QTest::newRow("light") << QColor(Qt::black);
        QTest::newRow("dark") << QColor(Qt::white);
        QTest::newRow("tinted") << QColor(200, 40, 10);
    }
    void glyphFollowsThePalette() {
        QFETCH(QColor, text);
        const QIcon icon = LMBarIconStyle::image(solidGlyph({16, 16}), QSizeF(16, 16), std::nullopt);
        QCOMPARE(icon.availableSizes().value(0), QSize(16, 16));
        const QImage image = LMBarIconStyle::paint(icon, paletteWithText(text), 2);
        QCOMPARE(image.size(), QSize(32, 32));
        // At scale 2 this is the middle of the glyph, while column 0, checked next, lies in the
        // margin, 2 pixels wide, and must stay transparent.
        QCOMPARE(image.pixelColor(16, 16).rgb(), text.rgb());
        QCOMPARE(image.pixelColor(0, 16).alpha(), 0);
    }

    // The dot at the lower right in its colour, set off by a soft dark ring; nothing of the glyph there.
    void dotAndRing() {
        // With a null glyph, anything painted belongs to the dot or its ring. The width is still
        // 16 + 5 = 21, hence 84 by 64 pixels at scale 4.
        const QIcon icon = LMBarIconStyle::image(QImage(), QSizeF(16, 16), QColor(Qt::green));
        const QImage image = LMBarIconStyle::paint(icon, paletteWithText(Qt::white), 4);
        QCOMPARE(image.size(), QSize(84, 64));
        const LMBarIconStyle::Layout l = LMBarIconStyle::layout({16, 16}, true);
        const QPointF dotCentre = l.dot->center();
        // The dot's centre (17.75, 3.75) lands on pixel (71, 49) once y is flipped within the
        // height of 16.
        const QPoint centre(int(dotCentre.x() * 4), int((16 - dotCentre.y()) * 4));
        QCOMPARE(image.pixelColor(centre).rgb(), QColor(Qt::green).rgb());
        // On the ring, just outside the dot: dark and partly transparent.
        const QPoint ring(int((l.dot->right() + 0.4) * 4), centre.y());
        // 0.4 is half the ring's reach beyond the dot: (20.5 + 0.4) * 4 = 83.6 gives column 83,
        // the last one in the image.
        const QColor r = image.pixelColor(ring);
        QVERIFY(r.alpha() > 20 && r.alpha() < 128);
        QVERIFY(r.red() < 10 && r.green() < 10);
        // The upper right stays clear: the dot sits low (y up).
        QCOMPARE(image.pixelColor(centre.x(), 4).alpha(), 0);
    }

    // The icon with each dot, on a light and a dark bar, for people to look at.
    void renders() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        // 64 pixels exceed the 14 * 4 = 56 at which the glyph is drawn below, so it is never
        // enlarged.
        const QImage glyph = Symbols::image(QStringLiteral("eye.fill"), {64, 64}, Qt::white);
        QVERIFY(!glyph.isNull());
        const std::pair<const char*, std::optional<QColor>> dots[] = {{"none", std::nullopt},
                                                                      {"green", QColor(0x34, 0xc7, 0x59)},
                                                                      {"yellow", QColor(0xff, 0xcc, 0x00)},
                                                                      {"red", QColor(0xff, 0x3b, 0x30)},
                                                                      {"gray", QColor(0x8e, 0x8e, 0x93)}};
        for (const bool dark : {false, true}) {
            for (const auto& [name, dot] : dots) {
                const QIcon icon = LMBarIconStyle::image(glyph, {16, 16}, dot);
                // The icon's size varies with the dot, so the bar takes it from the icon, times
                // the same 4 that paint gets.
                QImage bar(icon.availableSizes().value(0) * 4, QImage::Format_ARGB32_Premultiplied);
                bar.fill(dark ? QColor(30, 30, 32) : QColor(236, 236, 238));
                QPainter p(&bar);
                p.drawImage(0, 0,
                            LMBarIconStyle::paint(icon, paletteWithText(dark ? Qt::white : Qt::black), 4));
                // Painting has to be finished before save reads the image.
                p.end();
                QVERIFY(bar.save(QStringLiteral(RENDERS_DIR "/bar-icon-%1-%2.png")
                                     .arg(QLatin1String(name), dark ? "dark" : "light")));
            }
        }
    }
};

// Icons and palettes need a GUI application object, which this macro creates before it runs the
// tests.
QTEST_MAIN(TestBarIcon)
#include "TestBarIcon.moc"
