#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "inject/event_injector.hpp"
#include "platform/linux_key_codes.hpp"
#include "platform/uinput_event_poster.hpp"
#include "vantorel/key_map.hpp"

namespace vantorel {
namespace {

// One input_event record without its time.
struct Record {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.type << "," << r.code << "," << r.value << "}";
}

using Records = std::vector<Record>;

Records operator+(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Record kSyn{EV_SYN, SYN_REPORT, 0};
Records key(std::uint16_t code, bool down) {
    return {{EV_KEY, code, down ? 1 : 0}, kSyn};
}
Records press(std::uint16_t code) {
    return key(code, true);
}
Records release(std::uint16_t code) {
    return key(code, false);
}
Records tap(std::uint16_t code) {
    return press(code) + release(code);
}
Records shifted(std::uint16_t code) {
    return press(KEY_LEFTSHIFT) + tap(code) + release(KEY_LEFTSHIFT);
}
Records rel(std::initializer_list<std::pair<std::uint16_t, std::int32_t>> axes) {
    Records out;
    for (const auto& [axis, value] : axes) out.push_back({EV_REL, axis, value});
    out.push_back(kSyn);
    return out;
}

class RecordingWriter final : public InputEventWriter {
  public:
    explicit RecordingWriter(std::shared_ptr<Records> records, std::shared_ptr<bool> failing)
        : records_(std::move(records)), failing_(std::move(failing)) {}
    bool write(std::span<const input_event> events) override {
        if (*failing_) return false;
        for (const input_event& e : events) records_->push_back({e.type, e.code, e.value});
        return true;
    }

  private:
    std::shared_ptr<Records> records_;
    std::shared_ptr<bool> failing_;
};

class UinputEventPosterTest : public ::testing::Test {
  protected:
    std::shared_ptr<Records> records = std::make_shared<Records>();
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
    std::vector<std::string> logged;
    std::shared_ptr<UinputEventPoster> poster =
        std::make_shared<UinputEventPoster>(std::make_unique<RecordingWriter>(records, failing),
                                            [this](std::string_view line) { logged.emplace_back(line); });
    EventInjector injector{poster};
};

// ---- what each command sends ----

struct Case {
    const char* name;
    std::vector<InputCommand> commands;
    Records expected;
    bool releaseAllAfter = false;
};

const ModifierFlags kCmdShift{ModifierFlags::command, ModifierFlags::shift};

const Case kCases[] = {
    {"Move", {InputCommand::move(30, -20)}, rel({{REL_X, 30}, {REL_Y, -20}})},
    // Fractions add up instead of being lost: x reaches 1 at the fourth move, y at the second.
    {"SlowMovesAddUp",
     {InputCommand::move(0.25, 0.5), InputCommand::move(0.25, 0.5), InputCommand::move(0.25, 0.5),
      InputCommand::move(0.25, 0.5)},
     rel({{REL_Y, 1}}) + rel({{REL_X, 1}, {REL_Y, 1}})},
    {"HugeMoveStaysInRange",
     {InputCommand::move(1e12, -1e12)},
     rel({{REL_X, std::numeric_limits<std::int32_t>::max()},
          {REL_Y, -std::numeric_limits<std::int32_t>::max()}})},
    {"Click", {InputCommand::click(MouseButton::left, 1)}, tap(BTN_LEFT)},
    {"DoubleClick", {InputCommand::click(MouseButton::left, 2)}, tap(BTN_LEFT) + tap(BTN_LEFT)},
    {"RightClickAndHeldMiddleReleased",
     {InputCommand::click(MouseButton::right, 1), InputCommand::down(MouseButton::middle)},
     tap(BTN_RIGHT) + press(BTN_MIDDLE) + release(BTN_MIDDLE),
     true},
    {"Drag",
     {InputCommand::down(MouseButton::left), InputCommand::move(5, 0), InputCommand::up(MouseButton::left)},
     press(BTN_LEFT) + rel({{REL_X, 5}}) + release(BTN_LEFT)},
    // 45 pixels up are 270 units: two notches with 30 left over, which the next 15 pixels complete;
    // 25 pixels to the right are 150 units and one notch; 7 down are not a notch yet.
    {"Scroll",
     {InputCommand::scroll(0, 45), InputCommand::scroll(0, 15), InputCommand::scroll(-25, 0),
      InputCommand::scroll(0, -7)},
     rel({{REL_WHEEL, 2}, {REL_WHEEL_HI_RES, 270}}) + rel({{REL_WHEEL, 1}, {REL_WHEEL_HI_RES, 90}}) +
         rel({{REL_HWHEEL, 1}, {REL_HWHEEL_HI_RES, 150}}) + rel({{REL_WHEEL_HI_RES, -42}})},
    {"HugeScrollIsCutToOneHundredNotches",
     {InputCommand::scroll(0, 1e9)},
     rel({{REL_WHEEL, 100}, {REL_WHEEL_HI_RES, 12000}})},
    {"CommandShift4",
     {InputCommand::key({21, kCmdShift})},
     press(KEY_LEFTSHIFT) + press(KEY_LEFTMETA) + tap(KEY_4) + release(KEY_LEFTMETA) +
         release(KEY_LEFTSHIFT)},
    {"ArrowKeys",
     {InputCommand::key({124, {}}), InputCommand::key({123, {}})},
     tap(KEY_RIGHT) + tap(KEY_LEFT)},
    {"FunctionKeyPressesNothingOfItsOwn",
     {InputCommand::key({KeyMap::functionKeyCode, {}}), InputCommand::key({96, ModifierFlags::function})},
     tap(KEY_F5)},
    // é and € are not on the US layout: skipped.
    {"TextOnTheUsLayout",
     {InputCommand::text({"héllo €"})},
     tap(KEY_H) + tap(KEY_L) + tap(KEY_L) + tap(KEY_O) + tap(KEY_SPACE)},
    {"TextWithShiftAndLineBreaks",
     {InputCommand::text({"Hi!", "\r\n", "\n", "\t\"~"})},
     shifted(KEY_H) + tap(KEY_I) + shifted(KEY_1) + tap(KEY_ENTER) + tap(KEY_ENTER) + tap(KEY_TAB) +
         shifted(KEY_APOSTROPHE) + shifted(KEY_GRAVE)},
    {"MediaKeys",
     {InputCommand::media(MediaAction::playPause), InputCommand::media(MediaAction::next),
      InputCommand::media(MediaAction::previous), InputCommand::media(MediaAction::volumeUp),
      InputCommand::media(MediaAction::volumeDown), InputCommand::media(MediaAction::mute)},
     tap(KEY_PLAYPAUSE) + tap(KEY_NEXTSONG) + tap(KEY_PREVIOUSSONG) + tap(KEY_VOLUMEUP) +
         tap(KEY_VOLUMEDOWN) + tap(KEY_MUTE)},
    {"Overview", {InputCommand::missionControl()}, tap(KEY_LEFTMETA)},
    {"SwitcherIsAltTab",
     {InputCommand::appSwitch()},
     press(KEY_LEFTALT) + tap(KEY_TAB) + release(KEY_LEFTALT)},
};

class UinputCommandTest : public UinputEventPosterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(UinputCommandTest, SendsTheRecordsOfARealKeyboardAndMouse) {
    for (const InputCommand& command : GetParam().commands) injector.perform(command);
    if (GetParam().releaseAllAfter) injector.releaseAll();
    EXPECT_EQ(*records, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, UinputCommandTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return std::string(row.param.name);
                         });

// ---- the rest ----

TEST_F(UinputEventPosterTest, SkippedCharactersAreCountedOncePerPieceAndNeverShown) {
    injector.perform(InputCommand::text({"héllo €", "ok", "ü"}));
    EXPECT_EQ(logged,
              (std::vector<std::string>{"Vantorel: skipped 2 characters the US keyboard layout cannot type",
                                        "Vantorel: skipped 1 character the US keyboard layout cannot type"}));
    // A piece with nothing typeable does not stop the pieces after it.
    records->clear();
    injector.perform(InputCommand::text({"€", "a"}));
    EXPECT_EQ(*records, tap(KEY_A));
}

TEST_F(UinputEventPosterTest, ThePointerIsUnknownSoMovesAreNeverHeldAtAnEdge) {
    EXPECT_EQ(poster->pointerLocation(), (EventPoint{0, 0}));
    EXPECT_TRUE(poster->displayBounds().empty());
}

TEST_F(UinputEventPosterTest, KeysAndButtonsStillDownAreReleasedByReleaseAllAndAtTheEnd) {
    ASSERT_TRUE(poster->postKey(
        KeyEvent{EventType::flagsChanged, KeyMap::shiftKeyCode, true, EventFlags::shift, {}}));
    ASSERT_TRUE(poster->postMouse(MouseEvent{EventType::rightMouseDown, {}, 1, 1, 0, 0}));
    records->clear();
    poster->releaseAll();
    EXPECT_EQ(*records, release(BTN_RIGHT) + release(KEY_LEFTSHIFT));

    records->clear();
    poster->releaseAll();
    EXPECT_TRUE(records->empty()) << "nothing left to release";

    ASSERT_TRUE(poster->postMediaKey(MediaKeyEvent{7, true, MediaKeyEvent::downFlags, (7 << 16) | 0xa00}));
    records->clear();
    poster.reset();
    injector = EventInjector(nullptr);  // the injector held the other reference
    EXPECT_EQ(*records, release(KEY_MUTE));
}

TEST_F(UinputEventPosterTest, AWriteThatFailsIsReported) {
    *failing = true;
    EXPECT_FALSE(poster->postMouse(MouseEvent{EventType::leftMouseDown, {}, 0, 1, 0, 0}));
    EXPECT_FALSE(poster->postKey(KeyEvent{EventType::keyDown, 0, true, 0, u"a"}));
    EXPECT_FALSE(poster->postKey(KeyEvent{EventType::keyDown, 999, true, 0, {}})) << "no such key";
}

// ---- the tables ----

TEST(LinuxKeyCodes, EveryKeyThePhoneCanNameHasItsOwnEvdevKeyExceptFn) {
    std::set<LinuxKeyCodes::Code> seen;
    for (const auto* table : {&KeyMap::characterCodes(), &KeyMap::namedKeyCodes()}) {
        for (const auto& [name, code] : *table) {
            const LinuxKeyCodes::Code key = LinuxKeyCodes::forVirtualKey(code);
            if (code == KeyMap::functionKeyCode) {
                EXPECT_EQ(key, 0) << name;
                continue;
            }
            EXPECT_NE(key, 0) << name;
            EXPECT_TRUE(LinuxKeyCodes::allKeys().contains(key))
                << name << ": the device would not announce it";
            seen.insert(key);
        }
    }
    // 47 characters and 34 named keys, of which "super", "opt" and "escape" repeat a code and
    // "fn" has none.
    EXPECT_EQ(seen.size(), 47u + 34u - 3u - 1u);
}

TEST(LinuxKeyCodes, TheUsLayoutTypesEveryPrintableAsciiCharacterAndNothingElse) {
    // Each character name types with its own key, unshifted.
    for (const auto& [name, code] : KeyMap::characterCodes()) {
        const auto key = LinuxKeyCodes::usLayoutKey(static_cast<char32_t>(name[0]));
        ASSERT_TRUE(key) << name;
        EXPECT_EQ(*key, (LinuxKeyCodes::UsKey{LinuxKeyCodes::forVirtualKey(code), false})) << name;
    }
    std::set<std::pair<LinuxKeyCodes::Code, bool>> strokes;
    for (char32_t c = 0x20; c <= 0x7e; ++c) {
        const auto key = LinuxKeyCodes::usLayoutKey(c);
        ASSERT_TRUE(key) << static_cast<char>(c);
        strokes.insert({key->code, key->shift});
    }
    EXPECT_EQ(strokes.size(), 95u) << "two characters share a stroke";
    EXPECT_EQ(LinuxKeyCodes::usLayoutKey(U'?'), (LinuxKeyCodes::UsKey{KEY_SLASH, true}));
    for (char32_t c : {U'\x7f', U'\x01', U'é', U'€', U'😀', U'\xa0'})
        EXPECT_FALSE(LinuxKeyCodes::usLayoutKey(c));
}

TEST(LinuxKeyCodes, KeysymsOfCharacters) {
    EXPECT_EQ(LinuxKeyCodes::keysymFor(U'a'), 0x61u);
    EXPECT_EQ(LinuxKeyCodes::keysymFor(U'é'), 0xe9u);
    EXPECT_EQ(LinuxKeyCodes::keysymFor(U'€'), 0x010020acu);
    EXPECT_EQ(LinuxKeyCodes::keysymFor(U'\n'), 0xff0du);
    EXPECT_EQ(LinuxKeyCodes::keysymFor(U'\t'), 0xff09u);
    for (char32_t c : {U'\x01', U'\x7f', U'\x85', char32_t{0xd800}, char32_t{0x110000}})
        EXPECT_EQ(LinuxKeyCodes::keysymFor(c), 0u);
}

// ---- the real device ----

TEST(UinputDevice, IsCreatedTakesAMoveAndGoesAway) {
    if (!UinputEventPoster::deviceWritable())
        GTEST_SKIP() << UinputEventPoster::defaultDevicePath
                     << " is not writable here; no virtual device was made";
    auto writer = UinputEventPoster::createDevice();
    ASSERT_NE(writer, nullptr) << "writable, yet the device could not be set up";
    auto poster = std::make_shared<UinputEventPoster>(std::move(writer), nullptr);
    EXPECT_TRUE(poster->postMouse(MouseEvent{EventType::mouseMoved, {1, 0}, 0, 0, 1, 0}));
    poster.reset();  // destroys the device
}

}  // namespace
}  // namespace vantorel
