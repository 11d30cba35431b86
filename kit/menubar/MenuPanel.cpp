/*
 * Runs a status item's drop-down: it builds the model, puts a popup window around views that read
 * a shared store, and sizes, places and closes it. Opening fills the store, measures the content,
 * then moves and shows the window; from then on a one-second timer, an application-wide event
 * filter and the activation state drive it until it closes. Views report back only through the
 * store's closures, which lead to a row's action, a reload or a refit. Sizes come from throwaway
 * copies of the views, measured again when a key of the panel's state changes. The same views also
 * draw off-screen pictures, with a store and window of their own.
 */
#include "kit/menubar/MenuPanel.h"
#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookSettings.h"
#include "kit/menubar/MenuPanel/Views.h"
#include "kit/menubar/PanelRules.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Shared by all panels and read at each making of a view. A window already made keeps its root
// while later measuring uses the new functions, so they belong set before the first opening.
LMMenuPanel::RootView g_root;
LMMenuPanel::RowsView g_rows;

QWidget* makeRoot(LMMenuStore* store, bool measure) {
    return g_root ? g_root(store, measure) : LMMenuViews::root(store, measure);
}

QWidget* makeRows(LMMenuStore* store) {
    return g_rows ? g_rows(store) : LMMenuViews::rows(store);
}

// The panel's window: rounded 14 with a hairline edge over the look's background.
class PanelWindow final : public QWidget {
public:
    // A parentless popup, so its owner deletes it. The translucent background leaves the corners
    // outside the rounded path see-through.
    PanelWindow()
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
        setObjectName(QStringLiteral("lmMenuPanel"));
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedWidth(LMMenuPanel::width);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half the pen's width: a 0.5 line centred on this path covers 0 to 0.5 from the border
        // and is not cut off by the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(r, 14, 14);
        p.setClipPath(path);
        LMBackground::paint(p, rect(), this);
        // The clip ends before the edge is drawn, else it would cut away the outer half of the
        // line.
        p.setClipping(false);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.18);
        p.setPen(QPen(edge, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
};

// The root may itself be the scroll area, which findChild would miss as it looks only at
// descendants.
QScrollArea* findScroll(QWidget* root) {
    if (!root) return nullptr;
    if (auto* s = qobject_cast<QScrollArea*>(root)) return s;
    return root->findChild<QScrollArea*>();
}

} // namespace

// ---- the store ----

LMMenuStore::LMMenuStore(QObject* parent)
    : QObject(parent) {}

// Signals at every call, unlike the setters below: a model holds closures, which cannot be
// compared, so an unchanged rebuild is announced too.
void LMMenuStore::setModel(LMMenuModel model) {
    m_model = std::move(model);
    emit modelChanged();
}

void LMMenuStore::setOpenSub(QSet<QString> ids) {
    if (ids == m_openSub) return;
    m_openSub = std::move(ids);
    emit openSubChanged();
}

void LMMenuStore::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    emit queryChanged();
}

// Compares exactly; the tolerance against tiny changes lies with the caller, `fitted`.
void LMMenuStore::setScrollHeight(std::optional<double> height) {
    if (height == m_scrollHeight) return;
    m_scrollHeight = height;
    emit scrollHeightChanged();
}

void LMMenuStore::raiseFocusToken() {
    ++m_focusToken;
    emit focusTokenChanged();
}

// ---- the panel ----

void LMMenuPanel::setViews(RootView root, RowsView rows) {
    g_root = std::move(root);
    g_rows = std::move(rows);
}

// Makes no window; the first opening does. The four closures are the views' way back to the panel.
LMMenuPanel::LMMenuPanel(std::function<LMMenuModel()> buildModel, QObject* parent)
    : QObject(parent)
    , build(std::move(buildModel))
    , m_store(new LMMenuStore(this)) {
    // The store is the panel's child: its closures end with the panel.
    m_store->act = [this](const LMMenuRow& row) { act(row); };
    m_store->openLook = [this] { showLookSettings(); };
    m_store->changed = [this] { reload(); };
    m_store->layout = [this] { refitLater(); };
}

