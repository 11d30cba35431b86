/*
 * Shows the glass widgets on screen in four variants of the shared look (light or dark, module
 * accent or own accent), grabs them as pictures, saves these as PNG files and checks single pixels
 * and mean lightness. The static builders each make one window of sample content; renders() sets
 * the look first, then builds, shows, saves and measures them one after another. The look is one
 * object shared by the process, so a setting made for one picture holds for the next until it is
 * changed. Pixel positions are derived from widget geometry, so a change of margins or sizes in a
 * builder can move a measured point off its target.
 */
#include "kit/glass/AccentButton.h"
#include "kit/glass/AuroraBackground.h"
#include "kit/glass/GlassBackground.h"
#include "kit/glass/GlassLookSettings.h"
#include "kit/glass/GlassSegmented.h"
#include "kit/look/PaletteCore.h"
#include "tests/Renders.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

#ifndef RENDERS_RUSSIAN
// The build may define this as 1 to get the Russian run; without a definition the run is English.
#define RENDERS_RUSSIAN 0
#endif

namespace {

constexpr bool kRussian = RENDERS_RUSSIAN;

// A sample text in the language of this run.
QString say(const char* english, const char* russian) {
    // The literals are UTF-8 bytes, so they go through fromUtf8; a Latin-1 conversion would garble
    // the Cyrillic ones.
    return QString::fromUtf8(kRussian ? russian : english);
}

// Contrast of two pixels of a picture, by the colour core's ratio.
double contrast(const QImage& image, QPoint a, QPoint b) {
    // The points count raw picture pixels from the top left. Callers pass widget coordinates,
    // which match them at a device pixel ratio of 1.
    return LMRGB(image.pixelColor(a)).contrast(LMRGB(image.pixelColor(b)));
}

} // namespace

// Renders every view of the glass style in both schemes, with the module's accent and with an own one,
// to PNG files in the build folder, for people to look at, and checks the pictures for what must show
// in them. A second build of this file renders in Russian, the language set before first use.
class TestGlassRenders : public QObject {
    Q_OBJECT

private:
    // A member of the test object, so it is in place before initTestCase() runs and is destroyed
    // after cleanupTestCase().
    GlassFixture m_glass{QStringLiteral("app.delmar.glass-renders")};

    static QLabel* text(const QString& s, bool secondary = false) {
        auto* label = new QLabel(s);
        if (secondary) {
            QPalette p = label->palette();
            // The scheme is read from the label's palette at this moment and the colour is then
            // fixed in its own palette. The theme must therefore be set before the label is made,
            // as renders() does.
            p.setColor(QPalette::WindowText, GlassPalette::tokens(GlassPalette::scheme(p)).secondary);
            label->setPalette(p);
        }
        return label;
    }

    // Returns a null image if the window is not exposed in time; the save step in renders() turns
    // that into a failure. The size is set before showing, so the layout is settled in the grabbed
    // picture.
    static QImage render(QWidget& view, QSize size) {
        view.resize(size);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return {};
        return view.grab().toImage();
    }

