#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/media_action.hpp"
#include "vantorel/mouse_button.hpp"

namespace vantorel {

// Everything the phone sends once the reveal is accepted, each in an encrypted frame.
struct ControlMessage {
    struct MouseMove {
        double dx = 0;
        double dy = 0;
        bool operator==(const MouseMove&) const = default;
    };
    struct MouseClick {
        MouseButton button = MouseButton::left;
        bool operator==(const MouseClick&) const = default;
    };
    struct MouseDoubleClick {
        MouseButton button = MouseButton::left;
        bool operator==(const MouseDoubleClick&) const = default;
    };
    struct MouseDown {
        MouseButton button = MouseButton::left;
        bool operator==(const MouseDown&) const = default;
    };
    struct MouseUp {
        MouseButton button = MouseButton::left;
        bool operator==(const MouseUp&) const = default;
    };
    struct Scroll {
        double dx = 0;
        double dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct KeyPress {
        std::string key;
        bool operator==(const KeyPress&) const = default;
    };
    struct KeyCombo {
        std::vector<std::string> keys;
        bool operator==(const KeyCombo&) const = default;
    };
    struct TextInput {
        std::string text;
        bool operator==(const TextInput&) const = default;
    };
    struct Media {
        MediaAction action = MediaAction::playPause;
        bool operator==(const Media&) const = default;
    };
    struct ClipboardSync {
        std::string text;
        bool operator==(const ClipboardSync&) const = default;
    };
    struct Confirm {
        bool operator==(const Confirm&) const = default;
    };
    struct Takeover {
        bool operator==(const Takeover&) const = default;
    };
    struct Ping {
        bool operator==(const Ping&) const = default;
    };

    // Alternatives in the protocol's declaration order.
    using Value = std::variant<MouseMove, MouseClick, MouseDoubleClick, MouseDown, MouseUp, Scroll, KeyPress,
                               KeyCombo, TextInput, Media, ClipboardSync, Confirm, Takeover, Ping>;
    Value value;

    static ControlMessage mouseMove(double dx, double dy) { return {MouseMove{dx, dy}}; }
    static ControlMessage mouseClick(MouseButton b) { return {MouseClick{b}}; }
    static ControlMessage mouseDoubleClick(MouseButton b) { return {MouseDoubleClick{b}}; }
    static ControlMessage mouseDown(MouseButton b) { return {MouseDown{b}}; }
    static ControlMessage mouseUp(MouseButton b) { return {MouseUp{b}}; }
    static ControlMessage scroll(double dx, double dy) { return {Scroll{dx, dy}}; }
    static ControlMessage keyPress(std::string key) { return {KeyPress{std::move(key)}}; }
    static ControlMessage keyCombo(std::vector<std::string> keys) { return {KeyCombo{std::move(keys)}}; }
    static ControlMessage textInput(std::string text) { return {TextInput{std::move(text)}}; }
    static ControlMessage media(MediaAction action) { return {Media{action}}; }
    static ControlMessage clipboardSync(std::string text) { return {ClipboardSync{std::move(text)}}; }
    static ControlMessage confirm() { return {Confirm{}}; }
    static ControlMessage takeover() { return {Takeover{}}; }
    static ControlMessage ping() { return {Ping{}}; }

    // The payload when this message is of case T, else nullptr.
    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }

    // Decodes one complete message (the plaintext of an opened frame). Throws WireError; any
    // bytes, including invalid UTF-8, give a value or a WireError and nothing else.
    [[nodiscard]] static ControlMessage decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static ControlMessage decode(std::string_view text);

    // The phone's side: compact JSON, "/" unescaped, key order not fixed. Throws
    // WireEncodingError when "dx" or "dy" is not finite (JSON cannot carry it). Invalid UTF-8 in
    // a string is written as U+FFFD.
    [[nodiscard]] Bytes encode() const;

    bool operator==(const ControlMessage&) const = default;
};

}  // namespace vantorel
