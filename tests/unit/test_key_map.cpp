#include <gtest/gtest.h>

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/key_map.hpp"
#include "vantorel/modifier_flags.hpp"

namespace vantorel {
namespace {

using KeyMap::KeyCode;

struct KeyCodeCase {
    const char* label;
    std::string name;
    std::optional<KeyCode> code;
};

const KeyCodeCase kKeyCodeCases[] = {
    {"LowerLetter", "a", 0},
    {"UpperLetterGivesSameCodeNoShift", "A", 0},
    {"LetterM", "m", 46},
    {"DigitsAreNotInOrder", "5", 23},
    {"Backslash", "\\", 42},
    {"Backtick", "`", 50},
    {"Enter", "enter", 36},
    {"CapitalisedNamedKeyIsUnknown", "Enter", std::nullopt},
    {"UpperNamedKeyIsUnknown", "F12", std::nullopt},
    {"F12", "f12", 111},
    {"ShiftedSymbolIsUnknown", "!", std::nullopt},
    {"SingleSpaceIsUnknown", " ", std::nullopt},
    {"SpaceByName", "space", 49},
    {"BackspaceDeletesBackwards", "backspace", 51},
    {"DeleteIsForwardDelete", "delete", 117},
    {"ModifierAsKey", "cmd", 55},
    {"SuperIsCommand", "super", 55},
    {"EmptyName", "", std::nullopt},
    {"TwoLetters", "ab", std::nullopt},
    {"OverviewIsNoKeyCode", "mission_control", std::nullopt},
    // One character that is not ASCII: never looked up among the named keys.
    {"AccentedLetter", "\u00e9", std::nullopt},
    {"LetterWithCombiningAccentIsOneCharacter", "e\u0301", std::nullopt},
    // Unicode case mapping, not ASCII: the Kelvin sign lower-cases to "k".
    {"KelvinSignLowerCasesToK", "\u212a", 40},
    // Canonically equivalent to ";".
    {"GreekQuestionMarkIsSemicolon", "\u037e", 41},
    {"FullwidthLetterIsUnknown", "\uff21", std::nullopt},
    // Lower-cases to "i" with a combining dot: one character, but not "i".
    {"CapitalIWithDotIsUnknown", "\u0130", std::nullopt},
    {"CarriageReturnLineFeedIsOneCharacter", "\r\n", std::nullopt},
};

class KeyCodeTest : public ::testing::TestWithParam<KeyCodeCase> {};

TEST_P(KeyCodeTest, LooksUpTheName) {
    EXPECT_EQ(KeyMap::keyCode(GetParam().name), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Names, KeyCodeTest, ::testing::ValuesIn(kKeyCodeCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Every key name and its code, as the keyboard's documentation lists them; written out here, not
// taken from the tables under test.
const struct {
    const char* name;
    KeyCode code;
} kDocumentedCodes[] = {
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
    // named keys
    {"enter", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"esc", 53}, {"escape", 53},
    {"delete", 117}, {"home", 115}, {"end", 119}, {"page_up", 116}, {"page_down", 121},
    {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
    {"cmd", 55}, {"super", 55}, {"shift", 56}, {"alt", 58}, {"opt", 58}, {"ctrl", 59}, {"fn", 63},
    {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
    {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
};

TEST(KeyMapTables, EveryNameHasItsDocumentedCode) {
    std::size_t characters = 0;
    for (const auto& row : kDocumentedCodes) {
        EXPECT_EQ(KeyMap::keyCode(row.name), row.code) << row.name;
        characters += std::string_view(row.name).size() == 1 ? 1 : 0;
    }
    // Nothing more than the documented names.
    EXPECT_EQ(KeyMap::characterCodes().size(), characters);
    EXPECT_EQ(KeyMap::namedKeyCodes().size(), std::size(kDocumentedCodes) - characters);
}

// Seconds of this thread's processor time, which other load on the machine does not stretch.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(KeyMapLookup, OneLetterUnderThousandsOfMarksIsRefusedByItsLength) {
    // "a" under 32,000 combining marks of two classes, which canonical ordering must sort: one
    // character of 64 KiB, a whole frame's worth.
    std::string name = "a";
    for (int i = 0; i < 16'000; ++i) name += "\u0301\u0316";
    ASSERT_GT(name.size(), 64'000u);

    const double start = threadSeconds();
    EXPECT_EQ(KeyMap::keyCode(name), std::nullopt);
    // Sorting and composing the marks takes about half a second; the length test, nothing.
    EXPECT_LT(threadSeconds() - start, 0.05);

    // The longest spellings of a table character still find it.
    EXPECT_EQ(KeyMap::keyCode("\u212a"), 40);  // KELVIN SIGN, three bytes
    EXPECT_EQ(KeyMap::keyCode("\u1fef"), 50);  // GREEK VARIA, canonically "`"
}

TEST(KeyMapTables, HoldTheListedEntries) {
    EXPECT_EQ(KeyMap::characterCodes().size(), 47u);
    EXPECT_EQ(KeyMap::namedKeyCodes().size(), 34u);
    EXPECT_EQ(KeyMap::modifierNames().size(), 7u);
    EXPECT_EQ(KeyMap::functionFlagKeys().size(), 17u);

    // Every character is its own physical key; names are the long ones.
    std::set<KeyCode> characterKeys;
    for (const auto& [name, code] : KeyMap::characterCodes()) {
        EXPECT_EQ(name.size(), 1u) << name;
        EXPECT_TRUE(characterKeys.insert(code).second) << name;
        EXPECT_EQ(KeyMap::keyCode(name), code) << name;
    }
    for (const auto& [name, code] : KeyMap::namedKeyCodes()) {
        EXPECT_GT(name.size(), 1u) << name;
        EXPECT_FALSE(characterKeys.contains(code)) << name;
        EXPECT_EQ(KeyMap::keyCode(name), code) << name;
    }
    // A modifier name pressed alone is the key of that same modifier.
    for (const auto& [name, flag] : KeyMap::modifierNames())
        EXPECT_EQ(KeyMap::modifierKeyCodes(flag), std::vector<KeyCode>{*KeyMap::keyCode(name)}) << name;
}

TEST(KeyMapModifier, IsExactAndCaseSensitive) {
    EXPECT_EQ(KeyMap::modifier("cmd"), ModifierFlags::command);
    EXPECT_EQ(KeyMap::modifier("super"), ModifierFlags::command);
    EXPECT_EQ(KeyMap::modifier("alt"), ModifierFlags::option);
    EXPECT_EQ(KeyMap::modifier("opt"), ModifierFlags::option);
    EXPECT_EQ(KeyMap::modifier("ctrl"), ModifierFlags::control);
    EXPECT_EQ(KeyMap::modifier("shift"), ModifierFlags::shift);
    EXPECT_EQ(KeyMap::modifier("fn"), ModifierFlags::function);
    for (const char* name : {"Cmd", "command", "control", "option", "SHIFT", "", "c"})
        EXPECT_EQ(KeyMap::modifier(name), std::nullopt) << name;
}

TEST(KeyMapFunctionKeys, ArrowsByRangeAndTheStoredSet) {
    const struct {
        KeyCode code;
        bool arrow;
        bool function;
    } rows[] = {
        {122, false, true},  // F1
        {111, false, true},  // F12
        {117, false, true},  // forward delete
        {115, false, true},  // home
        {121, false, true},  // page down
        {122, false, true},  {123, true, true},  {126, true, true},
        {127, false, false}, {36, false, false},  // enter
        {51, false, false},                       // backspace
        {63, false, false},                       // fn itself
        {0, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KeyMap::isArrowKey(row.code), row.arrow) << row.code;
        EXPECT_EQ(KeyMap::isFunctionKey(row.code), row.function) << row.code;
    }
}

TEST(KeyMapModifierKeyCodes, AlwaysControlOptionShiftCommandFunction) {
    using F = ModifierFlags;
    EXPECT_EQ(KeyMap::modifierKeyCodes({}), std::vector<KeyCode>{});
    EXPECT_EQ(KeyMap::modifierKeyCodes({F::command, F::shift}), (std::vector<KeyCode>{56, 55}));
    EXPECT_EQ(KeyMap::modifierKeyCodes({F::function, F::command, F::shift, F::option, F::control}),
              (std::vector<KeyCode>{59, 58, 56, 55, 63}));
    // Bits outside the five members name no key.
    EXPECT_EQ(KeyMap::modifierKeyCodes(F(std::int64_t{32 | 1})), std::vector<KeyCode>{55});
}

TEST(ModifierFlagsSet, BehavesAsABitSet) {
    using F = ModifierFlags;
    const F cmdShift{F::command, F::shift};
    EXPECT_EQ(cmdShift.rawValue, 9);
    EXPECT_EQ(F{}.rawValue, 0);
    EXPECT_TRUE(F{}.isEmpty());
    EXPECT_EQ(F(std::int64_t{9}), cmdShift);

    EXPECT_EQ(cmdShift | F::option, (F{F::command, F::shift, F::option}));
    EXPECT_EQ((cmdShift & F{F::shift, F::control}), F::shift);
    EXPECT_EQ(cmdShift - F::command, F::shift);
    EXPECT_TRUE(cmdShift.contains(F::shift));
    EXPECT_FALSE(cmdShift.contains(F{F::shift, F::control}));
    EXPECT_TRUE(F{F::shift}.isSubset(cmdShift));
    EXPECT_TRUE(cmdShift.isSuperset(F::command));
    EXPECT_TRUE(cmdShift.isDisjoint(F{F::option, F::function}));
    EXPECT_FALSE(cmdShift.isDisjoint(F::shift));

    F flags;
    EXPECT_TRUE(flags.insert(F::control));
    EXPECT_FALSE(flags.insert(F::control));  // repeats are harmless
    EXPECT_EQ(flags, F::control);
    EXPECT_TRUE(flags.remove(F::control));
    EXPECT_FALSE(flags.remove(F::control));
    EXPECT_TRUE(flags.isEmpty());
}

}  // namespace
}  // namespace vantorel
