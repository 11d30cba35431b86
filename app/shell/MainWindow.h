#pragma once

#include <QIcon>
#include <QSize>
#include <QWidget>

class RootView;

// The one main window: made on first opening, then only hidden and shown again. Its frame is kept in
// the user defaults under "ArkelMain".
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{860, 600};
    static QString frameKey() { return QStringLiteral("ArkelMain"); }

    explicit MainWindow(QWidget* parent = nullptr);

    // The program's own picture (the one installed beside the menu entry), for every window of it and
    // the desktop's panels and docks.
    static QIcon programIcon();

    RootView* root() const { return m_root; }
    // Stores the frame for the next start.
    void saveFrame() const;

signals:
    // Before the window goes off screen.
    void closing();
    // The window was minimised (the desktop tells only on X11).
    void miniaturised();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    RootView* m_root;
};