    // The aurora filling a window with a toolbar strip, a sidebar and two cards of content.
    static std::unique_ptr<QWidget> surfaces() {
        // The aurora ends up as the parent of the whole tree, so the returned pointer frees
        // everything. Widgets put into a layout that has no parent yet get theirs when that layout
        // is added to the outer one, in the order of its items. That order makes the second card
        // the last glass background found by renders().
        auto aurora = std::make_unique<AuroraBackground>();
        auto* outer = new QVBoxLayout(aurora.get());
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* toolbar = new GlassBackground(GlassZone::toolbar, GlassShape::roundedRect(0), false);
        auto* bar = new QHBoxLayout(toolbar);
        bar->setContentsMargins(16, 10, 16, 10);
        bar->addWidget(text(say("Toolbar", "Панель")));
        bar->addStretch(1);
        outer->addWidget(toolbar);
        auto* body = new QHBoxLayout;
        body->setContentsMargins(16, 16, 24, 24);
        body->setSpacing(20);
        auto* sidebar = new GlassBackground(GlassZone::sidebar, GlassShape::roundedRect(12), false);
        auto* side = new QVBoxLayout(sidebar);
        side->setContentsMargins(14, 14, 14, 14);
        for (const auto& [english, russian] :
             {std::pair{"Places", "Места"}, std::pair{"Sources", "Источники"},
              std::pair{"History", "История"}, std::pair{"Passwords", "Пароли"}})
            side->addWidget(text(say(english, russian)));
        side->addStretch(1);
        sidebar->setFixedWidth(150);
        // With a window 720 wide the cards start at 16 + 150 + 20 = 186 and end at 720 - 24 = 696,
        // so each is 510 wide. The card check in renders() relies on the free 24 pixels to their
        // right.
        body->addWidget(sidebar);
        auto* cards = new QVBoxLayout;
        cards->setSpacing(24);
        for (int i = 0; i < 2; ++i) {
            auto* content = new QWidget;
            auto* inner = new QVBoxLayout(content);
            inner->setContentsMargins(18, 16, 18, 16);
            inner->addWidget(
                text(i == 0 ? say("Backup place", "Место копий") : say("Last check", "Последняя проверка")));
            inner->addWidget(text(
                say("Secondary text on a glass card", "Второстепенный текст на стеклянной карточке"), true));
            cards->addWidget(glassCard(content));
        }
        cards->addStretch(1);
        body->addLayout(cards, 1);
        outer->addLayout(body, 1);
        return aurora;
    }

    // Accent buttons on the aurora: enabled, pressed, disabled, one with keyboard focus, and one with a
    // long label in too little room.
    struct Buttons {
        // Owns all the widgets; the raw pointers below point into it and are valid as long as it
        // lives.
        std::unique_ptr<QWidget> view;
        AccentButton* pressed = nullptr;
        AccentButton* focused = nullptr;
        AccentButton* narrow = nullptr;
        QWidget* narrowHost = nullptr;
    };
    // The order in which the buttons are added matters: renders() finds them by type and takes
    // index 0 as the enabled one and index 2 as the disabled one. The button labelled as pressed
    // is an ordinary one here; the press comes from the test.
    static Buttons buttons() {
        Buttons b;
        b.view = std::make_unique<AuroraBackground>();
        auto* rows = new QVBoxLayout(b.view.get());
        rows->setContentsMargins(28, 28, 28, 28);
        rows->setSpacing(24);
        auto* row = new QHBoxLayout;
        row->setSpacing(24);
        row->addWidget(new AccentButton(say("Save", "Сохранить")));
        b.pressed = new AccentButton(say("Pressed", "Нажата"));
        row->addWidget(b.pressed);
        auto* disabled = new AccentButton(say("Disabled", "Выключена"));
        disabled->setEnabled(false);
        row->addWidget(disabled);
        row->addStretch(1);
        rows->addLayout(row);
        auto* second = new QHBoxLayout;
        second->setSpacing(24);
        b.focused = new AccentButton(say("Focused", "В фокусе"));
        second->addWidget(b.focused);
        b.narrowHost = new QWidget;
        // The fixed width is smaller than the long label needs, and the host's layout has no
        // margins, so the button has to cut its text.
        b.narrowHost->setFixedWidth(160);
        auto* host = new QHBoxLayout(b.narrowHost);
        host->setContentsMargins(0, 0, 0, 0);
        b.narrow = new AccentButton(say("Save the changes and close", "Сохранить изменения и закрыть"));
        host->addWidget(b.narrow);
        second->addWidget(b.narrowHost);
        second->addStretch(1);
        rows->addLayout(second);
        return b;
    }

