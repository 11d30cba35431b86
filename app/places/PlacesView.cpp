#include "app/places/PlacesView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/places/PlaceCard.h"
#include "app/places/PlaceCardModel.h"
#include "app/places/PlacesModel.h"
#include "app/ui/ViewParts.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

PlacesView::PlacesView(QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The bar shows when there is something to scroll, as the platform's scroll indicators do.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(new InkLabel(localized(QStringLiteral("Места")), TextStyle::title));
    header->addStretch(1);
    m_add = new QPushButton(localized(QStringLiteral("Добавить место")));
    m_add->setObjectName(QStringLiteral("addPlace"));
    m_add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(m_add);
    for (const PlaceKind kind : allPlaceKinds()) {
        QAction* action = menu->addAction(
            Symbols::icon(PlaceCardModel::symbol(kind), palette().color(QPalette::WindowText)), title(kind));
        action->setData(rawValue(kind));
        connect(action, &QAction::triggered, this, [kind] { addPlace(Engine::shared(), kind); });
    }
    m_add->setMenu(menu);
    header->addWidget(m_add);
    column->addLayout(header);

    m_empty = new InkLabel(localized(QStringLiteral("Сначала добавьте место для копий")), TextStyle::body,
                           Ink::secondary);
    m_empty->setObjectName(QStringLiteral("empty"));
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(14);
    column->addLayout(m_cards);
    column->addWidget(new InkLabel(localized(QStringLiteral("Хранение: 14 дней, 8 недель, 12 месяцев")),
                                   TextStyle::caption, Ink::secondary));
    column->addStretch(1);
    scroll->setWidget(content);
    // The scroll area paints what it holds; the window's background shows through instead.
    content->setAutoFillBackground(false);

    connect(&Engine::shared(), &Engine::settingsChanged, this, &PlacesView::refresh);
    refresh();
}

QList<PlaceCard*> PlacesView::cards() const {
    QList<PlaceCard*> list;
    for (int i = 0; i < m_cards->count(); ++i)
        if (auto* card = qobject_cast<PlaceCard*>(m_cards->itemAt(i)->widget())) list.append(card);
    return list;
}

void PlacesView::refresh() {
    const QList<Place>& places = Engine::shared().settings().places;
    QMap<QUuid, PlaceCard*> keep;
    for (const Place& place : places) {
        PlaceCard* card = m_byId.take(place.id);
        if (!card) card = new PlaceCard(place.id);
        keep.insert(place.id, card);
    }
    // A card whose place is gone leaves after the change that removed it has been handled: its own
    // remove button may be what is running now.
    for (PlaceCard* gone : std::as_const(m_byId)) {
        gone->hide();
        m_cards->removeWidget(gone);
        gone->deleteLater();
    }
    m_byId = keep;
    for (int i = 0; i < places.size(); ++i) {
        PlaceCard* card = m_byId.value(places[i].id);
        if (m_cards->indexOf(card) != i) {
            m_cards->removeWidget(card);
            m_cards->insertWidget(i, card);
        }
    }
    m_empty->setVisible(places.isEmpty());
}
