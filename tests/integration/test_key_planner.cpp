// Key planning on real layouts compiled by xkbcommon from the system's xkb data, without an X
// server: the snapshot reads keys as xkbcommon does, and planned strokes type the text exactly
// under every lock, binding spare keycodes only for what the layout lacks.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "platform/key_binding_pool.hpp"
#include "platform/key_planner.hpp"
#include "platform/keymap_snapshot.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = KeyBindingPool::Clock;

constexpr std::uint8_t kShift = 0x01, kLock = 0x02, kMod2 = 0x10, kMod5 = 0x80;

struct Layout {
    const char* name;
    const char* layout;
    const char* variant;
    const char32_t* native;  // text the layout has every character of
};
constexpr Layout kLayouts[] = {
    {"us", "us", "", U"Hello, World 42 *+/-.\t[x]"},
    {"de", "de", "", U"Größe, Übung 42 *+/-. @€"},
    {"fr", "fr", "", U"avoir: été, où ç 42 *+/-. @€"},  // AZERTY
    {"ru", "ru", "", U"Жук, ЖУК 42 *+/-. ёЁ"},
};

struct Locks {
    const char* name;
    std::uint8_t mods;
};
constexpr Locks kLocks[] = {
    {"none", 0},
    {"Caps Lock", kLock},
    {"Shift Lock", kShift},
    {"Num Lock", kMod2},
    {"Caps and Num Lock", kLock | kMod2},
};

// The key types an X server's keymap offers besides those its keys use (xkb's "complete" types),
// with the level-three modifier on Mod5 as the evdev rules put it.
void addServerTypes(KeymapSnapshot& keymap) {
    using T = KeymapSnapshot::KeyType;
    keymap.typeIndex(T{0, 1, {}});
    keymap.typeIndex(T{kShift, 2, {{kShift, 1, 0}}});
    keymap.typeIndex(T{kShift | kLock, 2, {{kShift, 1, 0}, {kLock, 1, 0}}});
    keymap.typeIndex(T{kShift | kMod5, 4, {{kShift, 1, 0}, {kMod5, 2, 0}, {kShift | kMod5, 3, 0}}});
    keymap.typeIndex(T{kShift | kLock | kMod5,
                       4,
                       {{kShift, 1, 0},
                        {kLock, 1, 0},
                        {kMod5, 2, 0},
                        {kShift | kMod5, 3, 0},
                        {kLock | kMod5, 3, 0},
                        {kShift | kLock | kMod5, 2, 0}}});
}

// What a client reads from the strokes on `keymap` in `state`: modifier keys add their
// modifiers while down, every other press is read.
std::u32string readBack(const KeymapSnapshot& keymap, KeyboardState state,
                        const std::vector<KeyStroke>& strokes) {
    std::u32string out;
    std::map<int, bool> down;
    std::uint8_t held = 0;
    for (const KeyStroke& stroke : strokes) {
        down[stroke.keycode] = stroke.down;
        if (const std::uint8_t mods = keymap.key(stroke.keycode).modifiers; mods != 0) {
            held = 0;
            for (const auto& [code, isDown] : down)
                if (isDown) held = static_cast<std::uint8_t>(held | keymap.key(code).modifiers);
            continue;
        }
        if (!stroke.down) continue;
        const auto reading =
            keymap.read(stroke.keycode, static_cast<std::uint8_t>(state.mods | held), state.group);
        out.push_back(keysymToCodePoint(reading.keysym));
    }
    for (const auto& [code, isDown] : down) EXPECT_FALSE(isDown) << "keycode " << code << " left down";
    return out;
}

std::u32string expected(std::u32string text) {
    for (char32_t& c : text)
        if (c == U'\n') c = U'\r';
    return text;
}

std::string name(const Layout& layout, const Locks& locks) {
    return std::string(layout.name) + ", " + locks.name;
}

