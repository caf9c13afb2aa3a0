// The pool of spare keycodes with a fake clock: which slot a keysym goes to, when a slot may
// change again (its hold or an acknowledgement), and which one is evicted.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>

#include "platform/key_binding_pool.hpp"
#include "platform/keymap_snapshot.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = KeyBindingPool::Clock;
using Place = KeyBindingPool::Place;

constexpr int kFour = 1;  // the type index of four-level keys in the keymap below
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// Keycodes 8 to 12; 8 and 9 are the layout's, 10 to 12 spare.
KeymapSnapshot smallKeymap() {
    KeymapSnapshot keymap(8, 12);
    keymap.addType({0, 1, {}});
    keymap.addType({0x81, 4, {{0x01, 1, 0}, {0x80, 2, 0}, {0x81, 3, 0}}});
    keymap.setKey(8, 0, {'a'});
    keymap.setKey(9, 0, {'b'});
    return keymap;
}

class KeyBindingPoolTest : public ::testing::Test {
  protected:
    KeyBindingPoolTest() { pool.adopt(smallKeymap()); }

    // Binds `keysym` where the pool chooses, in the batch under way; the place.
    std::optional<Place> bind(std::uint32_t keysym) {
        const auto place = pool.choose(kFour, 4, anyLevel, nextUse, now);
        if (place) {
            pool.bind(*place, 4, keysym);
            pool.use(place->keycode, place->level);
        }
        return place;
    }

    // Types one batch of `keysyms` and lets `after` pass.
    void typeBatch(std::initializer_list<std::uint32_t> keysyms, Clock::duration after = 10ms) {
        pool.beginBatch();
        for (std::uint32_t sym : keysyms) ASSERT_TRUE(bind(sym)) << sym;
        pool.typed(pool.batch(), now);
        now += after;
    }

    KeyBindingPool pool{3s};
    Clock::time_point now{};
    KeyBindingPool::Fits anyLevel = [](int, int) { return true; };
    std::map<std::uint32_t, std::size_t> uses;  // when each keysym is next needed
    KeyBindingPool::NextUse nextUse = [this](std::uint32_t sym) {
        const auto found = uses.find(sym);
        return found == uses.end() ? kNever : found->second;
    };
};

TEST_F(KeyBindingPoolTest, FillsEveryLevelOfAKeyBeforeTheNextKeycode) {
    EXPECT_EQ(pool.spareKeycodes(), (std::set<int>{10, 11, 12}));
    pool.beginBatch();
    std::vector<Place> places;
    for (std::uint32_t sym = 0x1004e00; sym < 0x1004e00 + 12; ++sym) places.push_back(*bind(sym));
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(places[static_cast<std::size_t>(n)], (Place{10 + n / 4, n % 4, kFour}));
    // Twelve slots, all in the batch under way: none for a thirteenth, and none frees by itself.
    EXPECT_FALSE(pool.choose(kFour, 4, anyLevel, nextUse, now));
    EXPECT_FALSE(pool.nextFreeAt(now));
    EXPECT_EQ(pool.keysymsOf(11), (std::vector<std::uint32_t>{0x1004e04, 0x1004e05, 0x1004e06, 0x1004e07}));
}

