#pragma once

#include "kit/components/Busy.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class QLabel;

// A one-line capsule for a running job: its state, elapsed time and escalation, redrawn every second
// from the clock, or its error; with Retry and Cancel links when the caller gives them.
class LMBusyLine final : public QWidget {
    Q_OBJECT

public:
    LMBusyLine(std::optional<QDateTime> since, std::optional<LMBusyProblem> error, LMBusyLimits limits,
               std::function<void()> onRetry = {}, std::function<void()> onCancel = {},
               QWidget* parent = nullptr);
    ~LMBusyLine() override;

    LMBusyLineForm form() const;
    QLabel* textLabel() const { return m_text; }
    QLabel* retryLink() const { return m_retry; }
    QLabel* cancelLink() const { return m_cancel; }
    QColor colour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::optional<QDateTime> m_since;
    std::optional<LMBusyProblem> m_error;
    LMBusyLimits m_limits;
    std::function<void()> m_onRetry, m_onCancel;
    QWidget* m_icon;
    QLabel* m_text;
    QLabel* m_retry;
    QLabel* m_cancel;
    std::unique_ptr<ClockTimer> m_tick;
};
