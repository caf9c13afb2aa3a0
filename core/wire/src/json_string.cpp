#include "vantorel/json_string.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace vantorel {

std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::uint8_t byte = s[i];
        if (byte >= 0x80) {
            // ICU walks one code point and flags an ill-formed sequence (maximal subpart).
            const std::int64_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            if (c < 0)
                out.append(kReplacement);
            else
                out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        ++i;
        switch (byte) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vantorel
