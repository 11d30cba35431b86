#pragma once

#include "kit/look/EnvironmentLook.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ClockTimer;
class Defaults;
class LMFolderWatch;

// The system font designs a look's font choice names.
enum class LMFontDesign { standard, rounded, serif, monospaced };

enum class LMColorScheme { light, dark };

// The one appearance model of an app that links the kit: the person's look choices, each kept in the
// defaults under a key prefix, turned into the kit's light and dark palettes and into the application's
// palette, and shared with the suite's other apps through the shared look file. Main thread only, but
// for the palettes, which it stores in LMPaletteBox.
//
// Every assignment of a stored setting, also of an equal value, stores it and applies. `changed` is
// emitted after every assignment of a published field; inside a batch (while holding) once, at its end,
// so that observers never see a look half taken.
class Look final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY changed)
    Q_PROPERTY(double hue READ hue WRITE setHue NOTIFY changed)
    Q_PROPERTY(double glass READ glass WRITE setGlass NOTIFY changed)
    Q_PROPERTY(double tint READ tint WRITE setTint NOTIFY changed)
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(double contrast READ contrast WRITE setContrast NOTIFY changed)
    Q_PROPERTY(double radiusScale READ radiusScale WRITE setRadiusScale NOTIFY changed)
    Q_PROPERTY(double density READ density WRITE setDensity NOTIFY changed)
    Q_PROPERTY(double imageBlur READ imageBlur WRITE setImageBlur NOTIFY changed)
    Q_PROPERTY(double imageVeil READ imageVeil WRITE setImageVeil NOTIFY changed)
    Q_PROPERTY(QString fontID READ fontID WRITE setFontID NOTIFY changed)
    Q_PROPERTY(QString working READ working WRITE setWorking NOTIFY changed)
    Q_PROPERTY(bool together READ together WRITE setTogether NOTIFY changed)
    Q_PROPERTY(bool daylight READ daylight WRITE setDaylight NOTIFY changed)
    Q_PROPERTY(QImage backdrop READ backdrop WRITE setBackdrop NOTIFY changed)

