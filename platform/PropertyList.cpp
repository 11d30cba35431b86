/*
 * Turns XML property-list text into a tree of QVariant values by recursive descent over one
 * QXmlStreamReader. Text given to parse() goes to a Reader, which checks the frame around the
 * single value, picks a method by element name and, for a dict or an array, comes back to value()
 * one level deeper. On success each of these methods leaves the shared, forward-only stream on the
 * end tag of its element, and the next read relies on that. A failure at any depth makes the whole
 * result none, so no partial tree gets out.
 */
#include "platform/PropertyList.h"

#include "platform/AtomicFile.h"
#include "platform/IsoDate.h"

#include <QVariantList>
#include <QXmlStreamReader>

namespace PropertyList {

namespace {

class Reader {
public:
    explicit Reader(const QByteArray& xml)
        : m_xml(xml) {}

    // Works once per Reader, because it uses up the stream.
    std::optional<QVariant> document() {
        // Attributes of the plist element, such as its version, are not looked at, while value()
        // refuses them on the elements inside.
        if (!nextElement() || m_xml.name() != QLatin1String("plist")) return std::nullopt;
        if (!nextElement()) return std::nullopt;
        // The local variable hides the method of the same name, hence this->. The top value counts
        // as depth 1.
        std::optional<QVariant> value = this->value(1);
        if (!value) return std::nullopt;
        // Only </plist> and the end may follow.
        if (next() != QXmlStreamReader::EndElement) return std::nullopt;
        if (next() != QXmlStreamReader::EndDocument || m_xml.hasError()) return std::nullopt;
        return value;
    }

private:
    // The next token that carries meaning: comments, processing instructions and white space between
    // elements are passed over, an entity declaration ends the reading.
    QXmlStreamReader::TokenType next() {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            switch (token) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                continue;
            case QXmlStreamReader::DTD:
                // The property-list doctype declares nothing; a declared entity could only expand.
                if (!m_xml.entityDeclarations().isEmpty() || !m_xml.notationDeclarations().isEmpty())
                    return QXmlStreamReader::Invalid;
                continue;
            case QXmlStreamReader::Characters:
                if (m_xml.isWhitespace()) continue;
                return QXmlStreamReader::Invalid;
            default:
                // The end of the document also leaves here, as a token of its own, which lets
                // document() tell it from broken or cut-off text.
                return m_xml.hasError() ? QXmlStreamReader::Invalid : token;
            }
        }
    }
    // The token is consumed even when it is not a start tag, so callers give up on false instead
    // of trying again.
    bool nextElement() { return next() == QXmlStreamReader::StartElement; }

