/*
 * Builds and paints the kit's common widgets, from panels, rows and buttons to a working
 * indicator, a slider, a segmented picker and labels that cut or align their text. Colours, fonts,
 * radii and spacing come from the shared Look when a widget refreshes or paints, and
 * lmFollowLook() ties a widget to the Look's change signal so that it need not be rebuilt. Light
 * or dark is decided from the widget's own palette. Size hints, hit tests and painting rely on the
 * same measurements, so a change to one of them has to be made in the others.
 */
#include "kit/components/Components.h"

#include "kit/basics/Strings.h"
#include "kit/components/Skins.h"
#include "kit/glass/DesktopLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/glass/VisualEffect.h"
#include "kit/look/Look.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// The toolkit's primary label colour for the widget's appearance.
QColor primary(const QWidget* w) {
    return lmIsDark(w) ? QColor(Qt::white) : QColor(Qt::black);
}

QColor live(const LMLiveColor& c, const QWidget* w) {
    return c.resolve(lmIsDark(w));
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A soft shadow: the shape filled a few times, growing and fading.
void softShadow(QPainter& painter, const QPainterPath& shape, const QColor& colour, double radius,
                QPointF offset) {
    // A radius of 3 gives three halos that reach 3, 2 and 1 pixels out, each painted with 0.6 / 4
    // = 0.15. They overlap, so the shadow is densest beside the shape and thins outwards. At least
    // two are drawn, even for a tiny radius.
    const int steps = std::max(2, static_cast<int>(radius));
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const double grow = radius * i / steps;
        QPainterPathStroker stroker;
        // A stroke is centred on the outline, so it needs twice the growth for `grow` pixels to
        // lie outside; uniting it with the shape fills the middle.
        stroker.setWidth(grow * 2);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath halo = stroker.createStroke(shape).united(shape).translated(offset);
        painter.setBrush(withAlpha(colour, 0.6 / (steps + 1)));
        painter.drawPath(halo);
    }
    painter.restore();
}

} // namespace

bool lmIsDark(const QWidget* widget) {
    // Without a widget there is no palette to ask, so the application's appearance decides.
    if (!widget) return lmAppearanceIsDark();
    // Judged by the window colour's lightness on a scale of 0 to 255, so a widget given a palette
    // of its own can be dark inside a light window.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

bool lmLookIsDark() {
    // A scheme fixed in the Look wins; only when it names none does the system's appearance count.
    if (const std::optional<LMColorScheme> scheme = Look::shared().colorScheme())
        return *scheme == LMColorScheme::dark;
    return lmAppearanceIsDark();
}

QPainterPath lmRounded(const QRectF& rect, double radius) {
    QPainterPath path;
    // A radius beyond half the shorter side is cut to it: 15 on a 100 by 20 rectangle becomes 10
    // and gives a capsule.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

// Calls `refresh` once right away, so a constructor must have created the children that its
// refresh uses before it calls this. `owner` is the connection's context: once it is destroyed the
// lambda no longer runs, which keeps the captured `this` pointers valid.
void lmFollowLook(QWidget* owner, std::function<void()> refresh) {
    if (refresh) refresh();
    QObject::connect(&Look::shared(), &Look::changed, owner, [owner, refresh = std::move(refresh)] {
        if (refresh) refresh();
        owner->update();
    });
}

// ---- panels

LMPanelFill::LMPanelFill(double radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius) {
    lmFollowLook(this);
}

// Static, so that LMPanel can paint the same surface behind its content without a second widget.
// The layers go from the bottom up: translucent fill, border, then highlight.
void LMPanelFill::paint(QPainter& painter, const QRectF& rect, double radius, bool dark) {
    const Look& look = Look::shared();
    const double r = radius * look.radiusScale();
    const LMPanelStroke stroke = lmPanelStroke(look.contrast(), dark);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Look::surfaceColor().resolve(dark), 0.62));
    painter.drawPath(lmRounded(rect, r));
    // Strokes lie inside the outline.
    const double w = stroke.width;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(dark ? Qt::white : Qt::black, stroke.opacity), w));
    // The pen's centre line is moved in by half its width and the radius is reduced by the same
    // amount, so the border stays within the rectangle and its corners keep the fill's centre.
    painter.drawPath(lmRounded(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), std::max(0.0, r - w / 2)));
    const QRectF inner = rect.adjusted(stroke.inset, stroke.inset, -stroke.inset, -stroke.inset);
    QLinearGradient highlight(inner.topLeft(), inner.bottomLeft());
    highlight.setColorAt(0, withAlpha(Qt::white, dark ? 0.22 : 0.9));
    highlight.setColorAt(1, withAlpha(Qt::white, dark ? 0.04 : 0.25));
    painter.setPen(QPen(QBrush(highlight), 1));
    // With the half pixel added, the highlight's centre line lies at inset + 0.5 = contrast + 1.
    // That equals the border's width, so the highlight follows the border's inner edge at each
    // contrast.
    painter.drawPath(lmRounded(inner.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, r - stroke.inset - 0.5)));
    painter.restore();
}