LMMenuPanel::~LMMenuPanel() {
    // Going away is no closing: nobody is told.
    m_open = false;
    // With `m_open` already false, a Hide event from the deletions below cannot reach `close`.
    // Both windows have no parent and must be deleted here; the store, a child, goes later, after
    // the views that point to it.
    stopWatching();
    delete m_window.data();
    delete m_settings.data();
}

// A row that keeps the panel open runs first and reloads after, so the new model shows its effect.
// Any other row runs once the panel is closed and `onClose` has been called, so it may open
// windows or this panel again.
void LMMenuPanel::act(const LMMenuRow& row) {
    if (!row.enabled) return;
    if (row.keepOpen) {
        if (row.run) row.run();
        reload();
        return;
    }
    close();
    if (row.run) row.run();
}

// Without `onRightClick` a right click toggles like a left one.
void LMMenuPanel::clicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    // Ctrl is the desktop's Command; Meta plays the Mac's Control.
    const bool right =
        button == Qt::RightButton || (button == Qt::LeftButton && modifiers.testFlag(Qt::MetaModifier));
    if (onRightClick && right) {
        close();
        onRightClick();
        return;
    }
    toggle();
}

void LMMenuPanel::toggle() {
    if (m_open)
        close();
    else
        show();
}

void LMMenuPanel::show() {
    show(QRect(), QCursor::pos());
}

// The screen under the point of the last opening, else the window's, else the primary one. `m_at`
// must be set before anything is measured.
std::optional<QRect> LMMenuPanel::availableGeometry() const {
    QScreen* screen = QGuiApplication::screenAt(m_at);
    if (!screen && m_window) screen = m_window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}

// The result is a height: 1040 available gives 1028.
int LMMenuPanel::screenLimit(const std::optional<QRect>& available) {
    return available ? available->height() - 12 : noScreenLimit;
}

// On a screen from 0 to 1920, an anchor at x 1800, 24 wide, has its centre at 1812; a panel 332
// wide would start at 1646 and is pulled back to 1582, which leaves 6 at the right. With 1040
// visible, an anchor at y 1040, 40 high, would put a panel 500 high at 1084, past the bottom, so
// it goes to 1036 - 500 = 536. When it fits neither way, the top stops 6 below the visible edge.
QPoint LMMenuPanel::place(const QRect& anchor, const QPoint& cursor, const QSize& size,
                          const QRect& visible) {
    const double centre = anchor.isEmpty() ? cursor.x() : anchor.x() + anchor.width() / 2.0;
    double x = centre - size.width() / 2.0;
    if (x <= visible.left() + 6) x = visible.left() + 6;
    x = std::min(x, double(visible.x() + visible.width() - size.width() - 6));
    int y = anchor.isEmpty() ? cursor.y() : anchor.y() + anchor.height() + 4;
    // A tray at the bottom: the panel opens upwards from the pointer.
    if (y + size.height() > visible.y() + visible.height())
        y = std::max(visible.y() + 6, (anchor.isEmpty() ? cursor.y() : anchor.y() - 4) - size.height());
    return {int(std::lround(x)), y};
}

// The order matters: `onOpen` runs before the model is built, so what it changes shows at once;
// the point and the model must be in place before `fitted` uses them; the window has its size and
// position before it appears. Folded-out submenus stay as they were at the last closing.
void LMMenuPanel::show(const QRect& anchor, const QPoint& cursor) {
    if (m_open) return;
    if (onOpen) onOpen();
    m_at = anchor.isEmpty() ? cursor : anchor.center();
    m_store->setQuery(QString());
    m_store->setModel(build ? build() : LMMenuModel{});
    m_store->raiseFocusToken();
    if (!m_window) makeWindow();
    const QSize size = fitted();
    m_window->resize(size);
    const std::optional<QRect> visible = availableGeometry();
    // Without any screen the pointer is all there is.
    m_window->move(visible ? place(anchor, cursor, size, *visible) : cursor);
    m_open = true;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    startWatching();
}

// The flag falls before the window hides, because hiding sends a Hide event through `eventFilter`,
// which would call this again. `onClose` comes last, once per opening, and finds the watching
// ended, so it may open the panel again.
void LMMenuPanel::close() {
    if (!m_open) return;
    m_open = false;
    m_store->setQuery(QString());
    if (m_window) m_window->hide();
    stopWatching();
    if (onClose) onClose();
}

