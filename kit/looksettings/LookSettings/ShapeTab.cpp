/*
 * Lets the user set the corner radius, density and working indicator of the shared Look. Each
 * control writes its value straight into Look::shared(), and refresh() reads the look back into
 * the labels, sliders, segments and tiles. Density has two controls, a three-way choice and a
 * slider, which write the same value and are brought into line by refresh(). The constructor
 * leaves the percentage labels empty, so refresh() has to run before the tab shows the look's
 * values.
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/basics/Strings.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"
#include "platform/Symbols.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// In the order of the segments compact, normal, roomy. ShapeTab::refresh() maps 0.8 and 1.25 back
// to segments 0 and 2 by literal comparison, so a changed value here must be changed there too.
constexpr double kDensities[] = {0.8, 1.0, 1.25};

// One indicator style: the moving indicator (a still symbol in a snapshot) over its name.
class WorkingTile final : public QAbstractButton {
public:
    explicit WorkingTile(const LMTokens::Named& kind)
        : m_kind(kind) {
        setCursor(Qt::PointingHandCursor);
        setObjectName(kind.id);
        setAccessibleName(kind.name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(4);
        m_indicator = new LMWorking(kind.id, 22);
        // The children let the mouse through, so a press anywhere on the tile reaches the button
        // itself.
        m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_still = new QLabel;
        m_still->setFixedSize(22, 22);
        m_still->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_name = new QLabel(kind.name);
        m_name->setAlignment(Qt::AlignCenter);
        m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_indicator, 0, Qt::AlignHCenter);
        column->addWidget(m_still, 0, Qt::AlignHCenter);
        column->addWidget(m_name);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void refresh() {
        const bool snapshot = lmSnapshot(this);
        // Both widgets sit in the column but only one is visible at a time, so the name stays
        // under a single symbol.
        m_indicator->setVisible(!snapshot);
        m_still->setVisible(snapshot);
        if (snapshot)
            m_still->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("circle.dotted"), {44, 44},
                                                                 palette().color(QPalette::WindowText)))
                                   .scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        QFont f = font();
        f.setPointSizeF(10);
        f.setWeight(selected() ? QFont::Bold : QFont::Normal);
        m_name->setFont(f);
        // The label repaints itself on a new font, but the border is drawn by paintEvent() and
        // also depends on the selection.
        update();
    }

    // Asked of the look each time rather than stored, so choosing one tile deselects the others
    // once they are refreshed.
    bool selected() const { return Look::shared().working() == m_kind.id; }
    double cornerRadius() const { return Look::shared().radiusScale() * 8; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = lmIsDark(this);
        const double r = cornerRadius();
        if (selected()) {
            // The pen is centred on its path, so a 2-point line needs an inset of 1 to stay inside
            // the widget. The radius shrinks by the same inset: a scale of 1 gives r = 8 and a
            // path radius of 7, while a scale of 0 would give -1 and is held at 0.
            painter.setPen(QPen(Look::accentColor().resolve(dark), 2));
            painter.drawPath(lmRounded(QRectF(rect()).adjusted(1, 1, -1, -1), std::max(0.0, r - 1)));
        } else {
            QColor line = dark ? Qt::white : Qt::black;
            line.setAlphaF(0.12f);
            painter.setPen(QPen(line, 1));
            painter.drawPath(
                lmRounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, r - 0.5)));
        }
    }
    void showEvent(QShowEvent*) override { refresh(); }

private:
    LMTokens::Named m_kind;
    LMWorking* m_indicator;
    QLabel* m_still;
    QLabel* m_name;
};

class ShapeTab final : public LMLookTab {
public:
    explicit ShapeTab(LMLookSettings& view)
        : LMLookTab(view) {
        m_radiusLabel = new QLabel;
        m_radius = new LMLookSlider(0, LMTokens::tune::radiusMax);
        // Only the look changes here; the label's percentage follows at the next refresh().
        connect(m_radius, &LMLookSlider::moved, this, [](double v) { Look::shared().setRadiusScale(v); });
        add(row(m_radiusLabel, m_radius));

        m_choice =
            new LMSegmented({LM::t(QStringLiteral("look.compact")), LM::t(QStringLiteral("look.normal")),
                             LM::t(QStringLiteral("look.roomy"))});
        m_choice->setObjectName(QStringLiteral("density"));
        // The clamp keeps the table access in range: an index of -1 reads entry 0.
        connect(m_choice, &LMSegmented::activated, this,
                [](int i) { Look::shared().setDensity(kDensities[std::clamp(i, 0, 2)]); });
        add(row(new QLabel(LM::t(QStringLiteral("look.density"))), m_choice));

        m_densityLabel = new QLabel;
        m_density = new LMLookSlider(LMTokens::tune::densityMin, LMTokens::tune::densityMax);
        connect(m_density, &LMLookSlider::moved, this, [](double v) { Look::shared().setDensity(v); });
        add(row(m_densityLabel, m_density));

        m_heading = lmCaption(LM::t(QStringLiteral("look.working")), true);
        add(m_heading);
        // No fixed column count: as many tiles per row as fit at 58 each.
        m_grid = new LMTileGrid(0, 58, 8);
        for (const LMTokens::Named& kind : LMTokens::working()) {
            auto* tile = new WorkingTile(kind);
            // The id is copied into the handler, which outlives the loop's reference.
            connect(tile, &QAbstractButton::clicked, this, [id = kind.id] { Look::shared().setWorking(id); });
            m_grid->addTile(tile);
        }
        add(m_grid);
    }

    void refresh() override {
        const Look& look = Look::shared();
        m_radiusLabel->setText(LMLookForm::percentLabel(QStringLiteral("look.radius"), look.radiusScale()));
        m_radius->setReal(look.radiusScale());
        const double choice = LMLookForm::densityChoice(look.density());
        // Whatever is neither 0.8 nor 1.25 selects the middle segment.
        m_choice->setCurrentIndex(choice == 0.8 ? 0 : choice == 1.25 ? 2 : 1);
        m_densityLabel->setText(LMLookForm::percentLabel(QStringLiteral("look.density"), look.density()));
        m_density->setReal(look.density());
        lmColour(m_heading, Look::dimColor().resolve(lmIsDark(this)));
        // The unchecked cast below holds because the constructor puts nothing but WorkingTile into
        // this grid.
        for (QWidget* tile : m_grid->tiles())
            static_cast<WorkingTile*>(tile)->refresh();
    }

private:
    QLabel* m_radiusLabel;
    LMLookSlider* m_radius;
    LMSegmented* m_choice;
    QLabel* m_densityLabel;
    LMLookSlider* m_density;
    QLabel* m_heading;
    LMTileGrid* m_grid;
};

} // namespace

LMLookTab* lmShapeTab(LMLookSettings& view) {
    return new ShapeTab(view);
}