    // The standard controls in the theme's palette, for their edges.
    static std::unique_ptr<QWidget> controls() {
        // The object names are how renders() finds the controls it measures. The margins and the
        // spacing of 12 leave bare window around each control, where the background pixel for the
        // contrast is taken.
        auto view = std::make_unique<QWidget>();
        view->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(view.get());
        column->setContentsMargins(24, 20, 24, 20);
        column->setSpacing(12);
        auto* unchecked = new QCheckBox(say("Unchecked", "Не отмечено"));
        unchecked->setObjectName(QStringLiteral("unchecked"));
        column->addWidget(unchecked);
        auto* checked = new QCheckBox(say("Checked", "Отмечено"));
        checked->setChecked(true);
        column->addWidget(checked);
        // Left unchosen, so the edge measured later is the ring of the empty state.
        auto* radio = new QRadioButton(say("Choice", "Вариант"));
        radio->setObjectName(QStringLiteral("radio"));
        column->addWidget(radio);
        auto* field = new QLineEdit(say("A field", "Поле"));
        field->setObjectName(QStringLiteral("field"));
        column->addWidget(field);
        auto* menu = new QComboBox;
        menu->addItem(say("A menu", "Меню"));
        column->addWidget(menu);
        column->addWidget(new QPushButton(say("A button", "Кнопка")));
        auto* segmented = new GlassSegmented;
        segmented->setOptions({say("One", "Один"), say("Two", "Два"), say("Three", "Три")});
        // The middle segment is chosen because renders() measures segmentRect(1) as the chosen
        // one.
        segmented->setCurrentIndex(1);
        // Without the alignment the control would be stretched to the width of the column.
        column->addWidget(segmented, 0, Qt::AlignLeft);
        column->addStretch(1);
        return view;
    }

    static std::unique_ptr<QWidget> settings() {
        auto form = std::make_unique<GlassLookSettings>();
        form->setAutoFillBackground(true);
        return form;
    }

private slots:
    void initTestCase() {
        // As a Russian reader's program starts: the language is set before the look is first used.
        GlassL10n::setRu(kRussian);
        GlassLook::shared().setPersist(false);
        // QImage::save() does not create folders, so the folder has to exist before the first
        // picture. A failure here keeps the test rows from running.
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("ownAccent");
        // Gives four rows: light, dark, then both again with the own accent. The row name is also
        // what selects a single variant on the command line, for example "renders:dark, own
        // accent".
        for (const bool own : {false, true})
            for (const char* theme : {"light", "dark"})
                QTest::addRow("%s%s", theme, own ? ", own accent" : "") << QString::fromLatin1(theme) << own;
    }

