/*
 * Builds the pieces several screens share and draws their list rows. rowList joins most of them:
 * it gives a list its own RowDelegate, lays the overlay over it in one grid cell and wraps both
 * with card. The delegate holds nothing but its Layout and reads each row's content from the model
 * by role while painting. showPlaces stores place ids as the picker's item data, and placeAt reads
 * them back from there, so the two must keep the same text form.
 */
#include "app/ui/ScreenParts.h"

#include "app/common/L10n.h"
#include "kit/glass/GlassBackground.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ScreenParts {

using ViewParts::Ink;
using ViewParts::TextStyle;

// ---- cards ----

QWidget* card(QWidget* content, const std::optional<QString>& title, int margins) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(margins, margins, margins, margins);
    column->setSpacing(8);
    if (title) {
        auto* label = new QLabel(*title);
        // Plain text, so that characters which look like markup are shown as they are.
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        column->addWidget(label);
    }
    column->addWidget(content);
    return glassCard(box);
}

void showPlaces(QComboBox* picker, const QList<Place>& places, const std::optional<QUuid>& chosen) {
    // Clearing, filling and selecting below all move the current index; blocked, they don't reach
    // listeners as if the user had chosen a place.
    const QSignalBlocker block(picker);
    QStringList keys;
    for (const Place& p : places)
        keys.append(p.id.toString());
    // The ids last shown, in their order, are kept on the picker itself as a property. With equal
    // lists the rows stay and only the selection is set again; a place added, removed or moved
    // rebuilds them all.
    if (picker->property("places").toStringList() != keys) {
        picker->clear();
        for (const Place& p : places)
            picker->addItem(title(p.kind), p.id.toString());
        picker->setProperty("places", keys);
    }
    // findData gives -1 for an id that is not in the list, which clears the selection just as
    // having no choice does.
    picker->setCurrentIndex(chosen ? picker->findData(chosen->toString()) : -1);
}

std::optional<QUuid> placeAt(const QComboBox* picker, int row) {
    // A row of -1 or past the end has no data, so the text is empty, the id parses as null and the
    // result is nullopt.
    const QUuid id = QUuid::fromString(picker->itemData(row).toString());
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

QWidget* scrollingContent(QWidget* owner, bool alwaysShowBar) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (alwaysShowBar) scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = clearWidget();
    // Must come before the fill is turned off below, because setWidget turns the content's fill
    // on.
    scroll->setWidget(content);
    // The scroll area fills what it holds by default; the window's aurora must show through.
    content->setAutoFillBackground(false);
    return content;
}

QWidget* clearWidget(QWidget* parent) {
    // A plain widget fills nothing: what lies under it shows through.
    return new QWidget(parent);
}

// ---- rows ----

RowDelegate::RowDelegate(Layout layout, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_layout(std::move(layout)) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Emptied after initStyleOption has filled them from the model, so the style draws the row's
    // background alone and the text isn't painted twice.
    opt.text.clear();
    opt.icon = {};
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style's own item: its background and, on the current row of a focused list, its focus ring.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = option.palette;
    const auto colourOf = [&](Ink ink) {
        // On a selected row every ink gives way to the highlight's text colour, accent and
        // secondary ones included.
        return selected ? palette.color(QPalette::HighlightedText) : ViewParts::color(ink, palette);
    };
    // What is left of the row: each part drawn takes its share and narrows it for the next. In a
    // row 300 wide starting at 0 it spans 10 to 289, and after the symbol it starts at 36.
    QRect area = option.rect.adjusted(10, 4, -10, -4);
    painter->save();

    // Symbol.
    const int symbol = 16;
    const bool accent = m_layout.accentRole >= 0 && index.data(m_layout.accentRole).toBool();
    const QColor symbolColour = colourOf(accent ? Ink::accent : Ink::secondary);
    // The symbol is rendered in device pixels and then marked with the ratio: at 2.0 it is a 32
    // pixel image that still covers 16 units.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QImage picture = Symbols::image(index.data(m_layout.symbolRole).toString(), QSize(symbol, symbol) * ratio,
                                    symbolColour);
    picture.setDevicePixelRatio(ratio);
    painter->drawImage(QPoint(area.left(), area.center().y() - symbol / 2 + 1), picture);
    area.setLeft(area.left() + symbol + 10);

    // Trailing texts, from the right edge inwards.
    const QFont caption = ViewParts::font(TextStyle::caption, option.font);
    // Walked backwards, so the layout's last entry stands furthest right. An empty text takes
    // neither width nor gap. With the right edge at 289, a text 40 wide moves it to 237, leaving
    // 12 between neighbours.
    for (auto it = m_layout.trailing.crbegin(); it != m_layout.trailing.crend(); ++it) {
        const QString text = index.data(it->role).toString();
        if (text.isEmpty()) continue;
        const QFont font = it->monospace ? ViewParts::font(TextStyle::captionMono, option.font) : caption;
        const int width = QFontMetrics(font).horizontalAdvance(text);
        painter->setFont(font);
        painter->setPen(colourOf(it->ink));
        painter->drawText(QRect(area.right() - width, area.top(), width, area.height()),
                          Qt::AlignVCenter | Qt::AlignRight, text);
        area.setRight(area.right() - width - 12);
    }

    // The text, and the second line under it.
    QFont main = option.font;
    main.setBold(m_layout.boldText);
    const QFontMetrics mainMetrics(main);
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setPen(colourOf(Ink::primary));
    painter->setFont(main);
    if (m_layout.subRole < 0) {
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                          mainMetrics.elidedText(text, m_layout.textElide, area.width()));
    } else {
        const QFontMetrics subMetrics(caption);
        // Both lines and the 2 between them are centred as one block; sizeHint counts the same
        // heights, so a change here belongs there too.
        const int total = mainMetrics.height() + 2 + subMetrics.height();
        const int top = area.center().y() - total / 2;
        painter->drawText(QRect(area.left(), top, area.width(), mainMetrics.height()), Qt::AlignLeft,
                          mainMetrics.elidedText(text, m_layout.textElide, area.width()));
        painter->setFont(caption);
        painter->setPen(colourOf(Ink::secondary));
        const QString sub = index.data(m_layout.subRole).toString();
        painter->drawText(
            QRect(area.left(), top + mainMetrics.height() + 2, area.width(), subMetrics.height()),
            Qt::AlignLeft, subMetrics.elidedText(sub, Qt::ElideMiddle, area.width()));
    }
    painter->restore();
}

