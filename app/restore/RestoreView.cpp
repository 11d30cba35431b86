/*
 * Ties the widgets of the restore screen to RestoreModel. What the user does goes to the model
 * through the connections at the end of the constructor; the model answers with a signal, and
 * refresh() then writes its whole state back into the widgets. Choices, texts and the selection
 * thus live in the model, and the widgets only mirror them. Because data flows both ways, what
 * refresh() writes must not come back as if the user had done it. The model is first set to work
 * when the screen is shown, not when it is built.
 */
#include "app/restore/RestoreView.h"

#include "app/common/L10n.h"
#include "app/restore/RestoreModel.h"
#include "app/ui/ScreenParts.h"
#include "kit/glass/AccentButton.h"
#include "platform/Symbols.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ScreenParts;
using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

// The choices a picker holds, kept on it to tell whether the list changed.
const char* const kChoices = "choices";

// Order counts: stored [a, b] against [b, a] is a change. A box that was never filled has no such
// property and yields an empty list, so it equals an empty list of keys and is left alone.
bool sameChoices(QComboBox* box, const QStringList& keys) {
    return box->property(kChoices).toStringList() == keys;
}

} // namespace

RestoreView::RestoreView(QWidget* parent)
    : QWidget(parent)
    , m_model(new RestoreModel(this)) {
    const PlaceScreen screen = placeScreen(this, localized(QStringLiteral("Восстановить")));
    m_empty = screen.empty;
    m_body = screen.body;
    QVBoxLayout* body = screen.column;

    // Place and snapshot.
    auto* choice = new QHBoxLayout;
    choice->setSpacing(8);
    m_place = placePicker(choice);
    auto* snapLabel = new QLabel(localized(QStringLiteral("Дата копии")));
    snapLabel->setTextFormat(Qt::PlainText);
    m_snap = new QComboBox;
    m_snap->setObjectName(QStringLiteral("snapshot"));
    m_snap->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_snap->setMinimumWidth(200);
    // The buddy link lets accessibility tools name the picker by this label.
    snapLabel->setBuddy(m_snap);
    choice->addStretch(1);
    body->addLayout(choice);
    // The date on a line of its own: beside the place it overran the smallest window.
    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(8);
    dateRow->addWidget(snapLabel);
    dateRow->addWidget(m_snap, 1);
    body->addLayout(dateRow);

    // Search.
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    m_query = new QLineEdit;
    m_query->setObjectName(QStringLiteral("query"));
    m_query->setPlaceholderText(localized(QStringLiteral("Поиск по имени файла во всех копиях")));
    m_query->setClearButtonEnabled(true);
    m_find = new QPushButton(localized(QStringLiteral("Найти")));
    m_find->setObjectName(QStringLiteral("find"));
    m_close = new QPushButton(localized(QStringLiteral("Закрыть")));
    m_close->setObjectName(QStringLiteral("closeResults"));
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_find);
    searchRow->addWidget(m_close);
    body->addLayout(searchRow);

    // Loading.
    m_loadingRow = new QWidget;
    auto* loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    auto* spinner = busyBar(90);
    loading->addWidget(spinner);
    loading->addWidget(new InkLabel(localized(QStringLiteral("Загрузка…")), TextStyle::body, Ink::secondary));
    loading->addStretch(1);
    body->addWidget(m_loadingRow);

    // Folder path.
    m_pathRow = new QWidget;
    auto* path = new QHBoxLayout(m_pathRow);
    path->setContentsMargins(0, 0, 0, 0);
    path->setSpacing(8);
    m_up = new QToolButton;
    m_up->setObjectName(QStringLiteral("up"));
    m_up->setText(localized(QStringLiteral("Наверх")));
    m_up->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_dir = new InkLabel({}, TextStyle::captionMono, Ink::secondary);
    m_dir->setObjectName(QStringLiteral("dir"));
    // Cutting at the left keeps the end of a long path, the current folder, in sight; refresh()
    // puts the full path into the tooltip.
    m_dir->setElide(Qt::ElideLeft);
    path->addWidget(m_up);
    path->addWidget(m_dir, 1);
    body->addWidget(m_pathRow);

    // The list, on a card, with the empty-results text over it.
    RowDelegate::Layout rows;
    rows.symbolRole = RestoreRows::symbolRole;
    rows.accentRole = RestoreRows::accentRole;
    // A cut in the middle leaves both the start of a name and its extension readable.
    rows.textElide = Qt::ElideMiddle;
    rows.trailing = {{RestoreRows::detailRole, Ink::secondary, false}};
    m_nothing = new InkLabel(localized(QStringLiteral("Ничего не найдено")), TextStyle::body, Ink::secondary);
    m_nothing->setObjectName(QStringLiteral("nothingFound"));
    m_nothing->setAlignment(Qt::AlignCenter);
    const RowList list = rowList(m_model->rows(), rows, m_nothing);
    m_list = list.list;
    body->addWidget(list.card, 1);

    // Restore.
    auto* restoreRow = new QHBoxLayout;
    restoreRow->setSpacing(12);
    m_restore = new AccentButton(localized(QStringLiteral("Восстановить рядом")));
    m_restore->setObjectName(QStringLiteral("restore"));
    m_note = new InkLabel({}, TextStyle::caption, Ink::secondary);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    restoreRow->addWidget(m_restore);
    restoreRow->addWidget(m_note, 1);
    body->addLayout(restoreRow);

    // activated comes only from a choice the user makes, so setting the index in refresh() does
    // not reach the model through it.
    connect(m_place, &QComboBox::activated, this,
            [this](int i) { m_model->choosePlace(placeAt(m_place, i)); });
    // The plain index is passed on, so the items must stand in the order of model.snaps(), which
    // is how refresh() adds them. Sorting the box or adding a heading item would pick another
    // snapshot.
    connect(m_snap, &QComboBox::activated, this, [this](int i) { m_model->chooseSnap(i); });
    // textEdited, unlike textChanged, stays silent on setText(), so the query written by refresh()
    // is not sent back.
    connect(m_query, &QLineEdit::textEdited, m_model, &RestoreModel::setQuery);
    connect(m_query, &QLineEdit::returnPressed, m_model, &RestoreModel::search);
    connect(m_find, &QPushButton::clicked, m_model, &RestoreModel::search);
    connect(m_close, &QPushButton::clicked, m_model, &RestoreModel::closeResults);
    connect(m_up, &QToolButton::clicked, m_model, &RestoreModel::goUp);
    connect(m_restore, &QPushButton::clicked, m_model, &RestoreModel::restore);
    // The connection belongs to the selection model the list has now. Setting another model on the
    // list would replace it and cut this link, so the list keeps its model for life.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RestoreView::selectionChanged);
    // Only a folder in the browser opens. While a search is shown, even one with no hits, found()
    // holds a value and a double click does nothing.
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (m_model->found() || !index.data(RestoreRows::isDirRole).toBool()) return;
        m_model->open(index.data(RestoreRows::keyRole).toString());
    });
    connect(m_model, &RestoreModel::changed, this, &RestoreView::refresh);
    // A reset drops the list's selection without sending selectionChanged, so the model still
    // holds its key and refresh() has to mark the row again.
    connect(m_model->rows(), &QAbstractItemModel::modelReset, this, &RestoreView::refresh);
    // No signal has come yet, so this first call gives the widgets their starting state, such as
    // which rows are hidden.
    refresh();
}

