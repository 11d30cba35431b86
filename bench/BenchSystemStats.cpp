// One reload of the shared reader over a full statistics file, against a plain read of the same file
// parsed with Qt's JSON reader and its fields taken out; medians of 200 runs each.
#include "bench/BenchSupport.h"
#include "kit/stats/SystemStats.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

constexpr int kRuns = 200;

// What a plain program does with the file: read it, parse it, walk every value once.
double plainRead(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    double sum = 0;
    const std::function<void(const QJsonValue&)> walk = [&](const QJsonValue& v) {
        if (v.isDouble())
            sum += v.toDouble();
        else if (v.isString())
            sum += double(v.toString().size());
        else if (v.isArray())
            for (const QJsonValue& e : v.toArray())
                walk(e);
        else if (v.isObject())
            for (const QJsonValue& e : v.toObject())
                walk(e);
    };
    walk(root);
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString path = QStringLiteral(FIXTURES_DIR "/stats/full.json");
    LMSystemStatsReader reader(path);
    if (!reader.stats()) {
        std::fprintf(stderr, "the fixture does not read\n");
        return 1;
    }
    volatile double sink = 0;
    // Warm the file cache and both code paths first.
    for (int i = 0; i < 20; ++i) {
        reader.reload();
        sink = sink + plainRead(path);
    }
    const Sides sides = alternate(
        kRuns, [&] { reader.reload(); }, [&] { sink = sink + plainRead(path); });
    const double reload = sides.a, plain = sides.b;
    figure(reload / plain <= 1.5, "reload of %s: %.1f µs, Qt's JSON %.1f µs, ratio %.2f (at most 1.5)",
           qPrintable(path), reload * 1e6, plain * 1e6, reload / plain);
    return benchExit();
}
