/*
 * Builds the colour tab, from the style swatches down to the light and dark switch. Each control
 * writes its value straight to Look::shared(), and refresh() brings the look's values back into
 * the controls, so the tab holds widgets but no look values. The three own colours share one table
 * of member pointers, which the constructor fills and refresh() walks. The contrast sentence is
 * worked out by a static method, so that another tab can show it too.
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/basics/Strings.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"
#include "kit/looksettings/LookGear.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>

namespace {

QColor faded(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// The hue slider over a band of the seven hue colours.
class HueSlider final : public QWidget {
public:
    HueSlider()
        : slider(new LMLookSlider(0, 1, this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slider);
        // The slider lies over this widget, so its own track must be hidden for the painted band
        // to show.
        slider->setTrackHidden(true);
    }
    LMLookSlider* slider;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF band(8, height() / 2.0 - 2, width() - 16, 4);
        QLinearGradient g(band.topLeft(), band.topRight());
        // Seven colours make six steps, so the stops run 0, 1/6 and so on up to exactly 1. Qt
        // ignores a stop beyond 1, so a longer list would lose its last colours.
        const QList<QColor> hues = LMLookForm::hueColours();
        for (int i = 0; i < hues.size(); ++i)
            g.setColorAt(i / 6.0, hues.at(i));
        painter.setPen(Qt::NoPen);
        painter.setBrush(g);
        painter.drawRoundedRect(band, 2, 2);
    }
};

// Shows a colour; a click asks for another.
class ColourWell final : public QAbstractButton {
public:
    ColourWell() {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, 24);
    }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(faded(lmIsDark(this) ? Qt::white : Qt::black, 0.25), 1));
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
};

// One own colour of the look with its two widgets. The getter and setter work with an optional:
// without a value the look has no colour of its own there, and the row shows the palette's
// fallback member.
struct OwnRow {
    const char* key;
    std::optional<QString> (Look::*get)() const;
    void (Look::*set)(const std::optional<QString>&);
    LMRGB LMPalette::*fallback;
    ColourWell* well = nullptr;
    LMButton* off = nullptr;
};

class ColorTab final : public LMLookTab {
public:
    explicit ColorTab(LMLookSettings& view)
        : LMLookTab(view) {
        m_header = lmCaption(LM::t(QStringLiteral("look.accent")), true);
        add(m_header);
        m_grid = new LMTileGrid(0, 58, 8);
        for (const QString& id : LMLookForm::styleIds()) {
            // The height follows what paintSwatch() draws: the 26 high swatch, the gap of 4 and
            // about 16 for the name.
            auto* tile =
                new LMTile(26 + 4 + 16, [id](QPainter& painter, const QRectF& r, const LMTile& self) {
                    paintSwatch(painter, r, id, self);
                });
            tile->setAccessibleName(LMLookForm::styleName(id));
            tile->setObjectName(id);
            connect(tile, &QAbstractButton::clicked, this, [id] { Look::shared().setStyle(id); });
            m_grid->addTile(tile);
        }
        add(m_grid);

        m_hue = new HueSlider;
        connect(m_hue->slider, &LMLookSlider::moved, this, [](double v) { Look::shared().setHue(v); });
        m_hueRow = row(new QLabel(LM::t(QStringLiteral("look.hue"))), m_hue);
        add(m_hueRow);

        m_rows = {OwnRow{"look.own.accent", &Look::ownAccent, &Look::setOwnAccent, &LMPalette::accent},
                  OwnRow{"look.own.bg", &Look::ownBg, &Look::setOwnBg, &LMPalette::bg},
                  OwnRow{"look.own.ink", &Look::ownInk, &Look::setOwnInk, &LMPalette::text}};
        // By reference, because the widgets made here are stored in the row for refresh() to find.
        for (OwnRow& own : m_rows) {
            auto* control = new QWidget;
            auto* line = new QHBoxLayout(control);
            line->setContentsMargins(0, 0, 0, 0);
            own.well = new ColourWell;
            own.well->setAccessibleName(LM::t(QLatin1String(own.key)));
            own.off = new LMButton(LM::t(QStringLiteral("look.own.off")), lmSecondary());
            line->addWidget(own.well);
            line->addWidget(own.off);
            line->addStretch(1);
            const auto set = own.set;
            connect(own.well, &QAbstractButton::clicked, this, [this, set, well = own.well] {
                const QColor start = well->colour;
                QColor picked;
                {
                    // The guard lives only in this block, so a popup that it put aside is on show
                    // again before the look is changed.
                    const LMPanelAside aside(this);
                    picked = QColorDialog::getColor(start, this, QString());
                }
                // A cancelled dialog returns an invalid colour, and the look stays as it is.
                if (!picked.isValid()) return;
                // The dialog's answer is the person's act, though the toolkit's event has passed.
                const LMCurrentEvent::Acting acting;
                (Look::shared().*set)(LMLookForm::colourText(picked));
            });
            connect(own.off, &QAbstractButton::clicked, this, [set] { (Look::shared().*set)(std::nullopt); });
            add(row(new QLabel(LM::t(QLatin1String(own.key))), control));
        }

        m_contrast = lmCaption(QString());
        add(m_contrast);

        m_glassLabel = new QLabel;
        m_glass = new LMLookSlider(0, 0.9);
        connect(m_glass, &LMLookSlider::moved, this, [](double v) { Look::shared().setGlass(v); });
        add(row(m_glassLabel, m_glass));
        m_tintLabel = new QLabel;
        m_tint = new LMLookSlider(0, 0.5);
        connect(m_tint, &LMLookSlider::moved, this, [](double v) { Look::shared().setTint(v); });
        add(row(m_tintLabel, m_tint));

        m_theme = new LMSegmented({LM::t(QStringLiteral("look.system")), LM::t(QStringLiteral("look.light")),
                                   LM::t(QStringLiteral("look.dark")), LM::t(QStringLiteral("look.auto"))});
        connect(m_theme, &LMSegmented::activated, this,
                [](int i) { Look::shared().setTheme(themes().value(i)); });
        add(row(new QLabel(LM::t(QStringLiteral("look.theme"))), m_theme));
    }

    // In the order of the segment labels, since the index is turned into an id and back: the third
    // segment stores "dark", and "dark" selects index 2. A new theme needs its label and its id at
    // the same place.
    static const QStringList& themes() {
        static const QStringList ids{QStringLiteral("system"), QStringLiteral("light"),
                                     QStringLiteral("dark"), QStringLiteral("auto")};
        return ids;
    }

    void refresh() override {
        const Look& look = Look::shared();
        const bool dark = lmIsDark(this);
        lmColour(m_header, Look::dimColor().resolve(dark));
        // The row is for the custom style alone; the slider is set all the same, so it is right as
        // soon as the row appears.
        m_hueRow->setVisible(look.style() == QLatin1String("custom"));
        m_hue->slider->setReal(look.hue());
        const LMPalette scheme = LMPaletteBox::shared().palette(dark);
        for (const OwnRow& own : m_rows) {
            const std::optional<QString> value = (look.*own.get)();
            own.well->colour = LMRGB(value.value_or((scheme.*own.fallback).hex())).color();
            // The colour is a plain field, so setting it repaints nothing by itself.
            own.well->update();
            own.off->setVisible(value.has_value());
        }
        m_contrast->setText(contrastText(*this));
        lmColour(m_contrast, Look::dimColor().resolve(dark));
        m_glassLabel->setText(LMLookForm::glassLabel(look.glass()));
        m_glass->setReal(look.glass());
        m_tintLabel->setText(LMLookForm::tintLabel(look.tint()));
        m_tint->setReal(look.tint());
        m_theme->setCurrentIndex(static_cast<int>(themes().indexOf(look.theme())));
        // The swatches read the style and the hue while painting, so they must be repainted to
        // show a new choice.
        for (QWidget* tile : m_grid->tiles())
            tile->update();
    }

    static QString contrastText(const QWidget& tab) {
        const Look& look = Look::shared();
        const QString shown = look.shownTheme();
        // The theme on show decides, not the widget: with "light" shown on a dark tab the light
        // palette is measured. Only "system" asks the widget.
        const bool dark =
            shown == QLatin1String("dark") || (shown == QLatin1String("system") && lmIsDark(&tab));
        return LMLookForm::contrastLine(LMPaletteBox::shared().palette(dark), look.ownInk(), look.ownBg());
    }

private:
    static void paintSwatch(QPainter& painter, const QRectF& r, const QString& id, const LMTile& self) {
        const Look& look = Look::shared();
        const bool selected = look.style() == id;
        const QColor primary = lmIsDark(&self) ? Qt::white : Qt::black;
        const QRectF swatch(r.left() + 1, r.top() + 1, r.width() - 2, 26);
        const QPainterPath shape = lmRounded(swatch, 8);
        if (id == QLatin1String("custom")) {
            QConicalGradient g(swatch.center(), 0);
            // The stops are turned round: colour 0 sits at position 1, colour 1 at 5/6 and colour
            // 6 at 0, which is the same direction as 1.
            const QList<QColor> hues = LMLookForm::hueColours();
            // Qt's angles run counter-clockwise on screen; the hue circle runs clockwise.
            for (int i = 0; i < hues.size(); ++i)
                g.setColorAt(1 - i / 6.0, hues.at(i));
            painter.fillPath(shape, g);
        } else {
            const auto [a, b] = Look::pair(id, look.hue());
            QLinearGradient g(swatch.topLeft(), swatch.bottomRight());
            g.setColorAt(0, a);
            g.setColorAt(1, b);
            painter.fillPath(shape, g);
        }
        painter.setBrush(Qt::NoBrush);
        // A pen paints half its width on each side of the path, so the path goes in by half the
        // pen: 1 for the 2 wide line, 0.5 for the 1 wide one. The corner radius shrinks by as
        // much, from 8 to 7 or 7.5.
        if (selected) {
            painter.setPen(QPen(primary, 2));
            painter.drawPath(lmRounded(swatch.adjusted(1, 1, -1, -1), 7));
        } else {
            painter.setPen(QPen(faded(primary, 0.1), 1));
            painter.drawPath(lmRounded(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
        }
        QFont f = self.font();
        f.setPointSizeF(10);
        f.setWeight(selected ? QFont::Bold : QFont::Normal);
        painter.setFont(f);
        painter.setPen(self.palette().color(QPalette::WindowText));
        // In a tile 46 high the swatch ends at 27, so the name starts at 31 and has 15 left.
        const QRectF caption(r.left(), swatch.bottom() + 4, r.width(), r.bottom() - swatch.bottom() - 4);
        painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetricsF(f).elidedText(LMLookForm::styleName(id), Qt::ElideRight, r.width()));
    }

    QLabel* m_header;
    LMTileGrid* m_grid;
    HueSlider* m_hue;
    QWidget* m_hueRow;
    QList<OwnRow> m_rows;
    QLabel* m_contrast;
    QLabel* m_glassLabel;
    LMLookSlider* m_glass;
    QLabel* m_tintLabel;
    LMLookSlider* m_tint;
    LMSegmented* m_theme;
};

} // namespace

LMLookTab* lmColorTab(LMLookSettings& view) {
    return new ColorTab(view);
}

// The tab's class is local to this file, so other tabs reach its contrast text through this
// function.
QString lmContrastText(const QWidget& tab) {
    return ColorTab::contrastText(tab);
}
