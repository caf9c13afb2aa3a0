#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"

namespace vantorel {

// Standard base64 (RFC 4648 section 4): alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks.
[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding of standard padded base64: the length is a multiple of four, every character is
// of the alphabet, "=" appears only as one or two final characters, and nothing else (no white
// space, no line breaks) is allowed. Spare bits of the last data character are not examined.
// Returns nothing when the text is not of that form.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

// As base64Decode, and in addition the text must be exactly what base64Encode writes for the
// decoded bytes (so spare bits are zero): one text per byte string.
[[nodiscard]] std::optional<Bytes> base64DecodeCanonical(std::string_view text);

}  // namespace vantorel
