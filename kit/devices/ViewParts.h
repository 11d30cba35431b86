#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The small pieces the device list, the send panel and the pairing window are made of.
namespace LMDeviceParts {

// A label at `points`, optionally bold, coloured and wrapping.
QLabel* caption(const QString& text, double points, std::optional<QColor> color = std::nullopt,
                bool bold = false, bool wrap = true);
// A small capsule button tinted with `color`: its fill at `fill` opacity, its outline at `line`; a
// disabled one drawn whole at 45 % opacity.
QPushButton* pill(const QString& text, const QColor& color, std::function<void()> action, double fill = 0.16,
                  double line = 0.5, bool enabled = true);

// A rounded ground in the text colour at a faint opacity.
class Ground final : public QWidget {
public:
    explicit Ground(double opacity, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_opacity(opacity) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_opacity;
};

} // namespace LMDeviceParts