void LMPanelFill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), m_radius, lmIsDark(this));
}

LMPanel::LMPanel(QWidget* content, double padding, QWidget* parent)
    : LMPanel(content, padding, LMTokens::radius::panel, parent) {}

LMPanel::LMPanel(QWidget* content, double padding, double radius, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_padding(padding)
    , m_radius(radius) {
    auto* layout = new QVBoxLayout(this);
    // The layout makes the panel the content's parent, so the content is deleted with the panel.
    layout->addWidget(content);
    lmFollowLook(this, [this, layout] {
        // Layout margins are whole pixels, so the scaled padding is rounded: 16 at a density of
        // 1.1 is 17.6 and becomes 18.
        const int p = static_cast<int>(std::round(m_padding * Look::shared().density()));
        layout->setContentsMargins(p, p, p, p);
    });
}

void LMPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    LMPanelFill::paint(painter, rect(), m_radius, lmIsDark(this));
}

LMCard::LMCard(QWidget* content, double padding, QWidget* parent)
    : LMPanel(content, padding, LMTokens::radius::card, parent) {}

LMSection::LMSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title.toUpper())) {
    m_title->setTextFormat(Qt::PlainText);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_title);
    column->addWidget(content);
    // The spacing, the font and the dimmed colour all depend on the Look, so they are set here and
    // not once in the constructor. The title was put in capitals when it was created.
    lmFollowLook(this, [this, column] {
        const Look& look = Look::shared();
        column->setSpacing(static_cast<int>(std::round(8 * look.density())));
        m_title->setFont(look.font(11, QFont::DemiBold));
        setTextColour(m_title, live(Look::dimColor(), this));
    });
}

LMVisualEffect::LMVisualEffect(QWidget* parent)
    : QWidget(parent) {}

void LMVisualEffect::paint(QPainter& painter, const QRectF& rect, bool dark) {
    VisualEffect::paint(painter, rect, dark ? ColorScheme::dark : ColorScheme::light,
                        VisualEffect::Blending::behindWindow);
}

void LMVisualEffect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), lmIsDark(this));
}

LMBackground::LMBackground(QWidget* parent)
    : QWidget(parent) {
    lmFollowLook(this);
}

// Paints from the back forwards: desktop or blur, picture, scrim, tint. The order matters, because
// the scrim has to cover the picture and the tint colours the result.
void LMBackground::paint(QPainter& painter, const QRectF& rect, const QWidget* context) {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(context);
    const LMPalette p = LMPaletteBox::shared().palette(dark);
    painter.save();
    // A scrim this close to 1 would cover the desktop layer, so the costly blur is not drawn at
    // all.
    if (p.scrim < 0.999) {
        // A snapshot window gets the synthetic desktop in place of the live effect.
        if (lmSnapshot(context))
            LMSnapshotDesktop::paint(painter, rect, dark, lmSnapshotWall(context));
        else
            LMVisualEffect::paint(painter, rect, dark);
    }
    const QImage picture = look.backdrop();
    if (!picture.isNull()) {
        painter.save();
        painter.setClipRect(rect);
        painter.setOpacity(look.backdropOpacity());
        // Scales the picture until it covers the rectangle and keeps its proportions: 400 by 200
        // for a 100 by 100 area becomes 200 by 100. Centred, it starts 50 pixels left of the area,
        // and the clip removes the overhang. At least one pixel each way remains for very small
        // areas.
        const QSize fill = QSizeF(picture.size())
                               .scaled(rect.size(), Qt::KeepAspectRatioByExpanding)
                               .toSize()
                               .expandedTo({1, 1});
        const QImage scaled = picture.scaled(fill, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QPointF corner = rect.center() - QPointF(fill.width() / 2.0, fill.height() / 2.0);
        painter.drawImage(corner, lmBlurred(scaled, look.imageBlur()));
        painter.restore();
    }
    painter.fillRect(rect, withAlpha(p.bg.color(), p.scrim));
    if (p.tintOn > 0) {
        const auto [a, b] = look.pair();
        QLinearGradient tint(rect.topLeft(), rect.bottomRight());
        tint.setColorAt(0, a);
        tint.setColorAt(1, b);
        // This opacity holds only until the restore() below; a caller's painter gets its own
        // settings back.
        painter.setOpacity(p.tintOn);
        painter.fillRect(rect, tint);
    }
    painter.restore();
}

void LMBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), this);
}

QImage lmIcon(const QString& symbol, QSize size) {
    return Symbols::image(symbol, size, Look::accentColor().resolve());
}

// Recolours a picture in the accent colour by its brightness: white becomes the accent, black
// stays black and the transparency is kept. A grey of 128 with an accent red of 200 gives 128 /
// 255 · 200, rounded to 100.
QImage lmToned(const QImage& picture) {
    if (picture.isNull()) return picture;
    const QColor accent = Look::accentColor().resolve();
    // This format has four bytes a pixel, which lets a scan line be read as QRgb, and its colours
    // are not multiplied by alpha, so a half-transparent pixel has its true brightness.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            const double grey = (0.2126 * qRed(px) + 0.7152 * qGreen(px) + 0.0722 * qBlue(px)) / 255;
            line[x] = qRgba(static_cast<int>(std::round(grey * accent.red())),
                            static_cast<int>(std::round(grey * accent.green())),
                            static_cast<int>(std::round(grey * accent.blue())), qAlpha(px));
        }
    }
    return out;
}

