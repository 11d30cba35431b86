/*
 * Builds the image tab: picture tiles, a file button, a prompt with its generate button and the
 * sliders for the chosen picture. The list of names, the prompt, the busy flag and the last
 * problem live in the LMLookSettings view, so they outlast this tab, which setTab() makes anew
 * each time. The choice of picture and the slider values live in Look::shared(). refresh() shows
 * both sources and builds new tiles when the names have changed or there are no tiles yet.
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/basics/Strings.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace {

QColor faded(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

class ImageTab final : public LMLookTab {
public:
    explicit ImageTab(LMLookSettings& view)
        : LMLookTab(view) {
        // Three columns whatever the width; the 10 only serves as the grid's minimum width.
        m_grid = new LMTileGrid(3, 10, 8);
        add(m_grid);

        auto* pick = new QWidget;
        auto* pickLine = new QHBoxLayout(pick);
        pickLine->setContentsMargins(0, 0, 0, 0);
        auto* pickButton = new LMButton(LM::t(QStringLiteral("look.image.pick")), lmSecondary());
        pickButton->setObjectName(QStringLiteral("pick"));
        connect(pickButton, &QAbstractButton::clicked, this, [this] { m_view.pickFile(); });
        pickLine->addWidget(pickButton);
        pickLine->addStretch(1);
        add(pick);

        auto* gen = new QWidget;
        auto* genLine = new QHBoxLayout(gen);
        genLine->setContentsMargins(0, 0, 0, 0);
        // Filled before textChanged is connected, so bringing back the stored prompt causes no
        // refresh.
        m_prompt = new QLineEdit(m_view.prompt);
        m_prompt->setObjectName(QStringLiteral("prompt"));
        m_prompt->setPlaceholderText(LM::t(QStringLiteral("look.image.prompt")));
        // The whole view is refreshed at each keystroke because the generate button depends on the
        // prompt. The tab's refresh() doesn't write to this field, so the cursor stays put.
        connect(m_prompt, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_view.prompt = text;
            m_view.refresh();
        });
        m_generate = new LMButton(QString(), lmPrimary());
        m_generate->setObjectName(QStringLiteral("generate"));
        connect(m_generate, &QAbstractButton::clicked, this, [this] { m_view.generate(); });
        genLine->addWidget(m_prompt, 1);
        genLine->addWidget(m_generate);
        add(gen);

        m_problem = lmCaption(QString());
        m_problem->setObjectName(QStringLiteral("problem"));
        add(m_problem);

        m_blurLabel = new QLabel;
        m_blur = new LMLookSlider(0, 30);
        connect(m_blur, &LMLookSlider::moved, this, [](double v) { Look::shared().setImageBlur(v); });
        m_blurRow = row(m_blurLabel, m_blur);
        add(m_blurRow);
        m_veilLabel = new QLabel;
        m_veil = new LMLookSlider(0, 1);
        connect(m_veil, &LMLookSlider::moved, this, [](double v) { Look::shared().setImageVeil(v); });
        m_veilRow = row(m_veilLabel, m_veil);
        add(m_veilRow);
        m_glassLabel = new QLabel;
        m_glass = new LMLookSlider(0, 0.9);
        // Writes the same value as the glass slider of the colour tab.
        connect(m_glass, &LMLookSlider::moved, this, [](double v) { Look::shared().setGlass(v); });
        m_glassRow = row(m_glassLabel, m_glass);
        add(m_glassRow);
        m_contrast = lmCaption(QString());
        add(m_contrast);

        m_note = lmCaption(LM::t(QStringLiteral("look.image.note")));
        add(m_note);
    }

    void refresh() override {
        const Look& look = Look::shared();
        const bool dark = lmIsDark(this);
        // With no pictures at all the two lists are equal from the start, yet the tile for no
        // picture is still needed; hence the second test.
        if (m_shownNames != m_view.names || m_grid->tiles().isEmpty()) build();
        for (QWidget* tile : m_grid->tiles())
            tile->update();
        m_generate->setText(
            LM::t(m_view.busy ? QStringLiteral("look.image.wait") : QStringLiteral("look.image.gen")));
        m_generate->setEnabled(LMLookForm::generateEnabled(m_view.busy, m_view.prompt));
        m_problem->setVisible(m_view.problem.has_value());
        m_problem->setText(m_view.problem.value_or(QString()));
        lmColour(m_problem, LMTokens::status::bad().resolve(dark));
        const bool picture = look.image().has_value();
        // The list needs one element type, and m_contrast is a QLabel, hence the cast.
        for (QWidget* w : {m_blurRow, m_veilRow, m_glassRow, static_cast<QWidget*>(m_contrast)})
            w->setVisible(picture);
        m_blurLabel->setText(LMLookForm::blurLabel(look.imageBlur()));
        m_blur->setReal(look.imageBlur());
        m_veilLabel->setText(LMLookForm::veilLabel(look.imageVeil()));
        m_veil->setReal(look.imageVeil());
        m_glassLabel->setText(LMLookForm::glassLabel(look.glass()));
        m_glass->setReal(look.glass());
        m_contrast->setText(lmContrastText(*this));
        lmColour(m_contrast, Look::dimColor().resolve(dark));
        lmColour(m_note, Look::dimColor().resolve(dark));
    }

private:
    void build() {
        m_shownNames = m_view.names;
        m_grid->clear();
        // The empty entry comes first and stands for no picture: the names a and b give three
        // tiles.
        QList<std::optional<QString>> entries{std::nullopt};
        for (const QString& name : m_view.names)
            entries.append(name);
        for (const std::optional<QString>& name : entries) {
            auto* tile = new LMTile(56, [name](QPainter& painter, const QRectF& r, const LMTile& self) {
                paintPicture(painter, r, name, self);
            });
            tile->setObjectName(name.value_or(QStringLiteral("none")));
            // The name is captured by value, since the handler outlives this loop. Publishing is
            // left to LMLookSettings::lookChanged().
            connect(tile, &QAbstractButton::clicked, this, [name] {
                Look& look = Look::shared();
                look.setImage(name);
                // A value comes back only when the choice calls for another veil; otherwise the
                // present setting is kept.
                if (const std::optional<double> veil = LMLookForm::veilAfterChoosing(name, look.imageVeil()))
                    look.setImageVeil(*veil);
            });
            m_grid->addTile(tile);
        }
    }

    static void paintPicture(QPainter& painter, const QRectF& r, const std::optional<QString>& name,
                             const LMTile& self) {
        const Look& look = Look::shared();
        const bool dark = lmIsDark(&self);
        // Two empty optionals are equal, so the tile for no picture is marked when the look has
        // none.
        const bool selected = look.image() == name;
        const double radius = 9 * look.radiusScale();
        const QPainterPath shape = lmRounded(r, radius);
        // The clip is for the picture alone; restore() lifts it before the outline is drawn.
        painter.save();
        painter.setClipPath(shape);
        const QImage thumb = name ? lmThumbnail(*name) : QImage();
        // A picture that gives no thumbnail is painted like the tile for no picture.
        if (!thumb.isNull()) {
            // The thumbnail covers the tile and the clip cuts the rest: 240 × 160 in a tile of 100
            // × 56 is drawn at 100 × 66.7, with about 5.3 lost above and below.
            const QSizeF fill = QSizeF(thumb.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF(r.center() - QPointF(fill.width() / 2, fill.height() / 2), fill), thumb);
        } else {
            painter.fillRect(r, Look::raisedColor().resolve(dark));
            QFont f = self.font();
            f.setPointSizeF(10);
            painter.setFont(f);
            painter.setPen(Look::textColor().resolve(dark));
            painter.drawText(r.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                             LM::t(QStringLiteral("look.image.none")));
        }
        painter.restore();
        painter.setBrush(Qt::NoBrush);
        // Both outlines go in by half their pen, so they stay within the tile. With a radius scale
        // of 0 the reduced radius would be negative, hence the max.
        if (selected) {
            painter.setPen(QPen(Look::accentColor().resolve(dark), 2.5));
            painter.drawPath(lmRounded(r.adjusted(1.25, 1.25, -1.25, -1.25), std::max(0.0, radius - 1.25)));
        } else {
            painter.setPen(QPen(faded(dark ? Qt::white : Qt::black, 0.12), 1));
            painter.drawPath(lmRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5)));
        }
    }

    LMTileGrid* m_grid;
    // The names the present tiles were built from.
    QStringList m_shownNames;
    QLineEdit* m_prompt;
    LMButton* m_generate;
    QLabel* m_problem;
    QLabel* m_blurLabel;
    LMLookSlider* m_blur;
    QWidget* m_blurRow;
    QLabel* m_veilLabel;
    LMLookSlider* m_veil;
    QWidget* m_veilRow;
    QLabel* m_glassLabel;
    LMLookSlider* m_glass;
    QWidget* m_glassRow;
    QLabel* m_contrast;
    QLabel* m_note;
};

} // namespace

LMLookTab* lmImageTab(LMLookSettings& view) {
    return new ImageTab(view);
}
