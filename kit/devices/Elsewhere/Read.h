#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>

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

// The JSON array in `bytes` when every element of it is an object; none for anything else, a list with
// one element of another kind included.
inline std::optional<QJsonArray> objects(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray()) return std::nullopt;
    QJsonArray list = document.array();
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return std::nullopt;
    return list;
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
