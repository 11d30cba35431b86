/*
 * Puts a `QSystemTrayIcon` behind the bar item interface and turns its activations into mouse
 * buttons. The item itself remembers visibility and logical icon size, so its getters answer from
 * those fields and not from the tray.
 */
#include "kit/menubar/TrayItem.h"
#include "kit/menubar/X11HotKeys.h"

#include <QCursor>
#include <QSystemTrayIcon>

LMTrayItem::LMTrayItem(QObject* parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this)) {
    // The app's controller registers its hot key once its item exists.
    LMX11HotKeys::installShared();
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Activation reasons other than these three, such as a double click, emit nothing.
        if (reason == QSystemTrayIcon::Trigger) emit activated(Qt::LeftButton);
        if (reason == QSystemTrayIcon::Context) emit activated(Qt::RightButton);
        if (reason == QSystemTrayIcon::MiddleClick) emit activated(Qt::MiddleButton);
    });
}

LMTrayItem::~LMTrayItem() = default;

bool LMTrayItem::isVisible() const {
    return m_visible;
}

void LMTrayItem::setVisible(bool visible) {
    m_visible = visible;
    m_tray->setVisible(visible);
}

void LMTrayItem::setToolTip(const QString& text) {
    m_tray->setToolTip(text);
}

std::optional<QSizeF> LMTrayItem::iconSize() const {
    return m_size;
}

void LMTrayItem::setIconSize(const QSizeF& size) {
    m_size = size;
}

void LMTrayItem::setIcon(const QIcon& icon, const QSizeF& size) {
    m_tray->setIcon(icon);
    m_size = size;
    // Called last, so that the callback already finds the new icon and size. `setIconSize` alone
    // does not call it.
    if (iconChanged) iconChanged();
}

void LMTrayItem::click() {
    emit activated(Qt::LeftButton);
}

QRect LMTrayItem::rect() const {
    // A StatusNotifierItem never reports where it is.
    return {};
}
