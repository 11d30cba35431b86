/*
 * Turns text styles and inks into fonts and colours, and builds the labels, badges, buttons and
 * ticks of the views on them. InkLabel and WrapText take their look from their parent through
 * styleText, once when built and again whenever changeEvent sees a look event, so a piece made
 * without a parent settles once it is placed. SymbolLabel does the same by drawing its image
 * again. With a line limit, InkLabel measures and paints from the same line breaking, so the two
 * have to change together.
 */
#include "app/ui/ViewParts.h"

#include "app/ui/SecretClipboard.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Palette.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace ViewParts {

QFont font(TextStyle style, const QFont& base) {
    QFont f = base;
    // A font sized in pixels reports -1 here, so 10 stands in. The styles are factors of this
    // size: at 10 points a caption gets 8.5 and a title 17.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    const auto monospace = [&f] {
        // Replaces the family alone, so the size and weight of `base` stay unless the style sets
        // them afterwards.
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
        // Sets no size, so a base font sized in pixels stays sized in pixels, unlike in the scaled
        // styles.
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
        // Comes from the shared look, so `palette` has no say in this one.
        return GlassLook::shared().accent();
    // The platform's status colours in each appearance.
    case Ink::orange:
        return dark ? colorHex(0xFF9F0A) : colorHex(0xC93400);
    case Ink::red:
        return dark ? colorHex(0xFF453A) : colorHex(0xD70015);
    case Ink::green:
        return dark ? colorHex(0x30D158) : colorHex(0x248A3D);
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new ink is left out.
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

// A text's own font and ink in `style` and `ink` over those of where it sits; only the text roles of
// the palette are its own, everything else goes on following where it sits.
void styleText(QWidget& text, ViewParts::TextStyle style, ViewParts::Ink ink, bool bold) {
    // The parent's font is the base, never the text's own, which is already scaled: a caption
    // styled twice from itself would go from 10 points to 8.5 and then to 7.2.
    const QWidget* from = text.parentWidget();
    QFont styled = ViewParts::font(style, from ? from->font() : QApplication::font());
    // After the style, so that it wins over the style's weight: a DemiBold headline becomes Bold.
    // False takes nothing away, and a title stays bold.
    if (bold) styled.setBold(true);
    text.setFont(styled);
    const QColor colour = ViewParts::color(ink, from ? from->palette() : QApplication::palette());
    QPalette own;
    own.setColor(QPalette::WindowText, colour);
    // Both roles are needed because QLabel draws with WindowText and QTextEdit with Text.
    own.setColor(QPalette::Text, colour);
    text.setPalette(own);
}

} // namespace

