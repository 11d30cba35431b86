/*
 * Paints a percentage as a rounded bar with optional text, and offers the switch for showing
 * hundredths. Bar and switch do not know each other: the switch stores the choice through
 * LMProgress, and the notice posted there makes both kinds of widget read the preference again.
 * The bar caches it in m_hundredths, from which percentText() makes the string used for the
 * accessible name, the size hint and the painting.
 */
#include "kit/menushell/ProgressBar.h"

#include "kit/components/Components.h"
#include "kit/look/Palette.h"
#include "kit/menushell/Progress.h"
#include "platform/Notices.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSpacing = 8;
constexpr double kLineGap = 3;
// The platform's caption sizes.
constexpr double kCaption = 12;
constexpr double kCaption2 = 11;

QFont percentFont() {
    QFont font;
    font.setPointSizeF(kCaption);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont etaFont() {
    QFont font;
    font.setPointSizeF(kCaption2);
    return font;
}

} // namespace

LMProgressBar::LMProgressBar(double percent, const std::optional<QString>& eta,
                             const std::optional<QColor>& color, double height, bool showsText,
                             QWidget* parent)
    : QWidget(parent)
    , m_percent(percent)
    , m_eta(eta)
    , m_color(color)
    , m_height(height)
    , m_showsText(showsText)
    , m_hundredths(LMProgress::hundredths()) {
    setObjectName(QStringLiteral("progressBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label());
    // Hundredths change the text itself and its width, as "33%" turns into "33.33%", so the
    // accessible name and the geometry are renewed along with the picture.
    m_watch = Notices::observe(LMProgress::changed, QString(), [this] {
        m_hundredths = LMProgress::hundredths();
        setAccessibleName(label());
        updateGeometry();
        update();
    });
    lmFollowLook(this, [this] { update(); });
}

// Defined here because the widget's header only forward-declares Notices::Watch, and the
// unique_ptr needs the complete type to delete it.
LMProgressBar::~LMProgressBar() = default;

QColor LMProgressBar::color(double percent) {
    return LMProgress::color(percent);
}

// m_percent is kept as given and read only here, so text, fill and automatic colour all work from
// a number between 0 and 100.
double LMProgressBar::clamped() const {
    return std::isnan(m_percent) ? 0.0 : std::clamp(m_percent, 0.0, 100.0);
}

QString LMProgressBar::percentText() const {
    return LMProgress::percent(clamped(), m_hundredths);
}

QString LMProgressBar::label() const {
    QString text = percentText();
    if (m_eta) text += QStringLiteral(", ") + *m_eta;
    return text;
}

// The dash is what LMProgress::eta() returns when there are no minutes; it gets no line of its
// own.
bool LMProgressBar::showsEta() const {
    return m_showsText && m_eta && *m_eta != QStringLiteral("—");
}

double LMProgressBar::fillWidth(double width) const {
    const double p = clamped();
    // Any progress at all shows at least a dot as wide as the bar is high.
    return std::min(width, std::max(width * p / 100, p > 0 ? m_height : 0.0));
}

// Adds up the same rows and gaps that paintEvent() lays out, so a change of spacing or font in one
// has to be made in the other.
QSize LMProgressBar::sizeHint() const {
    double h = m_height;
    double w = 120;
    if (m_showsText) {
        const QFontMetricsF metrics(percentFont());
        h = std::max(h, metrics.height());
        w += kSpacing + metrics.horizontalAdvance(percentText());
    }
    if (showsEta()) h += kLineGap + QFontMetricsF(etaFont()).height();
    return QSizeF(w, h).toSize() + QSize(0, 1);
}

void LMProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = lmIsDark(this);
    const QColor text = palette().color(QPalette::WindowText);
    const QFontMetricsF metrics(percentFont());
    const double rowH = m_showsText ? std::max(m_height, metrics.height()) : m_height;
    const double textW = m_showsText ? metrics.horizontalAdvance(percentText()) : 0;
    // The text is reserved first and the bar takes what is left: 300 wide with 40 of text leaves
    // 252. The floor of 0 covers a widget narrower than its text.
    const double barW = std::max(0.0, width() - (m_showsText ? textW + kSpacing : 0));
    const QRectF track(0, (rowH - m_height) / 2, barW, m_height);

    QColor back = text;
    back.setAlphaF(0.08);
    painter.fillPath(lmRounded(track, m_height / 2), back);
    const double fill = fillWidth(barW);
    if (fill > 0) {
        const QColor c = m_color.value_or(color(clamped()));
        const QRectF front(track.left(), track.top(), fill, m_height);
        // The gradient spans the filled part and not the whole track, so the right end reaches the
        // plain colour at any percentage.
        QLinearGradient gradient(front.topLeft(), front.topRight());
        gradient.setColorAt(0, c.lighter(115));
        gradient.setColorAt(1, c);
        painter.fillPath(lmRounded(front, m_height / 2), gradient);
    }
    if (m_showsText) {
        painter.setPen(text);
        painter.setFont(percentFont());
        painter.drawText(QRectF(barW + kSpacing, 0, textW + 1, rowH), Qt::AlignVCenter | Qt::AlignLeft,
                         percentText());
    }
    if (showsEta()) {
        painter.setPen(LMColor::lmDim().resolve(dark));
        painter.setFont(etaFont());
        const QFontMetricsF eta(etaFont());
        // Drawing at a point places the baseline there, hence the added ascent.
        painter.drawText(QPointF(0, rowH + kLineGap + eta.ascent()),
                         eta.elidedText(*m_eta, Qt::ElideRight, width()));
    }
}

LMHundredthsToggle::LMHundredthsToggle(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_on(LMProgress::hundredths())
    , m_row(new LMToggleRow(title, std::nullopt, this)) {
    setObjectName(QStringLiteral("hundredthsToggle"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    // Set before the signal is connected, so showing the stored state does not write it back.
    m_row->setOn(m_on);
    connect(m_row, &LMToggleRow::toggled, this, [this](bool on) {
        // Setting the row from the observer below can raise this signal again. m_on already holds
        // the new value by then, so the repeat ends here and posts no further notice.
        if (on == m_on) return;
        m_on = on;
        LMProgress::setHundredths(on);
    });
    m_watch = Notices::observe(LMProgress::changed, QString(), [this] {
        // Assigned before the row is changed, because the handler above compares against it.
        m_on = LMProgress::hundredths();
        m_row->setOn(m_on);
    });
}

LMHundredthsToggle::~LMHundredthsToggle() = default;
