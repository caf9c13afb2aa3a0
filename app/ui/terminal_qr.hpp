#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// QR codes drawn with text, for a terminal: each line of text holds two rows of modules, through
// the half blocks "▀" (upper dark), "▄" (lower dark), "█" (both) and " " (neither). Dark is what
// the terminal draws in its foreground colour, so the caller shows the lines dark on light.
struct TerminalQr {
    // The modules of a code, quiet zone included, row by row: dark[row * size + column].
    struct Modules {
        int size = 0;
        std::vector<bool> dark;
        bool at(int row, int column) const { return dark[static_cast<std::size_t>(row * size + column)]; }
    };

    // The code of `text` as the pairing window draws it (level M, a quiet zone of 4 modules).
    // Throws QrEncodeError when the text cannot be encoded.
    static Modules modulesOf(std::string_view text);

    // (size + 1) / 2 lines of `size` characters; an odd last row has a light lower half.
    static std::vector<std::string> lines(const Modules& modules);
};

}  // namespace vantorel