// ---- rows and buttons

LMRow::LMRow(const QString& label, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(label))
    , m_value(new QLabel(value))
    , m_mono(mono) {
    // A row's value is often a path, a host or a server's answer: never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_value->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_label, 0, Qt::AlignBaseline);
    // The gap never falls below 12 pixels; the stretch after it takes the remaining width and
    // pushes the value to the right edge.
    row->addSpacing(12);
    row->addStretch(1);
    row->addWidget(m_value, 0, Qt::AlignBaseline);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lmFollowLook(this, [this] {
        const Look& look = Look::shared();
        setTextColour(m_label, live(Look::dimColor(), this));
        m_value->setFont(m_mono ? look.font(12, QFont::Normal, LMFontDesign::monospaced) : look.font(13));
    });
}

// The shadow's margins are part of the size, so the widget is larger than the visible button.
// paint() takes the same margins off again and LMButton::hitButton() leaves them out of the
// clickable area; the three must keep using shadow() alike.
QSize LMPrimaryButtonStyle::size(const QString& label) const {
    const Look& look = Look::shared();
    const QFontMetricsF m(look.font(13, QFont::DemiBold));
    const QMargins s = shadow();
    return QSizeF(m.horizontalAdvance(label) + 32 * look.density() + s.left() + s.right(),
                  m.height() + 18 * look.density() + s.top() + s.bottom())
        .toSize();
}

void LMPrimaryButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
                                 const QWidget* button) const {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(button);
    const QRectF shape = rect.marginsRemoved(QMarginsF(shadow()));
    const QPainterPath path = lmRounded(shape, 10 * look.radiusScale());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the first layer, so shadow, fill and label all fade together.
    painter.setOpacity(opacity(pressed));
    softShadow(painter, path, withAlpha(Look::fillColor().resolve(dark), 0.35), shadowRadius(pressed),
               {0, 3});
    QLinearGradient fill(shape.topLeft(), shape.bottomRight());
    fill.setColorAt(0, Look::fillColor().resolve(dark));
    fill.setColorAt(1, Look::fill2Color().resolve(dark));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(path);
    painter.setPen(Qt::white);
    painter.setFont(look.font(13, QFont::DemiBold));
    painter.drawText(shape, Qt::AlignCenter, label);
    painter.restore();
}

QSize LMSecondaryButtonStyle::size(const QString& label) const {
    const Look& look = Look::shared();
    const QFontMetricsF m(look.font(13, QFont::Medium));
    return QSizeF(m.horizontalAdvance(label) + 24 * look.density(), m.height() + 16 * look.density())
        .toSize();
}

void LMSecondaryButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed,
                                   const QWidget* button) const {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(button);
    const double r = 10 * look.radiusScale();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Look::raisedColor().resolve(dark), pressed ? 1 : 0.62));
    painter.drawPath(lmRounded(rect, r));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(primary(button), look.contrast() * 0.3 + 0.1), 1));
    // A one-pixel pen on a line moved in by half a pixel covers whole pixels and is not cut off at
    // the widget's edge; the radius shrinks with it.
    painter.drawPath(lmRounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, r - 0.5)));
    painter.setPen(button ? button->palette().color(QPalette::ButtonText) : QColor(Qt::black));
    painter.setFont(look.font(13, QFont::Medium));
    painter.drawText(rect, Qt::AlignCenter, label);
    painter.restore();
}

AnyButtonStyle lmPrimary() {
    // One constant style object serves all buttons that use it, so a style must not keep anything
    // about a single button. What differs, such as the label and the pressed state, is passed to
    // paint().
    static const auto style = std::make_shared<const LMPrimaryButtonStyle>();
    return AnyButtonStyle(style);
}

AnyButtonStyle lmSecondary() {
    static const auto style = std::make_shared<const LMSecondaryButtonStyle>();
    return AnyButtonStyle(style);
}

LMButton::LMButton(const QString& text, AnyButtonStyle style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(std::move(style)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size hint is measured in the Look's font and density, so the layout has to ask again
    // after a change. The repaint comes from lmFollowLook() itself.
    lmFollowLook(this, [this] { updateGeometry(); });
}

void LMButton::setButtonStyle(AnyButtonStyle style) {
    m_style = std::move(style);
    // Another style may have other paddings or shadow margins, so the layout must ask for the size
    // again as well as repaint.
    updateGeometry();
    update();
}

QSize LMButton::sizeHint() const {
    return m_style.size(text());
}

void LMButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_style.paint(painter, rect(), text(), isDown(), this);
}

bool LMButton::hitButton(const QPoint& pos) const {
    // Clicks on the shadow around the button do not press it.
    return rect().marginsRemoved(m_style.shadow()).contains(pos);
}

