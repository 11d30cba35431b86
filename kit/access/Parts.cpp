/*
 * Builds the small widgets the permission views are put together from, and resolves the palette's
 * colours for a light or dark look. Plain and elided texts share one styling helper, a symbol and
 * a text combine into a label, and a badge is such a label picked by permission state. Each
 * builder returns a widget without a parent, so the caller must place it in a layout or own it.
 * Colours are fixed when a widget is built, so a change of look needs the widgets built anew.
 */
#include "kit/access/Parts.h"

#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "kit/look/Tokens.h"
#include "platform/Symbols.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>

namespace LMAccessParts {

QColor accent(bool dark) {
    return Look::accentColor().resolve(dark);
}
QColor dim(bool dark) {
    return Look::dimColor().resolve(dark);
}
QColor faint(bool dark) {
    return Look::faintColor().resolve(dark);
}
QColor good(bool dark) {
    return LMTokens::status::good().resolve(dark);
}
QColor warn(bool dark) {
    return LMTokens::status::warn().resolve(dark);
}
QColor bad(bool dark) {
    return LMTokens::status::bad().resolve(dark);
}

namespace {

// An invalid colour, the default in the header, leaves the label's inherited palette alone. Plain
// text format keeps Qt from reading markup in a string that happens to look like it.
QLabel* styled(QLabel* label, double points, QFont::Weight weight, const QColor& colour) {
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    if (colour.isValid()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    return label;
}

} // namespace

QLabel* elided(const QString& s, double points, QFont::Weight weight, const QColor& colour) {
    return styled(new LMElidedLabel(s), points, weight, colour);
}

QLabel* text(const QString& s, double points, QFont::Weight weight, const QColor& colour, bool wrap) {
    QLabel* label = styled(new QLabel(s), points, weight, colour);
    if (wrap) {
        label->setWordWrap(true);
        // Spare height then falls below the text instead of around it.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setSizePolicy(LMLayout::wrapping(QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    return label;
}

QLabel* symbol(const QString& name, double points, const QColor& colour, int width) {
    auto* label = new QLabel;
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    // Points become logical pixels at 96 per inch: 12 points give 16. At a ratio of 2 the image is
    // requested at 32 pixels and, once tagged with the ratio, still takes 16 in the layout.
    const int px = qRound(points * 4 / 3.0);
    QImage image = Symbols::image(name, QSize(px, px) * ratio, colour);
    image.setDevicePixelRatio(ratio);
    label->setPixmap(QPixmap::fromImage(image));
    label->setAlignment(Qt::AlignCenter);
    if (width > 0) label->setFixedWidth(width);
    return label;
}

QWidget* label(const QString& symbolName, const QString& s, const QColor& colour, double points) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(symbol(symbolName, points, colour));
    row->addWidget(text(s, points, QFont::Normal, colour));
    return box;
}

QWidget* badge(LMAccessState state, bool dark) {
    // Indexed by the numeric value of the state, so the order here must follow LMAccessState and a
    // new state needs an entry; the colours below are chosen by name.
    static const char* symbols[] = {"checkmark.circle.fill", "xmark.circle.fill", "xmark.circle",
                                    "questionmark.circle"};
    const QColor colour = state == LMAccessState::granted         ? good(dark)
                          : state == LMAccessState::denied        ? bad(dark)
                          : state == LMAccessState::notDetermined ? warn(dark)
                                                                  : dim(dark);
    QWidget* w = label(QString::fromLatin1(symbols[static_cast<int>(state)]), LMAccess::stateText(state),
                       colour, LMTokens::font::body - 1);
    w->setMinimumWidth(96);
    // The cast relies on label() laying out its box with a QHBoxLayout. The stretch keeps symbol
    // and word at the left when the badge is wider than they are.
    static_cast<QHBoxLayout*>(w->layout())->addStretch();
    return w;
}

QWidget* spinner() {
    auto* bar = new QProgressBar;
    // An empty range makes QProgressBar show a busy animation instead of a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 6);
    return bar;
}

QColor wash(const QWidget* widget, double opacity) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QWidget* divider(int leading, const QColor& colour) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(leading, 0, 0, 0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    // A plain frame line is drawn in the WindowText colour, so that role sets the divider's
    // colour.
    p.setColor(QPalette::WindowText, colour);
    line->setPalette(p);
    row->addWidget(line);
    return holder;
}

Box::Box(QColor fill, double radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_radius(radius) {}

void Box::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the smoothed edge inside the widget: 100 by 40 is filled from 0.5
    // to 99.5 across and 0.5 to 39.5 down.
    p.fillPath(lmRounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius), m_fill);
}

} // namespace LMAccessParts
