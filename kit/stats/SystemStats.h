#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

#include <memory>
#include <optional>

class ClockTimer;

enum class LMStatLevel { good = 0, warn = 1, bad = 2 };

// One snapshot of the statistics file that the monitor app Ostrel writes; the kit only reads it. Every
// field may be absent; times are seconds since 1970.
struct LMSystemStats {
    struct Fan {
        double rpm = 0;
        double min = 0;
        double max = 0;
        bool operator==(const Fan&) const = default;
    };
    struct Proc {
        QString name;
        double cpu = 0;
        quint64 memory = 0;
        bool operator==(const Proc&) const = default;
    };
    // Recent samples in the order they are drawn, left to right; an absent sample is a gap.
    struct Series {
        QVector<std::optional<double>> cpu, temp, fan, mem, swap, gpu;
        bool operator==(const Series&) const = default;
    };

    std::optional<qint64> v;
    std::optional<double> t;
    std::optional<double> interval;
    std::optional<bool> paused;
    std::optional<double> cpu;
    std::optional<QVector<double>> cores;
    std::optional<double> load1;
    std::optional<double> gpu;
    std::optional<double> tempCPU;
    std::optional<double> tempCPUMax;
    std::optional<double> tempGPU;
    std::optional<qint64> thermal;
    std::optional<QVector<Fan>> fans;
    std::optional<quint64> memTotal;
    std::optional<quint64> memUsed;
    std::optional<qint64> memPressure;
    std::optional<quint64> swap;
    std::optional<quint64> diskFree;
    std::optional<double> netIn;
    std::optional<double> netOut;
    std::optional<qint64> battery;
    std::optional<bool> charging;
    std::optional<bool> onAC;
    std::optional<double> powerW;
    std::optional<qint64> claudeBusy;
    std::optional<qint64> claudeTotal;
    std::optional<qint64> emulators;
    std::optional<qint64> simulators;
    std::optional<qint64> builders;
    std::optional<qint64> tessalabPending;
    std::optional<bool> tessalabPaused;
    std::optional<QVector<Proc>> topCPU;
    std::optional<QVector<Proc>> topMemory;
    std::optional<QStringList> alerts;
    std::optional<Series> history;

    bool operator==(const LMSystemStats&) const = default;

    // Paths::applicationSupport() + "/Ostrel/stats.json", worked out once.
    static QString fileURL();
    // The file at `path` decoded; none when it is missing, not a regular file, over 4 MiB, or does not
    // decode. Never blocks on what is not a regular file.
    static std::optional<LMSystemStats> read(const QString& path);
    // `read`, also telling whether anything was at the path.
    static struct LMStatsReading reading(const QString& path);
    // The strict decoder: a wrong type or range anywhere fails the whole text, except inside `history`.
    static std::optional<LMSystemStats> decode(const QByteArray& utf8);
    // Only the fields held; `Fan` and `Proc` with all three keys, `Series` with all six arrays.
    QByteArray encode() const;

    // Younger than 20 s, or than 3 × interval + 5 s when the monitor app gives its interval.
    bool isFresh(const QDateTime& now) const;

    std::optional<double> swapGB() const;
    std::optional<double> memPercent() const;
    std::optional<double> hottest() const;
    // The first of the fans with the highest speed.
    std::optional<Fan> fastestFan() const;
    // Emulators, simulators and builds running; absent counts 0, the sum saturates.
    qint64 studioCount() const;
    // The highest level of processor, temperature, swap, memory pressure, fan, battery and thermal state.
    LMStatLevel worst() const;
};

// What one reading of the statistics file found: the record, if any, and whether anything was at the
// path (a file caught half-written is there, but gives no record).
struct LMStatsReading {
    std::optional<LMSystemStats> stats;
    bool present = false;
};

// ---- Levels, texts and formats ----

namespace LMStatColor {
QColor good();
QColor warn();
QColor bad();
// No data, or the monitor app not running.
QColor idle();
} // namespace LMStatColor

QColor lmStatLevelColor(LMStatLevel level);
// 0, 1 and 2 only.
std::optional<LMStatLevel> lmStatLevel(int rawValue);

