#include "platform/linux_key_codes.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "vantorel/key_map.hpp"

namespace vantorel::LinuxKeyCodes {

namespace {

// Virtual key codes of the US (ANSI) layout and the evdev keys in the same place.
// clang-format off
constexpr std::pair<std::uint16_t, Code> kKeys[] = {
    // letters
    {0, KEY_A}, {1, KEY_S}, {2, KEY_D}, {3, KEY_F}, {4, KEY_H}, {5, KEY_G}, {6, KEY_Z}, {7, KEY_X},
    {8, KEY_C}, {9, KEY_V}, {11, KEY_B}, {12, KEY_Q}, {13, KEY_W}, {14, KEY_E}, {15, KEY_R},
    {16, KEY_Y}, {17, KEY_T}, {31, KEY_O}, {32, KEY_U}, {34, KEY_I}, {35, KEY_P}, {37, KEY_L},
    {38, KEY_J}, {40, KEY_K}, {45, KEY_N}, {46, KEY_M},
    // digits
    {18, KEY_1}, {19, KEY_2}, {20, KEY_3}, {21, KEY_4}, {22, KEY_6}, {23, KEY_5}, {25, KEY_9},
    {26, KEY_7}, {28, KEY_8}, {29, KEY_0},
    // punctuation
    {24, KEY_EQUAL}, {27, KEY_MINUS}, {30, KEY_RIGHTBRACE}, {33, KEY_LEFTBRACE},
    {39, KEY_APOSTROPHE}, {41, KEY_SEMICOLON}, {42, KEY_BACKSLASH}, {43, KEY_COMMA},
    {44, KEY_SLASH}, {47, KEY_DOT}, {50, KEY_GRAVE},
    // named keys
    {36, KEY_ENTER}, {48, KEY_TAB}, {49, KEY_SPACE}, {51, KEY_BACKSPACE}, {53, KEY_ESC},
    {117, KEY_DELETE}, {115, KEY_HOME}, {119, KEY_END}, {116, KEY_PAGEUP}, {121, KEY_PAGEDOWN},
    {123, KEY_LEFT}, {124, KEY_RIGHT}, {125, KEY_DOWN}, {126, KEY_UP},
    // modifier keys; the function key (63) has no Linux counterpart
    {KeyMap::commandKeyCode, KEY_LEFTMETA}, {KeyMap::shiftKeyCode, KEY_LEFTSHIFT},
    {KeyMap::optionKeyCode, KEY_LEFTALT}, {KeyMap::controlKeyCode, KEY_LEFTCTRL},
    // F1 to F12
    {122, KEY_F1}, {120, KEY_F2}, {99, KEY_F3}, {118, KEY_F4}, {96, KEY_F5}, {97, KEY_F6},
    {98, KEY_F7}, {100, KEY_F8}, {101, KEY_F9}, {109, KEY_F10}, {103, KEY_F11}, {111, KEY_F12},
    // where a PC keyboard has Print Screen
    {105, KEY_SYSRQ},
};

// The printable keys of the US layout: the character without and with shift.
struct UsRow {
    char plain;
    char shifted;
    Code code;
};
constexpr UsRow kUsLayout[] = {
    {'`', '~', KEY_GRAVE}, {'1', '!', KEY_1}, {'2', '@', KEY_2}, {'3', '#', KEY_3},
    {'4', '$', KEY_4}, {'5', '%', KEY_5}, {'6', '^', KEY_6}, {'7', '&', KEY_7}, {'8', '*', KEY_8},
    {'9', '(', KEY_9}, {'0', ')', KEY_0}, {'-', '_', KEY_MINUS}, {'=', '+', KEY_EQUAL},
    {'q', 'Q', KEY_Q}, {'w', 'W', KEY_W}, {'e', 'E', KEY_E}, {'r', 'R', KEY_R}, {'t', 'T', KEY_T},
    {'y', 'Y', KEY_Y}, {'u', 'U', KEY_U}, {'i', 'I', KEY_I}, {'o', 'O', KEY_O}, {'p', 'P', KEY_P},
    {'[', '{', KEY_LEFTBRACE}, {']', '}', KEY_RIGHTBRACE}, {'\\', '|', KEY_BACKSLASH},
    {'a', 'A', KEY_A}, {'s', 'S', KEY_S}, {'d', 'D', KEY_D}, {'f', 'F', KEY_F}, {'g', 'G', KEY_G},
    {'h', 'H', KEY_H}, {'j', 'J', KEY_J}, {'k', 'K', KEY_K}, {'l', 'L', KEY_L},
    {';', ':', KEY_SEMICOLON}, {'\'', '"', KEY_APOSTROPHE},
    {'z', 'Z', KEY_Z}, {'x', 'X', KEY_X}, {'c', 'C', KEY_C}, {'v', 'V', KEY_V}, {'b', 'B', KEY_B},
    {'n', 'N', KEY_N}, {'m', 'M', KEY_M}, {',', '<', KEY_COMMA}, {'.', '>', KEY_DOT},
    {'/', '?', KEY_SLASH},
};
// clang-format on

// The event flag of each modifier key, in the order the modifiers are pressed.
constexpr std::pair<std::uint64_t, Code> kModifiers[] = {
    {EventFlags::control, KEY_LEFTCTRL},
    {EventFlags::option, KEY_LEFTALT},
    {EventFlags::shift, KEY_LEFTSHIFT},
    {EventFlags::command, KEY_LEFTMETA},
};
constexpr std::uint64_t kModifierMask =
    EventFlags::control | EventFlags::option | EventFlags::shift | EventFlags::command;

std::uint64_t modifierFlagOf(Code code) {
    for (const auto& [flag, key] : kModifiers)
        if (key == code) return flag;
    return 0;
}

}  // namespace

Code forVirtualKey(std::uint16_t keyCode) noexcept {
    for (const auto& [virtualKey, code] : kKeys)
        if (virtualKey == keyCode) return code;
    return KEY_RESERVED;
}

Code forMediaKeyType(std::int32_t keyType) noexcept {
    switch (keyType) {
        case 0:
            return KEY_VOLUMEUP;
        case 1:
            return KEY_VOLUMEDOWN;
        case 7:
            return KEY_MUTE;
        case 16:
            return KEY_PLAYPAUSE;
        case 17:
            return KEY_NEXTSONG;
        case 18:
            return KEY_PREVIOUSSONG;
        default:
            return KEY_RESERVED;
    }
}

Code forMouseButton(std::uint32_t button) noexcept {
    switch (button) {
        case 0:
            return BTN_LEFT;
        case 1:
            return BTN_RIGHT;
        case 2:
            return BTN_MIDDLE;
        default:
            return KEY_RESERVED;
    }
}

std::optional<UsKey> usLayoutKey(char32_t c) noexcept {
    if (c == U'\n' || c == U'\r') return UsKey{KEY_ENTER, false};
    if (c == U'\t') return UsKey{KEY_TAB, false};
    if (c == U' ') return UsKey{KEY_SPACE, false};
    if (c > 0x7e) return std::nullopt;
    for (const UsRow& row : kUsLayout) {
        if (static_cast<char32_t>(row.plain) == c) return UsKey{row.code, false};
        if (static_cast<char32_t>(row.shifted) == c) return UsKey{row.code, true};
    }
    return std::nullopt;
}

std::uint32_t keysymFor(char32_t c) noexcept {
    static constexpr std::uint32_t kReturn = 0xff0d;
    static constexpr std::uint32_t kTab = 0xff09;
    if (c == U'\n' || c == U'\r') return kReturn;
    if (c == U'\t') return kTab;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
    if (c >= 0xd800 && c <= 0xdfff) return 0;
    if (c > 0x10ffff) return 0;
    if (c < 0x100) return c;  // Latin-1 keysyms are the code points
    return 0x01000000 | c;
}

const std::set<Code>& allKeys() {
    static const std::set<Code> keys = [] {
        std::set<Code> all;
        for (const auto& [virtualKey, code] : kKeys) all.insert(code);
        for (std::int32_t type : {0, 1, 7, 16, 17, 18}) all.insert(forMediaKeyType(type));
        for (std::uint32_t button : {0u, 1u, 2u}) all.insert(forMouseButton(button));
        return all;
    }();
    return keys;
}

std::optional<std::vector<KeyChange>> Keyboard::changesFor(const KeyEvent& event) {
    if (event.keyCode == KeyMap::functionKeyCode) return std::vector<KeyChange>{};  // no Linux key
    const Code code = forVirtualKey(event.keyCode);
    if (code == KEY_RESERVED) return std::nullopt;
    std::vector<KeyChange> out;
    switch (event.type) {
        case EventType::flagsChanged: {
            const std::uint64_t flag = modifierFlagOf(code);
            if (flag == 0) return std::nullopt;
            out.push_back(change(code, event.keyDown));
            if (event.keyDown) {
                heldModifiers_ |= flag;
            } else {
                heldModifiers_ &= ~flag;
            }
            return out;
        }
        case EventType::keyDown: {
            releaseImplied(out);
            // Modifiers the flags ask for that no modifier change pressed: hold them for this key.
            const std::uint64_t implied = (event.flags & kModifierMask) & ~heldModifiers_;
            for (const auto& [flag, modifier] : kModifiers) {
                if ((implied & flag) == 0) continue;
                const Code key =
                    flag == EventFlags::command && code == KEY_TAB ? Code{KEY_LEFTALT} : modifier;
                out.push_back(change(key, true));
                implied_.push_back(key);
            }
            out.push_back(change(code, true));
            return out;
        }
        case EventType::keyUp:
            out.push_back(change(code, false));
            releaseImplied(out);
            return out;
        default:
            return std::nullopt;
    }
}

KeyChange Keyboard::change(Code code, bool down) {
    const auto found = std::find(pressed_.begin(), pressed_.end(), code);
    if (down && found == pressed_.end()) pressed_.push_back(code);
    if (!down && found != pressed_.end()) pressed_.erase(found);
    return {code, down};
}

std::vector<KeyChange> Keyboard::releaseAll() {
    std::vector<KeyChange> out;
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) out.push_back({*it, false});
    pressed_.clear();
    implied_.clear();
    heldModifiers_ = 0;
    return out;
}

void Keyboard::releaseImplied(std::vector<KeyChange>& out) {
    for (auto it = implied_.rbegin(); it != implied_.rend(); ++it) out.push_back(change(*it, false));
    implied_.clear();
}

}  // namespace vantorel::LinuxKeyCodes
