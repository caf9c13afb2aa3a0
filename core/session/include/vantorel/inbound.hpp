#pragma once

#include <string>
#include <utility>
#include <variant>

#include "vantorel/bytes.hpp"

namespace vantorel {

// What a connection hands its session: one received WebSocket message, or the end of the
// connection. A plain value.
struct Inbound {
    struct Text {  // a text message, as text
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct TextBytes {  // a text message, as its raw bytes (the connection checked the UTF-8)
        Bytes bytes;
        bool operator==(const TextBytes&) const = default;
    };
    struct Binary {  // a binary message
        Bytes bytes;
        bool operator==(const Binary&) const = default;
    };
    struct Closed {  // the connection is gone; nothing more can be sent on it
        bool operator==(const Closed&) const = default;
    };

    using Value = std::variant<Text, TextBytes, Binary, Closed>;
    Value value;

    static Inbound text(std::string text) { return {Text{std::move(text)}}; }
    static Inbound textBytes(Bytes bytes) { return {TextBytes{std::move(bytes)}}; }
    static Inbound binary(Bytes bytes) { return {Binary{std::move(bytes)}}; }
    static Inbound closed() { return {Closed{}}; }

    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }

    bool operator==(const Inbound&) const = default;
};

}  // namespace vantorel
