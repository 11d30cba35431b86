/*
 * Sizes and paints a capsule-shaped banner that tells how old a saved copy of data is. The
 * constructor stores the title, the copy's time and the tail, and nothing changes them later. The
 * wording comes from LMOffline, which is handed the shared clock's time on each call, so the text
 * ages without any timer here. The size hint and the painting build their fonts with the same
 * helper and add up the same parts, which keeps the measured width and the drawn words in step.
 */
#include "kit/menushell/OfflineBanner.h"

#include "kit/components/Components.h"
#include "kit/look/Palette.h"
#include "kit/menushell/Offline.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr double kMark = 9;
constexpr double kSpacing = 5;
constexpr double kPadX = 8;
constexpr double kPadY = 3;
// The platform's second caption size.
constexpr double kCaption2 = 11;
const QColor kOrange(0xFF, 0x95, 0x00);

QFont caption(bool bold) {
    QFont font;
    font.setPointSizeF(kCaption2);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

} // namespace

LMOfflineBanner::LMOfflineBanner(const QString& title, const std::optional<QDateTime>& since,
                                 const QString& tail, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_since(since)
    , m_tail(tail) {
    setObjectName(QStringLiteral("offlineBanner"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    lmFollowLook(this, [this] { update(); });
}

QString LMOfflineBanner::stamp(const QDateTime& date) {
    return LMOffline::stamp(date, Clock::shared().now());
}

QString LMOfflineBanner::line() const {
    return LMOffline::line(m_since, m_tail, Clock::shared().now());
}

// The separator belongs to the measured text, so the plain run can start exactly where the bold
// title ends.
QString LMOfflineBanner::text() const {
    return QStringLiteral(" · ") + line();
}

QSize LMOfflineBanner::sizeHint() const {
    const QFontMetricsF bold(caption(true));
    const QFontMetricsF plain(caption(false));
    const double w =
        kPadX * 2 + kMark + kSpacing + bold.horizontalAdvance(m_title) + plain.horizontalAdvance(text());
    const double h = kPadY * 2 + std::max(bold.height(), kMark);
    // toSize() rounds to the nearest pixel, so 150.4 would become 150 and elide the text; the
    // extra pixel makes it 151.
    return QSizeF(w, h).toSize() + QSize(1, 1);
}

bool LMOfflineBanner::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Worked out when shown, so the copy's age reads against the current time.
        setToolTip(LMOffline::tooltip(m_since, Clock::shared().now()));
    }
    // The base class shows the tooltip, so it has to run after the text was refreshed.
    return QWidget::event(event);
}

void LMOfflineBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = lmIsDark(this);
    // Inset by half the border's 0.5 pen, so the stroke is not clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath capsule = lmRounded(r, r.height() / 2);
    QColor fill = kOrange;
    fill.setAlphaF(0.10);
    painter.fillPath(capsule, fill);
    QColor border = kOrange;
    border.setAlphaF(0.22);
    painter.setPen(QPen(border, 0.5));
    painter.drawPath(capsule);

    const QColor secondary = LMColor::lmDim().resolve(dark);
    QColor primary = palette().color(QPalette::WindowText);
    primary.setAlphaF(0.85);
    double x = kPadX;
    const double dpr = devicePixelRatioF();
    const QImage mark =
        Symbols::image(QStringLiteral("wifi.slash"), QSize(kMark * dpr, kMark * dpr), secondary);
    painter.drawImage(QRectF(x, (height() - kMark) / 2, kMark, kMark), mark);
    x += kMark + kSpacing;

    const QFontMetricsF bold(caption(true));
    // Centres the span from ascent to descent: height 20, ascent 11 and descent 3 give a baseline
    // of 14, with text from 3 to 17.
    const double baseline = (height() + bold.ascent() - bold.descent()) / 2;
    painter.setPen(primary);
    painter.setFont(caption(true));
    painter.drawText(QPointF(x, baseline), m_title);
    x += bold.horizontalAdvance(m_title);
    painter.setFont(caption(false));
    const QFontMetricsF plain(caption(false));
    // Only this part is shortened in a narrow banner; the floor of 0 covers a title that already
    // fills the width.
    const QString rest = plain.elidedText(text(), Qt::ElideRight, std::max(0.0, width() - kPadX - x));
    painter.drawText(QPointF(x, baseline), rest);
}
