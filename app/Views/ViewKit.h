#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QBoxLayout;
class QPushButton;
class QWidget;

// Small pieces that every screen of the window is built from: text styles, the kit's secondary ink,
// symbols and the status colours.
namespace ViewKit {

enum class Font { largeTitle, title, title2, headline, body, caption, captionMono };
enum class Ink { primary, secondary, accent, good, bad };

// The colour of `ink` in `palette` (the kit's dim ink for secondary text, in either scheme).
QColor colour(Ink ink, const QPalette& palette);

// A text that keeps its font and ink when the theme changes.
class Text final : public QLabel {
    Q_OBJECT

public:
    explicit Text(const QString& text, Font font = Font::body, Ink ink = Ink::primary,
                  QWidget* parent = nullptr);
    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    // One line, cut in the middle when the room is short (paths).
    void setElideMiddle(bool on);

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    Ink m_ink;
    bool m_refreshing = false;
    bool m_elide = false;
};

// A symbol drawn in `ink` at `size` pixels, redrawn when the theme changes.
class Symbol final : public QLabel {
    Q_OBJECT

public:
    Symbol(const QString& name, int size, Ink ink = Ink::primary, QWidget* parent = nullptr);
    void setName(const QString& name);
    void setInk(Ink ink);
    const QString& name() const { return m_name; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString m_name;
    int m_size;
    Ink m_ink;
};

// A symbol beside a caption, in one ink: the status labels of the cards.
class Badge final : public QWidget {
    Q_OBJECT

public:
    Badge(const QString& symbol, const QString& text, Ink ink, int maxLines = 1, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    const QString& symbolName() const;

private:
    Symbol* m_symbol;
    Text* m_text;
};

QFont font(Font font);

// A flat button drawn as a link.
QPushButton* linkButton(const QString& text, QWidget* parent = nullptr);

} // namespace ViewKit
