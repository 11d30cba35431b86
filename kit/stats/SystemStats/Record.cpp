/*
 * Reads the monitor's JSON file into an LMSystemStats, writes one back as JSON, and works out
 * figures that combine several fields. reading loads the file and hands the bytes to decode, which
 * walks the object once and lets member send each key to its field. A wrong type or range fails
 * the whole record, so there are no half-read ones; only the history series are forgiving. encode
 * leaves absent fields out, and decode reads them back as absent. The derived figures follow the
 * same idea: an empty optional means unknown, not zero.
 */
#include "kit/stats/SystemStats.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Paths.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The file is a few kilobytes; anything far larger is not the monitor app's.
constexpr qint64 kMaxFile = 4 * 1024 * 1024;

// Reads one finite number. Nothing is returned for another type or for a number such as 1e999, and
// for an ordinary field that rejects the record.
std::optional<double> real(JsonStream& in) {
    const std::optional<QStringView> text = in.number();
    if (!text) return std::nullopt;
    // The reader has checked the JSON number form, which is all ASCII; from_chars reads it exactly and
    // far faster than a locale's reader.
    char buffer[64];
    // Longer numbers are valid JSON but do not fit the buffer, so they take the slower route with
    // the same finiteness check.
    if (text->size() > qsizetype(sizeof buffer)) {
        bool ok = false;
        const double value = text->toDouble(&ok);
        if (!ok || !std::isfinite(value)) return std::nullopt;
        return value;
    }
    for (qsizetype i = 0; i < text->size(); ++i)
        buffer[i] = char(text->at(i).unicode());
    double value = 0;
    // from_chars works on a pointer range, so the buffer needs no closing zero. The end pointer
    // must reach the last character, otherwise only part of the text was read as a number.
    const auto [end, error] = std::from_chars(buffer, buffer + text->size(), value);
    // Beyond a double's range there is no value to keep.
    if (error != std::errc() || end != buffer + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Reads one present value into `field`; false on a wrong type or range.
template <typename T, typename Read> bool into(std::optional<T>& field, Read read) {
    // Read into a temporary first, so a failed read leaves the field as it was.
    std::optional<T> value = read();
    if (!value) return false;
    field = std::move(value);
    return true;
}

// Builds an array where one bad element fails the whole list. An empty array is a valid empty
// list, which differs from an absent field.
template <typename T, typename Element> std::optional<QVector<T>> list(JsonStream& in, Element element) {
    QVector<T> out;
    const bool ok = in.array([&] {
        std::optional<T> value = element();
        if (!value) return false;
        out.append(std::move(*value));
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

// All three numbers are required. Unknown keys are skipped, and of a repeated key the last value
// counts. A null is not a number here, so it fails the fan and with it the record.
std::optional<LMSystemStats::Fan> fan(JsonStream& in) {
    std::optional<double> rpm, min, max;
    const bool ok = in.object([&](QStringView key) {
        if (key == u"rpm") return into(rpm, [&] { return real(in); });
        if (key == u"min") return into(min, [&] { return real(in); });
        if (key == u"max") return into(max, [&] { return real(in); });
        return in.skip();
    });
    if (!ok || !rpm || !min || !max) return std::nullopt;
    return LMSystemStats::Fan{*rpm, *min, *max};
}

// One program in a top list; name, load and memory must all be there.
std::optional<LMSystemStats::Proc> proc(JsonStream& in) {
    std::optional<QString> name;
    std::optional<double> cpu;
    std::optional<quint64> memory;
    const bool ok = in.object([&](QStringView key) {
        if (key == u"name")
            return into(name, [&] {
                // A QStringView does not own its characters, so the name is copied out at once.
                const std::optional<QStringView> s = in.string();
                return s ? std::optional<QString>(s->toString()) : std::nullopt;
            });
        if (key == u"cpu") return into(cpu, [&] { return real(in); });
        if (key == u"memory") return into(memory, [&] { return in.unsignedInteger(); });
        return in.skip();
    });
    if (!ok || !name || !cpu || !memory) return std::nullopt;
    return LMSystemStats::Proc{*name, *cpu, *memory};
}

// Forgiving: anything but an array of numbers and nulls is an empty series. False only for broken JSON.
bool samples(JsonStream& in, QVector<std::optional<double>>& out) {
    out.clear();
    if (in.null()) return true;
    // Once an element turns out wrong this goes false, and the rest of the array is stepped over
    // without being read as numbers. [41, null, 43] gives three samples with a gap in the middle;
    // [41, "x", 43] gives an empty series.
    bool usable = true;
    const auto element = [&] {
        // A null stays in the series as an empty sample, so later samples keep their position.
        if (in.null()) {
            out.append(std::nullopt);
            return true;
        }
        if (usable) {
            if (const std::optional<double> value = real(in)) {
                out.append(*value);
                return true;
            }
            usable = false;
        }
        return in.skip();
    };
    if (!in.array(element)) {
        // Not an array at all: passed over whole.
        usable = false;
        if (!in.skip()) return false;
    }
    // Drops what was collected before the bad element, so a series is either complete or empty.
    if (!usable) out.clear();
    return true;
}

// The stored curves. A series missing from the object stays empty, and only a failure reported by
// samples or skip rejects the whole history.
std::optional<LMSystemStats::Series> series(JsonStream& in) {
    LMSystemStats::Series s;
    const bool ok = in.object([&](QStringView key) {
        if (key == u"cpu") return samples(in, s.cpu);
        if (key == u"temp") return samples(in, s.temp);
        if (key == u"fan") return samples(in, s.fan);
        if (key == u"mem") return samples(in, s.mem);
        if (key == u"swap") return samples(in, s.swap);
        if (key == u"gpu") return samples(in, s.gpu);
        return in.skip();
    });
    if (!ok) return std::nullopt;
    return s;
}

// Copies the string, because the view it comes from does not own its characters.
std::optional<QString> text(JsonStream& in) {
    const std::optional<QStringView> s = in.string();
    return s ? std::optional<QString>(s->toString()) : std::nullopt;
}

// Reads the value that belongs to one key into the record. Returning false ends the walk and makes
// decode reject the document. Each branch has to consume its value, or the next key would be read
// from the wrong place.
bool member(JsonStream& in, QStringView key, LMSystemStats& r) {
    // A null is an absent field, whatever its type; it also clears an earlier duplicate.
    const auto field = [&](auto& slot, auto read) {
        if (in.null()) {
            slot.reset();
            return true;
        }
        return into(slot, read);
    };
    const auto i64 = [&] { return in.integer(); };
    const auto u64 = [&] { return in.unsignedInteger(); };
    const auto dbl = [&] { return real(in); };
    const auto flag = [&] { return in.boolean(); };
    if (key == u"v") return field(r.v, i64);
    if (key == u"t") return field(r.t, dbl);
    if (key == u"interval") return field(r.interval, dbl);
    if (key == u"paused") return field(r.paused, flag);
    if (key == u"cpu") return field(r.cpu, dbl);
    // Unlike the history series, a null among the cores fails the read, since list passes each
    // element to real.
    if (key == u"cores") return field(r.cores, [&] { return list<double>(in, dbl); });
    if (key == u"load1") return field(r.load1, dbl);
    if (key == u"gpu") return field(r.gpu, dbl);
    if (key == u"tempCPU") return field(r.tempCPU, dbl);
    if (key == u"tempCPUMax") return field(r.tempCPUMax, dbl);
    if (key == u"tempGPU") return field(r.tempGPU, dbl);
    if (key == u"thermal") return field(r.thermal, i64);
    if (key == u"fans")
        return field(r.fans, [&] { return list<LMSystemStats::Fan>(in, [&] { return fan(in); }); });
    if (key == u"memTotal") return field(r.memTotal, u64);
    if (key == u"memUsed") return field(r.memUsed, u64);
    if (key == u"memPressure") return field(r.memPressure, i64);
    if (key == u"swap") return field(r.swap, u64);
    if (key == u"diskFree") return field(r.diskFree, u64);
    if (key == u"netIn") return field(r.netIn, dbl);
    if (key == u"netOut") return field(r.netOut, dbl);
    if (key == u"battery") return field(r.battery, i64);
    if (key == u"charging") return field(r.charging, flag);
    if (key == u"onAC") return field(r.onAC, flag);
    if (key == u"powerW") return field(r.powerW, dbl);
    if (key == u"claudeBusy") return field(r.claudeBusy, i64);
    if (key == u"claudeTotal") return field(r.claudeTotal, i64);
    if (key == u"emulators") return field(r.emulators, i64);
    if (key == u"simulators") return field(r.simulators, i64);
    if (key == u"builders") return field(r.builders, i64);
    if (key == u"tessalabPending") return field(r.tessalabPending, i64);
    if (key == u"tessalabPaused") return field(r.tessalabPaused, flag);
    // Both top lists have the same form and share this reader.
    const auto procs = [&] { return list<LMSystemStats::Proc>(in, [&] { return proc(in); }); };
    if (key == u"topCPU") return field(r.topCPU, procs);
    if (key == u"topMemory") return field(r.topMemory, procs);
    if (key == u"alerts")
        return field(r.alerts, [&]() -> std::optional<QStringList> {
            const auto texts = list<QString>(in, [&] { return text(in); });
            return texts ? std::optional<QStringList>(QStringList(texts->begin(), texts->end()))
                         : std::nullopt;
        });
    if (key == u"history") return field(r.history, [&] { return series(in); });
    // Unknown keys are passed over, so a file with additional fields can still be read.
    return in.skip();
}

// ---- encoding ----

void put(QByteArray& out, const char* key) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// The value must be finite, because JSON has no form for NaN or infinity. real lets neither in
// when a record is read.
QByteArray number(double value) {
    // The shortest text that reads back as the same double.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Names can hold quotes or control characters, so they go through the JSON writer; the fixed keys
// and the numbers need no escaping.
void putProcs(QByteArray& out, const QVector<LMSystemStats::Proc>& procs) {
    out += '[';
    for (qsizetype i = 0; i < procs.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        Json::writeString(out, procs[i].name, Json::Compact);
        out +=
            ",\"cpu\":" + number(procs[i].cpu) + ",\"memory\":" + QByteArray::number(procs[i].memory) + '}';
    }
    out += ']';
}

// Gaps are written as null, which samples turns back into empty entries, so a series keeps its
// length and positions.
void putSamples(QByteArray& out, const char* key, const QVector<std::optional<double>>& values) {
    put(out, key);
    out += '[';
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i] ? number(*values[i]) : QByteArray("null");
    }
    out += ']';
}

} // namespace

// The path is worked out on the first call and kept for the rest of the run.
QString LMSystemStats::fileURL() {
    static const QString path = Paths::applicationSupport() + QStringLiteral("/Ostrel/stats.json");
    return path;
}

std::optional<LMSystemStats> LMSystemStats::read(const QString& path) {
    return reading(path).stats;
}

// present tells a missing file from one that is there but could not be used. The reader needs
// this: it keeps the last good record only in the second case.
LMStatsReading LMSystemStats::reading(const QString& path) {
    const FileContents file = readRegularFile(path, kMaxFile);
    const bool present = file.status != FileContents::Status::Missing;
    // Any result other than a complete read gives no record; only Missing also clears present.
    if (file.status != FileContents::Status::Read) return {std::nullopt, present};
    // Bytes that do not decode leave the record empty while present stays true.
    return {decode(file.data), present};
}

std::optional<LMSystemStats> LMSystemStats::decode(const QByteArray& utf8) {
    // Stateless makes a character cut off at the end of the data an error, instead of being held
    // back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Qt converts when the result is assigned to the QString, so hasError has a meaning only after
    // this line.
    const QString text = decoder.decode(utf8);
    if (decoder.hasError()) return std::nullopt;
    JsonStream in(text);
    LMSystemStats r;
    // Text after the closing brace fails as well. r may be partly filled at that point and is
    // dropped.
    if (!in.object([&](QStringView key) { return member(in, key, r); }) || !in.atEnd()) return std::nullopt;
    return r;
}

// Writes the fields in a fixed order without spaces, using the key names that member reads. A
// field added to the record needs a line in both places.
QByteArray LMSystemStats::encode() const {
    QByteArray out = "{";
    const auto i64 = [&](const char* key, const std::optional<qint64>& value) {
        if (!value) return;
        put(out, key);
        out += QByteArray::number(*value);
    };
    // Kept apart from i64 so byte counts use the full unsigned range.
    const auto u64 = [&](const char* key, const std::optional<quint64>& value) {
        if (!value) return;
        put(out, key);
        out += QByteArray::number(*value);
    };
    const auto dbl = [&](const char* key, const std::optional<double>& value) {
        if (!value) return;
        put(out, key);
        out += number(*value);
    };
    const auto flag = [&](const char* key, const std::optional<bool>& value) {
        if (!value) return;
        put(out, key);
        out += *value ? "true" : "false";
    };
    i64("v", v);
    dbl("t", t);
    dbl("interval", interval);
    flag("paused", paused);
    dbl("cpu", cpu);
    if (cores) {
        put(out, "cores");
        out += '[';
        for (qsizetype i = 0; i < cores->size(); ++i)
            out += (i ? "," : "") + number(cores->at(i));
        out += ']';
    }
    dbl("load1", load1);
    dbl("gpu", gpu);
    dbl("tempCPU", tempCPU);
    dbl("tempCPUMax", tempCPUMax);
    dbl("tempGPU", tempGPU);
    i64("thermal", thermal);
    // A present but empty list is written as [], so it stays different from an absent one.
    if (fans) {
        put(out, "fans");
        out += '[';
        for (qsizetype i = 0; i < fans->size(); ++i) {
            const Fan& f = fans->at(i);
            // The QByteArray around the first literal is needed: without it two plain C strings
            // would be added, which does not compile.
            out += (i ? "," : "") + QByteArray("{\"rpm\":") + number(f.rpm) + ",\"min\":" + number(f.min) +
                   ",\"max\":" + number(f.max) + '}';
        }
        out += ']';
    }
    u64("memTotal", memTotal);
    u64("memUsed", memUsed);
    i64("memPressure", memPressure);
    u64("swap", swap);
    u64("diskFree", diskFree);
    dbl("netIn", netIn);
    dbl("netOut", netOut);
    i64("battery", battery);
    flag("charging", charging);
    flag("onAC", onAC);
    dbl("powerW", powerW);
    i64("claudeBusy", claudeBusy);
    i64("claudeTotal", claudeTotal);
    i64("emulators", emulators);
    i64("simulators", simulators);
    i64("builders", builders);
    i64("tessalabPending", tessalabPending);
    flag("tessalabPaused", tessalabPaused);
    if (topCPU) {
        put(out, "topCPU");
        putProcs(out, *topCPU);
    }
    if (topMemory) {
        put(out, "topMemory");
        putProcs(out, *topMemory);
    }
    if (alerts) {
        put(out, "alerts");
        out += '[';
        for (qsizetype i = 0; i < alerts->size(); ++i) {
            if (i) out += ',';
            // Alerts are free text and need JSON escaping, as program names do.
            Json::writeString(out, alerts->at(i), Json::Compact);
        }
        out += ']';
    }
    if (history) {
        put(out, "history");
        // The nested object gets its own buffer, so the size test in put starts again from a lone
        // brace. Written straight into out, the first series would get a comma right after the
        // brace.
        QByteArray h = "{";
        putSamples(h, "cpu", history->cpu);
        putSamples(h, "temp", history->temp);
        putSamples(h, "fan", history->fan);
        putSamples(h, "mem", history->mem);
        putSamples(h, "swap", history->swap);
        putSamples(h, "gpu", history->gpu);
        out += h + '}';
    }
    out += '}';
    return out;
}

// A record stays fresh for three intervals plus five seconds, or 20 seconds when no interval is
// given. With an interval of 2 the limit is 11 seconds, and an age of exactly 11 is already stale.
// Without a time stamp the age is unknown, so the record is not fresh.
bool LMSystemStats::isFresh(const QDateTime& now) const {
    if (!t) return false;
    const double limit = interval ? 3 * *interval + 5 : 20;
    // t is in seconds since the epoch, so the current milliseconds are brought to seconds first. A
    // stamp ahead of now gives a negative age and counts as fresh.
    return double(now.toMSecsSinceEpoch()) / 1000.0 - *t < limit;
}

// Divides by 1024³, the unit used by the swap limits: 3221225472 bytes give 3.
std::optional<double> LMSystemStats::swapGB() const {
    if (!swap) return std::nullopt;
    return double(*swap) / 1073741824.0;
}

// Needs both sizes and a total above zero, which keeps the division valid. 12 used out of 16 gives
// 75.
std::optional<double> LMSystemStats::memPercent() const {
    if (!memUsed || !memTotal || *memTotal == 0) return std::nullopt;
    return double(*memUsed) / double(*memTotal) * 100;
}

// The highest of the three temperatures that are present; with one sensor missing the others still
// count, and nothing is returned when none is known.
std::optional<double> LMSystemStats::hottest() const {
    std::optional<double> best;
    for (const std::optional<double>& value : {tempCPUMax, tempCPU, tempGPU})
        if (value && (!best || *value > *best)) best = value;
    return best;
}

// Only a strictly higher speed replaces the current best, so with equal speeds the first fan in
// the list is returned.
std::optional<LMSystemStats::Fan> LMSystemStats::fastestFan() const {
    if (!fans || fans->isEmpty()) return std::nullopt;
    const Fan* best = &fans->front();
    for (const Fan& f : *fans)
        if (f.rpm > best->rpm) best = &f;
    // The pointer refers into the list, so the fan is returned as a copy.
    return *best;
}

// Adds emulators, simulators and builds, with missing counts as zero. The numbers come from a file
// and can be any qint64, so the sum is held at the limits instead of overflowing.
qint64 LMSystemStats::studioCount() const {
    qint64 sum = 0;
    for (const std::optional<qint64>& n : {emulators, simulators, builders}) {
        if (!n) continue;
        qint64 next = 0;
        // An addition overflows only when both numbers have the same sign, so the sign of the one
        // being added tells which limit was passed.
        if (__builtin_add_overflow(sum, *n, &next))
            next = *n > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        sum = next;
    }
    return sum;
}
