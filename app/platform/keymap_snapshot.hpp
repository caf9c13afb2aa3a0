#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// A keyboard mapping as clients read it, with nothing of where it came from: made from an X
// server's XKB description (x11_keymap.hpp) or compiled from an xkb text keymap (fromXkbText), so
// that the key planning that works on it serves every backend and runs in tests without a server.
//
// Modifiers are the eight real ones as bits, in the X order: Shift 0x01, Lock 0x02, Control
// 0x04, Mod1 0x08 ... Mod5 0x80. Virtual modifiers (NumLock, LevelThree) appear as the real ones
// they are mapped to.
class KeymapSnapshot {
  public:
    static constexpr std::uint8_t shiftMask = 0x01;
    static constexpr std::uint8_t lockMask = 0x02;
    static constexpr std::uint8_t controlMask = 0x04;

    // How a key picks its level from the modifiers in effect: the modifiers it looks at, and for
    // each combination of them that is not level 1 the level it picks. `preserve`: modifiers of
    // the combination that the key leaves unconsumed (Caps Lock then still changes the case).
    struct KeyType {
        struct Entry {
            std::uint8_t mods = 0;
            std::uint8_t level = 0;
            std::uint8_t preserve = 0;

            bool operator==(const Entry&) const = default;
        };

        std::uint8_t mask = 0;
        int levels = 1;
        std::vector<Entry> entries;

        bool operator==(const KeyType&) const = default;
    };

    // One group (layout) of a key: its type (an index into types()) and a keysym per level, 0
    // where a level has none.
    struct Group {
        int type = 0;
        std::vector<std::uint32_t> keysyms;

        bool operator==(const Group&) const = default;
    };

    struct Key {
        std::vector<Group> groups;
        std::uint8_t modifiers = 0;  // the modifiers pressing the key sets (Shift for Shift_L)

        bool operator==(const Key&) const = default;
    };

    // What a client reads from a key: the keysym and the modifiers that picking it consumed.
    struct Reading {
        std::uint32_t keysym = 0;
        std::uint8_t consumed = 0;
        int level = 0;
    };
    // The level a key of `type` picks with `mods` in effect, and the modifiers that consumes.
    struct Pick {
        int level = 0;
        std::uint8_t consumed = 0;
    };
    [[nodiscard]] static Pick pick(const KeyType& type, std::uint8_t mods) noexcept;

    KeymapSnapshot() = default;
    KeymapSnapshot(int minKeycode, int maxKeycode);

    // Appends a type as it is (an X server's list keeps its order and its doubles).
    void addType(KeyType type) { types_.push_back(std::move(type)); }

    // Compiles an xkb text keymap with libxkbcommon; nullopt when it does not compile.
    static std::optional<KeymapSnapshot> fromXkbText(std::string_view keymap);
    // The keymap of an RMLVO name set (rules evdev, model pc105), from the system's xkb data; for
    // tests and tools.
    static std::optional<KeymapSnapshot> fromNames(const char* layout, const char* variant = "",
                                                   const char* options = "");

    [[nodiscard]] int minKeycode() const noexcept { return minKeycode_; }
    [[nodiscard]] int maxKeycode() const noexcept { return minKeycode_ + static_cast<int>(keys_.size()) - 1; }
    [[nodiscard]] const std::vector<KeyType>& types() const noexcept { return types_; }
    // The key of `keycode`; an empty one outside the range.
    [[nodiscard]] const Key& key(int keycode) const noexcept;

    // The index of `type` in types(), added when it is not there yet.
    int typeIndex(const KeyType& type);
    // The index of a type equal to `type`, if the mapping has one.
    [[nodiscard]] std::optional<int> findType(const KeyType& type) const;

    // Sets the key of `keycode` to one group of `type` with `keysyms`, or to no group at all when
    // `keysyms` is empty. The keycode must lie in the range.
    void setKey(int keycode, int type, std::vector<std::uint32_t> keysyms);
    void setGroups(int keycode, std::vector<Group> groups);
    void setModifiers(int keycode, std::uint8_t modifiers);

    // What a client reads from `keycode` with `mods` in effect in `group` (wrapped into the key's
    // groups), as Xlib and xkbcommon read it: the level the key's type picks, then the keysym in
    // upper case when Lock is in effect and the type left it unconsumed.
    [[nodiscard]] Reading read(int keycode, std::uint8_t mods, int group) const noexcept;

    // True when the key has no keysym in any group: free for bindings.
    [[nodiscard]] bool isUnbound(int keycode) const noexcept;

    bool operator==(const KeymapSnapshot&) const = default;

  private:
    int minKeycode_ = 0;
    std::vector<KeyType> types_;
    std::vector<Key> keys_;
};

// Letter case of keysyms as Xlib and xkbcommon convert it.
std::uint32_t keysymToUpper(std::uint32_t keysym) noexcept;
std::uint32_t keysymToLower(std::uint32_t keysym) noexcept;
// The character a keysym types, 0 for none.
char32_t keysymToCodePoint(std::uint32_t keysym) noexcept;
// The keysym that types `c`: Latin-1 keysyms are their code points, the others Unicode keysyms.
std::uint32_t keysymForCodePoint(char32_t c) noexcept;

}  // namespace vantorel
