#pragma once

#include <cstdint>

#include "vantorel/modifier_flags.hpp"

namespace vantorel {

// One key press and release: a virtual key code of the US (ANSI) layout and the modifiers held
// while it is down. Built as `KeyStroke{keyCode, flags}`.
struct KeyStroke {
    std::uint16_t keyCode = 0;
    ModifierFlags flags;

    bool operator==(const KeyStroke&) const = default;
};

}  // namespace vantorel
