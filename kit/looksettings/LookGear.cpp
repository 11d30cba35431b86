/*
 * Builds the round gear button, the popup that it opens and the look panel inside that popup. A
 * click first marks an undo point on the shared look and then creates a new popup, framed from the
 * gear's global rectangle and the screen's free area. The panel keeps no look values itself: its
 * undo button and its settings view work on Look::shared(). A scoped guard hides the popup while a
 * dialog runs and shows it again at the end.
 */
#include "kit/looksettings/LookGear.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookSettings.h"
#include "platform/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Keeps the gear in the corner while its host resizes.
class Pin final : public QObject {
public:
    // The pin is the gear's child, so it goes with the gear, and Qt then drops its event filter
    // from the host.
    Pin(QWidget* host, LMLookGear* gear)
        : QObject(gear)
        , m_host(host)
        , m_gear(gear) {
        host->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }

private:
    void place() {
        // A host 400 wide puts the gear at x = 360, which leaves 10 to its right.
        m_gear->setGeometry(m_host->width() - 10 - 30, 10, 30, 30);
        m_gear->raise();
    }
    QWidget* m_host;
    LMLookGear* m_gear;
};

} // namespace

LMLookPanel::LMLookPanel(QWidget* parent)
    : QWidget(parent) {
    lmLook(this, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 14, 14, 14);
    auto* title = new QLabel(LM::t(QStringLiteral("look.title.panel")));
    title->setObjectName(QStringLiteral("title"));
    bar->addWidget(title);
    bar->addStretch(1);
    m_undo = new LMButton(LM::t(QStringLiteral("look.undo")), lmSecondary());
    connect(m_undo, &QAbstractButton::clicked, this, [] { Look::shared().undo(); });
    bar->addWidget(m_undo);
    column->addLayout(bar);

    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(14, 0, 14, 14);
    m_settings = new LMLookSettings(true, true, QStringLiteral("themes"));
    inner->addWidget(m_settings);
    inner->addStretch(1);
    scroller->setWidget(holder);
    column->addWidget(scroller, 1);

    lmFollowLook(this, [this, title] {
        const Look& look = Look::shared();
        title->setFont(look.font(15, QFont::Bold));
        QPalette p = title->palette();
        p.setColor(QPalette::WindowText, Look::textColor().resolve(lmLookIsDark()));
        title->setPalette(p);
        m_undo->setVisible(look.canUndo());
    });
}

LMLookGear::LMLookGear(QWidget* parent)
    : QAbstractButton(parent) {
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setToolTip(LM::t(QStringLiteral("look.gear")));
    setAccessibleName(LM::t(QStringLiteral("look.gear")));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The mark must come first, so that undo goes back to the look as it was before the panel
        // opened.
        Look::shared().markUndo();
        open();
    });
    lmFollowLook(this);
}

LMLookPanel* LMLookGear::panel() const {
    // Null before the first press and after a close, since the closed popup is deleted and the
    // QPointer clears.
    return m_popup ? m_popup->findChild<LMLookPanel*>() : nullptr;
}

QRect LMLookGear::popupFrame(const QRect& gear, const QRect& screen) {
    QRect frame(gear.center().x() - 200, gear.bottom() + 1, 400, 620);
    if (screen.isEmpty()) return frame;
    // Under the gear where it fits, else over it, else as low as the screen goes; the panel scrolls.
    frame.setHeight(std::min(frame.height(), screen.height()));
    // On a screen 900 high a gear at y = 700 would put the frame's bottom at 1349; above the gear
    // there is room for 620, so the frame ends at 699 instead.
    if (frame.bottom() > screen.bottom()) {
        if (gear.top() - frame.height() >= screen.top())
            frame.moveBottom(gear.top() - 1);
        else
            frame.moveBottom(screen.bottom());
    }
    // QRect::right() is the last pixel inside, so 399 and not 400 is taken off: on a screen 1440
    // wide the left edge goes to 1040 at most. The inner max keeps the clamp's bounds in order on
    // a screen narrower than 400.
    frame.moveLeft(std::clamp(frame.left(), screen.left(), std::max(screen.left(), screen.right() - 399)));
    return frame;
}

void LMLookGear::open() {
    if (m_popup) m_popup->deleteLater();
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LMLookPanel);
    popup->setGeometry(popupFrame(QRect(mapToGlobal(QPoint(0, 0)), size()),
                                  screen() ? screen()->availableGeometry() : QRect()));
    m_popup = popup;
    popup->show();
}

LMPanelAside::LMPanelAside(QWidget* inside) {
    QWidget* window = inside ? inside->window() : nullptr;
    if (!window || window->windowType() != Qt::Popup || !window->isVisible() ||
        !window->findChild<LMLookPanel*>())
        return;
    m_popup = window;
    // Hidden and not closed: the popup has WA_DeleteOnClose, so closing it would delete the panel.
    window->hide();
}

LMPanelAside::~LMPanelAside() {
    if (m_popup) m_popup->show();
}

bool LMLookGear::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // The corners of the square don't count: (0, 0) gives 450, over the limit of 225, while (15,
    // 0) gives exactly 225 and hits.
    return d.x() * d.x() + d.y() * d.y() <= 15.0 * 15.0;
}

void LMLookGear::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = lmIsDark(this);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The thin material: the surface colour, mostly see-through.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Look::surfaceColor().resolve(dark), 0.55));
    painter.drawEllipse(circle);
    const int side = 18;
    // Asked for in device pixels and drawn into 18 logical ones, so a ratio of 2 gives a sharp
    // 36-pixel image.
    const QImage gear =
        Symbols::image(QStringLiteral("gearshape.fill"), QSize(side, side) * devicePixelRatio(),
                       Look::textColor().resolve(dark));
    painter.drawImage(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), gear);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(Look::lineColor().resolve(dark), 0.5), 1));
    painter.drawEllipse(circle);
}

LMLookGear* lmLookGear(QWidget* widget) {
    auto* gear = new LMLookGear(widget);
    new Pin(widget, gear);
    return gear;
}