    // The look is set up before any widget is built, since colours and corners may be settled at
    // construction. The hue is set in every row but shows only when the own accent is on.
    void renders() {
        QFETCH(QString, theme);
        QFETCH(bool, ownAccent);
        GlassLook& look = GlassLook::shared();
        look.setTheme(theme);
        look.setCustomAccent(ownAccent);
        look.setHue(330);
        const bool dark = theme == QLatin1String("dark");
        // Goes into each file name, so rows and language runs do not overwrite one another: dark,
        // Russian, own accent gives "buttons-dark-ru-own-accent.png".
        const QString variant = theme + QLatin1String(kRussian ? "-ru" : "") +
                                (ownAccent ? QStringLiteral("-own-accent") : QString());

        // A failed check in here marks the test as failed but returns from the lambda only, so the
        // code after the call still runs.
        const auto save = [&](const QString& view, const QImage& image) {
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/%1-%2.png").arg(view, variant)));
        };

        AuroraBackground aurora;
        const QImage auroraImage = render(aurora, {720, 450});
        save(QStringLiteral("aurora"), auroraImage);
        // Coarse bounds that tell the schemes apart: a picture painted in the wrong scheme lands
        // on the other side.
        QVERIFY(dark ? meanLightness(auroraImage) < 0.25 : meanLightness(auroraImage) > 0.75);
        // The accent glow lights the top left, the second accent the top right.
        const QColor topLeft = auroraImage.pixelColor(40, 8);
        // Both points lie close to a glow's centre. With centres at (0.075, 0) and (1, 0.1) of the
        // size, 720 by 450 puts them at (54, 0) and (720, 45), some 16 and 9 pixels from the
        // points (40, 8) and (712, 40).
        const QColor topRight = auroraImage.pixelColor(712, 40);
        const QColor base = GlassPalette::tokens(GlassPalette::scheme(aurora.palette())).auroraBase;
        // The module's accent is blue; the own one at hue 330 is a pink.
        QVERIFY2(ownAccent ? topLeft.red() > topLeft.green() : topLeft.blue() > topLeft.red(),
                 qPrintable(topLeft.name()));
        // The sign of the margin turns with the scheme. On the dark base the glow must raise green
        // by more than 10; on the light base it may lower it, but by less than 10.
        QVERIFY(topRight.green() > base.green() - (dark ? -10 : 10));

        for (const int design : {1, 2}) {
            // Set before surfaces() builds the cards, because a card's corner radius is fixed when
            // it is made.
            look.setDesign(design);
            const auto view = surfaces();
            const QImage image = render(*view, {720, 450});
            save(QStringLiteral("surfaces-design%1").arg(design), image);
            // A card stands out from the aurora around it.
            const auto cards = view->findChildren<GlassBackground*>();
            // Toolbar, sidebar and two cards, in that order, so the last one is the lower card.
            // Another glass background in surfaces() would change both the count and which one is
            // last.
            QVERIFY(cards.size() == 4);
            const GlassBackground* card = cards.last();
            // For a card 510 wide the points are at x = 490 and x = 522: one to the right of the
            // left-aligned text, the other in the middle of the 24 pixel margin beside the card.
            const QPoint inside = card->mapTo(view.get(), QPoint(card->width() - 20, card->height() / 2));
            const QPoint outside = card->mapTo(view.get(), QPoint(card->width() + 12, card->height() / 2));
            const QColor in = image.pixelColor(inside);
            const QColor out = image.pixelColor(outside);
            // The dark scheme demands a strictly lighter card. In the light scheme both colours
            // are near the top of the scale, so equal lightness is accepted.
            QVERIFY2(dark ? in.lightness() > out.lightness() : in.lightness() >= out.lightness(),
                     qPrintable(in.name() + QLatin1Char(' ') + out.name()));
        }
        look.setDesign(1);

        // This window does not go through render(), because the mouse press and the focus change
        // have to happen between showing it and grabbing the picture. The loop above left design 2
        // set, so design 1 was put back first; the next row also starts from it.
        const Buttons b = buttons();
        b.view->resize(560, 190);
        b.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.view.get()));
        const auto all = b.view->findChildren<AccentButton*>();
        QCOMPARE(all.size(), 5);
        // Keyboard focus: a click gives the pressed button focus but no ring; Tab moves it on past the
        // disabled button, with the ring.
        b.view->activateWindow();
        // Focus takes effect only in an active window, so the checks below need this wait.
        QVERIFY(QTest::qWaitForWindowActive(b.view.get()));
        QTest::mousePress(b.pressed, Qt::LeftButton, {}, b.pressed->rect().center());
        QVERIFY(b.pressed->hasFocus() && !b.pressed->showsFocus());
        QTest::keyClick(b.pressed, Qt::Key_Tab);
        QVERIFY(b.focused->showsFocus());
        const QImage buttonImage = b.view->grab().toImage();
        QTest::mouseRelease(b.pressed, Qt::LeftButton, {}, b.pressed->rect().center());
        save(QStringLiteral("buttons"), buttonImage);
        // geometry() is relative to the parent. Both buttons sit directly in the view, so it
        // equals picture coordinates; the button in the narrow host would need mapTo().
        const QColor enabledMiddle = buttonImage.pixelColor(all[0]->geometry().center() + QPoint(0, -8));
        const QColor disabledMiddle = buttonImage.pixelColor(all[2]->geometry().center() + QPoint(0, -8));
        QVERIFY(enabledMiddle.hsvSaturationF() > 0.5);
        // A disabled button keeps its hues but loses most of their saturation, so the two are
        // compared by saturation rather than by lightness.
        QVERIFY(disabledMiddle.hsvSaturationF() < enabledMiddle.hsvSaturationF());
        // The ring shows on the focused button's left side and not on the one without focus.
        const auto ringPixel = [&](const AccentButton* button) {
            // Three pixels in from the left edge at half height, where the ring is drawn on a
            // focused button and the plain fill on another.
            return buttonImage.pixelColor(button->mapTo(b.view.get(), QPoint(3, button->height() / 2)));
        };
        QVERIFY2(ringPixel(b.focused).lightness() > 240 && ringPixel(all[0]).lightness() < 240,
                 qPrintable(ringPixel(b.focused).name() + QLatin1Char(' ') + ringPixel(all[0]).name()));
        // The long label fits the narrow host, cut short.
        QVERIFY(b.narrow->width() <= b.narrowHost->width());
        QVERIFY2(b.narrow->shownText().endsWith(QStringLiteral("…")), qPrintable(b.narrow->shownText()));

        const auto form = settings();
        // At least 420 wide, with the height left to the form: a hint of 300 by 250 would become
        // 420 by 250.
        const QImage formImage = render(*form, form->sizeHint().expandedTo({420, 0}));
        save(QStringLiteral("settings"), formImage);
        QVERIFY(dark ? meanLightness(formImage) < 0.4 : meanLightness(formImage) > 0.6);
        // isVisible() is true only for a widget whose window is shown, so this must come after
        // render().
        QCOMPARE(form->findChild<QWidget*>(QStringLiteral("hue"))->isVisible(), ownAccent);
        for (auto* segmented : form->findChildren<GlassSegmented*>())
            QVERIFY(!segmented->showsFocus());

        // Every control's edge stands 3:1 against the window around it.
        const auto view = controls();
        const QImage controlsImage = render(*view, {360, 360});
        save(QStringLiteral("controls"), controlsImage);
        // Turns a point of a control into a point of the picture. It may lie outside the control,
        // which is how the background beside it is reached.
        const auto at = [&](const QWidget* w, QPoint p) { return w->mapTo(view.get(), p); };
        // As the check returns from the lambda only, one weak edge does not stop the others from
        // being measured; the message gives both colours and the ratio.
        const auto edge = [&](const char* what, QPoint edgePoint, QPoint behind) {
            const double ratio = contrast(controlsImage, edgePoint, behind);
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: %2 on %3 is %4")
                                                  .arg(QLatin1String(what))
                                                  .arg(controlsImage.pixelColor(edgePoint).name())
                                                  .arg(controlsImage.pixelColor(behind).name())
                                                  .arg(ratio)));
        };
        auto* box = view->findChild<QCheckBox*>(QStringLiteral("unchecked"));
        QStyleOptionButton option;
        option.initFrom(box);
        // The style says where it draws the indicator inside the check box. Its left column at
        // half height is the border, and the point 4 pixels further left falls in the window's
        // margin.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        edge("check box", at(box, QPoint(indicator.left(), indicator.center().y())),
             at(box, QPoint(indicator.left(), indicator.center().y())) + QPoint(-4, 0));
        auto* radio = view->findChild<QRadioButton*>(QStringLiteral("radio"));
        // The same option object is filled again for the radio button, so this has to come after
        // the check box rectangle is taken.
        option.initFrom(radio);
        const QRect dot = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        // The top of the ring as Fusion lays it out.
        const QPointF centre = QPointF(dot.center()) + QPointF(1, 1);
        // An even width is first raised to the next odd one. For an indicator 14 wide at the
        // origin this gives 15 / 2 - 1 = 6.5; the integer centre 6 becomes 7 after the shift, and
        // the ring's top is floor(7 - 6.5) = row 0.
        const qreal radius = (dot.width() + (dot.width() + 1) % 2) / 2.0 - 1;
        const QPoint top(static_cast<int>(centre.x()), static_cast<int>(std::floor(centre.y() - radius)));
        edge("radio button", at(radio, top), at(radio, top + QPoint(0, -4)));
        auto* field = view->findChild<QLineEdit*>(QStringLiteral("field"));
        // The lowest pixel row of the field against a point 4 rows further down, inside the 12
        // pixel gap to the next control.
        edge("field", at(field, QPoint(field->width() / 2, field->height() - 1)),
             at(field, QPoint(field->width() / 2, field->height() + 3)));
        auto* segmented = view->findChild<GlassSegmented*>();
        const QRect chosen = segmented->segmentRect(1);
        // Row 0 is the track's edge, and the row 4 pixels above the control is bare window.
        edge("segment track", at(segmented, QPoint(chosen.center().x(), 0)),
             at(segmented, QPoint(chosen.center().x(), -4)));
        // This one is measured inside the control: row 1 is still track, and the chosen segment
        // begins at row 2.
        edge("chosen segment", at(segmented, QPoint(chosen.center().x(), 2)),
             at(segmented, QPoint(chosen.center().x(), 1)));
    }

    // Runs after the last row, also when a check has failed, and turns off the two settings that
    // the rows vary.
    void cleanupTestCase() {
        GlassLook::shared().setCustomAccent(false);
        GlassLook::shared().setTheme(QStringLiteral("system"));
    }
};

// Creates the application object that widgets need and runs the slots. The class is declared in a
// source file, so the generated moc code has to be included after it.
QTEST_MAIN(TestGlassRenders)
#include "TestGlassRenders.moc"
