#pragma once

#include <string>
#include <vector>

#include "presentation/qr_matrix.hpp"

namespace vantorel {

// QR codes drawn with text, for a terminal: each line of text holds two rows of modules, through
// the half blocks "▀" (upper dark), "▄" (lower dark), "█" (both) and " " (neither). Dark is what
// the terminal draws in its foreground colour, so the caller shows the lines dark on light.
struct TerminalQr {
    // (size + 1) / 2 lines of `size` characters; an odd last row has a light lower half.
    static std::vector<std::string> lines(const QrMatrix& modules);
};

}  // namespace vantorel
