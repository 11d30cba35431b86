#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

// The steps panel's small animated pieces. Each animates only while the application is active: its
// animation value follows the active flag when shown and at every change, and drops back at once, without
// animation, when the application goes to the background.

// A 10-point dot; a live one has a ring that grows from 0.6 to 1.9 times its size while it fades. The
// view leaves `room` around the dot for the grown ring.
class LMPulseDot final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 10;
    static constexpr int room = 6;
    LMPulseDot(QColor color, bool live, bool slow, QWidget* parent = nullptr);
    void set(QColor color, bool live, bool slow);
    bool animating() const;
    // The ring's scale and opacity now; none for a dot that is not live.
    std::optional<std::pair<double, double>> ring() const;
    QSize sizeHint() const override { return {side + 2 * room, side + 2 * room}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    QColor m_color;
    bool m_live;
    bool m_slow;
    QVariantAnimation* m_go;
};

// A 16-point icon of a step's status, with `room` around it for the glow of a step in progress, which
// spreads to 1.5 times the icon.
class LMStepIcon final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 16;
    static constexpr int room = 4;
    LMStepIcon(const QString& status, QColor color, QWidget* parent = nullptr);
    const QString& status() const { return m_status; }
    void set(const QString& status, QColor color);
    bool animating() const;
    // The glow's opacity now (0 unless the step is in progress and the glow breathes).
    double glow() const;
    QSize sizeHint() const override { return {side + 2 * room, side + 2 * room}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    QString m_status;
    QColor m_color;
    QVariantAnimation* m_glow;
    bool m_forward = true;
};

// A 5-point bar as wide as it is laid out: filled to a percentage (at least a 5-point stub), or an endless
// sweep.
class LMStepsBar final : public QWidget {
    Q_OBJECT

public:
    LMStepsBar(std::optional<double> percent, bool indeterminate, std::vector<QColor> colors,
               QWidget* parent = nullptr);
    void set(std::optional<double> percent, bool indeterminate, std::vector<QColor> colors);
    bool animating() const;
    // The filled capsule's left edge and width for the current width.
    std::pair<double, double> fill() const;
    // The percentage drawn now, on its way to the last one set.
    double shown() const { return m_shown; }
    QSize sizeHint() const override { return {100, 5}; }
    QSize minimumSizeHint() const override { return {10, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    static double clampPercent(std::optional<double> percent);
    bool m_indeterminate;
    std::vector<QColor> m_colors;
    double m_target = 0;
    double m_shown = 0;
    QVariantAnimation* m_run;
    QVariantAnimation* m_move;
};
