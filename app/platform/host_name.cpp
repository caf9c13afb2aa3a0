#include "platform/host_name.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace vantorel::HostName {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The value of one assignment, after the "=". None when a quote is left open.
std::optional<std::string> unquote(std::string_view text) {
    std::string value;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Blanks outside quotes count only between words; trailing ones are dropped at the end.
    std::size_t keep = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\'') {
            const auto close = text.find('\'', i);
            if (close == std::string_view::npos) return std::nullopt;
            value.append(text.substr(i, close - i));
            i = close + 1;
            keep = value.size();
        } else if (c == '"') {
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                const char d = text[i++];
                if (d == '"') break;
                if (d == '\\' && i < text.size() &&
                    (text[i] == '"' || text[i] == '\\' || text[i] == '$' || text[i] == '`')) {
                    value += text[i++];
                } else {
                    value += d;
                }
            }
            keep = value.size();
        } else if (c == '\\') {
            if (i < text.size()) value += text[i++];
            keep = value.size();
        } else {
            value += c;
            if (!isBlank(c)) keep = value.size();
        }
    }
    value.resize(keep);
    return value;
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        auto line = machineInfo.substr(0, end);
        machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);

        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
        if (key != "PRETTY_HOSTNAME") continue;
        found = unquote(line.substr(equals + 1));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::string localized(const std::filesystem::path& machineInfo) {
    if (std::ifstream in(machineInfo); in) {
        std::string text;
        char chunk[4096];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(in.gcount()));
        }
        if (auto pretty = prettyHostName(text)) return *pretty;
    }
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) == 0) {
        name[HOST_NAME_MAX] = '\0';
        if (name[0] != '\0') return name;
    }
    return std::string(fallback);
}

}  // namespace vantorel::HostName
