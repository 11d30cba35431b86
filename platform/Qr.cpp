/*
 * Encodes bytes with libqrencode and paints the resulting modules as black squares into a white
 * grayscale image.
 */
#include "platform/Qr.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace Qr {

std::optional<QImage> image(const QByteArray& bytes, int pixels) {
    // Zero or a negative size counts as 1; the local hides the namespace constant of the same
    // name.
    const int scale = std::max(pixels, 1);
    // The library would also refuse, but its limit is not promised across versions.
    if (bytes.isEmpty() || bytes.size() > capacity) return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;

    // A code 21 modules wide gives 21 + 2 * 4 = 29, so 232 pixels a side at scale 8.
    const int modules = code->width + 2 * margin;
    QImage picture(modules * scale, modules * scale, QImage::Format_Grayscale8);
    picture.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte says dark.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int row = 0; row < scale; ++row) {
                uchar* line = picture.scanLine((y + margin) * scale + row);
                // One byte is one pixel in this format, so the module's x offset needs no further
                // conversion.
                std::fill_n(line + (x + margin) * scale, scale, uchar(0));
            }
        }
    }
    return picture;
}

} // namespace Qr
