#pragma once

// Byte strings and the few helpers every part of the protocol needs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

using Bytes = std::vector<std::uint8_t>;

// A 256-bit symmetric key (the directional frame keys).
using SymmetricKey = std::array<std::uint8_t, 32>;

// Views the UTF-8 bytes of a text without copying them.
inline std::span<const std::uint8_t> asBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes bytesOf(std::string_view text) {
    const auto view = asBytes(text);
    return {view.begin(), view.end()};
}

// Equal length and equal content, in time that depends only on the length.
// Use it for every comparison that involves a secret or a value derived from one.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Overwrites the bytes in a way the optimiser cannot drop.
void secureWipe(std::span<std::uint8_t> bytes) noexcept;

// Lowercase hexadecimal, two digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace vantorel
