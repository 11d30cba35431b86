#include "platform/JsonStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Deeper nesting than any answer has is refused rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 200;

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// How far from `at` the plain run of a string goes for sure: a multiple of eight units, none of them a
// quote, a backslash or a control character (the only units that end a run). Long strings (a sealed
// box runs to megabytes) are passed over this way; the caller looks at the rest one unit at a time.
qsizetype plainRun(const QChar* at, qsizetype size) {
    qsizetype done = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i control = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    for (; size - done >= 8; done += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + done));
        // Unsigned: a unit minus 0x1F, held at zero, is zero only for a control character.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                         _mm_cmpeq_epi16(_mm_subs_epu16(units, control), zero));
        if (_mm_movemask_epi8(special) != 0) break;
    }
#else
    // Four units in a word; borrows may flag a unit above a flagged one, never one in a run without any.
    constexpr quint64 ones = 0x0001'0001'0001'0001;
    constexpr quint64 high = 0x8000'8000'8000'8000;
    const auto below = [](quint64 v, quint64 n) { return (v - ones * n) & ~v & high; };
    for (; size - done >= 8; done += 8) {
        quint64 units[2];
        std::memcpy(units, at + done, sizeof units);
        bool special = false;
        for (const quint64 u : units)
            special =
                special || (below(u, 0x20) | below(u ^ (ones * u'"'), 1) | below(u ^ (ones * u'\\'), 1));
        if (special) break;
    }
#endif
    return done;
}

} // namespace

bool JsonStream::atEnd() {
    space();
    return m_pos == m_text.size();
}

bool JsonStream::null() {
    return peek() == u'n' && literal(u"null");
}

std::optional<bool> JsonStream::boolean() {
    if (peek() == u't' && literal(u"true")) return true;
    if (peek() == u'f' && literal(u"false")) return false;
    return std::nullopt;
}

std::optional<QStringView> JsonStream::string() {
    const qsizetype start = m_pos;
    const std::optional<QStringView> value = readString(m_valueBuffer);
    if (!value) m_pos = start;
    return value;
}

std::optional<qint64> JsonStream::integer() {
    const std::optional<QStringView> text = number();
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (ok) return value;
    const double real = text->toDouble(&ok);
    if (!ok || real != std::floor(real) || real < -9.2e18 || real > 9.2e18) return std::nullopt;
    return static_cast<qint64>(real);
}

std::optional<quint64> JsonStream::unsignedInteger() {
    const qsizetype start = m_pos;
    const std::optional<QStringView> text = number();
    if (!text) return std::nullopt;
    const auto refuse = [&] {
        m_pos = start;
        return std::nullopt;
    };
    // Plain digits, the usual form, read at once.
    if (text->size() <= 20 && !text->startsWith(u'-') &&
        std::all_of(text->begin(), text->end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        char buffer[20];
        for (qsizetype i = 0; i < text->size(); ++i)
            buffer[i] = char(text->at(i).unicode());
        quint64 value = 0;
        const auto [end, error] = std::from_chars(buffer, buffer + text->size(), value);
        if (error != std::errc() || end != buffer + text->size()) return refuse();
        return value;
    }
    // Sign, whole digits, fraction digits, exponent: the value is digits × 10^(exponent − fraction size).
    QStringView rest = *text;
    const bool negative = rest.startsWith(u'-');
    if (negative) rest = rest.sliced(1);
    qsizetype e = rest.indexOf(u'e', 0, Qt::CaseInsensitive);
    qint64 exponent = 0;
    if (e >= 0) {
        bool ok = false;
        exponent = rest.sliced(e + 1).toLongLong(&ok);
        // Beyond this the value is 0 or more than 20 digits; a longer exponent does not parse at all.
        if (!ok) exponent = rest.at(e + 1) == u'-' ? -1'000'000 : 1'000'000;
        rest = rest.first(e);
    }
    QString digits;
    const qsizetype point = rest.indexOf(u'.');
    if (point >= 0) {
        digits = rest.first(point).toString() + rest.sliced(point + 1).toString();
        exponent -= rest.size() - point - 1;
    } else {
        digits = rest.toString();
    }
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits == QLatin1String("0")) return quint64(0); // -0 included
    if (negative) return refuse();
    while (exponent < 0 && digits.endsWith(u'0')) {
        digits.chop(1);
        ++exponent;
    }
    if (exponent < 0 || qint64(digits.size()) + exponent > 20) return refuse();
    digits += QString(qsizetype(exponent), u'0');
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok);
    if (!ok) return refuse();
    return value;
}

