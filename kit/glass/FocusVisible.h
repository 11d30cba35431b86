#pragma once

#include <QFocusEvent>
#include <QWidget>

// Whether a control shows its focus: only when the focus came from the keyboard (Tab, a shortcut, or
// code while the person works the window with the keyboard), not when a click brought it. Focus that
// returns with the window or after a pop-up keeps what it had.
class FocusVisible {
public:
    void focusIn(const QWidget& widget, Qt::FocusReason reason) {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = true;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            break;
        case Qt::OtherFocusReason:
            m_keyboard = widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
            break;
        default:
            m_keyboard = false;
            break;
        }
    }

    bool shows(const QWidget& widget) const { return m_keyboard && widget.hasFocus(); }

private:
    bool m_keyboard = false;
};
