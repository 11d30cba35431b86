#pragma once

#include "kit/glass/FocusVisible.h"

#include <QStringList>
#include <QWidget>

// A row of joined segments, exactly one of which is chosen (or none while the value matches no option).
// It takes focus from the keyboard only, and shows it only then; assistive tools see a group of radio
// buttons named by the label whose buddy it is.
class GlassSegmented final : public QWidget {
    Q_OBJECT

public:
    explicit GlassSegmented(QWidget* parent = nullptr);

    QStringList options() const { return m_options; }
    void setOptions(const QStringList& titles);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QRect segmentRect(int index) const;
    // Whether the focus ring is drawn: the control has focus and it came from the keyboard.
    bool showsFocus() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The person chose segment `index`.
    void activated(int index);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int segmentWidth() const;
    void choose(int index);

    QStringList m_options;
    int m_current = -1;
    FocusVisible m_focus;
};
