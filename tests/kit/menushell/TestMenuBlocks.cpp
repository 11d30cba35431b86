/*
 * Checks how menu tones become colours and how a chart block turns a series into what it draws:
 * the points handed to the sparkline, the placeholder, the labels, the line's colour and its top.
 * The chart tests fill an LMMenuChart, wrap it in a view and read the result from the view or its
 * named child labels. The last test draws charts and pills in both themes, saves the pictures and
 * sets the shared look back to light.
 */
#include "kit/components/Sparkline.h"
#include "kit/look/Look.h"
#include "kit/look/Tokens.h"
#include "kit/menushell/MenuBlocks.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

namespace {

// The values swing between 10 and 90. An n of 0 or 1 gives the short series that the placeholder
// needs.
LMMenuChart chart(int n, std::optional<QString> caption = std::nullopt) {
    LMMenuChart c;
    c.id = QStringLiteral("cpu");
    for (int i = 0; i < n; ++i)
        c.values.append(50 + 40 * std::sin(i / 9.0));
    c.caption = std::move(caption);
    return c;
}

} // namespace

// Test data columns find their type through Qt's meta-type system, so the types used as columns
// are declared to it.
Q_DECLARE_METATYPE(LMMenuTone)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMenuBlocks : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuBlocks")};

private slots:
    // QImage::save doesn't create folders, so the directory has to exist before renders writes
    // into it.
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }

    void tones_data() {
        QTest::addColumn<LMMenuTone>("tone");
        QTest::addColumn<QColor>("light");
        QTest::newRow("green") << LMMenuTone::green << LMTokens::status::good().resolve(false);
        QTest::newRow("red") << LMMenuTone::red << LMTokens::status::bad().resolve(false);
        QTest::newRow("yellow") << LMMenuTone::yellow << QColor(0xFF, 0xCC, 0x00);
        QTest::newRow("orange") << LMMenuTone::orange << QColor(0xFF, 0x95, 0x00);
        QTest::newRow("blue") << LMMenuTone::blue << QColor(0x00, 0x7A, 0xFF);
        QTest::newRow("purple") << LMMenuTone::purple << QColor(0xAF, 0x52, 0xDE);
        QTest::newRow("gray") << LMMenuTone::gray << QColor(0x8E, 0x8E, 0x93);
    }
    void tones() {
        QFETCH(LMMenuTone, tone);
        QFETCH(QColor, light);
        QCOMPARE(lmToneColor(tone, false), light);
        // Exact colours are pinned for light only; the dark shade just has to be a valid colour.
        QVERIFY(lmToneColor(tone, true).isValid());
        // A tone that is given wins over the accent, so both lookups agree here.
        QCOMPARE(lmToneOrAccent(tone, false), light);
    }

    // The series as the chart draws it: never more than 160 points, each the mean of its share.
    void drawnPoints_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("drawn");
        QTest::newRow("100 stay") << 100 << 100;
        QTest::newRow("160 stay") << 160 << 160;
        QTest::newRow("161 averaged") << 161 << 160;
        QTest::newRow("1000 averaged") << 1000 << 160;
    }
    void drawnPoints() {
        QFETCH(int, count);
        QFETCH(int, drawn);
        const LMMenuChartView view(chart(count));
        const QVector<double> points = view.drawn();
        QCOMPARE(points.size(), drawn);
        QVERIFY(view.sparkline());
        // The sparkline must hold the very series that drawn() reports, or the counts checked
        // above would say nothing about the picture.
        QCOMPARE(view.sparkline()->values(), points);
    }

    void averagedShares() {
        LMMenuChart c;
        for (int i = 0; i < 1000; ++i)
            c.values.append(i);
        const QVector<double> points = LMMenuChartView(c).drawn();
        // Point i spans the values from 1000·i/160 up to 1000·(i+1)/160.
        QCOMPARE(points.first(), (0 + 5) / 2.0);
        // The bounds are cut to whole numbers. For i = 1 they are 6.25 and 12.5, so the share runs
        // from 6 up to but not including 12, and its mean is 8.5. The last share starts at 993.75,
        // cut to 993, and ends with 999.
        QCOMPARE(points.at(1), (6 + 11) / 2.0);
        QCOMPARE(points.last(), (993 + 999) / 2.0);
    }

    // Fewer than two values: the caption (or "…") in the block, no caption line, labels still drawn.
    void placeholder_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<QString>>("caption");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none, caption") << 0 << std::optional<QString>("Collecting…") << "Collecting…";
        QTest::newRow("one, no caption") << 1 << std::optional<QString>() << "…";
    }
    void placeholder() {
        QFETCH(int, count);
        QFETCH(std::optional<QString>, caption);
        QFETCH(QString, shown);
        LMMenuChart c = chart(count, caption);
        c.left = QStringLiteral("1 h");
        const LMMenuChartView view(c);
        QVERIFY(!view.sparkline());
        QCOMPARE(view.findChild<QLabel*>("chartPlaceholder")->text(), shown);
        QVERIFY(!view.findChild<QLabel*>("chartCaption"));
        QCOMPARE(view.findChild<QLabel*>("chartLeft")->text(), QStringLiteral("1 h"));
        // No right label was set, so it has to exist with empty text rather than be missing.
        QCOMPARE(view.findChild<QLabel*>("chartRight")->text(), QString());
    }

    void lineColour() {
        LMMenuChart c = chart(20);
        // Without a tone the line takes the look's accent, compared here in its light shade.
        QCOMPARE(LMMenuChartView(c).sparkline()->color(), Look::accentColor().resolve(false));
        c.tone = LMMenuTone::orange;
        QCOMPARE(LMMenuChartView(c).sparkline()->color(), QColor(0xFF, 0x95, 0x00));
        c.top = 100;
        QCOMPARE(LMMenuChartView(c).sparkline()->top(), std::optional(100.0));
    }

    void renders() {
        // The theme is set when a Sheet is built, so each theme gets a sheet of its own.
        for (const bool dark : {false, true}) {
            Sheet sheet(dark);
            sheet.add(new LMMenuChartView(chart(0, QStringLiteral("Collecting readings…"))));
            LMMenuChart one = chart(1);
            one.left = QStringLiteral("now");
            sheet.add(new LMMenuChartView(one));
            LMMenuChart many =
                chart(1000, QStringLiteral("Processor over the last hour, averaged to the points the "
                                           "chart can show"));
            many.left = QStringLiteral("1 h");
            many.right = QStringLiteral("now");
            many.tone = LMMenuTone::green;
            many.top = 100;
            sheet.add(new LMMenuChartView(many));
            auto* pills = new QWidget;
            auto* row = new QHBoxLayout(pills);
            // The first pill has no tone, which puts the toneless form next to the coloured ones.
            for (const auto tone : {std::optional<LMMenuTone>(), std::optional(LMMenuTone::green),
                                    std::optional(LMMenuTone::red), std::optional(LMMenuTone::yellow)})
                row->addWidget(new LMMenuPill(QStringLiteral("12"), tone));
            row->addStretch(1);
            sheet.add(pills);
            const QImage image = sheet.render({332, 420});
            QVERIFY(!image.isNull());
            QVERIFY(
                image.save(QStringLiteral(RENDERS_DIR "/menu-charts-%1.png").arg(dark ? "dark" : "light")));
            // Only the dark picture may have a mean lightness below one half, so a picture drawn
            // in the wrong theme fails here.
            QCOMPARE(meanLightness(image) < 0.5, dark);
        }
        // The look is shared by the whole process, so the dark theme of the last pass must not
        // stay behind.
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestMenuBlocks)
#include "TestMenuBlocks.moc"
