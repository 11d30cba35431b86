#pragma once

#include "kit/gateway/DecisionControls.h"

#include <QAbstractButton>
#include <QWidget>

// The gateway's automatic decision mode as the two options A and B, then a trailing view of the host's.
class QGraphicsOpacityEffect;

class LMAutoModeBar : public QWidget {
    Q_OBJECT

public:
    explicit LMAutoModeBar(LMDecisionStore& store, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    LMAutoModeBarModel& model() { return m_model; }
    QAbstractButton* optionA() const { return m_a; }
    QAbstractButton* optionB() const { return m_b; }

    // One option: the marked or empty circle, then "key · title".
    static QAbstractButton* opt(const QString& key, const QString& title, const QString& help,
                                std::function<void()> action);

private:
    void update();

    LMAutoModeBarModel m_model;
    QAbstractButton* m_a = nullptr;
    QAbstractButton* m_b = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
};
