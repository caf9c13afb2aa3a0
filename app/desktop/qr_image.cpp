#include "desktop/qr_image.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vantorel {

QImage QrImage::make(std::string_view text, int moduleScale) {
    const QrMatrix matrix = QrMatrix::of(text);
    const int scale = std::max(moduleScale, 1);
    const long long side = static_cast<long long>(matrix.size) * scale;
    if (side > std::numeric_limits<int>::max()) throw std::bad_alloc();

    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_Grayscale8);
    if (image.isNull()) throw std::bad_alloc();
    image.fill(0xff);
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            if (!matrix.at(row, column)) continue;
            for (int dy = 0; dy < scale; ++dy)
                std::memset(image.scanLine(row * scale + dy) + column * scale, 0x00,
                            static_cast<std::size_t>(scale));
        }
    }
    return image;
}

}  // namespace vantorel
