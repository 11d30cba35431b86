#pragma once

#include "kit/menushell/MenuStrip.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class LMStripRestart;
class QMenu;
class QProcessEnvironment;

namespace Notices {
class Watch;
}

// The strip's pictures. Sizes are in points; a picture drawn at `scale` has that many device pixels per
// point. The tray's y axis runs downwards, so "from the bottom" below is measured up from the lower edge.
namespace LMStripImages {

inline constexpr double moduleHeight = 16;
inline constexpr double sensorHeight = 18;

// Proportional system fonts: their digits already share one width.
QFont textFont();  // 11 pt medium
QFont smallFont(); // 8.5 pt semibold
QFont plusFont();  // 10 pt semibold

// A reading's cell: the wider of its two texts, rounded up, plus the glyph's 22 points.
double width(const LMSensorReading& reading);

// One module slot: the symbol ("app.fill" for an unknown one) in the left 16 points, the dot in the
// bottom-right corner.
QImage logo(const QString& symbol, const QString& dot, const QColor& ink, double scale = 1);
// The overflow slot's "+N".
QImage plus(int count, const QColor& ink, double scale = 1);
// One sensor cell: glyph, a dot unless green, and one line of text or two stacked ones.
QImage sensor(const LMSensorReading& reading, const QColor& ink, double scale = 1);

} // namespace LMStripImages

// One tray item of the strip: a module slot or a sensor cell.
class LMStripTrayItem {
public:
    virtual ~LMStripTrayItem() = default;
    virtual void setPicture(const QIcon& icon, const QSizeF& size) = 0;
    virtual void setToolTip(const QString& tip) = 0;

    // Set by the strip: what a click on the item does.
    std::function<void()> clicked;
};

// The hub app's strip: the modules one-icon mode hides from the tray, and the system's sensors. A tray
// fits each item into a square, so every module slot (its logo, or the "+N" of the overflow) and every
// sensor cell is a tray item of its own, left to right as a single strip would draw them.
class LMMenuStrip final {
public:
    // Makes a tray item; `group` is "app.delmar.os.strip.modules" or "app.delmar.os.strip.sensors".
    using TrayFactory = std::function<std::unique_ptr<LMStripTrayItem>(const QString& group)>;

    static inline const QString modulesName = QStringLiteral("app.delmar.os.strip.modules");
    static inline const QString sensorsName = QStringLiteral("app.delmar.os.strip.sensors");

    // Starts the strip once per process when this is the hub app and LM_STRIP is not "0".
    static bool startIfHost(const std::optional<QString>& bundle);
    static bool startIfHost(const std::optional<QString>& bundle, const QProcessEnvironment& env,
                            TrayFactory factory);
    // None until the strip started.
    static LMMenuStrip* shared();

    // Real tray items unless a factory is given.
    explicit LMMenuStrip(TrayFactory factory = {});
    ~LMMenuStrip();
    LMMenuStrip(const LMMenuStrip&) = delete;
    LMMenuStrip& operator=(const LMMenuStrip&) = delete;

    // Hears the hub's notices, draws, and starts the sensor timer (every 5 s, once more after 1 s).
    void start();
    void reload();
    void tickSensors();
    // One reload 0.7 s after the first of a burst of changes.
    void changed();

    const QList<LMStripEntry>& entries() const { return m_entries; }
    const QList<LMSensorReading>& readings() const { return m_readings; }
    const QStringList& sensorIds() const { return m_sensorIds; }
    const LMMenuBarSettings& settings() const { return m_settings; }
    LMSensorSampler& sampler() { return m_sampler; }
    int reloads() const { return m_reloadCount; }

    // The tray items as made, left to right.
    const std::vector<std::unique_ptr<LMStripTrayItem>>& moduleItems() const { return m_moduleItems; }
    const std::vector<std::unique_ptr<LMStripTrayItem>>& sensorItems() const { return m_sensorItems; }
    QString modulesToolTip() const;
    QString sensorsToolTip() const;

    // The menus a click on a module slot or a sensor cell opens.
    LMStripMenus::Menu modulesMenu(int slot) const;
    LMStripMenus::Menu sensorsMenu() const;
    // Does what a menu item chose.
    void perform(LMStripMenuItem::Action action, const QString& arg);
    // The menu last opened, while it is open.
    QMenu* openMenu() const;

    // What the strip's actions start; tests point them at fixtures.
    QStringList appFolders = LMStripLaunch::folders();
    QString searchPath{};

private:
    void drawModules();
    void drawSensors();
    std::unique_ptr<LMStripTrayItem> makeItem(const QString& name, double position);
    void popUp(const LMStripMenus::Menu& menu);
    bool launchable(const LMStripEntry& entry) const;
    void save(const LMMenuBarSettings& settings);
    QList<qint32> livePids() const;

    TrayFactory m_factory;
    std::vector<std::unique_ptr<LMStripTrayItem>> m_moduleItems;
    std::vector<std::unique_ptr<LMStripTrayItem>> m_sensorItems;
    LMSensorSampler m_sampler;
    QList<LMStripEntry> m_entries;
    // (shown, more) of the drawn modules.
    std::pair<int, int> m_split{0, 0};
    QList<LMSensorReading> m_readings;
    std::unique_ptr<ClockTimer> m_sensorsTimer;
    std::unique_ptr<ClockTimer> m_firstTick;
    LMStripReloads m_reloads;
    LMMenuBarSettings m_settings;
    QStringList m_sensorIds = LMStrip::allSensors;

    // The icon records' processes at the last reload; a tick that finds one started or ended reloads.
    QList<LMMenuBarIconRecord> m_records;
    QList<qint32> m_live;
    int m_reloadCount = 0;
    std::vector<std::unique_ptr<Notices::Watch>> m_watches;
    std::unique_ptr<QMenu> m_menu;
    std::vector<std::unique_ptr<LMStripRestart>> m_restarts;
};
