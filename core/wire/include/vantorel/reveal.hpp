#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vantorel/bytes.hpp"

namespace vantorel {

// The phone's public keys, opening the commitment of its hello.
struct Reveal {
    std::array<std::uint8_t, 32> s{};  // the phone's static X25519 public key
    std::array<std::uint8_t, 32> e{};  // the phone's ephemeral X25519 public key

    // Throws WireError; "s" is checked completely before "e" is looked at.
    [[nodiscard]] static Reveal decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static Reveal decode(std::string_view text);

    // The phone's side: compact JSON, "/" unescaped.
    [[nodiscard]] Bytes encode() const;

    bool operator==(const Reveal&) const = default;
};

}  // namespace vantorel
