#include "platform/key_planner.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

namespace vantorel {

namespace {

constexpr std::uint8_t kShift = KeymapSnapshot::shiftMask;
constexpr std::uint8_t kLock = KeymapSnapshot::lockMask;

// Keypad keys read as digits and signs, but many applications take them as commands (a terminal
// in application keypad mode): text never goes there.
bool isKeypad(std::uint32_t keysym) {
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_9;
}

bool hasKeysym(const KeymapSnapshot::Key& key, std::uint32_t keysym) {
    if (key.groups.empty()) return false;
    const auto& syms = key.groups[0].keysyms;
    return std::find(syms.begin(), syms.end(), keysym) != syms.end();
}

// A line break is typed as Return, which reads as a carriage return.
char32_t wanted(char32_t c) {
    return c == U'\n' ? U'\r' : c;
}

bool isControl(char32_t c) {
    return c != U'\r' && c != U'\t' && (c < 0x20 || (c >= 0x7f && c < 0xa0));
}

}  // namespace

KeyPlanner::KeyPlanner(KeymapSnapshot keymap, KeyboardState state, std::set<int> pressed)
    : keymap_(std::move(keymap)), state_(state), pressed_(std::move(pressed)) {
    for (std::uint32_t sym : {XKB_KEY_Shift_L, XKB_KEY_Shift_R}) {
        for (int k = keymap_.minKeycode(); k <= keymap_.maxKeycode() && shiftKeycode_ == 0; ++k) {
            const auto& key = keymap_.key(k);
            if ((key.modifiers & kShift) != 0 && !key.groups.empty() && key.groups[0].keysyms.at(0) == sym)
                shiftKeycode_ = k;
        }
    }
    for (int k = keymap_.minKeycode(); k <= keymap_.maxKeycode() && levelThreeKeycode_ == 0; ++k) {
        const auto& key = keymap_.key(k);
        if (key.modifiers != 0 && (key.modifiers & kShift) == 0 && hasKeysym(key, XKB_KEY_ISO_Level3_Shift)) {
            levelThreeKeycode_ = k;
            levelThreeMask_ = key.modifiers;
        }
    }
    choices_.push_back(0);
    const bool shift = shiftKeycode_ != 0 && (state_.mods & kShift) == 0;
    const bool three = levelThreeKeycode_ != 0 && (state_.mods & levelThreeMask_) == 0;
    if (shift) choices_.push_back(kShift);
    if (three) choices_.push_back(levelThreeMask_);
    if (shift && three) choices_.push_back(static_cast<std::uint8_t>(kShift | levelThreeMask_));

    // New bindings get the type whose levels this state reaches most, each reading any keysym as
    // it is: with Caps Lock on, only levels whose pick consumes Lock do.
    const auto allowed = static_cast<std::uint8_t>(kShift | kLock | levelThreeMask_);
    int bestScore = 0;
    for (std::size_t t = 0; t < keymap_.types().size(); ++t) {
        const auto& type = keymap_.types()[t];
        if ((type.mask & ~allowed) != 0 || type.levels > 4) continue;
        std::set<int> levels;
        for (std::uint8_t added : choices_) {
            const auto picked = KeymapSnapshot::pick(type, static_cast<std::uint8_t>(state_.mods | added));
            if ((state_.mods & kLock) == 0 || (picked.consumed & kLock) != 0) levels.insert(picked.level);
        }
        const int score = static_cast<int>(levels.size());
        if (score > bestScore || (score == bestScore && score > 0 && type.levels < spareLevels_)) {
            bestScore = score;
            spareType_ = static_cast<int>(t);
            spareLevels_ = type.levels;
        }
    }

    for (std::uint8_t added : choices_) {
        for (int k = keymap_.minKeycode(); k <= keymap_.maxKeycode(); ++k) {
            if (pressed_.contains(k) || keymap_.key(k).modifiers != 0) continue;
            const auto reading =
                keymap_.read(k, static_cast<std::uint8_t>(state_.mods | added), state_.group);
            const char32_t c = keysymToCodePoint(reading.keysym);
            if (c != 0 && !isKeypad(reading.keysym)) strokes_.try_emplace(c, Stroke{k, added, reading.level});
        }
    }
}

std::optional<KeyPlanner::Stroke> KeyPlanner::strokeFor(char32_t c) const {
    const auto found = strokes_.find(wanted(c));
    if (found == strokes_.end()) return std::nullopt;
    return found->second;
}

void KeyPlanner::addStrokes(int keycode) {
    if (pressed_.contains(keycode) || keymap_.key(keycode).modifiers != 0) return;
    for (std::uint8_t added : choices_) {
        const auto reading =
            keymap_.read(keycode, static_cast<std::uint8_t>(state_.mods | added), state_.group);
        const char32_t c = keysymToCodePoint(reading.keysym);
        if (c != 0 && !isKeypad(reading.keysym))
            strokes_.try_emplace(c, Stroke{keycode, added, reading.level});
    }
}

void KeyPlanner::dropStrokes(int keycode) {
    std::erase_if(strokes_, [keycode](const auto& entry) { return entry.second.keycode == keycode; });
}

bool KeyPlanner::fits(std::uint32_t keysym, int type, int level) const {
    if (type < 0 || static_cast<std::size_t>(type) >= keymap_.types().size()) return false;
    const auto& keyType = keymap_.types()[static_cast<std::size_t>(type)];
    for (std::uint8_t added : choices_) {
        const auto mods = static_cast<std::uint8_t>(state_.mods | added);
        const auto picked = KeymapSnapshot::pick(keyType, mods);
        if (picked.level != level) continue;
        const bool capitalized = (mods & kLock) != 0 && (picked.consumed & kLock) == 0;
        if (!capitalized || keysymToUpper(keysym) == keysym) return true;
    }
    return false;
}

TypingPlan KeyPlanner::plan(std::u32string_view text, std::size_t begin, KeyBindingPool& pool,
                            KeyBindingPool::Clock::time_point now) {
    TypingPlan plan;
    plan.batch = pool.beginBatch();
    std::unordered_map<char32_t, std::vector<std::size_t>> positions;
    for (std::size_t i = begin; i < text.size(); ++i) positions[wanted(text[i])].push_back(i);
    std::size_t i = begin;
    const auto nextUse = [&](std::uint32_t keysym) {
        const auto found = positions.find(keysymToCodePoint(keysym));
        if (found == positions.end()) return std::numeric_limits<std::size_t>::max();
        const auto at = std::upper_bound(found->second.begin(), found->second.end(), i);
        return at == found->second.end() ? std::numeric_limits<std::size_t>::max() : *at;
    };
    std::map<int, std::size_t> changed;  // keycode -> its entry in plan.bindings
    std::uint8_t added = 0;
    const auto setAdded = [&](std::uint8_t want) {
        const std::pair<std::uint8_t, int> keys[] = {{kShift, shiftKeycode_},
                                                     {levelThreeMask_, levelThreeKeycode_}};
        for (const auto& [mask, code] : keys)
            if (mask != 0 && (added & mask) != 0 && (want & mask) == 0) plan.strokes.push_back({code, false});
        for (const auto& [mask, code] : keys)
            if (mask != 0 && (added & mask) == 0 && (want & mask) != 0) plan.strokes.push_back({code, true});
        added = want;
    };

    for (; i < text.size(); ++i) {
        const char32_t c = wanted(text[i]);
        if (isControl(c)) continue;
        auto found = strokes_.find(c);
        if (found == strokes_.end()) {
            const std::uint32_t keysym = keysymForCodePoint(c);
            const auto fitsHere = [&](int type, int level) { return fits(keysym, type, level); };
            bool ever = keysym != 0 && !pool.spareKeycodes().empty();
            if (ever) {
                ever = false;
                for (int level = 0; level < spareLevels_ && !ever; ++level)
                    ever = fitsHere(spareType_, level);
            }
            if (!ever) {
                plan.untypable.push_back(c);
                continue;
            }
            const auto place = pool.choose(spareType_, spareLevels_, fitsHere, nextUse, now, pressed_);
            if (!place) break;  // every slot is in its hold: the next batch
            const int levels = keymap_.types()[static_cast<std::size_t>(place->type)].levels;
            pool.bind(*place, levels, keysym);
            KeyBinding binding{place->keycode, place->type, pool.keysymsOf(place->keycode)};
            keymap_.setKey(binding.keycode, binding.type, binding.keysyms);
            if (const auto entry = changed.find(binding.keycode); entry != changed.end()) {
                plan.bindings[entry->second] = std::move(binding);
            } else {
                changed.emplace(binding.keycode, plan.bindings.size());
                plan.bindings.push_back(std::move(binding));
            }
            dropStrokes(place->keycode);
            addStrokes(place->keycode);
            found = strokes_.find(c);
            if (found == strokes_.end()) {  // cannot happen while fits() reads as read() does
                plan.untypable.push_back(c);
                continue;
            }
        }
        const Stroke& stroke = found->second;
        pool.use(stroke.keycode, stroke.level);
        setAdded(stroke.mods);
        plan.strokes.push_back({stroke.keycode, true});
        plan.strokes.push_back({stroke.keycode, false});
        plan.characterEnds.push_back(plan.strokes.size());
    }
    setAdded(0);
    plan.end = i;
    return plan;
}

}  // namespace vantorel
