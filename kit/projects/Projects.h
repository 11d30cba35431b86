#pragma once

#include "kit/gateway/QueueLive.h"
#include "kit/gateway/QueueRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// One of the person's development projects under the projects folder. Its JSON form, one key per
// field, is read by the suite's other apps.
struct LMProject {
    QString id;
    QString folder;
    QString dir;
    QString nameRu;
    QString nameEn;
    QString kind = QStringLiteral("app");
    QStringList platforms;
    QString flutterRoot;
    QString iosId;
    QString androidId;
    QString version;
    QStringList tz;
    QString readme;
    QString icon;
    QStringList sources;
    QString code;
    QString light = QStringLiteral("gray");
    QString state;
    std::optional<qint64> percent;
    qint64 tasksDone = 0;
    qint64 tasksTotal = 0;

    bool operator==(const LMProject&) const = default;

    QString name() const;
    QString both() const;
    bool isGame() const { return kind == QLatin1String("game"); }
    bool isFlutter() const { return !flutterRoot.isEmpty(); }
    bool isMobile() const;
    // Whole-text equality (NFC, lower case) of the query with the folder, a name, a store id or the code.
    bool matches(const QString& query) const;

    QJsonObject toJson() const;
    // Strict: every key present with its type, only "percent" may be missing or null.
    static std::optional<LMProject> fromJson(const QJsonObject& object);
};

// The projects file's document.
struct LMProjectsExport {
    qint64 version = 1;
    std::optional<QDateTime> built;
    QString root;
    qint64 games = 0;
    qint64 apps = 0;
    qint64 sites = 0;
    QList<LMProject> projects;

    LMProjectsExport() = default;
    LMProjectsExport(QList<LMProject> list, QString root, std::optional<QDateTime> built);

    bool operator==(const LMProjectsExport&) const = default;
};

namespace LMProjectsFile {

// Home + "/Library/Application Support/Lumora/projects.json" on first use; settable from any thread.
QString path();
void setPath(const QString& path);

// The document at `path`, or none when it is missing, unreadable or not exactly in the file's form.
[[nodiscard]] std::optional<LMProjectsExport> load(const QString& path);
// Writes the document unless the stored one says the same but for its build time.
void save(const LMProjectsExport& document, const QString& path);
// The file's bytes: keys sorted, pretty, "/" escaped, plain UTF-8.
QByteArray encode(const LMProjectsExport& document);
// The reverse of `encode`, as strict as `load`.
[[nodiscard]] std::optional<LMProjectsExport> decode(const QByteArray& bytes);

} // namespace LMProjectsFile

// Finding and describing the project folders, and marking them with the queue's state. Nothing here
// reports an error: what cannot be read counts as absent or empty.
namespace LMProjectsScan {

// Settings: set them before scans start; each scan reads them again.
QString root();
void setRoot(const QString& path);
QString gamesFile();
void setGamesFile(const QString& path);
QString specsFile();
void setSpecsFile(const QString& path);
QSet<QString> skip();
void setSkip(const QSet<QString>& names);
const QStringList& flutterSubs();
// Lower-case folder names; both start empty and the host fills them.
QSet<QString> gameFolders();
void setGameFolders(const QSet<QString>& names);
QSet<QString> notGames();
void setNotGames(const QSet<QString>& names);

extern const QStringList gameDeps;
extern const QStringList gameWords;

// File helpers.
bool exists(const QString& path);
// At most `limit` bytes from the start of a regular file, as UTF-8, else UTF-16; empty otherwise.
QString read(const QString& path, qint64 limit);
// The first capture of every match of `pattern` in `text`.
QStringList all(const QString& pattern, const QString& text);
// The folder's entry names, unsorted; none when it cannot be listed.
QStringList entries(const QString& folder);
// `names` in code-point order of their NFC forms.
QStringList sorted(QStringList names);

// The top-level folder under `root` that holds `path`.
std::optional<QString> projectDir(const QString& path, const QString& root);

// Project markers.
QStringList tzFiles(const QString& folder);
QString readme(const QString& folder);
QString flutterRoot(const QString& folder);
QStringList native(const QString& folder);
bool isUnity(const QString& folder);
bool isSite(const QString& folder);
bool isProject(const QString& folder);

// Names.
struct Names {
    std::optional<QString> ru;
    std::optional<QString> en;
};
Names names(const QString& folder, const QString& flutterRoot);
std::optional<QString> clean(const std::optional<QString>& text);
std::optional<QJsonObject> json(const QString& path);
QString titleLine(const QString& text);
std::optional<QString> nameIn(const QString& text, bool plain);

// One folder described.
LMProject inspect(const QString& folder, const QStringList& sources);

// The scan.
struct Candidate {
    QString dir;
    QStringList sources;
    bool operator==(const Candidate&) const = default;
};
QStringList games(const QString& path);
QList<Candidate> candidates(const QString& root, const QStringList& games, const QList<LMQueueItem>& queue);
// Without `queue`, the queue board's cached items.
QList<LMProject> scan(const QString& root, const std::optional<QList<LMQueueItem>>& queue = std::nullopt);

// Queue and specs state.
struct SpecEntry {
    QString code;
    QString name;
    qint64 percent = 0;
    QString light;
    QString state;
};
using SpecsSummary = QHash<QString, SpecEntry>;

const QHash<QString, QString>& stateWord();
void applyStatus(QList<LMProject>& projects, const QList<LMQueueItem>& queue, const SpecsSummary& specs);
SpecsSummary specs(const QString& path);
QList<LMQueueItem> cachedQueue();
// Blocks the calling thread (any thread) for at most 2 × (timeout + 1) seconds.
std::optional<QList<LMQueueItem>> fetchQueue(int port, double timeout);
QSet<QString> newDirs(const QList<LMQueueItem>& items, const QSet<QString>& known, const QString& root);
bool order(const LMProject& a, const LMProject& b);

} // namespace LMProjectsScan

