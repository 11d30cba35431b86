#pragma once

#include "kit/menubar/MenuModel.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ClockTimer;

// The state a panel shares with its views.
class LMMenuStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(int focusToken READ focusToken NOTIFY focusTokenChanged)

public:
    explicit LMMenuStore(QObject* parent = nullptr);

    const LMMenuModel& model() const { return m_model; }
    void setModel(LMMenuModel model);
    // Folded-out submenus.
    const QSet<QString>& openSub() const { return m_openSub; }
    void setOpenSub(QSet<QString> ids);
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    // The rows' scrolling area; none when the rows fit.
    std::optional<double> scrollHeight() const { return m_scrollHeight; }
    void setScrollHeight(std::optional<double> height);
    // Raised at every opening; the search field takes the focus when it changes.
    int focusToken() const { return m_focusToken; }
    void raiseFocusToken();

    // Filled by the panel: a row or tile was clicked, the look button, a switch changed, the views
    // need a new size.
    std::function<void(const LMMenuRow&)> act;
    std::function<void()> openLook;
    std::function<void()> changed;
    std::function<void()> layout;

signals:
    void modelChanged();
    void openSubChanged();
    void queryChanged();
    void scrollHeightChanged();
    void focusTokenChanged();

private:
    LMMenuModel m_model;
    QSet<QString> m_openSub;
    QString m_query;
    std::optional<double> m_scrollHeight;
    int m_focusToken = 0;
};

// The drop-down of a status item: a frameless popup 332 wide at the cursor (a tray item never says where
// it is), holding the app's model, sized to its content up to the screen, rebuilt every second while
// open. The views inside come from `setViews`; the plain ones here stand in until then.
class LMMenuPanel : public QObject {
    Q_OBJECT

public:
    static constexpr int width = 332;
    static constexpr int rowsWidth = 316;
    // The height limit without a screen.
    static constexpr int noScreenLimit = 888;

    // The root view over a store; with `measure` everything unscrolled, so its height for the width is
    // the whole content's.
    using RootView = std::function<QWidget*(LMMenuStore* store, bool measure)>;
    // The rows alone, at `rowsWidth`.
    using RowsView = std::function<QWidget*(LMMenuStore* store)>;
    // The views every later panel takes; none restores the plain ones.
    static void setViews(RootView root, RowsView rows);

    explicit LMMenuPanel(std::function<LMMenuModel()> build, QObject* parent = nullptr);
    ~LMMenuPanel() override;

    std::function<LMMenuModel()> build;
    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void()> onRightClick;

    bool isOpen() const { return m_open; }
    LMMenuStore* store() const { return m_store; }
    // The panel's window once made.
    QWidget* window() const { return m_window.data(); }

    // Opens under `anchor` (the status item's rectangle) or, when it is empty, at `cursor`.
    void show(const QRect& anchor, const QPoint& cursor);
    // Opens at the pointer.
    void show();
    void close();
    void toggle();
    // A click on the status item: a right click (or Ctrl with a left one) with `onRightClick` set runs
    // that, else the panel toggles.
    void clicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void reload();
    void expand(const QString& id);
    void scrollToEnd();
    bool scrolledNearEnd() const;
    // The window's height; 0 before the first opening.
    int windowHeight() const;
    // Opens the look settings window, closing the panel first.
    void showLookSettings();
    QWidget* lookSettingsWindow() const { return m_settings.data(); }

    // Where a panel of `size` goes: centred under the anchor's bottom edge minus 4, or at the cursor, and
    // 6 inside `visible` on both sides, the right margin winning.
    static QPoint place(const QRect& anchor, const QPoint& cursor, const QSize& size, const QRect& visible);
    // The greatest window height on that screen: its available height minus 12; 888 without one.
    static int screenLimit(const std::optional<QRect>& available);

    // An image of a panel showing the model in the dark or light scheme, 332 points wide at `scale`
    // pixels a point; null when none could be made. It changes neither the app's look nor a setting.
    static QImage render(const LMMenuModel& model, bool dark, double scale = 1);
    // The image written to `path` as PNG, its folder made first; false when rendering or writing failed.
    static bool snapshot(const LMMenuModel& model, bool dark, const QString& path);

    // The height `view` wants at `width`, between 1 and 100000.
    static int idealHeight(QWidget* view, int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(const LMMenuRow& row);
    void makeWindow();
    QSize fitted();
    void refit();
    void refitLater();
    void startWatching();
    void stopWatching();
    std::optional<QRect> availableGeometry() const;

    LMMenuStore* m_store;
    bool m_open = false;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_host;
    QString m_measureKey;
    int m_measureFull = 0;
    int m_measureRows = 0;
    QPoint m_at;
    std::unique_ptr<ClockTimer> m_timer;
    QMetaObject::Connection m_deactivation;
    QPointer<QWidget> m_settings;
};
