#include "platform/keymap_snapshot.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace vantorel {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Deleter<xkb_state, xkb_state_unref>>;

// The real modifiers in X's bit order, by their xkbcommon names.
constexpr std::array<const char*, 8> kRealModifiers = {
    XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1", "Mod2", "Mod3", "Mod4", "Mod5",
};

// Translates between xkbcommon's modifier masks and X's bits.
class ModifierBits {
  public:
    explicit ModifierBits(xkb_keymap* keymap) {
        for (std::size_t i = 0; i < kRealModifiers.size(); ++i)
            index_[i] = xkb_keymap_mod_get_index(keymap, kRealModifiers[i]);
    }

    [[nodiscard]] std::uint8_t toX(xkb_mod_mask_t mask) const {
        std::uint8_t bits = 0;
        for (std::size_t i = 0; i < index_.size(); ++i)
            if (index_[i] != XKB_MOD_INVALID && (mask & (xkb_mod_mask_t{1} << index_[i])) != 0)
                bits = static_cast<std::uint8_t>(bits | (1u << i));
        return bits;
    }

    [[nodiscard]] xkb_mod_mask_t fromX(std::uint8_t bits) const {
        xkb_mod_mask_t mask = 0;
        for (std::size_t i = 0; i < index_.size(); ++i)
            if (index_[i] != XKB_MOD_INVALID && (bits & (1u << i)) != 0)
                mask |= xkb_mod_mask_t{1} << index_[i];
        return mask;
    }

  private:
    std::array<xkb_mod_index_t, 8> index_{};
};

// The type of one group of a key, as far as xkbcommon shows it: the modifier combinations of each
// level, and what a state with each of them consumes.
KeymapSnapshot::KeyType typeOf(xkb_keymap* keymap, xkb_state* state, const ModifierBits& bits,
                               xkb_keycode_t key, xkb_layout_index_t layout) {
    const auto consumedWith = [&](std::uint8_t mods) {
        xkb_state_update_mask(state, bits.fromX(mods), 0, 0, 0, 0, layout);
        return bits.toX(xkb_state_key_get_consumed_mods2(state, key, XKB_CONSUMED_MODE_XKB));
    };
    KeymapSnapshot::KeyType type;
    type.levels = static_cast<int>(xkb_keymap_num_levels_for_key(keymap, key, layout));
    type.mask = consumedWith(0);
    for (int level = 0; level < type.levels; ++level) {
        std::array<xkb_mod_mask_t, 64> masks{};
        const std::size_t count = xkb_keymap_key_get_mods_for_level(
            keymap, key, layout, static_cast<xkb_level_index_t>(level), masks.data(), masks.size());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t mods = bits.toX(masks[i]);
            if (mods == 0 && level == 0) continue;  // level 1 without modifiers needs no entry
            type.entries.push_back({mods, static_cast<std::uint8_t>(level), 0});
            type.mask = static_cast<std::uint8_t>(type.mask | mods);
        }
    }
    for (auto& entry : type.entries)
        entry.preserve = static_cast<std::uint8_t>(type.mask & ~consumedWith(entry.mods));
    std::sort(type.entries.begin(), type.entries.end(),
              [](const auto& a, const auto& b) { return a.mods < b.mods; });
    return type;
}

std::optional<KeymapSnapshot> snapshotOf(xkb_keymap* keymap) {
    if (keymap == nullptr) return std::nullopt;
    const State state(xkb_state_new(keymap));
    if (!state) return std::nullopt;
    const ModifierBits bits(keymap);
    const xkb_keycode_t low = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    KeymapSnapshot snapshot(static_cast<int>(low), static_cast<int>(high));
    for (xkb_keycode_t key = low; key <= high; ++key) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
        KeymapSnapshot::Key entry;
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            KeymapSnapshot::Group group;
            group.type = snapshot.typeIndex(typeOf(keymap, state.get(), bits, key, layout));
            const int levels = snapshot.types()[static_cast<std::size_t>(group.type)].levels;
            for (int level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(
                    keymap, key, layout, static_cast<xkb_level_index_t>(level), &syms);
                group.keysyms.push_back(count > 0 ? syms[0] : 0);
            }
            entry.groups.push_back(std::move(group));
        }
        // The modifiers the key's action sets: press it alone in a fresh state.
        const State pressed(xkb_state_new(keymap));
        xkb_state_update_key(pressed.get(), key, XKB_KEY_DOWN);
        entry.modifiers = bits.toX(xkb_state_serialize_mods(pressed.get(), XKB_STATE_MODS_DEPRESSED));
        const bool bound = std::any_of(entry.groups.begin(), entry.groups.end(), [](const auto& g) {
            return std::any_of(g.keysyms.begin(), g.keysyms.end(), [](std::uint32_t s) { return s != 0; });
        });
        if (!bound) continue;
        snapshot.setGroups(static_cast<int>(key), std::move(entry.groups));
        snapshot.setModifiers(static_cast<int>(key), entry.modifiers);
    }
    return snapshot;
}

}  // namespace