// The snapshot reads every key with every modifier a stroke adds as xkbcommon's own state does.
TEST(KeymapSnapshot, ReadsEveryKeyAsXkbcommonDoes) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    ASSERT_NE(context, nullptr);
    for (const Layout& layout : kLayouts) {
        const xkb_rule_names names{"evdev", "pc105", layout.layout, layout.variant, ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap, nullptr) << layout.name;
        const auto snapshot = KeymapSnapshot::fromNames(layout.layout, layout.variant);
        ASSERT_TRUE(snapshot) << layout.name;
        xkb_state* state = xkb_state_new(keymap);
        for (const Locks& locks : kLocks) {
            const std::uint8_t combinations[] = {0, kShift, kMod5, kShift | kMod5};
            for (std::uint8_t added : combinations) {
                const auto mods = static_cast<std::uint8_t>(locks.mods | added);
                // Real modifiers are the first eight of xkbcommon's, in X's order.
                xkb_state_update_mask(state, added, 0, locks.mods, 0, 0, 0);
                int differences = 0;
                for (int k = snapshot->minKeycode(); k <= snapshot->maxKeycode(); ++k) {
                    const char32_t theirs = xkb_state_key_get_utf32(state, static_cast<xkb_keycode_t>(k));
                    const char32_t ours = keysymToCodePoint(snapshot->read(k, mods, 0).keysym);
                    if (theirs != ours && ++differences < 4)
                        ADD_FAILURE() << name(layout, locks) << " +" << int(added) << ", keycode " << k
                                      << ": xkbcommon " << std::hex << std::uint32_t{theirs} << ", snapshot "
                                      << std::uint32_t{ours};
                }
            }
        }
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
}

TEST(KeymapSnapshot, FromXkbTextReadsAKeymapText) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", "de", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const auto fromText = KeymapSnapshot::fromXkbText(text);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    ASSERT_TRUE(fromText);
    const auto fromNames = KeymapSnapshot::fromNames("de");
    ASSERT_TRUE(fromNames);
    ASSERT_EQ(fromText->minKeycode(), fromNames->minKeycode());
    ASSERT_EQ(fromText->maxKeycode(), fromNames->maxKeycode());
    for (int k = fromText->minKeycode(); k <= fromText->maxKeycode(); ++k) {
        EXPECT_EQ(fromText->key(k).modifiers, fromNames->key(k).modifiers) << "keycode " << k;
        for (int mods = 0; mods < 256; ++mods)
            ASSERT_EQ(fromText->read(k, static_cast<std::uint8_t>(mods), 0).keysym,
                      fromNames->read(k, static_cast<std::uint8_t>(mods), 0).keysym)
                << "keycode " << k << " mods " << mods;
    }
    EXPECT_FALSE(KeymapSnapshot::fromXkbText("xkb_keymap { nonsense"));
}

const std::u32string kMixed = U"Hello World ünd Ä, Жук ЖУК éÉ 42 *+/-.\t[x] @€ßẞ æÆ łŁ ñÑ 東京 😀 ÿŸ\n";

class PlannerTest : public ::testing::TestWithParam<Layout> {};

// Every layout under every lock types the mixed text exactly, in as many batches as it takes;
// each binding change touches only a level that was free, and layout characters bind nothing.
TEST_P(PlannerTest, TypesMixedTextExactlyUnderEveryLock) {
    const Layout& layout = GetParam();
    auto keymap = KeymapSnapshot::fromNames(layout.layout, layout.variant);
    ASSERT_TRUE(keymap);
    addServerTypes(*keymap);
    const std::u32string& text = kMixed;
    for (const Locks& locks : kLocks) {
        SCOPED_TRACE(name(layout, locks));
        const KeyboardState state{locks.mods, 0};
        KeyBindingPool pool(3s);
        pool.adopt(*keymap);
        KeyPlanner planner(*keymap, state);
        EXPECT_NE(planner.shiftKeycode(), 0);
        EXPECT_NE(planner.levelThreeKeycode(), 0);
        EXPECT_EQ(planner.spareLevels(), 4);
        Clock::time_point now{};
        std::u32string typed;
        for (std::size_t begin = 0; begin < text.size();) {
            const TypingPlan plan = planner.plan(text, begin, pool, now);
            EXPECT_TRUE(plan.untypable.empty());
            typed += readBack(planner.keymap(), state, plan.strokes);
            pool.typed(plan.batch, now);
            if (plan.end == begin) {
                const auto next = pool.nextFreeAt(now);
                ASSERT_TRUE(next);
                now = *next;
            }
            begin = plan.end;
        }
        EXPECT_EQ(typed, expected(text));
        // What the layout has needs no binding (with Caps or Shift Lock, some of it may: French é
        // reads as É then, and its Shift level is 2).
        if ((locks.mods & (kLock | kShift)) != 0) continue;
        KeyBindingPool fresh(3s);
        fresh.adopt(*keymap);
        KeyPlanner again(*keymap, state);
        const std::u32string native = layout.native;
        const TypingPlan layoutOnly = again.plan(native, 0, fresh, now);
        EXPECT_TRUE(layoutOnly.bindings.empty());
        EXPECT_EQ(readBack(again.keymap(), state, layoutOnly.strokes), native);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlannerTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& row) { return std::string(row.param.name); });

