#include "app/shell/AppDelegate.h"

#include "kit/access/AccessFirstRun.h"
#include "kit/access/FirstRunWindow.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/envvault/EnvBridge.h"
#include "app/passwords/Passwords.h"
#include "app/security/Lock.h"
#include "app/shell/StatusIcon.h"
#include "app/ui/SecretClipboard.h"
#include "kit/basics/Quit.h"
#include "kit/basics/SingleInstance.h"
#include "kit/basics/Strings.h"
#include "kit/glass/GlassL10n.h"
#include "kit/glass/GlassLook.h"
#include "kit/look/Look.h"
#include "platform/Clock.h"
#include "platform/DesktopScheme.h"
#include "platform/LoginItem.h"

#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>

#include <algorithm>

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_idle(new IdleLock([this] { return windowState(); }, this))
    , m_item(new QSystemTrayIcon(this))
    , m_menu(std::make_unique<QMenu>()) {
    connect(m_idle, &IdleLock::closeWindow, this, [this] {
        if (m_window) m_window->close();
    });

    m_menu->setToolTipsVisible(true);
    connect(m_menu.get(), &QMenu::aboutToShow, this,
            [this] { fillMenu(*m_menu, statusMenu(MenuState::current())); });
    m_item->setContextMenu(m_menu.get());
    // A click opens the menu too, as it does in a menu bar.
    connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) m_menu->popup(QCursor::pos());
    });

    // Redrawn after the change has landed.
    Engine& engine = Engine::shared();
    const auto later = [this] { QTimer::singleShot(0, this, &AppDelegate::refreshIcon); };
    connect(&engine, &Engine::settingsChanged, this, later);
    connect(&engine, &Engine::runningChanged, this, later);
    connect(&engine, &Engine::progressChanged, this, later);
    // The lock is drawn in the panel's text colour, which follows the desktop's scheme.
    connect(&DesktopScheme::shared(), &DesktopScheme::changed, this, later);
}

AppDelegate::~AppDelegate() {
    // The tray's own copy of the menu lets go of its rows only as each action leaves the menu; a menu
    // destroyed whole would leave them behind.
    m_item->setContextMenu(nullptr);
    m_menu->clear();
}

WindowState AppDelegate::windowState() const {
    if (!m_window) return WindowState::never;
    if (!m_window->isVisible()) return WindowState::closed;
    return m_window->isMinimized() ? WindowState::minimised : WindowState::shown;
}

bool AppDelegate::useInterfaceLanguage(bool russian) {
    LM::setLanguage(russian ? QStringLiteral("ru") : QStringLiteral("en"));
    GlassL10n::setRu(russian);
    static std::unique_ptr<QTranslator> qtTexts;
    if (qtTexts) QCoreApplication::removeTranslator(qtTexts.get());
    qtTexts.reset();
    if (!russian) return true;
    auto texts = std::make_unique<QTranslator>();
    if (!texts->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    qtTexts = std::move(texts);
    QCoreApplication::installTranslator(qtTexts.get());
    return true;
}

void AppDelegate::launch() {
    GlassLook::setKeyPrefix(QStringLiteral("arkel."));
    if (!useInterfaceLanguage(isRussian()))
        qWarning("Qt's translations are not installed: its own texts stay English");
    const QPointer<AppDelegate> self(this);
    GlassLook::shared().setWindow([self]() -> QWidget* { return self ? self->window() : nullptr; });
    // The look sets the application's palette only when applied: at once, so that "system" on a dark
    // desktop starts dark, not at the first change of the look.
    Look::shared().apply();

    // Every kit program makes its first-run permission flow known before the single-instance guard.
    LMAccessFirstRunStarter::registerClass(LMAccessFirstRunWindow::opener());
    // A second copy brings this one forward and ends here.
    (void)LMSingleInstance::enforce(QStringLiteral("arkel"), true, LMSingleInstance::exitProcess);
    if (LMSingleInstanceHost* host = LMSingleInstanceHost::current())
        connect(host, &LMSingleInstanceHost::comeForward, this, &AppDelegate::reopen);

    // A build run from its build folder never takes over the login item.
    if (LoginItem::enabled() && !LoginItem::isBuild(QCoreApplication::applicationFilePath()))
        (void)LoginItem::registerApp();

    EnvBridge::shared().start();

    m_iconTimer = Clock::shared().after(
        std::chrono::seconds(60), [this] { refreshIcon(); }, Clock::Repeat::repeating);
    refreshIcon();
    m_item->show();

    Engine& engine = Engine::shared();
    engine.start();

    m_idle->start();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive) applicationDidResignActive();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_window) m_window->saveFrame();
    });

    // Without a tray to click the window is the way in.
    if (!engine.settings().setupDone || !QSystemTrayIcon::isSystemTrayAvailable()) open(Tab::places);

    if (const std::optional<Tab> tab = Tabs::fromRaw(qEnvironmentVariable("ARKEL_OPEN_TAB")))
        m_openTimer =
            Clock::shared().after(std::chrono::milliseconds(1500), [this, tab = *tab] { open(tab); });
}