// Does nothing while closed, as opening builds the model anyway. The query and the folded-out
// submenus live in the store, apart from the model, and survive the exchange.
void LMMenuPanel::reload() {
    if (!m_open) return;
    m_store->setModel(build ? build() : LMMenuModel{});
    refitLater();
}

// Queued, so the size is taken after the current event has been handled, not from within a view's
// own signal. Several requests may pile up; those that find the height unchanged end early.
void LMMenuPanel::refitLater() {
    QMetaObject::invokeMethod(this, &LMMenuPanel::refit, Qt::QueuedConnection);
}

void LMMenuPanel::refit() {
    if (!m_open || !m_window) return;
    // Called even if the height turns out the same, since it also updates the store's scroll
    // height.
    const QSize size = fitted();
    if (size.height() == m_window->height()) return;
    // The top edge stays: the panel grows and shrinks downwards.
    m_window->setGeometry(QRect(m_window->geometry().topLeft(), size));
    m_window->update();
}

// Only adds; an id already open changes nothing. On a closed panel the id is kept for the next
// opening.
void LMMenuPanel::expand(const QString& id) {
    QSet<QString> ids = m_store->openSub();
    ids.insert(id);
    m_store->setOpenSub(ids);
    if (m_open) refitLater();
}

void LMMenuPanel::makeWindow() {
    auto* window = new PanelWindow;
    lmLook(window, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* host = makeRoot(m_store, false);
    host->setParent(window);
    column->addWidget(host);
    // This filter lasts as long as the window, while the one on the application exists only while
    // the panel is open.
    window->installEventFilter(this);
    m_window = window;
    m_host = host;
}

// Polishing and activating the layout come first, as the hints depend on both. A widget without
// layout or hints reports -1, which becomes 1.
int LMMenuPanel::idealHeight(QWidget* view, int width) {
    view->ensurePolished();
    if (QLayout* l = view->layout()) l->activate();
    const int i = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    const int f = view->minimumSizeHint().height();
    return std::clamp(std::max(i, f), 1, 100000);
}

// Gives the window's size and, as a side effect, sets the store's scroll height. The store must
// already hold the model to be shown.
QSize LMMenuPanel::fitted() {
    const LMMenuModel& model = m_store->model();
    const int limit = screenLimit(availableGeometry());
    // Counts the direct rows of open top-level submenus, so the key notices one that gains or
    // loses rows while the number of entries stays.
    int extra = 0;
    for (const LMMenuEntry& e : model.entries)
        if (const auto* s = e.as<LMMenuSub>(); s && m_store->openSub().contains(s->id))
            extra += int(s->rows.size());
    QStringList open = m_store->openSub().values();
    // A set has no fixed order; unsorted, the same open submenus could give different keys and
    // needless measuring.
    std::sort(open.begin(), open.end());
    // With submenus a and b open, no query, 12 entries, 5 extra rows, no search and a look button,
    // the key ends in "||12|5|false|true". A timer reload with an equal key reuses the heights and
    // builds no views.
    const QString key = open.join(QChar(1)) + QLatin1Char('|') + m_store->query() + QLatin1Char('|') +
                        QString::number(model.entries.size()) + QLatin1Char('|') + QString::number(extra) +
                        QLatin1Char('|') + QString::fromLatin1(model.wantsSearch() ? "true" : "false") +
                        QLatin1Char('|') + QString::fromLatin1(model.lookButton ? "true" : "false");
    if (key != m_measureKey || m_measureFull <= 0) {
        m_measureKey = key;
        std::unique_ptr<QWidget> full(makeRoot(m_store, true));
        lmLook(full.get(), false);
        m_measureFull = idealHeight(full.get(), width);
        std::unique_ptr<QWidget> rows(makeRows(m_store));
        lmLook(rows.get(), false);
        m_measureRows = idealHeight(rows.get(), rowsWidth);
    }
    // A floor for everything around the rows: 104 with search and look button, 16 with neither. If
    // the whole measures 500 and the rows 380, the difference of 120 wins over 104.
    const int chromeMin = (model.wantsSearch() ? 56 : 16) + (model.lookButton ? 48 : 0);
    const double chrome = std::max(m_measureFull - m_measureRows, chromeMin);
    const LMMenuLayout layout = LMMenuLayout::fit(m_measureRows + 44, chrome, limit);
    // Shifts of up to 2 are not passed on, so the views are not signalled for a rounding
    // difference.
    if (!layout.scroll) {
        m_store->setScrollHeight(std::nullopt);
    } else if (!m_store->scrollHeight() || std::abs(*m_store->scrollHeight() - *layout.scroll) > 2) {
        m_store->setScrollHeight(layout.scroll);
    }
    return {width, int(std::lround(layout.window))};
}

int LMMenuPanel::windowHeight() const {
    return m_window ? m_window->height() : 0;
}

// Paired with `stopWatching`; the filter on the application sees the events of all its widgets,
// not just the panel's.
void LMMenuPanel::startWatching() {
    qApp->installEventFilter(this);
    // The desktop tells no app of clicks in other apps; the app losing activation stands for them.
    m_deactivation =
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) close();
        });
    m_timer = Clock::shared().after(
        std::chrono::seconds(1), [this] { reload(); }, Clock::Repeat::repeating);
}

