#include "ui/terminal_qr.hpp"

#include <QImage>

#include "ui/qr_image.hpp"

namespace vantorel {

TerminalQr::Modules TerminalQr::modulesOf(std::string_view text) {
    // One pixel a module: the same encoder settings and quiet zone as the window's image.
    const QImage image = QrImage::make(text, 1);
    Modules modules{.size = image.width(), .dark = {}};
    modules.dark.reserve(static_cast<std::size_t>(modules.size) * static_cast<std::size_t>(modules.size));
    for (int row = 0; row < modules.size; ++row) {
        const uchar* line = image.constScanLine(row);
        for (int column = 0; column < modules.size; ++column) modules.dark.push_back(line[column] < 0x80);
    }
    return modules;
}

std::vector<std::string> TerminalQr::lines(const Modules& modules) {
    static constexpr const char* kBlocks[] = {" ", "\u2584", "\u2580", "\u2588"};  // by upper * 2 + lower
    std::vector<std::string> lines;
    for (int row = 0; row < modules.size; row += 2) {
        std::string line;
        for (int column = 0; column < modules.size; ++column) {
            const bool upper = modules.at(row, column);
            const bool lower = row + 1 < modules.size && modules.at(row + 1, column);
            line += kBlocks[(upper ? 2 : 0) + (lower ? 1 : 0)];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace vantorel
