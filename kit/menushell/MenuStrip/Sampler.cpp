/*
 * Reads processor, memory, disk, network and battery figures from the files under m_root and from
 * statvfs, and gathers them in one LMSensorSample. A figure that cannot be read stays empty and
 * does not affect the others. Processor load and network rates are differences between two calls,
 * so the sampler keeps the last counters and the first call yields neither. Disk figures pass
 * through LMDiskCache, which repeats its query on a single worker thread and shares the result
 * under m_lock. The parse functions take text only and keep no state.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>

#include <charconv>
#include <cmath>

#include <sys/statvfs.h>

namespace {

// The first `cap` bytes of a file; pseudo-files report no size, so read until the end.
std::optional<QByteArray> readSmall(const QString& path, qint64 cap = 1 << 20) {
    FileContents file = readRegularFileStart(path, cap);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return std::move(file.data);
}

std::optional<quint64> number(QByteArrayView word) {
    quint64 v = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, v);
    // The whole word must be a number that fits: "", "-1", "12kB" and an overflowing value all
    // fail.
    if (ec != std::errc() || ptr != end || word.isEmpty()) return std::nullopt;
    return v;
}

std::optional<quint64> add(quint64 a, quint64 b) {
    quint64 r = 0;
    // A sum past 64 bits gives no value instead of a small wrapped one.
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// The views point into `line`, so its bytes must outlive the result. Runs of blanks produce no
// empty words.
QList<QByteArrayView> words(QByteArrayView line) {
    QList<QByteArrayView> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > from) out.append(line.sliced(from, i - from));
    }
    return out;
}

} // namespace

// The path is captured by value, because the query runs later and on another thread.
LMDiskCache::LMDiskCache(QString path)
    : m_query([path] { return volume(path); }) {
    m_worker.setMaxThreadCount(1);
}

LMDiskCache::~LMDiskCache() {
    // A running job writes to the members of this object, so they may not go away before it ends.
    m_worker.waitForDone();
}

void LMDiskCache::setQuery(Query query) {
    std::lock_guard guard(m_lock);
    m_query = std::move(query);
}

void LMDiskCache::refreshIfStale(double maxAge) {
    Query query;
    {
        std::lock_guard guard(m_lock);
        // No stamp yet stands for the distant past.
        const bool stale =
            !m_stamp.isValid() || double(m_stamp.msecsTo(Clock::shared().now())) / 1000 >= maxAge;
        // At most one query is under way. An age equal to maxAge already counts as stale.
        if (m_busy || !stale) return;
        m_busy = true;
        // Copied under the lock and run without it, so a slow file system does not hold up
        // cached() and setQuery() does not disturb a running query.
        query = m_query;
    }
    m_worker.start([this, query] {
        const std::optional<std::pair<quint64, quint64>> figures = query ? query() : std::nullopt;
        std::lock_guard guard(m_lock);
        m_busy = false;
        // Stamped after a failure too: the next try waits for maxAge again, and the last good
        // figures stay in place meanwhile.
        m_stamp = Clock::shared().now();
        if (figures && figures->first >= 1) {
            // The query answers total and available, while Figures holds used and total. Capping
            // available at the total keeps the subtraction from wrapping below zero.
            const quint64 total = figures->first, available = std::min(figures->second, total);
            m_cached = Figures{total - available, total};
        }
    });
}

std::optional<LMDiskCache::Figures> LMDiskCache::cached() const {
    std::lock_guard guard(m_lock);
    return m_cached;
}

QDateTime LMDiskCache::stamp() const {
    std::lock_guard guard(m_lock);
    return m_stamp;
}

bool LMDiskCache::busy() const {
    std::lock_guard guard(m_lock);
    return m_busy;
}

void LMDiskCache::wait() {
    m_worker.waitForDone();
}

std::optional<std::pair<quint64, quint64>> LMDiskCache::volume(const QString& path) {
    struct statvfs st {};
    // File systems without storage of their own, such as proc, report zero blocks.
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0 || st.f_blocks == 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const quint64 unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    quint64 total = 0, free = 0;
    if (__builtin_mul_overflow(quint64(st.f_blocks), unit, &total)) return std::nullopt;
    // f_bavail is what an ordinary user may still fill, so blocks reserved for root end up in the
    // used part.
    if (__builtin_mul_overflow(quint64(st.f_bavail), unit, &free)) return std::nullopt;
    return std::pair{total, free};
}

LMSensorSampler::LMSensorSampler()
    : m_diskCache(std::make_unique<LMDiskCache>()) {}

void LMSensorSampler::setRoot(const QString& root) {
    m_root = root;
    // The old cache's destructor waits for its running query; figures of the former root go away
    // with it.
    m_diskCache = std::make_unique<LMDiskCache>(root);
}

LMSensorSample LMSensorSampler::sample(double now) {
    LMSensorSample s;
    s.cpu = cpu();
    const Memory m = memory();
    s.memUsed = m.used;
    s.memTotal = m.total;
    const auto [du, dt] = disk();
    s.diskUsed = du;
    s.diskTotal = dt;
    const Rates r = net(now);
    s.netIn = r.in;
    s.netOut = r.out;
    const Battery b = battery();
    s.battery = b.level;
    s.charging = b.charging;
    return s;
}

std::optional<LMSensorSampler::Ticks> LMSensorSampler::parseStat(const QByteArray& text) {
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArrayView> w = words(line);
        // Compares the whole word, so the sum line is taken and "cpu0" and the like are not.
        if (w.isEmpty() || w[0] != "cpu") continue;
        // user nice system idle iowait irq softirq steal
        if (w.size() < 9) return std::nullopt;
        quint64 v[8];
        for (int i = 0; i < 8; ++i) {
            const std::optional<quint64> n = number(w[i + 1]);
            if (!n) return std::nullopt;
            v[i] = *n;
        }
        // Busy time leaves out idle and iowait, which together make the idle part. Once a sum
        // overflows, `busy` stays empty for the rest of the loop.
        std::optional<quint64> busy = v[0];
        for (const int i : {1, 2, 5, 6, 7})
            if (busy) busy = add(*busy, v[i]);
        const std::optional<quint64> idle = add(v[3], v[4]);
        if (!busy || !idle) return std::nullopt;
        const std::optional<quint64> total = add(*busy, *idle);
        if (!total) return std::nullopt;
        return Ticks{*busy, *total};
    }
    return std::nullopt;
}

std::optional<double> LMSensorSampler::cpu() {
    const std::optional<QByteArray> text = readSmall(m_root + QStringLiteral("/proc/stat"));
    const std::optional<Ticks> ticks = text ? parseStat(*text) : std::nullopt;
    if (!ticks) return std::nullopt;
    std::optional<double> load;
    // A total or busy count that went back (hot-plug, a reset) gives no value rather than a huge one.
    if (m_lastCPU && m_lastCPU->total < ticks->total && m_lastCPU->busy <= ticks->busy) {
        // Going from 100 busy of 1000 to 150 of 1200 is 50 of 200 ticks, a load of 25 percent.
        const quint64 busy = ticks->busy - m_lastCPU->busy, total = ticks->total - m_lastCPU->total;
        if (busy <= total) load = double(busy) / double(total) * 100;
    }
    // Stored even when no load came out, so the next call compares with fresh counts. After a
    // failed read the old counts stay, and the next load covers the longer span.
    m_lastCPU = ticks;
    return load;
}

LMSensorSampler::Memory LMSensorSampler::parseMeminfo(const QByteArray& text) {
    std::optional<quint64> total, available;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArrayView> w = words(line);
        if (w.size() < 2) continue;
        std::optional<quint64>* into = w[0] == "MemTotal:"       ? &total
                                       : w[0] == "MemAvailable:" ? &available
                                                                 : nullptr;
        // The first value that parses wins; lines with other names are skipped.
        if (!into || into->has_value()) continue;
        const std::optional<quint64> kb = number(w[1]);
        quint64 bytes = 0;
        // The figures are in units of 1024 bytes although the file says kB. Another unit or an
        // overflow leaves the field empty.
        if (!kb || (w.size() > 2 && w[2] != "kB") || __builtin_mul_overflow(*kb, quint64(1024), &bytes))
            continue;
        *into = bytes;
    }
    Memory m;
    m.total = total;
    // A total of 8000 kB with 6000 available gives 2000 kB, or 2,048,000 bytes, in use. Without
    // the available figure the total is still returned, but no use.
    if (total && available) m.used = *total - std::min(*available, *total);
    return m;
}

LMSensorSampler::Memory LMSensorSampler::memory() {
    const std::optional<QByteArray> text = readSmall(m_root + QStringLiteral("/proc/meminfo"));
    return text ? parseMeminfo(*text) : Memory{};
}

std::pair<std::optional<quint64>, std::optional<quint64>> LMSensorSampler::disk() {
    // The figure of the last refresh; the one asked for now shows at the next call.
    const std::optional<LMDiskCache::Figures> copy = m_diskCache->cached();
    // Asked for after the copy is taken and not waited for, so this call does not block on the
    // worker.
    m_diskCache->refreshIfStale(60);
    if (copy && copy->second != 0) return {copy->first, copy->second};
    // Nothing is cached yet, as on the first call, so the volume is queried right here on the
    // caller's thread.
    const std::optional<std::pair<quint64, quint64>> v = LMDiskCache::volume(m_root);
    if (!v) return {};
    const auto [total, free] = *v;
    return {total - std::min(free, total), total};
}

// Goes by the start of the name: "enp3s0", "eth0", "wlan0" and "wwan0" count, while "lo",
// "docker0" and "br0" do not.
bool LMSensorSampler::countedInterface(const QString& name) {
    // Bridges are left out: their traffic also crosses a counted interface.
    for (const char* prefix : {"en", "eth", "wl", "ww"})
        if (name.startsWith(QLatin1String(prefix))) return true;
    return false;
}

std::optional<std::pair<quint64, quint64>> LMSensorSampler::parseNetDev(const QByteArray& text) {
    quint64 in = 0, out = 0;
    bool any = false;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The two heading lines of the file have no colon.
        if (colon < 0) continue;
        const QString name = QString::fromUtf8(line.first(colon)).trimmed();
        if (name.isEmpty() || name.contains(QLatin1Char('|'))) continue;
        // A view of the line: the words must not point into a temporary copy.
        const QList<QByteArrayView> w = words(QByteArrayView(line).sliced(colon + 1));
        // Eight receive counters come before eight send counters, so words 0 and 8 are the bytes
        // in and out.
        if (w.size() < 16) continue;
        const std::optional<quint64> rx = number(w[0]), tx = number(w[8]);
        if (!rx || !tx) continue;
        // Set before the name is checked: a machine with only a loopback interface gives sums of
        // zero, not a missing figure.
        any = true;
        if (!countedInterface(name)) continue;
        const std::optional<quint64> i = add(in, *rx), o = add(out, *tx);
        if (!i || !o) return std::nullopt;
        in = *i;
        out = *o;
    }
    if (!any) return std::nullopt;
    return std::pair{in, out};
}

LMSensorSampler::Rates LMSensorSampler::net(double now) {
    const std::optional<QByteArray> text = readSmall(m_root + QStringLiteral("/proc/net/dev"));
    const std::optional<std::pair<quint64, quint64>> sums = text ? parseNetDev(*text) : std::nullopt;
    if (!sums) return {};
    Rates r;
    // When an interface goes away the sums can drop, and two calls may carry the same time.
    // Neither gives a rate, but the new counters still become the base for the next call.
    if (m_lastNet && m_lastNet->t < now && sums->first >= m_lastNet->inB && sums->second >= m_lastNet->outB) {
        const double dt = now - m_lastNet->t;
        // Growth from 1,000,000 to 3,000,000 bytes while `now` moves by 2 is a rate of 1,000,000.
        r.in = double(sums->first - m_lastNet->inB) / dt;
        r.out = double(sums->second - m_lastNet->outB) / dt;
    }
    m_lastNet = NetCounters{sums->first, sums->second, now};
    return r;
}

LMSensorSampler::Battery LMSensorSampler::battery() {
    const QString base = m_root + QStringLiteral("/sys/class/power_supply");
    // Gives a small file's text without its closing newline, or nothing if it cannot be read.
    const auto line = [](const QString& path) -> std::optional<QString> {
        const std::optional<QByteArray> text = readSmall(path, 256);
        if (!text) return std::nullopt;
        return QString::fromUtf8(*text).trimmed();
    };
    // Sorted by name, and the first usable battery is the answer; several batteries are not added
    // up.
    for (const QString& name :
         QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString dir = base + QLatin1Char('/') + name + QLatin1Char('/');
        // A missing file compares unequal, so an entry without a type is skipped, while below a
        // missing scope lets it through.
        if (line(dir + QStringLiteral("type")) != QStringLiteral("Battery")) continue;
        // A mouse's or headset's battery is not the machine's.
        if (line(dir + QStringLiteral("scope")) == QStringLiteral("Device")) continue;
        const std::optional<QString> capacity = line(dir + QStringLiteral("capacity"));
        bool ok = false;
        const int level = capacity ? capacity->toInt(&ok) : 0;
        // A charge that is missing, not a number or outside 0 to 100 passes the turn to the next
        // supply.
        if (!ok || level < 0 || level > 100) continue;
        Battery b;
        b.level = level;
        // Only the exact word counts: "Full" and "Not charging" both give false.
        if (const std::optional<QString> status = line(dir + QStringLiteral("status")))
            b.charging = *status == QStringLiteral("Charging");
        return b;
    }
    return {};
}