bool JsonStream::skipValue(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
    case u'"':
        return string().has_value();
    case u'{':
        return object([&](QStringView) { return skipValue(depth + 1); });
    case u'[':
        return array([&] { return skipValue(depth + 1); });
    case u't':
        return literal(u"true");
    case u'f':
        return literal(u"false");
    case u'n':
        return literal(u"null");
    default:
        return number().has_value();
    }
}

void JsonStream::space() {
    while (m_pos < m_text.size()) {
        const char16_t c = m_text[m_pos].unicode();
        if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') return;
        ++m_pos;
    }
}

char16_t JsonStream::peek() {
    space();
    return m_pos < m_text.size() ? m_text[m_pos].unicode() : u'\0';
}

bool JsonStream::take(char16_t c) {
    if (peek() != c) return false;
    ++m_pos;
    return true;
}

bool JsonStream::literal(QStringView word) {
    if (!m_text.sliced(m_pos).startsWith(word)) return false;
    m_pos += word.size();
    return true;
}

bool JsonStream::digits() {
    const qsizetype start = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
        ++m_pos;
    return m_pos > start;
}

bool JsonStream::at(char16_t c) const {
    return m_pos < m_text.size() && m_text[m_pos] == c;
}

std::optional<QStringView> JsonStream::number() {
    space();
    const qsizetype start = m_pos;
    const auto refuse = [&] {
        m_pos = start;
        return std::nullopt;
    };
    if (at(u'-')) ++m_pos;
    if (at(u'0'))
        ++m_pos;
    else if (!digits())
        return refuse();
    if (at(u'.')) {
        ++m_pos;
        if (!digits()) return refuse();
    }
    if (at(u'e') || at(u'E')) {
        ++m_pos;
        if (at(u'+') || at(u'-')) ++m_pos;
        if (!digits()) return refuse();
    }
    return m_text.sliced(start, m_pos - start);
}

// Without escapes the string is a view of the text itself; with them it is built in `buffer`.
std::optional<QStringView> JsonStream::readString(QString& buffer) {
    if (!take(u'"')) return std::nullopt;
    const qsizetype start = m_pos;
    m_pos += plainRun(m_text.data() + m_pos, m_text.size() - m_pos);
    while (m_pos < m_text.size()) {
        const char16_t c = m_text[m_pos].unicode();
        if (c == u'"') return m_text.sliced(start, m_pos++ - start);
        if (c == u'\\') break;
        if (c < 0x20) return std::nullopt;
        ++m_pos;
    }
    buffer = m_text.sliced(start, m_pos - start).toString();
    while (m_pos < m_text.size()) {
        const char16_t c = m_text[m_pos++].unicode();
        if (c == u'"') return QStringView(buffer);
        if (c < 0x20) return std::nullopt;
        if (c != u'\\') {
            buffer.append(QChar(c));
            continue;
        }
        if (m_pos >= m_text.size()) return std::nullopt;
        switch (m_text[m_pos++].unicode()) {
        case u'"':
            buffer.append(u'"');
            break;
        case u'\\':
            buffer.append(u'\\');
            break;
        case u'/':
            buffer.append(u'/');
            break;
        case u'b':
            buffer.append(u'\b');
            break;
        case u'f':
            buffer.append(u'\f');
            break;
        case u'n':
            buffer.append(u'\n');
            break;
        case u'r':
            buffer.append(u'\r');
            break;
        case u't':
            buffer.append(u'\t');
            break;
        case u'u': {
            if (m_pos + 4 > m_text.size()) return std::nullopt;
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(m_text[m_pos++].unicode());
                if (digit < 0) return std::nullopt;
                code = code * 16 + digit;
            }
            buffer.append(QChar(static_cast<char16_t>(code)));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}
