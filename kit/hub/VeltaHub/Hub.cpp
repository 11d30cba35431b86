/*
 * Holds the hub's two settable base paths and reads and writes its settings and module statuses as
 * JSON. The file names are built from the root at each call, so a changed root takes effect at the
 * next read or write. Writes go from value to JSON to bytes through one chain of save functions.
 * Reads turn a missing or unusable file into defaults or an empty list.
 */
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Notices.h"

#include <QFileInfo>
#include <QJsonArray>

#include <mutex>

namespace {

// A settable path worked out from the home folder at its first read.
class LazyPath {
public:
    explicit LazyPath(QString suffix)
        : m_suffix(std::move(suffix)) {}

    QString get() {
        const std::lock_guard guard(m_mutex);
        // The first read fixes the value: with home "/home/a" the projects path becomes
        // "/home/a/Projects" and stays so even if HOME changes later. If set came first, home is
        // never asked.
        if (!m_value) m_value = LMHub::home() + m_suffix;
        // Returns a copy made under the lock, so a later set on another thread cannot change the
        // caller's string.
        return *m_value;
    }
    void set(const QString& value) {
        const std::lock_guard guard(m_mutex);
        // An empty string counts as set too, so it does not bring the path derived from home back.
        m_value = value;
    }

private:
    std::mutex m_mutex;
    const QString m_suffix;
    std::optional<QString> m_value;
};

LazyPath& rootPath() {
    // Built at the first call, so other static objects may ask for the path during start-up
    // whatever their order.
    static LazyPath path(QStringLiteral("/Library/Application Support/Lumora/hub"));
    return path;
}

LazyPath& projectsPath() {
    static LazyPath path(QStringLiteral("/Projects"));
    return path;
}

} // namespace

LMVeltaSettings LMVeltaSettings::fromJson(const QJsonValue& json) {
    LMVeltaSettings s;
    if (!json.isObject()) return s;
    const QJsonObject o = json.toObject();
    s.disabled = Json::texts(o.value(QLatin1String("disabled"))).value_or(QStringList());
    const QJsonValue oneIcon = o.value(QLatin1String("oneIcon"));
    // The type is tested first because toBool gives false for anything else, which would overwrite
    // the default of true. With "oneIcon": "no" the field stays true.
    if (oneIcon.isBool()) s.oneIcon = oneIcon.toBool();
    const QJsonValue autoUpdate = o.value(QLatin1String("autoUpdate"));
    if (autoUpdate.isBool()) s.autoUpdate = autoUpdate.toBool();
    const QJsonValue role = o.value(QLatin1String("role"));
    if (role.isString()) s.role = role.toString();
    return s;
}

QJsonObject LMVeltaSettings::toJson() const {
    return {{QStringLiteral("disabled"), QJsonArray::fromStringList(disabled)},
            {QStringLiteral("oneIcon"), oneIcon},
            {QStringLiteral("autoUpdate"), autoUpdate},
            {QStringLiteral("role"), role}};
}

bool LMHubFileManager::exists(const QString& path) const {
    return QFileInfo::exists(path);
}

std::optional<QByteArray> LMHubFileManager::contents(const QString& path, qint64 limit) const {
    FileContents file = readRegularFile(path, limit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    // Moved because a member of a local is not moved by a plain return, and the bytes may be many.
    return std::move(file.data);
}

const LMHubFileManager& LMHubFileManager::standard() {
    static const LMHubFileManager fm;
    return fm;
}

namespace LMHub {

QString home() {
    return LMMenuBar::home();
}

QString root() {
    return rootPath().get();
}

void setRoot(const QString& root) {
    rootPath().set(root);
}

QString projects() {
    return projectsPath().get();
}

void setProjects(const QString& projects) {
    projectsPath().set(projects);
}

QString settingsFile() {
    return LMMenuBar::veltaSettingsFile(root());
}

QString statusFile() {
    return root() + QStringLiteral("/status.json");
}

QString sourcesFile() {
    return root() + QStringLiteral("/sources.json");
}

QString recordsFile() {
    return root() + QStringLiteral("/records.jsonl");
}

std::optional<QString> save(const QByteArray& data, const QString& path, Flush flush) {
    return LMMenuBar::writeFile(data, path, flush);
}

std::optional<QString> saveJSON(const QJsonValue& value, const QString& path) {
    return save(LMMenuBar::encode(value), path);
}

LMVeltaSettings settings() {
    // With nothing to read, the null value is no object, so fromJson returns all defaults.
    return LMVeltaSettings::fromJson(LMMenuBar::readJSON(settingsFile()).value_or(QJsonValue()));
}

void save(const LMVeltaSettings& settings) {
    (void)saveJSON(settings.toJson(), settingsFile());
    // Written before the notice, so an app that reacts to it reads the new list.
    const QStringList hidden =
        LMOneIcon::hiddenBundles(settings, std::nullopt, std::nullopt, LMOneIcon::hostInstalled());
    (void)saveJSON(QJsonArray::fromStringList(hidden), LMMenuBar::hiddenFile(root()));
    Notices::post(noticeName, QString());
}

QList<LMModuleStatus> status() {
    const std::optional<QJsonValue> json = LMMenuBar::readJSON(statusFile());
    if (!json || !json->isArray()) return {};
    QList<LMModuleStatus> statuses;
    for (const QJsonValue& item : json->toArray()) {
        std::optional<LMModuleStatus> status = LMModuleStatus::fromJson(item.toObject());
        // toObject gives an empty object for an item of another type, so the item's own type is
        // tested as well. One bad item empties the whole result, so callers never see a partial
        // list.
        if (!item.isObject() || !status) return {};
        statuses.append(std::move(*status));
    }
    return statuses;
}

// Replaces the whole list in the order given; an empty list is written as an empty array, which
// status reads back as empty.
void save(const QList<LMModuleStatus>& statuses) {
    QJsonArray array;
    for (const LMModuleStatus& status : statuses)
        array.append(status.toJson());
    (void)saveJSON(array, statusFile());
}

} // namespace LMHub