LMSwitch::LMSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lmFollowLook(this);
}

void LMSwitch::setMini(bool mini) {
    m_mini = mini;
    updateGeometry();
}

QSize LMSwitch::sizeHint() const {
    return m_mini ? QSize(26, 15) : QSize(36, 20);
}

void LMSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool dark = lmIsDark(this);
    const QColor on = Look::accentColor().resolve(dark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : withAlpha(primary(this), 0.18));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // All measures follow from the height, so the mini size needs no case of its own. At 36 by 20
    // the track is 35 by 19 and the knob 15 wide; its left edge is at 2.5 when off and at 35.5 - 2
    // - 15 = 18.5 when on.
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

LMToggleRow::LMToggleRow(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title))
    , m_switch(new LMSwitch) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    if (subtitle) {
        m_subtitle = new QLabel(*subtitle);
        m_subtitle->setTextFormat(Qt::PlainText);
        m_subtitle->setWordWrap(true);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // The switch has no text of its own, so the row's title serves as its name for assistive
    // tools.
    m_switch->setAccessibleName(title);
    connect(m_switch, &QAbstractButton::toggled, this, &LMToggleRow::toggled);
    lmFollowLook(this, [this] {
        // Without a subtitle the label was never created and there is nothing to restyle.
        if (!m_subtitle) return;
        m_subtitle->setFont(Look::shared().font(11));
        setTextColour(m_subtitle, live(Look::dimColor(), this));
    });
}

bool LMToggleRow::isOn() const {
    return m_switch->isChecked();
}

void LMToggleRow::setOn(bool on) {
    // The switch's signals are held back while its state is set from code, so toggled() is not
    // sent on and a caller does not receive its own value as a person's change.
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(on);
}

// ---- status pieces

LMStatusDot::LMStatusDot(const QColor& color, double size, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LMStatusDot::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize LMStatusDot::sizeHint() const {
    // Room for the glow.
    const int side = static_cast<int>(std::ceil(m_size)) + 6;
    return {side, side};
}

void LMStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(QPointF(width() / 2.0 - m_size / 2, height() / 2.0 - m_size / 2),
                     QSizeF(m_size, m_size));
    QPainterPath circle;
    circle.addEllipse(dot);
    softShadow(painter, circle, withAlpha(m_color, 0.6), 3, {0, 0});
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(dot);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(Qt::white, 0.6), 1));
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
}

LMSignalBars::LMSignalBars(int level, const std::optional<QColor>& color, QWidget* parent)
    : QWidget(parent)
    , m_level(level)
    , m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lmFollowLook(this);
}

void LMSignalBars::setLevel(int level) {
    m_level = level;
    update();
}

QSize LMSignalBars::sizeHint() const {
    // Four bars 4 wide with three gaps of 2 make 22, and 14 is the height of the tallest bar. The
    // numbers have to match those in bar().
    return {4 * 4 + 3 * 2, 14};
}

QRectF LMSignalBars::bar(int i, double height) {
    // The bars are 5, 8, 11 and 14 high and stand on the bottom edge. In a height of 14, bar 1 is
    // at x = 6 and y = 14 - 8 = 6.
    const double h = 5 + 3 * i;
    return {i * 6.0, height - h, 4, h};
}

void LMSignalBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Without a colour of its own the widget takes the accent, looked up at each paint so that it
    // follows the Look.
    const QColor on = m_color.value_or(live(Look::accentColor(), this));
    for (int i = 0; i < 4; ++i) {
        // Bars from the level upwards are drawn faint: level 0 leaves all four faint, and 4 or
        // more lights them all.
        painter.setBrush(i < m_level ? on : withAlpha(primary(this), 0.22));
        painter.drawRoundedRect(bar(i, height()), 1.5, 1.5);
    }
}

LMChip::LMChip(const QString& text, const std::optional<QColor>& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lmFollowLook(this, [this] { updateGeometry(); });
}

void LMChip::setColor(const std::optional<QColor>& color) {
    m_color = color;
    update();
}

QSize LMChip::sizeHint() const {
    const QFontMetricsF m(Look::shared().font(11, QFont::Medium));
    // The 14 and 6 are the insets of 7 and 3 on each side that paintEvent() takes off before it
    // draws the text.
    return QSizeF(m.horizontalAdvance(m_text) + 14, m.height() + 6).toSize();
}

void LMChip::paintEvent(QPaintEvent*) {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const double s = soft(look.contrast());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(m_color.value_or(primary(this)), s));
    painter.drawPath(lmRounded(rect(), 8 * look.radiusScale()));
    // With a colour of its own, the chip derives the text colour from it, given the same strength
    // `s` as the fill, so the two must be passed together. Without one, it uses the Look's text
    // colour.
    painter.setPen(m_color ? LMColor::lmReadable(LMRGB(*m_color), s).resolve(dark)
                           : Look::textColor().resolve(dark));
    painter.setFont(look.font(11, QFont::Medium));
    painter.drawText(QRectF(rect()).adjusted(7, 3, -7, -3), Qt::AlignCenter, m_text);
}

