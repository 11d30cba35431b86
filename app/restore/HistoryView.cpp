/*
 * Builds the history screen once and then mirrors HistoryModel. A picked place goes to
 * choosePlace(), and changed() runs refresh(), which sets the empty note, the picker, the count
 * and the spinner from the model's current state. The list is bound to the model's rows at
 * construction and follows their resets, so refresh() leaves it alone.
 */
#include "app/restore/HistoryView.h"

#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/ui/ScreenParts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ScreenParts;
using ViewParts::Ink;
using ViewParts::TextStyle;

HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent)
    , m_model(new HistoryModel(this)) {
    const PlaceScreen screen = placeScreen(this, localized(QStringLiteral("Копии")));
    m_empty = screen.empty;
    m_body = screen.body;
    QVBoxLayout* body = screen.column;

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_place = placePicker(row);
    m_count = new InkLabel({}, TextStyle::body, Ink::secondary);
    m_count->setObjectName(QStringLiteral("count"));
    auto* restore = new QPushButton(localized(QStringLiteral("Восстановить…")));
    restore->setObjectName(QStringLiteral("toRestore"));
    row->addSpacing(8);
    row->addWidget(m_count);
    row->addStretch(1);
    row->addWidget(restore);
    body->addLayout(row);

    RowDelegate::Layout rows;
    rows.symbolRole = HistoryRows::symbolRole;
    rows.subRole = HistoryRows::pathsRole;
    rows.boldText = true;
    rows.trailing = {{HistoryRows::kindRole, Ink::secondary, false},
                     {HistoryRows::shortIdRole, Ink::tertiary, true}};
    m_spinner = busyBar(120);
    m_spinner->setObjectName(QStringLiteral("loading"));
    const RowList list = rowList(m_model->rows(), rows, m_spinner);
    m_list = list.list;
    body->addWidget(list.card, 1);

    // QComboBox emits activated only for a choice made by the person, so filling the picker in
    // refresh() does not come back here as a new choice.
    connect(m_place, &QComboBox::activated, this,
            [this](int i) { m_model->choosePlace(placeAt(m_place, i)); });
    connect(restore, &QPushButton::clicked, this, [] { Nav::shared().setTab(Tab::restore); });
    connect(m_model, &HistoryModel::changed, this, &HistoryView::refresh);
    // Nothing has emitted changed() yet, so the controls get their first state by hand.
    refresh();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again; only the first one starts the
    // model.
    if (m_appeared) return;
    m_appeared = true;
    m_model->appear();
}

void HistoryView::refresh() {
    const QList<Place> places = m_model->places();
    m_empty->setVisible(places.isEmpty());
    m_body->setVisible(!places.isEmpty());
    showPlaces(m_place, places, m_model->placeId());
    const std::optional<QString> count = m_model->countText();
    m_count->setVisible(count.has_value());
    m_count->setText(count.value_or(QString()));
    // No snapshots means not loaded yet; an empty list is an answer and hides the spinner.
    m_spinner->setVisible(!m_model->snaps());
}
