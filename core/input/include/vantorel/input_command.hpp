#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/key_stroke.hpp"
#include "vantorel/media_action.hpp"
#include "vantorel/modifier_flags.hpp"
#include "vantorel/mouse_button.hpp"

namespace vantorel {

// One thing the injector will do, produced from a control message by InputTranslator.
struct InputCommand {
    struct Move {  // move the pointer by a relative amount, in the phone's units
        double dx = 0;
        double dy = 0;
        bool operator==(const Move&) const = default;
    };
    struct Click {  // count 1 is a single click, 2 a double click
        MouseButton button = MouseButton::left;
        std::int64_t count = 1;
        bool operator==(const Click&) const = default;
    };
    struct Down {  // press and hold
        MouseButton button = MouseButton::left;
        bool operator==(const Down&) const = default;
    };
    struct Up {  // release
        MouseButton button = MouseButton::left;
        bool operator==(const Up&) const = default;
    };
    struct Scroll {
        double dx = 0;
        double dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        KeyStroke stroke;
        bool operator==(const Key&) const = default;
    };
    struct Text {  // typed in order; each piece short enough for one event
        std::vector<std::string> pieces;
        bool operator==(const Text&) const = default;
    };
    struct Media {
        MediaAction action = MediaAction::playPause;
        bool operator==(const Media&) const = default;
    };
    struct MissionControl {  // the desktop's overview
        bool operator==(const MissionControl&) const = default;
    };
    struct AppSwitch {  // the application switcher
        bool operator==(const AppSwitch&) const = default;
    };

    using Value = std::variant<Move, Click, Down, Up, Scroll, Key, Text, Media, MissionControl, AppSwitch>;
    Value value;

    static InputCommand move(double dx, double dy) { return {Move{dx, dy}}; }
    static InputCommand click(MouseButton button, std::int64_t count) { return {Click{button, count}}; }
    static InputCommand down(MouseButton button) { return {Down{button}}; }
    static InputCommand up(MouseButton button) { return {Up{button}}; }
    static InputCommand scroll(double dx, double dy) { return {Scroll{dx, dy}}; }
    static InputCommand key(KeyStroke stroke) { return {Key{stroke}}; }
    static InputCommand text(std::vector<std::string> pieces) { return {Text{std::move(pieces)}}; }
    static InputCommand media(MediaAction action) { return {Media{action}}; }
    static InputCommand missionControl() { return {MissionControl{}}; }
    static InputCommand appSwitch() { return {AppSwitch{}}; }

    // The payload when this command is of case T, else nullptr.
    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }

    // Same case and equal payloads; doubles compare as numbers.
    bool operator==(const InputCommand&) const = default;
};

}  // namespace vantorel
