#pragma once

#include "kit/projects/Smart.h"

#include <QTextEdit>

// A text drawn by the smart text rules, selectable, as tall as its lines need while its width follows
// the layout. Coloured and weighted runs keep their colour and weight; the rest is drawn in the primary
// text colour, or the secondary one when `calm`.
class LMSmartText : public QTextEdit {
    Q_OBJECT

public:
    explicit LMSmartText(const QString& text, double size = 13, bool calm = false, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    double size() const { return m_size; }
    bool calm() const { return m_calm; }
    // The appearance the colours are resolved for; none follows the widget's own palette.
    void setDark(std::optional<bool> dark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    QString m_text;
    double m_size;
    bool m_calm;
    std::optional<bool> m_dark;
};
