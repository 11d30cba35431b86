#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// A failure of the picture code, with the text to show.
using LMLookImageError = SimpleError;

// Background pictures, known by a short safe name without extension. They are looked for in the own
// folder ("backgrounds" beside the shared look file; none without that file) and then in the kit's.
namespace LMLookImages {

// 1 to 64 characters, each an ASCII letter or digit, "-" or "_": no dots, so no extension.
bool isSafe(const QString& name);

// The kit's picture folder, "~/Projects/lumora/assets/backgrounds" unless set.
std::optional<QString> bundled();
void setBundled(const std::optional<QString>& folder);
// "jpg", "jpeg", "png", "webp".
const QStringList& extensions();
// The folders in search order.
QStringList folders();

// The file of a picture: the first folder that has it, the extensions in their order, each spelt
// exactly first and then in any case.
std::optional<QString> url(const QString& name);
// The bytes of that file; none when it is no regular file, cannot be read or is larger than any
// picture of ours (64 MiB).
std::optional<QByteArray> data(const QString& name);
// Every safe name of a picture file, the own folder's first, each folder's in code order, once.
QStringList list();

// Copies a picture in as a JPEG (quality 82) of at most 1920 pixels on its longer side, turned
// upright. Without a name it is "my-" and the seconds since 1970, made unique with "-2", "-3"...
std::optional<QString> add(const QString& file, const std::optional<QString>& name = std::nullopt);

// Runs the person's image-generation script and takes its picture in as "gen-" and the seconds since
// 1970. The script runs only when it is a file of the person's that no one else may change; it is
// ended after `limit`.
QCoro::Task<Result<QString>> generate(QString prompt,
                                      std::chrono::milliseconds limit = std::chrono::minutes(10));

} // namespace LMLookImages
