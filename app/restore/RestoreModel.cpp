/*
 * Drives browsing, searching and restoring from restic snapshots. A first appearance or a new
 * place leads to loadSnaps(), which asks for an unlock, reads the snapshots and opens the first
 * one through open(). search() fills m_found, which takes the rows over from m_nodes until
 * closeResults() or a new snapshot load, and restore() acts on m_selected, whose meaning depends
 * on which of the two lists is shown. The tasks are coroutines that share this state and are
 * counted by begin() and end().
 */
#include "app/restore/RestoreModel.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/restore/DateText.h"
#include "app/security/Lock.h"
#include "platform/FileReveal.h"
#include "platform/Text.h"

#include <QPointer>

namespace {

QString lastComponent(const QString& path) {
    QString trimmed = path;
    // Without this, "/home/u/docs/" would give an empty last section instead of "docs".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

QString restoreReason() {
    return localized(QStringLiteral("Восстановить"));
}

} // namespace

RestoreModel::RestoreModel(QObject* parent)
    : QObject(parent)
    , m_reveal([](const QString& path) { FileReveal::show(path); })
    , m_rows(new RestoreRows(this)) {
    // A settings change is only passed on and no list is read again, but listeners that ask
    // places() or place() now get the new answer.
    connect(&Engine::shared(), &Engine::settingsChanged, this, &RestoreModel::changed);
}

RestoreModel::~RestoreModel() = default;

QList<Place> RestoreModel::places() const {
    return Engine::shared().resticPlaces();
}

// The id is looked up on every call, so a place that has left the settings gives none although
// m_placeId still holds it. Loading, opening, searching and restoring all stop in that case.
std::optional<Place> RestoreModel::place() const {
    if (!m_placeId) return std::nullopt;
    for (const Place& p : places())
        if (p.id == *m_placeId) return p;
    return std::nullopt;
}

bool RestoreModel::canSearch() const {
    // search() tests the same two conditions itself, so the minimum of 2 has to change in both
    // places.
    return Text::graphemeCount(m_query) >= 2 && place().has_value();
}

bool RestoreModel::canGoUp() const {
    return !m_dir.isEmpty() && m_dir != QLatin1String("/");
}

bool RestoreModel::canRestore() const {
    // Any running task blocks the button, a listing or a search as well as another restore.
    return m_selected.has_value() && !loading();
}

QString RestoreModel::note() const {
    if (m_message) return *m_message;
    return localized(QStringLiteral("Ничего не затирается: файл кладётся рядом с подписью «восстановлено»."));
}

QString RestoreModel::snapshotLabel(const Snapshot& snapshot) {
    QStringList names;
    for (const QString& path : snapshot.paths)
        names.append(lastComponent(path));
    return abbreviatedDateTime(snapshot.time) + QStringLiteral(" · ") + names.join(QStringLiteral(", "));
}

void RestoreModel::appear() {
    if (!m_placeId) {
        const QList<Place> all = places();
        if (!all.isEmpty()) m_placeId = all.first().id;
        emitChanged();
    }
    // An empty list may also mean that the unlock was refused or that nothing came back, so a
    // later appearance tries again.
    if (m_placeId && m_snaps.isEmpty()) loadSnaps();
}

void RestoreModel::choosePlace(const std::optional<QUuid>& id) {
    if (id == m_placeId) return;
    m_placeId = id;
    emitChanged();
    loadSnaps();
}

void RestoreModel::chooseSnap(int index) {
    // Covers the -1 of a picker without a choice; the snapshot already chosen is not listed again.
    if (index < 0 || index >= m_snaps.size() || m_snap == m_snaps.at(index)) return;
    m_snap = m_snaps.at(index);
    emitChanged();
    openSnapshot();
}

void RestoreModel::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    emitChanged();
}

void RestoreModel::setSelected(const std::optional<QString>& key) {
    if (key == m_selected) return;
    m_selected = key;
    emitChanged();
}

void RestoreModel::closeResults() {
    // m_nodes is kept up to date while results are shown, so the folder comes back without a new
    // request. The selection has to go, since it held a hit's identity and the folder rows are
    // keyed by path.
    m_found.reset();
    m_selected.reset();
    m_rows->showNodes(m_nodes);
    emitChanged();
}

