#pragma once

#include <QMap>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;

// The sources tab: the folders that are backed up, each with its switch, its kind and a remove button.
class SourcesView final : public QWidget {
    Q_OBJECT

public:
    explicit SourcesView(QWidget* parent = nullptr);

    // The rows in list order.
    QList<QWidget*> rows() const;

private:
    // Runs the folder panel (several folders at once) and appends what is new.
    void add();
    void refresh();
    QWidget* makeRow(const QUuid& id);

    QVBoxLayout* m_rows;
    QMap<QUuid, QWidget*> m_byId;
};
