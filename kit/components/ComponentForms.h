#pragma once

#include "kit/look/Palette.h"

#include <QColor>
#include <QString>

// What the kit's small views decide, apart from any window.

// A received signal strength (dBm) as bars, a status colour and a word.
namespace LMSignal {
int level(int rssi);
// The kit status colour: good, warn or bad.
const LMLiveColor& color(int rssi);
// "good", "warn" or "bad": which status colour color() gives.
QString tone(int rssi);
QString words(int rssi);
} // namespace LMSignal

enum class LMControlSize { mini, small, regular, large };
// Small below 0.88, large above 1.15, else regular.
LMControlSize lmControlSize(double density);

// The one translucent colour that gives the glass colour over black and over white: what the synthetic
// desktop lays over its wallpaper in place of the live blur.
QColor lmSnapshotTint(bool dark);

// The border of a panel or card: opacity and width for the look's contrast, and the highlight's inset.
struct LMPanelStroke {
    double opacity;
    double width;
    double inset;
};
LMPanelStroke lmPanelStroke(double contrast, bool dark);
