/*
 * Turns text styles and inks into fonts and colours and builds labels, symbols and buttons from
 * them. The two label classes share one pattern: a setter or a change event stores what is new and
 * calls refresh(), which derives the look afresh from the style, ink and palette. InkLabel starts
 * from its parent's font and palette, while SymbolLabel renders a new pixmap in its own palette's
 * ink. The free functions empty a layout for refilling, pass text to the clipboard and make a
 * button with a tinted icon.
 */
#include "ViewParts.h"

#include "GlassPalette.h"
#include "KeyViews/SecretClipboard.h"
#include "Palette.h"
#include "Symbols.h"

#include <QEvent>
#include <QLayout>
#include <QPushButton>

namespace ViewParts {

QFont font(TextStyle style, const QFont& base) {
    QFont f = base;
    // pointSizeF() is -1 for a font set in pixels, so scaling falls back to 10 points; a caption
    // over such a font becomes 8.5 points. Body and mono keep the size of the base as it is.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::title:
        f.setPointSizeF(size * 1.7);
        f.setWeight(QFont::Bold);
        break;
    case TextStyle::title3:
        f.setPointSizeF(size * 1.4);
        break;
    case TextStyle::headline:
        f.setPointSizeF(size * 1.1);
        f.setWeight(QFont::DemiBold);
        break;
    case TextStyle::subheadline:
        f.setPointSizeF(size * 0.95);
        break;
    case TextStyle::caption:
        f.setPointSizeF(size * 0.85);
        break;
    case TextStyle::mono:
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        break;
    case TextStyle::captionMono:
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        f.setPointSizeF(size * 0.85);
        break;
    }
    return f;
}

QColor color(Ink ink, const QPalette& palette) {
    const bool dark = GlassPalette::scheme(palette) == ColorScheme::dark;
    switch (ink) {
    case Ink::primary:
        return palette.color(QPalette::WindowText);
    case Ink::secondary:
        return LMInk(LMHierarchy::secondary).foreground({dark, false}, palette);
    // The platform's status colours in each appearance.
    case Ink::orange:
        return dark ? colorHex(0xFF9F0A) : colorHex(0xC93400);
    case Ink::red:
        return dark ? colorHex(0xFF453A) : colorHex(0xD70015);
    case Ink::green:
        return dark ? colorHex(0x30D158) : colorHex(0x248A3D);
    }
    return palette.color(QPalette::WindowText);
}

} // namespace ViewParts

InkLabel::InkLabel(const QString& text, ViewParts::TextStyle style, ViewParts::Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_style(style)
    , m_ink(ink) {
    // Plain text shows characters such as < and & literally, where QLabel's automatic format could
    // take them for markup.
    setTextFormat(Qt::PlainText);
    refresh();
}

void InkLabel::setInk(ViewParts::Ink ink) {
    if (ink == m_ink) return;
    m_ink = ink;
    refresh();
}

void InkLabel::setSelectable() {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
}

void InkLabel::setBold(bool bold) {
    m_bold = bold;
    refresh();
}

void InkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        refresh();
}

void InkLabel::refresh() {
    // Setting the font and palette here sends change events of their own.
    if (m_refreshing) return;
    m_refreshing = true;
    const QWidget* from = parentWidget();
    // Scaled from the parent's font, not the label's own, which already carries the style: at 10
    // points a caption is 8.5, and scaling that again would shrink it to about 7.2 on the next
    // refresh.
    QFont styled = ViewParts::font(m_style, from ? from->font() : QFont());
    // Applied after the style, so headline goes from demi-bold to bold; setBold(false) brings the
    // style's own weight back because the font is rebuilt each time.
    if (m_bold) styled.setBold(true);
    setFont(styled);
    // The parent's palette still has the plain text colour, whereas the label's own was
    // overwritten with the previous ink.
    QPalette p = from ? from->palette() : palette();
    p.setColor(QPalette::WindowText, ViewParts::color(m_ink, p));
    p.setColor(QPalette::Text, p.color(QPalette::WindowText));
    setPalette(p);
    m_refreshing = false;
}

SymbolLabel::SymbolLabel(const QString& name, int size, ViewParts::Ink ink, QWidget* parent)
    : QLabel(parent)
    , m_name(name)
    , m_size(size)
    , m_ink(ink) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    refresh();
}

void SymbolLabel::setSymbol(const QString& name, ViewParts::Ink ink) {
    m_name = name;
    m_ink = ink;
    refresh();
}

void SymbolLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

void SymbolLabel::refresh() {
    const qreal ratio = devicePixelRatioF();
    // Rendered in device pixels and then marked with the ratio: size 16 at ratio 1.5 gives a 24
    // pixel image that still takes up 16 logical pixels.
    const int pixels = qRound(m_size * ratio);
    QImage image = Symbols::image(m_name, {pixels, pixels}, ViewParts::color(m_ink, palette()));
    image.setDevicePixelRatio(ratio);
    setPixmap(QPixmap::fromImage(image));
}

void clearLayout(QLayout* layout) {
    // takeAt hands the item over to the caller, hence the delete below; the passed layout itself
    // stays and can be filled again.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so without hiding the widget would stay visible
            // beside whatever fills the layout next.
            widget->hide();
            widget->deleteLater();
        }
        // For a nested layout the item is the layout itself. Its widgets belong to their parent
        // widget, so they must be taken out before the layout is deleted or they would stay
        // behind.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

void concealedCopy(const QString& text, std::function<void()> cleared) {
    SecretClipboard::copy(text, std::move(cleared));
}

QPushButton* symbolButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setIcon(Symbols::icon(symbol, button->palette().color(QPalette::ButtonText)));
    return button;
}
