#pragma once

#include <QImage>
#include <string_view>

#include "presentation/qr_matrix.hpp"

namespace vantorel {

// QR codes as the pairing window shows them: the modules of QrMatrix, black on white, each
// `moduleScale` by `moduleScale` pixels with hard edges, the quiet zone included.
struct QrImage {
    static constexpr int quietZoneModules = QrMatrix::quietZoneModules;

    // The code of `text` (taken as UTF-8 bytes). `moduleScale` below 1 counts as 1.
    // Throws QrEncodeError when the text cannot be encoded, std::bad_alloc when the image
    // cannot be allocated.
    static QImage make(std::string_view text, int moduleScale);
};

}  // namespace vantorel
