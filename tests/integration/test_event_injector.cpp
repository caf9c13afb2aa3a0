#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inject/event_injector.hpp"
#include "inject/recording_event_poster.hpp"

namespace vantorel {

// Readable failures: one line per event.
std::ostream& operator<<(std::ostream& os, const MouseEvent& e) {
    return os << "mouse(type " << static_cast<int>(e.type) << " at " << e.position.x << "," << e.position.y
              << " button " << e.button << " click " << e.clickState << " delta " << e.deltaX << ","
              << e.deltaY << ")";
}
std::ostream& operator<<(std::ostream& os, const ScrollEvent& e) {
    return os << "scroll(" << e.wheel1 << ", " << e.wheel2 << ")";
}
std::ostream& operator<<(std::ostream& os, const KeyEvent& e) {
    return os << "key(type " << static_cast<int>(e.type) << " code " << e.keyCode
              << (e.keyDown ? " down" : " up") << " flags 0x" << std::hex << e.flags << std::dec
              << " text units " << e.text.size() << ")";
}
std::ostream& operator<<(std::ostream& os, const MediaKeyEvent& e) {
    return os << "media(type " << e.keyType << (e.keyDown ? " down" : " up") << " data1 0x" << std::hex
              << e.data1 << std::dec << ")";
}
std::ostream& operator<<(std::ostream& os, const RecordingEventPoster::Overview&) {
    return os << "overview";
}
std::ostream& operator<<(std::ostream& os, const RecordingEventPoster::Event& e) {
    std::visit([&os](const auto& v) { os << v; }, e);
    return os;
}

namespace {

using Event = RecordingEventPoster::Event;
using Events = std::vector<Event>;

constexpr std::uint64_t kCmd = EventFlags::command;
constexpr std::uint64_t kShift = EventFlags::shift;
constexpr std::uint64_t kFn = EventFlags::secondaryFn;
constexpr std::uint64_t kPad = EventFlags::numericPad;

Event flagsChanged(std::uint16_t code, bool down, std::uint64_t flags) {
    return KeyEvent{EventType::flagsChanged, code, down, flags, {}};
}
Event keyDown(std::uint16_t code, std::uint64_t flags) {
    return KeyEvent{EventType::keyDown, code, true, flags, {}};
}
Event keyUp(std::uint16_t code, std::uint64_t flags) {
    return KeyEvent{EventType::keyUp, code, false, flags, {}};
}
Event mouse(EventType type, EventPoint at, std::uint32_t button, std::int64_t click, std::int64_t dx = 0,
            std::int64_t dy = 0) {
    return MouseEvent{type, at, button, click, dx, dy};
}

class EventInjectorTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    EventInjector injector{poster};
};

// ---- keys ----

struct KeyCase {
    const char* name;
    KeyStroke stroke;
    Events expected;
};

const KeyCase kKeyCases[] = {
    {"CommandShift4",
     {21, {ModifierFlags::command, ModifierFlags::shift}},
     {flagsChanged(56, true, kShift), flagsChanged(55, true, kShift | kCmd), keyDown(21, kShift | kCmd),
      keyUp(21, kShift | kCmd), flagsChanged(55, false, kShift), flagsChanged(56, false, 0)}},
    {"RightArrowCarriesFunctionAndKeypadFlags",
     {124, {}},
     {keyDown(124, kFn | kPad), keyUp(124, kFn | kPad)}},
    {"F5WithFunctionPressesFnOnce",
     {96, ModifierFlags::function},
     {flagsChanged(63, true, kFn), keyDown(96, kFn), keyUp(96, kFn), flagsChanged(63, false, 0)}},
    {"EnterPlain", {36, {}}, {keyDown(36, 0), keyUp(36, 0)}},
    {"AllModifiersInFixedOrder",
     {0,
      {ModifierFlags::function, ModifierFlags::shift, ModifierFlags::command, ModifierFlags::option,
       ModifierFlags::control}},
     {flagsChanged(59, true, EventFlags::control),
      flagsChanged(58, true, EventFlags::control | EventFlags::option),
      flagsChanged(56, true, EventFlags::control | EventFlags::option | kShift),
      flagsChanged(55, true, EventFlags::control | EventFlags::option | kShift | kCmd),
      flagsChanged(63, true, EventFlags::control | EventFlags::option | kShift | kCmd | kFn),
      keyDown(0, EventFlags::control | EventFlags::option | kShift | kCmd | kFn),
      keyUp(0, EventFlags::control | EventFlags::option | kShift | kCmd | kFn),
      flagsChanged(63, false, EventFlags::control | EventFlags::option | kShift | kCmd),
      flagsChanged(55, false, EventFlags::control | EventFlags::option | kShift),
      flagsChanged(56, false, EventFlags::control | EventFlags::option),
      flagsChanged(58, false, EventFlags::control), flagsChanged(59, false, 0)}},
};

class KeySequence : public EventInjectorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeySequence, PostsModifiersAroundTheKey) {
    injector.perform(InputCommand::key(GetParam().stroke));
    EXPECT_EQ(poster->events, GetParam().expected);
    EXPECT_EQ(poster->flushes, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeySequence, ::testing::ValuesIn(kKeyCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(EventInjectorTest, AppSwitchIsTabWithCommandFlagOnly) {
    injector.perform(InputCommand::appSwitch());
    EXPECT_EQ(poster->events, (Events{keyDown(48, kCmd), keyUp(48, kCmd)}));
}

TEST_F(EventInjectorTest, MissionControlOpensTheOverview) {
    injector.perform(InputCommand::missionControl());
    EXPECT_EQ(poster->events, (Events{RecordingEventPoster::Overview{}}));
}

// ---- clicks and buttons ----

struct ClickCase {
    std::int64_t count;
    std::int64_t clicks;
};

class ClickCount : public EventInjectorTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickCount, PairsDownAndUpWithRisingClickStates) {
    poster->pointer = {40, 50};
    injector.perform(InputCommand::click(MouseButton::right, GetParam().count));
    Events expected;
    for (std::int64_t i = 1; i <= GetParam().clicks; ++i) {
        expected.push_back(mouse(EventType::rightMouseDown, {40, 50}, 1, i));
        expected.push_back(mouse(EventType::rightMouseUp, {40, 50}, 1, i));
    }
    EXPECT_EQ(poster->events, expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, ClickCount,
                         ::testing::Values(ClickCase{1, 1}, ClickCase{2, 2}, ClickCase{3, 3}, ClickCase{7, 3},
                                           ClickCase{0, 1}, ClickCase{-4, 1},
                                           ClickCase{std::numeric_limits<std::int64_t>::min(), 1}));

TEST_F(EventInjectorTest, ClickOfAHeldButtonReleasesItFirst) {
    poster->pointer = {7, 8};
    injector.perform(InputCommand::down(MouseButton::left));
    injector.perform(InputCommand::click(MouseButton::left, 1));
    EXPECT_EQ(
        poster->events,
        (Events{mouse(EventType::leftMouseDown, {7, 8}, 0, 1), mouse(EventType::leftMouseUp, {7, 8}, 0, 1),
                mouse(EventType::leftMouseDown, {7, 8}, 0, 1), mouse(EventType::leftMouseUp, {7, 8}, 0, 1)}));
    EXPECT_TRUE(injector.held().empty());
}

TEST_F(EventInjectorTest, UpIsPostedEvenForAButtonNotHeld) {
    injector.perform(InputCommand::up(MouseButton::middle));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::otherMouseUp, {0, 0}, 2, 1)}));
}

