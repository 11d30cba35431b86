/*
 * Keeps an app's tray icon, its tooltip and what opens from it, and separately gives a window a
 * remembered frame. LMStatusItem has two modes: by default a classic QMenu is refilled by
 * rebuild() whenever it is about to show, while setMenuModel() puts an LMMenuPanel in its place,
 * and clicked() and open() choose by whether m_panel exists. update() takes new state, redraws the
 * picture and reports to m_bar; redraw() also runs when the desktop scheme or the application
 * palette changes. LMWindow is independent of this and saves its geometry on close, on hide and at
 * its end.
 */
#include "kit/menushell/StatusItem.h"

#include "kit/basics/SingleInstance.h"
#include "kit/hub/VeltaHub.h"
#include "kit/look/Look.h"
#include "kit/menubar/MenuBarIcon.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menubar/TrayItem.h"
#include "kit/menushell/MenuAction.h"
#include "kit/menushell/MenuPanelView.h"
#include "kit/menushell/MenuStripTray.h"
#include "platform/Defaults.h"
#include "platform/DesktopScheme.h"
#include "platform/Languages.h"
#include "platform/Symbols.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// All sizes are in points; icon() multiplies them by its scale, so the picture is 21 by 16 pixels
// at 1 and 42 by 32 at 2.
constexpr double kWidth = 21;
constexpr double kHeight = 16;
constexpr double kGlyph = 13;
constexpr double kDot = 5.5;
constexpr double kHalo = 7.5;

// Returns a reference to one static value, so the getter and the setter below share it for the
// whole process.
double& position() {
    static double value = 300;
    return value;
}

QString bundleName() {
    const QString id = LMSingleInstance::bundleIdentifier();
    return id.isEmpty() ? QCoreApplication::applicationName() : id;
}

} // namespace

// Compares against rawValue(), so the spellings live in one place. The match is exact, so "Green"
// gives nothing, and a new dot has to be added to this list as well as to the switches.
std::optional<LMStatusItem::Dot> LMStatusItem::dotFromRaw(const QString& raw) {
    for (const Dot dot : {Dot::green, Dot::yellow, Dot::red, Dot::gray, Dot::blue, Dot::purple, Dot::none})
        if (rawValue(dot) == raw) return dot;
    return std::nullopt;
}

