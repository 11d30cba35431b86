/*
 * Maps a density, a contrast or a signal strength to a choice that a small view can use directly,
 * without keeping state. In the signal functions level() and words() share the cut-offs -55, -65
 * and -75, while tone() and color() share -65 and -78; each pair has to be changed together, or
 * bars, word and colour disagree.
 */
#include "kit/components/ComponentForms.h"

#include "kit/basics/Strings.h"
#include "kit/look/Tokens.h"

LMControlSize lmControlSize(double density) {
    if (density < 0.88) return LMControlSize::small;
    if (density > 1.15) return LMControlSize::large;
    return LMControlSize::regular;
}

QColor lmSnapshotTint(bool dark) {
    const LMRGB c1(QString::fromLatin1(dark ? "#221E1C" : "#898786"));
    const LMRGB c2(QString::fromLatin1(dark ? "#B5B4B2" : "#F3F0EF"));
    // Over black a tint t of opacity a shows a·t = c1, over white a·t + 1 - a = c2, so a = c1 - c2
    // + 1 and t = c1 / a. Dark red: (34 - 181) / 255 + 1 = 0.42.
    const double ar = c1.r - c2.r + 1, ag = c1.g - c2.g + 1, ab = c1.b - c2.b + 1;
    QColor tint = LMRGB(c1.r / ar, c1.g / ag, c1.b / ab).color();
    // A colour has one alpha, so red's stands for all three channels.
    tint.setAlphaF(static_cast<float>(ar));
    return tint;
}

LMPanelStroke lmPanelStroke(double contrast, bool dark) {
    return {contrast * 0.3 + (dark ? 0.12 : 0.10), 1 + contrast, contrast + 0.5};
}

namespace LMSignal {

int level(int rssi) {
    if (rssi >= -55) return 4;
    if (rssi >= -65) return 3;
    if (rssi >= -75) return 2;
    if (rssi >= -85) return 1;
    return 0;
}

QString tone(int rssi) {
    if (rssi >= -65) return QStringLiteral("good");
    if (rssi >= -78) return QStringLiteral("warn");
    return QStringLiteral("bad");
}

const LMLiveColor& color(int rssi) {
    if (rssi >= -65) return LMTokens::status::good();
    if (rssi >= -78) return LMTokens::status::warn();
    return LMTokens::status::bad();
}

QString words(int rssi) {
    if (rssi >= -55) return LM::t(QStringLiteral("signal.excellent"));
    if (rssi >= -65) return LM::t(QStringLiteral("signal.good"));
    if (rssi >= -75) return LM::t(QStringLiteral("signal.fair"));
    return LM::t(QStringLiteral("signal.weak"));
}

} // namespace LMSignal
