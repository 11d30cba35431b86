#pragma once

#include <QMap>
#include <QUuid>
#include <QWidget>

class PlaceCard;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The places tab: one card per backup place in stored order, and the menu that adds a place of any
// kind.
class PlacesView final : public QWidget {
    Q_OBJECT

public:
    explicit PlacesView(QWidget* parent = nullptr);

    // The cards in list order.
    QList<PlaceCard*> cards() const;
    QPushButton* addButton() const { return m_add; }

private:
    // Keeps the card of each place that stays (its typing and results with it), adds and drops the
    // others, and puts them in the settings' order.
    void refresh();

    QPushButton* m_add;
    QLabel* m_empty;
    QVBoxLayout* m_cards;
    QMap<QUuid, PlaceCard*> m_byId;
};
