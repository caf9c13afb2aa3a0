#include "terminal/terminal_qr.hpp"

namespace vantorel {

std::vector<std::string> TerminalQr::lines(const QrMatrix& modules) {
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
