/*
 * Shows the hub's modules and sensor readings as tray items and carries out what their menus
 * choose. Notices and process changes seen by a tick go through `m_reloads`, which gathers them
 * into one `reload()`; that reads settings and records again, works out entries and sensor ids,
 * and redraws the modules only if something differs. Ticks sample the sensors and redraw their
 * cells in the same sparing way. A click builds a new menu model, `fill` turns it into a `QMenu`,
 * and its actions end in `perform`. The process-wide strip pointer is set before `start()` and
 * cleared by the destructor.
 */
#include "kit/basics/Quit.h"
#include "kit/basics/SingleInstance.h"
#include "kit/hub/VeltaHub.h"
#include "kit/menubar/TrayItem.h"
#include "kit/menushell/MenuAction.h"
#include "kit/menushell/MenuStripTray.h"
#include "kit/menushell/StatusItem.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Notices.h"
#include "platform/Process.h"
#include "platform/Symbols.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QVariant>

#include <signal.h>

namespace {

LMMenuStrip*& sharedStrip() {
    static LMMenuStrip* strip = nullptr;
    return strip;
}

// Fractions survive the division by 1000: 1500 ms gives 1.5 s.
double nowSeconds() {
    return double(Clock::shared().now().toMSecsSinceEpoch()) / 1000;
}

// Looked up at each drawing, so a picture already made keeps its old colour until it is drawn
// again.
QColor ink() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Calls `draw` at once, for scale 1 and scale 2, so the icon holds a pixmap for plain and for
// double-density screens. Nothing keeps `draw` afterwards.
QIcon picture(const std::function<QImage(double)>& draw) {
    QIcon icon;
    for (const double scale : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(draw(scale)));
    return icon;
}

// A strip item in the desktop's tray.
class TrayStripItem final : public LMStripTrayItem {
public:
    TrayStripItem() {
        // The connection ends with `m_item`, a member, so `this` stays valid in it. `clicked` is
        // tested because the strip sets it only after the item is made.
        QObject::connect(&m_item, &LMTrayItem::activated, [this](Qt::MouseButton button) {
            // A left and a right click open the menu alike.
            if (button != Qt::MiddleButton && clicked) clicked();
        });
    }
    void setPicture(const QIcon& icon, const QSizeF& size) override {
        m_item.setIcon(icon, size);
        // Shown with its first picture: the tray registers it then, in the order the pictures come.
        if (!m_item.isVisible()) m_item.setVisible(true);
    }
    void setToolTip(const QString& tip) override { m_item.setToolTip(tip); }

private:
    LMTrayItem m_item;
};

// Recurses into submenus. The actions keep the bare `strip` pointer, so the strip has to outlive
// the menu; its destructor drops the menu first for that reason.
void fill(QMenu* menu, const LMStripMenus::Menu& model, LMMenuStrip* strip) {
    for (const LMStripMenuItem& i : model) {
        switch (i.kind) {
        case LMStripMenuItem::Kind::header:
            menu->addAction(LMStatusItem::header(i.title, menu));
            break;
        case LMStripMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case LMStripMenuItem::Kind::submenu: {
            // Parented to `menu`, so deleting the top menu deletes the whole tree.
            auto* sub = new QMenu(i.title, menu);
            if (!i.image.isEmpty() && Symbols::has(i.image)) sub->setIcon(Symbols::icon(i.image, ink()));
            fill(sub, i.children, strip);
            menu->addMenu(sub);
            break;
        }
        case LMStripMenuItem::Kind::action: {
            // Copied out of the model: `popUp` gets a temporary that is gone by the time the user
            // picks an item.
            const LMStripMenuItem::Action action = i.action;
            const QString arg = i.arg;
            QAction* item = LMStatusItem::item(
                i.title, QString(), i.image.isEmpty() ? std::nullopt : std::optional<QString>(i.image),
                i.enabled, [strip, action, arg] { strip->perform(action, arg); }, menu);
            // Qt flips the tick itself on a click, but each opening builds a new menu, so the
            // state shown comes from the model again.
            if (action == LMStripMenuItem::Action::toggleSensor) {
                item->setCheckable(true);
                item->setChecked(i.checked);
            }
            menu->addAction(item);
            break;
        }
        }
    }
}

} // namespace

bool LMMenuStrip::startIfHost(const std::optional<QString>& bundle) {
    return startIfHost(bundle, QProcessEnvironment::systemEnvironment(), {});
}