QString LMStatusItem::rawValue(Dot dot) {
    switch (dot) {
    case Dot::green:
        return QStringLiteral("green");
    case Dot::yellow:
        return QStringLiteral("yellow");
    case Dot::red:
        return QStringLiteral("red");
    case Dot::gray:
        return QStringLiteral("gray");
    case Dot::blue:
        return QStringLiteral("blue");
    case Dot::purple:
        return QStringLiteral("purple");
    case Dot::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

// Blue and purple are drawn in the same colour as green; only their raw names, which update()
// reports, tell them apart.
QColor LMStatusItem::color(Dot dot) {
    switch (dot) {
    case Dot::green:
    case Dot::blue:
    case Dot::purple:
        return QColor(0x34, 0xC7, 0x59);
    case Dot::yellow:
        return QColor(0xFF, 0xCC, 0x00);
    case Dot::red:
        return QColor(0xFF, 0x3B, 0x30);
    case Dot::gray:
        return QColor(0x8E, 0x8E, 0x93);
    case Dot::none:
        return Qt::transparent;
    }
    return Qt::transparent;
}

double LMStatusItem::defaultPosition() {
    return position();
}

// Matters only to a later rememberPosition() call that finds no stored position, so it has to be
// set before the status item is made.
void LMStatusItem::setDefaultPosition(double value) {
    position() = value;
}

// An empty list of preferred languages gives "ru".
QString LMStatusItem::language() {
    return preferredLanguages().value(0, QStringLiteral("ru"));
}

QString LMStatusItem::positionKey(const QString& bundle) {
    return QStringLiteral("NSStatusItem Preferred Position ") + bundle;
}

void LMStatusItem::rememberPosition(Defaults& defaults, const QString& bundle) {
    // The tray keeps no position of its own; the key is still what the suite's other tools read.
    const QString key = positionKey(bundle);
    // Written only when the key is absent, so a position stored earlier is kept.
    if (!defaults.contains(key)) (void)defaults.setDouble(key, position());
}

QImage LMStatusItem::icon(const QString& symbol, Dot dot, std::optional<double> variable, const QColor& ink,
                          double scale) {
    Q_UNUSED(variable);
    QImage image(QSize(int(std::ceil(kWidth * scale)), int(std::ceil(kHeight * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter opens, so every coordinate below is in points whatever the scale.
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int px = int(std::round(kGlyph * scale));
    const QImage glyph = Symbols::image(symbol, QSize(px, px), ink);
    if (!glyph.isNull()) {
        // Dividing by the scale turns pixels back into points: a 26 pixel glyph at scale 2 is 13
        // points wide, below both caps.
        const double w = std::min(16.0, glyph.width() / scale);
        const double h = std::min(14.0, glyph.height() / scale);
        // Five points on the right are left out of the centring to make room for the dot: a glyph
        // 13 wide starts at (21 - 5 - 13) / 2 = 1.5.
        painter.drawImage(QRectF((kWidth - 5 - w) / 2, (kHeight - h) / 2, w, h), glyph);
    }
    if (dot != Dot::none) {
        // In points from the bottom edge, as the tray's picture has its y axis upwards.
        const double x = kWidth - kDot - 1;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 64));
        // The halo covers 13.5 to 21 across and 8 to 15.5 down, the dot 14.5 to 20 and 9 to 14.5,
        // which leaves a dark ring one point wide. The halo is painted first so the dot lies on
        // top.
        painter.drawEllipse(QRectF(x - 1, kHeight - 0.5 - kHalo, kHalo, kHalo));
        painter.setBrush(color(dot));
        painter.drawEllipse(QRectF(x, kHeight - 1.5 - kDot, kDot, kDot));
    }
    return image;
}

// A name "Mail", a word "ready" and a text "3 new" give "Mail: ready · 3 new". Empty parts are
// dropped before joining, so no separator is left hanging.
QString LMStatusItem::tooltip(const QString& name, const QString& word, const QString& text) {
    QStringList parts;
    if (!name.isEmpty() || !word.isEmpty()) parts.append(name + QStringLiteral(": ") + word);
    if (!text.isEmpty()) parts.append(text);
    return parts.join(QStringLiteral(" · "));
}

// Disabled, so it reads as a caption and cannot be triggered.
QAction* LMStatusItem::header(const QString& title, QObject* parent) {
    auto* action = new QAction(title, parent);
    action->setEnabled(false);
    return action;
}

QAction* LMStatusItem::item(const QString& title, const QString& key, const std::optional<QString>& symbol,
                            bool enabled, std::function<void()> f, QObject* parent) {
    auto* action = new QAction(title, parent);
    // The key is given bare: "q" becomes Ctrl+Q, and an empty key sets no shortcut.
    if (!key.isEmpty()) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key.toUpper()));
    // An unknown symbol leaves the action without an icon. The colour is taken from the palette
    // once, when the action is made.
    if (symbol && Symbols::has(*symbol))
        action->setIcon(Symbols::icon(*symbol, QGuiApplication::palette().color(QPalette::WindowText)));
    action->setEnabled(enabled);
    LMMenuAction::attach(action, std::move(f));
    return action;
}

LMStatusItem::LMStatusItem(const QString& symbol, Dot dot, std::optional<double> variable,
                           const std::optional<QString>& text, QObject* parent)
    : QObject(parent)
    , m_bundle(bundleName())
    , m_symbol(symbol)
    , m_dot(dot)
    , m_variable(variable)
    , m_menu(std::make_unique<QMenu>())
    , m_item(std::make_unique<LMTrayItem>()) {
    // Every panel an app opens draws with the shell's views.
    LMMenuPanelView::install();
    rememberPosition(Defaults::standard(), m_bundle);
    // QSystemTrayIcon does not take ownership of its menu, so m_menu stays the owner.
    m_item->tray()->setContextMenu(m_menu.get());
    // Filling the menu at this moment makes its items reflect the app's state at each opening.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &LMStatusItem::rebuild);
    // The signal carries only the button, so the modifiers are asked for while the click is being
    // handled.
    connect(m_item.get(), &LMTrayItem::activated, this,
            [this](Qt::MouseButton button) { clicked(button, QGuiApplication::queryKeyboardModifiers()); });
    m_bar = std::make_unique<LMMenuBarIcon>(m_item.get(), symbol, m_bundle, LMMenuBar::ownNames(),
                                            LMHub::root(), [this] { open(); });
    // Has to follow the creation of m_bar: update() reports to it, and redraw() takes the name in
    // the tooltip from it.
    update(symbol, dot, variable, text, QString());
    // The glyph follows the tray's colours.
    connect(&DesktopScheme::shared(), &DesktopScheme::changed, this, &LMStatusItem::redraw);
    // A filter on the application object sees the events of every object in its thread, so
    // eventFilter() must stay cheap.
    qApp->installEventFilter(this);
    // The hub app's strip joins once the app's own item is made.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [bundle = m_bundle] { (void)LMMenuStrip::startIfHost(bundle); });
}

LMStatusItem::~LMStatusItem() {
    // The panel and the icon controller hold the tray item; they go first.
    m_panel.reset();
    m_bar.reset();
}

QSystemTrayIcon* LMStatusItem::tray() const {
    return m_item->tray();
}

// An absent symbol, dot or variable keeps the present one, but text and why are replaced on every
// call. A caller that changes only the dot must pass the text again to keep it.
void LMStatusItem::update(const std::optional<QString>& symbol, std::optional<Dot> dot,
                          std::optional<double> variable, const std::optional<QString>& text,
                          const QString& why) {
    if (symbol) {
        m_symbol = *symbol;
        m_bar->setSymbol(*symbol);
    }
    if (dot) m_dot = *dot;
    // Once given, a variable value is only ever replaced.
    if (variable) m_variable = variable;
    m_text = text;
    m_why = why;
    redraw();
    m_bar->report(rawValue(m_dot), m_text.value_or(QString()), m_why);
}

QColor LMStatusItem::trayInk() {
    // The panel that holds the tray is dark exactly when the desktop asks for dark, whatever this app's
    // own look: the glyph takes the text colour of that scheme, as the look draws it.
    return Look::appPalette(DesktopScheme::shared().prefersDark()).color(QPalette::WindowText);
}

bool LMStatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) redraw();
    // The event is only observed; the base version returns false, so it still reaches its target.
    return QObject::eventFilter(watched, event);
}

