#include "kit/components/Sparkline.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using Values = QVector<double>;
using Points = QVector<QPointF>;
using Top = std::optional<double>;

// A sparkline drawn on a plain background of `back`, 1 pixel a point.
QImage drawn(const Values& values, Top top, QColor color, QColor back, QSize size = {100, 40}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(back);
    QPainter painter(&image);
    LMSparkline::paint(painter, QRectF(QPointF(), QSizeF(size)), values, top, color);
    return image;
}

double distance(QColor a, QColor b) {
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) +
           std::abs(a.blueF() - b.blueF());
}

} // namespace

Q_DECLARE_METATYPE(Top)

// Where the chart puts its values, and how it paints the line and the fading area under it.
class TestSparkline : public QObject {
    Q_OBJECT

private slots:
    void placesValues_data() {
        QTest::addColumn<Values>("values");
        QTest::addColumn<Top>("top");
        QTest::addColumn<Points>("expected"); // in a 100 × 40 space
        QTest::newRow("no values") << Values{} << Top{} << Points{};
        QTest::newRow("one value, at the left edge") << Values{50} << Top(100) << Points{{0, 20}};
        QTest::newRow("two values span the width") << Values{0, 100} << Top(100) << Points{{0, 40}, {100, 0}};
        QTest::newRow("three values, middle centred")
            << Values{25, 50, 75} << Top(100) << Points{{0, 30}, {50, 20}, {100, 10}};
        QTest::newRow("all zero without a top lie on the bottom")
            << Values{0, 0, 0} << Top{} << Points{{0, 40}, {50, 40}, {100, 40}};
        QTest::newRow("without a top the largest is 1/1.15 high")
            << Values{0, 2} << Top{} << Points{{0, 40}, {100, 40 - 40 / 1.15}};
        QTest::newRow("above the top on the top edge")
            << Values{150, 100} << Top(100) << Points{{0, 0}, {100, 0}};
        QTest::newRow("negative on the bottom edge")
            << Values{-20, 0} << Top(100) << Points{{0, 40}, {100, 40}};
        QTest::newRow("top 0 scales by 0.001") << Values{0.0005, 1} << Top(0) << Points{{0, 20}, {100, 0}};
        QTest::newRow("negative top scales by 0.001") << Values{0.0005} << Top(-5) << Points{{0, 20}};
    }
    void placesValues() {
        QFETCH(Values, values);
        QFETCH(Top, top);
        QFETCH(Points, expected);
        const Points got = LMSparkline::points(values, top, QSizeF(100, 40));
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QVERIFY2(std::abs(got[i].x() - expected[i].x()) < 1e-9 &&
                         std::abs(got[i].y() - expected[i].y()) < 1e-9,
                     qPrintable(QStringLiteral("point %1: (%2, %3)").arg(i).arg(got[i].x()).arg(got[i].y())));
        }
    }

    void areaClosesAlongTheBottom() {
        const Points at = LMSparkline::points({10, 90}, 100, QSizeF(100, 40));
        const QPainterPath area = LMSparkline::area(at, QSizeF(100, 40));
        QCOMPARE(area.elementCount(), 5);
        QCOMPARE(QPointF(area.elementAt(2)), QPointF(100, 40));
        QCOMPARE(QPointF(area.elementAt(3)), QPointF(0, 40));
        QVERIFY(LMSparkline::line({}).isEmpty());
        QVERIFY(LMSparkline::area({}, QSizeF(100, 40)).isEmpty());
    }

    // The line in the colour, the area fading from the top edge to the bottom, nothing above the line;
    // the pictures stay in the build folder in light and dark.
    void paints_data() {
        QTest::addColumn<QColor>("back");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << QColor(Qt::white) << "sparkline-light";
        QTest::newRow("dark") << QColor(30, 30, 32) << "sparkline-dark";
    }
    void paints() {
        QFETCH(QColor, back);
        QFETCH(QString, name);
        const QColor ink(20, 120, 220);
        // A flat line through the middle of pixel row 10 (y 10.5): the area runs from there down.
        const QImage image = drawn({73.75, 73.75}, 100, ink, back, {100, 40});
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/%1-flat.png").arg(name)));
        const QImage history = drawn({12, 30, 22, 64, 48, 91, 70, 35, 40, 18}, 100, ink, back, {240, 44});
        QVERIFY(history.save(QStringLiteral(RENDERS_DIR "/%1.png").arg(name)));
        QVERIFY(distance(image.pixelColor(50, 10), ink) < 0.25); // the line, 1.2 wide, opaque
        QCOMPARE(image.pixelColor(50, 4), back);                 // above the line: untouched
        // Under the line the colour shows more near the top (0.3) than near the bottom (0.02).
        const double nearTop = distance(image.pixelColor(50, 13), back);
        const double nearBottom = distance(image.pixelColor(50, 39), back);
        QVERIFY2(nearTop > 0.1, qPrintable(QString::number(nearTop)));
        QVERIFY2(nearBottom < 0.05, qPrintable(QString::number(nearBottom)));
        QVERIFY(nearTop > 3 * nearBottom);
    }

    void nothingDrawnWithoutValues() {
        const QImage image = drawn({}, {}, Qt::red, Qt::white);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::white));
    }

    void widgetDrawsItsValues() {
        LMSparkline view({0, 100}, 100, Qt::red);
        view.resize(100, 21);
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        view.render(&image);
        // The diagonal runs from the bottom-left to the top-right corner, through (50, 10.5).
        QVERIFY(distance(image.pixelColor(50, 10), Qt::red) < 0.6);
        QCOMPARE(image.pixelColor(10, 2), QColor(Qt::white));
        view.setValues({}, std::nullopt);
        QVERIFY(view.values().isEmpty());
    }
};

QTEST_MAIN(TestSparkline)
#include "TestSparkline.moc"
