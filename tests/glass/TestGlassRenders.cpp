/*
 * Builds sample windows from the glass widgets, grabs each as an image, saves it and then reads
 * pixels from that same image. Theme and design are state shared through GlassLook::shared(), so
 * they are set before a window is built: the helpers take colours from the palette at the moment
 * they run. Qt Test runs the setup once, the rendering once per theme row and the cleanup last.
 * The pixel checks depend on the margins, sizes and widget order chosen in the builders, so a
 * layout change there can move a sample point off its target.
 */
#include "AccentButton.h"
#include "AuroraBackground.h"
#include "GlassBackground.h"
#include "GlassFixture.h"
#include "GlassLookSettings.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// Renders every view of the glass style in both schemes to PNG files in the build folder, for people to
// look at, and checks the pictures for what must show in them.
class TestGlassRenders : public QObject {
    Q_OBJECT

private:
    // Constructed with the test object, so it exists before initTestCase runs and outlives every
    // window the tests build.
    GlassFixture m_glass{QStringLiteral("app.delmar.glass-renders")};

    // RENDERS_DIR must be a string literal, as it is joined to the pattern at compile time. View
    // "surfaces-design2" with theme "dark" gives "surfaces-design2-dark.png".
    static QString file(const QString& view, const QString& theme) {
        return QStringLiteral(RENDERS_DIR "/%1-%2.png").arg(view, theme);
    }

