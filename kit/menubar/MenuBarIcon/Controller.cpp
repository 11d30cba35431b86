/*
 * Keeps an app's status item in step with the hub and routes global hot keys to it. The
 * constructor watches the settings and open notices, applies the settings, writes the first record
 * and fits the icon. From then on notices lead to `apply` or `peek`, `report` to a new record, and
 * a changed icon to `fitIcon`. `apply` decides visibility but leaves the item alone during a peek,
 * whose timer then shows what was last decided. The hot key system and the controller that last
 * registered a key are shared by the whole process.
 */
#include "kit/access/Access.h"
#include "kit/basics/SingleInstance.h"
#include "kit/menubar/BarIconStyle.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Clock.h"
#include "platform/Notices.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcMenuBarIcon, "lumora.menubar")

namespace {

// Where no program may grab a key: registering does nothing, said once.
class NoHotKeys final : public LMHotKeySystem {
public:
    std::optional<int> grab(const LMHotKey& key) override {
        static bool said = false;
        if (!said) {
            said = true;
            qCInfo(lcMenuBarIcon) << "no global hot keys on this desktop; not grabbing" << key.text();
        }
        return std::nullopt;
    }
    void release(int) override {}
};

LMHotKeySystem* g_hotKeys = nullptr;
// Becomes null when the controller is destroyed, so a press still queued then finds no owner and
// does nothing.
QPointer<LMMenuBarIcon> g_owner;

void wirePressed(LMHotKeySystem& system) {
    // The grab's reference is ignored: a press goes to the current owner, whichever grab it came
    // from.
    system.pressed = [](int) {
        // After the handler has returned, as the press arrives from inside the event filter.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (g_owner) g_owner->peek();
            },
            Qt::QueuedConnection);
    };
}

} // namespace

void LMHotKeySystem::setShared(LMHotKeySystem* system) {
    g_hotKeys = system;
    if (system) wirePressed(*system);
}

LMHotKeySystem& LMHotKeySystem::shared() {
    static NoHotKeys none;
    if (g_hotKeys) return *g_hotKeys;
    // The fallback is not installed through `setShared`, so it gets its handler here at first use.
    if (!none.pressed) wirePressed(none);
    return none;
}

LMMenuBarIcon* LMMenuBarIcon::hotKeyOwner() {
    return g_owner.data();
}

LMMenuBarIcon::LMMenuBarIcon(LMBarItem* item, QString symbol, std::optional<QString> bundle,
                             std::optional<LMMenuBar::Names> names, QString root,
                             std::function<void()> openAction, QObject* parent)
    : QObject(parent)
    , open(std::move(openAction))
    , m_item(item)
    , m_symbol(std::move(symbol))
    , m_root(std::move(root)) {
    if (bundle) {
        m_bundle = *bundle;
    } else {
        m_bundle = LMAccess::mainBundle().id;
        if (m_bundle.isEmpty()) m_bundle = QCoreApplication::applicationName();
    }
    m_names = names ? *names : LMMenuBar::ownNames();
    // The handlers re-read the hub files; the notice itself carries nothing they trust.
    m_settingsWatch = Notices::observe(LMMenuBar::settingsNotice(), QString(), [this] { apply(); });
    // Watched under `m_bundle`, which therefore has to be settled before this point.
    m_openWatch = Notices::observe(LMMenuBar::openNotice(), m_bundle, [this] { peek(); });
    apply();
    registerRecord();
    fitIcon();
    m_item->iconChanged = [this] { fitIcon(); };
}

LMMenuBarIcon::~LMMenuBarIcon() {
    // The item outlives the controller, and its callback captures `this`.
    if (m_item) m_item->iconChanged = nullptr;
}

void LMMenuBarIcon::fitIcon() {
    const std::optional<QSizeF> size = m_item->iconSize();
    if (!size) return;
    const std::optional<QSizeF> fitted = LMBarIconStyle::fit(size);
    // Setting the size only when it differs ends the loop if a resize reports a new icon: 32 by 32
    // becomes 16 by 16, which `fit` returns unchanged.
    if (fitted && *fitted != *size) m_item->setIconSize(*fitted);
}

void LMMenuBarIcon::showAsSettingsSay() {
    m_item->setVisible(!m_hiddenBySettings);
}

