/*
 * Dresses widget trees in the shared Look and draws the substitutes used when views are rendered
 * into pictures. Settings for such a rendering travel as dynamic properties looked up through the
 * parent chain, and they decide the scheme of a tree that was given none of its own. An event
 * filter and the Look's signals bring a dressed tree up to date when it moves, resizes or the look
 * changes. The preview follows the look separately, because it also eases its text from one scale
 * to the next.
 */
#include "kit/components/Skins.h"

#include "kit/basics/Strings.h"
#include "kit/components/ComponentForms.h"
#include "kit/components/Components.h"
#include "kit/glass/GlassShadow.h"
#include "kit/look/Look.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>
#include <cmath>

namespace {

// The nearest widget that sets the property wins, even when its value is false or empty, so a
// subtree can override what surrounds it. A null widget, or a chain without the property, gives an
// invalid QVariant, which the callers' toBool() and toString() turn into false and an empty text.
QVariant inherited(const QWidget* widget, const char* name) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(name);
        if (v.isValid()) return v;
    }
    return {};
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// Keeps a tree in the look; lives as the tree's child.
class LMLookModifier final : public QObject {
public:
    LMLookModifier(QWidget* widget, bool background, std::optional<LMColorScheme> scheme)
        : QObject(widget)
        , m_widget(widget)
        , m_scheme(scheme) {
        if (background) {
            // No layout manages the background, so its geometry is set by hand here and again in
            // eventFilter() whenever the widget is resized or shown.
            m_background = new LMBackground(widget);
            m_background->lower();
            m_background->setGeometry(widget->rect());
        }
        widget->installEventFilter(this);
        // With this object as the context, both connections end when it is destroyed, which
        // happens together with the widget that is its parent.
        connect(&Look::shared(), &Look::applied, this, [this] { apply(); });
        connect(&Look::shared(), &Look::changed, this, [this] { apply(); });
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_widget) return false;
        if (m_background && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            m_background->setGeometry(m_widget->rect());
        // A tree put into a drawing of its own scheme takes that scheme.
        if (event->type() == QEvent::ParentChange) apply();
        // The filter only observes: returning false lets the widget handle the event as usual.
        return false;
    }

private:
    void apply() {
        const Look& look = Look::shared();
        m_widget->setFont(look.font(13));
        m_widget->setProperty("lmControlSize", static_cast<int>(lmControlSize(look.density())));
        QPalette palette;
        // The scheme is settled in order: the one given to lmLook(), then the nearest "lmScheme"
        // property, then the look's own, and last the application's palette. A tree under
        // "lmScheme" = "dark" therefore turns dark while the look is light, but not if lmLook()
        // was told light.
        const std::optional<LMColorScheme> scheme = m_scheme ? m_scheme : lmSnapshotScheme(m_widget);
        if (scheme)
            palette = Look::appPalette(*scheme == LMColorScheme::dark);
        else if (const std::optional<LMColorScheme> shown = look.colorScheme())
            palette = Look::appPalette(*shown == LMColorScheme::dark);
        else
            palette = QGuiApplication::palette();
        const bool dark = scheme ? *scheme == LMColorScheme::dark : lmIsDark(nullptr);
        // This has to follow the choice above, since each branch assigns a whole palette and would
        // overwrite the highlight.
        palette.setColor(QPalette::Highlight, Look::fillColor().resolve(dark));
        // Every role the tree's own: the toolkit's palette resolves none, and a role left to the window
        // would follow it only once the window hears of the change, after the tree has drawn its texts.
        palette.setResolveMask(~QPalette::ResolveMask(0));
        m_widget->setPalette(palette);
    }

    QWidget* m_widget;
    std::optional<LMColorScheme> m_scheme;
    LMBackground* m_background = nullptr;
};

// A plain 9-point circle of the sample's title bar.
class Circle final : public QWidget {
public:
    explicit Circle(QColor colour)
        : m_colour(colour) {
        setFixedSize(9, 9);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

} // namespace

bool lmSnapshot(const QWidget* widget) {
    return inherited(widget, "lmSnapshot").toBool();
}

QString lmSnapshotWall(const QWidget* widget) {
    return inherited(widget, "lmSnapshotWall").toString();
}

// Only the exact texts "dark" and "light" count. Anything else yields no scheme, and the caller
// falls back to its next source.
std::optional<LMColorScheme> lmSnapshotScheme(const QWidget* widget) {
    const QString scheme = inherited(widget, "lmScheme").toString();
    if (scheme == QLatin1String("dark")) return LMColorScheme::dark;
    if (scheme == QLatin1String("light")) return LMColorScheme::light;
    return std::nullopt;
}

// blurAlpha() is run on one 8-bit channel at a time, so the picture is split into red, green and
// blue planes, each is blurred, and the three are joined again. A null picture or a radius of 0 or
// less returns the input as it is, in its own format; otherwise the result is RGB32 and carries no
// transparency.
QImage lmBlurred(const QImage& picture, double radius) {
    if (radius <= 0 || picture.isNull()) return picture;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::array<QImage, 3> channels;
    for (QImage& c : channels)
        c = QImage(rgb.size(), QImage::Format_Alpha8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // The row pointers are fetched anew for each y because QImage pads its rows to 4 bytes: an
        // Alpha8 row 5 pixels wide takes up 8.
        uchar* r = channels[0].scanLine(y);
        uchar* g = channels[1].scanLine(y);
        uchar* b = channels[2].scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            r[x] = static_cast<uchar>(qRed(in[x]));
            g[x] = static_cast<uchar>(qGreen(in[x]));
            b[x] = static_cast<uchar>(qBlue(in[x]));
        }
    }
    for (QImage& c : channels)
        blurAlpha(c, radius / 2);
    QImage out(rgb.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = qRgb(channels[0].constScanLine(y)[x], channels[1].constScanLine(y)[x],
                           channels[2].constScanLine(y)[x]);
    }
    return out;
}

