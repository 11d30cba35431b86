#pragma once

#include <QList>
#include <QString>

// The .env parser: name-value pairs and the numbers of the lines it could not use. Touches no file.
namespace EnvFile {

struct Pair {
    QString name;
    QString value;

    bool operator==(const Pair&) const = default;
};

struct Parsed {
    // In file order; a name that occurs twice gives two pairs.
    QList<Pair> entries;
    // Ascending, the first line is 1; lines count after CR LF became LF. A value over several lines
    // counts under its first line.
    QList<int> bad;

    bool operator==(const Parsed&) const = default;
};

// Skips blank lines, comments and empty values; a leading "export " is dropped. Values in double
// quotes are unescaped, in single quotes taken verbatim, and may run over several lines; a quote that
// never closes costs its line and every line after it. A plain value ends before " #". A bad name, a
// line without "=", an unclosed quote and a value of more than EnvStore::kMaxValueBytes bytes are bad
// lines.
Parsed parse(const QString& text);

} // namespace EnvFile