bool LMMenuStrip::startIfHost(const std::optional<QString>& bundle, const QProcessEnvironment& env,
                              TrayFactory factory) {
    // False means that this call started nothing, which is also the answer when a strip is already
    // running.
    if (sharedStrip() || !LMStripRules::startsIn(bundle, env)) return false;
    // Lives as long as the process.
    sharedStrip() = new LMMenuStrip(std::move(factory));
    // The shared pointer is already set here, so `shared()` answers during the first reload.
    sharedStrip()->start();
    return true;
}

LMMenuStrip* LMMenuStrip::shared() {
    return sharedStrip();
}

LMMenuStrip::LMMenuStrip(TrayFactory factory)
    : m_factory(std::move(factory))
    , m_reloads([this] { reload(); }) {
    // Filling in the default here lets `makeItem` call the factory without a check. Real tray
    // items ignore the group name.
    if (!m_factory) m_factory = [](const QString&) { return std::make_unique<TrayStripItem>(); };
}

LMMenuStrip::~LMMenuStrip() {
    // The menu's actions call back into the strip.
    m_menu.reset();
    // A strip made directly, not through `startIfHost`, must not clear another strip's pointer.
    if (sharedStrip() == this) sharedStrip() = nullptr;
}

// Watches come before the first `reload()`, so a change announced while it reads is not missed.
void LMMenuStrip::start() {
    for (const QString& name : {LMMenuBar::registeredNotice(), LMMenuBar::settingsNotice()})
        if (auto watch = Notices::observeAny(name, [this] { changed(); }))
            m_watches.push_back(std::move(watch));
    reload();
    // The counters of the first sample give the next one its differences.
    (void)m_sampler.cpu();
    (void)m_sampler.memory();
    (void)m_sampler.disk();
    (void)m_sampler.net(nowSeconds());
    (void)m_sampler.battery();
    m_sensorsTimer = Clock::shared().after(
        std::chrono::seconds(5), [this] { tickSensors(); }, Clock::Repeat::repeating);
    // A one-off tick, so the first differences show after one second instead of five.
    m_firstTick = Clock::shared().after(std::chrono::seconds(1), [this] { tickSensors(); });
}

void LMMenuStrip::changed() {
    m_reloads.changed();
}

// Keeps the order of `m_records`, so two results for the same records compare directly: with pids
// 10, 20 and 30 alive, the end of 20 turns [10, 20, 30] into [10, 30].
QList<qint32> LMMenuStrip::livePids() const {
    QList<qint32> live;
    for (const LMMenuBarIconRecord& r : m_records)
        if (LMStrip::defaultAlive(r)) live.append(r.pid);
    return live;
}

void LMMenuStrip::reload() {
    ++m_reloadCount;
    const QString root = LMHub::root();
    m_settings = LMMenuBar::settings(root);
    const LMVeltaSettings hub = LMHub::settings();
    m_records = LMMenuBar::registered(root);
    // Needs the new `m_records`, which `livePids()` filters.
    m_live = livePids();
    // Outside one-icon mode no module counts as hidden.
    const QStringList hidden = hub.oneIcon ? LMMenuBar::hidden(root) : QStringList{};
    const QList<LMStripEntry> next =
        LMStrip::entries(m_records, LMModule::all(), hidden, hub.disabled, m_settings);
    m_sensorIds = LMStrip::sensorIds(m_settings, LMStripRules::batteryIconShown(m_records, hidden));
    // A new limit alone redraws too: the slots' menus follow the settings just read.
    const std::pair<int, int> split = LMStripMenus::modulesSplit(int(next.size()), m_settings);
    // The emptiness test catches items that do not match the list even when the list itself is
    // unchanged.
    if (next != m_entries || m_moduleItems.empty() != next.isEmpty() || split != m_split) {
        m_entries = next;
        m_split = split;
        drawModules();
    }
    // Applies the new sensor ids now instead of at the next tick. `m_live` was just refreshed, so
    // this tick asks for another reload only if a process changed in between.
    tickSensors();
}

void LMMenuStrip::tickSensors() {
    // No notice tells of an app starting or ending here: the records' processes are looked at instead.
    if (!m_reloads.pending() && livePids() != m_live) changed();
    QList<LMSensorReading> next;
    // With no sensors chosen nothing is sampled, and the empty `next` makes `drawSensors` remove
    // the cells still there.
    if (!m_sensorIds.isEmpty()) {
        const LMSensorSample sample = m_sampler.sample(nowSeconds());
        next = LMStrip::readings(sample, m_sensorIds);
    }
    if (next == m_readings && m_sensorItems.empty() == next.isEmpty()) return;
    m_readings = next;
    drawSensors();
}

