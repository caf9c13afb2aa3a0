#pragma once

// The Linux input key codes (evdev, linux/input-event-codes.h) of the phone's virtual key codes,
// buttons and media keys, the US layout's keys for typing text, and the keyboard bookkeeping the
// Linux backends share: which evdev keys a key event presses and releases.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/event_poster.hpp"

namespace vantorel::LinuxKeyCodes {

using Code = std::uint16_t;

// The evdev key of a virtual key code of the US (ANSI) layout; 0 (KEY_RESERVED) for the function
// key, which has no Linux counterpart, and for codes the phone cannot send.
[[nodiscard]] Code forVirtualKey(std::uint16_t keyCode) noexcept;
// The evdev key of a media key type (0 volume up, 1 volume down, 7 mute, 16 play/pause, 17 next,
// 18 previous); 0 for an unknown type.
[[nodiscard]] Code forMediaKeyType(std::int32_t keyType) noexcept;
// BTN_LEFT, BTN_RIGHT, BTN_MIDDLE for buttons 0, 1, 2; 0 for any other.
[[nodiscard]] Code forMouseButton(std::uint32_t button) noexcept;

// The key that types a character on the US layout, and whether it needs shift. Line feed and
// carriage return are Enter, tab is Tab. Nothing for a character the layout has no key for.
struct UsKey {
    Code code = 0;
    bool shift = false;
    bool operator==(const UsKey&) const = default;
};
[[nodiscard]] std::optional<UsKey> usLayoutKey(char32_t c) noexcept;

// The X keysym that types a character whatever the layout (Latin-1 keysyms are the code points,
// others are 0x01000000 + the code point; line breaks are Return, tab is Tab); 0 for control
// characters, surrogates and values beyond Unicode.
[[nodiscard]] std::uint32_t keysymFor(char32_t c) noexcept;

// Every key and button the backends may press: what a virtual device has to announce.
[[nodiscard]] const std::set<Code>& allKeys();

// A press or release of one evdev key.
struct KeyChange {
    Code code = 0;
    bool down = true;
    bool operator==(const KeyChange&) const = default;
};

// Turns key events into presses and releases of evdev keys and remembers what is down, so that
// everything can be let go. Command is the left Meta key, option the left Alt, control the left
// Control, shift the left Shift; the function key has no Linux key and changes nothing.
//
// Modifiers a key's flags ask for that no modifier change pressed are held around that key only;
// Tab with command (the application switcher) is Alt+Tab, the switcher of Linux desktops.
//
// A plain value used from one thread.
class Keyboard {
  public:
    // The changes a key or modifier-change event stands for, already counted as made; nothing
    // when the event names no key (an empty list when it names the function key).
    [[nodiscard]] std::optional<std::vector<KeyChange>> changesFor(const KeyEvent& event);
    // One press or release outside key events (media keys, typed characters), counted as made.
    KeyChange change(Code code, bool down);
    // Releases of everything still down, the latest pressed first; afterwards nothing is down.
    [[nodiscard]] std::vector<KeyChange> releaseAll();

    [[nodiscard]] bool anyDown() const noexcept { return !pressed_.empty(); }
    // The modifiers pressed by modifier changes and not yet released (EventFlags bits).
    [[nodiscard]] std::uint64_t heldModifiers() const noexcept { return heldModifiers_; }

  private:
    void releaseImplied(std::vector<KeyChange>& out);

    std::vector<Code> pressed_;  // in the order they went down
    std::vector<Code> implied_;  // modifiers held around the key that is down
    std::uint64_t heldModifiers_ = 0;
};

}  // namespace vantorel::LinuxKeyCodes
