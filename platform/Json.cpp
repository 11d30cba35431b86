#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>

namespace Json {

namespace {

// Appends the escape of one character below U+0080 that JSON does not let stand for itself.
char* writeEscape(char* out, char16_t c) {
    *out++ = '\\';
    switch (c) {
    case u'"':
        *out++ = '"';
        break;
    case u'\\':
        *out++ = '\\';
        break;
    case u'/':
        *out++ = '/';
        break;
    case u'\b':
        *out++ = 'b';
        break;
    case u'\f':
        *out++ = 'f';
        break;
    case u'\n':
        *out++ = 'n';
        break;
    case u'\r':
        *out++ = 'r';
        break;
    case u'\t':
        *out++ = 't';
        break;
    default: {
        static const char hex[] = "0123456789abcdef";
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[(c >> 4) & 0xF];
        *out++ = hex[c & 0xF];
    }
    }
    return out;
}

// The string as UTF-8 with JSON's escapes, straight from UTF-16 in one pass. UTF-8 has no form for a
// surrogate without its partner (it would become "?"): such a unit is written as its escape, which
// reads back as the same text.
void writeStringTo(QByteArray& out, QStringView text, const Format& format) {
    // Whether a unit below U+0800 is written as its one or two bytes of UTF-8 (the last place stands
    // for every unit from U+0080 on): all but the characters JSON escapes, "/" as the format says.
    static constexpr auto table = [](bool escapeSlashes) {
        std::array<bool, 0x81> plain{};
        for (char16_t c = 0x20; c <= 0x80; ++c)
            plain[c] = c != u'"' && c != u'\\' && (c != u'/' || !escapeSlashes);
        return plain;
    };
    static constexpr auto plainSlashes = table(false);
    static constexpr auto escapedSlashes = table(true);
    const std::array<bool, 0x81>& plain = format.escapeSlashes ? escapedSlashes : plainSlashes;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    // The longest form of one unit is six bytes: room is made a piece at a time, so a long string
    // never asks for six times its size at once.
    constexpr qsizetype piece = 4096;
    qsizetype at = out.size();
    out.resize(at + std::min<qsizetype>(end - p, piece) * 6 + 2);
    out.data()[at++] = '"';
    while (p < end) {
        const char16_t* const stop = p + std::min<qsizetype>(end - p, piece);
        if (out.size() < at + (stop - p) * 6 + 1) out.resize(at + (stop - p) * 6 + 1);
        char* const begin = out.data() + at;
        char* o = begin;
        while (p < stop) {
            const char16_t c = *p++;
            // The common case, one byte or two, without a branch on which: text that mixes ASCII
            // with another script switches between them at every word.
            if (c < 0x800 && plain[c < 0x80 ? c : 0x80]) {
                const bool two = c >= 0x80;
                o[0] = static_cast<char>(two ? 0xC0 | (c >> 6) : c);
                o[1] = static_cast<char>(0x80 | (c & 0x3F));
                o += 1 + int(two);
            } else if (c < 0x80) {
                o = writeEscape(o, c);
            } else if (c < 0xD800 || c > 0xDFFF) {
                o[0] = static_cast<char>(0xE0 | (c >> 12));
                o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                o[2] = static_cast<char>(0x80 | (c & 0x3F));
                o += 3;
            } else if (c < 0xDC00 && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
                const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
                o[0] = static_cast<char>(0xF0 | (code >> 18));
                o[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                o[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                o[3] = static_cast<char>(0x80 | (code & 0x3F));
                o += 4;
            } else {
                static const char hex[] = "0123456789abcdef";
                *o++ = '\\';
                *o++ = 'u';
                for (int shift = 12; shift >= 0; shift -= 4)
                    *o++ = hex[(c >> shift) & 0xF];
            }
        }
        at += o - begin;
    }
    out.resize(at + 1);
    out.data()[at++] = '"';
}

void writeNumber(QByteArray& out, const QJsonValue& value) {
    const QVariant v = value.toVariant();
    if (v.metaType().id() == QMetaType::LongLong) {
        out += QByteArray::number(v.toLongLong());
        return;
    }
    Json::writeNumber(out, value.toDouble());
}

void newline(QByteArray& out, int depth) {
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

// `count` entries between `open` and `close`: `entry(i)` writes the i-th one.
template <typename Entry>
void writeList(QByteArray& out, char open, char close, qsizetype count, const Format& format, int depth,
               Entry entry) {
    out += open;
    if (count == 0 && format.pretty) {
        out += '\n';
        newline(out, depth);
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        if (format.pretty) newline(out, depth + 1);
        entry(i);
    }
    if (count > 0 && format.pretty) newline(out, depth);
    out += close;
}

// An object of `count` members: `key(i)` gives the i-th member's key, `value(i)` writes its value.
template <typename Key, typename Value>
void writeObject(QByteArray& out, qsizetype count, const Format& format, int depth, Key key, Value value) {
    writeList(out, '{', '}', count, format, depth, [&](qsizetype i) {
        writeStringTo(out, key(i), format);
        out += format.pretty ? " : " : ":";
        value(i);
    });
}

// An array of `count` elements: `element(i)` writes the i-th one.
template <typename Element>
void writeArray(QByteArray& out, qsizetype count, const Format& format, int depth, Element element) {
    writeList(out, '[', ']', count, format, depth, element);
}

void writeValue(QByteArray& out, const QJsonValue& value, const Format& format, int depth) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double:
        writeNumber(out, value);
        return;
    case QJsonValue::String:
        writeStringTo(out, value.toString(), format);
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        writeArray(out, array.size(), format, depth,
                   [&](qsizetype i) { writeValue(out, array.at(i), format, depth + 1); });
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), keyLess);
        writeObject(
            out, keys.size(), format, depth, [&](qsizetype i) { return keys.at(i); },
            [&](qsizetype i) { writeValue(out, object.value(keys.at(i)), format, depth + 1); });
        return;
    }
    }
}

