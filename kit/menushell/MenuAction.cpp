/*
 * Wraps a closure in a child object of a `QAction`, whose `triggered` signal runs it; an empty
 * closure does nothing.
 */
#include "kit/menushell/MenuAction.h"

#include <QAction>

LMMenuAction::LMMenuAction(std::function<void()> f, QObject* parent)
    : QObject(parent)
    , m_f(std::move(f)) {}

LMMenuAction* LMMenuAction::attach(QAction* action, std::function<void()> f) {
    auto* target = new LMMenuAction(std::move(f), action);
    QObject::connect(action, &QAction::triggered, target, &LMMenuAction::fire);
    return target;
}

void LMMenuAction::fire() {
    if (m_f) m_f();
}
