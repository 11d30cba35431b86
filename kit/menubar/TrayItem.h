#pragma once

#include "kit/menubar/MenuBarIcon.h"

#include <QIcon>
#include <QObject>

class QSystemTrayIcon;

// A status item done by the desktop's tray (StatusNotifierItem): it cannot say where it is, so `rect`
// is empty and panels open at the pointer.
class LMTrayItem final : public QObject, public LMBarItem {
    Q_OBJECT

public:
    explicit LMTrayItem(QObject* parent = nullptr);
    ~LMTrayItem() override;

    bool isVisible() const override;
    void setVisible(bool visible) override;
    void setToolTip(const QString& text) override;
    std::optional<QSizeF> iconSize() const override;
    void setIconSize(const QSizeF& size) override;
    void click() override;
    QRect rect() const override;

    // The icon at its logical size (the tray scales it; the size is what `fit` works on).
    void setIcon(const QIcon& icon, const QSizeF& size);
    QSystemTrayIcon* tray() const { return m_tray; }

signals:
    // A click; the item's owner opens its panel.
    void activated(Qt::MouseButton button);

private:
    QSystemTrayIcon* m_tray;
    std::optional<QSizeF> m_size;
    bool m_visible = false;
};
