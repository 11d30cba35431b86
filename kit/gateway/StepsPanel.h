#pragma once

#include "kit/gateway/Steps.h"
#include "kit/gateway/StepsPanelModel.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ClockTimer;
class LMPulseDot;
class LMStepsBar;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace LMStepsPanelParts {
class Line;
class Box;
class Row;
} // namespace LMStepsPanelParts

// One run of an AI coding assistant as it happens: header, bar, a window of steps, what happens now, a
// banner when it stalls, waits or ended badly, and a folding log. The caller gives each new state; the
// panel never changes it and hands the person's choices back through the actions.
class LMStepsPanel final : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;
    LMStepsPanel(LMStepsState state, std::optional<QString> title, QColor accent, int maxSteps,
                 bool collapsed, Action onRetry = {}, Action onContinue = {}, Action onStop = {},
                 Action onWait = {}, QWidget* parent = nullptr);
    ~LMStepsPanel() override;

    void setState(LMStepsState state);
    const LMStepsState& state() const { return m_state; }
    bool collapsed() const { return m_collapsed; }
    bool showLog() const { return m_showLog; }
    double snoozed() const { return m_snoozed; }
    // What is drawn now.
    const LMStepsPanelModel& model() const { return m_model; }

    QAbstractButton* foldButton() const;
    QAbstractButton* logButton() const;
    // The banner's button for an action, if it shows one.
    QAbstractButton* bannerButton(LMStepsPanelModel::Action action) const;
    QScrollArea* logArea() const { return m_scroll; }
    QWidget* bannerBox() const;
    QWidget* stepsBox() const { return m_steps; }
    QWidget* activityBox() const { return m_activity; }
    QWidget* logBox() const { return m_log; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void redraw();
    // Folds or unfolds the steps, the activity line and the log with an ease-out of 0.2 s.
    void fold();
    void schedule();
    void press(LMStepsPanelModel::Action action);
    void fillSteps();
    void fillBanner();
    void fillLog();

    LMStepsState m_state;
    std::optional<QString> m_title;
    QColor m_accent;
    int m_maxSteps;
    Action m_onRetry;
    Action m_onContinue;
    Action m_onStop;
    Action m_onWait;
    bool m_collapsed;
    bool m_showLog = false;
    double m_snoozed = 0;
    LMStepsPanelModel m_model;
    std::optional<bool> m_scheduledFinal;
    std::unique_ptr<ClockTimer> m_tick;
    qint64 m_scrolledTo = -1;
    bool m_follow = false;
    QVariantAnimation* m_folding;
    bool m_foldMoving = false;
    std::array<int, 3> m_foldHeights{};
    bool m_ready = false;

    LMPulseDot* m_dot;
    LMStepsPanelParts::Line* m_head;
    QLabel* m_percent;
    QLabel* m_elapsed;
    QToolButton* m_fold;
    LMStepsBar* m_bar;
    QWidget* m_steps;
    QVBoxLayout* m_stepsColumn;
    QLabel* m_beforeLine;
    QLabel* m_afterLine;
    std::map<QString, LMStepsPanelParts::Row*> m_rows;
    QWidget* m_activity;
    LMStepsPanelParts::Line* m_activityText;
    QLabel* m_activityTime;
    LMStepsPanelParts::Box* m_banner;
    QLabel* m_bannerText;
    QWidget* m_bannerButtons;
    std::vector<LMStepsPanelModel::Button> m_buttonsShown;
    QWidget* m_log;
    QToolButton* m_logFold;
    QScrollArea* m_scroll;
    LMStepsPanelParts::Box* m_linesBox;
    QVBoxLayout* m_lines;
    std::map<qint64, QLabel*> m_lineLabels;
};
