/*
 * Builds the screen that lists the copies held in one place and keeps it in step with its model.
 * The constructor creates and wires the widgets once; after that the user's choice of place goes
 * to the model, and the model's changed signal comes back through refresh(), which rereads all it
 * shows instead of applying single changes. The model is told to appear on the first show, not
 * during construction.
 */
#include "HistoryView.h"

#include "App.h"
#include "L10n.h"
#include "Views/ScreenParts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ScreenParts;

HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent)
    , m_model(new HistoryModel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(heading(localized(QStringLiteral("Копии"))));
    m_empty = new InkLabel(localized(QStringLiteral("Сначала добавьте место для копий")));
    column->addWidget(m_empty);

    // Holds all but the heading and the empty hint, so refresh() can swap the whole screen for the
    // hint with one visibility change.
    m_body = new QWidget;
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    column->addWidget(m_body, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* placeLabel = new QLabel(localized(QStringLiteral("Место")));
    m_place = new QComboBox;
    m_place->setObjectName(QStringLiteral("place"));
    m_place->setFixedWidth(260);
    placeLabel->setBuddy(m_place);
    m_count = new InkLabel;
    m_count->setObjectName(QStringLiteral("count"));
    auto* restore = new QPushButton(localized(QStringLiteral("Восстановить…")));
    restore->setObjectName(QStringLiteral("toRestore"));
    row->addWidget(placeLabel);
    row->addWidget(m_place);
    row->addSpacing(8);
    row->addWidget(m_count);
    row->addStretch(1);
    row->addWidget(restore);
    body->addLayout(row);

    auto* listBox = new QWidget;
    auto* grid = new QGridLayout(listBox);
    grid->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setModel(m_model->rows());
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and reuse its size, so the delegate must give all rows the
    // same height.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    RowDelegate::Layout rows;
    rows.symbolRole = HistoryRows::symbolRole;
    rows.subRole = HistoryRows::pathsRole;
    rows.boldText = true;
    rows.trailing = {{HistoryRows::kindRole, Ink::secondary, false}, {HistoryRows::shortIdRole, Ink::tertiary, true}};
    m_list->setItemDelegate(new RowDelegate(rows, m_list));
    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("loading"));
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(120, 8);
    grid->addWidget(m_list, 0, 0);
    // Shares cell 0,0 with the list, so the spinner lies over it and the layout does not shift
    // when it goes.
    grid->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    body->addWidget(card(listBox, std::nullopt, 6), 1);

    // activated comes only from the user's choice, so refilling the box in refresh() does not call
    // choosePlace again.
    connect(m_place, &QComboBox::activated, this, [this](int i) { m_model->choosePlace(placeAt(m_place, i)); });
    connect(restore, &QPushButton::clicked, this, [] { Nav::shared().setTab(Tab::restore); });
    connect(m_model, &HistoryModel::changed, this, &HistoryView::refresh);
    refresh();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event comes each time the screen is shown again; the flag limits appear() to the
    // first.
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
    m_spinner->setVisible(!m_model->snaps());
}
