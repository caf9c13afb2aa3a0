#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"

namespace vantorel {

// The Mac's answer to a hello, sent as plaintext.
struct HelloAck {
    std::int64_t v = 1;
    std::string name;                  // the Mac's display name
    std::string os;                    // "macos"
    std::string id;                    // 16 lowercase hexadecimal digits derived from s
    std::array<std::uint8_t, 32> s{};  // static (identity) X25519 public key
    std::array<std::uint8_t, 32> e{};  // ephemeral X25519 public key of this connection

    // Compact JSON, "/" unescaped, key order not fixed. The caller keeps these exact bytes:
    // both sides hash them as they travelled. Invalid UTF-8 in a string is written as U+FFFD.
    [[nodiscard]] Bytes encode() const;

    // The phone's side. Throws WireError; fields are checked in the order v, name, os, id, s, e.
    [[nodiscard]] static HelloAck decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static HelloAck decode(std::string_view text);

    bool operator==(const HelloAck&) const = default;
};

}  // namespace vantorel
