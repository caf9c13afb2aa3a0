#include "vantorel/key_map.hpp"

#include <array>
#include <utility>

#include "graphemes.hpp"

namespace vantorel::KeyMap {

// Laid out as lists rather than one entry per line.
// clang-format off
const NameTable<KeyCode>& characterCodes() {
    static const NameTable<KeyCode> table{
        // letters
        {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8},
        {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17},
        {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45},
        {"m", 46},
        // digits
        {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26},
        {"8", 28}, {"0", 29},
        // punctuation
        {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43},
        {"/", 44}, {".", 47}, {"`", 50},
    };
    return table;
}

const NameTable<KeyCode>& namedKeyCodes() {
    static const NameTable<KeyCode> table{
        {"enter", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"esc", 53}, {"escape", 53},
        {"delete", 117}, {"home", 115}, {"end", 119}, {"page_up", 116}, {"page_down", 121},
        {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
        {"cmd", commandKeyCode}, {"super", commandKeyCode}, {"shift", shiftKeyCode},
        {"alt", optionKeyCode}, {"opt", optionKeyCode}, {"ctrl", controlKeyCode},
        {"fn", functionKeyCode},
        {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97},
        {"f7", 98}, {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
    };
    return table;
}

const NameTable<ModifierFlags>& modifierNames() {
    static const NameTable<ModifierFlags> table{
        {"cmd", ModifierFlags::command}, {"super", ModifierFlags::command},
        {"alt", ModifierFlags::option}, {"opt", ModifierFlags::option},
        {"ctrl", ModifierFlags::control}, {"shift", ModifierFlags::shift},
        {"fn", ModifierFlags::function},
    };
    return table;
}

const std::set<KeyCode>& functionFlagKeys() {
    static const std::set<KeyCode> keys{
        115, 119, 116, 121, 117,                                 // home, end, page up/down, delete
        122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,  // F1 to F12
    };
    return keys;
}
// clang-format on

// Every spelling of a table character is one code point ("k" as U+212A KELVIN SIGN takes the
// most, 3 bytes), so a longer one-character name (a letter under thousands of combining marks)
// finds nothing. Refusing it by length keeps such a name away from the case mapping and the
// composition, whose cost grows with the square of the marks.
constexpr std::size_t kLongestCharacterSpelling = 4;  // the longest UTF-8 form of one code point

std::optional<KeyCode> keyCode(std::string_view name) {
    // A longer name goes to the named keys, where a one-character name finds nothing either.
    if (!name.empty() && name.size() <= kLongestCharacterSpelling &&
        graphemes::firstCharacterEnd(name) == name.size()) {
        // Case mapping may lengthen a character ("İ" becomes "i" and a combining dot); only its
        // first character counts. Composing makes a canonically equivalent spelling of a
        // character (U+037E for ";") find the same key.
        const std::string lower = graphemes::lowercased(name);
        const std::string first =
            graphemes::composed(std::string_view(lower).substr(0, graphemes::firstCharacterEnd(lower)));
        const auto& table = characterCodes();
        if (auto found = table.find(first); found != table.end()) return found->second;
        return std::nullopt;
    }
    const auto& table = namedKeyCodes();
    if (auto found = table.find(name); found != table.end()) return found->second;
    return std::nullopt;
}

std::optional<ModifierFlags> modifier(std::string_view name) {
    const auto& table = modifierNames();
    if (auto found = table.find(name); found != table.end()) return found->second;
    return std::nullopt;
}

bool isFunctionKey(KeyCode keyCode) {
    return isArrowKey(keyCode) || functionFlagKeys().contains(keyCode);
}

std::vector<KeyCode> modifierKeyCodes(ModifierFlags flags) {
    // The order in which the injector presses them (and releases them in reverse).
    static constexpr std::array<std::pair<ModifierFlags, KeyCode>, 5> kOrder{{
        {ModifierFlags::control, controlKeyCode},
        {ModifierFlags::option, optionKeyCode},
        {ModifierFlags::shift, shiftKeyCode},
        {ModifierFlags::command, commandKeyCode},
        {ModifierFlags::function, functionKeyCode},
    }};
    std::vector<KeyCode> codes;
    for (const auto& [flag, code] : kOrder)
        if (flags.contains(flag)) codes.push_back(code);
    return codes;
}

}  // namespace vantorel::KeyMap