void LMMenuBarIcon::apply() {
    const QStringList hidden = LMMenuBar::hidden(m_root);
    // A shared value that is not set does not equal false, so it hides nothing. An explicit false
    // counts only for an app that is not a host, and only while a host runs, so that its icon can
    // still be reached there.
    m_hiddenBySettings =
        hidden.contains(m_bundle) || (LMMenuBar::sharedShow(m_bundle) == false &&
                                      !LMMenuBar::isHost(m_bundle) && LMMenuBar::runningHost().has_value());
    // The new decision is already stored in `m_hiddenBySettings`; during a peek it takes effect
    // when the timer fires.
    const bool peeking = m_peekUntil && *m_peekUntil > Clock::shared().now();
    if (!peeking) showAsSettingsSay();
    const LMMenuBarSettings settings = LMMenuBar::settings(m_root);
    const auto text = settings.hotkeys.constFind(m_bundle);
    // A text that does not parse counts as no key, so it drops an earlier one just as a missing
    // entry does.
    const std::optional<LMHotKey> key =
        text == settings.hotkeys.constEnd() ? std::nullopt : LMHotKey::parse(*text);
    if (key) {
        // `apply` runs at every settings notice; an unchanged key is not released and grabbed
        // anew.
        if (key == m_hotKey) return;
        m_hotKey = key;
        registerHotKey();
    } else if (m_hotKey) {
        m_hotKey.reset();
        registerHotKey();
    }
}

LMMenuBarIconRecord LMMenuBarIcon::record() const {
    LMMenuBarIconRecord r;
    r.bundle = m_bundle;
    r.name = m_names.first;
    r.nameEn = m_names.second;
    r.symbol = m_symbol;
    r.dot = LMMenuBar::normalDot(m_dot);
    r.text = m_text;
    r.pid = static_cast<qint32>(::getpid());
    r.app = LMAccess::mainBundle().path;
    r.updated = 0;
    r.canHide = true;
    // An empty reason leaves the member out of the record; a longer one is cut to 160 UTF-16
    // units.
    if (!m_why.isEmpty()) r.why = m_why.left(160);
    return r;
}

void LMMenuBarIcon::registerRecord() {
    const LMMenuBarIconRecord r = record();
    // `updated` is not compared, so the passing of time alone causes no write and no notice.
    if (m_last && m_last->bundle == r.bundle && m_last->name == r.name && m_last->symbol == r.symbol &&
        m_last->dot == r.dot && m_last->text == r.text && m_last->why == r.why && m_last->pid == r.pid)
        return;
    // Kept only once written: a failed write is tried again at the next report.
    if (!LMMenuBar::registerRecord(r, m_root, true)) m_last = r;
}

void LMMenuBarIcon::report(const QString& dot, const QString& text, const QString& why) {
    m_dot = dot;
    m_text = text;
    m_why = why;
    registerRecord();
}

void LMMenuBarIcon::registerHotKey() {
    LMHotKeySystem& system = LMHotKeySystem::shared();
    // The old grab goes first, also when the key was removed, so a controller holds at most one.
    if (m_hotKeyRef) {
        system.release(*m_hotKeyRef);
        m_hotKeyRef.reset();
    }
    if (!m_hotKey) return;
    g_owner = this;
    m_hotKeyRef = system.grab(*m_hotKey);
}

void LMMenuBarIcon::peek() {
    const Clock& clock = Clock::shared();
    if (m_hiddenBySettings) {
        // Set before the item is shown, as `apply` reads it to leave the item in view. Another
        // peek meanwhile sets a new deadline and replaces the timer.
        m_peekUntil = clock.now().addSecs(LMMenuBar::peekSeconds);
        m_item->setVisible(true);
        m_peekTimer = clock.after(std::chrono::seconds(LMMenuBar::peekSeconds), [this] {
            m_peekUntil.reset();
            showAsSettingsSay();
            m_peekTimer.reset();
        });
    }
    // Opening waits 150 ms after the item was made visible, and just as long when it was in view
    // already. Without an `open` action the item's own click stands in.
    m_openTimer = clock.after(std::chrono::milliseconds(150), [this] {
        if (open)
            open();
        else
            m_item->click();
    });
}
