#include "inject/shortcut_table.hpp"

#include <cctype>
#include <set>

#include "vantorel/key_map.hpp"

namespace vantorel {

namespace {

using Result = ShortcutTable::Result;

// The phone's modifiers, and what the strokes given to the posters hold: Ctrl, Alt, Super.
constexpr ModifierFlags Cmd = ModifierFlags::command;
constexpr ModifierFlags Opt = ModifierFlags::option;
constexpr ModifierFlags Ctrl = ModifierFlags::control;
constexpr ModifierFlags Shift = ModifierFlags::shift;
constexpr ModifierFlags Alt = ModifierFlags::option;
constexpr ModifierFlags Super = ModifierFlags::command;
constexpr ModifierFlags None{};

// Virtual key codes of the US layout (vantorel/key_map.hpp names them for the phone).
namespace Key {
constexpr std::uint16_t a = 0, b = 11, c = 8, d = 2, f = 3, h = 4, k = 40, l = 37, m = 46, n = 45, q = 12,
                        t = 17, u = 32, v = 9, w = 13;
constexpr std::uint16_t three = 20, four = 21, five = 23;
constexpr std::uint16_t period = 47, grave = 50, leftBracket = 33, rightBracket = 30;
constexpr std::uint16_t tab = 48, space = 49, backspace = 51, escape = 53, forwardDelete = 117;
constexpr std::uint16_t home = 115, end = 119, pageUp = 116, pageDown = 121;
constexpr std::uint16_t left = 123, right = 124, down = 125, up = 126;
constexpr std::uint16_t print = ShortcutTable::printKeyCode;
}  // namespace Key

constexpr KeyStroke stroke(ModifierFlags flags, std::uint16_t key) {
    return KeyStroke{key, flags};
}
constexpr Result keys(KeyStroke first) {
    return Result{Result::Kind::keys, {first, {}}, 1};
}
constexpr Result keys(KeyStroke first, KeyStroke second) {
    return Result{Result::Kind::keys, {first, second}, 2};
}
constexpr Result overview() {
    return Result{Result::Kind::overview, {}, 0};
}
constexpr Result nothing() {
    return Result{};
}

enum class Where { anywhere, terminal };
enum class Shifted { exact, kept };  // kept: the same row with Shift, and Shift added to the result

struct Row {
    KeyStroke phone;
    Result gnome;
    Result kde;
    Where where;
    Shifted shifted;
    std::string_view binding;  // what on the desktop or in the application this relies on
};

constexpr Row row(KeyStroke phone, Result target, std::string_view binding,
                  Shifted shifted = Shifted::exact) {
    return Row{phone, target, target, Where::anywhere, shifted, binding};
}
constexpr Row row(KeyStroke phone, Result gnome, Result kde, std::string_view binding) {
    return Row{phone, gnome, kde, Where::anywhere, Shifted::exact, binding};
}
constexpr Row inTerminal(KeyStroke phone, Result target, std::string_view binding) {
    return Row{phone, target, target, Where::terminal, Shifted::exact, binding};
}

// The table, read as a shortcut reference: the phone's combo, what it becomes (on GNOME, and on
// KDE where that differs), and the binding relied on. The first row that matches wins: the
// terminal rows, where they apply, come before the others. A combo no row names is handled by
// the rules in translate() below.
// clang-format off
constexpr Row kRows[] = {
    // ---- In a terminal (X11 only: elsewhere the focused window is not known) ----
    inTerminal(stroke(Cmd, Key::c), keys(stroke(Ctrl | Shift, Key::c)), "GNOME Terminal, Konsole: Copy Ctrl+Shift+C"),
    inTerminal(stroke(Cmd, Key::v), keys(stroke(Ctrl | Shift, Key::v)), "GNOME Terminal, Konsole: Paste Ctrl+Shift+V"),
    inTerminal(stroke(Cmd, Key::t), keys(stroke(Ctrl | Shift, Key::t)), "GNOME Terminal, Konsole: New Tab Ctrl+Shift+T"),
    inTerminal(stroke(Cmd, Key::w), keys(stroke(Ctrl | Shift, Key::w)), "GNOME Terminal, Konsole: Close Tab Ctrl+Shift+W"),
    inTerminal(stroke(Cmd, Key::n), keys(stroke(Ctrl | Shift, Key::n)), "GNOME Terminal, Konsole: New Window Ctrl+Shift+N"),
    inTerminal(stroke(Cmd, Key::q), keys(stroke(Ctrl | Shift, Key::q)), "GNOME Terminal: Close Window, Konsole: Quit Ctrl+Shift+Q"),
    inTerminal(stroke(Cmd, Key::f), keys(stroke(Ctrl | Shift, Key::f)), "GNOME Terminal, Konsole: Find Ctrl+Shift+F"),
    inTerminal(stroke(Cmd, Key::backspace), keys(stroke(Ctrl, Key::u)), "readline: unix-line-discard C-u"),
    inTerminal(stroke(Cmd, Key::forwardDelete), keys(stroke(Ctrl, Key::k)), "readline: kill-line C-k"),
    inTerminal(stroke(Opt, Key::backspace), keys(stroke(Alt, Key::backspace)), "readline: backward-kill-word M-DEL"),
    inTerminal(stroke(Opt, Key::forwardDelete), keys(stroke(Alt, Key::d)), "readline: kill-word M-d"),
    inTerminal(stroke(Opt, Key::left), keys(stroke(Alt, Key::b)), "readline: backward-word M-b"),
    inTerminal(stroke(Opt, Key::right), keys(stroke(Alt, Key::f)), "readline: forward-word M-f"),

    // ---- The desktop ----
    row(stroke(Cmd, Key::tab), keys(stroke(Alt, Key::tab)),
        "GNOME: switch-applications Alt+Tab; KDE: Walk Through Windows Alt+Tab", Shifted::kept),
    row(stroke(Cmd, Key::grave), keys(stroke(Alt, Key::grave)),
        "GNOME: switch-group Alt+Above_Tab; KDE: Walk Through Windows of Current Application Alt+`", Shifted::kept),
    row(stroke(Cmd, Key::space), overview(),
        "GNOME: overlay-key Super (Activities, type to search); KDE: Meta opens the launcher"),
    row(stroke(Cmd, Key::h), keys(stroke(Super, Key::h)), keys(stroke(Super, Key::pageDown)),
        "GNOME: minimize Super+H; KDE: Minimize Window Meta+PgDown"),
    row(stroke(Cmd, Key::m), keys(stroke(Super, Key::h)), keys(stroke(Super, Key::pageDown)),
        "GNOME: minimize Super+H; KDE: Minimize Window Meta+PgDown"),
    row(stroke(Cmd | Ctrl, Key::q), keys(stroke(Super, Key::l)),
        "GNOME: screensaver (lock) Super+L; KDE: Lock Session Meta+L"),
    row(stroke(Cmd | Ctrl, Key::space), keys(stroke(Ctrl, Key::period)), keys(stroke(Super, Key::period)),
        "GTK: insert-emoji Ctrl+.; KDE: Emoji Selector Meta+."),
    row(stroke(Cmd | Opt, Key::escape), nothing(),
        "none: Ctrl+Alt+Esc is KWin's Kill Window"),
    row(stroke(Cmd | Shift, Key::three), keys(stroke(Shift, Key::print)),
        "GNOME: screenshot Shift+Print; Spectacle: Capture Entire Desktop Shift+Print"),
    row(stroke(Cmd | Shift, Key::four), keys(stroke(None, Key::print)), keys(stroke(Super | Shift, Key::print)),
        "GNOME: show-screenshot-ui Print (an area); Spectacle: Capture Rectangular Region Meta+Shift+Print"),
    row(stroke(Cmd | Shift, Key::five), keys(stroke(None, Key::print)),
        "GNOME: show-screenshot-ui Print; Spectacle: Launch Spectacle Print"),

    // ---- Text: moves keep Shift, so that they select ----
    row(stroke(Cmd, Key::left), keys(stroke(None, Key::home)), "GTK, Qt: start of line Home", Shifted::kept),
    row(stroke(Cmd, Key::right), keys(stroke(None, Key::end)), "GTK, Qt: end of line End", Shifted::kept),
    row(stroke(Cmd, Key::up), keys(stroke(Ctrl, Key::home)), "GTK, Qt: start of document Ctrl+Home", Shifted::kept),
    row(stroke(Cmd, Key::down), keys(stroke(Ctrl, Key::end)), "GTK, Qt: end of document Ctrl+End", Shifted::kept),
    row(stroke(Opt, Key::left), keys(stroke(Ctrl, Key::left)), "GTK, Qt: previous word Ctrl+Left", Shifted::kept),
    row(stroke(Opt, Key::right), keys(stroke(Ctrl, Key::right)), "GTK, Qt: next word Ctrl+Right", Shifted::kept),
    row(stroke(Opt, Key::backspace), keys(stroke(Ctrl, Key::backspace)), "GTK, Qt: delete previous word Ctrl+Backspace"),
    row(stroke(Opt, Key::forwardDelete), keys(stroke(Ctrl, Key::forwardDelete)), "GTK, Qt: delete next word Ctrl+Delete"),
    // Linux binds no key to deleting to the line's ends: select to there, then delete.
    row(stroke(Cmd, Key::backspace), keys(stroke(Shift, Key::home), stroke(None, Key::backspace)),
        "GTK, Qt: select to line start Shift+Home, then BackSpace"),
    row(stroke(Cmd, Key::forwardDelete), keys(stroke(Shift, Key::end), stroke(None, Key::forwardDelete)),
        "GTK, Qt: select to line end Shift+End, then Delete"),
    row(stroke(Cmd | Shift, Key::leftBracket), keys(stroke(Ctrl, Key::pageUp)),
        "Firefox, Chrome, GNOME Terminal: previous tab Ctrl+PgUp"),
    row(stroke(Cmd | Shift, Key::rightBracket), keys(stroke(Ctrl, Key::pageDown)),
        "Firefox, Chrome, GNOME Terminal: next tab Ctrl+PgDown"),
    row(stroke(Cmd | Opt, Key::left), keys(stroke(Ctrl, Key::pageUp)), "Firefox, Chrome: previous tab Ctrl+PgUp"),
    row(stroke(Cmd | Opt, Key::right), keys(stroke(Ctrl, Key::pageDown)), "Firefox, Chrome: next tab Ctrl+PgDown"),
};
// clang-format on

bool isCharacterKey(std::uint16_t code) {
    static const std::set<std::uint16_t> codes = [] {
        std::set<std::uint16_t> all;
        for (const auto& [name, key] : KeyMap::characterCodes()) all.insert(key);
        return all;
    }();
    return codes.contains(code);
}

// Ctrl+Alt chords that the system keeps for itself: Ctrl+Alt+F1 to F12 switch to a text console,
// Ctrl+Alt+Backspace ends the X server where zapping is on, Ctrl+Alt+Delete logs out on GNOME.
bool isReservedWithCtrlAlt(std::uint16_t code) {
    return code == Key::backspace || code == Key::forwardDelete ||
           (KeyMap::isFunctionKey(code) && !KeyMap::isArrowKey(code) && code != Key::home &&
            code != Key::end && code != Key::pageUp && code != Key::pageDown);
}

Result withShift(Result result) {
    for (std::size_t i = 0; i < result.count; ++i) result.strokes[i].flags |= Shift;
    return result;
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

ShortcutTable::Result ShortcutTable::translate(KeyStroke stroke, Desktop desktop, Focus focus) {
    const ModifierFlags flags = stroke.flags;
    if (!flags.contains(Cmd) && !flags.contains(Opt)) return keys(stroke);

    for (const Row& row : kRows) {
        if (row.where == Where::terminal && focus != Focus::terminal) continue;
        if (row.phone.keyCode != stroke.keyCode) continue;
        const Result& target = desktop == Desktop::kde ? row.kde : row.gnome;
        if (flags == row.phone.flags) return target;
        if (row.shifted == Shifted::kept && flags == (row.phone.flags | Shift)) return withShift(target);
    }

    if (!flags.contains(Cmd)) return keys(stroke);  // Option alone stays Alt
    // Command and Control would both become Ctrl, and no Linux chord means the same.
    if (flags.contains(Ctrl)) return nothing();
    // In a terminal a Ctrl chord reaches the program inside as a control character (Ctrl+Z
    // suspends it, Ctrl+D ends the shell); the terminal's own actions are the rows above.
    if (focus == Focus::terminal && isCharacterKey(stroke.keyCode)) return nothing();
    const ModifierFlags ctrlFlags = (flags - Cmd) | Ctrl;
    if (ctrlFlags.contains(Alt) && isReservedWithCtrlAlt(stroke.keyCode)) return nothing();
    return keys(KeyStroke{stroke.keyCode, ctrlFlags});
}

bool ShortcutTable::dependsOnFocus(KeyStroke stroke) noexcept {
    return stroke.flags.contains(Cmd) || stroke.flags.contains(Opt);
}

ShortcutTable::Desktop ShortcutTable::desktopOf(std::string_view xdgCurrentDesktop) noexcept {
    while (!xdgCurrentDesktop.empty()) {
        const std::size_t colon = xdgCurrentDesktop.find(':');
        if (equalFolded(xdgCurrentDesktop.substr(0, colon), "KDE")) return Desktop::kde;
        if (colon == std::string_view::npos) break;
        xdgCurrentDesktop.remove_prefix(colon + 1);
    }
    return Desktop::gnome;
}

bool ShortcutTable::isTerminal(std::string_view windowClass) noexcept {
    // WM_CLASS instance and class names of the common terminal emulators.
    static constexpr std::string_view kTerminals[] = {
        "gnome-terminal",
        "gnome-terminal-server",
        "org.gnome.Terminal",
        "konsole",
        "org.kde.konsole",
        "xterm",
        "uxterm",
        "urxvt",
        "rxvt",
        "kitty",
        "alacritty",
        "terminator",
        "tilix",
        "xfce4-terminal",
        "mate-terminal",
        "lxterminal",
        "qterminal",
        "terminology",
        "guake",
        "yakuake",
        "kgx",
        "org.gnome.Console",
        "foot",
        "st",
        "st-256color",
        "wezterm",
        "org.wezfurlong.wezterm",
        "ptyxis",
        "org.gnome.Ptyxis",
        "sakura",
        "cool-retro-term",
        "io.elementary.terminal",
        "deepin-terminal",
        "ghostty",
        "com.mitchellh.ghostty",
        "blackbox",
        "com.raggesilver.BlackBox",
        "eterm",
        "x-terminal-emulator",
    };
    for (std::string_view name : kTerminals)
        if (equalFolded(windowClass, name)) return true;
    return false;
}

}  // namespace vantorel
