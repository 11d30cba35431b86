// A defaults domain file as another program may have left it.
#include "platform/Defaults.h"
#include "tests/fuzz/Fuzz.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

namespace {

const QString kDomain = QStringLiteral("fuzz");
const QString kAdded = QStringLiteral("fuzz-added");

bool same(const Defaults::Value& a, const Defaults::Value& b) {
    if (a.index() != b.index()) return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

QJsonObject fileObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    const QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    Defaults defaults(kDomain, folder.path());
    {
        QFile file(defaults.filePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
    }

    QHash<QString, Defaults::Value> read;
    for (const QString& key : defaults.keys()) {
        const std::optional<Defaults::Value> value = defaults.object(key);
        FUZZ_CHECK(value.has_value());
        read.insert(key, *value);
        // Every reading of every value, for what the sanitizers see.
        (void)defaults.boolean(key);
        (void)defaults.integer(key);
        (void)defaults.real(key);
        (void)defaults.text(key);
        (void)defaults.data(key);
        (void)defaults.textList(key);
    }

    // One change writes the whole domain back: another reader finds every value as it was, and the
    // entries of kinds this build does not read come back unchanged.
    const QJsonObject before = QJsonDocument::fromJson(input).object();
    FUZZ_CHECK(!defaults.setBool(kAdded, true));
    Defaults other(kDomain, folder.path());
    FUZZ_CHECK(other.boolean(kAdded));
    for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
        if (it.key() == kAdded) continue;
        const std::optional<Defaults::Value> value = other.object(it.key());
        FUZZ_CHECK(value && same(*value, it.value()));
    }
    const QJsonObject after = fileObject(defaults.filePath());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (it.key() == kAdded || read.contains(it.key())) continue;
        FUZZ_CHECK(after.value(it.key()) == it.value());
    }
    FUZZ_CHECK(other.keys().size() == read.size() + (read.contains(kAdded) ? 0 : 1));
    return 0;
}
