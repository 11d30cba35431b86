/*
 * Gives each project its light, state text and progress from queue tasks and a specs file, then
 * sorts the list. applyStatus works out the values from the tasks first, lets the matching spec
 * entry replace or fill in some of them, and sorts last because the order depends on the light.
 * Sorting uses collation keys made once per name where the collator supports them and the plain
 * comparison of order otherwise. The readers of the specs and of the cached queue give an empty
 * result when their file cannot be read.
 */
#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"
#include "kit/projects/Specs.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ProjectsText;

namespace {

// Smaller is more pressing. A negative result marks a status that cannot supply the project's
// state text, such as done or failed.
int urgency(const QString& status) {
    if (status == u"working" || status == u"verify") return 0;
    if (status == u"needsDecision") return 1;
    if (status == u"queued") return 2;
    return -1;
}

// Green, gray and unknown lights share the last place, so among them the name alone decides.
int weight(const QString& light) {
    if (light == u"blue") return 0;
    if (light == u"orange") return 1;
    if (light == u"yellow") return 2;
    if (light == u"red") return 3;
    return 9;
}

// The way file names are ordered for display: the locale's, numbers by value, case ignored.
const QCollator& nameCollator() {
    // One per thread, since a QCollator must not be used by several threads at once without a
    // lock. It is built on first use, so a later change of the default locale does not reach it.
    thread_local const QCollator collator = [] {
        // Qt's C locale compares plain text with numbers as digits; the order of file names does not.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator c{locale};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Whether the collator's keys order as its comparisons do (they do wherever it has a real collation
// behind it; a collator without one gives empty keys).
bool keysOrderAsCompare(const QCollator& collator) {
    // The pair tests case and number handling together: by character codes "B10" would come first,
    // because B is 66 and a is 97.
    const QString a = QStringLiteral("a2"), b = QStringLiteral("B10");
    // Keys are compared both ways because empty keys are equal: each comparison gives 0 and the
    // test fails, as it should.
    return collator.compare(a, b) < 0 && collator.sortKey(a).compare(collator.sortKey(b)) < 0 &&
           collator.sortKey(b).compare(collator.sortKey(a)) > 0;
}

// The list in the order of LMProjectsScan::order, with each name's collation key made once rather
// than at every comparison.
void sortProjects(QList<LMProject>& projects) {
    const QCollator& collator = nameCollator();
    thread_local const bool keyed = keysOrderAsCompare(collator);
    if (!keyed || projects.size() < 2) {
        std::stable_sort(projects.begin(), projects.end(), LMProjectsScan::order);
        return;
    }
    struct Entry {
        int weight;
        QString name;
        QCollatorSortKey key;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(projects.size()));
    for (const LMProject& p : projects) {
        QString name = p.name();
        QCollatorSortKey key = collator.sortKey(name);
        entries.push_back({weight(p.light), std::move(name), std::move(key)});
    }
    // Indexes are sorted in place of the records, so the comparisons move small numbers and each
    // project is moved once, at the end.
    std::vector<qsizetype> places(entries.size());
    for (size_t i = 0; i < places.size(); ++i)
        places[i] = qsizetype(i);
    // Stable, like the fallback above: projects equal in light and name keep the order they came
    // in.
    std::stable_sort(places.begin(), places.end(), [&](qsizetype i, qsizetype j) {
        const Entry& a = entries[size_t(i)];
        const Entry& b = entries[size_t(j)];
        if (a.weight != b.weight) return a.weight < b.weight;
        // An empty name is settled by the comparison itself, which puts it first.
        if (a.name.isEmpty() || b.name.isEmpty()) return collator.compare(a.name, b.name) < 0;
        return a.key.compare(b.key) < 0;
    });
    QList<LMProject> out;
    out.reserve(projects.size());
    for (const qsizetype i : places)
        out.append(std::move(projects[i]));
    projects = std::move(out);
}

} // namespace

// The keys are the statuses to which urgency gives zero or more. One added there without a word
// here would make a state that starts with a bare colon.
const QHash<QString, QString>& LMProjectsScan::stateWord() {
    static const QHash<QString, QString> words{
        {QStringLiteral("working"), QStringLiteral("делается")},
        {QStringLiteral("verify"), QStringLiteral("проверяется")},
        {QStringLiteral("queued"), QStringLiteral("ждёт очереди")},
        {QStringLiteral("needsDecision"), QStringLiteral("ждёт решения")},
    };
    return words;
}

void LMProjectsScan::applyStatus(QList<LMProject>& projects, const QList<LMQueueItem>& queue,
                                 const SpecsSummary& specs) {
    for (LMProject& p : projects) {
        // Nothing to match without a queue (the scan's usual case while the gateway is not running).
        const QList<LMQueueItem> items =
            queue.isEmpty() ? QList<LMQueueItem>() : LMQueueLive::items(queue, {p.dir}, p.folder);
        p.tasksDone = std::count_if(items.begin(), items.end(), [](const LMQueueItem& item) {
            return item.status == u"done" || item.status == u"review";
        });
        p.tasksTotal = items.size();
        // Points into items, so it is good only within this pass of the loop.
        const LMQueueItem* top = nullptr;
        for (const LMQueueItem& item : items) {
            const int u = urgency(item.status);
            // The strict comparison keeps the first of equally urgent tasks: of queued, verify,
            // working in that order, the verify task is chosen.
            if (u >= 0 && (!top || u < urgency(top->status))) top = &item;
        }
        // A pressing task decides the light even if others failed. Without one, gray means no
        // tasks, red at least one failed or in error, and green the rest.
        if (top)
            p.light = top->light();
        else if (items.isEmpty())
            p.light = QStringLiteral("gray");
        else if (std::any_of(items.begin(), items.end(), [](const LMQueueItem& item) {
                     return item.status == u"failed" || item.status == u"error";
                 }))
            p.light = QStringLiteral("red");
        else
            p.light = QStringLiteral("green");
        p.state = top ? stateWord().value(top->status) + QStringLiteral(": ") + top->title : QString();
        // No tasks means no percentage, which also keeps the division below from zero. One
        // finished of three gives 33, two of three give 67.
        if (items.isEmpty())
            p.percent.reset();
        else
            p.percent = std::llround(100.0 * double(p.tasksDone) / double(p.tasksTotal));

        // The specs are keyed by normalised folder, so an entry is found only if the project's id
        // has that same form.
        const auto entry = specs.constFind(p.id);
        if (entry == specs.constEnd()) continue;
        if (!entry->code.isEmpty()) p.code = entry->code;
        // Zero may just mean that the spec has no percent, so it does not replace a figure counted
        // from tasks: with 40 counted, 0 keeps 40 and 70 gives 70. With nothing counted even 0 is
        // taken.
        if (entry->percent >= 1 || !p.percent) p.percent = entry->percent;
        // A pressing task outranks the spec's light, and its text likewise keeps the spec's state
        // out.
        if (!top && !entry->light.isEmpty()) p.light = entry->light;
        if (p.state.isEmpty()) p.state = entry->state;
    }
    sortProjects(projects);
}

bool LMProjectsScan::order(const LMProject& a, const LMProject& b) {
    const int wa = weight(a.light), wb = weight(b.light);
    if (wa != wb) return wa < wb;
    return nameCollator().compare(a.name(), b.name()) < 0;
}

LMProjectsScan::SpecsSummary LMProjectsScan::specs(const QString& path) {
    SpecsSummary summary;
    const FileContents file = readRegularFile(path, LMSpecsFile::sizeLimit);
    if (file.status != FileContents::Status::Read) return summary;
    const QJsonDocument document = QJsonDocument::fromJson(file.data);
    if (!document.isObject()) return summary;
    const QJsonValue list = document.object().value(QLatin1String("specs"));
    if (!list.isArray()) return summary;
    const QJsonArray array = list.toArray();
    // One element that is no object discards the whole list, whereas an object without a dir is
    // skipped alone.
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return summary;
    for (const QJsonValue& item : array) {
        const QJsonObject o = item.toObject();
        const QString dir = Json::text(o.value(QLatin1String("dir"))).value_or(QString());
        if (dir.isEmpty()) continue;
        SpecEntry entry;
        entry.code = Json::text(o.value(QLatin1String("code"))).value_or(QString());
        entry.name = Json::text(o.value(QLatin1String("name"))).value_or(QString());
        entry.light = Json::text(o.value(QLatin1String("light"))).value_or(QString());
        entry.state = Json::text(o.value(QLatin1String("state"))).value_or(QString());
        entry.percent = Json::integer(o.value(QLatin1String("percent"))).value_or(0);
        // insert replaces, so of two specs for one folder the later one counts.
        summary.insert(LMQueueLive::norm(dir), entry);
    }
    return summary;
}

QList<LMQueueItem> LMProjectsScan::cachedQueue() {
    // The board's own default path: scans run off the main thread, where the board must not be made.
    const QString path = Paths::home() + QStringLiteral("/Library/Caches/Lumora/queue-status.json");
    const FileContents file = readRegularFile(path, LMQueueCache::fileLimit);
    if (file.status != FileContents::Status::Read) return {};
    const std::optional<LMQueueSnapshot> snapshot = LMQueueCache::decode(file.data);
    return snapshot ? snapshot->items : QList<LMQueueItem>();
}

// known must hold normalised paths, the form used for the lookup and for the result; two items in
// one folder therefore give one entry.
QSet<QString> LMProjectsScan::newDirs(const QList<LMQueueItem>& items, const QSet<QString>& known,
                                      const QString& root) {
    QSet<QString> found;
    const QSet<QString> skipped = skip();
    for (const LMQueueItem& item : items) {
        const std::optional<QString> folder = projectDir(item.dir, root);
        if (!folder) continue;
        const QString key = LMQueueLive::norm(*folder);
        if (known.contains(key)) continue;
        if (isFolder(*folder) && !skipped.contains(Paths::lastComponent(*folder))) found.insert(key);
    }
    return found;
}
