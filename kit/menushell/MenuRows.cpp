/*
 * The clickable pieces of a menu: button rows, switch rows, the look button and tiles in a grid.
 * Apart from the switch, which is a child widget, they paint their own contents, reading the look
 * and the light or dark appearance afresh at each paint. Entering and leaving set a hover flag
 * that changes the colours, and a left release inside a button or tile runs the callback it was
 * given. Size hints repeat the sums that the painting uses, so a changed gap or font has to be
 * changed in both places.
 */
#include "kit/menushell/MenuRows.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/menushell/MenuBlocks.h"
#include "platform/Symbols.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kPadX = 10;
constexpr double kIconWidth = 18;
constexpr double kSpacing = 8;
// The least space between a title and the piece after it.
constexpr double kMinGap = 6;
// The opacity of a whole row or tile that can't be clicked.
constexpr double kDisabled = 0.45;

// The symbol pictures leave a margin inside their box; a glyph of a font size fills about this much more.
constexpr double kGlyphBox = 1.3;

// Draws the symbol around the centre of the box, which doesn't clip it: a glyph of 10 makes a
// picture of 13, reaching 1.5 past each side of a box 10 wide. The picture is made in device
// pixels to stay sharp: a glyph of 13 is 16.9 wide, so at a ratio of 2 it is asked for at 34
// pixels. A symbol that gives no picture leaves the place empty.
void drawSymbol(QPainter& painter, const QString& symbol, const QRectF& box, double glyph,
                const QColor& colour, double dpr) {
    const double size = glyph * kGlyphBox;
    const int px = int(std::round(size * dpr));
    QImage image = Symbols::image(lmDrawnSymbol(symbol), QSize(px, px), colour);
    if (image.isNull()) return;
    image.setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(box.center().x() - size / 2, box.center().y() - size / 2), image);
}

QColor alpha(QColor c, double a) {
    c.setAlphaF(c.alphaF() * a);
    return c;
}

} // namespace

// An unknown name falls back to the window symbol, so a misspelt or unsupported one still shows
// something.
QString lmDrawnSymbol(const QString& symbol) {
    return Symbols::has(symbol) ? symbol : QStringLiteral("macwindow");
}