// ---- working indicator

namespace {
// An override for the desktop's reduced-motion setting; while it is empty, still() asks the
// desktop.
std::optional<bool> g_still;
}

LMWorking::LMWorking(const std::optional<QString>& kind, double size, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(LM::t(QStringLiteral("look.working")));
    lmFollowLook(this);
}

LMWorking::~LMWorking() = default;

QSize LMWorking::sizeHint() const {
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

double LMWorking::now() {
    // The time is counted from one fixed moment and not from when a widget appeared, so indicators
    // of one style move in step and do not start over when hidden and shown again.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(Clock::shared().now()) / 1000.0;
}

bool LMWorking::still() {
    return g_still.value_or(DesktopLook::reduceMotion());
}

void LMWorking::setStill(std::optional<bool> still) {
    g_still = still;
}

void LMWorking::showEvent(QShowEvent*) {
    // The timer exists only while the widget is visible and motion is allowed, so a hidden
    // indicator causes no repaints. still() is read at this point, not on each tick.
    if (still()) return;
    m_tick = Clock::shared().after(
        std::chrono::milliseconds(1000 / 15), [this] { update(); }, Clock::Repeat::repeating);
}

void LMWorking::hideEvent(QHideEvent*) {
    m_tick.reset();
}

void LMWorking::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF side(m_size, m_size);
    // draw() works from the origin, so the square is first centred in whatever room the layout
    // gave, and the clip then keeps the moving shapes inside it.
    painter.translate((width() - m_size) / 2, (height() - m_size) / 2);
    painter.setClipRect(QRectF(QPointF(0, 0), side));
    draw(m_kind.value_or(Look::shared().working()), now(), painter, side, live(Look::accentColor(), this));
}

