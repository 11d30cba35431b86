#include "app/places/PlacesModel.h"

#include "app/backup/Engine.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The folder inside the first Google Drive account of the cloud-storage folder, or empty.
QString googleDrivePath(const QString& home) {
    const QString base = home + QStringLiteral("/Library/CloudStorage");
    QStringList names;
    // An unreadable folder lists nothing, as a missing one does.
    for (const QString& name : QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name.startsWith(QLatin1String("GoogleDrive"))) names.append(name);
    if (names.isEmpty()) return {};
    names.sort(Qt::CaseSensitive);
    const QString root = base + QLatin1Char('/') + names.first();
    QString drive = root;
    for (const QString& folder : {QStringLiteral("My Drive"), QStringLiteral("Мой диск")}) {
        if (QFileInfo(root + QLatin1Char('/') + folder).isDir()) {
            drive = root + QLatin1Char('/') + folder;
            break;
        }
    }
    return drive + QStringLiteral("/Arkel");
}

template <typename Change> void changeSource(Engine& engine, const QUuid& id, Change change) {
    Settings settings = engine.settings();
    for (Source& source : settings.sources) {
        if (source.id != id) continue;
        const Source before = source;
        change(source);
        if (source != before) engine.setSettings(settings);
        return;
    }
}

} // namespace

QString r2EndpointTemplate() {
    return QStringLiteral("https://ACCOUNT_ID.r2.cloudflarestorage.com");
}

Place makePlace(PlaceKind kind, const QString& home) {
    Place place = Place::make(kind);
    switch (kind) {
    case PlaceKind::r2:
        place.endpoint = r2EndpointTemplate();
        break;
    case PlaceKind::icloud:
        place.path = Paths::iCloudDrive(home) + QStringLiteral("/Arkel");
        break;
    case PlaceKind::gdrive:
        place.path = googleDrivePath(home);
        break;
    case PlaceKind::dropbox:
    case PlaceKind::onedrive:
    case PlaceKind::yandex:
        place.prefix = QStringLiteral("Arkel");
        break;
    case PlaceKind::b2:
    case PlaceKind::s3:
    case PlaceKind::sftp:
    case PlaceKind::folder:
    case PlaceKind::github:
        break;
    }
    return place;
}

void addPlace(Engine& engine, PlaceKind kind) {
    Settings settings = engine.settings();
    settings.places.append(makePlace(kind, Paths::home()));
    engine.setSettings(settings);
}

QList<Source> addSources(const QList<Source>& existing, const QStringList& chosen) {
    QStringList taken;
    for (const Source& source : existing)
        taken.append(source.path);
    QList<Source> added;
    for (const QString& path : chosen) {
        if (taken.contains(path)) continue;
        taken.append(path);
        const bool code = QFileInfo::exists(path + QStringLiteral("/.git")) ||
                          QFileInfo(path + QStringLiteral("/.git")).isSymLink() ||
                          Paths::lastComponent(path) == QLatin1String("Projects");
        added.append(Source{newUuid(), path, code ? SourceKind::code : SourceKind::files, true});
    }
    return added;
}

void appendSources(Engine& engine, const QStringList& chosen) {
    for (const Source& source : addSources(engine.settings().sources, chosen)) {
        Settings settings = engine.settings();
        settings.sources.append(source);
        engine.setSettings(settings);
    }
}

void removeSource(Engine& engine, const QUuid& id) {
    Settings settings = engine.settings();
    settings.sources.removeIf([&](const Source& s) { return s.id == id; });
    engine.setSettings(settings);
}

void setSourceEnabled(Engine& engine, const QUuid& id, bool enabled) {
    changeSource(engine, id, [&](Source& s) { s.enabled = enabled; });
}

void setSourceKind(Engine& engine, const QUuid& id, SourceKind kind) {
    changeSource(engine, id, [&](Source& s) { s.kind = kind; });
}
