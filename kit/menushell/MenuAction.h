#pragma once

#include <QObject>

#include <functional>

class QAction;

// A closure as the target of a menu item: the action object lives as the item's child, so the item
// keeps it exactly as long as itself, and triggering the item fires it.
class LMMenuAction final : public QObject {
    Q_OBJECT

public:
    explicit LMMenuAction(std::function<void()> f, QObject* parent = nullptr);

    // Makes one for `action`, parented to it and fired by its trigger.
    static LMMenuAction* attach(QAction* action, std::function<void()> f);

public slots:
    void fire();

private:
    const std::function<void()> m_f;
};
