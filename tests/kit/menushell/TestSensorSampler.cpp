/*
 * Tests the readings of processor, memory, network, battery and disk against small text files laid
 * out like /proc and /sys in a temporary folder. Processor share and network rates are differences
 * between two calls, so those tests write counters, call once for a starting point, write higher
 * counters and call again. setRoot() has to come before the first reading, or the real machine
 * would be measured. Disk figures pass through a cache that refreshes in the background, so its
 * tests use a fake clock and call wait() before they compare anything.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/Clock.h"
#include "tests/Restrictions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// A /proc and /sys tree in a temporary folder.
class Fixture {
public:
    Fixture() { QVERIFY(m_dir.isValid()); }
    QString root() const { return m_dir.path(); }
    // Replaces the whole file and creates its folders when needed, which is how a test moves the
    // counters on. The file closes on return, so the text is on disk before the sampler reads it.
    void write(const QString& relative, const QByteArray& text) {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The numbers sit in the user, idle and irq columns and the rest are zero, so busy is user +
    // irq and the total adds idle. The cpu0 and intr lines are there to be ignored.
    void stat(quint64 user, quint64 idle, quint64 irq = 0) {
        write("proc/stat", QStringLiteral("cpu  %1 0 0 %2 0 %3 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 5\n")
                               .arg(user)
                               .arg(idle)
                               .arg(irq)
                               .toLatin1());
    }
    // Same layout as the kernel's: two header lines, then one line per interface with received
    // bytes in the first column and sent bytes in the ninth.
    void netDev(const QList<std::tuple<QString, quint64, quint64>>& interfaces) {
        QByteArray text =
            "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
            "errs drop fifo colls carrier compressed\n";
        for (const auto& [name, rx, tx] : interfaces)
            text += QStringLiteral("%1: %2 1 0 0 0 0 0 0 %3 1 0 0 0 0 0 0\n")
                        .arg(name, 6)
                        .arg(rx)
                        .arg(tx)
                        .toLatin1();
        write("proc/net/dev", text);
    }
    // Without a status or scope no file is written, but one from an earlier call stays in place.
    // battery() therefore deletes the old status itself.
    void supply(const QString& name, const QByteArray& type, const QByteArray& capacity,
                std::optional<QByteArray> status = {}, std::optional<QByteArray> scope = {}) {
        const QString dir = "sys/class/power_supply/" + name + "/";
        write(dir + "type", type + "\n");
        write(dir + "capacity", capacity + "\n");
        if (status) write(dir + "status", *status + "\n");
        if (scope) write(dir + "scope", *scope + "\n");
    }

private:
    // Tests declare the fixture before the sampler, so the folder is removed only after the
    // sampler is gone.
    QTemporaryDir m_dir;
};

} // namespace

class TestSensorSampler : public QObject {
    Q_OBJECT

private slots:
    void cpuComparesWithThePreviousCall() {
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        f.stat(100, 900);
        // The first call has nothing to compare with; it only stores the sums.
        QCOMPARE(s.cpu(), std::nullopt);
        f.stat(120, 960, 5); // busy +25 of total +85
        QCOMPARE(s.cpu(), std::optional<double>(25.0 / 85 * 100));
        // With no ticks passed the share would be 0 / 0, so there is no value.
        QCOMPARE(s.cpu(), std::nullopt); // unchanged total
        f.stat(10, 10);                  // counters went back
        // The total fell from 1085 to 20. No share can be given, but the lower sums are stored and
        // serve the next call: +50 busy of +100 is 50%.
        QCOMPARE(s.cpu(), std::nullopt);
        f.stat(60, 60); // compared with the sums that went back
        QCOMPARE(s.cpu(), std::optional<double>(50.0));
    }

    void unreadableCpuKeepsTheCounters() {
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        f.stat(100, 900);
        QCOMPARE(s.cpu(), std::nullopt);
        f.write("proc/stat", "cpu  x\n");
        QCOMPARE(s.cpu(), std::nullopt);
        // Measured against the reading before the bad one: busy goes from 100 to 150 and the total
        // from 1000 to 1100, which is 50%. The unreadable text must not have replaced those sums.
        f.stat(150, 950);
        QCOMPARE(s.cpu(), std::optional<double>(50.0));
    }

    void parseStat_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("busy"); // -1 for none
        QTest::addColumn<qint64>("total");
        // Powers of two show which fields were added. Busy is 1+2+4+32+64+128 = 231, and the total
        // adds idle 8 and iowait 16 for 255. The last two, guest times, are left out because the
        // kernel already counts them in user and nice.
        QTest::newRow("every busy and idle field")
            << QByteArray("cpu  1 2 4 8 16 32 64 128 256 512\n") << 231LL << 255LL;
        QTest::newRow("cpu0 is not the sum") << QByteArray("cpu0 1 1 1 1 1 1 1 1\n") << -1LL << -1LL;
        QTest::newRow("too few fields") << QByteArray("cpu  1 2 3 4\n") << -1LL << -1LL;
        QTest::newRow("negative") << QByteArray("cpu  -1 2 3 4 5 6 7 8\n") << -1LL << -1LL;
        // The first number is the largest 64-bit value, so adding 1 would wrap round to 0. The
        // line is refused instead.
        QTest::newRow("overflow") << QByteArray("cpu  18446744073709551615 1 0 0 0 0 0 0\n") << -1LL << -1LL;
        QTest::newRow("empty") << QByteArray() << -1LL << -1LL;
    }
    void parseStat() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, busy);
        QFETCH(qint64, total);
        const std::optional<LMSensorSampler::Ticks> t = LMSensorSampler::parseStat(text);
        QCOMPARE(t ? qint64(t->busy) : -1, busy);
        QCOMPARE(t ? qint64(t->total) : -1, total);
    }

    void memory_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("used"); // -1 for none
        QTest::addColumn<qint64>("total");
        // 16000 - 4000 = 12000 kB, times 1024 for bytes. MemFree plays no part.
        QTest::newRow("total less available")
            << QByteArray("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:    4000 kB\n")
            << 12000LL * 1024 << 16000LL * 1024;
        // 10 - 20 in unsigned numbers would give a huge value, so the used amount stops at zero.
        QTest::newRow("available above total")
            << QByteArray("MemTotal: 10 kB\nMemAvailable: 20 kB\n") << 0LL << 10LL * 1024;
        // The two figures are independent: the total is still reported when the used amount cannot
        // be worked out.
        QTest::newRow("no available figure") << QByteArray("MemTotal: 10 kB\n") << -1LL << 10LL * 1024;
        QTest::newRow("garbage") << QByteArray("MemTotal: ten kB\nMemAvailable: 2 kB\n") << -1LL << -1LL;
    }
    void memory() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        Fixture f;
        f.write("proc/meminfo", text);
        LMSensorSampler s;
        s.setRoot(f.root());
        const LMSensorSampler::Memory m = s.memory();
        QCOMPARE(m.used ? qint64(*m.used) : -1, used);
        QCOMPARE(m.total ? qint64(*m.total) : -1, total);
    }

    void countedInterfaces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counted");
        for (const char* n : {"eth0", "enp3s0", "eno1", "wlan0", "wlp2s0", "wwan0"})
            QTest::newRow(n) << n << true;
        // Loopback traffic stays on the machine, and what tunnels, bridges and containers send out
        // also passes through a real interface, so counting these would add the same bytes twice.
        for (const char* n : {"lo", "tun0", "br0", "virbr0", "docker0", "wg0", "veth12"})
            QTest::newRow(n) << n << false;
    }
    void countedInterfaces() {
        QFETCH(QString, name);
        QFETCH(bool, counted);
        QCOMPARE(LMSensorSampler::countedInterface(name), counted);
    }

    void netRates() {
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        f.netDev({{"lo", 5000, 5000}, {"eth0", 1000, 100}, {"wlp2s0", 0, 0}, {"br0", 7, 7}});
        QCOMPARE(s.net(10).in, std::nullopt);
        // Received: 4000 on eth0 and 2000 on wlp2s0 over 2 seconds make 3000 a second. Sent: 200
        // and 100 make 150. The big jumps on lo and br0 would show at once if they were counted.
        f.netDev({{"lo", 900000, 900000}, {"eth0", 5000, 300}, {"wlp2s0", 2000, 100}, {"br0", 9999999, 99}});
        const LMSensorSampler::Rates r = s.net(12);
        QCOMPARE(r.in, std::optional<double>(3000.0));
        QCOMPARE(r.out, std::optional<double>(150.0));
        // The same time again.
        QCOMPARE(s.net(12).in, std::nullopt);
        // An interface gone: the sums went back.
        f.netDev({{"eth0", 5000, 300}});
        const LMSensorSampler::Rates gone = s.net(14);
        // Without wlp2s0 the received sum falls from 7000 to 5000 and the sent sum from 400 to
        // 300, so neither gives a rate.
        QCOMPARE(gone.in, std::nullopt);
        QCOMPARE(gone.out, std::nullopt);
        f.netDev({{"eth0", 6000, 300}});
        // The lower sums were kept as the new starting point: 1000 more bytes in one second.
        QCOMPARE(s.net(15).in, std::optional<double>(1000.0));
    }

    void netWithoutAList() {
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        QCOMPARE(s.net(1).in, std::nullopt);
        f.netDev({{"eth0", 1000, 100}});
        QCOMPARE(s.net(2).in, std::nullopt); // the failed call stored nothing
        f.netDev({{"eth0", 3000, 100}});
        QCOMPARE(s.net(3).in, std::optional<double>(2000.0));
    }

    void battery() {
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        QCOMPARE(s.battery().level, std::nullopt); // no power_supply folder
        f.supply("AC", "Mains", "0");
        f.supply("hidpp_battery_0", "Battery", "90", QByteArray("Discharging"), QByteArray("Device"));
        QCOMPARE(s.battery().level, std::nullopt); // a peripheral's battery only
        // A level that is not a number rules this battery out, and the search goes on to the next
        // one.
        f.supply("BAT0", "Battery", "abc", QByteArray("Charging"));
        QCOMPARE(s.battery().level, std::nullopt);
        f.supply("BAT1", "Battery", "57", QByteArray("Charging"), QByteArray("System"));
        LMSensorSampler::Battery b = s.battery();
        // The scope "System" counts just like a missing one; only "Device" marks a peripheral.
        QCOMPARE(b.level, std::optional<int>(57));
        QCOMPARE(b.charging, std::optional<bool>(true));
        f.supply("BAT0", "Battery", "33");
        QVERIFY(QFile::remove(f.root() + "/sys/class/power_supply/BAT0/status"));
        b = s.battery();
        // Both batteries are readable now, and BAT0 comes before BAT1.
        QCOMPARE(b.level, std::optional<int>(33));
        QCOMPARE(b.charging, std::nullopt); // no status file
        f.write("sys/class/power_supply/BAT0/status", "Full\n");
        // A known status other than charging gives false, which is different from the missing file
        // above.
        QCOMPARE(s.battery().charging, std::optional<bool>(false));
    }

    // Root reads every file whatever its mode; without that power an unreadable file is an absent value.
    void unreadableFiles() {
        Fixture f;
        f.write("proc/meminfo", "MemTotal: 10 kB\nMemAvailable: 5 kB\n");
        f.supply("BAT0", "Battery", "40");
        QFile::setPermissions(f.root() + "/proc/meminfo", QFileDevice::Permissions{});
        QFile::setPermissions(f.root() + "/sys/class/power_supply/BAT0/capacity", QFileDevice::Permissions{});
        LMSensorSampler s;
        s.setRoot(f.root());
        // The object needs a name to last until the end of the test; a temporary would be gone
        // before the two readings.
        WithoutOverride unprivileged;
        QCOMPARE(s.memory().total, std::nullopt);
        QCOMPARE(s.battery().level, std::nullopt);
    }

    void diskCacheTiming() {
        FakeClock clock;
        // The shared clock points to a local object, so it has to be unset before this function
        // ends.
        Clock::setShared(&clock);
        LMDiskCache cache;
        // The query may run on another thread, so the values it shares with the test are atomic.
        // They are destroyed before the cache, which is why every refresh is waited for.
        std::atomic<int> calls = 0;
        std::atomic<bool> fail = false;
        cache.setQuery([&]() -> std::optional<std::pair<quint64, quint64>> {
            ++calls;
            if (fail) return std::nullopt;
            return std::pair<quint64, quint64>{1000, 1500}; // available above the total
        });
        QVERIFY(!cache.stamp().isValid());
        // A cache that was never filled has no valid stamp and counts as stale.
        cache.refreshIfStale(60);
        cache.refreshIfStale(60); // one at a time
        cache.wait();
        QCOMPARE(calls.load(), 1);
        // More available than there is in total gives 0 used, not a wrapped number.
        QCOMPARE(cache.cached(), std::optional<LMDiskCache::Figures>({0, 1000}));
        QCOMPARE(cache.stamp(), clock.now());
        clock.advance(59);
        cache.refreshIfStale(60);
        cache.wait();
        QCOMPARE(calls.load(), 1);
        // 59 seconds was still fresh; at exactly 60 the figures are stale.
        clock.advance(1);
        fail = true;
        cache.refreshIfStale(60);
        cache.wait();
        QCOMPARE(calls.load(), 2);
        // A failed refresh keeps the figures and still moves the stamp.
        QCOMPARE(cache.cached(), std::optional<LMDiskCache::Figures>({0, 1000}));
        // Because the stamp moves on failure too, a failing query is not repeated on every call
        // but waits for the full interval again.
        QCOMPARE(cache.stamp(), clock.now());
        Clock::setShared(nullptr);
    }

    void diskFallsBackToTheVolumeUntilTheFirstRefresh() {
        FakeClock clock;
        Clock::setShared(&clock);
        Fixture f;
        LMSensorSampler s;
        s.setRoot(f.root());
        std::atomic<int> calls = 0;
        s.diskCache().setQuery([&]() -> std::optional<std::pair<quint64, quint64>> {
            ++calls;
            return std::pair<quint64, quint64>{1000, 400};
        });
        const std::optional<std::pair<quint64, quint64>> volume = LMDiskCache::volume(f.root());
        QVERIFY(volume);
        const auto first = s.disk();
        // volume() gives the total first while disk() gives it second. The query has not delivered
        // yet, so this is the real total of the temporary folder's volume.
        QCOMPARE(first.second, std::optional<quint64>(volume->first));
        s.diskCache().wait();
        QCOMPARE(calls.load(), 1);
        const auto second = s.disk();
        // Now the query's figures are used: 1000 - 400 = 600.
        QCOMPARE(second.first, std::optional<quint64>(600));
        QCOMPARE(second.second, std::optional<quint64>(1000));
        s.diskCache().wait();
        // The fake clock has not moved, so the second disk() call found fresh figures and did not
        // query again.
        QCOMPARE(calls.load(), 1);
        QCOMPARE(LMDiskCache::volume(f.root() + "/missing"), std::nullopt);
        Clock::setShared(nullptr);
    }

    void sampleFillsEveryField() {
        Fixture f;
        f.stat(10, 10);
        f.write("proc/meminfo", "MemTotal: 10 kB\nMemAvailable: 5 kB\n");
        f.netDev({{"eth0", 1, 1}});
        f.supply("BAT0", "Battery", "80", QByteArray("Discharging"));
        LMSensorSampler s;
        s.setRoot(f.root());
        // Only sets the starting point for the processor and network figures; its result is not
        // needed.
        s.sample(1);
        f.stat(20, 20);
        f.netDev({{"eth0", 2001, 1}});
        const LMSensorSample got = s.sample(2);
        QCOMPARE(got.cpu, std::optional<double>(50.0));
        QCOMPARE(got.memUsed, std::optional<quint64>(5 * 1024));
        // The size depends on the machine running the tests, so it can only be checked to be above
        // zero.
        QVERIFY(got.diskTotal.value_or(0) > 0);
        QCOMPARE(got.netIn, std::optional<double>(2000.0));
        // Nothing was sent, and that is a measured zero, not a missing value.
        QCOMPARE(got.netOut, std::optional<double>(0.0));
        QCOMPARE(got.battery, std::optional<int>(80));
        QCOMPARE(got.charging, std::optional<bool>(false));
        // Sampling may have started a disk refresh, which has to end before the sampler goes away.
        s.diskCache().wait();
    }
};

QTEST_GUILESS_MAIN(TestSensorSampler)
#include "TestSensorSampler.moc"