void AppDelegate::open(Tab tab) {
    // The task keeps itself alive until it ends.
    (void)openWindow(tab);
}

QCoro::Task<bool> AppDelegate::openWindow(Tab tab) {
    const QPointer<AppDelegate> self(this);
    if (Engine::shared().settings().setupDone && Nav::shared().locked()) {
        const QString reason = localized(QStringLiteral("Откройте Аркел"));
        const bool confirmed = co_await Lock::unlock(reason, false);
        if (!confirmed || !self) co_return false;
    }
    Nav::shared().setLocked(false);
    Nav::shared().setTab(tab);
    if (!m_window) {
        m_window = std::make_unique<MainWindow>();
        connect(m_window.get(), &MainWindow::closing, this, &AppDelegate::windowWillClose);
        connect(m_window.get(), &MainWindow::miniaturised, this, &AppDelegate::windowDidMiniaturize);
        GlassLook::shared().apply();
    }
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    co_return true;
}

void AppDelegate::windowWillClose() {
    if (Engine::shared().settings().lockMode == LockMode::always) lockWindow();
}

void AppDelegate::windowDidMiniaturize() {
    lockWindow();
}

void AppDelegate::applicationDidResignActive() {
    const Settings& settings = Engine::shared().settings();
    if (settings.lockMode == LockMode::always && settings.setupDone) lockWindow();
}

void AppDelegate::reopen() {
    open(Nav::shared().tab());
}

void AppDelegate::refreshIcon() {
    const MenuState state = MenuState::current();
    m_item->setIcon(StatusIcon::icon(dotColour(state)));
    m_item->setToolTip(statusToolTip(state));
    // A menu left open follows the state as the icon does (a tray host may keep it open for long).
    fillMenu(*m_menu, statusMenu(state));
}

namespace {

// Titles carry names and servers' words: an "&" in them is shown, not taken for a shortcut.
QString shownTitle(const MenuEntry& entry) {
    return QString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The menu holds these entries' rows, with their actions and keys, whatever their words.
bool sameRows(const QMenu& menu, const QList<MenuEntry>& entries) {
    const QList<QAction*> actions = menu.actions();
    if (actions.size() != entries.size()) return false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries.at(i);
        if (actions[i]->isSeparator() != entry.separator || actions[i]->data().toInt() != int(entry.action) ||
            actions[i]->property("key").toString() != entry.key)
            return false;
    }
    return true;
}

} // namespace

void AppDelegate::fillMenu(QMenu& menu, const QList<MenuEntry>& entries) {
    // The same rows change their words in place, so an open menu stays open and keeps its place.
    if (sameRows(menu, entries)) {
        const QList<QAction*> actions = menu.actions();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).separator) continue;
            QAction* action = actions[i];
            if (action->text() != shownTitle(entries.at(i))) action->setText(shownTitle(entries.at(i)));
            action->setEnabled(entries.at(i).enabled);
            action->setToolTip(entries.at(i).toolTip);
        }
        return;
    }
    menu.clear();
    for (const MenuEntry& entry : entries) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(shownTitle(entry));
        action->setData(int(entry.action));
        action->setProperty("key", entry.key);
        action->setEnabled(entry.enabled);
        if (!entry.toolTip.isEmpty()) action->setToolTip(entry.toolTip);
        if (!entry.key.isEmpty())
            action->setShortcut(
                QKeySequence(QStringLiteral("Ctrl+") + entry.key.toUpper(), QKeySequence::PortableText));
        if (entry.action != MenuAction::none) {
            const MenuAction chosen = entry.action;
            connect(action, &QAction::triggered, this, [this, chosen] { perform(chosen); });
        }
    }
}

void AppDelegate::perform(MenuAction action) {
    if (const std::optional<Tab> tab = tabOpenedBy(action)) {
        open(*tab);
        return;
    }
    Engine& engine = Engine::shared();
    switch (action) {
    case MenuAction::backupNow: {
        // With nowhere to back up to, or nothing to back up, the run would do nothing: the window opens
        // where that is set up.
        const QList<Place>& places = engine.settings().places;
        if (std::none_of(places.begin(), places.end(),
                         [](const Place& p) { return p.enabled && p.isConfigured(); }))
            open(Tab::places);
        else if (engine.runSources({SourceKind::code, SourceKind::files}).isEmpty())
            open(Tab::sources);
        else
            engine.backupNow();
        break;
    }
    case MenuAction::pauseHour:
        engine.pause(1);
        break;
    case MenuAction::resume:
        engine.pause(0);
        break;
    case MenuAction::verifyNow:
        (void)engine.verify();
        break;
    case MenuAction::copyNewPassword: {
        PasswordGenerator::Options options;
        options.length = 20;
        if (const std::optional<QString> password = PasswordGenerator::generate(options))
            SecretClipboard::copy(*password);
        break;
    }
    case MenuAction::closeEnv:
        EnvBridge::shared().close();
        break;
    case MenuAction::quit:
        LMQuit::quit();
        break;
    default:
        break;
    }
}