// Draws one frame from the time `t` alone and remembers nothing between frames, so it can be
// called from other widgets and repeated for the same picture. Lengths are fractions of the width,
// apart from the orbit's one-pixel ring. A name it does not know gets the four circling discs of
// the last branch.
void LMWorking::draw(const QString& style, double t, QPainter& painter, QSizeF size, const QColor& c) {
    const double w = size.width();
    const double cx = w / 2, cy = size.height() / 2;
    const auto disc = [&](double x, double y, double r, double opacity) {
        painter.setBrush(withAlpha(c, opacity));
        painter.drawEllipse(QRectF(x - r, y - r, 2 * r, 2 * r));
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (style == QLatin1String("arc")) {
        const double r = 0.38 * w;
        QPen pen(c, 0.13 * w, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt's angles grow counter-clockwise on screen; the indicator's grow toward +y (clockwise).
        QPainterPath arc;
        const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
        // Reduced to one turn: the clock's seconds make far larger angles than the path code keeps exact.
        const double start = std::fmod(5 * t, 2 * std::numbers::pi);
        arc.arcMoveTo(box, -start * 180 / std::numbers::pi);
        // The arc is 4.4 radians long, about 252 degrees, and advances 5 radians a second, which
        // makes one turn in about 1.26 s. The minus signs turn Qt's direction round.
        arc.arcTo(box, -start * 180 / std::numbers::pi, -4.4 * 180 / std::numbers::pi);
        painter.drawPath(arc);
    } else if (style == QLatin1String("orbit")) {
        painter.setPen(QPen(withAlpha(c, 0.25), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(0.12 * w, 0.12 * w, 0.76 * w, 0.76 * w));
        painter.setPen(Qt::NoPen);
        disc(cx, cy, 0.13 * w, 1);
        // The ring above spans 0.12 to 0.88 of the width, a radius of 0.38, so the small disc runs
        // exactly on it.
        disc(cx + 0.38 * w * std::cos(4 * t), cy + 0.38 * w * std::sin(4 * t), 0.09 * w, 1);
    } else if (style == QLatin1String("pulse")) {
        // Runs from 0 towards 1 every 1.6 s while the halo grows and fades. At t = 0.8 it is 0.5:
        // the radius is 0.31 of the width and the opacity 0.225.
        const double p = std::fmod(t, 1.6) / 1.6;
        disc(cx, cy, (0.12 + 0.38 * p) * w, 0.45 * (1 - p));
        disc(cx, cy, (0.17 + 0.05 * std::sin(4 * t)) * w, 1);
    } else if (style == QLatin1String("wave")) {
        painter.setBrush(c);
        for (int i = 0; i < 4; ++i) {
            const double x = (0.16 + 0.226 * i) * w;
            // Moves between 0.3 and 0.62 of the width. Each bar is 0.9 radians behind the one on
            // its left, which makes the wave travel to the right.
            const double b = (0.3 + 0.32 * (0.5 + 0.5 * std::sin(6 * t - 0.9 * i))) * w;
            painter.drawRoundedRect(QRectF(x - 0.06 * w, cy - b, 0.12 * w, 1.5 * b), 0.06 * w, 0.06 * w);
        }
    } else if (style == QLatin1String("bounce")) {
        // The absolute value of the sine makes each ball turn back sharply at the bottom, as in a
        // bounce. It is subtracted because y grows downwards, and each ball follows the one before
        // by 0.7 radians.
        for (int i = 0; i < 3; ++i)
            disc((0.2 + 0.3 * i) * w, cy + 0.14 * w - 0.26 * w * std::abs(std::sin(4 * t - 0.7 * i)),
                 0.11 * w, 1);
    } else {
        const double opacity[] = {1, 0.78, 0.56, 0.34};
        for (int i = 0; i < 4; ++i) {
            const double a = 3.2 * t + i * std::numbers::pi / 2;
            disc(cx + 0.32 * w * std::cos(a), cy + 0.32 * w * std::sin(a), 0.13 * w, opacity[i]);
        }
    }
    painter.restore();
}

// ---- slider

LMLookSlider::LMLookSlider(double low, double high, QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
    , m_low(low)
    , m_high(high) {
    // QSlider counts in whole numbers, so the range is mapped to 1000 steps: from 0.8 to 1.2, step
    // 500 reads as 1.0.
    setRange(0, 1000);
    connect(this, &QSlider::valueChanged, this, [this] { emit moved(real()); });
}

double LMLookSlider::real() const {
    return m_low + (m_high - m_low) * value() / 1000.0;
}

void LMLookSlider::setReal(double v) {
    // Blocks valueChanged and with it moved(), so a value set from code is not reported as a
    // movement of the handle.
    const QSignalBlocker quiet(this);
    const double f = m_high > m_low ? (v - m_low) / (m_high - m_low) : 0;
    // An empty or reversed range and a value that is not finite give the low end; values outside
    // the range go to the nearer end. For 0.8 to 1.2, a value of 0.9 gives 0.25 and so step 250.
    setValue(static_cast<int>(std::round(std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0) * 1000)));
}

void LMLookSlider::wheelEvent(QWheelEvent* event) {
    // An ignored event goes on to the parent, so turning the wheel over a slider can scroll the
    // page and does not change the value.
    event->ignore();
}

void LMLookSlider::setTrackHidden(bool hidden) {
    m_trackHidden = hidden;
    update();
}

void LMLookSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = lmIsDark(this);
    const double knob = 16;
    // The handle's centre moves from 8 to width - 8, so the handle itself never leaves the widget
    // at either end. In a width of 116 the middle value puts it at 8 + 0.5 · 100 = 58.
    const double span = width() - knob;
    const double f = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
    const double x = knob / 2 + f * span;
    const double cy = height() / 2.0;
    // Leaves out only the groove and its filled part; the handle and the focus ring are drawn
    // either way.
    if (!m_trackHidden) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(dark ? Qt::white : Qt::black, 0.14));
        painter.drawRoundedRect(QRectF(knob / 2, cy - 2, span, 4), 2, 2);
        painter.setBrush(Look::accentColor().resolve(dark));
        painter.drawRoundedRect(QRectF(knob / 2, cy - 2, x - knob / 2, 4), 2, 2);
    }
    const QRectF handle(x - knob / 2, cy - knob / 2, knob, knob);
    QPainterPath circle;
    circle.addEllipse(handle);
    softShadow(painter, circle, QColor(0, 0, 0, 60), 2, {0, 1});
    painter.setPen(QPen(withAlpha(dark ? Qt::white : Qt::black, 0.18), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(handle);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(Look::accentColor().resolve(dark), 0.6), 2));
        painter.drawEllipse(handle.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
}

LMSegmented::LMSegmented(const QStringList& options, QWidget* parent)
    : QWidget(parent)
    , m_options(options) {
    // Focus comes by the Tab key only, so a click chooses a segment without bringing up the focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    lmFollowLook(this, [this] {
        // The font comes first, because the size hint and the segment edges are measured with
        // font().
        setFont(Look::shared().font(12));
        updateGeometry();
    });
}

void LMSegmented::setCurrentIndex(int index) {
    // An index outside the options means that nothing is chosen and is kept as -1. No signal is
    // sent from here; activated() comes only from the mouse and key handlers.
    m_current = index >= 0 && index < m_options.size() ? index : -1;
    update();
}

namespace {

// The room a segment keeps beside its title: the chosen knob's inset and a little air on each side.
constexpr int kTitleAir = 8;

} // namespace

// Measurements use the heavier weight of a chosen title for all segments, so the edges do not
// shift when the choice moves.
QFont LMSegmented::chosenFont() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return f;
}

