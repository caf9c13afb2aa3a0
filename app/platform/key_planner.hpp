#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/key_binding_pool.hpp"
#include "platform/keymap_snapshot.hpp"

namespace vantorel {

// The state of the keyboard that typed text must get through: the modifiers in effect (locked,
// latched or held by someone, none of which typing changes) and the group.
struct KeyboardState {
    std::uint8_t mods = 0;
    int group = 0;

    bool operator==(const KeyboardState&) const = default;
};

// A press or release of a keycode.
struct KeyStroke {
    int keycode = 0;
    bool down = true;

    bool operator==(const KeyStroke&) const = default;
};

// What a spare keycode is to hold: one group of `type` with a keysym per level (0 for none).
struct KeyBinding {
    int keycode = 0;
    int type = 0;
    std::vector<std::uint32_t> keysyms;

    bool operator==(const KeyBinding&) const = default;
};

// One batch of typing: bind these keycodes (together, in one change), then post these strokes.
struct TypingPlan {
    std::size_t end = 0;  // the text up to here is typed by the strokes
    std::vector<KeyBinding> bindings;
    std::vector<KeyStroke> strokes;
    // Where each character's strokes end (an index into strokes), so that typing can stop between
    // characters.
    std::vector<std::size_t> characterEnds;
    // Characters skipped because no key can ever type them (no spare keycode at all, or none that
    // reads them right in this keyboard state).
    std::vector<char32_t> untypable;
    // The batch of the pool these strokes belong to.
    std::uint64_t batch = 0;
};

// Works out how a keyboard mapping types text: for each character the key and level of the
// current group that a client reads as that character given the keyboard's state, with Shift and
// the level-three modifier pressed or not to reach it; characters the mapping lacks go to spare
// keycodes (KeyBindingPool), with every level a spare key can carry. Pure: a snapshot and a state
// in, bindings and strokes out, so that it runs without a server.
class KeyPlanner {
  public:
    // A key and the modifiers to press around it.
    struct Stroke {
        int keycode = 0;
        std::uint8_t mods = 0;
        int level = 0;

        bool operator==(const Stroke&) const = default;
    };

    // `pressed`: keycodes held down now, which a stroke must not use.
    KeyPlanner(KeymapSnapshot keymap, KeyboardState state, std::set<int> pressed = {});

    // The mapping as the plans so far leave it.
    [[nodiscard]] const KeymapSnapshot& keymap() const noexcept { return keymap_; }
    [[nodiscard]] const KeyboardState& state() const noexcept { return state_; }
    // Where `c` is typed now, if anywhere.
    [[nodiscard]] std::optional<Stroke> strokeFor(char32_t c) const;
    // The keycodes of Shift and of the level-three shift that strokes press; 0 for none.
    [[nodiscard]] int shiftKeycode() const noexcept { return shiftKeycode_; }
    [[nodiscard]] int levelThreeKeycode() const noexcept { return levelThreeKeycode_; }
    // The type new bindings get, and how many levels of it the state reaches; -1 and 0 when the
    // mapping offers none.
    [[nodiscard]] int spareType() const noexcept { return spareType_; }
    [[nodiscard]] int spareLevels() const noexcept { return spareLevels_; }

    // Plans text[begin...] as far as bindings can be had now, in a new batch of `pool`, and
    // takes the plan's bindings into keymap(). `text` is code points; a line break is Return, a
    // tab Tab, other control characters are left out.
    TypingPlan plan(std::u32string_view text, std::size_t begin, KeyBindingPool& pool,
                    KeyBindingPool::Clock::time_point now);

  private:
    void addStrokes(int keycode);
    void dropStrokes(int keycode);
    [[nodiscard]] bool fits(std::uint32_t keysym, int type, int level) const;

    KeymapSnapshot keymap_;
    KeyboardState state_;
    std::set<int> pressed_;
    int shiftKeycode_ = 0;
    int levelThreeKeycode_ = 0;
    std::uint8_t levelThreeMask_ = 0;
    std::vector<std::uint8_t> choices_;  // the modifiers a stroke may add, fewest first
    int spareType_ = -1;
    int spareLevels_ = 0;
    std::unordered_map<char32_t, Stroke> strokes_;
};

}  // namespace vantorel
