/*
 * Reduces Qt's application states to one flag, active or not, shared by the whole process, and
 * signals only when it flips.
 */
#include "kit/gateway/AppActive.h"

#include <QGuiApplication>

LMAppActive& LMAppActive::shared() {
    static LMAppActive* instance = new LMAppActive; // never destroyed: the connection lasts for the process
    return *instance;
}

LMAppActive::LMAppActive() {
    // shared() has to be called first after the QGuiApplication exists, for only this constructor
    // connects.
    if (!qGuiApp) return;
    setActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setActive(state == Qt::ApplicationActive); });
}

void LMAppActive::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    emit activeChanged(active);
}
