/*
 * Builds a centred column of icon tile, labels and an optional facts panel, then keeps its fonts
 * and colours in step with the look. The constructor fixes texts and layout once; refresh() sets
 * only what depends on the look or the palette, and runs again on a look change or a palette
 * change. The tile resolves its gradient while painting, so it needs a repaint rather than new
 * values.
 */
#include "kit/hub/About.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kTile = 84;
constexpr double kTileRadius = 22;
constexpr int kSpacing = 12;
constexpr double kTextWidth = 420;
constexpr double kCaption2 = 10;

// The icon on a gradient from the look's fill to its second fill, resolved at every paint.
class Tile final : public QWidget {
public:
    Tile(std::optional<QImage> icon, QWidget* parent)
        : QWidget(parent)
        , m_icon(std::move(icon)) {
        setObjectName(QStringLiteral("aboutTile"));
        setFixedSize(kTile, kTile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool dark = lmIsDark(this);
        const QRectF r(rect());
        const QPainterPath shape = lmRounded(r, kTileRadius);
        QLinearGradient fill(r.topLeft(), r.bottomRight());
        fill.setColorAt(0, Look::fillColor().resolve(dark));
        fill.setColorAt(1, Look::fill2Color().resolve(dark));
        painter.fillPath(shape, fill);
        // Without a usable icon the gradient alone is the tile.
        if (!m_icon || m_icon->isNull()) return;
        painter.setClipPath(shape);
        // Fits the whole icon inside the tile and centres it: a 200×100 image becomes 84×42, drawn
        // from (0, 21), with the gradient visible above and below. The clip set before this keeps
        // square icon corners inside the rounded shape.
        const QSizeF fit = QSizeF(m_icon->size()).scaled(r.size(), Qt::KeepAspectRatio);
        const QRectF target(r.center() - QPointF(fit.width() / 2, fit.height() / 2), fit);
        painter.drawImage(target, *m_icon);
    }

private:
    std::optional<QImage> m_icon;
};

QLabel* plain(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    // Names, versions and facts come from the app: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Changes only the text colour and leaves the label's other palette roles as they are. A colour
// set this way no longer follows the parent's palette, which is why refresh() has to set it again
// after a light or dark switch. The label's palette changes, not the view's, so this doesn't loop
// back through changeEvent().
void colour(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

} // namespace

LMAboutView::LMAboutView(const QString& name, const QString& version, const std::optional<QImage>& icon,
                         const QString& text, const QStringList& lines, QWidget* parent)
    : QWidget(parent)
    , m_tile(new Tile(icon, this))
    , m_name(plain(name, "aboutName"))
    , m_version(plain(LM::t(QStringLiteral("about.version")) + QLatin1Char(' ') + version, "aboutVersion"))
    , m_text(plain(text, "aboutText"))
    , m_velta(plain(LM::t(QStringLiteral("about.velta")), "aboutVelta")) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(kSpacing);

    auto* shadow = new QGraphicsDropShadowEffect(m_tile);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 6);
    // The widget takes ownership of the effect. refresh() casts the tile's effect to this class
    // without a check, so another effect type here would break that cast.
    m_tile->setGraphicsEffect(shadow);
    column->addWidget(m_tile, 0, Qt::AlignHCenter);

    column->addWidget(m_name, 0, Qt::AlignHCenter);
    column->addWidget(m_version, 0, Qt::AlignHCenter);
    // As wide as there is room for, up to 420 points, centred: a label placed by alignment alone
    // would take its size hint and cut a long text short.
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_text->setMaximumWidth(static_cast<int>(kTextWidth));
    m_text->setSizePolicy(LMLayout::wrapping(QSizePolicy::Expanding, QSizePolicy::Preferred));
    // The label alone has a stretch factor, so it grows first; once it reaches its maximum the two
    // spacers share the rest. In a 600 wide row the text gets 420 and each side 90.
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(m_text, 1);
    centred->addStretch(0);
    column->addLayout(centred);

    // With no facts the panel is never created and m_facts stays null, so the column shows no
    // empty box.
    if (!lines.isEmpty()) {
        m_facts = new LMPanelFill(14);
        m_facts->setObjectName(QStringLiteral("aboutFacts"));
        auto* facts = new QVBoxLayout(m_facts);
        facts->setContentsMargins(12, 12, 12, 12);
        facts->setSpacing(4);
        for (const QString& line : lines) {
            QLabel* label = plain(line, "aboutFact");
            m_lines << label;
            facts->addWidget(label, 0, Qt::AlignLeft);
        }
        column->addWidget(m_facts, 0, Qt::AlignHCenter);
    }
    column->addWidget(m_velta, 0, Qt::AlignHCenter);
    // Comes last because refresh() uses the tile's effect and the labels made above.
    lmFollowLook(this, [this] { refresh(); });
}

void LMAboutView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The light or dark appearance arrives as a new palette.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void LMAboutView::refresh() {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const QPalette& p = palette();
    const QColor secondary = LMInk(LMHierarchy::secondary).foreground({dark, false}, p);
    const QColor tertiary = LMInk(LMHierarchy::tertiary).foreground({dark, false}, p);

    m_name->setFont(look.font(LMTokens::font::title, QFont::Bold));
    m_version->setFont(look.font(LMTokens::font::caption));
    colour(m_version, secondary);
    m_text->setFont(look.font(LMTokens::font::body));
    colour(m_text, secondary);
    // Fact lines and the name get a font but no colour of their own, so they keep the inherited
    // text colour.
    for (QLabel* line : std::as_const(m_lines))
        line->setFont(look.font(LMTokens::font::caption));
    m_velta->setFont(look.font(kCaption2));
    colour(m_velta, tertiary);

    QColor glow = Look::accentColor().resolve(dark);
    glow.setAlphaF(0.4f);
    static_cast<QGraphicsDropShadowEffect*>(m_tile->graphicsEffect())->setColor(glow);
    m_tile->update();
}
