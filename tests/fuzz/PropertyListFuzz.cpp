// A property list as a bundle's Info.plist reaches us: whatever reads as one writes back to a text that
// reads as the same value, and a string table is a dict of strings.
#include "platform/IsoDate.h"
#include "platform/PropertyList.h"
#include "tests/fuzz/Fuzz.h"

#include <QVariantList>

#include <cmath>

namespace {

// A carriage return would read back as a line feed.
QByteArray escapedText(QString text) {
    // The ampersand goes first because the later replacements add ampersands of their own: "<"
    // becomes "&lt;", which a later ampersand pass would turn into "&amp;lt;".
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
    return text.toUtf8();
}

// Gives the bare element for one value and calls itself for the members of dicts and arrays, so
// the caller adds the surrounding plist element once. The cases are the value types a parse may
// yield here; a new type needs a case both here and, if plain equality does not suit it, in
// same().
QByteArray write(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QByteArray out = "<dict>";
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += "<key>" + escapedText(it.key()) + "</key>" + write(it.value());
        return out + "</dict>";
    }
    case QMetaType::QVariantList: {
        QByteArray out = "<array>";
        for (const QVariant& item : value.toList())
            out += write(item);
        return out + "</array>";
    }
    case QMetaType::QString:
        return "<string>" + escapedText(value.toString()) + "</string>";
    case QMetaType::LongLong:
        return "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>";
    case QMetaType::Double:
        // Seventeen significant digits are enough for any finite double to read back as exactly
        // the same number; with fewer, the exact comparison in same() could fail.
        return "<real>" + QByteArray::number(value.toDouble(), 'g', 17) + "</real>";
    case QMetaType::Bool:
        return value.toBool() ? "<true/>" : "<false/>";
    case QMetaType::QByteArray:
        return "<data>" + value.toByteArray().toBase64() + "</data>";
    case QMetaType::QDateTime:
        return "<date>" + isoDate(value.toDateTime()).toUtf8() + "</date>";
    default:
        FUZZ_CHECK(false);
        return {};
    }
}

// Types are compared first at every level, because QVariant's own equality may convert between
// numbers and take an integer 1 for a real 1.0.
bool same(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // Both key lists come sorted, so equal lists mean that each lookup below finds a real
        // entry and not a default value.
        if (x.keys() != y.keys()) return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!same(it.value(), y.value(it.key()))) return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i])) return false;
        return true;
    }
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // NaN is unequal even to itself, so a pair of them is accepted explicitly.
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    default:
        return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    const std::optional<QVariant> value = PropertyList::parse(input);
    const std::optional<QMap<QString, QString>> table = PropertyList::parseStrings(input);
    if (table) {
        // Equal sizes mean that no entry of the dict was dropped or added on the way to the table.
        FUZZ_CHECK(value && value->typeId() == QMetaType::QVariantMap);
        FUZZ_CHECK(qsizetype(table->size()) == value->toMap().size());
    }
    if (!value) return 0;
    const QByteArray again = "<plist>" + write(*value) + "</plist>";
    const std::optional<QVariant> reread = PropertyList::parse(again);
    FUZZ_CHECK(reread && same(*reread, *value));
    return 0;
}