// Show events come again whenever the screen returns, but appear() must run once. The flag is set
// before the call, so a show event arriving during it does not start a second one.
void RestoreView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_appeared) return;
    m_appeared = true;
    m_model->appear();
}

// Hands over the key of the first selected row, or none. A key, unlike a row number, still names
// the same item after the rows are rebuilt.
void RestoreView::selectionChanged() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    m_model->setSelected(rows.isEmpty()
                             ? std::nullopt
                             : std::optional<QString>(rows.first().data(RestoreRows::keyRole).toString()));
}

// Writes everything anew instead of tracking what changed, so it may be called at any time and as
// often as needed.
void RestoreView::refresh() {
    const RestoreModel& model = *m_model;
    const QList<Place> places = model.places();
    // Exactly one of the two is visible: the text for no places, or the whole screen.
    m_empty->setVisible(places.isEmpty());
    m_body->setVisible(!places.isEmpty());

    showPlaces(m_place, places, model.placeId());
    QStringList snapKeys;
    for (const Snapshot& s : model.snaps())
        snapKeys.append(s.id);
    {
        // The items are rebuilt only when the ids differ: with [a, b] stored and [c, a, b] in the
        // model, the box is emptied, gets three items, and the new ids are stored for the next
        // comparison.
        const QSignalBlocker block(m_snap);
        if (!sameChoices(m_snap, snapKeys)) {
            m_snap->clear();
            for (const Snapshot& s : model.snaps())
                m_snap->addItem(RestoreModel::snapshotLabel(s), s.id);
            m_snap->setProperty(kChoices, snapKeys);
        }
        // Needed even after no rebuild, since the chosen snapshot can change on its own. It also
        // undoes the box's habit of selecting the first item added to it; -1 leaves nothing
        // selected.
        m_snap->setCurrentIndex(model.snap() ? m_snap->findData(model.snap()->id) : -1);
    }
    // setText() moves the cursor to the end, so it is skipped when the texts agree, as they do
    // while the user types in the middle of a word.
    if (m_query->text() != model.query()) m_query->setText(model.query());
    m_find->setEnabled(model.canSearch());
    m_close->setVisible(model.found().has_value());
    m_loadingRow->setVisible(model.loading());
    m_pathRow->setVisible(!model.found());
    m_up->setEnabled(model.canGoUp());
    // Made on each refresh with the button text colour the palette has at that moment.
    m_up->setIcon(Symbols::icon(QStringLiteral("arrow.up"), palette().color(QPalette::ButtonText)));
    m_dir->setText(model.dir());
    m_dir->setToolTip(model.dir());
    // found() has three states: no value means browsing, an empty list shows this text, and a
    // filled list shows its rows.
    m_nothing->setVisible(model.found() && model.found()->isEmpty());
    m_restore->setEnabled(model.canRestore());
    m_note->setText(model.note());

    // The list shows the model's selection.
    const int row = model.selected() ? m_model->rows()->rowOf(*model.selected()) : -1;
    const QModelIndexList shown = m_list->selectionModel()->selectedRows();
    const int shownRow = shown.isEmpty() ? -1 : shown.first().row();
    // -1 stands for no selection on both sides. With row 2 marked and the model's key now at row
    // 5, row 5 alone becomes selected; with equal rows nothing is touched.
    if (row != shownRow) {
        // Unblocked, the change would run selectionChanged() and call setSelected() in the middle
        // of this refresh.
        const QSignalBlocker block(m_list->selectionModel());
        if (row < 0)
            m_list->selectionModel()->clearSelection();
        else
            m_list->selectionModel()->select(m_model->rows()->index(row),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The blocked signal is also the one the list repaints on, so the repaint is asked for by
        // hand.
        m_list->viewport()->update();
    }
}
