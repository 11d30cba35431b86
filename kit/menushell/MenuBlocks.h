#pragma once

#include "kit/menubar/MenuModel.h"

#include <QColor>
#include <QVector>
#include <QWidget>

#include <optional>

class LMSparkline;
class QPainter;
class QLabel;

// The colour of a tone in the light or dark appearance: the kit's own green and red, the system's others.
QColor lmToneColor(LMMenuTone tone, bool dark);
// A tone's colour, or the look's accent without one.
QColor lmToneOrAccent(const std::optional<LMMenuTone>& tone, bool dark);

// A short label on a capsule of its own colour.
class LMMenuPill final : public QWidget {
    Q_OBJECT

public:
    LMMenuPill(const QString& text, const std::optional<LMMenuTone>& tone, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    // What a row that draws its pill itself needs.
    static QSizeF size(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text,
                      const std::optional<LMMenuTone>& tone, bool dark);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<LMMenuTone> m_tone;
};

// A panel's chart entry: a small sparkline of at most `maxPoints` averaged points on a raised block,
// labels under it and a caption.
class LMMenuChartView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxPoints = 160;

    explicit LMMenuChartView(const LMMenuChart& chart, QWidget* parent = nullptr);

    // The series as drawn: averaged down to `maxPoints` when longer.
    QVector<double> drawn() const;
    LMSparkline* sparkline() const { return m_line; }

private:
    void refresh();

    LMMenuChart m_chart;
    QWidget* m_block;
    LMSparkline* m_line = nullptr;
    QLabel* m_placeholder = nullptr;
    QWidget* m_labels = nullptr;
    QLabel* m_left = nullptr;
    QLabel* m_right = nullptr;
    QLabel* m_caption = nullptr;
};
