/*
 * Maps glass zones to stable text names and back. The reverse lookup compares against the forward
 * mapping over the zone array, so a new zone needs both an array entry and a switch case to be
 * found.
 */
#include "kit/glass/GlassZone.h"

const std::array<GlassZone, 4>& allGlassZones() {
    static constexpr std::array<GlassZone, 4> zones{GlassZone::toolbar, GlassZone::sidebar, GlassZone::cards,
                                                    GlassZone::window};
    return zones;
}

QString rawValue(GlassZone zone) {
    switch (zone) {
    case GlassZone::toolbar:
        return QStringLiteral("toolbar");
    case GlassZone::sidebar:
        return QStringLiteral("sidebar");
    case GlassZone::cards:
        return QStringLiteral("cards");
    case GlassZone::window:
        return QStringLiteral("window");
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<GlassZone> glassZoneFromRaw(const QString& raw) {
    for (const GlassZone zone : allGlassZones())
        if (rawValue(zone) == raw) return zone;
    return std::nullopt;
}
