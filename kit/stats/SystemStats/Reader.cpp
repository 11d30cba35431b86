/*
 * Keeps the latest record from the stats file, tells views when it or its freshness changes, and
 * remembers which items they show. retain and release count the users; while there is one, a
 * repeating timer calls reload every five seconds. reload publishes only differences, through
 * statsChanged and freshChanged. Item choices go through saveItems to the settings store and come
 * back in the constructor. It also finds and opens the monitor app.
 */
#include "kit/stats/SystemStats.h"

#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

const QString kItemsKey = QStringLiteral("stats.items");

Defaults* itemStore() {
    return Defaults::suite(QStringLiteral("app.delmar.lumora"));
}

// The bundle in `folder` whose Info.plist names the monitor app.
std::optional<QString> bundleIn(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = dir.filePath(name);
        const std::optional<QVariantMap> info =
            PropertyList::readDict(path + QStringLiteral("/Contents/Info.plist"));
        // Matched by bundle identifier, so a renamed app is still found. Entries are sorted by
        // name, which makes the pick repeatable when two match.
        if (info && PropertyList::string(*info, QStringLiteral("CFBundleIdentifier")) ==
                        QLatin1String(LMSystemStatsReader::monitorBundle))
            return path;
    }
    return std::nullopt;
}

} // namespace

LMSystemStatsReader::LMSystemStatsReader(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path)) {
    if (Defaults* store = itemStore())
        for (const QString& id : store->textList(kItemsKey).value_or(QStringList()))
            if (const std::optional<LMStatItem> item = LMStatItems::fromId(id)) m_items.append(*item);
    // Reached on first run, or when no saved id is known. The defaults are stored at once.
    if (m_items.isEmpty()) {
        m_items = LMStatItems::defaults();
        saveItems();
    }
    reload();
}

LMSystemStatsReader::~LMSystemStatsReader() = default;

LMSystemStatsReader& LMSystemStatsReader::shared() {
    // Never deleted, so its destructor does not run at program exit.
    static LMSystemStatsReader* const reader = new LMSystemStatsReader(LMSystemStats::fileURL());
    return *reader;
}

void LMSystemStatsReader::setItems(const QVector<LMStatItem>& items) {
    m_items = items;
    saveItems();
    emit itemsChanged();
}

void LMSystemStatsReader::saveItems() {
    Defaults* store = itemStore();
    if (!store) return;
    QStringList ids;
    for (const LMStatItem item : m_items)
        ids.append(LMStatItems::id(item));
    // A store that cannot be written keeps the choice for this run.
    (void)store->setTextList(kItemsKey, ids);
}

void LMSystemStatsReader::reload() {
    const QDateTime now = Clock::shared().now();
    LMStatsReading read = LMSystemStats::reading(m_path);
    std::optional<LMSystemStats> next = std::move(read.stats);
    // A file caught while the monitor app rewrites it gives no record for a moment: the last good one
    // stands while it is fresh, so the views do not flip to "not running" between two snapshots.
    if (!next && read.present && m_stats && m_stats->isFresh(now)) next = m_stats;
    // A forced value wins over the record; without a record the state is not fresh.
    bool fresh = false;
    if (m_pretend)
        fresh = *m_pretend;
    else if (next)
        fresh = next->isFresh(now);
    // Unchanged state is not published again, so views do not redraw for nothing.
    if (next != m_stats) {
        m_stats = std::move(next);
        emit statsChanged();
    }
    // Compared separately because an unchanged record still grows old.
    if (fresh != m_fresh) {
        m_fresh = fresh;
        emit freshChanged();
    }
}

// Only the first user starts the timer. The direct reload spares that user the wait for the first
// tick.
void LMSystemStatsReader::retain() {
    ++m_users;
    if (m_timer) return;
    reload();
    // The callback may outlive the reader; the pointer then turns null and the tick does nothing.
    const QPointer<LMSystemStatsReader> self(this);
    m_timer = Clock::shared().after(
        5000ms,
        [self] {
            if (self) self->reload();
        },
        Clock::Repeat::repeating);
}

// The last user drops the timer. Surplus calls leave the count at 0, so a later retain still
// works.
void LMSystemStatsReader::release() {
    if (m_users <= 1) {
        m_users = 0;
        m_timer.reset();
        return;
    }
    --m_users;
}

// The last remaining item cannot be removed; that call neither saves nor signals.
void LMSystemStatsReader::toggle(LMStatItem item) {
    if (m_items.contains(item)) {
        if (m_items.size() < 2) return;
        m_items.removeOne(item);
    } else {
        // Rebuilt in allCases order: adding temp to memory, cpu gives cpu, temp, memory.
        QVector<LMStatItem> ordered;
        for (const LMStatItem each : LMStatItems::allCases())
            if (each == item || m_items.contains(each)) ordered.append(each);
        m_items = ordered;
    }
    saveItems();
    emit itemsChanged();
}

void LMSystemStatsReader::pretendFresh(std::optional<bool> fresh) {
    m_pretend = fresh;
    reload();
}

// The user's own Applications folder wins over the system one. Both are searched anew on each
// call.
std::optional<QString> LMSystemStatsReader::monitorPath() {
    if (auto mine = bundleIn(LMHub::home() + QStringLiteral("/Applications"))) return mine;
    return bundleIn(LMLiveSystem::tools().systemApplications);
}

bool LMSystemStatsReader::monitorInstalled() {
    return monitorPath().has_value();
}

void LMSystemStatsReader::openMonitor() {
    if (const std::optional<QString> path = monitorPath()) (void)LMLiveSystem().open(*path);
}
