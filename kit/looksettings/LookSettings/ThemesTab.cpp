/*
 * Shows the sets of presets as a row of chips and the presets of the current set as painted tiles.
 * refresh() compares the look's sets and the current set with what it last built, rebuilds only
 * the part that differs, then updates selection and heights in place. Clicking a chip stores its
 * id in the view and refreshes the view, which leads to other tiles; clicking a tile applies its
 * preset to the shared Look and publishes it.
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>

namespace {

// Scales the colour's own alpha instead of replacing it: alpha 0.5 at opacity 0.5 becomes 0.25.
// Opacity above 1 leaves the colour as it is.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// A set chip: the set's name on a capsule, filled with the accent gradient when chosen.
class SetChip final : public QAbstractButton {
public:
    explicit SetChip(const QString& name) {
        setText(name);
        setCursor(Qt::PointingHandCursor);
    }
    // Set from outside by ThemesTab::refresh(), which must call update() afterwards for the chip
    // to repaint.
    bool selected = false;

    QSize sizeHint() const override {
        QFont f = font();
        f.setPointSizeF(12);
        // Measured in the heavier weight even when not selected, so a chip keeps its width and the
        // row does not shift as the selection moves.
        f.setWeight(QFont::DemiBold);
        const QFontMetrics m(f);
        return {m.horizontalAdvance(text()) + 20, m.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const bool dark = lmIsDark(this);
        const QColor primary = dark ? Qt::white : Qt::black;
        painter.setPen(Qt::NoPen);
        if (selected) {
            QLinearGradient g(r.topLeft(), r.bottomRight());
            g.setColorAt(0, Look::fillColor().resolve(dark));
            g.setColorAt(1, Look::fill2Color().resolve(dark));
            painter.setBrush(g);
        } else {
            painter.setBrush(faded(primary, 0.07));
        }
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        QFont f = font();
        f.setPointSizeF(12);
        f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        painter.setFont(f);
        painter.setPen(selected ? QColor(Qt::white) : primary);
        painter.drawText(r, Qt::AlignCenter, text());
    }
};

class ThemesTab final : public LMLookTab {
public:
    explicit ThemesTab(LMLookSettings& view)
        : LMLookTab(view)
        , m_chips(new QWidget)
        , m_grid(new LMTileGrid(3, 10, 10)) {
        auto* scroller = new QScrollArea;
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the chip row grow to the viewport's width, so the stretch at its end can hold the
        // chips to the left.
        scroller->setWidgetResizable(true);
        scroller->viewport()->setAutoFillBackground(false);
        m_chips->setAutoFillBackground(false);
        auto* line = new QHBoxLayout(m_chips);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        scroller->setWidget(m_chips);
        add(scroller);
        add(m_grid);
        // Must come before the height is fixed: the chips are only built here, and an empty row
        // would report no height for them.
        refresh();
        scroller->setFixedHeight(m_chips->sizeHint().height());
    }

    void refresh() override {
        const Look& look = Look::shared();
        // Sets come and go with the host's extra sets and the app's own presets.
        if (const QList<LMSkinSet> sets = look.sets(); sets != m_sets) buildChips(sets);
        const LMSkinSet current = LMLookForm::currentSet(look, m_view.setID);
        // The id alone is not enough, as a set can keep its id while its presets change.
        if (current.id != m_shownSet || current.presets != m_presets) buildTiles(current);
        for (SetChip* chip : m_chipList) {
            chip->selected = chip->objectName() == current.id;
            chip->update();
        }
        for (QWidget* tile : m_grid->tiles()) {
            auto* t = static_cast<LMTile*>(tile);
            // The index stored by buildTiles() leads back to the tile's preset. Heights are set
            // again because they depend on the current look as well as on the preset.
            const int i = t->property("preset").toInt();
            if (i < m_presets.size())
                t->setTileHeight(LMLookForm::presetTile(look, m_presets.at(i), lmIsDark(this)).height);
            t->update();
        }
    }

private:
    void buildChips(const QList<LMSkinSet>& sets) {
        m_sets = sets;
        auto* line = static_cast<QHBoxLayout*>(m_chips->layout());
        LMLayout::clear(line);
        // Emptied along with the layout, so that refresh() only walks the chips of the new row.
        m_chipList.clear();
        for (const LMSkinSet& set : sets) {
            auto* chip = new SetChip(set.name);
            chip->setObjectName(set.id);
            connect(chip, &QAbstractButton::clicked, this, [this, id = set.id] {
                m_view.setID = id;
                m_view.refresh();
            });
            line->addWidget(chip);
            m_chipList.append(chip);
        }
        line->addStretch(1);
    }

    void buildTiles(const LMSkinSet& current) {
        // Id and presets are both recorded, as refresh() compares both to decide whether to
        // rebuild.
        m_shownSet = current.id;
        m_grid->clear();
        m_presets = current.presets;
        for (int i = 0; i < m_presets.size(); ++i) {
            const LMPreset p = m_presets.at(i);
            // This height is provisional; refresh() replaces it right after building. The preset
            // is captured by value, so painting and clicking do not depend on m_presets.
            auto* tile = new LMTile(LMLookForm::tileHeight(p.density),
                                    [p](QPainter& painter, const QRectF& r, const LMTile& self) {
                                        paintPreset(painter, r, p, lmIsDark(&self));
                                    });
            tile->setProperty("preset", i);
            tile->setAccessibleName(p.name);
            connect(tile, &QAbstractButton::clicked, this, [p] {
                Look::shared().use(p);
                Look::shared().publishEnvironment();
            });
            m_grid->addTile(tile);
        }
    }

    // Paints in layers, each over the last: picture, colour wash, background veil, optional tint,
    // name with check mark, and finally the border.
    static void paintPreset(QPainter& painter, const QRectF& r, const LMPreset& p, bool schemeDark) {
        const LMLookForm::PresetTile t = LMLookForm::presetTile(Look::shared(), p, schemeDark);
        const QRectF box(r.left(), r.top(), r.width(), t.height);
        const QPainterPath shape = lmRounded(box, t.radius);
        painter.save();
        painter.setClipPath(shape);
        if (t.picture) {
            // Needs p.image to hold a value whenever t.picture is true.
            const QImage thumb = lmThumbnail(*p.image);
            if (!thumb.isNull()) {
                // Covers the box without distortion and lets the clip cut the overhang. A 240 by
                // 120 thumbnail in a 100 by 60 box becomes 120 by 60, centred with 10 cut off on
                // either side.
                const QSizeF fill = QSizeF(thumb.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
                painter.drawImage(QRectF(box.center() - QPointF(fill.width() / 2, fill.height() / 2), fill),
                                  thumb);
            }
        }
        QLinearGradient wash(box.topLeft(), box.bottomRight());
        wash.setColorAt(0, faded(t.first, 0.55));
        wash.setColorAt(1, faded(t.second, 0.35));
        painter.fillRect(box, wash);
        // The veil thickens with the scrim: 0 gives an opacity of 0.45, and 0.4 gives 0.65.
        painter.fillRect(box, faded(t.palette.bg.color(), t.palette.scrim * 0.5 + 0.45));
        if (t.palette.tintOn > 0) {
            QLinearGradient tint(box.topLeft(), box.bottomRight());
            tint.setColorAt(0, faded(t.first, t.palette.tintOn * 0.8));
            tint.setColorAt(1, faded(t.second, t.palette.tintOn * 0.8));
            painter.fillRect(box, tint);
        }
        QFont f = painter.font();
        f.setPointSizeF(t.fontSize);
        f.setWeight(t.bold ? QFont::Bold : QFont::DemiBold);
        QString name = p.name;
        // Keeps 8 points free in total, plus 13 for the check mark: its 9-point width and the
        // 4-point gap before it. A box 100 wide leaves 92, or 79 when selected.
        const double room = box.width() - 8 - (t.selected ? 13 : 0);
        // Scaled down to at most 0.6 of its size before it is cut.
        for (double scale = 1; scale >= 0.6; scale -= 0.1) {
            f.setPointSizeF(t.fontSize * scale);
            if (QFontMetricsF(f).horizontalAdvance(name) <= room) break;
        }
        // The font is now at the first size that fitted, or at the smallest one tried. A name that
        // fits comes back unchanged.
        name = QFontMetricsF(f).elidedText(name, Qt::ElideRight, room);
        painter.setFont(f);
        painter.setPen(t.text);
        const double textWidth = QFontMetricsF(f).horizontalAdvance(name);
        const double whole = textWidth + (t.selected ? 13 : 0);
        // Name and check mark are centred as one group: a selected name 40 wide makes 53, so it
        // starts 26.5 left of the centre.
        const double x = box.center().x() - whole / 2;
        painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         name);
        if (t.selected)
            painter.drawImage(QRectF(x + textWidth + 4, box.center().y() - 4.5, 9, 9),
                              Symbols::image(QStringLiteral("checkmark"), QSize(18, 18), t.text));
        // Ends the clip before the border is drawn, so the border's smoothed edge is not cut by
        // it.
        painter.restore();
        painter.setBrush(Qt::NoBrush);
        if (t.selected) {
            QLinearGradient edge(box.topLeft(), box.topRight());
            edge.setColorAt(0, t.first);
            edge.setColorAt(1, t.second);
            painter.setPen(QPen(QBrush(edge), 2));
            painter.drawPath(lmRounded(box.adjusted(1, 1, -1, -1), std::max(0.0, t.radius - 1)));
        } else {
            // A 1-point pen needs an inset of 0.5 to stay inside the box, against 1 for the
            // 2-point line of a selected tile.
            painter.setPen(QPen(faded(schemeDark ? Qt::white : Qt::black, t.borderOpacity), 1));
            painter.drawPath(lmRounded(box.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, t.radius - 0.5)));
        }
    }

    QWidget* m_chips;
    QList<LMSkinSet> m_sets;
    QList<SetChip*> m_chipList;
    LMTileGrid* m_grid;
    QList<LMPreset> m_presets;
    QString m_shownSet;
};

} // namespace

// The tab comes back already filled, since its constructor runs refresh().
LMLookTab* lmThemesTab(LMLookSettings& view) {
    return new ThemesTab(view);
}
