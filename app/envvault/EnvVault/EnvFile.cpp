#include "app/envvault/EnvFile.h"

#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "platform/Text.h"

#include <QStringList>

namespace EnvFile {

namespace {

struct Scan {
    std::optional<qsizetype> closing;
    // Where to go on once more text is appended: past the end when the text ends in an escape.
    qsizetype resume = 0;
};

// The search for the closing quote from `from`, so that a value growing line by line is walked once.
Scan scan(QStringView text, QChar quote, qsizetype from) {
    qsizetype i = from;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (quote == QLatin1Char('"') && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == quote) return {i, i};
        ++i;
    }
    return {std::nullopt, i};
}

// The text between double quotes with "\n", "\t" and "\<any>" replaced; a final lone backslash goes.
QString unescape(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            out.append(c);
            continue;
        }
        if (++i >= text.size()) break;
        const QChar next = text.at(i);
        if (next == QLatin1Char('n'))
            out.append(QLatin1Char('\n'));
        else if (next == QLatin1Char('t'))
            out.append(QLatin1Char('\t'));
        else
            out.append(next);
    }
    return out;
}

} // namespace

std::optional<qsizetype> closing(QStringView text, QChar quote) {
    return scan(text, quote, 0).closing;
}

Parsed parse(const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normal.split(QLatin1Char('\n'));
    Parsed parsed;
    qsizetype next = 0;
    while (next < lines.size()) {
        const int number = static_cast<int>(next + 1);
        QString line = Text::trimmedBlanks(lines.at(next++));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1String("export ")))
            line = Text::trimmedBlanks(QStringView(line).sliced(7));
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            parsed.bad.append(number);
            continue;
        }
        const QString name = Text::trimmedBlanks(QStringView(line).first(eq));
        if (!EnvStore::validName(name)) {
            parsed.bad.append(number);
            continue;
        }
        const QString raw = Text::trimmedBlanks(QStringView(line).sliced(eq + 1));
        QString value;
        if (raw.startsWith(QLatin1Char('"')) || raw.startsWith(QLatin1Char('\''))) {
            const QChar quote = raw.front();
            QString rest = raw.mid(1);
            Scan found = scan(rest, quote, 0);
            while (!found.closing && next < lines.size()) {
                rest += QLatin1Char('\n') + lines.at(next++);
                found = scan(rest, quote, found.resume);
            }
            if (!found.closing) {
                // Every line after the opening quote is used up.
                parsed.bad.append(number);
                continue;
            }
            value = rest.left(*found.closing);
            if (quote == QLatin1Char('"')) value = unescape(value);
        } else {
            value = raw;
            const qsizetype comment = value.indexOf(QLatin1String(" #"));
            if (comment >= 0) value = Text::trimmedBlanks(QStringView(value).first(comment));
        }
        if (value.isEmpty()) continue;
        // Larger values would not fit the Keychain item or the key reader's reply.
        if (value.toUtf8().size() > EnvStore::kMaxValueBytes) {
            parsed.bad.append(number);
            continue;
        }
        parsed.entries.append({name, value});
    }
    return parsed;
}

} // namespace EnvFile