TEST_F(EventInjectorTest, ReleaseAllLiftsHeldButtonsLeftRightMiddle) {
    poster->pointer = {3, 4};
    injector.perform(InputCommand::down(MouseButton::middle));
    injector.perform(InputCommand::down(MouseButton::right));
    injector.perform(InputCommand::down(MouseButton::left));
    injector.perform(InputCommand::down(MouseButton::left));  // already held: no change
    poster->events.clear();

    injector.releaseAll();
    EXPECT_EQ(poster->events, (Events{mouse(EventType::leftMouseUp, {3, 4}, 0, 1),
                                      mouse(EventType::rightMouseUp, {3, 4}, 1, 1),
                                      mouse(EventType::otherMouseUp, {3, 4}, 2, 1)}));
    EXPECT_TRUE(injector.held().empty());
    EXPECT_EQ(poster->releases, 1);

    poster->events.clear();
    injector.releaseAll();
    EXPECT_TRUE(poster->events.empty());
}

// ---- moves ----

TEST_F(EventInjectorTest, MoveClampsToTheUnionOfDisplaysButCarriesTheRequestedDelta) {
    poster->displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 800}};
    poster->pointer = {3195, 500};
    injector.perform(InputCommand::move(10, 0));
    injector.perform(InputCommand::move(-4000, 2000));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::mouseMoved, {3199, 500}, 0, 0, 10, 0),
                                      mouse(EventType::mouseMoved, {0, 1079}, 0, 0, -4000, 2000)}));
}

