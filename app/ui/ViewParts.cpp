#include "app/ui/ViewParts.h"

#include "app/ui/SecretClipboard.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPushButton>

namespace ViewParts {

QFont font(TextStyle style, const QFont& base) {
    QFont f = base;
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    const auto monospace = [&f] {
        f.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
        f.setStyleHint(QFont::Monospace);
    };
    switch (style) {
    case TextStyle::largeTitle:
        f.setPointSizeF(size * 2.0);
        f.setWeight(QFont::Bold);
        break;
    case TextStyle::title:
        f.setPointSizeF(size * 1.7);
        f.setWeight(QFont::Bold);
        break;
    case TextStyle::title2:
        f.setPointSizeF(size * 1.35);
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
    case TextStyle::body:
        break;
    case TextStyle::caption:
        f.setPointSizeF(size * 0.85);
        break;
    case TextStyle::mono:
        monospace();
        break;
    case TextStyle::captionMono:
        monospace();
        f.setPointSizeF(size * 0.85);
        break;
    case TextStyle::title3Mono:
        monospace();
        f.setPointSizeF(size * 1.4);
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
    case Ink::tertiary:
        return LMInk(LMHierarchy::tertiary).foreground({dark, false}, palette);
    case Ink::accent:
        return GlassLook::shared().accent();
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

namespace {

// The changes after which a label takes its look from where it sits again.
bool isLookEvent(const QEvent* event) {
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
        return true;
    default:
        return false;
    }
}

} // namespace

InkLabel::InkLabel(const QString& text, ViewParts::TextStyle style, ViewParts::Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_style(style)
    , m_ink(ink) {
    setTextFormat(Qt::PlainText);
    refresh();
}

void InkLabel::setInk(ViewParts::Ink ink) {
    if (ink == m_ink) return;
    m_ink = ink;
    refresh();
}

void InkLabel::setTextStyle(ViewParts::TextStyle style) {
    m_style = style;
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

void InkLabel::setElide(Qt::TextElideMode mode) {
    m_elide = mode;
    if (mode != Qt::ElideNone) setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize InkLabel::minimumSizeHint() const {
    if (m_elide == Qt::ElideNone) return QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

void InkLabel::paintEvent(QPaintEvent* event) {
    if (m_elide == Qt::ElideNone) return QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), m_elide, area.width()));
}

void InkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (isLookEvent(event)) refresh();
}

void InkLabel::refresh() {
    // Setting the font and palette here sends change events of their own.
    if (m_refreshing) return;
    m_refreshing = true;
    const QWidget* from = parentWidget();
    QFont styled = ViewParts::font(m_style, from ? from->font() : QApplication::font());
    if (m_bold) styled.setBold(true);
    setFont(styled);
    // Only the text roles are the label's own; everything else goes on following where it sits.
    const QColor ink = ViewParts::color(m_ink, from ? from->palette() : QApplication::palette());
    QPalette own;
    own.setColor(QPalette::WindowText, ink);
    own.setColor(QPalette::Text, ink);
    setPalette(own);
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
    if (isLookEvent(event)) refresh();
}

void SymbolLabel::refresh() {
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(m_size * ratio);
    QImage image = Symbols::image(m_name, {pixels, pixels}, ViewParts::color(m_ink, palette()));
    image.setDevicePixelRatio(ratio);
    setPixmap(QPixmap::fromImage(image));
}

Badge::Badge(const QString& symbol, const QString& text, ViewParts::Ink ink, int maxLines, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const QFontMetrics caption(ViewParts::font(ViewParts::TextStyle::caption, font()));
    m_symbol = new SymbolLabel(symbol, caption.height(), ink);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = new InkLabel(text, ViewParts::TextStyle::caption, ink);
    m_text->setWordWrap(maxLines > 1);
    if (maxLines > 1) m_text->setMaximumHeight(caption.lineSpacing() * maxLines + 2);
    row->addWidget(m_text, 1);
}

void Badge::setText(const QString& text) {
    m_text->setText(text);
}

QString Badge::text() const {
    return m_text->text();
}

const QString& Badge::symbolName() const {
    return m_symbol->symbol();
}

InkLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new InkLabel(text, ViewParts::TextStyle::title, ViewParts::Ink::primary, parent);
    label->setAccessibleName(text);
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, ViewParts::color(ViewParts::Ink::accent, p));
    button->setPalette(p);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 2px 4px; text-align: left; }"));
    return button;
}

QPushButton* symbolButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setIcon(Symbols::icon(symbol, button->palette().color(QPalette::ButtonText)));
    return button;
}

void concealedCopy(const QString& text, std::function<void()> cleared) {
    SecretClipboard::copy(text, std::move(cleared));
}

namespace ViewText {

QLabel* title(const QString& text, int pointSize) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSize(pointSize);
    f.setBold(true);
    label->setFont(f);
    return label;
}

InkLabel* secondary(const QString& text, bool small) {
    auto* label = new InkLabel(text, small ? ViewParts::TextStyle::caption : ViewParts::TextStyle::body,
                               ViewParts::Ink::secondary);
    label->setWordWrap(true);
    return label;
}

InkLabel* failure() {
    auto* label = new InkLabel(QString(), ViewParts::TextStyle::caption, ViewParts::Ink::red);
    label->setWordWrap(true);
    label->hide();
    return label;
}

QLabel* headline(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

} // namespace ViewText