TEST_F(KeyBindingPoolTest, ASlotFreesAfterItsHoldOrAnAcknowledgement) {
    typeBatch({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1s);
    pool.beginBatch();
    EXPECT_FALSE(pool.choose(kFour, 4, anyLevel, nextUse, now)) << "every slot is in its hold";
    EXPECT_EQ(pool.nextFreeAt(now), Clock::time_point{} + 3s);
    EXPECT_TRUE(pool.idleKeys(now).empty());

    // The hold is measured from when the server handled the keys.
    now = Clock::time_point{} + 3s - 1ms;
    EXPECT_FALSE(pool.choose(kFour, 4, anyLevel, nextUse, now));
    now += 1ms;
    EXPECT_TRUE(pool.choose(kFour, 4, anyLevel, nextUse, now));
    EXPECT_EQ(pool.idleKeys(now), (std::vector<int>{10, 11, 12}));

    // Or sooner, once the client has read them; given back only after the hold still.
    now = Clock::time_point{} + 1s;
    pool.acknowledge(pool.batch() - 1);
    EXPECT_TRUE(pool.choose(kFour, 4, anyLevel, nextUse, now));
    EXPECT_TRUE(pool.idleKeys(now).empty());
}

// An answer covers its own batch: the batch before may have gone to another client, or through a
// grab, and a slot that batch used stays in its hold.
TEST_F(KeyBindingPoolTest, AnAcknowledgementCoversItsBatchOnly) {
    typeBatch({1, 2, 3, 4, 5, 6});
    pool.beginBatch();
    for (std::uint32_t sym : {7, 8, 9, 10, 11, 12}) ASSERT_TRUE(bind(sym));
    pool.use(10, 0);  // keysym 1 again
    pool.typed(pool.batch(), now);
    pool.acknowledge(pool.batch());  // the second batch only
    const KeyBindingPool::Slot& reused = pool.keys().at(10).slots[0];
    EXPECT_FALSE(pool.isFree(reused, now)) << "typed in the first batch too";
    pool.beginBatch();
    const auto place = pool.choose(kFour, 4, anyLevel, nextUse, now);
    ASSERT_TRUE(place);
    EXPECT_GE(place->keycode * 4 + place->level, 10 * 4 + 6) << "a slot of the first batch was taken";
    now += 3s;
    EXPECT_TRUE(pool.isFree(reused, now));
}

// The slot taken is the one whose keysym the waiting text needs last, or never; among equals the
// oldest.
TEST_F(KeyBindingPoolTest, EvictsTheSlotNeededLast) {
    typeBatch({1, 2, 3, 4}, 1s);
    typeBatch({5, 6, 7, 8, 9, 10, 11, 12}, 5s);
    pool.beginBatch();
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::size_t> uses;
        Place expected;
    };
    // Keysym n sits on keycode 10 + (n - 1) / 4, level (n - 1) % 4.
    const Case cases[] = {
        {"none needed again: the oldest", {}, {10, 0, kFour}},
        {"all but 7 needed: 7",
         {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 5}, {12, 5}},
         {11, 2, kFour}},
        {"all needed: the one needed last",
         {{1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 40},
          {9, 9},
          {10, 10},
          {11, 11},
          {12, 12}},
         {11, 3, kFour}},
        {"the old ones needed soon: a newer one", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {11, 0, kFour}},
    };
    for (const Case& row : cases) {
        uses = row.uses;
        EXPECT_EQ(pool.choose(kFour, 4, anyLevel, nextUse, now), row.expected) << row.name;
    }
}

// A level the keysym would not read right on is passed over; a whole free key may change type.
TEST_F(KeyBindingPoolTest, TakesOnlyLevelsThatFitAndRetypesWholeFreeKeys) {
    pool.beginBatch();
    const auto evenOnly = [](int, int level) { return level % 2 == 0; };
    const auto first = pool.choose(kFour, 4, evenOnly, nextUse, now);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Place{10, 0, kFour}));
    pool.bind(*first, 4, 1);
    pool.use(first->keycode, first->level);
    EXPECT_EQ(pool.choose(kFour, 4, evenOnly, nextUse, now), (Place{10, 2, kFour}));

    // Past its hold, a key of another type is taken whole for the new type.
    pool.typed(pool.batch(), now);
    now += 4s;
    pool.beginBatch();
    for (int k : {11, 12}) {
        pool.bind({k, 0, kFour}, 4, 100 + static_cast<std::uint32_t>(k));
        pool.use(k, 0);
    }
    pool.bind({10, 2, kFour}, 4, 2);
    pool.use(10, 2);
    pool.typed(pool.batch(), now);
    pool.beginBatch();
    const auto retyped = pool.choose(
        0, 1, [](int type, int) { return type == 0; }, nextUse, now + 4s);
    ASSERT_TRUE(retyped);
    EXPECT_EQ(retyped->type, 0);
    pool.bind(*retyped, 1, 7);
    EXPECT_EQ(pool.keysymsOf(retyped->keycode), std::vector<std::uint32_t>{7});
}

TEST_F(KeyBindingPoolTest, KeysHeldDownAreNotTaken) {
    pool.beginBatch();
    const auto place = pool.choose(kFour, 4, anyLevel, nextUse, now, {10});
    ASSERT_TRUE(place);
    EXPECT_EQ(place->keycode, 11);
}

// A key of ours that someone else changed is theirs; one still as we left it stays ours.
TEST_F(KeyBindingPoolTest, AdoptForgetsKeysSomeoneElseChanged) {
    typeBatch({1, 2, 3, 4, 5});
    KeymapSnapshot keymap = smallKeymap();
    keymap.setKey(10, kFour, pool.keysymsOf(10));
    keymap.setKey(11, 0, {'z'});  // was ours, with keysym 5
    pool.adopt(keymap);
    EXPECT_TRUE(pool.keys().contains(10));
    EXPECT_FALSE(pool.keys().contains(11));
    EXPECT_EQ(pool.spareKeycodes(), (std::set<int>{10, 12}));
}

}  // namespace
}  // namespace vantorel