    // The text of the element just started, up to its end; none when an element or an unresolved
    // entity stands inside.
    std::optional<QString> text() {
        QString out;
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                // Text can arrive in pieces: with a comment between "ab" and "cd", two runs are
                // joined to "abcd".
                out += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement:
                return out;
            default:
                return std::nullopt;
            }
        }
    }

    // An element without content: <true/>, <false/>.
    bool empty() {
        // The reader reports <true/> and <true></true> alike, so both pass; a single space inside
        // is content and fails.
        const std::optional<QString> inside = text();
        return inside && inside->isEmpty();
    }

    // The value whose start tag was just read.
    std::optional<QVariant> value(int depth) {
        // Bounds the recursion, and with it the stack: a value at depth 128 is still read, one at
        // 129 is refused.
        if (depth > maxDepth) return std::nullopt;
        const QStringView name = m_xml.name();
        if (!m_xml.attributes().isEmpty()) return std::nullopt;
        if (name == QLatin1String("dict")) return dict(depth);
        if (name == QLatin1String("array")) return array(depth);
        if (name == QLatin1String("true")) return empty() ? std::optional<QVariant>(true) : std::nullopt;
        if (name == QLatin1String("false")) return empty() ? std::optional<QVariant>(false) : std::nullopt;
        // The name is a view into the reader that the next read may invalidate, so it is copied
        // before text() moves on.
        const QString kind = name.toString();
        const std::optional<QString> inside = text();
        if (!inside) return std::nullopt;
        // Strings keep their outer white space; numbers and dates are trimmed first.
        if (kind == QLatin1String("string")) return QVariant(*inside);
        if (kind == QLatin1String("integer")) return integer(inside->trimmed());
        if (kind == QLatin1String("real")) return real(inside->trimmed());
        if (kind == QLatin1String("data")) return data(*inside);
        if (kind == QLatin1String("date")) {
            const std::optional<QDateTime> date = parseIsoDate(inside->trimmed());
            return date ? std::optional<QVariant>(*date) : std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<QVariant> dict(int depth) {
        // The map sorts by key, so the order of the entries in the text is lost.
        QVariantMap out;
        for (;;) {
            const QXmlStreamReader::TokenType token = next();
            // value() has consumed the end tag of each item, so an end tag met here is the dict's
            // own.
            if (token == QXmlStreamReader::EndElement) return out;
            if (token != QXmlStreamReader::StartElement || m_xml.name() != QLatin1String("key") ||
                !m_xml.attributes().isEmpty())
                return std::nullopt;
            const std::optional<QString> key = text();
            // A key given twice leaves no one reading of the dict.
            if (!key || out.contains(*key) || !nextElement()) return std::nullopt;
            // The stream now stands on the start tag that value() expects; a key directly followed
            // by </dict> has already failed above.
            std::optional<QVariant> item = value(depth + 1);
            if (!item) return std::nullopt;
            out.insert(*key, std::move(*item));
        }
    }

    std::optional<QVariant> array(int depth) {
        QVariantList out;
        for (;;) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::EndElement) return out;
            if (token != QXmlStreamReader::StartElement) return std::nullopt;
            std::optional<QVariant> item = value(depth + 1);
            if (!item) return std::nullopt;
            out.append(std::move(*item));
        }
    }

    // Decimal, an optional sign, within 64 bits.
    static std::optional<QVariant> integer(const QString& text) {
        const qsizetype start =
            text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
        // Refuses empty text as well as a sign without digits.
        if (text.size() == start) return std::nullopt;
        for (qsizetype i = start; i < text.size(); ++i)
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
        bool ok = false;
        // Fails on overflow: 9223372036854775807 is read, 9223372036854775808 gives none.
        const qint64 number = text.toLongLong(&ok, 10);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }

    static std::optional<QVariant> real(const QString& text) {
        bool ok = false;
        // QString converts by the C locale whatever the user's locale is: "1.5" is read, "1,5"
        // gives none.
        const double number = text.toDouble(&ok);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }

    // Base64, white space anywhere (the form wraps its lines), padding required.
    static std::optional<QVariant> data(const QString& text) {
        QByteArray compact;
        compact.reserve(text.size());
        for (const QChar c : text) {
            if (c.isSpace()) continue;
            // Must come before the narrowing below, which would turn U+0141 into byte 0x41, a
            // valid Base64 "A".
            if (c.unicode() > 0x7f) return std::nullopt;
            compact += char(c.unicode());
        }
        // Without the abort option Qt skips illegal characters and returns whatever bytes remain.
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(decoded.decoded) : std::nullopt;
    }

    QXmlStreamReader m_xml;
};

} // namespace

std::optional<QVariant> parse(const QByteArray& xml) {
    if (xml.startsWith("bplist")) return std::nullopt;
    return Reader(xml).document();
}

std::optional<QVariantMap> readDict(const QString& path, qint64 limit) {
    const FileContents file = readRegularFile(path, limit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    const std::optional<QVariant> value = parse(file.data);
    // The type is checked first because toMap() gives an empty map for a string or number, which
    // would pass for an empty dict.
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

std::optional<QMap<QString, QString>> parseStrings(const QByteArray& xml) {
    const std::optional<QVariant> value = parse(xml);
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    QMap<QString, QString> out;
    const QVariantMap dict = value->toMap();
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        // toString() would turn an integer 5 into "5", so one value of another type rejects the
        // whole table.
        if (it.value().typeId() != QMetaType::QString) return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

std::optional<QString> string(const QVariantMap& dict, const QString& key) {
    const auto it = dict.constFind(key);
    // An entry of another type counts as absent and is not converted.
    if (it == dict.cend() || it.value().typeId() != QMetaType::QString) return std::nullopt;
    return it.value().toString();
}

} // namespace PropertyList