// The position is stored before the item is made, and only when `positionToStore` returns one.
// Items of a group share one name and so one key.
std::unique_ptr<LMStripTrayItem> LMMenuStrip::makeItem(const QString& name, double position) {
    Defaults& defaults = Defaults::standard();
    const QString key = LMStripRules::positionKey(name);
    const std::optional<double> stored = defaults.real(key);
    if (const std::optional<double> store =
            LMStripRules::positionToStore(stored ? QVariant(*stored) : QVariant(), position))
        (void)defaults.setDouble(key, *store);
    return m_factory(name);
}

void LMMenuStrip::drawModules() {
    const auto [shown, more] = LMStripMenus::modulesSplit(int(m_entries.size()), m_settings);
    // The overflow takes one slot of its own: 3 shown and 2 more make 4 slots.
    const int slotCount = m_entries.isEmpty() ? 0 : shown + (more > 0 ? 1 : 0);
    // A tray adds new items at its end: a group whose count changes is made anew, so it stays in order.
    if (int(m_moduleItems.size()) != slotCount) {
        m_moduleItems.clear();
        for (int s = 0; s < slotCount; ++s) {
            m_moduleItems.push_back(makeItem(modulesName, LMStripRules::modulesPosition));
            // Only the slot number is kept. The menu is built at the click, so an item reused
            // after a redraw opens the menu for the current entries.
            m_moduleItems.back()->clicked = [this, s] { popUp(modulesMenu(s)); };
        }
    }
    const QString tip = modulesToolTip();
    for (int s = 0; s < slotCount; ++s) {
        LMStripTrayItem& item = *m_moduleItems[size_t(s)];
        // The "+N" is the leftmost slot; with nothing left over, slot 0 is a logo like the others.
        if (more > 0 && s == 0) {
            const int n = more;
            item.setPicture(picture([n](double scale) { return LMStripImages::plus(n, ink(), scale); }),
                            QSizeF(LMStrip::slotWidth, LMStripImages::moduleHeight));
        } else {
            const LMStripEntry& e = m_entries[LMStrip::entry(s, shown, more)];
            const QString symbol = e.symbol, dot = e.dot;
            item.setPicture(picture([symbol, dot](double scale) {
                                return LMStripImages::logo(symbol, dot, ink(), scale);
                            }),
                            QSizeF(LMStrip::slotWidth, LMStripImages::moduleHeight));
        }
        // Each slot carries the full list, so modules folded into "+N" can be read there too.
        item.setToolTip(tip);
    }
}

void LMMenuStrip::drawSensors() {
    // With an unchanged count the items stay and only take new pictures and tips; cell i shows
    // reading i.
    if (int(m_sensorItems.size()) != m_readings.size()) {
        m_sensorItems.clear();
        for (qsizetype i = 0; i < m_readings.size(); ++i) {
            m_sensorItems.push_back(makeItem(sensorsName, LMStripRules::sensorsPosition));
            m_sensorItems.back()->clicked = [this] { popUp(sensorsMenu()); };
        }
    }
    const QString tip = sensorsToolTip();
    for (qsizetype i = 0; i < m_readings.size(); ++i) {
        const LMSensorReading r = m_readings[i];
        m_sensorItems[size_t(i)]->setPicture(
            picture([r](double scale) { return LMStripImages::sensor(r, ink(), scale); }),
            QSizeF(LMStripImages::width(r), LMStripImages::sensorHeight));
        m_sensorItems[size_t(i)]->setToolTip(tip);
    }
}

QString LMMenuStrip::modulesToolTip() const {
    QStringList lines;
    for (const LMStripEntry& e : m_entries)
        lines.append(e.name + QStringLiteral(": ") + LMMenuBar::dotWord(e.dot, LMStatusItem::language()));
    return lines.join(QLatin1Char('\n'));
}

QString LMMenuStrip::sensorsToolTip() const {
    QStringList lines;
    for (const LMSensorReading& r : m_readings)
        lines.append(r.detail);
    return lines.join(QLatin1Char('\n'));
}

// Uses the same lookup as `perform` does for a launch, so the menu and the action agree on what
// can be found.
bool LMMenuStrip::launchable(const LMStripEntry& entry) const {
    return LMStripLaunch::bundlePath(entry.bundle, appFolders).has_value();
}

LMStripMenus::Menu LMMenuStrip::modulesMenu(int slot) const {
    // The model takes a horizontal place in the strip, not a slot number: slot 2 becomes `2 *
    // slotWidth + 1`, one point inside its left edge.
    LMStripMenus::Menu menu = LMStripMenus::modulesMenu(
        m_entries, m_settings, slot * LMStrip::slotWidth + 1, LMStatusItem::language(),
        [this](const LMStripEntry& e) { return launchable(e); });
    // Read again instead of using `m_settings`, which lags behind a saved change until the delayed
    // reload runs.
    const QString root = LMHub::root();
    LMStripMenus::addCommon(menu, LMMenuBar::settings(root), LMMenuBar::registered(root), m_sensorIds);
    return menu;
}

