#include "JsonStream.h"

#include <cmath>
#include <cstring>

namespace {

// Deeper nesting than any answer has is refused rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 200;

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Four UTF-16 units at once: true when one of them is a quote, a backslash or a control character,
// the only units that end the plain run of a string. Borrows may flag a unit above a flagged one,
// never one in a run without any.
bool anySpecial(quint64 units) {
    constexpr quint64 ones = 0x0001'0001'0001'0001;
    constexpr quint64 high = 0x8000'8000'8000'8000;
    const auto below = [](quint64 v, quint64 n) { return (v - ones * n) & ~v & high; };
    return (below(units, 0x20) | below(units ^ (ones * u'"'), 1) | below(units ^ (ones * u'\\'), 1)) != 0;
}

} // namespace

bool JsonStream::atEnd() {
    space();
    return m_pos == m_text.size();
}

bool JsonStream::null() {
    return peek() == u'n' && literal(u"null");
}

std::optional<QStringView> JsonStream::string() {
    return readString(m_valueBuffer);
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
    if (at(u'-')) ++m_pos;
    if (at(u'0'))
        ++m_pos;
    else if (!digits())
        return std::nullopt;
    if (at(u'.')) {
        ++m_pos;
        if (!digits()) return std::nullopt;
    }
    if (at(u'e') || at(u'E')) {
        ++m_pos;
        if (at(u'+') || at(u'-')) ++m_pos;
        if (!digits()) return std::nullopt;
    }
    return m_text.sliced(start, m_pos - start);
}

// Without escapes the string is a view of the text itself; with them it is built in `buffer`.
std::optional<QStringView> JsonStream::readString(QString& buffer) {
    if (!take(u'"')) return std::nullopt;
    const qsizetype start = m_pos;
    // Long strings (a sealed box runs to megabytes) are passed over eight units at a time.
    const QChar* const data = m_text.data();
    const qsizetype size = m_text.size();
    qsizetype pos = m_pos;
    for (; size - pos >= 8; pos += 8) {
        quint64 units[2];
        std::memcpy(units, data + pos, sizeof units);
        if (anySpecial(units[0]) || anySpecial(units[1])) break;
    }
    m_pos = pos;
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
