#pragma once

#include "app/common/Settings.h"
#include "app/ui/ViewParts.h"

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

// The frames and lists the restore, history, security and settings screens share, over the views'
// common parts.
namespace ScreenParts {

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
        ViewParts::Ink ink = ViewParts::Ink::secondary;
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