namespace LMStatThresholds {
inline constexpr double cpuWarn = 80;
inline constexpr double cpuBad = 95;
inline constexpr double tempWarn = 70;
inline constexpr double tempBad = 90;
inline constexpr double swapWarnGB = 4;
inline constexpr double swapBadGB = 16;
inline constexpr double fanWarn = 60;
inline constexpr double fanBad = 90;
inline constexpr qint64 batteryLow = 20;

// An absent input is good; every bound includes equality.
LMStatLevel cpu(std::optional<double> percent);
LMStatLevel temp(std::optional<double> celsius);
LMStatLevel swap(std::optional<double> gib);
LMStatLevel fan(std::optional<double> percentOfMax);
LMStatLevel pressure(std::optional<qint64> level);
// Judged only on battery power (onAC present and false).
LMStatLevel battery(std::optional<qint64> percent, std::optional<bool> onAC);
LMStatLevel thermal(qint64 state);
} // namespace LMStatThresholds

enum class LMStatItem { cpu, temp, fan, memory, swap, net, battery, gpu, studio };

namespace LMStatItems {
const QVector<LMStatItem>& allCases();
// cpu, temp, memory, swap.
const QVector<LMStatItem>& defaults();
QString id(LMStatItem item);
std::optional<LMStatItem> fromId(const QString& id);
// The symbol's name in the platform's symbol set.
QString symbol(LMStatItem item);
QString title(LMStatItem item);
} // namespace LMStatItems

// The statistics' own texts, Russian and English, with a language of their own.
namespace LMStatStrings {
// "ru" or "en": at first by the preferred languages, as the kit's own rule; an app may set it.
QString language();
void setLanguage(const QString& language);
// The text in the current language, else in Russian, else the key.
QString t(const QString& key);
// At most `digits` fraction digits, grouped, half to even, in the form of the current language.
QString num(double value, int digits);
} // namespace LMStatStrings

namespace LMStatFormat {
// Sizes in steps of 1024 up to ТБ; rates in steps of 1000 up to ГБ/с.
QString gb(quint64 bytes);
QString rate(double perSecond);
// The short value text; none where the record lacks what it shows.
std::optional<QString> value(LMStatItem item, const LMSystemStats& stats);
LMStatLevel level(LMStatItem item, const LMSystemStats& stats);
// One sentence that explains the figure.
QString explain(LMStatItem item, const LMSystemStats& stats);
// Rounded half away from zero, held within 64 bits (NaN as 0): whole numbers never overflow.
qint64 rounded(double value);
qint64 truncated(double value);
} // namespace LMStatFormat

// ---- The reader ----

// Rereads the statistics file every 5 s while some view counts itself in, and keeps the person's chosen
// items in the suite defaults "app.delmar.lumora" under "stats.items". Lives on the main thread.
class LMSystemStatsReader final : public QObject {
    Q_OBJECT

public:
    // Reads `path`'s items and the file once.
    explicit LMSystemStatsReader(QString path, QObject* parent = nullptr);
    ~LMSystemStatsReader() override;

    // The reader of LMSystemStats::fileURL(), made on first use.
    static LMSystemStatsReader& shared();
    static constexpr const char* monitorBundle = "app.delmar.ostrel";

    const std::optional<LMSystemStats>& stats() const { return m_stats; }
    bool fresh() const { return m_fresh; }
    const QVector<LMStatItem>& items() const { return m_items; }
    void setItems(const QVector<LMStatItem>& items);
    int users() const { return m_users; }
    bool watching() const { return m_timer != nullptr; }

    void reload();
    void retain();
    void release();
    // Shows or hides one item; the last one shown stays.
    void toggle(LMStatItem item);
    // Forces `fresh`; none returns to the file's own freshness.
    void pretendFresh(std::optional<bool> fresh);

    // The monitor app's bundle: the "*.app" in ~/Applications, then the system's applications folder,
    // whose Info.plist names `monitorBundle`.
    static std::optional<QString> monitorPath();
    static bool monitorInstalled();
    // Launches the monitor app; nothing when it is not installed.
    static void openMonitor();

signals:
    void statsChanged();
    void freshChanged();
    void itemsChanged();

private:
    void saveItems();

    std::optional<LMSystemStats> m_stats;
    bool m_fresh = false;
    QVector<LMStatItem> m_items;
    std::unique_ptr<ClockTimer> m_timer;
    int m_users = 0;
    const QString m_path;
    std::optional<bool> m_pretend;
};
