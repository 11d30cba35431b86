#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTextEdit>

#include <functional>

class QLayout;
class QPushButton;

// The pieces every screen of the window is made of: text styles, inks and symbols.
namespace ViewParts {

// The text styles of the views, over the font the text sits in.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    caption,
    mono,
    captionMono,
    title3Mono
};
QFont font(TextStyle style, const QFont& base);

// How a text or symbol is coloured: the palette's text, the kit's dimmer levels, the look's accent or
// a status colour.
enum class Ink { primary, secondary, tertiary, accent, orange, red, green };
// The colour of `ink` for the scheme `palette` is in.
QColor color(Ink ink, const QPalette& palette);

} // namespace ViewParts

// A label in a text style and an ink that follows the palette and font of where it sits.
class InkLabel final : public QLabel {
    Q_OBJECT

public:
    explicit InkLabel(const QString& text = {}, ViewParts::TextStyle style = ViewParts::TextStyle::body,
                      ViewParts::Ink ink = ViewParts::Ink::primary, QWidget* parent = nullptr);

    ViewParts::Ink ink() const { return m_ink; }
    void setInk(ViewParts::Ink ink);
    void setTextStyle(ViewParts::TextStyle style);
    // Text that can be selected with the mouse and copied (never a secret).
    void setSelectable();
    // Bold over the text style.
    void setBold(bool bold);
    // One line, cut by `mode` when the room is short (Qt::ElideNone: whole and as wide as it needs);
    // text() stays whole.
    void setElide(Qt::TextElideMode mode);
    // Wrapped over at most `lines` lines, the last one ending in "…" when the text goes on: cut after
    // a line, never across one. The whole text stays text() and is the tooltip while cut.
    void setMaxLines(int lines);
    // The lines as drawn at the present width; the text as one line without a limit.
    QStringList shownLines() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ViewParts::TextStyle m_style;
    ViewParts::Ink m_ink;
    Qt::TextElideMode m_elide = Qt::ElideNone;
    int m_maxLines = 0;
    bool m_bold = false;
    bool m_refreshing = false;
};

// Read-only text in a text style and an ink, as InkLabel, that breaks wherever its line runs out: a
// value with no break point (a password) shows whole at any width, growing in height. Selectable, and
// a copy gives the text as it is.
class WrapText final : public QTextEdit {
    Q_OBJECT

public:
    explicit WrapText(ViewParts::TextStyle style = ViewParts::TextStyle::body,
                      ViewParts::Ink ink = ViewParts::Ink::primary, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    ViewParts::TextStyle m_style;
    ViewParts::Ink m_ink;
    bool m_refreshing = false;
};

// A bundled symbol drawn in an ink at a size in points.
class SymbolLabel final : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(const QString& name, int size, ViewParts::Ink ink = ViewParts::Ink::primary,
                QWidget* parent = nullptr);

    const QString& symbol() const { return m_name; }
    ViewParts::Ink ink() const { return m_ink; }
    void setSymbol(const QString& name, ViewParts::Ink ink);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString m_name;
    const int m_size;
    ViewParts::Ink m_ink;
};

// A symbol beside a caption, in one ink: the status lines of the cards.
class Badge final : public QWidget {
    Q_OBJECT

public:
    Badge(const QString& symbol, const QString& text, ViewParts::Ink ink, int maxLines = 1,
          QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    const QString& symbolName() const;

private:
    SymbolLabel* m_symbol;
    InkLabel* m_text;
};

// A screen's heading in the title style, named for assistive technology.
InkLabel* heading(const QString& text, QWidget* parent = nullptr);

// A flat button drawn as a link in the accent colour.
QPushButton* linkButton(const QString& text, QWidget* parent = nullptr);

// A push button with a bundled symbol before its label, tinted like the label.
QPushButton* symbolButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);

// Calls `refresh` once a minute while `view` lives, on the shared clock: a screen's relative times
// ("5 min ago") advance while it stays open.
void everyMinute(QWidget* view, std::function<void()> refresh);

// The views' way to the concealed clipboard (SecretClipboard on the system clipboard).
void concealedCopy(const QString& text, std::function<void()> cleared);

// Ready-made texts of the key views, over the views' common ink labels.
namespace ViewText {

// A screen's title: large and bold.
QLabel* title(const QString& text, int pointSize = 22);
// A secondary explanation that wraps over as many lines as it needs.
InkLabel* secondary(const QString& text, bool small = false);
// One red caption line for a failure; hidden while empty.
InkLabel* failure();
// A headline-weight line.
QLabel* headline(const QString& text);

} // namespace ViewText
