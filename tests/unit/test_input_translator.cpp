#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/input_translator.hpp"
#include "vantorel/wire.hpp"

namespace vantorel {

// Readable failures instead of byte dumps.
void PrintTo(const InputCommand& command, std::ostream* os) {
    if (const auto* c = command.as<InputCommand::Move>()) *os << "move(" << c->dx << ", " << c->dy << ")";
    if (const auto* c = command.as<InputCommand::Click>())
        *os << "click(" << rawValue(c->button) << ", " << c->count << ")";
    if (const auto* c = command.as<InputCommand::Down>()) *os << "down(" << rawValue(c->button) << ")";
    if (const auto* c = command.as<InputCommand::Up>()) *os << "up(" << rawValue(c->button) << ")";
    if (const auto* c = command.as<InputCommand::Scroll>()) *os << "scroll(" << c->dx << ", " << c->dy << ")";
    if (const auto* c = command.as<InputCommand::Key>())
        *os << "key(" << c->stroke.keyCode << ", flags " << c->stroke.flags.rawValue << ")";
    if (const auto* c = command.as<InputCommand::Text>()) {
        *os << "text(";
        for (const auto& piece : c->pieces) *os << '"' << piece << "\" ";
        *os << ")";
    }
    if (const auto* c = command.as<InputCommand::Media>()) *os << "media(" << rawValue(c->action) << ")";
    if (command.is<InputCommand::MissionControl>()) *os << "missionControl";
    if (command.is<InputCommand::AppSwitch>()) *os << "appSwitch";
}

namespace {

using C = InputCommand;
using F = ModifierFlags;
using Commands = std::vector<InputCommand>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* label;
    ControlMessage message;
    std::optional<Commands> commands;  // nothing: throws WireError::invalidValue
};
const std::optional<Commands> kThrows;

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

const std::vector<Case> kCases = {
    // Deltas: clamped per component, never scaled; any non-finite component refuses the message.
    {"MoveClampsLargePositive", ControlMessage::mouseMove(5000, -0.5), Commands{C::move(1000, -0.5)}},
    {"MoveClampsLargeNegative", ControlMessage::mouseMove(-1e9, 3), Commands{C::move(-1000, 3)}},
    {"MoveClampsEachComponent", ControlMessage::mouseMove(-1000.5, 1e300), Commands{C::move(-1000, 1000)}},
    {"MoveAtTheLimitPasses", ControlMessage::mouseMove(1000, -1000), Commands{C::move(1000, -1000)}},
    {"MoveKeepsFractions", ControlMessage::mouseMove(0.25, -999.75), Commands{C::move(0.25, -999.75)}},
    {"MoveOfZeroStillMoves", ControlMessage::mouseMove(0, 0), Commands{C::move(0, 0)}},
    {"MoveNaNx", ControlMessage::mouseMove(kNaN, 0), kThrows},
    {"MoveNaNy", ControlMessage::mouseMove(0, kNaN), kThrows},
    {"MoveInfinityX", ControlMessage::mouseMove(kInf, 0), kThrows},
    {"MoveNegativeInfinityY", ControlMessage::mouseMove(1, -kInf), kThrows},
    {"ScrollClamps", ControlMessage::scroll(-5000, 2000), Commands{C::scroll(-1000, 1000)}},
    {"ScrollPassesSmallDeltas", ControlMessage::scroll(1.5, -2), Commands{C::scroll(1.5, -2)}},
    {"ScrollNaN", ControlMessage::scroll(kNaN, 1), kThrows},
    {"ScrollInfinity", ControlMessage::scroll(0, kInf), kThrows},

    // Buttons.
    {"Click", ControlMessage::mouseClick(MouseButton::right), Commands{C::click(MouseButton::right, 1)}},
    {"DoubleClickIsOneClickOfCountTwo", ControlMessage::mouseDoubleClick(MouseButton::left),
     Commands{C::click(MouseButton::left, 2)}},
    {"Down", ControlMessage::mouseDown(MouseButton::middle), Commands{C::down(MouseButton::middle)}},
    {"Up", ControlMessage::mouseUp(MouseButton::left), Commands{C::up(MouseButton::left)}},

    // Key presses.
    {"PressEnter", ControlMessage::keyPress("enter"), Commands{C::key({36, {}})}},
    {"PressCapitalisedEnter", ControlMessage::keyPress("Enter"), kThrows},
    {"PressUpperCaseLetterAddsNoShift", ControlMessage::keyPress("A"), Commands{C::key({0, {}})}},
    {"PressExclamationMark", ControlMessage::keyPress("!"), kThrows},
    {"PressSingleSpace", ControlMessage::keyPress(" "), kThrows},
    {"PressEmptyName", ControlMessage::keyPress(""), kThrows},
    {"PressModifierAsKey", ControlMessage::keyPress("cmd"), Commands{C::key({55, {}})}},
    {"PressMissionControl", ControlMessage::keyPress("mission_control"), Commands{C::missionControl()}},
    {"PressAppSwitch", ControlMessage::keyPress("app_switch"), Commands{C::appSwitch()}},
    {"PressMissionControlWrongCase", ControlMessage::keyPress("Mission_Control"), kThrows},

    // Key combinations.
    {"ComboCmdShift4", ControlMessage::keyCombo({"cmd", "shift", "4"}),
     Commands{C::key({21, F{std::int64_t{9}}})}},
    {"ComboOrderDoesNotMatter", ControlMessage::keyCombo({"4", "shift", "cmd"}),
     Commands{C::key({21, {F::command, F::shift}})}},
    {"ComboRepeatedModifier", ControlMessage::keyCombo({"cmd", "c", "cmd"}),
     Commands{C::key({8, F::command})}},
    {"ComboAllModifierNames", ControlMessage::keyCombo({"super", "opt", "alt", "ctrl", "fn", "shift", "x"}),
     Commands{C::key({7, {F::command, F::option, F::control, F::function, F::shift}})}},
    {"ComboUpperCaseLetter", ControlMessage::keyCombo({"ctrl", "C"}), Commands{C::key({8, F::control})}},
    {"ComboWithoutModifiers", ControlMessage::keyCombo({"tab"}), Commands{C::key({48, {}})}},
    {"ComboNamedKeyWithModifier", ControlMessage::keyCombo({"alt", "f4"}),
     Commands{C::key({118, F::option})}},
    {"ComboOnlyModifier", ControlMessage::keyCombo({"cmd"}), kThrows},
    {"ComboEmpty", ControlMessage::keyCombo({}), kThrows},
    {"ComboTwoKeys", ControlMessage::keyCombo({"cmd", "c", "v"}), kThrows},
    {"ComboCapitalisedModifierIsASecondKey", ControlMessage::keyCombo({"Cmd", "c"}), kThrows},
    {"ComboUnknownKey", ControlMessage::keyCombo({"cmd", "nope"}), kThrows},
    {"ComboMissionControlAlone", ControlMessage::keyCombo({"mission_control"}),
     Commands{C::missionControl()}},
    {"ComboAppSwitchAlone", ControlMessage::keyCombo({"app_switch"}), Commands{C::appSwitch()}},
    {"ComboMissionControlWithModifier", ControlMessage::keyCombo({"ctrl", "mission_control"}), kThrows},
    {"ComboAppSwitchWithModifier", ControlMessage::keyCombo({"app_switch", "alt"}), kThrows},
    {"ComboOverviewAndSwitcher", ControlMessage::keyCombo({"mission_control", "app_switch"}), kThrows},

    // Text.
    {"EmptyTextGivesNothing", ControlMessage::textInput(""), Commands{}},
    {"TextInPiecesOfTwenty", ControlMessage::textInput(letters(45)),
     Commands{C::text({letters(45).substr(0, 20), letters(45).substr(20, 20), letters(45).substr(40)})}},
    {"EmojiIsNotSplitAcrossPieces", ControlMessage::textInput(letters(19) + "\U0001F600"),
     Commands{C::text({letters(19), "\U0001F600"})}},

    // Media, and what the session handles itself.
    {"Media", ControlMessage::media(MediaAction::volumeDown), Commands{C::media(MediaAction::volumeDown)}},
    {"ClipboardSyncGivesNothing", ControlMessage::clipboardSync("hello"), Commands{}},
    {"ConfirmGivesNothing", ControlMessage::confirm(), Commands{}},
    {"TakeoverGivesNothing", ControlMessage::takeover(), Commands{}},
    {"PingGivesNothing", ControlMessage::ping(), Commands{}},
};

class TranslateTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranslateTest, GivesTheCommandsOrRefuses) {
    const Case& c = GetParam();
    if (c.commands) {
        EXPECT_EQ(InputTranslator::translate(c.message), *c.commands);
        return;
    }
    try {
        const Commands commands = InputTranslator::translate(c.message);
        ADD_FAILURE() << "expected WireError::invalidValue, got " << ::testing::PrintToString(commands);
    } catch (const WireError& e) {
        EXPECT_EQ(e.kind(), WireError::invalidValue);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, TranslateTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(TranslateDecoded, TakesTheMessageAsItArrives) {
    const auto commands = InputTranslator::translate(
        ControlMessage::decode(R"({"type":"key_combo","keys":["shift","cmd","4"]})"));
    EXPECT_EQ(commands, Commands{C::key({21, {F::command, F::shift}})});
}

}  // namespace
}  // namespace vantorel