void RestoreModel::openSnapshot() {
    if (!m_snap) return;
    // A snapshot of just "/home/u/docs" opens there; with two paths, or none, browsing starts at
    // "/".
    open(m_snap->paths.size() == 1 ? m_snap->paths.first() : QStringLiteral("/"));
}

void RestoreModel::loadSnaps() {
    const std::optional<Place> chosen = place();
    if (!chosen) return;
    begin();
    m_found.reset();
    m_snaps.clear();
    m_nodes.clear();
    m_rows->showNodes(m_nodes);
    // Listings and searches under way belong to what was shown before.
    const quint64 generation = ++m_snapsGeneration;
    ++m_listGeneration;
    ++m_searchGeneration;
    emitChanged();
    // Each task keeps itself alive until it ends, and checks that the model is still there after every
    // wait.
    auto run = [](QPointer<RestoreModel> self, Place place, quint64 generation) -> QCoro::Task<> {
        const QString reason = restoreReason();
        const bool allowed = co_await Lock::unlock(reason, false);
        // The model may have been destroyed during the wait, so this test comes before its
        // generation is read.
        if (!self) co_return;
        if (!allowed || generation != self->m_snapsGeneration) {
            // Each exit with a living model has to pass through end(), a superseded task included,
            // or loading() would stay true.
            self->end();
            co_return;
        }
        QList<Snapshot> snaps = co_await Engine::shared().snapshots(std::move(place));
        if (!self) co_return;
        if (generation == self->m_snapsGeneration) {
            self->m_snaps = std::move(snaps);
            // An empty answer clears m_snap, and openSnapshot() then does nothing.
            const std::optional<Snapshot> first =
                self->m_snaps.isEmpty() ? std::nullopt : std::optional<Snapshot>(self->m_snaps.first());
            self->m_snap = first;
            // The folder list was emptied above, so the newest snapshot opens also when it is the one
            // that was chosen before.
            self->openSnapshot();
        }
        // openSnapshot() has already called begin() for its listing, so the count goes from 1 to 2
        // and back to 1, and loading() has no gap between the two tasks.
        self->end();
    };
    (void)run(QPointer<RestoreModel>(this), *chosen, generation);
}

void RestoreModel::open(const QString& folder) {
    const std::optional<Place> chosen = place();
    if (!chosen || !m_snap) return;
    begin();
    m_selected.reset();
    const quint64 generation = ++m_listGeneration;
    emitChanged();
    auto run = [](QPointer<RestoreModel> self, Place place, Snapshot snapshot, QString folder,
                  quint64 generation) -> QCoro::Task<> {
        QList<Node> nodes = co_await Engine::shared().list(std::move(place), std::move(snapshot), folder);
        if (!self) co_return;
        if (generation == self->m_listGeneration) {
            // The entries and m_dir change together when the answer is in, not at the request, so
            // dir() names the earlier folder until then.
            self->m_nodes = std::move(nodes);
            self->m_dir = folder;
            // A listing that ends while results are shown is stored but leaves the rows alone;
            // closeResults() shows it.
            if (!self->m_found) self->m_rows->showNodes(self->m_nodes);
        }
        self->end();
    };
    (void)run(QPointer<RestoreModel>(this), *chosen, *m_snap, folder, generation);
}

void RestoreModel::goUp() {
    // "/home/u" has its last slash at 5 and gives "/home"; "/home" has it at 0 and gives "/", as
    // does an empty m_dir, where the index is -1.
    const qsizetype slash = m_dir.lastIndexOf(QLatin1Char('/'));
    open(slash <= 0 ? QStringLiteral("/") : m_dir.left(slash));
}

void RestoreModel::search() {
    const std::optional<Place> chosen = place();
    if (!chosen || Text::graphemeCount(m_query) < 2) return;
    begin();
    // The selected key belongs to the rows that the hits are about to replace.
    m_selected.reset();
    const quint64 generation = ++m_searchGeneration;
    emitChanged();
    auto run = [](QPointer<RestoreModel> self, Place place, QString query,
                  quint64 generation) -> QCoro::Task<> {
        QList<FoundItem> found = co_await Engine::shared().find(std::move(place), std::move(query));
        if (!self) co_return;
        if (generation == self->m_searchGeneration) {
            self->m_found = std::move(found);
            self->m_rows->showFound(*self->m_found);
        }
        self->end();
    };
    (void)run(QPointer<RestoreModel>(this), *chosen, m_query, generation);
}

