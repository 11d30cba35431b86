/*
 * Draws the coloured parts of a menu: the pill beside a title and the chart block with its labels
 * and caption. Tones become colours in `lmToneColor`, which takes green and red from the kit's
 * tokens and the rest from a local table. The chart view decides in its constructor which parts
 * exist, and `refresh` later gives those parts their fonts, colours and margins. Both widgets
 * register with `lmFollowLook`, so that they follow a change of the look.
 */
#include "kit/menushell/MenuBlocks.h"

#include "kit/components/Components.h"
#include "kit/components/Sparkline.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr double kPillPadX = 7;
constexpr double kPillPadY = 1.5;
constexpr int kBlockHeight = 44;

// The system's own colours of the tones the kit does not tune, light and dark.
QColor system(LMMenuTone tone, bool dark) {
    switch (tone) {
    case LMMenuTone::yellow:
        return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00);
    case LMMenuTone::orange:
        return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
    case LMMenuTone::blue:
        return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case LMMenuTone::purple:
        return dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE);
    case LMMenuTone::gray:
        return dark ? QColor(0x98, 0x98, 0x9D) : QColor(0x8E, 0x8E, 0x93);
    // Green and red would come back as an invalid colour; `lmToneColor` answers them before it
    // calls this.
    case LMMenuTone::green:
    case LMMenuTone::red:
        break;
    }
    return {};
}

QLabel* label(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    // Plain text, so that markup characters in a caption or label are shown as they are.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Colours the label through its own palette, starting from a copy so that its other roles stay as
// they were.
void paint(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// The raised block the graph sits on.
class Block final : public QWidget {
public:
    explicit Block(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("chartBlock"));
        setFixedHeight(kBlockHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor raised = Look::raisedColor().resolve(lmIsDark(this));
        // Scales the colour's own alpha instead of replacing it, so a colour that is already
        // translucent becomes fainter still.
        raised.setAlphaF(raised.alphaF() * 0.35);
        painter.fillPath(lmRounded(QRectF(rect()), Look::shared().corner(8)), raised);
    }
};

} // namespace

QColor lmToneColor(LMMenuTone tone, bool dark) {
    if (tone == LMMenuTone::green) return LMTokens::status::good().resolve(dark);
    if (tone == LMMenuTone::red) return LMTokens::status::bad().resolve(dark);
    return system(tone, dark);
}

// No tone means the accent colour, not gray.
QColor lmToneOrAccent(const std::optional<LMMenuTone>& tone, bool dark) {
    return tone ? lmToneColor(*tone, dark) : Look::accentColor().resolve(dark);
}

LMMenuPill::LMMenuPill(const QString& text, const std::optional<LMMenuTone>& tone, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_tone(tone) {
    setObjectName(QStringLiteral("menuPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lmFollowLook(this, [this] {
        // The look's font decides the size hint, so a new look needs a new layout as well as a
        // repaint.
        updateGeometry();
        update();
    });
}

// Must measure with the same font that `paint` draws with, or the text would not fit. Padding adds
// 15 to the width and 3 to the height, so a text 30 wide and 14 high needs 45 by 17.
QSizeF LMMenuPill::size(const QString& text) {
    const QFontMetricsF metrics(Look::shared().font(11, QFont::DemiBold));
    return {metrics.horizontalAdvance(text) + 2 * kPillPadX + 1, metrics.height() + 2 * kPillPadY};
}

// Static, so a pill can be drawn into any painter without a widget. The painter's state is saved
// and restored, so the caller's pen and font survive.
void LMMenuPill::paint(QPainter& painter, const QRectF& r, const QString& text,
                       const std::optional<LMMenuTone>& tone, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = lmToneOrAccent(tone, dark);
    QColor fill = colour;
    fill.setAlphaF(0.18);
    // A radius of half the height makes the ends fully round.
    painter.fillPath(lmRounded(r, r.height() / 2), fill);
    painter.setPen(colour);
    painter.setFont(Look::shared().font(11, QFont::DemiBold));
    painter.drawText(r, Qt::AlignCenter, text);
    painter.restore();
}

QSize LMMenuPill::sizeHint() const {
    return size(m_text).toSize();
}

void LMMenuPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, m_tone, lmIsDark(this));
}

LMMenuChartView::LMMenuChartView(const LMMenuChart& chart, QWidget* parent)
    : QWidget(parent)
    , m_chart(chart)
    , m_block(new Block(this)) {
    setObjectName(QStringLiteral("menuChart"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* block = new QHBoxLayout(m_block);
    block->setContentsMargins(0, 0, 0, 0);
    // Fewer than two values make no line, so the caption, or an ellipsis without one, takes the
    // graph's place inside the block.
    if (m_chart.values.size() < 2) {
        m_placeholder = label("chartPlaceholder", m_block);
        m_placeholder->setAlignment(Qt::AlignCenter);
        m_placeholder->setText(m_chart.caption.value_or(QStringLiteral("…")));
        block->addWidget(m_placeholder);
    } else {
        // The line starts with an invalid colour; `refresh` sets the real one, which depends on
        // tone and on light or dark.
        m_line = new LMSparkline(drawn(), m_chart.top, QColor(), m_block);
        m_line->setObjectName(QStringLiteral("chartLine"));
        block->addWidget(m_line);
    }

    auto* column = new QVBoxLayout(this);
    column->setSpacing(3);
    column->addWidget(m_block);
    // One given label is enough to make the row. The other stays empty, and the stretch keeps each
    // at its own side.
    if (m_chart.left || m_chart.right) {
        m_labels = new QWidget(this);
        auto* row = new QHBoxLayout(m_labels);
        row->setContentsMargins(0, 0, 0, 0);
        m_left = label("chartLeft", m_labels);
        m_right = label("chartRight", m_labels);
        m_left->setText(m_chart.left.value_or(QString()));
        m_right->setText(m_chart.right.value_or(QString()));
        row->addWidget(m_left);
        row->addStretch(1);
        row->addWidget(m_right);
        column->addWidget(m_labels);
    }
    // With fewer than two values the caption already stands in the block, so it is not shown a
    // second time.
    if (m_chart.caption && m_chart.values.size() >= 2) {
        m_caption = label("chartCaption", this);
        m_caption->setText(*m_chart.caption);
        m_caption->setWordWrap(true);
        // A third line is cut off whole, below the two that show.
        m_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(m_caption);
    }
    lmFollowLook(this, [this] { refresh(); });
}

QVector<double> LMMenuChartView::drawn() const {
    const QList<double> points = LMMenuChart::downsample(m_chart.values, maxPoints);
    return QVector<double>(points.begin(), points.end());
}

// Reapplies what depends on the look or on light and dark. The null checks are needed because each
// part exists only if the constructor made it for this chart.
void LMMenuChartView::refresh() {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const int pad = int(std::round(look.space(4)));
    layout()->setContentsMargins(10, pad, 10, pad);
    if (m_line) m_line->setColor(lmToneOrAccent(m_chart.tone, dark));
    if (m_placeholder) {
        m_placeholder->setFont(look.font(11));
        paint(m_placeholder, Look::dimColor().resolve(dark));
    }
    for (QLabel* l : {m_left, m_right}) {
        if (!l) continue;
        l->setFont(look.font(10));
        paint(l, Look::faintColor().resolve(dark));
    }
    if (m_caption) {
        m_caption->setFont(look.font(11));
        paint(m_caption, Look::dimColor().resolve(dark));
        // At most two lines.
        m_caption->setMaximumHeight(2 * m_caption->fontMetrics().lineSpacing());
    }
    update();
}
