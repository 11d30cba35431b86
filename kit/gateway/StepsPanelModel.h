#pragma once

#include "kit/gateway/Steps.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

// The steps panel's colours.
namespace LMStepsColors {
QColor ok();
QColor warn();
QColor bad();
QColor wait();
QColor off();
QColor second();
// The colour of a phase without a stall: done, error, stopped and waiting have their own.
QColor phase(const QString& phase, const QColor& accent);
} // namespace LMStepsColors

// What the steps panel shows for one state at one moment, worked out without widgets.
struct LMStepsPanelModel {
    struct Input {
        LMStepsState state;
        double now = 0;
        // When "Жду ещё" was last pressed in the panel; 0 when never.
        double snoozed = 0;
        std::optional<QString> title;
        QColor accent;
        int maxSteps = 6;
        bool retry = false;
        bool proceed = false;
        bool stop = false;
        bool wait = false;
        bool showLog = false;
    };
    struct Row {
        LMStep step;
        QString time;
        bool now = false;     // title and time semibold, time in the run colour
        bool skipped = false; // struck through, with the note under it
        double opacity = 1;
    };
    enum class Action { wait, stopAndRetry, stop, retry, proceed };
    struct Button {
        Action action;
        QString label;
        bool prominent = false;

        bool operator==(const Button&) const = default;
    };
    struct Banner {
        QColor color;
        QString message;
        std::vector<Button> buttons;
    };
    struct Line {
        qint64 n = 0;
        QString time;
        QString kind;
        QString text;
    };

    bool final = false;
    std::optional<LMSteps::Stall> stall;
    QColor color;
    std::optional<LMStep> current;

    bool dotLive = false;
    bool dotSlow = false;
    QString title; // the caption and " · ", or empty
    QString phaseText;
    QString counter;
    QString percent; // empty without a percentage
    QString elapsed;

    double barPercent = 0;
    bool indeterminate = false;
    QColor barFrom;
    QColor barTo;

    int before = 0;
    int after = 0;
    QString beforeLine; // empty when before is 0
    QString afterLine;  // empty when after is 0
    std::vector<Row> rows;

    bool activityShown = false;
    QString activity; // "↳ " and the title
    QString activityTime;

    std::optional<Banner> banner;

    std::vector<Line> log;
    qint64 lastN = 0;
    QString logFold;

    static LMStepsPanelModel make(const Input& input);
    // The first visible step and how many show, for n steps, at most m rows and the current index c.
    static std::pair<int, int> window(int n, int m, std::optional<int> c);
    // The local wall-clock time, "HH:mm:ss".
    static QString hms(double t);
    static QString counterOf(const LMStepsState& state, const std::optional<LMStep>& current);
    static QString phaseOf(const LMStepsState& state, const std::optional<LMSteps::Stall>& stall,
                           const std::optional<LMStep>& current);
};
