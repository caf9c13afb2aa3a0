#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "inject/event_injector.hpp"
#include "inject/recording_event_poster.hpp"
#include "inject/shortcut_table.hpp"
#include "vantorel/key_map.hpp"

namespace vantorel {
namespace {

using Desktop = ShortcutTable::Desktop;
using Focus = ShortcutTable::Focus;

// "cmd shift left" as the phone names it; one name alone is a key press ("cmd": the Command key).
KeyStroke phoneCombo(std::string_view combo) {
    KeyStroke stroke;
    if (combo.find(' ') == std::string_view::npos) return KeyStroke{KeyMap::keyCode(combo).value(), {}};
    std::istringstream words{std::string(combo)};
    for (std::string word; words >> word;) {
        if (const auto modifier = KeyMap::modifier(word)) {
            stroke.flags |= *modifier;
        } else {
            const auto code = KeyMap::keyCode(word);
            if (!code) throw std::invalid_argument(word);
            stroke.keyCode = *code;
        }
    }
    return stroke;
}

std::string keyName(std::uint16_t code) {
    if (code == ShortcutTable::printKeyCode) return "Print";
    for (const auto* table : {&KeyMap::characterCodes(), &KeyMap::namedKeyCodes()})
        for (const auto& [name, value] : *table)
            if (value == code && name != "escape" && name != "super" && name != "opt") {
                std::string shown = name;
                shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
                return shown;
            }
    return "#" + std::to_string(code);
}

// What the desktop receives, written as a shortcut reference writes it: "Ctrl+Shift+C",
// "Shift+Home, Backspace", "overview", "nothing".
std::string linuxForm(const ShortcutTable::Result& result) {
    if (result.kind == ShortcutTable::Result::Kind::overview) return "overview";
    if (result.count == 0) return "nothing";
    std::string out;
    for (const KeyStroke& stroke : result.keys()) {
        if (!out.empty()) out += ", ";
        if (stroke.flags.contains(ModifierFlags::control)) out += "Ctrl+";
        if (stroke.flags.contains(ModifierFlags::option)) out += "Alt+";
        if (stroke.flags.contains(ModifierFlags::shift)) out += "Shift+";
        if (stroke.flags.contains(ModifierFlags::command)) out += "Super+";
        if (stroke.flags.contains(ModifierFlags::function)) out += "Fn+";
        out += keyName(stroke.keyCode);
    }
    return out;
}

struct Shortcut {
    const char* name;
    const char* phone;
    Desktop desktop;
    Focus focus;
    const char* linux;
};

constexpr Desktop G = Desktop::gnome;
constexpr Desktop K = Desktop::kde;
constexpr Focus App = Focus::application;
constexpr Focus Term = Focus::terminal;

// clang-format off
const Shortcut kShortcuts[] = {
    // Command with a character is Ctrl with it; other modifiers stay.
    {"Copy", "cmd c", G, App, "Ctrl+C"},
    {"Paste", "cmd v", K, App, "Ctrl+V"},
    {"Undo", "cmd z", G, App, "Ctrl+Z"},
    {"Redo", "cmd shift z", G, App, "Ctrl+Shift+Z"},
    {"Quit", "cmd q", G, App, "Ctrl+Q"},
    {"CloseWindow", "cmd w", G, App, "Ctrl+W"},
    {"ReopenTab", "cmd shift t", G, App, "Ctrl+Shift+T"},
    {"Digit", "cmd 1", G, App, "Ctrl+1"},
    {"Punctuation", "cmd ,", G, App, "Ctrl+,"},
    {"CommandOptionLetter", "cmd alt i", G, App, "Ctrl+Alt+I"},
    {"CommandReturn", "cmd enter", G, App, "Ctrl+Enter"},
    // Control stays Control, Option alone stays Alt, a key alone is itself.
    {"ControlC", "ctrl c", G, Term, "Ctrl+C"},
    {"OptionLetter", "alt x", G, App, "Alt+X"},
    {"PlainKey", "f5", G, App, "F5"},
    {"CommandAloneIsSuper", "cmd", G, App, "Cmd"},
    // Switching and searching.
    {"CommandTab", "cmd tab", G, App, "Alt+Tab"},
    {"CommandShiftTab", "cmd shift tab", K, App, "Alt+Shift+Tab"},
    {"CommandGrave", "cmd `", G, App, "Alt+`"},
    {"CommandSpace", "cmd space", G, App, "overview"},
    {"CommandSpaceInATerminal", "cmd space", K, Term, "overview"},
    // Moves, with Shift kept so that they select.
    {"LineStart", "cmd left", G, App, "Home"},
    {"LineEnd", "cmd right", G, App, "End"},
    {"SelectToLineStart", "cmd shift left", G, App, "Shift+Home"},
    {"DocumentStart", "cmd up", G, App, "Ctrl+Home"},
    {"SelectToDocumentEnd", "cmd shift down", K, App, "Ctrl+Shift+End"},
    {"WordLeft", "alt left", G, App, "Ctrl+Left"},
    {"SelectWordRight", "alt shift right", G, App, "Ctrl+Shift+Right"},
    {"DeleteWord", "alt backspace", G, App, "Ctrl+Backspace"},
    {"DeleteWordForward", "alt delete", G, App, "Ctrl+Delete"},
    {"DeleteToLineStart", "cmd backspace", G, App, "Shift+Home, Backspace"},
    {"DeleteToLineEnd", "cmd delete", G, App, "Shift+End, Delete"},
    {"PreviousTab", "cmd shift [", G, App, "Ctrl+Page_up"},
    {"NextTab", "cmd alt right", G, App, "Ctrl+Page_down"},
    // Actions of the desktop.
    {"HideOnGnome", "cmd h", G, App, "Super+H"},
    {"HideOnKde", "cmd h", K, App, "Super+Page_down"},
    {"MinimizeOnGnome", "cmd m", G, App, "Super+H"},
    {"MinimizeOnKde", "cmd m", K, App, "Super+Page_down"},
    {"LockScreenNeverQuits", "cmd ctrl q", G, App, "Super+L"},
    {"LockScreenOnKde", "cmd ctrl q", K, App, "Super+L"},
    {"EmojiOnGnome", "cmd ctrl space", G, App, "Ctrl+."},
    {"EmojiOnKde", "cmd ctrl space", K, App, "Super+."},
    {"CommandControlOtherIsNothing", "cmd ctrl c", G, App, "nothing"},
    {"ForceQuitIsNothing", "cmd alt esc", K, App, "nothing"},
    {"ScreenshotWholeScreen", "cmd shift 3", G, App, "Shift+Print"},
    {"ScreenshotAreaOnGnome", "cmd shift 4", G, App, "Print"},
    {"ScreenshotAreaOnKde", "cmd shift 4", K, App, "Shift+Super+Print"},
    {"ScreenshotTool", "cmd shift 5", K, App, "Print"},
    {"ScreenshotInATerminal", "cmd shift 3", G, Term, "Shift+Print"},
    // Chords the system keeps for itself are never made.
    {"NoConsoleSwitch", "cmd alt f1", G, App, "nothing"},
    {"NoServerZap", "cmd alt backspace", G, App, "nothing"},
    // Terminals: their own Ctrl+Shift chords, readline's keys, and no control characters.
    {"TerminalCopy", "cmd c", G, Term, "Ctrl+Shift+C"},
    {"TerminalPaste", "cmd v", K, Term, "Ctrl+Shift+V"},
    {"TerminalNewTab", "cmd t", G, Term, "Ctrl+Shift+T"},
    {"TerminalCloseTab", "cmd w", G, Term, "Ctrl+Shift+W"},
    {"TerminalNewWindow", "cmd n", G, Term, "Ctrl+Shift+N"},
    {"TerminalFind", "cmd f", G, Term, "Ctrl+Shift+F"},
    {"TerminalUndoDoesNotSuspend", "cmd z", G, Term, "nothing"},
    {"TerminalDoesNotEndTheShell", "cmd d", G, Term, "nothing"},
    {"TerminalDigit", "cmd 4", G, Term, "nothing"},
    {"TerminalDeleteToLineStart", "cmd backspace", G, Term, "Ctrl+U"},
    {"TerminalDeleteWord", "alt backspace", G, Term, "Alt+Backspace"},
    {"TerminalWordLeft", "alt left", G, Term, "Alt+B"},
    {"TerminalLineStart", "cmd left", G, Term, "Home"},
    {"TerminalSwitcher", "cmd tab", G, Term, "Alt+Tab"},
};
// clang-format on

void PrintTo(const Shortcut& row, std::ostream* out) {
    *out << row.phone;
}

class ShortcutTableTest : public ::testing::TestWithParam<Shortcut> {};

TEST_P(ShortcutTableTest, ThePhonesComboBecomesTheLinuxOne) {
    const Shortcut& row = GetParam();
    EXPECT_EQ(linuxForm(ShortcutTable::translate(phoneCombo(row.phone), row.desktop, row.focus)), row.linux)
        << row.phone;
}

INSTANTIATE_TEST_SUITE_P(Table, ShortcutTableTest, ::testing::ValuesIn(kShortcuts),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ShortcutTable, DesktopsAndTerminalsAreRecognised) {
    EXPECT_EQ(ShortcutTable::desktopOf("KDE"), Desktop::kde);
    EXPECT_EQ(ShortcutTable::desktopOf("ubuntu:GNOME"), Desktop::gnome);
    EXPECT_EQ(ShortcutTable::desktopOf("foo:kde"), Desktop::kde);
    EXPECT_EQ(ShortcutTable::desktopOf(""), Desktop::gnome);
    EXPECT_EQ(ShortcutTable::desktopOf("XFCE"), Desktop::gnome);
    for (const char* terminal :
         {"Gnome-terminal", "gnome-terminal-server", "konsole", "XTerm", "kitty", "Alacritty"})
        EXPECT_TRUE(ShortcutTable::isTerminal(terminal)) << terminal;
    for (const char* other : {"firefox", "Navigator", "gedit", "", "xterm2", "st-"})
        EXPECT_FALSE(ShortcutTable::isTerminal(other)) << other;
}

// ---- Through the injector ----

using Event = RecordingEventPoster::Event;

KeyEvent modifier(std::uint16_t code, bool down, std::uint64_t flags) {
    return KeyEvent{EventType::flagsChanged, code, down, flags, {}};
}
KeyEvent key(std::uint16_t code, bool down, std::uint64_t flags) {
    return KeyEvent{down ? EventType::keyDown : EventType::keyUp, code, down, flags, {}};
}

struct InjectorWithSetting : ::testing::Test {
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    CommandKey setting = CommandKey::ctrl;
    EventInjector injector{poster, {.commandKey = [this] { return setting; }, .desktop = Desktop::kde}};

