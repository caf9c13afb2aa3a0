#include "phone/mac_message_line.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "vantorel/json_string.hpp"

namespace vantorel {

namespace {

// A JSON string literal that also escapes DEL and the C1 controls, which some terminals obey.
std::string quoted(std::string_view text) {
    const std::string json = jsonString(text);
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        unsigned escaped = 0x100;  // none
        if (c == 0x7F) {
            escaped = c;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escaped = next;
            ++i;
        }
        if (escaped == 0x100) {
            out.push_back(json[i]);
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", escaped);
        out += buffer;
    }
    return out;
}

// A code or a reason as it stands when it is a plain word, else quoted.
std::string word(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
    return plain ? std::string(text) : quoted(text);
}

}  // namespace

std::string macMessageLine(const MacMessage& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, MacMessage::Connected>) {
                return "connected " + quoted(m.name) + " " + word(m.os);
            } else if constexpr (std::is_same_v<T, MacMessage::PairResult>) {
                if (m.approved) return "pair_result approved";
                return m.reason ? "pair_result refused " + word(*m.reason) : "pair_result refused";
            } else if constexpr (std::is_same_v<T, MacMessage::Busy>) {
                return "busy " + quoted(m.holder);
            } else if constexpr (std::is_same_v<T, MacMessage::Error>) {
                std::string line = "error " + word(m.code);
                if (m.min) line += " min " + std::to_string(*m.min);
                return line;
            } else if constexpr (std::is_same_v<T, MacMessage::ClipboardSync>) {
                return "clipboard " + quoted(m.text);
            } else if constexpr (std::is_same_v<T, MacMessage::Pong>) {
                return "pong";
            } else {
                static_assert(std::is_same_v<T, MacMessage::MacPermissionOk>);
                return "mac_permission_ok";
            }
        },
        message.value);
}

}  // namespace vantorel
