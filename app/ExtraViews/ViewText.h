#pragma once

#include <QLabel>

// Texts of the application's views drawn in the kit's inks, following the light or dark palette in
// force.
class InkLabel final : public QLabel {
    Q_OBJECT

public:
    enum class Ink { primary, secondary, failure };

    explicit InkLabel(Ink ink, const QString& text = {}, QWidget* parent = nullptr);

    // The colour the text is drawn in for `palette`.
    static QColor colour(Ink ink, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    const Ink m_ink;
    bool m_refreshing = false;
};

namespace ViewText {

// A screen's title: large and bold.
QLabel* title(const QString& text, int pointSize = 22);
// A secondary explanation that wraps over as many lines as it needs.
InkLabel* secondary(const QString& text, bool small = false);
// One red caption line for a failure; hidden while empty.
InkLabel* failure();
// A headline-weight line.
QLabel* headline(const QString& text);
// The font one step below the label font, as captions use.
QFont captionFont(const QFont& base);

} // namespace ViewText