void LMStatusItem::redraw() {
    const QColor ink = trayInk();
    QIcon picture;
    // Two renderings let an ordinary and a high-density tray each find a picture of its own size
    // instead of stretching one.
    for (const double scale : {1.0, 2.0})
        picture.addPixmap(QPixmap::fromImage(icon(m_symbol, m_dot, m_variable, ink, scale)));
    // Drawn in the tray's own text colour: the StatusNotifier export takes no mask to tint.
    m_item->setIcon(picture, QSizeF(21, 16));
    const QString tip = tooltip(m_bar->names().first, LMMenuBar::dotWord(rawValue(m_dot), language()),
                                m_text.value_or(QString()));
    const QString current = tray()->toolTip();
    // The tooltip is replaced only while it is empty or still the text this method wrote last.
    // After an app sets its own, the comparison fails and later redraws leave it alone; setting an
    // empty one lets the next redraw fill it again.
    if (current.isEmpty() || (m_autoTip && current == *m_autoTip)) {
        m_item->setToolTip(tip);
        m_autoTip = tip;
    }
}

QString LMStatusItem::toolTip() const {
    return tray()->toolTip();
}

void LMStatusItem::setToolTip(const QString& tip) {
    // m_autoTip is deliberately not updated here, since the difference is how redraw() recognises
    // a tooltip set by the app.
    m_item->setToolTip(tip);
}

// A desktop without a tray counts as hidden too, even if the item itself is marked visible.
bool LMStatusItem::isHidden() const {
    return !QSystemTrayIcon::isSystemTrayAvailable() || !m_item->isVisible();
}

// A builder switches to the panel and an empty function switches back to the classic menu.
void LMStatusItem::setMenuModel(std::function<LMMenuModel()> build) {
    m_menuModel = std::move(build);
    if (m_menuModel) {
        // One panel for the item's life in this mode; a new builder only replaces the old one.
        if (!m_panel) m_panel = std::make_unique<LMMenuPanel>(m_menuModel);
        m_panel->build = m_menuModel;
        // With the classic menu still attached, the tray would open it on a right click, which
        // belongs to the panel in this mode.
        tray()->setContextMenu(nullptr);
        // Picks up a quick menu set before the panel existed, so the two setters can be called in
        // either order.
        if (m_quickMenu) m_panel->onRightClick = [this] { popQuickMenu(); };
        return;
    }
    if (!m_panel) return;
    // Closed before it is destroyed. With m_panel null, clicked() and open() use the classic menu
    // again.
    m_panel->close();
    m_panel.reset();
    tray()->setContextMenu(m_menu.get());
}

