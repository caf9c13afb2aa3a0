#pragma once

// The phone believes it talks to a Mac, so its shortcuts are Mac ones (Command-C, Command-Tab,
// Option-Left, ...). This table turns each into what does the same on a Linux desktop, for every
// backend alike: the strokes it gives are in the phone's own vocabulary, which every poster
// already speaks (control is Ctrl, option is Alt, command is Super).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vantorel/key_stroke.hpp"
#include "vantorel/modifier_flags.hpp"

namespace vantorel {

// What the phone's Command key stands for: Ctrl with the shortcuts translated (the default), or
// Super with every stroke passed on as the phone sent it.
enum class CommandKey { ctrl, super };

struct ShortcutTable {
    // Where the desktops bind the same action to different keys. Other desktops get GNOME's.
    enum class Desktop { gnome, kde };
    // Terminals take Ctrl chords as control characters for the program inside, so their own
    // actions sit on Ctrl+Shift. Known only where the backend can tell (X11).
    enum class Focus { application, terminal };

    // The key a Mac keyboard has where a PC keyboard has Print Screen (F13); posters type Print.
    static constexpr std::uint16_t printKeyCode = 105;

    // What one stroke becomes: up to two strokes pressed one after the other, the overview, or
    // nothing at all.
    struct Result {
        enum class Kind { keys, overview };
        Kind kind = Kind::keys;
        std::array<KeyStroke, 2> strokes{};
        std::size_t count = 0;

        [[nodiscard]] std::span<const KeyStroke> keys() const { return {strokes.data(), count}; }
        bool operator==(const Result& other) const {
            return kind == other.kind && std::ranges::equal(keys(), other.keys());
        }
    };

    // The Linux form of `stroke`. A stroke without Command or Option, and any the table does not
    // name, is given back as it came, except where its plain translation would misfire (see the
    // rows in shortcut_table.cpp).
    [[nodiscard]] static Result translate(KeyStroke stroke, Desktop desktop, Focus focus);
    // Whether translate() can give something else for a terminal: only then is the focus worth
    // asking the desktop for.
    [[nodiscard]] static bool dependsOnFocus(KeyStroke stroke) noexcept;

    // The desktop named by $XDG_CURRENT_DESKTOP (a colon-separated list, "ubuntu:GNOME").
    [[nodiscard]] static Desktop desktopOf(std::string_view xdgCurrentDesktop) noexcept;
    // Whether an X window of this WM_CLASS (instance or class name, any case) is a terminal.
    [[nodiscard]] static bool isTerminal(std::string_view windowClass) noexcept;
};

}  // namespace vantorel