// Each step does nothing when there was no start, as for a panel destroyed unopened. `qApp` is
// null when the panel outlives the application.
void LMMenuPanel::stopWatching() {
    if (qApp) qApp->removeEventFilter(this);
    disconnect(m_deactivation);
    m_timer.reset();
}

bool LMMenuPanel::eventFilter(QObject* watched, QEvent* event) {
    // Stands before the test for an open panel, because the look window opens only after the panel
    // has closed. A failed write is only logged.
    if (watched == m_settings && event->type() == QEvent::Hide) {
        if (const std::optional<QString> failure =
                Defaults::standard().setData(QStringLiteral("lmLookSettings"), m_settings->saveGeometry()))
            qWarning("The look window's frame was not kept: %s", qUtf8Printable(*failure));
        return false;
    }
    // Also ends the Hide event that the panel's own `close` causes.
    if (!m_open || !m_window) return false;
    // Qt closes a popup on a click outside it and replays the click below.
    if (watched == m_window && event->type() == QEvent::Hide) {
        close();
        return false;
    }
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    LMPanelRules::Event seen;
    if (event->type() == QEvent::KeyPress) {
        // Keys typed in the app's other windows are left to them.
        if (w->window() != m_window) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        seen.kind = LMPanelRules::Event::Kind::keyDown;
        seen.escape = key->key() == Qt::Key_Escape;
        // Ctrl is the desktop's Command.
        seen.command = key->modifiers().testFlag(Qt::ControlModifier);
        // The key without its modifiers, in lower case: Ctrl+K gives "k".
        seen.characters = QKeySequence(key->key()).toString().toLower();
        seen.window = m_window.data();
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->globalPosition().toPoint();
        QWidget* target = w->window();
        // The popup sees every click while it is open; one outside it belongs to what lies there.
        if (target == m_window && !m_window->geometry().contains(at)) {
            // Null when no window of this app lies at that point.
            target = QApplication::topLevelAt(at);
            if (target == m_window) target = nullptr;
        }
        seen.kind = LMPanelRules::Event::Kind::mouseDown;
        seen.window = target;
    } else {
        return false;
    }
    // The status item is drawn by the tray, in no window of this app.
    static const int trayButton = 0;
    // Looks in a newly built model, so a shortcut meets the row's present state and closures, not
    // those of the last reload.
    const auto lookup = [this](const QString& characters) {
        const LMMenuModel fresh = build ? build() : LMMenuModel{};
        return fresh.rowForCmdKey(characters);
    };
    const LMPanelRules::Verdict verdict =
        LMPanelRules::decide(seen, m_open, m_store->query(), m_window.data(), &trayButton, lookup);
    // Returning true swallows the event; `pass` and `closeAndPass` let it travel on to its widget.
    switch (verdict.kind) {
    case LMPanelRules::Verdict::Kind::pass:
        return false;
    case LMPanelRules::Verdict::Kind::clear:
        m_store->setQuery(QString());
        return true;
    case LMPanelRules::Verdict::Kind::close:
        close();
        return true;
    case LMPanelRules::Verdict::Kind::closeAndPass:
        close();
        return false;
    case LMPanelRules::Verdict::Kind::run:
        act(*verdict.row);
        return true;
    }
    return false;
}