TEST_F(EventInjectorTest, MoveClampsOnDisplaysLeftOfTheOrigin) {
    poster->displays = {{-1280, -200, 1280, 1024}, {0, 0, 1920, 1080}};
    poster->pointer = {-1270, 0};
    injector.perform(InputCommand::move(-50, -900));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::mouseMoved, {-1280, -200}, 0, 0, -50, -900)}));
}

TEST_F(EventInjectorTest, MoveWithoutDisplaysIsNotClamped) {
    poster->displays.clear();
    poster->pointer = {5, 5};
    injector.perform(InputCommand::move(-10.25, 0));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::mouseMoved, {-5.25, 5}, 0, 0, -10, 0)}));
}

TEST_F(EventInjectorTest, MoveDeltasRoundHalvesAwayFromZero) {
    poster->pointer = {100, 100};
    injector.perform(InputCommand::move(2.5, -2.5));
    injector.perform(InputCommand::move(0.49, -0.5));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::mouseMoved, {102.5, 97.5}, 0, 0, 3, -3),
                                      mouse(EventType::mouseMoved, {102.99, 97}, 0, 0, 0, -1)}));
}

TEST_F(EventInjectorTest, MoveWithHeldButtonsDragsLeftBeforeRightBeforeMiddle) {
    struct Row {
        std::vector<MouseButton> held;
        EventType type;
        std::uint32_t button;
    };
    const Row rows[] = {
        {{MouseButton::middle, MouseButton::right, MouseButton::left}, EventType::leftMouseDragged, 0},
        {{MouseButton::middle, MouseButton::right}, EventType::rightMouseDragged, 1},
        {{MouseButton::middle}, EventType::otherMouseDragged, 2},
    };
    for (const Row& row : rows) {
        auto recorder = std::make_shared<RecordingEventPoster>();
        EventInjector local(recorder);
        for (MouseButton b : row.held) local.perform(InputCommand::down(b));
        recorder->events.clear();
        local.perform(InputCommand::move(1, 1));
        EXPECT_EQ(recorder->events, (Events{mouse(row.type, {1, 1}, row.button, 0, 1, 1)}))
            << "held " << row.held.size();
    }
}

// ---- scroll ----

TEST_F(EventInjectorTest, ScrollPutsVerticalOnWheelOneWithSignsKept) {
    injector.perform(InputCommand::scroll(3, -7));
    injector.perform(InputCommand::scroll(-2.5, 2.5));
    injector.perform(InputCommand::scroll(1e12, -1e12));
    EXPECT_EQ(poster->events, (Events{ScrollEvent{-7, 3}, ScrollEvent{3, -3},
                                      ScrollEvent{std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()}}));
}