InkLabel::InkLabel(const QString& text, ViewParts::TextStyle style, ViewParts::Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_style(style)
    , m_ink(ink) {
    // QLabel would otherwise guess the format and could take a text such as "<b>x</b>" for markup.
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
    // Ignored lets the layout give less width than the size hint asks for, which is what leaves
    // something to cut.
    if (mode != Qt::ElideNone) setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

void InkLabel::setMaxLines(int lines) {
    m_maxLines = lines;
    // Word wrap also makes QLabel mark its size policy as height-for-width, so layouts ask
    // heightForWidth. Zero or less lifts the limit and hands measuring back to QLabel.
    setWordWrap(lines > 1);
    updateGeometry();
    update();
}

QStringList InkLabel::shownLines() const {
    if (m_maxLines < 1) return {text()};
    return lmWrappedLines(text(), font(), contentsRect().width(), m_maxLines);
}

QSize InkLabel::minimumSizeHint() const {
    // No minimum width, since the text can wrap or be cut at any width, but always the height of
    // one line.
    if (m_maxLines > 0) return {0, fontMetrics().lineSpacing()};
    if (m_elide == Qt::ElideNone) return QLabel::minimumSizeHint();
    // Room for four ellipses, so a squeezed label still shows that something is there.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

QSize InkLabel::sizeHint() const {
    if (m_maxLines < 1) return QLabel::sizeHint();
    return {QLabel::sizeHint().width(), heightForWidth(width())};
}

int InkLabel::heightForWidth(int width) const {
    if (m_maxLines < 1) return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    // The margins come off before wrapping and go back onto the height. An empty text still counts
    // as one line, and rounding comes after multiplying: three lines of 14.4 make 43.2, so 44.
    const int lines =
        int(lmWrappedLines(text(), font(), width - margins.left() - margins.right(), m_maxLines).size());
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * qMax(1, lines))) + margins.top() +
           margins.bottom();
}

void InkLabel::paintEvent(QPaintEvent* event) {
    // A line limit takes precedence over an elide mode when both are set.
    if (m_maxLines > 0) {
        const QRect area = contentsRect();
        const QStringList lines = shownLines();
        // Whatever the last line leaves out is read in the tooltip.
        const bool cut = lmWrappedLines(text(), font(), area.width(), m_maxLines + 1).size() > m_maxLines;
        // The test above asks for one line more than allowed: with a limit of 2, a third line
        // coming back means the text is cut. The tooltip is then set to the whole text, or emptied
        // if it still holds that text without need; a different tooltip on an uncut label is left
        // alone.
        if (cut != (toolTip() == text())) setToolTip(cut ? text() : QString());
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const int step = fontMetrics().lineSpacing();
        // Lines stack from the top, and only the horizontal part of the alignment is used.
        int y = area.top();
        for (const QString& line : lines) {
            painter.drawText(QRect(area.left(), y, area.width(), step),
                             int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
            y += step;
        }
        return;
    }
    if (m_elide == Qt::ElideNone) return QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    // Cut afresh at each paint, so the result follows the width without being stored.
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
    styleText(*this, m_style, m_ink, m_bold);
    m_refreshing = false;
}

WrapText::WrapText(ViewParts::TextStyle style, ViewParts::Ink ink, QWidget* parent)
    : QTextEdit(parent)
    , m_style(style)
    , m_ink(ink) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    // Has to follow setReadOnly, which sets interaction flags of its own.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Keeps the text out of the tab order, while a click still gives it the focus that keyboard
    // copying needs.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Lines filled to the end: a value broken between its words could read as holding a blank there.
    setWordWrapMode(QTextOption::WrapAnywhere);
    // With no margin the document's size is that of the text alone, so widths and heights pass to
    // and from the layout unadjusted.
    document()->setDocumentMargin(0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(LMLayout::wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred));
    refresh();
}

void WrapText::setText(const QString& text) {
    // Setting the same text again would drop the user's selection and cursor.
    if (text == toPlainText()) return;
    setPlainText(text);
    updateGeometry();
}

namespace {

// A copy of `text`'s document to lay out at another width, the view's own left as it is.
std::unique_ptr<QTextDocument> layoutCopy(const QTextEdit& text) {
    std::unique_ptr<QTextDocument> laid(text.document()->clone());
    // Font, wrapping and margin must match the view's, or the copy would break its lines elsewhere
    // and give the wrong height.
    laid->setDefaultFont(text.font());
    laid->setDefaultTextOption(text.document()->defaultTextOption());
    laid->setDocumentMargin(text.document()->documentMargin());
    return laid;
}

} // namespace

int WrapText::heightForWidth(int width) const {
    const std::unique_ptr<QTextDocument> laid = layoutCopy(*this);
    // At least 1, because QTextDocument takes a width of -1 as no limit and would not wrap at all.
    laid->setTextWidth(std::max(width, 1));
    return static_cast<int>(std::ceil(laid->size().height()));
}

QSize WrapText::sizeHint() const {
    const std::unique_ptr<QTextDocument> laid = layoutCopy(*this);
    // Rounded up: at 120 pixels, a line needing 120.3 could break.
    const int width = static_cast<int>(std::ceil(laid->idealWidth()));
    return {width, heightForWidth(width)};
}

QSize WrapText::minimumSizeHint() const {
    // Narrow enough for any row; the height follows the width the layout gives (heightForWidth).
    return {fontMetrics().horizontalAdvance(QStringLiteral("MMMM")), fontMetrics().height()};
}

void WrapText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (!isLookEvent(event)) return;
    refresh();
    // Only a font change alters the measurements. When refresh sets a new font, its nested
    // FontChange event arrives here too: the guard stops a second refresh, but the layout is still
    // told.
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void WrapText::refresh() {
    if (m_refreshing) return;
    m_refreshing = true;
    styleText(*this, m_style, m_ink, false);
    m_refreshing = false;
}

SymbolLabel::SymbolLabel(const QString& name, int size, ViewParts::Ink ink, QWidget* parent)
    : QLabel(parent)
    , m_name(name)
    , m_size(size)
    , m_ink(ink) {
    // The fixed size keeps the layout still when setSymbol swaps the image.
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
    // Drawn in device pixels and then tagged with the ratio: size 16 at a ratio of 1.5 gives 24
    // pixels, shown as 16. No guard is needed here, since setting a pixmap sends no look event.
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
    // The symbol is made as tall as a caption line; SymbolLabel takes its size only at
    // construction.
    const QFontMetrics caption(ViewParts::font(ViewParts::TextStyle::caption, font()));
    m_symbol = new SymbolLabel(symbol, caption.height(), ink);
    // Top alignment keeps the symbol beside the first line when the caption wraps.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = new InkLabel(text, ViewParts::TextStyle::caption, ink);
    // With 1 or less no limit is set, so the caption is one whole line that is not cut.
    if (maxLines > 1) m_text->setMaxLines(maxLines);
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
    // The sheet names no colour, which leaves the text to the ButtonText set above.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 2px 4px; text-align: left; }"));
    return button;
}

QPushButton* symbolButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setIcon(Symbols::icon(symbol, button->palette().color(QPalette::ButtonText)));
    return button;
}

namespace {

// Holds the tick as long as the view it belongs to.
class MinuteTick final : public QObject {
public:
    // The view owns this object and this object owns the timer, so deleting the view ends both.
    MinuteTick(QWidget* view, std::function<void()> refresh)
        : QObject(view)
        , m_timer(
              Clock::shared().after(std::chrono::minutes(1), std::move(refresh), Clock::Repeat::repeating)) {}

private:
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace

void everyMinute(QWidget* view, std::function<void()> refresh) {
    // Not kept anywhere: `view` is the sole owner and must not be null. Each call adds a further
    // tick.
    new MinuteTick(view, std::move(refresh));
}

void concealedCopy(const QString& text, std::function<void()> cleared) {
    // `cleared` runs from a timer that belongs to the application, 60 seconds on, so whatever it
    // captures must outlive the view or be guarded.
    SecretClipboard::copy(text, std::move(cleared));
}

namespace ViewText {

QLabel* title(const QString& text, int pointSize) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    // An absolute size, not a factor of the parent's; the family is not set and still follows it.
    f.setPointSize(pointSize);
    f.setBold(true);
    label->setFont(f);
    return label;
}

InkLabel* secondary(const QString& text, bool small) {
    auto* label = new InkLabel(text, small ? ViewParts::TextStyle::caption : ViewParts::TextStyle::body,
                               ViewParts::Ink::secondary);
    // Without setMaxLines the limit stays 0, so QLabel itself wraps and measures the text.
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
    // Only the weight is set, so the size stays the parent's, where TextStyle::headline would
    // scale it by 1.1.
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

} // namespace ViewText
