#pragma once

#include <QString>

#include <array>
#include <optional>

// Where a glass surface sits; each zone has its own amount of glass.
enum class GlassZone { toolbar, sidebar, cards, window };

// Every zone, in order.
const std::array<GlassZone, 4>& allGlassZones();
QString rawValue(GlassZone zone);
// The zone whose raw value is exactly `raw` (case matters).
std::optional<GlassZone> glassZoneFromRaw(const QString& raw);