// A Russian paragraph's characters off the US layout (41 of them) fit one batch on four levels.
TEST(KeyPlanner, RussianParagraphFitsOneBatchOnFourLevels) {
    auto keymap = KeymapSnapshot::fromNames("us");
    ASSERT_TRUE(keymap);
    addServerTypes(*keymap);
    const std::u32string text =
        U"Съешь же ещё этих мягких французских булок, да выпей чаю. В чащах юга жил бы цитрус? Да, но "
        U"фальшивый экземпляр! ЭХ, ЖЁЛТЫЕ ЩУКИ, ЧЬИ ЦВЕТЫ ЮНЫ?";
    KeyBindingPool pool(3s);
    pool.adopt(*keymap);
    KeyPlanner planner(*keymap, {});
    const TypingPlan plan = planner.plan(text, 0, pool, {});
    EXPECT_EQ(plan.end, text.size());
    EXPECT_EQ(readBack(planner.keymap(), {}, plan.strokes), text);
    EXPECT_LE(plan.bindings.size() * 4, pool.spareKeycodes().size() * 4);
}

// Without a level-three key a spare key carries two characters.
TEST(KeyPlanner, TwoLevelsWithoutALevelThreeKey) {
    auto keymap = KeymapSnapshot::fromNames("us");
    ASSERT_TRUE(keymap);
    addServerTypes(*keymap);
    for (int k = keymap->minKeycode(); k <= keymap->maxKeycode(); ++k)
        if (keymap->key(k).modifiers == kMod5) {
            keymap->setKey(k, 0, {});
            keymap->setModifiers(k, 0);
        }
    KeyBindingPool pool(3s);
    pool.adopt(*keymap);
    KeyPlanner planner(*keymap, {});
    EXPECT_EQ(planner.levelThreeKeycode(), 0);
    EXPECT_EQ(planner.spareLevels(), 2);
    const std::u32string text = U"東京大阪";
    const TypingPlan plan = planner.plan(text, 0, pool, {});
    EXPECT_EQ(plan.bindings.size(), 2u);
    EXPECT_EQ(readBack(planner.keymap(), {}, plan.strokes), text);
}

// Random texts over a small keymap of few spare keycodes: every slot changed was free at that
// moment (past its hold, or acknowledged), and the text is typed exactly.
TEST(KeyPlanner, NeverChangesALevelInItsHold) {
    auto keymap = KeymapSnapshot::fromNames("us");
    ASSERT_TRUE(keymap);
    addServerTypes(*keymap);
    // Leave three spare keycodes.
    int left = 3;
    for (int k = keymap->minKeycode(); k <= keymap->maxKeycode(); ++k)
        if (keymap->isUnbound(k) && left-- <= 0) keymap->setKey(k, 0, {0xffc8});  // F11
    std::mt19937 random(7);
    const char32_t alphabet[] = {U'ж', U'щ', U'東', U'京', U'😀',  U'é', U'a',
                                 U'ß', U'λ', U'Ω',  U'中', U'文', U'ü', U'ø'};
    for (bool caps : {false, true}) {
        const KeyboardState state{caps ? kLock : std::uint8_t{0}, 0};
        KeyBindingPool pool(3s);
        pool.adopt(*keymap);
        KeyPlanner planner(*keymap, state);
        Clock::time_point now{};
        // Each level's uses since it got its keysym: the batch and when the server handled it.
        std::map<std::pair<int, int>, std::vector<std::pair<std::uint64_t, Clock::time_point>>> uses;
        std::set<std::uint64_t> acknowledged;
        for (int message = 0; message < 30; ++message) {
            std::u32string text;
            const int length = std::uniform_int_distribution<int>(1, 40)(random);
            for (int n = 0; n < length; ++n)
                text +=
                    alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(random)];
            std::u32string typed;
            for (std::size_t begin = 0; begin < text.size();) {
                const auto before = pool.keys();
                const TypingPlan plan = planner.plan(text, begin, pool, now);
                for (const KeyBinding& binding : plan.bindings) {
                    const auto old = before.find(binding.keycode);
                    if (old == before.end()) continue;
                    for (std::size_t level = 0; level < old->second.slots.size(); ++level) {
                        const auto& slot = old->second.slots[level];
                        const bool changed =
                            old->second.type != binding.type || binding.keysyms[level] != slot.keysym;
                        if (!changed || slot.keysym == 0) continue;
                        auto& list = uses[{binding.keycode, static_cast<int>(level)}];
                        for (const auto& [batch, at] : list)
                            EXPECT_TRUE(acknowledged.contains(batch) || now - at >= 3s)
                                << "keycode " << binding.keycode << " level " << level
                                << " changed in its hold";
                        list.clear();
                    }
                }
                typed += readBack(planner.keymap(), state, plan.strokes);
                now += 5ms;
                pool.typed(plan.batch, now);
                for (const auto& [keycode, key] : pool.keys()) {
                    for (std::size_t level = 0; level < key.slots.size(); ++level) {
                        const auto& slotUses = key.slots[level].uses;
                        if (std::find(slotUses.begin(), slotUses.end(), plan.batch) != slotUses.end())
                            uses[{keycode, static_cast<int>(level)}].emplace_back(plan.batch, now);
                    }
                }
                // Now and then the client acknowledges what it read.
                if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
                    pool.acknowledge(plan.batch);
                    acknowledged.insert(plan.batch);
                }
                if (plan.end == begin) now = pool.nextFreeAt(now).value_or(now + 3s);
                begin = plan.end;
            }
            EXPECT_EQ(typed, text) << "message " << message;
        }
    }
}

