/*
 * Builds LMAboutView with varied inputs and checks it two ways. The text and facts tests never
 * show the view and read its child widgets by object name, so those names must match the ones the
 * view sets. The rendering tests put it on a sheet, show and grab that, then read single pixels
 * and widget geometry. Theme, style and language are process-wide, so each test sets what it needs
 * first and cleanup() puts the defaults back. The rendered images are also saved under
 * RENDERS_DIR, which initTestCase() must have created.
 */
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/hub/About.h"
#include "kit/look/Look.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A stand-in app icon: a white disc on a red square, so its pixels tell it from the tile.
QImage icon() {
    // The disc covers 64 to 192 of 256. Scaled to an 84-point tile that is 21 to 63, so renders()
    // finds white at (42, 42) and red at (10, 42); moving the disc means moving those sample
    // points.
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 30, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(64, 64, 128, 128));
    return image;
}

QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    // A window that never gets exposed gives a null image, which renders() checks before it reads
    // any pixel.
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

// The order matters: facts() compares the labels with this list as a sequence.
const QStringList kFacts{QStringLiteral("Build 412 · arm64"),
                         QStringLiteral("Data: ~/Library/Application Support"), QStringLiteral("© Delmar")};

} // namespace

// The About view: its layout, its texts from the kit's table and its colours from the look, rendered
// light and dark with and without an icon and facts.
class TestAbout : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestAbout")};