void RestoreModel::restore() {
    const std::optional<Place> chosen = place();
    if (!chosen || !m_selected) return;
    std::optional<Snapshot> snapshot = m_snap;
    QString path = *m_selected;
    // While results are shown the key is a hit's identity, not a path, and the hit may lie in
    // another snapshot than m_snap, so snapshot and path are both taken from the hit.
    if (m_found) {
        for (const FoundItem& item : *m_found) {
            if (item.identity() != *m_selected) continue;
            snapshot = item.snapshot;
            path = item.path;
            break;
        }
    }
    if (!snapshot) return;
    // Place, snapshot and path are settled by now and passed by value, so browsing on does not
    // change what is restored. There is no generation here: the outcome is reported whatever is on
    // screen by then.
    begin();
    emitChanged();
    auto run = [](QPointer<RestoreModel> self, Place place, Snapshot snapshot,
                  QString path) -> QCoro::Task<> {
        const QString reason = restoreReason();
        const bool allowed = co_await Lock::unlock(reason, false);
        if (!self) co_return;
        // A refused unlock leaves the message of an earlier restore as it was.
        if (!allowed) {
            self->end();
            co_return;
        }
        const Result<QString> restored =
            co_await Engine::shared().restore(std::move(place), std::move(snapshot), std::move(path));
        if (!self) co_return;
        if (restored) {
            const QString shown = localized(QStringLiteral("Восстановлено: %@"));
            self->m_message = fillPlaceholders(shown, {*restored});
            self->m_reveal(*restored);
        } else {
            self->m_message = localized(QStringLiteral("Ошибка")) + QStringLiteral(": ") + restored.error();
        }
        self->end();
    };
    (void)run(QPointer<RestoreModel>(this), *chosen, *snapshot, path);
}

// Does not emit: the callers first finish changing their own state and then emit once.
void RestoreModel::begin() {
    ++m_tasks;
}

// The emit also announces what the task stored just before, such as m_snaps, m_nodes, m_found or
// m_message, so results have to be set before this call.
void RestoreModel::end() {
    if (m_tasks > 0) --m_tasks;
    emitChanged();
}

void RestoreModel::emitChanged() {
    emit changed();
}

// ---- rows ----

RestoreRows::RestoreRows(QObject* parent)
    : QAbstractListModel(parent) {}

int RestoreRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RestoreRows::data(const QModelIndex& index, int role) const {
    // Rejects indexes of another model and rows past the end, which at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.text;
    case keyRole:
        return row.key;
    case symbolRole:
        return row.symbol;
    case detailRole:
        return row.detail;
    case isDirRole:
        return row.isDir;
    case accentRole:
        return row.accent;
    default:
        return {};
    }
}

QHash<int, QByteArray> RestoreRows::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(keyRole, "key");
    names.insert(symbolRole, "symbol");
    names.insert(detailRole, "detail");
    names.insert(isDirRole, "isDir");
    names.insert(accentRole, "accent");
    return names;
}

// Scans from the top, so the first row wins if a key occurs twice.
int RestoreRows::rowOf(const QString& key) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).key == key) return i;
    return -1;
}

void RestoreRows::showNodes(const QList<Node>& nodes) {
    QList<Row> rows;
    rows.reserve(nodes.size());
    for (const Node& node : nodes) {
        // Sets both isDir and accent, so folders stand out while browsing; showFound() leaves
        // accent false for its folders.
        const bool dir = node.isDir();
        const QString size = dir ? QString() : node.size ? byteCount(*node.size) : QStringLiteral("—");
        rows.append({node.name, node.path, dir ? QStringLiteral("folder.fill") : QStringLiteral("doc"), size,
                     dir, dir});
    }
    reset(std::move(rows));
}

void RestoreRows::showFound(const QList<FoundItem>& found) {
    QList<Row> rows;
    rows.reserve(found.size());
    // The identity becomes the key because restore() compares it with the selection to find the
    // hit again.
    for (const FoundItem& item : found)
        rows.append({item.path, item.identity(),
                     item.isDir ? QStringLiteral("folder") : QStringLiteral("doc"),
                     abbreviatedDateTime(item.snapshot.time), item.isDir, false});
    reset(std::move(rows));
}

void RestoreRows::reset(QList<Row> rows) {
    // Equal rows skip the reset, which would make views lose their selection.
    if (rows == m_rows) return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
