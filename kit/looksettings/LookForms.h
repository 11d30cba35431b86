#pragma once

#include "kit/look/Look.h"

#include <QColor>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

// What the look settings views decide, apart from any window: labels, mappings, the publishing rule and
// the themes tab's tiles. Main thread only where a function reads the look.
namespace LMLookForm {

inline const QStringList& tabs() {
    static const QStringList ids{QStringLiteral("themes"), QStringLiteral("color"), QStringLiteral("image"),
                                 QStringLiteral("text"), QStringLiteral("shape")};
    return ids;
}

// A value × 100 rounded half away from zero; 0 for a value that is not finite.
int percent(double value);
// The key's text, a space, percent(value) and " %".
QString percentLabel(const QString& key, double value);
// Cut toward zero: glass × 100, tint × 200, the blur itself, veil × 100.
QString glassLabel(double glass);
QString tintLabel(double tint);
QString blurLabel(double blur);
QString veilLabel(double veil);

// The density segment a value shows: 0.8 below 0.9, 1.25 above 1.12, else 1.0.
double densityChoice(double density);

// The stored form of a picked colour: "#" and six upper-case digits, each component clamped.
QString colourText(const QColor& colour);
// Whether two colour texts name the same colour at whole steps of 1/255 (case and "#" ignored).
bool sameColour(const QString& a, const QString& b);
// Whether the palette builder moved an own text or background colour.
bool shifted(const LMPalette& palette, const std::optional<QString>& ownInk,
             const std::optional<QString>& ownBg);
// "<ratio text> 4.5:1", with " · " and the fixed note when shifted; a full stop in every locale.
QString contrastLine(const LMPalette& palette, const std::optional<QString>& ownInk,
                     const std::optional<QString>& ownBg);

// The veil to set after choosing a picture tile, or none to leave it.
std::optional<double> veilAfterChoosing(const std::optional<QString>& name, double veil);
bool generateEnabled(bool busy, const QString& prompt);
bool showsMineRow(bool hasSavedLooks, const QString& tab);

// Whether a later change of the look's choice key is written to the shared look file: never for the
// first value or while drawn for a snapshot, and only while a person's mouse or key event is delivered.
bool publishes(bool firstValue, bool snapshot, std::optional<QEvent::Type> current);

// The style tiles: the two style tables' ids, then "custom".
QStringList styleIds();
// The tile's caption: the own style's text, a table name, or the id itself.
QString styleName(const QString& id);
// The seven hue colours of the hue band and the custom tile.
QList<QColor> hueColours();

// The look set the themes tab shows.
LMSkinSet currentSet(const Look& look, const std::optional<QString>& setID);

// How one preset tile looks over the current look.
struct PresetTile {
    QColor first, second; // the accent pair of its gradients and border
    bool selected = false;
    bool dark = false;
    LMPalette palette;
    QColor text;
    double radius = 9;
    double height = 40;
    bool picture = false;
    bool bold = false;
    double fontSize = 12;
    double borderOpacity = 0.1;
};
PresetTile presetTile(const Look& look, const LMPreset& preset, bool schemeDark);
double tileHeight(const std::optional<double>& density);

// A saved look is taken only when its choice is valid.
bool usable(const LMMyLook& saved);

} // namespace LMLookForm

// The input event the application is delivering right now, if it is a person's press, release,
// left-button drag or key press. It is recorded by an application event filter and forgotten when
// control goes back to the event loop (the loop's own timer, socket and queued-call events, or the
// dispatcher going to sleep).
class LMCurrentEvent final : public QObject {
    Q_OBJECT

public:
    // Installs the filter once; needs the application object.
    static void install();
    static std::optional<QEvent::Type> current();

    // Marks a person's action where the toolkit gives no event of its own (a modal dialog's answer).
    class Acting {
    public:
        Acting();
        ~Acting();
        Acting(const Acting&) = delete;
        Acting& operator=(const Acting&) = delete;

    private:
        std::optional<QEvent::Type> m_before;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LMCurrentEvent() = default;
    static LMCurrentEvent& instance();
    std::optional<QEvent::Type> m_current;
};
