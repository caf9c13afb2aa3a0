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

    // The first, generic look at a hello, before decode(): good for an object of type "hello" with
    // "v" 1 and string "mode", "name" and "commit"; wrongVersion for the same with any other whole
    // "v", so that a phone of another version can be told which one this side speaks even when the
    // rest of its hello differs; bad for anything else. Never throws.
    enum class Shape : unsigned char { bad, wrongVersion, good };
    [[nodiscard]] static Shape shape(std::span<const std::uint8_t> bytes);

    bool operator==(const Hello&) const = default;
};

// "pair" or "resume".
[[nodiscard]] std::string_view rawValue(Hello::Mode mode) noexcept;
// The mode whose wire string is exactly `raw`, or nothing.
[[nodiscard]] std::optional<Hello::Mode> helloModeFromRawValue(std::string_view raw) noexcept;

}  // namespace vantorel
