#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

// One row of a sectioned list: what the row shows and the key that identifies what it stands for. Never
// a secret: the list is drawn, and read by accessibility tools.
struct ListRow {
    QString key;
    QString title;
    QString caption;

    bool operator==(const ListRow&) const = default;
};

struct ListSection {
    QString title;
    QList<ListRow> rows;

    bool operator==(const ListSection&) const = default;
};

// A list in headed sections as a two-level tree: the sections at the top, their rows beneath. Rows are
// reset from a list the caller has put in order, so the model never sorts. The same key may stand in
// several sections; `chosenKey` marks every row with it, which makes one choice across sections.
class SectionListModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        CaptionRole = Qt::UserRole + 1,
        KeyRole,
        // True on every row whose key is the chosen one.
        ChosenRole,
        // True on a section's heading.
        HeadingRole,
    };

    explicit SectionListModel(QObject* parent = nullptr);

    const QList<ListSection>& sections() const { return m_sections; }
    // Resets the rows when they differ from those shown.
    void setSections(QList<ListSection> sections);
    const QString& chosenKey() const { return m_chosen; }
    void setChosenKey(const QString& key);
    // The key of a row; empty for a heading or an invalid index.
    QString keyAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const ListRow* rowAt(const QModelIndex& index) const;

    QList<ListSection> m_sections;
    QString m_chosen;
};