// Returns one more number than there are segments, from 0 to width(); neighbours share an edge, so
// there are no gaps between them.
QList<int> LMSegmented::edges() const {
    const auto n = static_cast<int>(m_options.size());
    QList<int> edges{0};
    if (n == 0) return edges << width();
    // Equal while every title fits its share in the chosen weight; else each segment gets its title's
    // width and shares what is left with the others, or a part of the width in proportion to its title.
    const QFontMetricsF m(chosenFont());
    QList<double> need;
    double total = 0;
    bool fit = true;
    for (const QString& o : m_options) {
        need.append(m.horizontalAdvance(o) + kTitleAir);
        total += need.last();
        fit = fit && need.last() <= double(width()) / n;
    }
    // Take needs of 40, 60 and 100. A width of 260 gives equal shares of 86.7, too small for the
    // last, so the spare 60 is split by three and the edges are 0, 60, 140 and 260. A width of 100
    // is divided in proportion, with edges at 0, 20, 50 and 100.
    double at = 0;
    for (int i = 0; i < n; ++i) {
        if (fit)
            at += double(width()) / n;
        else if (total <= width())
            at += need.at(i) + (width() - total) / n;
        else
            at += width() * need.at(i) / total;
        // The running position is rounded, not each width, so rounding errors do not add up, and
        // the last edge is set to the full width.
        edges.append(i == n - 1 ? width() : static_cast<int>(std::lround(at)));
    }
    return edges;
}

QRect LMSegmented::segmentRect(int index) const {
    const QList<int> e = edges();
    // An index without a segment gets an empty rectangle, which contains no point and leaves no
    // room for a title.
    if (index < 0 || index + 1 >= e.size()) return {};
    return {e.at(index), 0, e.at(index + 1) - e.at(index), height()};
}

QFont LMSegmented::titleFont(int index) const {
    QFont f = font();
    // A title too long for its segment is set smaller, down to 0.7 of the size, before it is cut. The
    // chosen weight decides the size in every state, so that choosing a segment does not shrink it.
    QFont chosen = chosenFont();
    const double size = f.pointSizeF();
    const double room = segmentRect(index).width() - kTitleAir;
    // Tries the sizes 1, 0.95 and so on to 0.7 and stops at the first that fits; if none does, 0.7
    // remains and shownTitle() cuts the text. The bound lies below 0.7 so that rounding in the
    // repeated subtraction does not lose that last step.
    for (double scale = 1; scale > 0.65; scale -= 0.05) {
        if (size > 0) chosen.setPointSizeF(size * scale);
        if (QFontMetricsF(chosen).horizontalAdvance(m_options.value(index)) <= room) break;
    }
    // A font set in pixels reports a point size of -1; it then keeps its size and is only cut.
    if (size > 0) f.setPointSizeF(chosen.pointSizeF());
    f.setWeight(index == m_current ? QFont::DemiBold : QFont::Normal);
    return f;
}

QStringList lmWrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList out;
    if (width <= 0) return out;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where it can, but inside a word that is wider than the line, such as a
    // long path.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last line allowed takes all the remaining text, not just its own part, so that
        // eliding it shows that something follows. With `maxLines` of 0 or less this is never true
        // and the number of lines is not limited.
        if (out.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            out.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Takes off the space at which the line was broken.
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

// Measures with titleFont(), the font paintEvent() draws with, so the text is cut exactly when it
// would not fit. elides() depends on this: it compares the result with the full title.
QString LMSegmented::shownTitle(int index) const {
    const QString title = m_options.value(index);
    const QFontMetricsF m(titleFont(index));
    const double room = segmentRect(index).width() - kTitleAir;
    if (m.horizontalAdvance(title) <= room) return title;
    return m.elidedText(title, Qt::ElideRight, std::max(0.0, room));
}

LMElidedLabel::LMElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString LMElidedLabel::shownText() const {
    // The cut is made afresh for the present width and text() keeps the whole string, so widening
    // the label brings the hidden part back.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize LMElidedLabel::sizeHint() const {
    // Asks for the width of the whole text, rounded up with one pixel to spare, so that a label
    // given its hint is not cut by a rounding difference.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1, QLabel::sizeHint().height()};
}

QSize LMElidedLabel::minimumSizeHint() const {
    // A minimum width of 0 lets a layout squeeze the label; QLabel's own minimum would hold it at
    // the width of its text.
    return {0, QLabel::minimumSizeHint().height()};
}

void LMElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::AlignVCenter, shownText());
}

namespace {

bool isDigit(QChar c) {
    // Only the ten digits that LMDigitsLabel::cell() measures; digits of other scripts are laid
    // out as ordinary text.
    return c >= u'0' && c <= u'9';
}

// Runs of other characters at their own advance, each digit at the centre of its cell: the pieces of
// `text` and where each starts; the whole width in `width`.
QList<std::pair<QString, double>> digitPieces(const QString& text, const QFont& font, double& width) {
    const QFontMetricsF m(font);
    const double cell = LMDigitsLabel::cell(font);
    QList<std::pair<QString, double>> pieces;
    double x = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (isDigit(text.at(i))) {
            const QString digit(text.at(i));
            // With a cell of 8 and a "1" that is 5 wide, the digit starts 1.5 into its cell and
            // the position still moves on by 8. A running time therefore keeps its width while its
            // digits change.
            pieces.append({digit, x + (cell - m.horizontalAdvance(digit)) / 2});
            x += cell;
            ++i;
            continue;
        }
        // The character here is not a digit, so the run has at least one character and the outer
        // loop always moves forward. Drawing it in one piece keeps its natural spacing.
        qsizetype end = i;
        while (end < text.size() && !isDigit(text.at(end)))
            ++end;
        const QString run = text.mid(i, end - i);
        pieces.append({run, x});
        x += m.horizontalAdvance(run);
        i = end;
    }
    width = x;
    return pieces;
}

} // namespace

