#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// QR codes for a phone's camera: the bytes as one 8-bit segment, correction level M, the smallest
// version that holds them.
namespace Qr {

// Pixels per module, and the light margin around the code in modules.
inline constexpr int scale = 8;
inline constexpr int margin = 4;
// The most bytes that fit (version 40, level M).
inline constexpr qsizetype capacity = 2331;

// Black modules on white; none when the bytes do not fit into one code.
// `pixels` per module (at least 1).
[[nodiscard]] std::optional<QImage> image(const QByteArray& bytes, int pixels = scale);

} // namespace Qr