// Without a panel the function is only stored, and setMenuModel() connects it later.
void LMStatusItem::setQuickMenu(std::function<QMenu*()> quick) {
    m_quickMenu = std::move(quick);
    if (!m_panel) return;
    if (m_quickMenu)
        m_panel->onRightClick = [this] { popQuickMenu(); };
    else
        m_panel->onRightClick = nullptr;
}

void LMStatusItem::popQuickMenu() {
    if (!m_quickMenu) return;
    // Takes ownership of the menu and deletes the one shown before, so the builder must return a
    // new menu each time. It is held in a member because popup() returns at once, and a local
    // owner would delete the menu while it is opening.
    m_quick.reset(m_quickMenu());
    if (m_quick) m_quick->popup(QCursor::pos());
}

void LMStatusItem::clicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (m_panel) {
        // The panel receives every button, the right one included, and answers that through
        // onRightClick.
        m_panel->clicked(button, modifiers);
        return;
    }
    // The tray opens the classic menu on a right click itself; a left click opens it too.
    if (button == Qt::LeftButton) m_menu->popup(QCursor::pos());
}

// The way in for m_bar, which has no mouse button to pass on: a panel is toggled, while the
// classic menu pops up at the pointer.
void LMStatusItem::open() {
    if (m_panel) {
        m_panel->toggle();
        return;
    }
    m_menu->popup(QCursor::pos());
}

void LMStatusItem::rebuild() {
    // Emptied first, so opening twice shows the builder's items once.
    m_menu->clear();
    // With no builder, or one that returns null, the menu stays empty.
    if (!menu) return;
    std::unique_ptr<QMenu> built(menu());
    if (!built) return;
    // actions() returns its own copy of the list, so taking actions out during the loop does not
    // disturb it.
    for (QAction* action : built->actions()) {
        // Actions have to leave the built menu before it is deleted at the end of this function,
        // or those it owns would go with it. Under their new parent, the clear() of the next
        // opening deletes them.
        built->removeAction(action);
        // Taken over with their action objects, which are their children.
        action->setParent(m_menu.get());
        m_menu->addAction(action);
    }
}

LMWindow::LMWindow(const QString& title, QSize size, QSize min, const QString& autosave, QWidget* content,
                   QObject* parent)
    : QObject(parent)
    , m_autosave(autosave)
    , m_window(content) {
    m_window->setWindowTitle(title);
    // The minimum comes before resize(), so a smaller requested size is raised to it.
    m_window->setMinimumSize(min);
    m_window->resize(size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // A window of 800 by 600 on a free area of 1920 by 1040 at the origin lands at 560, 220.
        QRect frame(QPoint(), size);
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // Last, so a kept frame replaces the centred one.
    if (const std::optional<QByteArray> kept = Defaults::standard().data(frameKey(autosave)))
        m_window->restoreGeometry(*kept);
    m_window->installEventFilter(this);
}

// Covers a window that is still open when this object goes, for which neither Close nor Hide has
// come.
LMWindow::~LMWindow() {
    keep();
}

QString LMWindow::frameKey(const QString& autosave) {
    return QStringLiteral("NSWindow Frame ") + autosave;
}

void LMWindow::keep() {
    // An empty autosave name means the frame is not stored.
    if (m_autosave.isEmpty() || !m_window) return;
    (void)Defaults::standard().setData(frameKey(m_autosave), m_window->saveGeometry());
}

bool LMWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        keep();
    // Returning the base result lets the Close or Hide go on after the frame was saved.
    return QObject::eventFilter(watched, event);
}

// Raising and activating matter for a window that is already visible behind others, where show()
// alone changes nothing.
void LMWindow::show() {
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// A visible window that is not active is brought to the front instead of hidden, so from behind
// other windows the first call raises it and the next one hides it.
void LMWindow::toggle() {
    if (m_window->isVisible() && m_window->isActiveWindow()) {
        keep();
        m_window->hide();
        return;
    }
    show();
}