// ---- media ----

TEST_F(EventInjectorTest, MediaKeysPostDownAndUpWithTheirData) {
    const std::pair<MediaAction, std::int32_t> rows[] = {
        {MediaAction::playPause, 16}, {MediaAction::next, 17},      {MediaAction::previous, 18},
        {MediaAction::volumeUp, 0},   {MediaAction::volumeDown, 1}, {MediaAction::mute, 7},
    };
    for (const auto& [action, type] : rows) {
        poster->events.clear();
        injector.perform(InputCommand::media(action));
        const std::int64_t high = std::int64_t{type} << 16;
        EXPECT_EQ(poster->events, (Events{MediaKeyEvent{type, true, 0xa00, high | 0xa00},
                                          MediaKeyEvent{type, false, 0xb00, high | 0xb00}}))
            << "key type " << type;
    }
    EXPECT_EQ(std::get<MediaKeyEvent>(poster->events[0]).data1, (7 << 16) | 0xa00);
    EXPECT_EQ(std::get<MediaKeyEvent>(poster->events[1]).data1, (7 << 16) | 0xb00);
}

// ---- text ----

TEST_F(EventInjectorTest, TextPiecesBecomeKeyEventsWithUtf16Text) {
    injector.perform(InputCommand::text({"héllo", "€😀"}));
    const auto text = [](std::uint16_t, bool down, const char16_t* units) -> Event {
        return KeyEvent{down ? EventType::keyDown : EventType::keyUp, 0, down, 0, units};
    };
    EXPECT_EQ(poster->events, (Events{text(0, true, u"héllo"), text(0, false, u"héllo"), text(0, true, u"€😀"),
                                      text(0, false, u"€😀")}));
    EXPECT_EQ(std::get<KeyEvent>(poster->events[2]).text.size(), 3u);  // the emoji is two units
    EXPECT_EQ(poster->flushes, 1);
}

TEST_F(EventInjectorTest, AFailingTextPieceDropsTheRestOfThatCommandOnly) {
    // The key-up of the second piece cannot be made.
    poster->refuse = [](const Event& e) {
        const auto* key = std::get_if<KeyEvent>(&e);
        return key != nullptr && !key->keyDown && key->text == u"bb";
    };
    injector.perform(InputCommand::text({"aa", "bb", "cc"}));
    injector.perform(InputCommand::text({"dd"}));
    std::vector<std::pair<std::u16string, bool>> seen;
    for (const Event& e : poster->events)
        seen.emplace_back(std::get<KeyEvent>(e).text, std::get<KeyEvent>(e).keyDown);
    EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, bool>>{
                        {u"aa", true}, {u"aa", false}, {u"bb", true}, {u"dd", true}, {u"dd", false}}));
}

TEST_F(EventInjectorTest, InvalidUtf8PieceIsNotTyped) {
    injector.perform(InputCommand::text({"ok", std::string("\xff\xfe"), "later"}));
    ASSERT_EQ(poster->events.size(), 2u);
    EXPECT_EQ(std::get<KeyEvent>(poster->events[0]).text, u"ok");
}

TEST_F(EventInjectorTest, AnEventThatCannotBeMadeIsSkippedAndTheRestPosted) {
    // The first press of a double click cannot be made.
    poster->refuse = [](const Event& e) {
        const auto* m = std::get_if<MouseEvent>(&e);
        return m != nullptr && m->type == EventType::leftMouseDown && m->clickState == 1;
    };
    injector.perform(InputCommand::click(MouseButton::left, 2));
    EXPECT_EQ(poster->events, (Events{mouse(EventType::leftMouseUp, {0, 0}, 0, 1),
                                      mouse(EventType::leftMouseDown, {0, 0}, 0, 2),
                                      mouse(EventType::leftMouseUp, {0, 0}, 0, 2)}));
}

}  // namespace
}  // namespace vantorel