LMMenuButton::LMMenuButton(LMMenuButtonContent content, QWidget* parent)
    : QWidget(parent)
    , m_content(std::move(content)) {
    setObjectName(QStringLiteral("menuButton"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A disabled widget gets no mouse clicks from Qt.
    setEnabled(m_content.enabled);
    if (m_content.hint) setToolTip(*m_content.hint);
    if (!m_content.enabled) {
        // The effect fades the row as a whole, so the painting needs no second set of colours for
        // disabled rows. The widget takes ownership of it.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kDisabled);
        setGraphicsEffect(dim);
    }
    // A new look can change the fonts and spacing as well as the colours, so the row is measured
    // again and not just repainted.
    lmFollowLook(this, [this] {
        updateGeometry();
        update();
    });
}

// Clear unless the pointer is over a row that can be clicked, so a disabled row never lights up.
QColor LMMenuButton::background(bool dark) const {
    if (!m_hover || !m_content.enabled) return Qt::transparent;
    return alpha(Look::accentColor().resolve(dark), 0.2);
}

// Repeats the enabled test, so a direct call can't run a disabled row either. A row without a
// callback does nothing.
void LMMenuButton::click() {
    if (m_content.enabled && m_content.run) m_content.run();
}

// The width at which nothing is cut. A title 100 wide at depth 0 needs 2 × 10 + 100 + 6 + 18 + 8 =
// 152, and a chevron adds 10 + 8. The height is that of the title or the pill, whichever is
// taller, plus the look's space above and below.
QSize LMMenuButton::sizeHint() const {
    const Look& look = Look::shared();
    const QFontMetricsF title(look.font(13));
    double h = title.height();
    if (m_content.pill) h = std::max(h, LMMenuPill::size(*m_content.pill).height());
    double w = 2 * kPadX + title.horizontalAdvance(m_content.title) + kMinGap;
    // A row at the top level keeps the icon's place even without an icon; a nested one doesn't.
    // The painting follows the same rule.
    if (m_content.icon || m_content.depth == 0) w += kIconWidth + kSpacing;
    if (m_content.pill) w += LMMenuPill::size(*m_content.pill).width() + kSpacing;
    if (m_content.value) w += QFontMetricsF(look.font(12)).horizontalAdvance(*m_content.value) + kSpacing;
    if (m_content.chevron) w += 10 + kSpacing;
    return QSizeF(w, h + 2 * look.space(6)).toSize();
}

// The row may get as narrow as its padding and icon, 38, since the title is shortened to fit; its
// height stays fixed.
QSize LMMenuButton::minimumSizeHint() const {
    return {int(2 * kPadX + kIconWidth), sizeHint().height()};
}

// Works inwards from both edges. The icon moves the left edge, the chevron, value and pill move
// the right one, and the title gets what is left between them.
void LMMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const QRectF r(rect());
    painter.fillPath(lmRounded(r, look.corner(8)), background(dark));
    const QColor text = Look::textColor().resolve(dark);
    const QColor dim = Look::dimColor().resolve(dark);
    const double dpr = devicePixelRatioF();

    double left = kPadX;
    double right = r.width() - kPadX;
    if (m_content.icon) {
        const QColor tint = m_hover && m_content.enabled ? Look::accentColor().resolve(dark) : dim;
        drawSymbol(painter, *m_content.icon, QRectF(left, 0, kIconWidth, r.height()), look.size(13), tint,
                   dpr);
        left += kIconWidth + kSpacing;
    } else if (m_content.depth == 0) {
        // Titles at the top level line up whether or not their rows have icons.
        left += kIconWidth + kSpacing;
    }
    // From the trailing edge: chevron, value, pill.
    if (m_content.chevron) {
        drawSymbol(painter, *m_content.chevron, QRectF(right - 10, 0, 10, r.height()), look.size(10), dim,
                   dpr);
        // Each piece also takes a gap of 8 before the next: in a row 300 wide, the chevron moves
        // the right edge from 290 to 272.
        right -= 10 + kSpacing;
    }
    if (m_content.value) {
        const QFont font = look.font(12);
        const double w = QFontMetricsF(font).horizontalAdvance(*m_content.value);
        painter.setFont(font);
        painter.setPen(dim);
        // One wider than measured, so that rounding doesn't cut the last character.
        painter.drawText(QRectF(right - w, 0, w + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         *m_content.value);
        right -= w + kSpacing;
    }
    if (m_content.pill) {
        const QSizeF size = LMMenuPill::size(*m_content.pill);
        LMMenuPill::paint(
            painter,
            QRectF(right - size.width(), (r.height() - size.height()) / 2, size.width(), size.height()),
            *m_content.pill, m_content.tone, dark);
        right -= size.width() + kSpacing;
    }
    const QFont font = look.font(13);
    painter.setFont(font);
    painter.setPen(text);
    // The last piece drawn already took a gap of 8; that is given back and the smaller gap of 6
    // taken instead. In a top-level row 300 wide with a chevron, the title starts at 36 and gets
    // 272 - 6 + 8 - 36 = 238, ending at 274, 6 before the chevron's box at 280. Pieces that fill
    // the row would make this negative, hence the floor of 0.
    const double room = std::max(0.0, right - kMinGap + kSpacing - left);
    painter.drawText(QRectF(left, 0, room, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(m_content.title, Qt::ElideRight, room));
}

void LMMenuButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void LMMenuButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

// Qt sends the release to the widget that was pressed, even with the pointer elsewhere by then, so
// the test lets a press be called off by dragging away. The click may rebuild the panel while this
// handler still runs; the base call after it relies on old rows being deleted later and not at
// once.
void LMMenuButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    QWidget::mouseReleaseEvent(event);
}

LMMenuToggleRow::LMMenuToggleRow(LMMenuToggle toggle, int depth, std::function<void()> changed,
                                 QWidget* parent)
    : QWidget(parent)
    , m_toggle(std::move(toggle))
    , m_changed(std::move(changed))
    , m_row(new LMToggleRow(m_toggle.title, std::nullopt, this)) {
    Q_UNUSED(depth);
    setObjectName(QStringLiteral("menuToggle"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_row->toggle()->setMini(true);
    // Set before the connection below, so that showing the present state isn't taken for a change
    // by the user.
    if (m_toggle.isOn) m_row->setOn(m_toggle.isOn());
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(int(kSpacing));
    // The icon's place at every depth; the row draws the icon itself.
    // A spacer takes no spacing after it: the gap before the switch row is part of the place.
    layout->addSpacing(int(kIconWidth + kSpacing));
    layout->addWidget(m_row, 1);
    connect(m_row, &LMToggleRow::toggled, this, [this](bool on) {
        // The value is stored before the panel hears of it, because the reload reads the state
        // again and would otherwise show the old one.
        if (m_toggle.set) m_toggle.set(on);
        if (m_changed) m_changed();
    });
    // The margins are set nowhere else, so they follow the look's spacing along with the title's
    // font.
    lmFollowLook(this, [this, layout] {
        const int pad = int(std::round(Look::shared().space(4)));
        layout->setContentsMargins(int(kPadX), pad, int(kPadX), pad);
        // The title in the look's font, whatever the font of the window around it.
        m_row->setFont(Look::shared().font(13));
        update();
    });
}

// Paints what lies behind and beside the switch widget: a hover fill, weaker than a button's, and
// the symbol.
void LMMenuToggleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    if (m_hover)
        painter.fillPath(lmRounded(QRectF(rect()), look.corner(8)),
                         alpha(Look::accentColor().resolve(dark), 0.12));
    if (m_toggle.symbol) {
        const QColor tint = m_hover ? Look::accentColor().resolve(dark) : Look::dimColor().resolve(dark);
        // The box starts at the left margin and lies within the 18 + 8 that the layout's spacer
        // keeps free, so the symbol can't run under the title.
        drawSymbol(painter, *m_toggle.symbol, QRectF(kPadX, 0, kIconWidth, height()), look.size(13), tint,
                   devicePixelRatioF());
    }
}

void LMMenuToggleRow::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void LMMenuToggleRow::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

LMMenuLookButton::LMMenuLookButton(std::function<void()> run, QWidget* parent)
    : QWidget(parent)
    , m_run(std::move(run)) {
    setObjectName(QStringLiteral("lm-menu-look"));
    setAccessibleName(QStringLiteral("lm-menu-look"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lmFollowLook(this, [this] {
        updateGeometry();
        update();
    });
}

void LMMenuLookButton::click() {
    if (m_run) m_run();
}

// Symbol, title and hint side by side with gaps of 6: a title of 60 and a hint of 90 need 20 + 11
// + 6 + 60 + 6 + 90 = 193.
QSize LMMenuLookButton::sizeHint() const {
    const Look& look = Look::shared();
    const QFontMetricsF title(look.font(11, QFont::Medium));
    const QFontMetricsF hint(look.font(10));
    const double w = 2 * kPadX + 11 + 6 + title.horizontalAdvance(LM::t(QStringLiteral("menu.look"))) + 6 +
                     hint.horizontalAdvance(LM::t(QStringLiteral("menu.look.hint")));
    return QSizeF(w, title.height() + 2 * look.space(4)).toSize();
}

// The title is drawn at its full length from 27 on, and only the hint gives way when room is
// short.
void LMMenuLookButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const QColor tint = m_hover ? Look::accentColor().resolve(dark) : Look::dimColor().resolve(dark);
    const QRectF r(rect());
    drawSymbol(painter, QStringLiteral("paintpalette"), QRectF(kPadX, 0, 11, r.height()), look.size(11), tint,
               devicePixelRatioF());
    const QFont titleFont = look.font(11, QFont::Medium);
    const QString title = LM::t(QStringLiteral("menu.look"));
    const double x = kPadX + 11 + 6;
    painter.setFont(titleFont);
    painter.setPen(tint);
    painter.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    // The hint takes what the title leaves, cut at its end.
    const double start = x + QFontMetricsF(titleFont).horizontalAdvance(title) + 6;
    // In a button 316 wide with a title of 60, the hint starts at 93 and has 316 - 10 - 93 = 213.
    // Aligned right, it ends at the padding.
    const double room = std::max(0.0, r.width() - kPadX - start);
    const QFont hintFont = look.font(10);
    painter.setFont(hintFont);
    painter.setPen(Look::faintColor().resolve(dark));
    painter.drawText(
        QRectF(start, 0, room, r.height()), Qt::AlignVCenter | Qt::AlignRight,
        QFontMetricsF(hintFont).elidedText(LM::t(QStringLiteral("menu.look.hint")), Qt::ElideRight, room));
}

void LMMenuLookButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void LMMenuLookButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

// As with a row, a press counts only when it is let go inside the button.
void LMMenuLookButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    QWidget::mouseReleaseEvent(event);
}

LMMenuTile::LMMenuTile(LMMenuRow row, QString icon, QString tip, std::function<void()> run, QWidget* parent)
    : QWidget(parent)
    , m_row(std::move(row))
    , m_icon(std::move(icon))
    , m_run(std::move(run)) {
    setObjectName(QStringLiteral("menuTile"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setEnabled(m_row.enabled);
    setToolTip(tip);
    // Disabled tiles fade as a whole, as rows do.
    if (!m_row.enabled) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kDisabled);
        setGraphicsEffect(dim);
    }
    lmFollowLook(this, [this] {
        updateGeometry();
        update();
    });
}

// Unlike a row, a tile has a block behind it at rest too; hovering changes its colour.
QColor LMMenuTile::background(bool dark) const {
    if (m_hover && m_row.enabled) return alpha(Look::accentColor().resolve(dark), 0.2);
    return alpha(Look::raisedColor().resolve(dark), 0.55);
}

void LMMenuTile::click() {
    if (m_row.enabled && m_run) m_run();
}

// Icon, title and, if there is one, a value, with gaps of 5. With a title 14 high, a value of 12
// and a scaled space of 9 that is 24 + 5 + 14 + 5 + 12 + 18 = 78. The title is measured at its
// full size, so one shrunk while painting still fits.
QSize LMMenuTile::sizeHint() const {
    const Look& look = Look::shared();
    double h = 24 + 5 + QFontMetricsF(look.font(11, QFont::Medium)).height();
    if (m_row.value) h += 5 + QFontMetricsF(look.font(10)).height();
    return QSizeF(80, h + 2 * look.space(9)).toSize();
}

// Narrow enough that the grid can share out its width evenly, whatever the titles need.
QSize LMMenuTile::minimumSizeHint() const {
    return {10, sizeHint().height()};
}

// Goes from top to bottom, with y as the top edge of the next piece.
void LMMenuTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    const QRectF r(rect());
    painter.fillPath(lmRounded(r, look.corner(10)), background(dark));
    double y = look.space(9);
    const QColor tint =
        m_hover && m_row.enabled ? Look::accentColor().resolve(dark) : Look::textColor().resolve(dark);
    const QRectF iconBox(0, y, r.width(), 24);
    drawSymbol(painter, m_icon, iconBox, look.size(20), tint, devicePixelRatioF());
    if (m_row.pill) {
        // At the icon's top-trailing corner, moved 14 right and 8 up.
        const QSizeF size = LMMenuPill::size(*m_row.pill);
        // Measured from the middle of the tile: in one 100 wide with a glyph of 20, the pill ends
        // at 50 + 10 + 14 = 74, and a wider pill grows to the left.
        const double right = iconBox.center().x() + look.size(20) / 2 + 14;
        LMMenuPill::paint(painter,
                          QRectF(right - size.width(), iconBox.top() - 8, size.width(), size.height()),
                          *m_row.pill, m_row.tone, dark);
    }
    y += 24 + 5;
    QFont title = look.font(11, QFont::Medium);
    // Leaves 4 free on each side.
    const double room = std::max(0.0, r.width() - 8);
    // Shrinks down to 0.8 of its size before it is cut.
    const double natural = QFontMetricsF(title).horizontalAdvance(m_row.title);
    // With room for 100, a title of 120 shrinks to about 0.83 of its size and fits. One of 160
    // would need 0.625, so it stops at 0.8, is still about 128 wide, and gets cut below.
    if (natural > room && natural > 0)
        title.setPointSizeF(title.pointSizeF() * std::max(0.8, room / natural));
    // Measured only after the shrinking, since both the cut and the place of the value below
    // depend on the final size.
    const QFontMetricsF tm(title);
    painter.setFont(title);
    painter.setPen(Look::textColor().resolve(dark));
    painter.drawText(QRectF(4, y, room, tm.height()), Qt::AlignHCenter | Qt::AlignTop,
                     tm.elidedText(m_row.title, Qt::ElideRight, room));
    y += tm.height() + 5;
    if (m_row.value) {
        const QFont value = look.font(10);
        const QFontMetricsF vm(value);
        painter.setFont(value);
        painter.setPen(Look::dimColor().resolve(dark));
        painter.drawText(QRectF(4, y, room, vm.height()), Qt::AlignHCenter | Qt::AlignTop,
                         vm.elidedText(*m_row.value, Qt::ElideRight, room));
    }
}

void LMMenuTile::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void LMMenuTile::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

// Same rule as for a row: the release has to be inside the tile.
void LMMenuTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    QWidget::mouseReleaseEvent(event);
}

// As many columns as tiles, up to three: 2 tiles give 2, 5 give 3, and an empty list still gives
// 1.
int LMMenuTiles::columns(qsizetype count) {
    return int(std::clamp<qsizetype>(count, 1, 3));
}

LMMenuTiles::LMMenuTiles(const QList<LMMenuRow>& rows, std::function<void(const LMMenuRow&)> act,
                         std::function<QString(const LMMenuRow&)> icon,
                         std::function<QString(const LMMenuRow&)> tip, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("menuTiles"));
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const int n = columns(rows.size());
    // Equal stretch, so a long title doesn't make its column wider than the others.
    for (int c = 0; c < n; ++c)
        grid->setColumnStretch(c, 1);
    // Fills row by row: with 5 tiles in 3 columns, the one at index 4 goes to row 1, column 1,
    // counted from 0.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const LMMenuRow& row = rows.at(i);
        // Without the two functions a tile falls back on the row's own symbol and on its hint or
        // title. The callback copies the row, as the list passed in needn't outlive this
        // constructor.
        auto* tile = new LMMenuTile(row, icon ? icon(row) : row.symbol.value_or(QString()),
                                    tip ? tip(row) : row.hint.value_or(row.title), [act, row] {
                                        if (act) act(row);
                                    });
        m_tiles.append(tile);
        grid->addWidget(tile, int(i / n), int(i % n));
    }
    // The side margins stay at 8; those above and below follow the look's spacing.
    lmFollowLook(this, [grid] {
        const int pad = int(std::round(Look::shared().space(4)));
        grid->setContentsMargins(8, pad, 8, pad);
    });
}
