#pragma once

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

class LMToggleRow;

namespace Notices {
class Watch;
}

// A thin bar of a percentage with, when `showsText`, the percentage beside it and the time left below.
// Follows the suite-wide hundredths preference as every app changes it.
class LMProgressBar final : public QWidget {
    Q_OBJECT

public:
    LMProgressBar(double percent, const std::optional<QString>& eta = std::nullopt,
                  const std::optional<QColor>& color = std::nullopt, double height = 6, bool showsText = true,
                  QWidget* parent = nullptr);
    ~LMProgressBar() override;

    static QColor color(double percent);

    bool hundredths() const { return m_hundredths; }
    // The percentage as shown, and the accessible label.
    QString percentText() const;
    QString label() const;
    // Whether the time-left line shows.
    bool showsEta() const;
    // The filled part's width for a bar `width` wide.
    double fillWidth(double width) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double clamped() const;

    double m_percent;
    std::optional<QString> m_eta;
    std::optional<QColor> m_color;
    double m_height;
    bool m_showsText;
    bool m_hundredths;
    std::unique_ptr<Notices::Watch> m_watch;
};

// The switch of the suite-wide hundredths preference.
class LMHundredthsToggle final : public QWidget {
    Q_OBJECT

public:
    explicit LMHundredthsToggle(const QString& title, QWidget* parent = nullptr);
    ~LMHundredthsToggle() override;

    bool isOn() const { return m_on; }
    LMToggleRow* row() const { return m_row; }

private:
    bool m_on;
    LMToggleRow* m_row;
    std::unique_ptr<Notices::Watch> m_watch;
};