KeymapSnapshot::KeymapSnapshot(int minKeycode, int maxKeycode)
    : minKeycode_(minKeycode), keys_(static_cast<std::size_t>(std::max(0, maxKeycode - minKeycode + 1))) {}

std::optional<KeymapSnapshot> KeymapSnapshot::fromXkbText(std::string_view text) {
    const Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return std::nullopt;
    const std::string copy(text);
    const Keymap keymap(xkb_keymap_new_from_buffer(context.get(), copy.data(), copy.size(),
                                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return snapshotOf(keymap.get());
}

std::optional<KeymapSnapshot> KeymapSnapshot::fromNames(const char* layout, const char* variant,
                                                        const char* options) {
    const Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", layout, variant, options};
    const Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return snapshotOf(keymap.get());
}

const KeymapSnapshot::Key& KeymapSnapshot::key(int keycode) const noexcept {
    static const Key none;
    if (keycode < minKeycode_ || keycode > maxKeycode()) return none;
    return keys_[static_cast<std::size_t>(keycode - minKeycode_)];
}

int KeymapSnapshot::typeIndex(const KeyType& type) {
    if (const auto found = findType(type)) return *found;
    types_.push_back(type);
    return static_cast<int>(types_.size()) - 1;
}

std::optional<int> KeymapSnapshot::findType(const KeyType& type) const {
    const auto found = std::find(types_.begin(), types_.end(), type);
    if (found == types_.end()) return std::nullopt;
    return static_cast<int>(found - types_.begin());
}

void KeymapSnapshot::setKey(int keycode, int type, std::vector<std::uint32_t> keysyms) {
    Key& key = keys_.at(static_cast<std::size_t>(keycode - minKeycode_));
    key.groups.clear();
    if (!keysyms.empty()) key.groups.push_back({type, std::move(keysyms)});
}

void KeymapSnapshot::setGroups(int keycode, std::vector<Group> groups) {
    keys_.at(static_cast<std::size_t>(keycode - minKeycode_)).groups = std::move(groups);
}

void KeymapSnapshot::setModifiers(int keycode, std::uint8_t modifiers) {
    keys_.at(static_cast<std::size_t>(keycode - minKeycode_)).modifiers = modifiers;
}

KeymapSnapshot::Reading KeymapSnapshot::read(int keycode, std::uint8_t mods, int group) const noexcept {
    const Key& k = key(keycode);
    if (k.groups.empty()) return {};
    const int count = static_cast<int>(k.groups.size());
    const Group& g = k.groups[static_cast<std::size_t>(((group % count) + count) % count)];
    if (g.type < 0 || static_cast<std::size_t>(g.type) >= types_.size()) return {};
    const Pick picked = pick(types_[static_cast<std::size_t>(g.type)], mods);
    Reading reading;
    reading.level = picked.level;
    reading.consumed = picked.consumed;
    const auto level = static_cast<std::size_t>(picked.level);
    reading.keysym = level < g.keysyms.size() ? g.keysyms[level] : 0;
    if ((mods & lockMask) != 0 && (reading.consumed & lockMask) == 0)
        reading.keysym = keysymToUpper(reading.keysym);
    return reading;
}

KeymapSnapshot::Pick KeymapSnapshot::pick(const KeyType& type, std::uint8_t mods) noexcept {
    for (const auto& entry : type.entries)
        if ((mods & type.mask) == entry.mods)
            return {entry.level, static_cast<std::uint8_t>(type.mask & ~entry.preserve)};
    return {0, type.mask};
}

bool KeymapSnapshot::isUnbound(int keycode) const noexcept {
    for (const auto& group : key(keycode).groups)
        for (std::uint32_t sym : group.keysyms)
            if (sym != 0) return false;
    return true;
}

std::uint32_t keysymToUpper(std::uint32_t keysym) noexcept {
    return xkb_keysym_to_upper(keysym);
}

std::uint32_t keysymToLower(std::uint32_t keysym) noexcept {
    return xkb_keysym_to_lower(keysym);
}

char32_t keysymToCodePoint(std::uint32_t keysym) noexcept {
    return xkb_keysym_to_utf32(keysym);
}

std::uint32_t keysymForCodePoint(char32_t c) noexcept {
    if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
    if (c == U'\t') return XKB_KEY_Tab;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff) return 0;
    if (c < 0x100) return c;
    return 0x01000000u | c;
}

}  // namespace vantorel
