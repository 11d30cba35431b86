/*
 * Provides the fonts, colours and small widgets that screens are put together from. Text and
 * Symbol each keep an ink and pass it through colour() with their current palette, again whenever
 * an event may have changed that palette. Badge joins one of each in a row and sizes both from the
 * caption font. Fonts are scaled from the application's font rather than from a parent widget's.
 */
#include "ViewKit.h"

#include "GlassPalette.h"
#include "Palette.h"
#include "Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace ViewKit {
namespace {

// ParentChange counts because a widget inherits its palette from its parent: Badge makes its
// labels without one, and they get their real palette only when the layout adopts them.
bool isPaletteEvent(const QEvent* event) {
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
           event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange;
}

} // namespace

QColor colour(Ink ink, const QPalette& palette) {
    const bool dark = GlassPalette::scheme(palette) == ColorScheme::dark;
    switch (ink) {
    case Ink::primary:
        return palette.color(QPalette::WindowText);
    case Ink::secondary:
        return LMInk(LMHierarchy::secondary).foreground(LMInkEnvironment{dark, false}, palette);
    case Ink::accent:
        return GlassPalette::accent();
    case Ink::good:
        return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x8e, 0x3e);
    case Ink::bad:
        return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
    }
    return palette.color(QPalette::WindowText);
}

QFont font(Font style) {
    QFont f = style == Font::captionMono ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                         : QApplication::font();
    // A font set in pixels reports a point size of -1, so 10 is used then. The base is the
    // application font's even for captionMono, which keeps both captions equally large: 8.5 points
    // for a base of 10.
    const qreal base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
    switch (style) {
    case Font::largeTitle:
        f.setPointSizeF(base * 2.0);
        f.setBold(true);
        break;
    case Font::title:
        f.setPointSizeF(base * 1.7);
        f.setBold(true);
        break;
    case Font::title2:
        f.setPointSizeF(base * 1.35);
        break;
    case Font::headline:
        f.setPointSizeF(base);
        f.setWeight(QFont::DemiBold);
        break;
    case Font::body:
        f.setPointSizeF(base);
        break;
    case Font::caption:
    case Font::captionMono:
        f.setPointSizeF(base * 0.85);
        break;
    }
    return f;
}

Text::Text(const QString& text, Font style, Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_ink(ink) {
    // Qualified because inside the class a bare font() means QWidget::font().
    setFont(ViewKit::font(style));
    setTextFormat(Qt::PlainText);
    refresh();
}

void Text::setInk(Ink ink) {
    if (ink == m_ink) return;
    m_ink = ink;
    refresh();
}

void Text::setElideMiddle(bool on) {
    m_elide = on;
    // With the usual policy the full text's width would count as the preferred size; Ignored lets
    // the layout give the label whatever room there is, down to minimumSizeHint().
    if (on) setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize Text::minimumSizeHint() const {
    if (!m_elide) return QLabel::minimumSizeHint();
    // Room for four ellipses, so the label can shrink far below its text without vanishing.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

void Text::paintEvent(QPaintEvent* event) {
    // While eliding, QLabel's painting is bypassed, so its alignment and word wrap have no effect
    // here. text() still returns the uncut string, and a text that fits is drawn whole.
    if (!m_elide) return QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

void Text::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setPalette() in refresh() sends a PaletteChange of its own; the flag stops that from calling
    // refresh() again without end.
    if (isPaletteEvent(event) && !m_refreshing) refresh();
}

void Text::refresh() {
    m_refreshing = true;
    // Only the text role is the label's own; everything else goes on following the theme.
    const QColor ink = colour(m_ink, palette());
    // A default-made palette has no role marked as set, so after setPalette() the roles other than
    // WindowText are still inherited.
    QPalette p;
    p.setColor(QPalette::WindowText, ink);
    setPalette(p);
    m_refreshing = false;
}

Symbol::Symbol(const QString& name, int size, Ink ink, QWidget* parent)
    : QLabel(parent)
    , m_name(name)
    , m_size(size)
    , m_ink(ink) {
    setFixedSize(size, size);
    refresh();
}

void Symbol::setName(const QString& name) {
    if (name == m_name) return;
    m_name = name;
    refresh();
}

void Symbol::setInk(Ink ink) {
    if (ink == m_ink) return;
    m_ink = ink;
    refresh();
}

void Symbol::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // No guard against re-entry is needed as in Text, because refresh() sets a pixmap and leaves
    // the palette alone.
    if (isPaletteEvent(event)) refresh();
}

void Symbol::refresh() {
    // The image is drawn in device pixels and then marked with the scale, so size 14 at scale 2 is
    // a sharp 28 pixel image shown 14 wide.
    const qreal scale = devicePixelRatioF();
    const QSize pixels(qRound(m_size * scale), qRound(m_size * scale));
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(m_name, pixels, colour(m_ink, palette())));
    pixmap.setDevicePixelRatio(scale);
    setPixmap(pixmap);
}

Badge::Badge(const QString& symbol, const QString& text, Ink ink, int maxLines, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const QFont caption = ViewKit::font(Font::caption);
    // As tall as one caption line and aligned to the top, so the symbol stays beside the first
    // line when the text wraps.
    m_symbol = new Symbol(symbol, QFontMetrics(caption).height(), ink);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = new Text(text, Font::caption, ink);
    m_text->setWordWrap(maxLines > 1);
    // Caps the height at the allowed lines plus 2 pixels of slack: two lines with a spacing of 14
    // give 30. Text beyond that is clipped, not elided.
    if (maxLines > 1) m_text->setMaximumHeight(QFontMetrics(caption).lineSpacing() * maxLines + 2);
    row->addWidget(m_text, 1);
}

void Badge::setText(const QString& text) {
    m_text->setText(text);
}

QString Badge::text() const {
    return m_text->text();
}

const QString& Badge::symbolName() const {
    return m_symbol->name();
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, GlassPalette::accent());
    button->setPalette(p);
    // Without the border the button looks like text; the padding keeps a little clickable room
    // around it.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 2px 4px; text-align: left; }"));
    return button;
}

} // namespace ViewKit
