#include "presentation/qr_matrix.hpp"

#include <qrencode.h>

#include <memory>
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

QrMatrix QrMatrix::of(std::string_view text) {
    const auto code = encode(text);
    const int modules = code->width;
    QrMatrix matrix{.size = modules + 2 * quietZoneModules, .dark = {}};
    matrix.dark.assign(static_cast<std::size_t>(matrix.size) * static_cast<std::size_t>(matrix.size), false);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // Bit 0 of each module byte says whether the module is dark.
            if (!(code->data[row * modules + column] & 1)) continue;
            matrix.dark[static_cast<std::size_t>((quietZoneModules + row) * matrix.size + quietZoneModules +
                                                 column)] = true;
        }
    }
    return matrix;
}

}  // namespace vantorel