void LMMenuPanel::scrollToEnd() {
    QScrollArea* scroll = findScroll(m_host);
    if (!scroll || !scroll->widget()) return;
    // Resizing the content makes the scroll area renew its bar's range, so the maximum read next
    // is the current one.
    scroll->widget()->adjustSize();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

// Content at most 2 higher than the viewport counts as being at the end. Otherwise the last 24 do:
// with 900 of content and 400 visible, from position 476 on.
bool LMMenuPanel::scrolledNearEnd() const {
    QScrollArea* scroll = findScroll(m_host);
    if (!scroll || !scroll->widget()) return false;
    const int document = scroll->widget()->height();
    const int clip = scroll->viewport()->height();
    if (document - clip <= 2) return true;
    return scroll->verticalScrollBar()->value() + clip >= document - 24;
}

// The window is made once and only hidden when closed, so later calls bring back the same one.
void LMMenuPanel::showLookSettings() {
    close();
    if (!m_settings) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("lmLookSettingsWindow"));
        window->setWindowTitle(LM::t(QStringLiteral("look.title")));
        window->setMinimumSize(400, 460);
        window->resize(460, 640);
        lmLook(window, true);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* pad = new QWidget;
        auto* padded = new QVBoxLayout(pad);
        padded->setContentsMargins(20, 20, 20, 20);
        padded->addWidget(new LMLookSettings(false, true, QStringLiteral("themes")));
        scroll->setWidget(pad);
        scroll->viewport()->setAutoFillBackground(false);
        // Must follow `setWidget`, which switches the content's background fill on.
        pad->setAutoFillBackground(false);
        column->addWidget(scroll);
        // The frame is kept in the user defaults, as the main window keeps its own.
        if (const std::optional<QByteArray> kept =
                Defaults::standard().data(QStringLiteral("lmLookSettings")))
            window->restoreGeometry(*kept);
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        window->installEventFilter(this);
        m_settings = window;
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

QImage LMMenuPanel::render(const LMMenuModel& model, bool dark, double scale) {
    // The picture's own scheme, set on its window: the app's look and the person's settings stay as
    // they are.
    LMMenuStore store;
    // Declared after the store, so it is destroyed first, along with the views that point to it.
    PanelWindow window;
    window.setProperty("lmSnapshot", true);
    window.setProperty("lmScheme", dark ? QStringLiteral("dark") : QStringLiteral("light"));
    window.setPalette(Look::appPalette(dark));
    lmLook(&window, false);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* root = makeRoot(&store, false);
    column->addWidget(root);
    // The rows are made once the tree is in the picture's scheme.
    store.setModel(model);
    // No screen limit applies and the store's scroll height stays unset, so a long model gives a
    // tall picture.
    const int height = std::max(idealHeight(root, width), 60);
    window.resize(width, height);
    // Showing without a screen still polishes and lays out the tree; the event round after it
    // delivers what was posted meanwhile.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QApplication::processEvents();
    const double s = scale > 0 ? scale : 1;
    // Rounded up so no part is lost: at scale 1.5 a panel of 332 by 301 gives 498 by 452 pixels. A
    // scale of zero or less counts as 1.
    QImage image(QSize(int(std::ceil(width * s)), int(std::ceil(height * s))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    // Set before painting, so the window draws in points and fills the larger image.
    image.setDevicePixelRatio(s);
    image.fill(Qt::transparent);
    window.render(&image);
    window.hide();
    return image;
}

bool LMMenuPanel::snapshot(const LMMenuModel& model, bool dark, const QString& path) {
    const QImage image = render(model, dark, 1);
    if (image.isNull()) return false;
    // The result is not checked; without the folder the save fails and gives false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}