    void perform(std::string_view combo) { injector.perform(InputCommand::key(phoneCombo(combo))); }
};

TEST_F(InjectorWithSetting, CommandCPressesControlAroundC) {
    perform("cmd c");
    const std::vector<Event> expected{modifier(59, true, EventFlags::control),
                                      key(8, true, EventFlags::control), key(8, false, EventFlags::control),
                                      modifier(59, false, 0)};
    EXPECT_EQ(poster->events, expected);
}

TEST_F(InjectorWithSetting, ASequenceIsPostedInOrderAndTheOverviewOpensIt) {
    perform("cmd backspace");
    const std::uint64_t shiftFn = EventFlags::shift | EventFlags::secondaryFn;  // Home carries fn
    const std::vector<Event> expected{modifier(56, true, EventFlags::shift),
                                      key(115, true, shiftFn),
                                      key(115, false, shiftFn),
                                      modifier(56, false, 0),
                                      key(51, true, 0),
                                      key(51, false, 0)};
    EXPECT_EQ(poster->events, expected);
    poster->events.clear();
    perform("cmd space");
    EXPECT_EQ(poster->events, std::vector<Event>{RecordingEventPoster::Overview{}});
    poster->events.clear();
    perform("cmd alt esc");
    EXPECT_TRUE(poster->events.empty());
    EXPECT_EQ(poster->flushes, 3);
}

TEST_F(InjectorWithSetting, TheFocusIsAskedOnlyWhereItMattersAndATerminalGetsItsChord) {
    perform("ctrl c");
    perform("enter");
    EXPECT_EQ(poster->focusQueries, 0);
    poster->focused = WindowClass{"konsole", "konsole"};
    poster->events.clear();
    perform("cmd c");
    EXPECT_EQ(poster->focusQueries, 1);
    const std::uint64_t ctrlShift = EventFlags::control | EventFlags::shift;
    const std::vector<Event> expected{modifier(59, true, EventFlags::control),
                                      modifier(56, true, ctrlShift),
                                      key(8, true, ctrlShift),
                                      key(8, false, ctrlShift),
                                      modifier(56, false, EventFlags::control),
                                      modifier(59, false, 0)};
    EXPECT_EQ(poster->events, expected);
}

TEST_F(InjectorWithSetting, SuperPostsWhatThePhoneSentFromTheNextStrokeOn) {
    perform("cmd h");
    const std::uint64_t superFn = EventFlags::command | EventFlags::secondaryFn;  // Page Down carries fn
    const std::vector<Event> minimize{modifier(55, true, EventFlags::command), key(121, true, superFn),
                                      key(121, false, superFn), modifier(55, false, 0)};
    EXPECT_EQ(poster->events, minimize);
    setting = CommandKey::super;
    poster->events.clear();
    poster->focusQueries = 0;
    perform("cmd c");
    const std::vector<Event> expected{modifier(55, true, EventFlags::command),
                                      key(8, true, EventFlags::command), key(8, false, EventFlags::command),
                                      modifier(55, false, 0)};
    EXPECT_EQ(poster->events, expected);
    EXPECT_EQ(poster->focusQueries, 0);
}

}  // namespace
}  // namespace vantorel
