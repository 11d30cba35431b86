#pragma once

#include "kit/glass/GlassPalette.h"
#include "kit/glass/GlassZone.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class Defaults;
class QWidget;

// The glass style's one settings object: the person's choices (theme, design, preset, own accent and
// its hue), kept in the user defaults under the host's key prefix, and the values surfaces draw with.
class GlassLook final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(int design READ design WRITE setDesign NOTIFY designChanged)
    Q_PROPERTY(QString preset READ preset WRITE setPreset NOTIFY presetChanged)
    Q_PROPERTY(bool customAccent READ customAccent WRITE setCustomAccent NOTIFY customAccentChanged)
    Q_PROPERTY(double hue READ hue WRITE setHue NOTIFY hueChanged)

public:
    struct Preset {
        QString id;
        QString name;
        // Percent per zone; a missing zone has none.
        std::map<GlassZone, double> glass;
        // Veil strength and direction: positive is warm, negative cool.
        double tone = 0;
        // None means the module's fixed accent.
        std::optional<double> hue;
        double sat = 0.7;
    };
    using WindowProvider = std::function<QWidget*()>;

    // The one instance, made on first use from the standard defaults.
    static GlassLook& shared();

    // Read once, when `shared()` is first made: a host sets it before anything touches the look.
    static QString keyPrefix();
    static void setKeyPrefix(const QString& prefix);

    // Names take the module's language when the list is first used.
    static const QList<Preset>& presets();
    static const std::map<GlassZone, double>& glassDefault();
    // The first preset with `id`, else the first preset.
    static const Preset& preset(const QString& id);
    static QColor accent(const Preset& preset);
    static QColor veil(const Preset& preset);

    QString prefix() const { return m_prefix; }
    WindowProvider window() const { return m_window; }
    void setWindow(WindowProvider provider) { m_window = std::move(provider); }
    bool persist() const { return m_persist; }
    void setPersist(bool persist) { m_persist = persist; }

    QString theme() const { return m_theme; }
    int design() const { return m_design; }
    QString preset() const { return m_preset; }
    bool customAccent() const { return m_customAccent; }
    double hue() const { return m_hue; }
    // Every assignment, also of the same value, is stored (while `persist`) and announced;
    // theme, design and preset also apply the look again.
    void setTheme(const QString& theme);
    void setDesign(int design);
    void setPreset(const QString& preset);
    void setCustomAccent(bool on);
    void setHue(double hue);

    const Preset& current() const { return preset(m_preset); }
    // The glass fraction (0 to 1) of `zone`; none while the desktop asks for less transparency.
    double glass(GlassZone zone) const;
    QColor accent() const;
    QColor veil() const { return veil(current()); }
    QColor stroke(ColorScheme scheme) const;
    bool isDefault() const;

    // Back to the defaults; the hue is kept.
    void reset();
    // Applies the theme to the application's palette and the window's glass to its background.
    void apply();
    // The application palette of the theme, its selection in the accent; again at each change of the
    // desktop's scheme.
    void applyPalette();

signals:
    void themeChanged();
    void designChanged();
    void presetChanged();
    void customAccentChanged();
    void hueChanged();
    // After any of the above.
    void changed();

private:
    friend class TestGlassLook;
    GlassLook(QString prefix, Defaults& defaults);

    const QString m_prefix;
    WindowProvider m_window;
    Defaults& m_d;
    bool m_persist = true;
    QString m_theme;
    int m_design = 1;
    QString m_preset;
    bool m_customAccent = false;
    double m_hue = 222;
    // The application's palette as the rest of the program last laid it: what "system" shows.
    std::optional<QPalette> m_beneath;
    // The palette this look laid last.
    std::optional<QPalette> m_laid;
    bool m_followsDesktop = false;
};
