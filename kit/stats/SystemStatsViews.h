#pragma once

#include "kit/stats/SystemStats.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QMenu;
class QVBoxLayout;

// A status dot: a circle in `color`, a white ring just inside its edge and a soft glow of the colour.
class LMStatDot final : public QWidget {
    Q_OBJECT

public:
    LMStatDot(QColor color, double size, QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A card frame: the content 9 points in, over the material in a rounded rectangle of radius 12 with a
// faint outline.
class LMStatCard final : public QWidget {
    Q_OBJECT

public:
    explicit LMStatCard(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

// The full statistics panel of the shared reader: the overall state, a card per figure with its history,
// and the heaviest processes; why the numbers are missing when the monitor app is not live.
class SystemStatsPanel final : public QWidget {
    Q_OBJECT

public:
    explicit SystemStatsPanel(QWidget* parent = nullptr);
    // The cards shown, in their order.
    QVector<LMStatItem> cards() const { return m_cards; }
    // Draws the reader's current state again; every change of it calls this.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* card(LMStatItem item, const LMSystemStats& stats, const QVector<std::optional<double>>* series,
                  std::optional<double> top);

    LMSystemStatsReader& r;
    QVBoxLayout* m_column;
    QVector<LMStatItem> m_cards;
    bool m_counted = false;
};

// The compact statistics line for a toolbar or a header: a status dot and the chosen items' values.
// A click opens the panel in a popover; the context menu chooses the items.
class SystemStatsMini final : public QWidget {
    Q_OBJECT

public:
    enum class Fit { full, shortForm, dot };

    SystemStatsMini(double size, bool icons, Fit fit, QWidget* parent = nullptr);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    // The popover while it is shown.
    QWidget* popover() const { return m_popover; }
    // The context menu as it would show now; the caller owns it.
    QMenu* makeMenu(QWidget* parent = nullptr);
    // Draws the reader's current state again; every change of it calls this.
    void rebuild();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LMSystemStatsReader& r;
    bool m_open = false;
    double m_size;
    bool m_showIcons;
    Fit m_fit;
    QHBoxLayout* m_row;
    QPointer<QWidget> m_popover;
    bool m_counted = false;
};
