#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// A reader of JSON text for large answers of outside programs (restic's search can run to tens of
// megabytes): it walks the text where it lies and builds only the values asked for. Any malformed or
// unexpected value ends the read; nothing is resynchronised. The text must outlive the reader.
class JsonStream {
public:
    explicit JsonStream(QStringView text)
        : m_text(text) {}

    // Only blanks are left.
    [[nodiscard]] bool atEnd();

    // The next value when it is null, consumed; otherwise nothing is consumed.
    [[nodiscard]] bool null();

    // The next value when it is `true` or `false`; otherwise nothing is consumed.
    [[nodiscard]] std::optional<bool> boolean();

    // The next value when it is a string; the view lasts until the next string value is read. A string
    // that does not read consumes nothing.
    [[nodiscard]] std::optional<QStringView> string();

    // The next value when it is a number, as it is written ("2.0" and "1e3" stay apart from "2" and
    // "1000"), for readers whose types the literal decides; otherwise nothing is consumed.
    [[nodiscard]] std::optional<QStringView> number();

    // The next value when it is a number with a whole value that fits 64 bits (4, 4.0 and 4e0 alike).
    [[nodiscard]] std::optional<qint64> integer();

    // The next value when it is a number with a whole value from 0 to 2^64 - 1, worked out from its
    // digits (a double cannot tell 2^64 - 1 from 2^64); otherwise nothing is consumed.
    [[nodiscard]] std::optional<quint64> unsignedInteger();

    // Calls `member(key)` for each member, which must read or skip the value and say whether that
    // worked. The key lasts until the member's value is read.
    template <typename Member> [[nodiscard]] bool object(Member&& member) {
        if (!take(u'{')) return false;
        if (take(u'}')) return true;
        do {
            const std::optional<QStringView> key = readString(m_keyBuffer);
            if (!key || !take(u':') || !member(*key)) return false;
        } while (take(u','));
        return take(u'}');
    }

    // Calls `element()` for each element, which must read or skip it and say whether that worked.
    template <typename Element> [[nodiscard]] bool array(Element&& element) {
        if (!take(u'[')) return false;
        if (take(u']')) return true;
        do {
            if (!element()) return false;
        } while (take(u','));
        return take(u']');
    }

    // Any one value, checked and passed over.
    [[nodiscard]] bool skip() { return skipValue(0); }

private:
    bool skipValue(int depth);
    void space();
    char16_t peek();
    bool take(char16_t c);
    bool literal(QStringView word);
    bool digits();
    bool at(char16_t c) const;
    std::optional<QStringView> readString(QString& buffer);

    QStringView m_text;
    qsizetype m_pos = 0;
    // Keys and values decode into buffers of their own, so a key with escapes outlives its value.
    QString m_keyBuffer;
    QString m_valueBuffer;
};
