#pragma once

#include "kit/gateway/Boost.h"

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class LMWorking;

// Beside one task of the queue: boost it, boost it with more power, take it back, and confirm the
// dearer model when the gateway asks.
class LMBoostButtons : public QWidget {
    Q_OBJECT

public:
    LMBoostButtons(const QString& id, const QString& status, const QString& via, bool compact,
                   std::function<void()> onDone, LMQueueLive& live, QWidget* parent = nullptr);

    LMBoostButtonsModel& model() { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();

    LMBoostButtonsModel m_model;
    QWidget* m_body = nullptr;
    QLabel* m_label = nullptr;
    QAbstractButton* m_priority = nullptr;
    QAbstractButton* m_power = nullptr;
    QAbstractButton* m_unboost = nullptr;
    LMWorking* m_spinner = nullptr;
    QLabel* m_text = nullptr;
    QAbstractButton* m_confirm = nullptr;
};
