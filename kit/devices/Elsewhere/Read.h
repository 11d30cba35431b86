#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Reading what the other apps leave: their files, bounded, and their lines.
namespace LMRead {

// Larger files are none of theirs.
inline constexpr qint64 fileLimit = qint64(16) << 20;

inline std::optional<QByteArray> file(const QString& path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) return std::nullopt;
    return source.read(fileLimit);
}

// `text` without blanks and tabs at either end.
inline QString trimBlanks(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

} // namespace LMRead
