#pragma once

// What the phone may name as a key, and the virtual key codes (US ANSI layout) they stand for.
// The tables are built once on first use and never change; every function is safe on any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/modifier_flags.hpp"

namespace vantorel::KeyMap {

using KeyCode = std::uint16_t;
template <class Value>
using NameTable = std::map<std::string, Value, std::less<>>;

// The modifier keys pressed as keys of their own.
inline constexpr KeyCode controlKeyCode = 59;
inline constexpr KeyCode optionKeyCode = 58;
inline constexpr KeyCode shiftKeyCode = 56;
inline constexpr KeyCode commandKeyCode = 55;
inline constexpr KeyCode functionKeyCode = 63;

// One-character names: lower-case letters, digits and unshifted punctuation (47 entries). No
// space, no upper case, no shifted symbols.
const NameTable<KeyCode>& characterCodes();
// Multi-character names ("enter", "page_up", "f12", the modifier names, ...; 34 entries).
const NameTable<KeyCode>& namedKeyCodes();
// Modifier names of a combination: "cmd" and "super", "alt" and "opt", "ctrl", "shift", "fn".
const NameTable<ModifierFlags>& modifierNames();
// Keys a real keyboard sends with the secondary-function flag (home, end, page up/down, forward
// delete, F1 to F12). The arrow keys carry it too but are tested by range, not stored.
const std::set<KeyCode>& functionFlagKeys();

// The key code of a name. A name of exactly one character (one grapheme cluster) is lower-cased
// and looked up among the characters only, so "A" gives the code of "a" and no shift; any other
// name is looked up unchanged among the named keys ("Enter" is unknown). Nothing when unknown.
// A one-character name longer than one code point (a letter under many combining marks) matches
// no character and is refused by its length alone, in time linear in it.
[[nodiscard]] std::optional<KeyCode> keyCode(std::string_view name);

// The flag of a modifier name, exact and case-sensitive; nothing for any other name.
[[nodiscard]] std::optional<ModifierFlags> modifier(std::string_view name);

[[nodiscard]] constexpr bool isArrowKey(KeyCode keyCode) noexcept {
    return keyCode >= 123 && keyCode <= 126;
}
// Arrow keys and the members of functionFlagKeys().
[[nodiscard]] bool isFunctionKey(KeyCode keyCode);

// The key codes of the members of `flags`, always in the order control, option, shift, command,
// function; absent members are skipped.
[[nodiscard]] std::vector<KeyCode> modifierKeyCodes(ModifierFlags flags);

}  // namespace vantorel::KeyMap
