#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <functional>

class QLayout;
class QPushButton;

// The pieces the vault application's views are made of: text styles, inks and symbols.
namespace ViewParts {

// The text styles of the views, over the application's font.
enum class TextStyle { body, title, title3, headline, subheadline, caption, mono, captionMono };
QFont font(TextStyle style, const QFont& base);

// How a text or symbol is coloured: the palette's text, the kit's secondary ink, or a status colour.
enum class Ink { primary, secondary, orange, red, green };
// The colour of `ink` for the scheme `palette` is in.
QColor color(Ink ink, const QPalette& palette);

} // namespace ViewParts

// A label in a text style and an ink that follows the palette when the look changes.
class InkLabel final : public QLabel {
    Q_OBJECT

public:
    explicit InkLabel(const QString& text, ViewParts::TextStyle style = ViewParts::TextStyle::body,
                      ViewParts::Ink ink = ViewParts::Ink::primary, QWidget* parent = nullptr);

    ViewParts::Ink ink() const { return m_ink; }
    void setInk(ViewParts::Ink ink);
    // Text that can be selected with the mouse and copied (never a secret).
    void setSelectable();
    // Bold over the text style.
    void setBold(bool bold);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    const ViewParts::TextStyle m_style;
    ViewParts::Ink m_ink;
    bool m_bold = false;
    bool m_refreshing = false;
};

// A bundled symbol drawn in an ink at a size in points.
class SymbolLabel final : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(const QString& name, int size, ViewParts::Ink ink, QWidget* parent = nullptr);

    const QString& symbol() const { return m_name; }
    void setSymbol(const QString& name, ViewParts::Ink ink);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString m_name;
    const int m_size;
    ViewParts::Ink m_ink;
};

// Takes every item out of `layout`; their widgets go once the event loop turns, so a button may empty
// the layout it sits in from its own click.
void clearLayout(QLayout* layout);

// The views' way to the concealed clipboard (SecretClipboard on the system clipboard).
void concealedCopy(const QString& text, std::function<void()> cleared);

// A push button with a bundled symbol before its label, tinted like the label.
QPushButton* symbolButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