public:
    // Made on first use over the standard defaults with the prefix "look.", then joined to the shared
    // look. Lives as long as the process.
    static Look& shared();

    // Reads the stored settings (a value of the wrong kind is ignored), writes nothing, builds the
    // palettes and loads the picture; the application's palette is left for the first apply().
    Look(Defaults& defaults, QString keyPrefix, QObject* parent = nullptr);
    ~Look() override;

    Defaults& store() const { return m_d; }
    QString prefix() const { return m_prefix; }

    // The stored settings.
    QString style() const { return m_style; }
    void setStyle(const QString& style);
    double hue() const { return m_hue; }
    void setHue(double hue);
    double glass() const { return m_glass; }
    void setGlass(double glass);
    double tint() const { return m_tint; }
    void setTint(double tint);
    // "system", "light", "dark" or "auto".
    QString theme() const { return m_theme; }
    void setTheme(const QString& theme);
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);
    double contrast() const { return m_contrast; }
    void setContrast(double contrast);
    double radiusScale() const { return m_radiusScale; }
    void setRadiusScale(double scale);
    double density() const { return m_density; }
    void setDensity(double density);
    // Colour texts; none removes the key.
    std::optional<QString> ownAccent() const { return m_ownAccent; }
    void setOwnAccent(const std::optional<QString>& hex);
    std::optional<QString> ownBg() const { return m_ownBg; }
    void setOwnBg(const std::optional<QString>& hex);
    std::optional<QString> ownInk() const { return m_ownInk; }
    void setOwnInk(const std::optional<QString>& hex);
    // A picture name; also reloads the backdrop.
    std::optional<QString> image() const { return m_image; }
    void setImage(const std::optional<QString>& name);
    double imageBlur() const { return m_imageBlur; }
    void setImageBlur(double blur);
    double imageVeil() const { return m_imageVeil; }
    void setImageVeil(double veil);
    QString fontID() const { return m_fontID; }
    void setFontID(const QString& id);
    QString working() const { return m_working; }
    void setWorking(const QString& id);
    // Stored; switching it on pulls the shared look at once.
    bool together() const { return m_together; }
    void setTogether(bool on);

    // Published, not stored.
    QImage backdrop() const { return m_backdrop; }
    void setBackdrop(const QImage& image);
    // The local hour lies in 7...19.
    bool daylight() const { return m_daylight; }
    void setDaylight(bool on);
    QList<LMSkinSet> extraSets() const { return m_extraSets; }
    void setExtraSets(const QList<LMSkinSet>& sets);
    QList<LMPreset> presets() const { return m_presets; }
    void setPresets(const QList<LMPreset>& presets);
    std::optional<LMLookChoice> undoChoice() const { return m_undoChoice; }
    void setUndoChoice(const std::optional<LMLookChoice>& choice);
    QList<LMMyLook> mine() const { return m_mine; }
    void setMine(const QList<LMMyLook>& looks);

    std::optional<QString> appName() const { return m_appName; }
    LMLookDefaults defaults() const { return m_defaults; }
    // Runs at the end of every apply() that is not held back.
    void setOnApply(std::function<void()> callback) { m_onApply = std::move(callback); }
    // While true, changes store themselves but apply() does nothing and `changed` waits; setting it
    // back to false announces the held changes.
    bool holding() const { return m_holding; }
    void setHolding(bool on);
    // The shared look file's stamp as last read or written here.
    std::optional<LMFileStamp> lastSeen() const { return m_lastSeen; }

    // Rebuilds the palettes and sets the application's palette from shownTheme(): the kit's light or
    // dark one; for "system" the kit's dark one on a desktop that prefers dark, else the desktop's own.
    void apply();
    // Takes an app's name, presets and default look from LMTokens::apps().
    void configure(const QString& app);
    // An own background decides by its darkness; "auto" follows the daylight.
    QString shownTheme() const;
    std::optional<LMColorScheme> colorScheme() const;
    bool hasPicture() const { return m_image.has_value(); }

    void rebuild();
    void loadBackdrop();
    void tickDaylight();
    static std::pair<LMRGB, LMRGB> rgbPair(const QString& style, double hue);
    static LMRGB hsv(double h, double s, double v);
    // The application palette of the box's light or dark palette.
    static QPalette appPalette(bool dark);

    // Live colours: each follows every later rebuild without being made again. The accent2, fill2,
    // surface, raised and line colours deliberately show the accent, fill and background roles.
    static const LMLiveColor& textColor();
    static const LMLiveColor& dimColor();
    static const LMLiveColor& faintColor();
    static const LMLiveColor& accentColor();
    static const LMLiveColor& accent2Color();
    static const LMLiveColor& fillColor();
    static const LMLiveColor& fill2Color();
    static const LMLiveColor& surfaceColor();
    static const LMLiveColor& raisedColor();
    static const LMLiveColor& lineColor();
    const LMLiveColor& text() const { return textColor(); }
    const LMLiveColor& dim() const { return dimColor(); }
    const LMLiveColor& faint() const { return faintColor(); }
    const LMLiveColor& accent() const { return accentColor(); }
    const LMLiveColor& accent2() const { return accent2Color(); }
    const LMLiveColor& fill() const { return fillColor(); }
    const LMLiveColor& surface() const { return surfaceColor(); }
    const LMLiveColor& raised() const { return raisedColor(); }
    const LMLiveColor& line() const { return lineColor(); }

    // Derived values, computed when read.
    LMPalette palette(bool dark) const;
    double glassOn() const;
    // Top-left to bottom-right over `rect`, in the application's current appearance.
    QLinearGradient gradient(const QRectF& rect) const;
    QLinearGradient vivid(const QRectF& rect) const;
    // The look's accent pair (the own accent when set), or a given style's.
    std::pair<QColor, QColor> pair(const std::optional<QString>& style = std::nullopt) const;
    static std::pair<QColor, QColor> pair(const QString& style, double hue);
    // How much of the picture shows through the glass.
    double backdropOpacity() const;
    double space(double points) const { return points * m_density; }
    double corner(double points) const { return points * m_radiusScale; }
    double size(double points) const;
    double stroke() const { return m_contrast + 1; }
    // The standard design stands for the look's own font; rounded has no system design here and falls
    // back to the standard one.
    QFont font(double size, QFont::Weight weight = QFont::Normal,
               LMFontDesign design = LMFontDesign::standard) const;
    QFont body() const { return font(13); }
    LMFontDesign fontDesign() const;
    LMLiveColor readable(const QColor& colour, double soft) const;
    // The palette a preset would give over the given current values.
    static LMPalette palette(const LMPreset& preset, bool dark, const QString& style, double hue,
                             double glass, double tint, double contrast);

    // Whole-look choices. use() and reset() run as one batch with one apply().
    void use(const LMPreset& preset);
    void reset();
    void markUndo();
    bool canUndo() const;
    // Takes the remembered look back and publishes it.
    void undo();
    bool isDefault() const;
    bool isTuneDefault() const;
    bool isPlusDefault() const;
    // All seventeen settings in one text.
    QString choiceKey() const;
    bool isOn(const LMPreset& preset) const;
    QList<LMSkinSet> sets() const;
    // Both read the stored list again first, so another app's saves are kept.
    void saveMine(const QString& name);
    void removeMine(const QString& name);
    void reloadMine();

    // Sharing through the shared look file.
    void joinEnvironment();
    void pullEnvironment(bool force);
    void publishEnvironment();
    LMLookChoice snapshotChoice() const;
    void use(const LMLookChoice& choice);