class ClockTimer;
class LMFolderWatch;
class LMHiddenGate;

// The live list of the person's projects: the file's list at once, a full scan at start, every
// rescanInterval seconds and 2 s after the projects folder's entries change, and the queue's state
// applied again when the queue board changes. Lives on the main thread.
class LMProjectsLive : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LMProject> projects READ projects NOTIFY didChange)
    Q_PROPERTY(QDateTime updated READ updatedDate NOTIFY updatedChanged)

public:
    LMProjectsLive();
    ~LMProjectsLive() override;

    static LMProjectsLive& shared();

    const QList<LMProject>& projects() const { return m_projects; }
    std::optional<QDateTime> updated() const { return m_updated; }
    QDateTime updatedDate() const { return m_updated.value_or(QDateTime()); }

    double rescanInterval = 300;
    QString root;
    bool writeFile = true;

    void start();
    void rescan();
    std::optional<LMProject> find(const QString& text) const;

    // What the scans and refreshes work from (for the views and tests that look closer).
    const QList<LMProject>& scanned() const { return m_scanned; }
    bool scanning() const { return m_scanning; }
    const QSet<QString>& askedDirs() const { return m_askedDirs; }

    // Waits for the file writes handed off so far (tests, and a host that quits).
    void flushWrites();

signals:
    void didChange();
    void updatedChanged();
    // A full scan's result arrived (before it is published).
    void scanFinished();

private:
    void queueChanged();
    void watchRoot();
    void rootEvent();
    void publish(const QList<LMProject>& list);

    QList<LMProject> m_projects;
    std::optional<QDateTime> m_updated;
    QList<LMProject> m_scanned;
    bool m_started = false;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<LMFolderWatch> m_dirSource;
    QString m_watched;
    std::unique_ptr<ClockTimer> m_pending;
    bool m_scanning = false;
    bool m_again = false;
    QSet<QString> m_knownDirs;
    std::unique_ptr<LMHiddenGate> m_gate;
    QSet<QString> m_askedDirs;
    struct Writer;
    std::shared_ptr<Writer> m_writer;
};

// The projects catalogue for the suite's apps without each of them scanning: the file, rescanned when
// older than an age limit. Any thread may call it.
namespace LMRegistry {

inline constexpr double maxAge = 300;
const QStringList& serviceFolders();
const QSet<QString>& phoneFields();

LMProjectsExport refresh(const QString& root, const QString& path,
                         const std::optional<QList<LMQueueItem>>& queue = std::nullopt);
LMProjectsExport current(const QString& root, const QString& path, double maxAge,
                         const std::optional<QList<LMQueueItem>>& queue = std::nullopt);
LMProjectsExport latest(const QString& root, const QString& path, double maxAge,
                        const std::optional<QList<LMQueueItem>>& queue = std::nullopt);
QStringList workDirs(const LMProjectsExport& document, const QString& root);
QByteArray json(const LMProjectsExport& document);
QByteArray phoneJSON(const LMProjectsExport& document);

// Whether a background refresh of `path` is under way (tests).
bool refreshing(const QString& path);

} // namespace LMRegistry
