/*
 * Presents a list of sections to Qt views as a two-level tree: headings at the top, rows beneath
 * them. The internal id of an index tells the two levels apart and leads from a row back to its
 * section; index, parent, rowCount and data all rely on that encoding. setSections replaces the
 * content with a full reset, while setChosenKey only announces the rows whose mark may change.
 */
#include "app/common/SectionList.h"

namespace {

// A heading's internal id; a row's is its section's position plus one.
constexpr quintptr kHeading = 0;

} // namespace

SectionListModel::SectionListModel(QObject* parent)
    : QAbstractItemModel(parent) {}

void SectionListModel::setSections(QList<ListSection> sections) {
    // Equal content returns early, because a reset makes views drop their selection and expanded
    // state. The chosen key is kept across a reset.
    if (sections == m_sections) return;
    beginResetModel();
    m_sections = std::move(sections);
    endResetModel();
}

void SectionListModel::setChosenKey(const QString& key) {
    if (key == m_chosen) return;
    const QString before = m_chosen;
    m_chosen = key;
    for (int s = 0; s < m_sections.size(); ++s) {
        const QList<ListRow>& rows = m_sections.at(s).rows;
        for (int r = 0; r < rows.size(); ++r) {
            // Lets through the row that loses the mark and the one that gains it; m_chosen is
            // already updated, so a view that reads back gets the new state.
            if (rows.at(r).key != before && rows.at(r).key != key) continue;
            const QModelIndex changed = index(r, 0, index(s, 0));
            emit dataChanged(changed, changed, {ChosenRole});
        }
    }
}

QString SectionListModel::keyAt(const QModelIndex& index) const {
    const ListRow* row = rowAt(index);
    return row ? row->key : QString();
}

const ListRow* SectionListModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kHeading) return nullptr;
    // Undoes the plus one of the row ids: id 1 is section 0.
    const qsizetype section = qsizetype(index.internalId() - 1);
    if (section >= m_sections.size()) return nullptr;
    const QList<ListRow>& rows = m_sections.at(section).rows;
    // The pointer leads into m_sections and is valid only until the next setSections that changes
    // the content.
    return index.row() < rows.size() ? &rows.at(index.row()) : nullptr;
}

QModelIndex SectionListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < m_sections.size() ? createIndex(row, 0, kHeading) : QModelIndex();
    // Rows have no children, so only a heading is accepted as parent.
    if (parent.internalId() != kHeading || parent.row() >= m_sections.size()) return {};
    if (row >= m_sections.at(parent.row()).rows.size()) return {};
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex SectionListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kHeading) return {};
    // Id 3 gives heading 2, the position that index stored as 2 + 1.
    return createIndex(int(child.internalId() - 1), 0, kHeading);
}

int SectionListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(m_sections.size());
    if (parent.column() != 0 || parent.internalId() != kHeading || parent.row() >= m_sections.size())
        return 0;
    return int(m_sections.at(parent.row()).rows.size());
}

int SectionListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant SectionListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (index.internalId() == kHeading) {
        switch (role) {
        case Qt::DisplayRole:
            return m_sections.at(index.row()).title;
        case HeadingRole:
            return true;
        case ChosenRole:
            return false;
        default:
            return {};
        }
    }
    const ListRow* row = rowAt(index);
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->title;
    case CaptionRole:
        return row->caption;
    case KeyRole:
        return row->key;
    case ChosenRole:
        // An empty key means that nothing is chosen; without this test, rows with an empty key
        // would then be marked.
        return !m_chosen.isEmpty() && row->key == m_chosen;
    case HeadingRole:
        return false;
    default:
        return {};
    }
}

Qt::ItemFlags SectionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.internalId() == kHeading) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> SectionListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(CaptionRole, "caption");
    names.insert(KeyRole, "key");
    names.insert(ChosenRole, "chosen");
    names.insert(HeadingRole, "heading");
    return names;
}