void writeOrdered(QByteArray& out, const Ordered& object, const Format& format, int depth) {
    const std::vector<Member>& members = object.members();
    const auto at = [&](qsizetype i) -> const Member& { return members[static_cast<std::size_t>(i)]; };
    writeObject(
        out, static_cast<qsizetype>(members.size()), format, depth, [&](qsizetype i) { return at(i).key; },
        [&](qsizetype i) {
            if (const auto* plain = std::get_if<QJsonValue>(&at(i).value))
                writeValue(out, *plain, format, depth + 1);
            else
                writeOrdered(out, std::get<Ordered>(at(i).value), format, depth + 1);
        });
}

// ASCII digits only: they sit together between the other characters, so comparing a run with a
// character by the run's first digit keeps the order transitive (other scripts' digits would not).
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Compares the digit runs starting at a[i] and b[j] by value; advances both past their runs.
int compareDigits(const QString& a, qsizetype& i, const QString& b, qsizetype& j) {
    auto run = [](const QString& s, qsizetype& k) {
        while (k < s.size() && s.at(k) == QLatin1Char('0') && k + 1 < s.size() && isDigit(s.at(k + 1)))
            ++k;
        const qsizetype start = k;
        while (k < s.size() && isDigit(s.at(k)))
            ++k;
        return QStringView(s).mid(start, k - start);
    };
    const QStringView x = run(a, i);
    const QStringView y = run(b, j);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

} // namespace

bool keyLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            if (const int c = compareDigits(a, i, b, j); c != 0) return c < 0;
            continue;
        }
        const QChar x = a.at(i).toCaseFolded();
        const QChar y = b.at(j).toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    // Equal under the loose rules: fall back to plain order, so distinct keys never tie.
    return a < b;
}

void writeString(QByteArray& out, QStringView text, Format format) {
    writeStringTo(out, text, format);
}

void writeNumber(QByteArray& out, double d) {
    // The shortest text that reads back as the same number, in the forms the stored files have always
    // used: integral values without a fraction, plain decimals from 1e-4 up to 1e16, else an exponent.
    // JSON has no word for these; "nan" or "inf" would leave the whole file unreadable.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    const double magnitude = std::abs(d);
    if (std::trunc(d) == d && magnitude < 1e16) {
        out += QByteArray::number(static_cast<qint64>(d));
    } else if (magnitude >= 1e-4 && magnitude < 1e16) {
        out += QByteArray::number(d, 'f', QLocale::FloatingPointShortest);
    } else {
        out += QByteArray::number(d, 'e', QLocale::FloatingPointShortest);
    }
}

QByteArray write(const QJsonValue& value, Format format) {
    QByteArray out;
    writeValue(out, value, format, 0);
    return out;
}

Ordered::Ordered(std::initializer_list<std::pair<QString, QJsonValue>> members) {
    for (const auto& [key, value] : members)
        add(key, value);
}

Member& Ordered::slot(const QString& key) {
    for (Member& m : m_members)
        if (m.key == key) return m;
    return m_members.emplace_back(Member{key, QJsonValue()});
}

Ordered& Ordered::add(const QString& key, QJsonValue value) {
    slot(key).value = std::move(value);
    return *this;
}

Ordered& Ordered::add(const QString& key, Ordered value) {
    slot(key).value = std::move(value);
    return *this;
}

bool Ordered::operator==(const Ordered& other) const {
    return m_members == other.m_members;
}

QByteArray write(const Ordered& object, Format format) {
    QByteArray out;
    writeOrdered(out, object, format, 0);
    return out;
}

QByteArray write(const std::vector<Ordered>& array, Format format) {
    QByteArray out;
    writeArray(out, static_cast<qsizetype>(array.size()), format, 0,
               [&](qsizetype i) { writeOrdered(out, array[static_cast<std::size_t>(i)], format, 1); });
    return out;
}

std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant v = value.toVariant();
    if (v.metaType().id() == QMetaType::LongLong) return v.toLongLong();
    const double d = value.toDouble();
    if (std::trunc(d) != d || std::abs(d) > 9.007199254740992e15) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool readTexts(const QJsonObject& object, std::initializer_list<std::pair<const char*, QString*>> members) {
    for (const auto& [key, field] : members) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) return false;
        *field = value.toString();
    }
    return true;
}

std::optional<QStringList> texts(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

} // namespace Json
