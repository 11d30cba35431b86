#pragma once

#include "app/backup/Snapshots.h"
#include "app/common/Settings.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class HistoryRows;

// What the history screen shows, without widgets: the chosen place and its snapshots, newest first.
// A change of place starts a new load; the answer of a superseded one is dropped.
class HistoryModel final : public QObject {
    Q_OBJECT

public:
    explicit HistoryModel(QObject* parent = nullptr);

    QList<Place> places() const;
    const std::optional<QUuid>& placeId() const { return m_placeId; }
    // None until the first load ends (and while a load runs).
    const std::optional<QList<Snapshot>>& snaps() const { return m_snaps; }
    // "Всего копий: %d" with the count, looked up; none until loaded.
    std::optional<QString> countText() const;

    // The screen came up: picks the first place and loads its snapshots.
    void appear();
    void choosePlace(const std::optional<QUuid>& id);

    // The word after the first "kind:" tag; empty without one.
    static QString tag(const Snapshot& snapshot);
    static QString symbol(const Snapshot& snapshot);
    // The kind's name in the interface language; empty for an unknown kind.
    static QString kind(const Snapshot& snapshot);
    // `path` with the home folder shown as "~" where it leads the path as a whole component.
    static QString shownPath(const QString& path, const QString& home);

    HistoryRows* rows() const { return m_rows; }

signals:
    void changed();

private:
    void load();

    std::optional<QUuid> m_placeId;
    // The shown place's last backup when its snapshots were last read; none before any read.
    std::optional<std::optional<QDateTime>> m_loadedAfter;
    std::optional<QList<Snapshot>> m_snaps;
    quint64 m_generation = 0;
    HistoryRows* m_rows;
};

// One row per snapshot: time, the folders it holds, the kind and the short id.
class HistoryRows final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        symbolRole = Qt::UserRole + 1,
        // The backed-up folders, home shown as "~", joined with ", ".
        pathsRole,
        kindRole,
        shortIdRole,
    };

    explicit HistoryRows(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void show(const QList<Snapshot>& snaps);

private:
    QList<Snapshot> m_snaps;
    QString m_home;
};
