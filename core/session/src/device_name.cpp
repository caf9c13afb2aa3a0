#include "vantorel/device_name.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vantorel::DeviceName {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;
constexpr UChar32 kZeroWidthJoiner = 0x200D;

// Calls `visit` with each scalar of `text`, ill-formed sequences as U+FFFD.
template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        visit(c < 0 ? kReplacement : c);
    }
}

bool isSpaceLike(UChar32 c) {
    if (c >= 0x09 && c <= 0x0D) return true;  // tab, line feed, vertical tab, form feed, return
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

void appendUTF8(std::string& out, UChar32 c) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

bool isValidLength(std::string_view name) {
    std::size_t units = 0;
    forEachScalar(name, [&units](UChar32 c) { units += static_cast<std::size_t>(U16_LENGTH(c)); });
    return units >= 1 && units <= maxUTF16;
}

std::string sanitize(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool pendingSpace = false;
    forEachScalar(name, [&](UChar32 c) {
        if (isSpaceLike(c)) {
            pendingSpace = true;
            return;
        }
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR) return;
        // Invisible format characters could hide or reorder text; the joiner is kept for emoji.
        if (category == U_FORMAT_CHAR && c != kZeroWidthJoiner) return;
        if (pendingSpace && !out.empty()) out.push_back(' ');
        appendUTF8(out, c);
        pendingSpace = false;
    });
    return out;
}

}  // namespace vantorel::DeviceName