LMDigitsLabel::LMDigitsLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

// The widest of the ten digits in this font, so that each of them fits into the cell.
double LMDigitsLabel::cell(const QFont& font) {
    const QFontMetricsF m(font);
    double widest = 0;
    for (char c = '0'; c <= '9'; ++c)
        widest = std::max(widest, m.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

// Goes through the same layout as painting and keeps only the width, so the size hint and the
// drawn text cannot drift apart.
double LMDigitsLabel::textWidth(const QString& text, const QFont& font) {
    double width = 0;
    (void)digitPieces(text, font, width);
    return width;
}

QSize LMDigitsLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(textWidth(text(), font()))) + m.left() + m.right(),
            QLabel::sizeHint().height()};
}

QSize LMDigitsLabel::minimumSizeHint() const {
    // The text is neither cut nor wrapped when drawn, so the label asks not to be made narrower
    // than its hint.
    return sizeHint();
}

void LMDigitsLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    double width = 0;
    const QList<std::pair<QString, double>> pieces = digitPieces(text(), font(), width);
    const QRectF room = contentsRect();
    double left = room.left();
    if (alignment() & Qt::AlignRight)
        left = room.right() + 1 - width;
    else if (alignment() & Qt::AlignHCenter)
        left = room.left() + (room.width() - width) / 2;
    const QFontMetricsF m(font());
    // drawText() with a point expects the baseline, so the line's height is centred first and the
    // ascent added: in a room of 20, a height of 16 and an ascent of 12 give 2 + 12 = 14.
    const double baseline = room.top() + (room.height() - m.height()) / 2 + m.ascent();
    for (const auto& [piece, x] : pieces)
        painter.drawText(QPointF(left + x, baseline), piece);
}

bool LMSegmented::elides(int index) const {
    return shownTitle(index) != m_options.value(index);
}

QSize LMSegmented::sizeHint() const {
    const QFontMetrics m(chosenFont());
    int widest = 0;
    for (const QString& o : m_options)
        widest = std::max(widest, m.horizontalAdvance(o));
    // Each segment gets the widest title plus 20, more than the room edges() adds to a title, so
    // at this width all segments are equal and no title is shrunk.
    return {(widest + 20) * static_cast<int>(m_options.size()), m.height() + 10};
}

QSize LMSegmented::minimumSizeHint() const {
    // Below the hint the titles are first set smaller and then cut, so 40 pixels a segment are
    // accepted.
    return {40 * static_cast<int>(m_options.size()), sizeHint().height()};
}

void LMSegmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = lmIsDark(this);
    const QColor ink = dark ? Qt::white : Qt::black;
    const double r = 7 * Look::shared().radiusScale();
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(ink, 0.07));
    painter.drawPath(lmRounded(track, r));
    for (int i = 0; i < m_options.size(); ++i) {
        // The inset of 2 leaves a strip of the track around the knob, and the knob's radius is
        // smaller by the same 2 to keep the corners parallel.
        const QRectF seg = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == m_current) {
            QPainterPath knob = lmRounded(seg, std::max(0.0, r - 2));
            softShadow(painter, knob, QColor(0, 0, 0, 40), 2, {0, 1});
            painter.setPen(QPen(withAlpha(ink, 0.1), 0.5));
            painter.setBrush(dark ? Look::raisedColor().resolve(true) : QColor(Qt::white));
            painter.drawPath(knob);
        } else if (i > 0 && i - 1 != m_current) {
            // A divider stands only between two segments that are both not chosen, since the knob
            // marks its own sides. Of four segments with the second chosen, only the line before
            // the last is drawn. Subtracting 2 undoes the inset and puts it on the shared edge.
            painter.setPen(QPen(withAlpha(ink, 0.15), 1));
            painter.drawLine(QPointF(seg.left() - 2, seg.top() + 4),
                             QPointF(seg.left() - 2, seg.bottom() - 4));
        }
        painter.setFont(titleFont(i));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(seg, Qt::AlignCenter, shownTitle(i));
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(Look::accentColor().resolve(dark), 0.6), 2));
        painter.drawPath(lmRounded(track.adjusted(1, 1, -1, -1), r));
    }
}

void LMSegmented::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            // The choice is stored before the signal, so a handler that asks for the current index
            // gets the new one. A click on the segment already chosen sends activated() too.
            setCurrentIndex(i);
            emit activated(i);
            return;
        }
}

void LMSegmented::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || m_options.isEmpty()) {
        // Other keys go to the base class, which lets the parent handle them.
        QWidget::keyPressEvent(event);
        return;
    }
    // Stops at the ends without wrapping round, yet still sends activated(). With nothing chosen
    // the index is -1, and either arrow leads to segment 0.
    const int next = std::clamp(m_current + step, 0, static_cast<int>(m_options.size()) - 1);
    setCurrentIndex(next);
    emit activated(next);
}
