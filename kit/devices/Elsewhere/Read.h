#pragma once

#include "kit/devices/Macs.h"
#include "platform/AtomicFile.h"
#include "platform/Background.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>

#include <optional>

// Reading what the other apps leave: their files, bounded, and their lines.
namespace LMRead {

// Larger files are none of theirs.
inline constexpr qint64 fileLimit = qint64(16) << 20;

// A regular file only: a FIFO or a device put in its place is never opened for a read that could wait
// for ever.
inline std::optional<QByteArray> file(const QString& path) {
    FileContents read = readRegularFile(path, fileLimit);
    if (read.status != FileContents::Status::Read) return std::nullopt;
    return std::move(read.data);
}

// The node app's token, read on a worker thread, never on the caller's: await it.
inline auto kordanToken(const QString& home) {
    return Background::run([home] { return LMMacs::kordanToken(home); });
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