LMStripMenus::Menu LMMenuStrip::sensorsMenu() const {
    LMStripMenus::Menu menu =
        LMStripMenus::sensorsMenu(m_readings, m_sensorIds, LMStripLaunch::monitorApp(appFolders).has_value(),
                                  LMStripLaunch::systemMonitor(searchPath).has_value());
    const QString root = LMHub::root();
    LMStripMenus::addCommon(menu, LMMenuBar::settings(root), LMMenuBar::registered(root), m_sensorIds);
    return menu;
}

QMenu* LMMenuStrip::openMenu() const {
    // A closed menu stays in `m_menu` until the next `popUp`, so its existence alone does not mean
    // it is open.
    return m_menu && m_menu->isVisible() ? m_menu.get() : nullptr;
}

void LMMenuStrip::popUp(const LMStripMenus::Menu& model) {
    // The last menu goes later: this may run from one of its own items.
    if (m_menu) m_menu.release()->deleteLater();
    m_menu = std::make_unique<QMenu>();
    fill(m_menu.get(), model, this);
    // `popup` returns at once, so the menu has to live on in `m_menu`.
    m_menu->popup(QCursor::pos());
}

void LMMenuStrip::save(const LMMenuBarSettings& settings) {
    (void)LMMenuBar::save(settings, LMHub::root(), true);
}

// `arg` depends on the action: a bundle for those that end, restart or launch an app, a sensor for
// `toggleSensor`.
void LMMenuStrip::perform(LMStripMenuItem::Action action, const QString& arg) {
    using Action = LMStripMenuItem::Action;
    const QString root = LMHub::root();
    // Searches the records as they are now, not those of the last reload; 0 when none has this
    // bundle.
    const auto recordPid = [&] {
        const QList<LMMenuBarIconRecord> records = LMMenuBar::registered(root);
        const auto r = std::find_if(records.begin(), records.end(),
                                    [&](const LMMenuBarIconRecord& x) { return x.bundle == arg; });
        return r == records.end() ? qint64(0) : qint64(r->pid);
    };
    switch (action) {
    case Action::none:
        return;
    case Action::open:
    case Action::openHub:
        (void)Notices::post(LMMenuBar::openNotice(), arg);
        return;
    case Action::quitApp:
        (void)LMStripLaunch::terminate(arg, recordPid(), LMStripLaunch::bundlePath(arg, appFolders));
        return;
    case Action::restart: {
        // Path and pid are taken before the app is told to end, as its record may vanish with it.
        const std::optional<QString> path = LMStripLaunch::bundlePath(arg, appFolders);
        const qint64 pid = recordPid();
        (void)LMStripLaunch::terminate(arg, pid, path);
        // Finished restarts are dropped when the next one begins, not from within their own
        // callbacks.
        std::erase_if(m_restarts, [](const std::unique_ptr<LMStripRestart>& r) { return r->done(); });
        // Both callbacks hold copies because they run after `perform` has returned. Without a path
        // the first goes by the announced copy alone, and the second launches nothing.
        m_restarts.push_back(std::make_unique<LMStripRestart>(
            [arg, pid, path] {
                // Gone once no copy is announced and the record's process no longer runs the bundle.
                return !LMSingleInstance::other(arg, QCoreApplication::applicationPid()) &&
                       !(path && LMStripLaunch::runsFrom(pid, *path));
            },
            [path] {
                if (path) (void)LMStripLaunch::launch(*path);
            }));
        return;
    }
    case Action::launch:
        if (const std::optional<QString> path = LMStripLaunch::bundlePath(arg, appFolders))
            (void)LMStripLaunch::launch(*path);
        return;
    case Action::takeOut:
    case Action::putBack:
        // Starts from the settings as saved, since writing back a lagging `m_settings` would undo
        // a newer change.
        save(LMStripMenus::inStrip(LMMenuBar::settings(root), arg, action == Action::putBack));
        return;
    case Action::showSensors:
        save(LMStripMenus::defaultSensors(LMMenuBar::settings(root)));
        return;
    case Action::toggleSensor:
        save(LMStripMenus::toggledSensor(LMMenuBar::settings(root), m_sensorIds, arg));
        return;
    case Action::quitHub:
        LMQuit::quit();
        return;
    case Action::openMonitor:
        if (const std::optional<QString> path = LMStripLaunch::monitorApp(appFolders))
            (void)LMStripLaunch::launch(*path);
        return;
    case Action::systemMonitor:
        if (const std::optional<QString> program = LMStripLaunch::systemMonitor(searchPath))
            (void)launchDetached(*program, {});
        return;
    }
}