void lmLook(QWidget* widget, bool background, std::optional<LMColorScheme> scheme) {
    // The widget owns the modifier as its QObject parent, so nothing needs to keep the pointer.
    // Each call adds another modifier, so call it once per tree.
    new LMLookModifier(widget, background, scheme);
}

LMSnapshotDesktop::LMSnapshotDesktop(QWidget* parent)
    : QWidget(parent) {}

// Being static, this can draw the desktop into another widget's painter or a picture. Any wall
// other than "white" or "black" gets the gradient. The clip matters because the circles reach
// beyond the rect, and save() and restore() keep it from leaking to the caller.
void LMSnapshotDesktop::paint(QPainter& painter, const QRectF& rect, bool dark, const QString& wall) {
    painter.save();
    painter.setClipRect(rect);
    if (wall == QLatin1String("white")) {
        painter.fillRect(rect, Qt::white);
    } else if (wall == QLatin1String("black")) {
        painter.fillRect(rect, Qt::black);
    } else {
        QLinearGradient g(rect.topLeft(), rect.bottomRight());
        g.setColorAt(0, QColor::fromRgbF(0.15f, 0.35f, 0.75f));
        g.setColorAt(1, QColor::fromRgbF(0.85f, 0.45f, 0.55f));
        painter.fillRect(rect, g);
        const double w = rect.width(), h = rect.height();
        // Soft circles: painted small, blurred, then laid over.
        const auto circle = [&](QColor colour, double opacity, double side, QPointF at, double blur) {
            // Room for the blur to spread on each side, three times the blur / 2 handed to
            // blurAlpha(): a blur of 40 gives 60 pixels. With less, the soft edge would be cut off
            // square.
            const int pad = static_cast<int>(std::ceil(blur * 1.5));
            // At least one pixel, so that a rect of no width still gives a valid image.
            const int px = std::max(1, static_cast<int>(std::ceil(side)));
            QImage soft(px + 2 * pad, px + 2 * pad, QImage::Format_Alpha8);
            soft.fill(0);
            {
                // The inner scope ends this painter before the image under it is blurred.
                QPainter p(&soft);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawEllipse(QRectF(pad, pad, side, side));
            }
            blurAlpha(soft, blur / 2);
            colour.setAlphaF(static_cast<float>(opacity));
            QImage tinted(soft.size(), QImage::Format_ARGB32_Premultiplied);
            tinted.fill(colour);
            {
                QPainter p(&tinted);
                // DestinationIn keeps the colour already there in proportion to the mask's alpha,
                // so the flat fill becomes a soft circle of that colour at the given opacity.
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                p.drawImage(0, 0, soft);
            }
            // The offset names the corner of the circle, not of the padded image, so the padding
            // is taken off again. In a rect of 400 by 200 the first circle is 200 wide at (220,
            // -20), and its image is drawn from (160, -80), relative to the rect's corner.
            painter.drawImage(rect.topLeft() + at - QPointF(pad, pad), tinted);
        };
        circle(QColor::fromRgbF(1.0f, 0.8f, 0.3f), 0.8, 0.5 * w, {0.55 * w, -0.1 * h}, 40);
        circle(QColor::fromRgbF(0.2f, 0.9f, 0.7f), 0.6, 0.45 * w, {-0.1 * w, 0.55 * h}, 50);
    }
    painter.fillRect(rect, lmSnapshotTint(dark));
    painter.restore();
}

void LMSnapshotDesktop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), lmIsDark(this), lmSnapshotWall(this));
}

