#pragma once

#include "Model.h"

#include <QLabel>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

class QAbstractItemModel;
class QBoxLayout;
class QComboBox;
class QListView;
class QProgressBar;
class QVBoxLayout;
class QHBoxLayout;
class QWidget;

// Small pieces the restore, history, security and settings screens share.
namespace ScreenParts {

// Text levels as the kit's ink draws them.
enum class Ink { primary, secondary, tertiary };
// Status colours, readable on the scheme's cards.
enum class Tone { plain, good, bad };

// The screen's heading: title size, bold.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// A label whose colour follows its ink and tone through theme changes.
class InkLabel : public QLabel {
    Q_OBJECT
public:
    explicit InkLabel(const QString& text = {}, Ink ink = Ink::secondary, QWidget* parent = nullptr);
    void setInk(Ink ink);
    void setTone(Tone tone);
    // Smaller text, as captions are.
    void setCaption(bool caption);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    Ink m_ink;
    Tone m_tone = Tone::plain;
    bool m_refreshing = false;
};
// A one-line label that cuts its text where asked ("…/long/path") instead of growing.
class ElidedLabel final : public InkLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    Qt::TextElideMode m_mode;
    QString m_full;
};

// The colour of `ink` and `tone` for a palette (the scheme is read from it).
QColor inkColour(const QPalette& palette, Ink ink, Tone tone = Tone::plain);
// A symbol picture for a label, `px` logical pixels square.
QPixmap symbolPixmap(const QString& name, const QColor& colour, int px, qreal dpr);
// A label showing a symbol; re-tinted with the label's palette through theme changes.
class SymbolLabel final : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString& name, Tone tone, QWidget* parent = nullptr);
    void setSymbol(const QString& name, Tone tone);
    const QString& symbol() const { return m_name; }
    Tone tone() const { return m_tone; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString m_name;
    Tone m_tone;
};

// A vertical glass card around `content` with `title` in bold at its top (none: no title); the
// content keeps its own layout and gets `margins` padding.
QWidget* card(QWidget* content, const std::optional<QString>& title = std::nullopt, int margins = 10);
// Fills a place picker with the places, each shown by its kind's title, and selects `chosen` (no row
// when it is not among them). The rows are rebuilt only when the places changed.
void showPlaces(QComboBox* picker, const QList<Place>& places, const std::optional<QUuid>& chosen);
// The place id of a picker's row.
std::optional<QUuid> placeAt(const QComboBox* picker, int row);

// Fills `owner` with a vertical scroll area over the window's aurora and returns the widget inside it,
// for the caller's layout; `alwaysShowBar` keeps the scroll bar shown.
QWidget* scrollingContent(QWidget* owner, bool alwaysShowBar);

// A widget that draws nothing of its own, for screens laid over the window's aurora.
QWidget* clearWidget(QWidget* parent = nullptr);

// Draws a list row: symbol, text (and a smaller second line), then trailing texts on the right.
class RowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Trailing {
        int role = 0;
        Ink ink = Ink::secondary;
        bool monospace = false;
    };
    struct Layout {
        int symbolRole = 0;
        // Rows where this role is true draw their symbol in the accent colour.
        int accentRole = -1;
        // A second line under the text; -1 for none.
        int subRole = -1;
        bool boldText = false;
        Qt::TextElideMode textElide = Qt::ElideRight;
        QList<Trailing> trailing;
    };
    explicit RowDelegate(Layout layout, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Layout m_layout;
};

// The frame of a screen over the restic places: the heading, the hint shown while there is no such
// place, and the body shown otherwise, whose column the caller fills.
struct PlaceScreen {
    InkLabel* empty = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* column = nullptr;
};
PlaceScreen placeScreen(QWidget* owner, const QString& title);
// The place picker, 260 wide, with its label, added to `row`.
QComboBox* placePicker(QHBoxLayout* row);
// A moving bar for work under way.
QProgressBar* busyBar(int width);
// A list of rows drawn by `layout` on a glass card, with `overlay` (may be null) centred over it.
struct RowList {
    QWidget* card = nullptr;
    QListView* list = nullptr;
};
RowList rowList(QAbstractItemModel* model, const RowDelegate::Layout& layout, QWidget* overlay);

} // namespace ScreenParts
