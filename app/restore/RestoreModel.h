#pragma once

#include "app/backup/Snapshots.h"
#include "app/common/Settings.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class RestoreRows;

// What the restore screen shows and does, without widgets: the chosen place and snapshot, the folder
// being browsed or the search results, the selection and the outcome of the last restore.
//
// Every listing, search and snapshot load runs as a task of its own and carries a generation: a task
// that a newer one of its kind has superseded drops its result, so a slow answer never replaces a
// newer one on screen. `loading` holds while any task runs.
class RestoreModel final : public QObject {
    Q_OBJECT

public:
    explicit RestoreModel(QObject* parent = nullptr);
    ~RestoreModel() override;

    // The places restic serves, in stored order.
    QList<Place> places() const;
    const std::optional<QUuid>& placeId() const { return m_placeId; }
    // The chosen place while it is still among `places()`.
    std::optional<Place> place() const;
    const QList<Snapshot>& snaps() const { return m_snaps; }
    const std::optional<Snapshot>& snap() const { return m_snap; }
    const QString& dir() const { return m_dir; }
    const QList<Node>& nodes() const { return m_nodes; }
    const std::optional<QString>& selected() const { return m_selected; }
    bool loading() const { return m_tasks > 0; }
    const QString& query() const { return m_query; }
    // None while browsing; a list (maybe empty) while results are shown.
    const std::optional<QList<FoundItem>>& found() const { return m_found; }
    const std::optional<QString>& message() const { return m_message; }

    // What the controls show.
    bool canSearch() const;
    bool canGoUp() const;
    bool canRestore() const;
    // The outcome of the last restore, else the note that nothing is overwritten.
    QString note() const;
    // The snapshot picker's row: date and time, " · ", the last component of each backed-up path.
    static QString snapshotLabel(const Snapshot& snapshot);

    // The screen came up: picks the first place and loads its snapshots.
    void appear();
    // The person picked a place; a different one loads its snapshots.
    void choosePlace(const std::optional<QUuid>& id);
    // The person picked a snapshot of `snaps()`; a different one opens its folder.
    void chooseSnap(int index);
    void setQuery(const QString& query);
    void setSelected(const std::optional<QString>& key);
    // Back from the results to the folder shown before, nothing selected.
    void closeResults();

    void loadSnaps();
    void open(const QString& folder);
    void goUp();
    void search();
    void restore();

    // Shows a restored item; the file manager by default.
    void setReveal(std::function<void(const QString& path)> reveal) { m_reveal = std::move(reveal); }

    // The rows of the list: the folder's entries while browsing, the hits while results are shown.
    RestoreRows* rows() const { return m_rows; }

signals:
    void changed();

private:
    void openSnapshot();
    void begin();
    void end();
    void emitChanged();

    std::optional<QUuid> m_placeId;
    QList<Snapshot> m_snaps;
    std::optional<Snapshot> m_snap;
    QString m_dir;
    QList<Node> m_nodes;
    std::optional<QString> m_selected;
    int m_tasks = 0;
    QString m_query;
    std::optional<QList<FoundItem>> m_found;
    std::optional<QString> m_message;
    quint64 m_snapsGeneration = 0;
    quint64 m_listGeneration = 0;
    quint64 m_searchGeneration = 0;
    std::function<void(const QString&)> m_reveal;
    RestoreRows* m_rows;
};

// The list under the restore screen's controls, one row per folder entry or per hit.
class RestoreRows final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // What the selection holds: the entry's path, or the hit's identity.
        keyRole = Qt::UserRole + 1,
        // The symbol name at the row's head.
        symbolRole,
        // The size of a file entry ("—" when unknown), or the hit's snapshot time; empty for folders.
        detailRole,
        isDirRole,
        // A folder of the browsed folder, drawn in the accent colour.
        accentRole,
    };

    explicit RestoreRows(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row whose key is `key`; -1 when none.
    int rowOf(const QString& key) const;
    void showNodes(const QList<Node>& nodes);
    void showFound(const QList<FoundItem>& found);

private:
    struct Row {
        QString text;
        QString key;
        QString symbol;
        QString detail;
        bool isDir = false;
        bool accent = false;
        bool operator==(const Row&) const = default;
    };
    void reset(QList<Row> rows);

    QList<Row> m_rows;
};