// The index is ignored: the height depends on the font and on whether there is a second line,
// never on the row's data. The 12 covers paint's 4 above and below plus 4 spare, so lines of 17
// and 14 give 33 + 12 = 45. The 16 is the symbol's height, the least a row needs.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int main = QFontMetrics(option.font).height();
    const int lines =
        m_layout.subRole < 0
            ? main
            : main + 2 + QFontMetrics(ViewParts::font(TextStyle::caption, option.font)).height();
    return {200, std::max(lines, 16) + 12};
}

// ---- screens ----

PlaceScreen placeScreen(QWidget* owner, const QString& title) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(heading(title));
    PlaceScreen screen;
    // Neither the notice nor the body is hidden here; the caller shows the one that fits.
    screen.empty = new InkLabel(localized(QStringLiteral("Сначала добавьте место для копий")),
                                TextStyle::body, Ink::secondary);
    column->addWidget(screen.empty);
    screen.body = new QWidget;
    screen.column = new QVBoxLayout(screen.body);
    screen.column->setContentsMargins(0, 0, 0, 0);
    screen.column->setSpacing(12);
    column->addWidget(screen.body, 1);
    // Takes the room only while the body is hidden, so the heading and the notice stay at the top.
    column->addStretch(0);
    return screen;
}

QComboBox* placePicker(QHBoxLayout* row) {
    auto* label = new QLabel(localized(QStringLiteral("Место")));
    label->setTextFormat(Qt::PlainText);
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("place"));
    picker->setFixedWidth(260);
    label->setBuddy(picker);
    row->addWidget(label);
    row->addWidget(picker);
    return picker;
}

QProgressBar* busyBar(int width) {
    auto* bar = new QProgressBar;
    // An empty range makes the bar move without showing a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 8);
    return bar;
}

RowList rowList(QAbstractItemModel* model, const RowDelegate::Layout& layout, QWidget* overlay) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    RowList rows;
    rows.list = new QListView;
    rows.list->setObjectName(QStringLiteral("list"));
    rows.list->setModel(model);
    rows.list->setSelectionMode(QAbstractItemView::SingleSelection);
    rows.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list measures one row and uses its height for all, which holds because sizeHint does not
    // look at the index.
    rows.list->setUniformItemSizes(true);
    rows.list->setFrameShape(QFrame::NoFrame);
    // The card shows through the list.
    rows.list->viewport()->setAutoFillBackground(false);
    // A view doesn't own its delegate, so the list is made its parent and deletes it. The model
    // isn't owned by the view either and must be kept by the caller.
    rows.list->setItemDelegate(new RowDelegate(layout, rows.list));
    grid->addWidget(rows.list, 0, 0);
    // Same cell as the list and added after it, so it lies on top; centred, it keeps its own size
    // instead of filling the cell.
    if (overlay) grid->addWidget(overlay, 0, 0, Qt::AlignCenter);
    rows.card = card(box, std::nullopt, 6);
    return rows;
}

} // namespace ScreenParts
