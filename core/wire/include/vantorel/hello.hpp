#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/bytes.hpp"

namespace vantorel {

// The phone's first message, sent as plaintext.
struct Hello {
    enum class Mode : unsigned char {
        pair,    // a new phone asks to be paired; ends in the user's approval
        resume,  // a phone already trusted reconnects
    };

    std::int64_t v = 0;  // the protocol version the phone speaks
    Mode mode = Mode::pair;
    std::string name;
    std::array<std::uint8_t, 32> commit{};  // commitment to the phone's two public keys

    // Throws WireError. Fields are checked in the order v, mode, name, commit; the first failing
    // one decides the error.
    [[nodiscard]] static Hello decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static Hello decode(std::string_view text);

    // The phone's side: compact JSON, key order not fixed.
    [[nodiscard]] Bytes encode() const;

    bool operator==(const Hello&) const = default;
};

// "pair" or "resume".
[[nodiscard]] std::string_view rawValue(Hello::Mode mode) noexcept;
// The mode whose wire string is exactly `raw`, or nothing.
[[nodiscard]] std::optional<Hello::Mode> helloModeFromRawValue(std::string_view raw) noexcept;

}  // namespace vantorel
