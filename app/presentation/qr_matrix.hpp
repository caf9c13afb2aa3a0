#pragma once

#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

namespace vantorel {

// The text cannot be put into a QR code: it is empty or longer than the largest symbol holds.
struct QrEncodeError : std::exception {
    const char* what() const noexcept override { return "QrEncodeError"; }
};

// The modules of a QR code as the pairing window and the terminal show it: error correction
// level M and the standard quiet zone of 4 light modules on every side.
struct QrMatrix {
    static constexpr int quietZoneModules = 4;

    // Modules on a side, quiet zone included.
    int size = 0;
    // Row by row: dark[row * size + column].
    std::vector<bool> dark;

    bool at(int row, int column) const { return dark[static_cast<std::size_t>(row * size + column)]; }

    // The code of `text` (taken as UTF-8 bytes). Throws QrEncodeError when the text cannot be
    // encoded.
    static QrMatrix of(std::string_view text);
};

}  // namespace vantorel
