#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vantorel/bytes.hpp"

namespace vantorel {

// Everything the Mac sends except the hello-ack.
struct MacMessage {
    struct Connected {
        std::string name;
        std::string os;
        bool operator==(const Connected&) const = default;
    };
    struct PairResult {
        bool approved = false;
        std::optional<std::string> reason;
        bool operator==(const PairResult&) const = default;
    };
    struct Busy {
        std::string holder;  // the name of the phone that has the Mac
        bool operator==(const Busy&) const = default;
    };
    struct Error {
        std::string code;  // one of ErrorCode
        std::optional<std::int64_t> min;
        bool operator==(const Error&) const = default;
    };
    struct ClipboardSync {
        std::string text;
        bool operator==(const ClipboardSync&) const = default;
    };
    struct Pong {
        bool operator==(const Pong&) const = default;
    };
    struct MacPermissionOk {
        bool operator==(const MacPermissionOk&) const = default;
    };

    // Alternatives in the protocol's declaration order.
    using Value = std::variant<Connected, PairResult, Busy, Error, ClipboardSync, Pong, MacPermissionOk>;
    Value value;

    static MacMessage connected(std::string name, std::string os) {
        return {Connected{std::move(name), std::move(os)}};
    }
    static MacMessage pairResult(bool approved, std::optional<std::string> reason = std::nullopt) {
        return {PairResult{approved, std::move(reason)}};
    }
    static MacMessage busy(std::string holder) { return {Busy{std::move(holder)}}; }
    static MacMessage error(std::string code, std::optional<std::int64_t> min = std::nullopt) {
        return {Error{std::move(code), min}};
    }
    static MacMessage clipboardSync(std::string text) { return {ClipboardSync{std::move(text)}}; }
    static MacMessage pong() { return {Pong{}}; }
    static MacMessage macPermissionOk() { return {MacPermissionOk{}}; }

    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }

    // Assembled from fixed pieces with "type" first, strings through jsonString: the exact text
    // the phone expects. Never fails.
    [[nodiscard]] Bytes encode() const;
    // The same bytes as a string, for messages sent as WebSocket text.
    [[nodiscard]] std::string encodeText() const;

    // The phone's side. Throws WireError.
    [[nodiscard]] static MacMessage decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static MacMessage decode(std::string_view text);

    bool operator==(const MacMessage&) const = default;
};

}  // namespace vantorel