private slots:
    // QImage::save does not create folders, so without this every save in renders() would fail.
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    // Qt Test runs this after each data row too, so a dark or Russian row cannot leak into the
    // next one.
    void cleanup() {
        Look::shared().reset();
        Look::shared().setTheme(QStringLiteral("light"));
        LM::setLanguage(QStringLiteral("en"));
    }

    void texts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("velta");
        QTest::newRow("en") << "en"
                            << "Version 2.4 (118)"
                            << "Built on «Lumora»";
        QTest::newRow("ru") << "ru"
                            << "Версия 2.4 (118)"
                            << "Сделано на основе «Люмора»";
        // The Indonesian table has neither key: Russian shows.
        QTest::newRow("id") << "id"
                            << "Версия 2.4 (118)"
                            << "Сделано на основе «Люмора»";
    }
    void texts() {
        QFETCH(QString, language);
        QFETCH(QString, version);
        QFETCH(QString, velta);
        // Set before the view is built, so the test does not rely on a live view following a
        // language change.
        LM::setLanguage(language);
        const LMAboutView view(QStringLiteral("<b>Battery</b>"), QStringLiteral("2.4 (118)"), std::nullopt,
                               QStringLiteral("Charge, time, watts."), {});
        QCOMPARE(view.findChild<QLabel*>("aboutVersion")->text(), version);
        QCOMPARE(view.findChild<QLabel*>("aboutVelta")->text(), velta);
        // The app's own words are shown as written, never as markup.
        const auto* name = view.findChild<QLabel*>("aboutName");
        QCOMPARE(name->text(), QStringLiteral("<b>Battery</b>"));
        // The text comparison alone would not catch markup: QLabel returns the raw string from
        // text() even when its default automatic format would draw it bold.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QVERIFY(name->font().bold());
    }

    void facts() {
        const LMAboutView none(QStringLiteral("A"), QStringLiteral("1"), std::nullopt, QStringLiteral("t"),
                               {});
        // findChild also finds hidden widgets, so the panel must not exist at all, not merely be
        // invisible.
        QCOMPARE(none.findChild<QWidget*>("aboutFacts"), nullptr);
        const LMAboutView some(QStringLiteral("A"), QStringLiteral("1"), std::nullopt, QStringLiteral("t"),
                               kFacts);
        QVERIFY(some.findChild<LMPanelFill*>("aboutFacts"));
        QStringList shown;
        for (const QLabel* label : some.findChildren<QLabel*>("aboutFact"))
            shown << label->text();
        // Comparing whole lists checks number and order as well as wording.
        QCOMPARE(shown, kFacts);
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<bool>("withFacts");
        for (const char* theme : {"light", "dark"}) {
            QTest::addRow("%s, bare", theme) << theme << false << false;
            QTest::addRow("%s, icon and facts", theme) << theme << true << true;
            QTest::addRow("%s, icon", theme) << theme << true << false;
            QTest::addRow("%s, facts", theme) << theme << false << true;
        }
    }
    void renders() {
        QFETCH(QString, theme);
        QFETCH(bool, withIcon);
        QFETCH(bool, withFacts);
        Look& look = Look::shared();
        look.setTheme(theme);
        look.setStyle(QStringLiteral("ocean"));
        const bool dark = theme == QLatin1String("dark");

        QWidget sheet;
        lmLook(&sheet, true);
        // The layout makes the sheet the view's parent, so the view is deleted with the sheet at
        // the end of the test.
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(0, 0, 0, 0);
        auto* about = new LMAboutView(
            QStringLiteral("Battery"), QStringLiteral("2.4 (118)"),
            withIcon ? std::optional(icon()) : std::nullopt,
            QStringLiteral(
                "Charge, time, watts, health and the day's history, in the menu bar and in a window "
                "of its own, for every battery this Mac knows."),
            withFacts ? kFacts : QStringList());
        column->addWidget(about);
        // Takes the spare height, so the view is not stretched to fill the sheet and the gaps
        // measured below stay its own.
        column->addStretch(1);

        const QImage image = render(sheet, {520, 520});
        QVERIFY(!image.isNull());
        // Each of the eight rows gets its own file, such as about-dark-icon-facts.png.
        const QString name =
            QStringLiteral("%1%2%3").arg(theme, withIcon ? QStringLiteral("-icon") : QString(),
                                         withFacts ? QStringLiteral("-facts") : QString());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/about-%1.png").arg(name)));
        // The limits leave a gap between them, so a mid-tone picture fails in either theme.
        QVERIFY(dark ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6);

        const QWidget* tile = about->findChild<QWidget*>("aboutTile");
        QCOMPARE(tile->size(), QSize(84, 84));
        // Geometry is in points but the grabbed image is in device pixels: at a ratio of 2, sheet
        // point (100, 50) is pixel (200, 100).
        const double scale = image.devicePixelRatio();
        const auto at = [&](QPoint p) {
            const QPoint q = tile->mapTo(&sheet, p);
            return image.pixelColor(QPoint(int(q.x() * scale), int(q.y() * scale)));
        };
        // The tile's corner lies outside its rounded shape; its middle shows the icon or the gradient.
        const QColor middle = at({42, 42});
        if (withIcon) {
            QCOMPARE(middle, QColor(Qt::white));
            const QColor red = at({10, 42});
            QVERIFY2(red.red() > 180 && red.green() < 60, qPrintable(red.name()));
        } else {
            const QColor top = Look::fillColor().resolve(dark), bottom = Look::fill2Color().resolve(dark);
            // Both points lie 16 in from their edges (84 - 68 = 16), clear of the rounded corners
            // but short of the gradient's ends, hence the tolerance in the comparison.
            const QColor corner = at({16, 16}), far = at({68, 68});
            const auto near = [](const QColor& a, const QColor& b) {
                // The three channel differences are summed: 20 + 20 + 19 passes, 20 + 20 + 20 does
                // not.
                return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                           std::abs(a.blue() - b.blue()) <
                       60;
            };
            QVERIFY2(near(corner, top), qPrintable(corner.name() + " " + top.name()));
            QVERIFY2(near(far, bottom), qPrintable(far.name() + " " + bottom.name()));
        }
        // The facts panel is left out without facts: the closing line follows the description 12 points on.
        const QWidget* text = about->findChild<QWidget*>("aboutText");
        const QWidget* velta = about->findChild<QWidget*>("aboutVelta");
        // QRect::bottom() is the last row inside, one less than top plus height: text from 100
        // with height 40 ends at 139, and a closing line at 152 gives 152 - 139 - 1 = 12.
        if (!withFacts) QCOMPARE(velta->geometry().top() - text->geometry().bottom() - 1, 12);
        // A long description wraps within 420 points, centred.
        QCOMPARE(text->width(), 420);
        QCOMPARE(text->geometry().center().x(), about->rect().center().x());
        // More than one and a half times the single-line version label means the description
        // really wrapped.
        QVERIFY(text->height() > about->findChild<QWidget*>("aboutVersion")->height() * 1.5);
        QVERIFY(text->height() >= text->heightForWidth(text->width())); // every line shows
    }

    // A theme change recolours the tile at once.
    void followsLook() {
        Look& look = Look::shared();
        look.setStyle(QStringLiteral("ocean"));
        QWidget sheet;
        lmLook(&sheet, true);
        auto* column = new QVBoxLayout(&sheet);
        auto* about =
            new LMAboutView(QStringLiteral("A"), QStringLiteral("1"), std::nullopt, QStringLiteral("t"), {});
        column->addWidget(about);
        const QImage before = render(sheet, {400, 400});
        const QWidget* tile = about->findChild<QWidget*>("aboutTile");
        // Without an icon this point shows the gradient, which the style colours.
        const QPoint p = tile->mapTo(&sheet, QPoint(20, 20)) * before.devicePixelRatio();
        look.setStyle(QStringLiteral("sunset"));
        QCoreApplication::processEvents();
        // Grabs the same widget at the same size, so `p` still names the same spot.
        const QImage after = sheet.grab().toImage();
        QVERIFY2(before.pixelColor(p) != after.pixelColor(p), qPrintable(before.pixelColor(p).name()));
    }
};

// The class is declared in this source file, so the moc output has to be included after it.
QTEST_MAIN(TestAbout)
#include "TestAbout.moc"
