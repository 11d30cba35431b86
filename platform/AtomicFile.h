#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Replaces `path` with `data` in one step: a temporary file in the same folder is created with `mode`
// already set (private data never exists under a wider mode), written, flushed to disk and renamed
// over the target. Returns the reason on failure; the old file is then untouched.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                                         unsigned mode = 0600);