    // The label has no parent yet; the layout it is added to hands it to a window. The secondary
    // colour is fixed here from the current scheme, so a later theme change would not update it.
    static QLabel* text(const QString& s, bool secondary = false) {
        auto* label = new QLabel(s);
        if (secondary) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, GlassPalette::tokens(GlassPalette::scheme(p)).secondary);
            label->setPalette(p);
        }
        return label;
    }

    // Returns a null image when the window is not exposed in time, which the save step in
    // renders() reports as a failure.
    static QImage render(QWidget& view, QSize size) {
        view.resize(size);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return {};
        return view.grab().toImage();
    }

    // Averages every fourth pixel in both directions, from 0 for black to 1 for white. A 720 by
    // 450 image gives 180 × 113 = 20340 samples; an empty image gives 0 instead of dividing by
    // zero.
    static double meanLightness(const QImage& image) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4, ++n)
                sum += QColor(image.pixel(x, y)).lightnessF();
        return n ? sum / n : 0;
    }

    // The aurora filling a window with a toolbar strip, a sidebar and two cards of content.
    static std::unique_ptr<QWidget> surfaces() {
        auto aurora = std::make_unique<AuroraBackground>();
        auto* outer = new QVBoxLayout(aurora.get());
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* toolbar = new GlassBackground(GlassZone::toolbar, GlassShape::roundedRect(0), false);
        auto* bar = new QHBoxLayout(toolbar);
        bar->setContentsMargins(16, 10, 16, 10);
        bar->addWidget(text(QStringLiteral("Toolbar")));
        bar->addStretch(1);
        outer->addWidget(toolbar);
        // Created without a parent; outer->addLayout() below adopts it, and its widgets then
        // become children of the aurora.
        auto* body = new QHBoxLayout;
        body->setContentsMargins(16, 16, 24, 24);
        body->setSpacing(20);
        auto* sidebar = new GlassBackground(GlassZone::sidebar, GlassShape::roundedRect(12), false);
        auto* side = new QVBoxLayout(sidebar);
        side->setContentsMargins(14, 14, 14, 14);
        for (const char* item : {"Places", "Sources", "History", "Passwords"})
            side->addWidget(text(QString::fromUtf8(item)));
        side->addStretch(1);
        sidebar->setFixedWidth(150);
        body->addWidget(sidebar);
        auto* cards = new QVBoxLayout;
        cards->setSpacing(24);
        for (int i = 0; i < 2; ++i) {
            auto* content = new QWidget;
            auto* inner = new QVBoxLayout(content);
            inner->setContentsMargins(18, 16, 18, 16);
            inner->addWidget(text(i == 0 ? QStringLiteral("Backup place") : QStringLiteral("Last check")));
            inner->addWidget(text(QStringLiteral("Secondary text on a glass card"), true));
            cards->addWidget(glassCard(content));
        }
        cards->addStretch(1);
        body->addLayout(cards, 1);
        outer->addLayout(body, 1);
        return aurora;
    }

    // Accent buttons (enabled, pressed, disabled) on the aurora.
    static std::unique_ptr<QWidget> buttons(AccentButton** pressed) {
        // The returned aurora owns all three buttons, so the pointer handed out through pressed is
        // valid only while that window lives. renders() relies on the order: enabled first,
        // disabled last.
        auto aurora = std::make_unique<AuroraBackground>();
        auto* row = new QHBoxLayout(aurora.get());
        row->setContentsMargins(28, 28, 28, 28);
        row->setSpacing(24);
        row->addWidget(new AccentButton(QStringLiteral("Save")));
        *pressed = new AccentButton(QStringLiteral("Pressed"));
        row->addWidget(*pressed);
        auto* disabled = new AccentButton(QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        row->addWidget(disabled);
        row->addStretch(1);
        return aurora;
    }

    static std::unique_ptr<QWidget> settings() {
        auto form = std::make_unique<GlassLookSettings>();
        form->setAutoFillBackground(true);
        return form;
    }

private slots:
    void initTestCase() {
        GlassLook::shared().setPersist(false);
        // QImage::save() does not create folders, so the target must exist before the first
        // picture. mkpath() also succeeds when it is already there.
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void renders() {
        QFETCH(QString, theme);
        GlassLook& look = GlassLook::shared();
        look.setTheme(theme);
        const bool dark = theme == QLatin1String("dark");

        const auto save = [&](const QString& view, const QImage& image) {
            QVERIFY(!image.isNull());
            QVERIFY(image.save(file(view, theme)));
        };

        AuroraBackground aurora;
        const QImage auroraImage = render(aurora, {720, 450});
        save(QStringLiteral("aurora"), auroraImage);
        // The two themes have separate limits with a wide gap between them, so a picture drawn in
        // the wrong scheme fails.
        QVERIFY(dark ? meanLightness(auroraImage) < 0.25 : meanLightness(auroraImage) > 0.75);
        // The accent glow lights the top left, the second accent the top right.
        const QColor topLeft = auroraImage.pixelColor(40, 8);
        const QColor topRight = auroraImage.pixelColor(712, 40);
        const QColor base = GlassPalette::tokens(GlassPalette::scheme(aurora.palette())).auroraBase;
        QVERIFY(topLeft.blue() > topLeft.red());
        // In dark the corner must be more than 10 levels greener than the base; in light it may
        // fall short of it by less than 10. With a base green of 20 in dark, 31 passes and 30
        // fails.
        QVERIFY(topRight.green() > base.green() - (dark ? -10 : 10));

        for (const int design : {1, 2}) {
            look.setDesign(design);
            const auto view = surfaces();
            const QImage image = render(*view, {720, 450});
            save(QStringLiteral("surfaces-design%1").arg(design), image);
            // A card stands out from the aurora around it.
            const auto cards = view->findChildren<GlassBackground*>();
            // The toolbar, the sidebar and the two cards make four; the last one found is sampled
            // as a card.
            QVERIFY(cards.size() == 4);
            const GlassBackground* card = cards.last();
            const QPoint inside = card->mapTo(view.get(), QPoint(card->width() - 20, card->height() / 2));
            // The body keeps a 24 pixel right margin, so 12 pixels past the card's edge lies on
            // the aurora, still inside the window.
            const QPoint outside = card->mapTo(view.get(), QPoint(card->width() + 12, card->height() / 2));
            const QColor in = image.pixelColor(inside);
            const QColor out = image.pixelColor(outside);
            // Dark needs a strictly lighter card; light also accepts equal lightness, as both
            // colours can be close to white.
            QVERIFY2(dark ? in.lightness() > out.lightness() : in.lightness() >= out.lightness(),
                     qPrintable(in.name() + QLatin1Char(' ') + out.name()));
        }
        // The loop ends on design 2; the remaining pictures, and the next theme row, start from
        // design 1.
        look.setDesign(1);

        AccentButton* pressed = nullptr;
        const auto buttonView = buttons(&pressed);
        buttonView->resize(520, 110);
        buttonView->show();
        QVERIFY(QTest::qWaitForWindowExposed(buttonView.get()));
        // The grab has to fall between press and release to show the button held down, which is
        // why this view does not go through render().
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
        const QImage buttonImage = buttonView->grab().toImage();
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());
        save(QStringLiteral("buttons"), buttonImage);
        const auto all = buttonView->findChildren<AccentButton*>();
        QCOMPARE(all.size(), 3);
        // The buttons sit directly in the aurora, so their geometry is already in the picture's
        // coordinates and needs no mapping.
        const QColor enabledMiddle = buttonImage.pixelColor(all[0]->geometry().center() + QPoint(0, -8));
        const QColor disabledMiddle = buttonImage.pixelColor(all[2]->geometry().center() + QPoint(0, -8));
        QVERIFY(enabledMiddle.hsvSaturationF() > 0.5);
        QVERIFY(disabledMiddle.hsvSaturationF() < enabledMiddle.hsvSaturationF());

        const auto form = settings();
        // Widens the form to at least 420 pixels and keeps its own height: a hint of 300 by 200
        // becomes 420 by 200.
        const QImage formImage = render(*form, form->sizeHint().expandedTo({420, 0}));
        save(QStringLiteral("settings"), formImage);
        QVERIFY(dark ? meanLightness(formImage) < 0.4 : meanLightness(formImage) > 0.6);
    }

    void cleanupTestCase() { GlassLook::shared().setTheme(QStringLiteral("system")); }
};

QTEST_MAIN(TestGlassRenders)
#include "TestGlassRenders.moc"
