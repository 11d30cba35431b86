#pragma once

#include "app/common/Settings.h"

#include <QString>
#include <QStringList>

class Engine;

// New places with their kind's defaults, and the folders the sources list adds.

// The account's R2 address with a placeholder for the person to replace by the account id.
QString r2EndpointTemplate();
// A new place of `kind`: enabled, not set up, with the kind's defaults. Looks into `home` for the
// Google Drive folder; creates nothing.
Place makePlace(PlaceKind kind, const QString& home);
// Appends a new place of `kind` (defaults from the home folder) by one assignment of the settings.
void addPlace(Engine& engine, PlaceKind kind);

// The sources that choosing `chosen` adds to `existing`, in the panel's order: a folder that is
// already a source (compared as text), or chosen twice, is skipped. A folder is code when it holds a
// ".git" entry or is named exactly "Projects".
QList<Source> addSources(const QList<Source>& existing, const QStringList& chosen);
// Appends them to the settings, one assignment per folder.
void appendSources(Engine& engine, const QStringList& chosen);
// Removes the source with `id`; one assignment.
void removeSource(Engine& engine, const QUuid& id);
// Writes one field of the source with `id`; nothing when it is gone or unchanged.
void setSourceEnabled(Engine& engine, const QUuid& id, bool enabled);
void setSourceKind(Engine& engine, const QUuid& id, SourceKind kind);
