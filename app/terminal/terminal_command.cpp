#include "terminal/terminal_command.hpp"

#include <charconv>
#include <vector>

namespace vantorel {

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        out.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return out;
}

}  // namespace

TerminalCommand TerminalCommand::parse(std::string_view line) {
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty()) return {};
    const std::string_view verb = parts[0];
    if (parts.size() == 1) {
        if (verb == "h" || verb == "help") return {.kind = Kind::help};
        if (verb == "p") return {.kind = Kind::pairing};
        if (verb == "d") return {.kind = Kind::devices};
        if (verb == "s") return {.kind = Kind::setAside};
        if (verb == "q" || verb == "quit") return {.kind = Kind::quit};
    }
    if (verb == "x" && parts.size() == 2) {
        int number = 0;
        const std::string_view text = parts[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size() && number >= 1)
            return {.kind = Kind::deleteDevice, .number = number};
    }
    return {.kind = Kind::unknown};
}

}  // namespace vantorel
