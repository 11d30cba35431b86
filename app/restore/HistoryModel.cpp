/*
 * Finds the chosen place among the Engine's restic places, asks for its snapshots in a coroutine
 * and hands the answer to m_snaps, for the count, and to the row model. appear(), a different
 * choice of place and a newer backup of the shown place all lead to load(). Once the place is
 * found, load() empties the rows and raises m_generation, so that only the latest request may fill
 * them. The static helpers turn one snapshot's tags and paths into the texts and symbol names that
 * HistoryRows::data() returns.
 */
#include "app/restore/HistoryModel.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/restore/DateText.h"

#include <QDir>
#include <QPointer>

HistoryModel::HistoryModel(QObject* parent)
    : QObject(parent)
    , m_rows(new HistoryRows(this)) {
    // Before the first load m_loadedAfter is none, so a settings change does not start a read by
    // itself. load() emits changed() on each of its paths, which is why the return may skip the
    // emit below.
    connect(&Engine::shared(), &Engine::settingsChanged, this, [this] {
        // A backup of the shown place that ended has added its snapshots: the list is read again.
        for (const Place& p : places())
            if (m_placeId && p.id == *m_placeId && m_loadedAfter && p.lastBackup != *m_loadedAfter)
                return load();
        emit changed();
    });
}

QList<Place> HistoryModel::places() const {
    return Engine::shared().resticPlaces();
}

std::optional<QString> HistoryModel::countText() const {
    if (!m_snaps) return std::nullopt;
    const QString text = localized(QStringLiteral("Всего копий: %d"));
    return fillPlaceholders(text, {QString::number(m_snaps->size())});
}

void HistoryModel::appear() {
    if (!m_placeId) {
        const QList<Place> all = places();
        // Without places the id stays none, and load() then only emits changed().
        if (!all.isEmpty()) m_placeId = all.first().id;
    }
    load();
}

void HistoryModel::choosePlace(const std::optional<QUuid>& id) {
    if (id == m_placeId) return;
    m_placeId = id;
    load();
}

void HistoryModel::load() {
    std::optional<Place> chosen;
    for (const Place& p : places())
        if (m_placeId && p.id == *m_placeId) {
            chosen = p;
            break;
        }
    if (!chosen) {
        m_loadedAfter.reset();
        emit changed();
        return;
    }
    // Noted before the request starts: if lastBackup changes while the request runs, it differs
    // from this value and the next settingsChanged loads again.
    m_loadedAfter = chosen->lastBackup;
    m_snaps.reset();
    m_rows->show({});
    const quint64 generation = ++m_generation;
    emit changed();
    // The lambda captures nothing, because it is gone when load() returns while the coroutine may
    // still be waiting. What the task needs travels as parameters, which live in the coroutine's
    // own frame.
    auto run = [](QPointer<HistoryModel> self, Place place, quint64 generation) -> QCoro::Task<> {
        QList<Snapshot> snaps = co_await Engine::shared().snapshots(std::move(place));
        // A newer load owns the screen now.
        if (!self || generation != self->m_generation) co_return;
        self->m_snaps = std::move(snaps);
        self->m_rows->show(*self->m_snaps);
        emit self->changed();
    };
    (void)run(QPointer<HistoryModel>(this), *chosen, generation);
}

QString HistoryModel::tag(const Snapshot& snapshot) {
    const QLatin1String prefix("kind:");
    for (const QString& t : snapshot.tags.value_or(QStringList()))
        if (t.startsWith(prefix)) return t.mid(prefix.size());
    return {};
}

// "files", an unknown kind and a missing tag all end at the document symbol, while kind() leaves
// the last two empty.
QString HistoryModel::symbol(const Snapshot& snapshot) {
    const QString t = tag(snapshot);
    if (t == QLatin1String("code")) return QStringLiteral("chevron.left.forwardslash.chevron.right");
    if (t == QLatin1String("keys")) return QStringLiteral("key");
    if (t == QLatin1String("phone")) return QStringLiteral("iphone");
    return QStringLiteral("doc.on.doc");
}

QString HistoryModel::kind(const Snapshot& snapshot) {
    const QString t = tag(snapshot);
    if (t == QLatin1String("code")) return localized(QStringLiteral("Код"));
    if (t == QLatin1String("files")) return localized(QStringLiteral("Файлы"));
    if (t == QLatin1String("keys")) return localized(QStringLiteral("Ключи"));
    if (t == QLatin1String("phone")) return localized(QStringLiteral("Телефон"));
    return {};
}

QString HistoryModel::shownPath(const QString& path, const QString& home) {
    // Home "/home/u/" becomes "/home/u", so the index tests below look right behind the last
    // letter. A lone "/" is kept by the size test.
    QString folder = home;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty() || folder == QLatin1String("/") || !path.startsWith(folder)) return path;
    if (path.size() == folder.size()) return QStringLiteral("~");
    // With home "/home/u", "/home/user/a" has "s" at index 7 and stays whole, while "/home/u/a"
    // has "/" there and becomes "~/a".
    if (path.at(folder.size()) != QLatin1Char('/')) return path;
    return QLatin1Char('~') + path.mid(folder.size());
}

// ---- rows ----

HistoryRows::HistoryRows(QObject* parent)
    : QAbstractListModel(parent)
    , m_home(QDir::homePath()) {}

int HistoryRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_snaps.size());
}

QVariant HistoryRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Snapshot& snapshot = m_snaps.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return abbreviatedDateTime(snapshot.time);
    case symbolRole:
        return HistoryModel::symbol(snapshot);
    case pathsRole: {
        QStringList shown;
        for (const QString& path : snapshot.paths)
            shown.append(HistoryModel::shownPath(path, m_home));
        return shown.join(QStringLiteral(", "));
    }
    case kindRole:
        return HistoryModel::kind(snapshot);
    case shortIdRole:
        return snapshot.short_id;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryRows::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(symbolRole, "symbol");
    names.insert(pathsRole, "paths");
    names.insert(kindRole, "kind");
    names.insert(shortIdRole, "shortId");
    return names;
}

void HistoryRows::show(const QList<Snapshot>& snaps) {
    // A reset makes views drop their selection, so an equal list is not announced.
    if (snaps == m_snaps) return;
    beginResetModel();
    m_snaps = snaps;
    endResetModel();
}