signals:
    void changed();
    // The palettes and the application's appearance were just set, ahead of the `changed` that tells
    // of the same change: what keeps widgets' palettes in the look runs here, so that every observer
    // of `changed` reads them current, whichever it heard first.
    void applied();

private:
    // Runs `changes` with apply() held back, then applies once (unless an outer batch holds).
    template <typename Changes> void batch(Changes changes);
    // Stores under prefix + key (none removes it), applies, announces.
    template <typename T> void assign(T& field, const T& value, const char* key);
    void store(const char* key, const QString& value);
    void store(const char* key, double value);
    void store(const char* key, const std::optional<QString>& value);
    bool localDaylight() const;
    // Emits `changed`, or keeps it for the end of the batch.
    void announce();
    // For the "system" theme: whether the desktop asks for dark; from the first call on, a change of
    // the desktop's preference applies the look again.
    bool followDesktop();

    Defaults& m_d;
    const QString m_prefix;
    QString m_style = QStringLiteral("violet");
    double m_hue = 0.72;
    double m_glass = 0;
    double m_tint = 0;
    QString m_theme = QStringLiteral("system");
    double m_textScale = 1;
    double m_contrast = 0;
    double m_radiusScale = 1;
    double m_density = 1;
    std::optional<QString> m_ownAccent, m_ownBg, m_ownInk, m_image;
    double m_imageBlur = 0;
    double m_imageVeil = 0.5;
    QString m_fontID = QStringLiteral("system");
    QString m_working = QStringLiteral("dots");
    QImage m_backdrop;
    bool m_daylight = true;
    bool m_together = true;
    QList<LMSkinSet> m_extraSets;
    std::optional<QString> m_appName;
    QList<LMPreset> m_presets;
    LMLookDefaults m_defaults{QStringLiteral("violet"), 0.72, 0, 0, QStringLiteral("system")};
    std::function<void()> m_onApply;
    bool m_holding = false;
    bool m_heldChange = false;
    bool m_followsDesktop = false;
    std::optional<LMLookChoice> m_undoChoice;
    QList<LMMyLook> m_mine;
    std::optional<LMFileStamp> m_lastSeen;
    std::unique_ptr<ClockTimer> m_watcher;
    std::unique_ptr<LMFolderWatch> m_fileWatch;
};