// The shown scale starts at the look's current one, so a new preview appears at its final text
// size without easing towards it.
LMLookPreview::LMLookPreview(QWidget* parent)
    : QWidget(parent)
    , m_switch(new LMSwitch)
    , m_animation(new QVariantAnimation(this))
    , m_shownScale(Look::shared().textScale()) {
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step of the animation only stores the scale in between; setFonts() turns it into sizes.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownScale = v.toDouble();
        setFonts();
    });
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    for (const QColor& c :
         {QColor(0xFF, 0x3B, 0x30, 217), QColor(0xFF, 0xCC, 0x00, 217), QColor(0x28, 0xCD, 0x41, 217)})
        bar->addWidget(new Circle(c));
    auto* title = m_title = new QLabel(LM::t(QStringLiteral("look.pv.title")));
    bar->addSpacing(4);
    bar->addWidget(title);
    bar->addStretch(1);
    auto* dot = new LMStatusDot(LMTokens::status::good().resolve(), 8);
    bar->addWidget(dot);
    column->addLayout(bar);

    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    auto* text = m_body = new QLabel(LM::t(QStringLiteral("look.pv.body")));
    // Wraps rather than widening the preview past a narrow panel (the Russian line is long, and grows
    // with the text scale).
    text->setWordWrap(true);
    first->addWidget(text, 1);
    auto* chip = new LMChip(QStringLiteral("5 ГГц"), Look::accentColor().resolve());
    first->addWidget(chip);
    lines->addLayout(first);
    auto* dim = m_dim = new QLabel(LM::t(QStringLiteral("look.pv.dim")));
    lines->addWidget(dim);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new LMButton(LM::t(QStringLiteral("look.pv.button")), lmPrimary()));
    buttons->addWidget(new LMButton(LM::t(QStringLiteral("look.pv.second")), lmSecondary()));
    buttons->addStretch(1);
    m_switch->setMini(true);
    m_switch->setChecked(true);
    buttons->addWidget(m_switch, 0, Qt::AlignVCenter);
    lines->addSpacing(2);
    lines->addLayout(buttons);
    column->addWidget(new LMCard(body, 12));
    column->addStretch(1);

    // The locals are captured as copies of their pointers, since this runs again after the
    // constructor has returned.
    lmFollowLook(this, [=, this] {
        const Look& look = Look::shared();
        // A look that names a scheme previews in it, also inside a window of the other one.
        // Otherwise the application's, which the look has set by now; the window around may not
        // have followed yet.
        if (const std::optional<LMColorScheme> scheme = look.colorScheme())
            setPalette(Look::appPalette(*scheme == LMColorScheme::dark));
        else
            setPalette(QGuiApplication::palette());
        const bool dark = lmLookIsDark();
        // Lengths follow the density and are rounded to whole pixels: at 0.8 the padding of 12
        // becomes 10 and the spacing of 8 becomes 6.
        const int pad = static_cast<int>(std::round(12 * look.density()));
        column->setContentsMargins(pad, pad, pad, pad);
        column->setSpacing(static_cast<int>(std::round(8 * look.density())));
        lines->setSpacing(static_cast<int>(std::round(4 * look.density())));
        buttons->setSpacing(static_cast<int>(std::round(8 * look.density())));
        // The end value remembers the scale last aimed for, so a change of the look that leaves
        // the scale alone does not disturb an easing under way. The validity test catches the
        // first run, when no end is set. Starting from the shown scale avoids a jump: if the scale
        // goes from 1.0 to 1.2 and is changed to 0.9 while 1.1 is shown, the text eases from 1.1
        // to 0.9.
        if (look.textScale() != m_animation->endValue().toDouble() || !m_animation->endValue().isValid()) {
            m_animation->stop();
            m_animation->setStartValue(m_shownScale);
            m_animation->setEndValue(look.textScale());
            if (m_shownScale != look.textScale()) m_animation->start();
        }
        // Needed even when no animation starts, as the look's font can change without its scale.
        setFonts();
        setTextColour(title, Look::dimColor().resolve(dark));
        setTextColour(text, Look::textColor().resolve(dark));
        setTextColour(dim, Look::dimColor().resolve(dark));
        dot->setColor(LMTokens::status::good().resolve(dark));
        chip->setColor(Look::accentColor().resolve(dark));
    });
}

// Takes the font from the look but replaces its size with one based on the shown scale, which lags
// behind the look's during an easing. Sizes are rounded to whole points: at 1.1, 13 gives 14 and
// 11 gives 12.
void LMLookPreview::setFonts() {
    const Look& look = Look::shared();
    const auto font = [&](double points, QFont::Weight weight) {
        QFont f = look.font(points, weight);
        f.setPointSizeF(std::round(points * m_shownScale));
        return f;
    };
    m_title->setFont(font(11, QFont::DemiBold));
    m_body->setFont(font(13, QFont::DemiBold));
    m_dim->setFont(font(11, QFont::Normal));
}

void LMLookPreview::paintEvent(QPaintEvent*) {
    const Look& look = Look::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = lmRounded(rect(), 18 * look.radiusScale());
    painter.setClipPath(shape);
    LMBackground::paint(painter, rect(), this);
    // The clip is lifted before the outline is drawn, as it would otherwise trim the stroke along
    // the edge.
    painter.setClipping(false);
    painter.setPen(QPen(lmIsDark(this) ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards, the 1-wide pen fills exactly the outermost pixels instead of
    // straddling the edge. The radius shrinks by the same half, from 18 to 17.5 at a scale of 1,
    // to stay parallel to the background's corner.
    painter.drawPath(lmRounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18 * look.radiusScale() - 0.5));
}
