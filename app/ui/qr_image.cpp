#include "ui/qr_image.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace vantorel {

namespace {

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, QrCodeFree> encode(std::string_view text) {
    QRcode* code = nullptr;
    if (text.find('\0') == std::string_view::npos) {
        // Lets the encoder pick the densest mode for each run of characters.
        const std::string terminated(text);
        code = QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    } else {
        code = QRcode_encodeData(static_cast<int>(text.size()),
                                 reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    }
    if (!code) throw QrEncodeError();
    return std::unique_ptr<QRcode, QrCodeFree>(code);
}

}  // namespace

QImage QrImage::make(std::string_view text, int moduleScale) {
    const auto code = encode(text);
    const int scale = std::max(moduleScale, 1);
    const int modules = code->width;
    const long long side = static_cast<long long>(modules + 2 * quietZoneModules) * scale;
    if (side > std::numeric_limits<int>::max()) throw std::bad_alloc();

    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_Grayscale8);
    if (image.isNull()) throw std::bad_alloc();
    image.fill(0xff);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // Bit 0 of each module byte says whether the module is dark.
            if (!(code->data[row * modules + column] & 1)) continue;
            const int x = (quietZoneModules + column) * scale;
            const int y = (quietZoneModules + row) * scale;
            for (int dy = 0; dy < scale; ++dy)
                std::memset(image.scanLine(y + dy) + x, 0x00, static_cast<std::size_t>(scale));
        }
    }
    return image;
}

}  // namespace vantorel
