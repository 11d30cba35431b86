#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class LMMenuBarIcon;
class LMMenuPanel;
class LMTrayItem;
struct LMMenuModel;
class QAction;
class QMenu;

// One app's item in the tray: its symbol with a status dot, a tool tip with the app's state, and a
// menu rebuilt by the app at each opening. The tray shows no title, so the short text goes into the
// tool tip.
class LMStatusItem final : public QObject {
    Q_OBJECT

public:
    // Blue and purple count as working and draw as green; none draws no dot at all.
    enum class Dot { green, yellow, red, gray, blue, purple, none };
    static std::optional<Dot> dotFromRaw(const QString& raw);
    static QString rawValue(Dot dot);
    // Clear for none.
    static QColor color(Dot dot);

    // The preferred position written for an app that has none yet.
    static double defaultPosition();
    static void setDefaultPosition(double position);
    static QString positionKey(const QString& bundle);
    // The first preferred language, "ru" when there is none: the language of status words.
    static QString language();
    // Stores the default position under the bundle's key when the key holds nothing.
    static void rememberPosition(Defaults& defaults, const QString& bundle);

    // The item's picture: 21 × 16 points at `scale` device pixels per point, the glyph in the left 16
    // points in `ink`, the dot with a dark halo in the bottom-right corner. An unknown symbol draws only
    // the dot. No variable forms of symbols exist here, so `variable` always draws the plain symbol.
    static QImage icon(const QString& symbol, Dot dot, std::optional<double> variable, const QColor& ink,
                       double scale = 1);
    // The colour the glyph is drawn in: the text colour of the desktop's light or dark scheme, which the
    // tray's panel shows.
    static QColor trayInk();
    // "<name>: <status word>" and the text, the empty ones left out, joined by " · ".
    static QString tooltip(const QString& name, const QString& word, const QString& text);

    // Section heads and closure items for app menus.
    static QAction* header(const QString& title, QObject* parent);
    static QAction* item(const QString& title, const QString& key, const std::optional<QString>& symbol,
                         bool enabled, std::function<void()> action, QObject* parent);

    LMStatusItem(const QString& symbol, Dot dot, std::optional<double> variable,
                 const std::optional<QString>& text, QObject* parent = nullptr);
    ~LMStatusItem() override;

    // A missing symbol, dot or variable keeps the stored one; the text and the reason always replace.
    void update(const std::optional<QString>& symbol, std::optional<Dot> dot, std::optional<double> variable,
                const std::optional<QString>& text, const QString& why);

    // No tray to show it in, or the item is hidden.
    bool isHidden() const;

    QString bundle() const { return m_bundle; }
    QString symbol() const { return m_symbol; }
    Dot dot() const { return m_dot; }
    std::optional<double> variable() const { return m_variable; }
    std::optional<QString> text() const { return m_text; }
    QString why() const { return m_why; }

    // The classic menu's builder, asked at every opening.
    std::function<QMenu*()> menu;
    // Held for the app; the item never calls it.
    std::function<void()> onClick;

    // With a builder the item opens the kit's panel instead of the classic menu; none goes back to it.
    void setMenuModel(std::function<LMMenuModel()> build);
    bool hasMenuModel() const { return bool(m_menuModel); }
    // In the panel mode, shown on a right click in place of the panel.
    void setQuickMenu(std::function<QMenu*()> quick);
    LMMenuPanel* panel() const { return m_panel.get(); }
    LMMenuBarIcon* bar() const { return m_bar.get(); }
    // A click on the item as the tray reports it.
    void clicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {});

    QSystemTrayIcon* tray() const;
    // The menu the tray opens; rebuilt from `menu` at every showing.
    QMenu* classicMenu() const { return m_menu.get(); }
    // The tool tip as the item shows it; one the app set itself is never overwritten.
    QString toolTip() const;
    void setToolTip(const QString& tip);

protected:
    // Redraws the picture when the application's palette changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void redraw();
    void open();
    void popQuickMenu();

    QString m_bundle;
    QString m_symbol;
    Dot m_dot;
    std::optional<double> m_variable;
    std::optional<QString> m_text;
    QString m_why;
    std::optional<QString> m_autoTip;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<LMTrayItem> m_item;
    std::unique_ptr<LMMenuBarIcon> m_bar;
    std::function<LMMenuModel()> m_menuModel;
    std::function<QMenu*()> m_quickMenu;
    std::unique_ptr<LMMenuPanel> m_panel;
    std::unique_ptr<QMenu> m_quick;
};

// An app window that keeps its frame in the app's defaults under its autosave name.
class LMWindow final : public QObject {
    Q_OBJECT

public:
    LMWindow(const QString& title, QSize size, QSize min, const QString& autosave, QWidget* content,
             QObject* parent = nullptr);
    ~LMWindow() override;

    static QString frameKey(const QString& autosave);

    QWidget* window() const { return m_window.get(); }
    void show();
    // Hides an active visible window; shows it otherwise.
    void toggle();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keep();

    QString m_autosave;
    std::unique_ptr<QWidget> m_window;
};
