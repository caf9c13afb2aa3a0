#pragma once

#include <QImage>
#include <exception>
#include <string_view>

namespace vantorel {

// The text cannot be put into a QR code: it is empty or longer than the largest symbol holds.
struct QrEncodeError : std::exception {
    const char* what() const noexcept override { return "QrEncodeError"; }
};

// QR codes as the pairing window shows them: error correction level M, black modules on white,
// each module `moduleScale` by `moduleScale` pixels with hard edges, and the standard quiet zone
// of 4 modules on every side.
struct QrImage {
    static constexpr int quietZoneModules = 4;

    // The code of `text` (taken as UTF-8 bytes). `moduleScale` below 1 counts as 1.
    // Throws QrEncodeError when the text cannot be encoded, std::bad_alloc when the image
    // cannot be allocated.
    static QImage make(std::string_view text, int moduleScale);
};

}  // namespace vantorel