// A batch whose answer is awaited stays held past its hold, however long, until the answer comes
// or is given up; a batch nobody was asked about frees with its hold.
TEST(KeyBindingPool, ABatchAwaitingItsAnswerOutlastsItsHold) {
    auto keymap = KeymapSnapshot::fromNames("us");
    ASSERT_TRUE(keymap);
    const int oneLevel = keymap->typeIndex({0, 1, {}});
    const auto fits = [&](int type, int level) { return type == oneLevel && level == 0; };
    const auto never = [](std::uint32_t) { return std::numeric_limits<std::size_t>::max(); };
    enum class End { answered, givenUp, none };
    for (const End end : {End::answered, End::givenUp, End::none}) {
        SCOPED_TRACE(static_cast<int>(end));
        KeyBindingPool pool(3s);
        pool.adopt(*keymap);
        const Clock::time_point start{};
        const auto place = pool.choose(oneLevel, 1, fits, never, start);
        ASSERT_TRUE(place);
        const std::uint64_t batch = pool.beginBatch();
        pool.bind(*place, 1, 0x1004e00);
        pool.use(place->keycode, 0);
        pool.typed(batch, start);
        const bool asked = end != End::none;
        if (asked) pool.awaitAnswer(batch);
        const auto& slot = pool.keys().at(place->keycode).slots.at(0);
        const auto later = start + 60s;
        EXPECT_EQ(pool.isFree(slot, later), !asked) << "a minute on";
        EXPECT_EQ(pool.idleKeys(later).empty(), asked);
        if (!asked) continue;
        EXPECT_FALSE(pool.nextFreeAt(later)) << "no hold ends while the answer is awaited";
        if (end == End::answered)
            pool.acknowledge(batch);
        else
            pool.giveUpAnswer(batch);
        EXPECT_TRUE(pool.isFree(slot, later));
    }
}

// Characters no key can type are reported, not typed as something else.
TEST(KeyPlanner, ReportsWhatNoKeyCanType) {
    auto keymap = KeymapSnapshot::fromNames("us");
    ASSERT_TRUE(keymap);
    for (int k = keymap->minKeycode(); k <= keymap->maxKeycode(); ++k)
        if (keymap->isUnbound(k)) keymap->setKey(k, 0, {0xffc8});
    KeyBindingPool pool(3s);
    pool.adopt(*keymap);
    KeyPlanner planner(*keymap, {});
    const TypingPlan plan = planner.plan(U"a東b", 0, pool, {});
    EXPECT_EQ(plan.end, 3u);
    EXPECT_EQ(plan.untypable, std::vector<char32_t>{U'東'});
    EXPECT_EQ(readBack(planner.keymap(), {}, plan.strokes), U"ab");
}

}  // namespace
}  // namespace vantorel
