#include "platform/x11_event_poster.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/x11_io_errors.hpp"
#include "vantorel/key_map.hpp"

namespace vantorel {

namespace {

using Clock = std::chrono::steady_clock;

// Virtual key codes of the US (ANSI) layout and the keysyms they stand for.
constexpr std::pair<std::uint16_t, std::uint32_t> kKeysyms[] = {
    // letters
    {0, XK_a},
    {1, XK_s},
    {2, XK_d},
    {3, XK_f},
    {4, XK_h},
    {5, XK_g},
    {6, XK_z},
    {7, XK_x},
    {8, XK_c},
    {9, XK_v},
    {11, XK_b},
    {12, XK_q},
    {13, XK_w},
    {14, XK_e},
    {15, XK_r},
    {16, XK_y},
    {17, XK_t},
    {31, XK_o},
    {32, XK_u},
    {34, XK_i},
    {35, XK_p},
    {37, XK_l},
    {38, XK_j},
    {40, XK_k},
    {45, XK_n},
    {46, XK_m},
    // digits
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {22, XK_6},
    {23, XK_5},
    {25, XK_9},
    {26, XK_7},
    {28, XK_8},
    {29, XK_0},
    // punctuation
    {24, XK_equal},
    {27, XK_minus},
    {30, XK_bracketright},
    {33, XK_bracketleft},
    {39, XK_apostrophe},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {47, XK_period},
    {50, XK_grave},
    // named keys
    {36, XK_Return},
    {48, XK_Tab},
    {49, XK_space},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {117, XK_Delete},
    {115, XK_Home},
    {119, XK_End},
    {116, XK_Prior},
    {121, XK_Next},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
    // modifier keys; the function key (63) has no X counterpart
    {KeyMap::commandKeyCode, XK_Super_L},
    {KeyMap::shiftKeyCode, XK_Shift_L},
    {KeyMap::optionKeyCode, XK_Alt_L},
    {KeyMap::controlKeyCode, XK_Control_L},
    // F1 to F12
    {122, XK_F1},
    {120, XK_F2},
    {99, XK_F3},
    {118, XK_F4},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {100, XK_F8},
    {101, XK_F9},
    {109, XK_F10},
    {103, XK_F11},
    {111, XK_F12},
};

// The event flag of each modifier key, in the order the modifiers are pressed.
constexpr std::pair<std::uint64_t, std::uint16_t> kModifierKeys[] = {
    {EventFlags::control, KeyMap::controlKeyCode},
    {EventFlags::option, KeyMap::optionKeyCode},
    {EventFlags::shift, KeyMap::shiftKeyCode},
    {EventFlags::command, KeyMap::commandKeyCode},
};
constexpr std::uint64_t kModifierMask =
    EventFlags::control | EventFlags::option | EventFlags::shift | EventFlags::command;

std::uint64_t modifierFlagOf(std::uint16_t keyCode) {
    for (const auto& [flag, code] : kModifierKeys)
        if (code == keyCode) return flag;
    return 0;
}

// The keysym that types one Unicode code point, or NoSymbol for control characters.
KeySym keysymForCodePoint(UChar32 c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return NoSymbol;
    if (c < 0x100) return static_cast<KeySym>(c);  // Latin-1 keysyms are the code points
    return static_cast<KeySym>(0x01000000 | c);
}

// A pixel coordinate of a position: the pixel the position lies in.
int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9)));
}

// Collects X errors of our own requests instead of letting Xlib's default handler end the
// process. The handler is process-wide, so it is set only around the requests that may fail.
thread_local bool tErrorSeen = false;
int noteError(Display*, XErrorEvent*) {
    tErrorSeen = true;
    return 0;
}
class ErrorTrap {
  public:
    ErrorTrap() : previous_(XSetErrorHandler(noteError)) { tErrorSeen = false; }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits until the server has carried out every request so far; true when none failed.
    bool sync(Display* display) {
        XSync(display, False);
        return !tErrorSeen;
    }

  private:
    XErrorHandler previous_;
};

// Holds the server for this connection alone while it lives: no other client changes the keyboard
// mapping between our reading it and the server's carrying out our keys.
class ServerGrab {
  public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab() {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

bool hasCase(KeySym sym) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    return lower != upper;
}

}  // namespace

struct X11EventPoster::Impl {
    // A spare keycode bound by us: a keysym for each of its two levels, the second NoSymbol when
    // the key has one level.
    struct Binding {
        std::array<KeySym, 2> syms{NoSymbol, NoSymbol};
        Clock::time_point lastUsed;
        std::uint64_t batch = 0;  // the batch of keys that last needed it
    };
    // A key and the modifiers pressed around it to reach the wanted level.
    struct Stroke {
        int keycode = 0;
        unsigned mods = 0;  // ShiftMask and the level-three modifier
    };
    struct PostedMove {
        EventPoint exact;
        int x = 0;
        int y = 0;
    };

    std::string displayName;
    std::chrono::milliseconds hold;
    Display* display = nullptr;
    std::atomic<bool> lost{false};  // the server went away; set by Xlib's I/O error handlers
    bool hasMonitors = false;
    int randrEventBase = 0;
    int xkbEventBase = -1;
    // The monitors as RandR last reported them; dropped when the screen configuration changes, so
    // that a pointer move costs no RandR round trip.
    std::optional<std::vector<DisplayRect>> monitors;
    int minKeycode = 0;
    int maxKeycode = 0;

    // The server's keyboard mapping (core and XKB), read at most once per command and again
    // whenever someone changes it.
    std::vector<KeySym> keymap;
    int perKeycode = 0;
    bool keymapFresh = false;
    XkbDescPtr xkb = nullptr;
    int spareLow = 0;  // the lowest and highest keycode that is unbound or bound by us
    int spareHigh = -1;

    // Where each keysym is typed: the key and modifiers that make a client read it, given the
    // locked and held modifiers and the group of the keyboard when it was worked out.
    std::unordered_map<KeySym, Stroke> strokes;
    bool strokesFresh = false;
    unsigned stateMods = 0;
    int stateGroup = 0;
    int shiftCode = 0;
    int levelThreeCode = 0;
    unsigned levelThreeMask = 0;

    std::map<int, Binding> bindings;  // spare keycodes bound by us, by keycode
    std::uint64_t batch = 0;
    std::set<int> pressedKeys;
    std::set<unsigned> pressedButtons;
    std::map<std::uint16_t, int> keycodeOfKey;  // virtual key code -> X keycode while it is down
    std::uint64_t heldModifiers = 0;            // EventFlags pressed by modifier changes
    std::vector<int> impliedKeys;               // modifiers pressed around one key
    std::optional<PostedMove> lastMove;
    std::int64_t scrollX = 0;
    std::int64_t scrollY = 0;

    Impl(std::string name, std::chrono::milliseconds keyBindingHold)
        : displayName(std::move(name)), hold(keyBindingHold) {}

    ~Impl() {
        if (display == nullptr) return;
        if (!lost.load()) releaseEverything(true);
        dropConnection();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Closes the connection and forgets what lived on it: after the server went away, the keys,
    // buttons and bindings went with it.
    void dropConnection() {
        if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
        xkb = nullptr;
        XCloseDisplay(display);
        unguardX11Connection(display, lost);
        display = nullptr;
        lost.store(false);
        keymapFresh = false;
        strokesFresh = false;
        monitors.reset();
        bindings.clear();
        pressedKeys.clear();
        pressedButtons.clear();
        keycodeOfKey.clear();
        heldModifiers = 0;
        impliedKeys.clear();
        lastMove.reset();
    }

    // Opens the connection on first use, and again after the server could not be reached or went
    // away.
    bool connect() {
        if (display != nullptr && lost.load()) dropConnection();
        if (display != nullptr) return true;
        display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
        if (display == nullptr) return false;
        guardX11Connection(display, lost);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            dropConnection();
            return false;
        }
        hasMonitors = XRRQueryExtension(display, &randrEventBase, &error) &&
                      XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
        if (hasMonitors) XRRSelectInput(display, root(), RRScreenChangeNotifyMask);
        int opcode = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        if (XkbQueryExtension(display, &opcode, &xkbEventBase, &error, &xkbMajor, &xkbMinor)) {
            XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                            XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
        } else {
            xkbEventBase = -1;
        }
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        return !lost.load();
    }

    Window root() const { return XDefaultRootWindow(display); }

    // Reads the events Xlib has already received (no system call): a mapping change by anyone
    // makes the keyboard mapping stale, a screen change the monitors.
    void drainQueuedEvents() {
        XEvent event;
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XNextEvent(display, &event);
            if (hasMonitors && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                monitors.reset();
            } else if (event.type == MappingNotify || (xkbEventBase >= 0 && event.type == xkbEventBase)) {
                keymapFresh = false;
            }
        }
    }

    // ---- keyboard mapping ----

    bool loadKeymap() {
        if (keymapFresh) return true;
        strokesFresh = false;
        const int count = maxKeycode - minKeycode + 1;
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &per);
        if (syms == nullptr || per <= 0) {
            if (syms != nullptr) XFree(syms);
            return false;
        }
        keymap.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(per));
        XFree(syms);
        perKeycode = per;
        if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
        xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
        if (xkb == nullptr) return false;
        keymapFresh = true;
        // A binding whose keycode someone else changed is theirs now.
        std::erase_if(bindings, [this](const auto& entry) { return !holdsOnly(entry.first, entry.second); });
        spareLow = maxKeycode + 1;
        spareHigh = minKeycode - 1;
        for (int k = minKeycode; k <= maxKeycode; ++k) {
            if (!isUnbound(k) && !bindings.contains(k)) continue;
            spareLow = std::min(spareLow, k);
            spareHigh = std::max(spareHigh, k);
        }
        return true;
    }

    KeySym symAt(int keycode, int index) const {
        return keymap[static_cast<std::size_t>((keycode - minKeycode) * perKeycode + index)];
    }

    bool isUnbound(int keycode) const {
        for (int i = 0; i < perKeycode; ++i)
            if (symAt(keycode, i) != NoSymbol) return false;
        return true;
    }

    // True when the keycode looks as our binding made it: its first keysym first, and besides
    // them at most their other letter case, which the server adds for letters.
    bool holdsOnly(int keycode, const Binding& binding) const {
        if (symAt(keycode, 0) != binding.syms[0]) return false;
        std::set<KeySym> allowed{NoSymbol};
        for (KeySym sym : binding.syms) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(sym, &lower, &upper);
            allowed.insert({sym, lower, upper});
        }
        for (int i = 1; i < perKeycode; ++i)
            if (!allowed.contains(symAt(keycode, i))) return false;
        return true;
    }

    // The lowest keycode of the layout whose keysym at `index` is `sym`; our bindings excluded.
    std::optional<int> layoutKey(KeySym sym, int index) const {
        if (index >= perKeycode) return std::nullopt;
        for (int k = minKeycode; k <= maxKeycode; ++k)
            if (symAt(k, index) == sym && !bindings.contains(k)) return k;
        return std::nullopt;
    }

    // The keysym a client reads from `keycode` with `mods` in effect in `group`, as Xlib and
    // xkbcommon read it: the level the key's type picks, then upper case when Caps Lock is on and
    // the type left it unused.
    KeySym seenAs(int keycode, unsigned mods, int group) const {
        unsigned consumed = 0;
        KeySym sym = NoSymbol;
        if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group), &consumed,
                                 &sym))
            return NoSymbol;
        if ((mods & LockMask) != 0 && (consumed & LockMask) == 0) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(sym, &lower, &upper);
            sym = upper;
        }
        return sym;
    }

    // Reads the keyboard's state, and where each keysym is typed in it when that changed.
    bool loadStrokes() {
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
        drainQueuedEvents();  // the reply came after every mapping change made before it
        if (!loadKeymap()) return false;
        if (strokesFresh && state.mods == stateMods && state.group == stateGroup) return true;
        stateMods = state.mods;
        stateGroup = state.group;
        shiftCode = layoutKey(XK_Shift_L, 0).value_or(layoutKey(XK_Shift_R, 0).value_or(0));
        levelThreeCode = 0;
        levelThreeMask = 0;
        for (int k = minKeycode; k <= maxKeycode && levelThreeCode == 0; ++k) {
            for (int i = 0; i < perKeycode; ++i) {
                if (symAt(k, i) == XK_ISO_Level3_Shift && xkb->map->modmap[k] != 0) {
                    levelThreeCode = k;
                    levelThreeMask = xkb->map->modmap[k];
                    break;
                }
            }
        }
        std::vector<unsigned> choices{0};
        if (shiftCode != 0) choices.push_back(ShiftMask);
        if (levelThreeCode != 0) choices.push_back(levelThreeMask);
        if (shiftCode != 0 && levelThreeCode != 0) choices.push_back(ShiftMask | levelThreeMask);
        strokes.clear();
        for (unsigned added : choices) {
            for (int k = minKeycode; k <= maxKeycode; ++k) {
                if (pressedKeys.contains(k)) continue;
                const KeySym sym = seenAs(k, stateMods | added, stateGroup);
                if (sym != NoSymbol) strokes.try_emplace(sym, Stroke{k, added});
            }
        }
        strokesFresh = true;
        return true;
    }

    // A keycode to bind now: a free one, else one of ours that no key of this batch uses and
    // whose hold is over. Otherwise `reusableAt` tells when the next one will be, if ever.
    std::optional<int> spareKeycode(const std::set<int>& taken, std::optional<Clock::time_point>& reusableAt) {
        for (int k = minKeycode; k <= maxKeycode; ++k)
            if (isUnbound(k) && !bindings.contains(k) && !pressedKeys.contains(k) && !taken.contains(k)) return k;
        const auto now = Clock::now();
        std::optional<int> oldest;
        for (const auto& [code, binding] : bindings) {
            if (binding.batch == batch || pressedKeys.contains(code) || taken.contains(code)) continue;
            if (!oldest || binding.lastUsed < bindings.at(*oldest).lastUsed) oldest = code;
        }
        if (!oldest) return std::nullopt;
        const auto at = bindings.at(*oldest).lastUsed + hold;
        if (at > now) {
            reusableAt = at;
            return std::nullopt;
        }
        // Its keysyms are no longer typed there.
        std::erase_if(strokes, [code = *oldest](const auto& entry) { return entry.second.keycode == code; });
        bindings.erase(*oldest);
        return oldest;
    }

    // Sets a key of our copy of the keyboard to the keysyms of `row` in one group, with the key
    // type that reads them as meant: one level, two, or a letter's two cases with Shift undoing
    // Caps Lock. An empty row leaves the key without keysyms.
    bool setKey(int code, const std::array<KeySym, 2>& row) {
        XkbMapChangesRec unused{};
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        if (row[0] == NoSymbol) return XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, types, &unused) == Success;
        if (row[1] != NoSymbol) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(row[0], &lower, &upper);
            types[0] = row[0] == lower && row[1] == upper && lower != upper ? XkbAlphabeticIndex : XkbTwoLevelIndex;
        }
        if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &unused) != Success) return false;
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        syms[0] = row[0];
        if (types[0] != XkbOneLevelIndex) syms[1] = row[1];
        return true;
    }

    // Sends our copy of the keys from the lowest spare keycode to the highest in one change and
    // waits until the server has carried it out. One range for every change: Xlib adds up the
    // ranges of the mapping notifications a client has read but forgets those it reads while
    // fetching the keys of earlier ones (libX11 1.8), so a change of other keys read at that
    // moment would leave them stale. With every change spanning all spare keycodes, the fetch
    // under way covers the keys of the change it forgot.
    bool sendSpareKeys() {
        if (spareHigh < spareLow) return false;
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(spareLow);
        changes.num_key_syms = static_cast<unsigned char>(spareHigh - spareLow + 1);
        ErrorTrap trap;
        XkbChangeMap(display, xkb, &changes);
        keymapFresh = false;
        return trap.sync(display);
    }

    // Binds the keycodes of `planned` and waits until the server has carried it out.
    bool applyBindings(const std::map<int, std::array<KeySym, 2>>& planned) {
        if (planned.empty()) return true;
        bool made = true;
        for (const auto& [code, row] : planned) {
            made = made && setKey(code, row);
            bindings[code] = Binding{row, Clock::now(), batch};
        }
        if (made && sendSpareKeys()) return true;
        for (const auto& entry : planned) bindings.erase(entry.first);
        return false;
    }

    // Gives the keycodes of `codes` back as they were before we bound them: unbound.
    void unbind(const std::vector<int>& codes) {
        if (codes.empty()) return;
        ServerGrab grab(display);
        if (!loadStrokes()) return;
        bool any = false;
        for (int code : codes) {
            auto found = bindings.find(code);
            if (found == bindings.end()) continue;  // changed by someone else: theirs now
            any = setKey(code, {NoSymbol, NoSymbol}) || any;
            bindings.erase(found);
        }
        if (any) sendSpareKeys();
    }

    void unbindIdle(bool all) {
        const auto now = Clock::now();
        std::vector<int> idle;
        for (const auto& [code, binding] : bindings)
            if (!pressedKeys.contains(code) && (all || now - binding.lastUsed >= hold)) idle.push_back(code);
        unbind(idle);
    }

    // The keycode that produces `sym` without modifiers, binding a spare one when the layout has
    // none (and waiting for one while every spare keycode is held). Zero when there is none.
    int plainKey(KeySym sym) {
        if (sym == NoSymbol || !loadKeymap()) return 0;
        if (auto code = layoutKey(sym, 0)) return *code;
        for (auto& [code, binding] : bindings) {
            if (binding.syms[0] == sym) {
                binding.lastUsed = Clock::now();
                return code;
            }
        }
        ++batch;
        while (true) {
            std::optional<Clock::time_point> reusableAt;
            {
                ServerGrab grab(display);
                if (!loadStrokes()) return 0;
                if (const auto code = spareKeycode({}, reusableAt)) {
                    if (!applyBindings({{*code, {sym, NoSymbol}}})) return 0;
                    return *code;
                }
            }
            if (!reusableAt) return 0;
            std::this_thread::sleep_until(*reusableAt);
            if (lost.load()) return 0;
        }
    }

    // ---- posting ----

    void key(int keycode, bool down) {
        XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
        if (down) {
            pressedKeys.insert(keycode);
        } else {
            pressedKeys.erase(keycode);
        }
    }

    void tap(int keycode) {
        key(keycode, true);
        key(keycode, false);
    }

    void moveTo(int x, int y) { XTestFakeMotionEvent(display, XDefaultScreen(display), x, y, CurrentTime); }

    EventPoint pointer() {
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display, root(), &rootReturn, &child, &x, &y, &winX, &winY, &mask);
        // Keep the fraction of our own last move while the pointer is still where we put it.
        if (lastMove && lastMove->x == x && lastMove->y == y) return lastMove->exact;
        return {static_cast<double>(x), static_cast<double>(y)};
    }

    bool typeText(const std::u16string& text) {
        std::vector<KeySym> syms;
        for (std::size_t i = 0; i < text.size();) {
            UChar32 c = 0;
            U16_NEXT(text.data(), i, text.size(), c);
            if (U_IS_SURROGATE(c)) return false;                        // unpaired: not a character
            if (c == '\n' && i >= 2 && text[i - 2] == u'\r') continue;  // CR LF is one line break
            if (const KeySym sym = keysymForCodePoint(c); sym != NoSymbol) syms.push_back(sym);
        }
        for (std::size_t i = 0; i < syms.size();) {
            const std::size_t before = i;
            std::optional<Clock::time_point> reusableAt;
            if (!typeBatch(syms, i, reusableAt)) return false;
            if (i > before) continue;
            // Every spare keycode carries keys a client may not have read yet: wait for the oldest.
            if (!reusableAt) return false;  // no spare keycode at all
            std::this_thread::sleep_until(*reusableAt);
        }
        return true;
    }

    // Types syms[i...] for as long as no binding it needs is still held, binding spare keycodes
    // for the keysyms the layout lacks; moves i past what was typed.
    bool typeBatch(const std::vector<KeySym>& syms, std::size_t& i, std::optional<Clock::time_point>& reusableAt) {
        if (lost.load()) return false;
        ServerGrab grab(display);
        ++batch;
        if (!loadStrokes()) return false;
        // With Caps Lock on, a letter's key needs both cases so that Shift can undo the lock; with
        // it off, a key carries any two keysyms, the second with Shift. With Shift in effect that
        // nothing of ours can release (Shift Lock), a keysym goes on both levels of its own key.
        const bool locked = (stateMods & LockMask) != 0;
        const bool shifted = (stateMods & ShiftMask) != 0;
        std::map<int, std::array<KeySym, 2>> planned;
        std::set<int> taken;
        std::size_t end = i;
        for (; end < syms.size(); ++end) {
            const KeySym sym = syms[end];
            if (const auto found = strokes.find(sym); found != strokes.end()) {
                if (auto b = bindings.find(found->second.keycode); b != bindings.end()) b->second.batch = batch;
                continue;
            }
            bool placed = false;
            for (auto& [code, row] : planned) {
                if (row[0] == sym || row[1] == sym) placed = true;
            }
            if (!placed) {
                for (auto& [code, row] : planned) {
                    if (shifted || row[1] != NoSymbol || (locked && (hasCase(row[0]) || hasCase(sym)))) continue;
                    row[1] = sym;
                    placed = true;
                    break;
                }
            }
            if (placed) continue;
            const auto code = spareKeycode(taken, reusableAt);
            if (!code) break;
            taken.insert(*code);
            std::array<KeySym, 2> row{sym, shifted ? sym : NoSymbol};
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(sym, &lower, &upper);
            if (locked && lower != upper && (!shifted || sym == lower)) row = {lower, upper};
            planned[*code] = row;
        }
        // A letter alone on its key gets its other case beside it, as the server would add.
        for (auto& [code, row] : planned)
            if (row[1] == NoSymbol && hasCase(row[0])) XConvertCase(row[0], &row[0], &row[1]);
        if (!applyBindings(planned)) return false;
        if (!planned.empty() && !loadStrokes()) return false;

        unsigned added = 0;
        const auto setAdded = [&](unsigned wanted) {
            const std::pair<unsigned, int> keys[] = {{ShiftMask, shiftCode}, {levelThreeMask, levelThreeCode}};
            for (const auto& [mask, code] : keys)
                if (mask != 0 && (added & mask) != 0 && (wanted & mask) == 0) key(code, false);
            for (const auto& [mask, code] : keys)
                if (mask != 0 && (added & mask) == 0 && (wanted & mask) != 0) key(code, true);
            added = wanted;
        };
        for (; i < end; ++i) {
            const auto found = strokes.find(syms[i]);
            if (found == strokes.end()) {  // a binding the server made something else of
                setAdded(0);
                XSync(display, False);
                return false;
            }
            if (auto b = bindings.find(found->second.keycode); b != bindings.end()) b->second.batch = batch;
            setAdded(found->second.mods);
            tap(found->second.keycode);
        }
        setAdded(0);
        // Stamp the bindings after the server has seen the keys, so the hold runs from there.
        XSync(display, False);
        const auto now = Clock::now();
        for (auto& [code, binding] : bindings)
            if (binding.batch == batch) binding.lastUsed = now;
        return !lost.load();
    }

    bool changeModifier(const KeyEvent& event) {
        if (event.keyCode == KeyMap::functionKeyCode) return true;  // no X modifier
        const std::uint64_t flag = modifierFlagOf(event.keyCode);
        if (flag == 0) return false;
        const int code = plainKey(keysymFor(event.keyCode));
        if (code == 0) return false;
        key(code, event.keyDown);
        if (event.keyDown) {
            heldModifiers |= flag;
        } else {
            heldModifiers &= ~flag;
        }
        return true;
    }

    bool pressKey(const KeyEvent& event) {
        if (event.keyCode == KeyMap::functionKeyCode) return true;  // no X key
        const KeySym sym = keysymFor(event.keyCode);
        if (sym == NoSymbol) return false;
        if (!event.keyDown) {
            int code = 0;
            if (auto found = keycodeOfKey.find(event.keyCode); found != keycodeOfKey.end()) {
                code = found->second;
                keycodeOfKey.erase(found);
            } else {
                code = plainKey(sym);
            }
            if (code == 0) return false;
            key(code, false);
            releaseImplied();
            return true;
        }
        const int code = plainKey(sym);
        if (code == 0) return false;
        releaseImplied();
        // Modifiers the flags ask for that no modifier change pressed: hold them for this key.
        const std::uint64_t implied = (event.flags & kModifierMask) & ~heldModifiers;
        for (const auto& [flag, modifierKey] : kModifierKeys) {
            if ((implied & flag) == 0) continue;
            KeySym modifierSym = keysymFor(modifierKey);
            if (flag == EventFlags::command && sym == XK_Tab) modifierSym = XK_Alt_L;  // the switcher
            if (const int modifierCode = plainKey(modifierSym); modifierCode != 0) {
                key(modifierCode, true);
                impliedKeys.push_back(modifierCode);
            }
        }
        key(code, true);
        keycodeOfKey[event.keyCode] = code;
        return true;
    }

    void releaseImplied() {
        for (auto it = impliedKeys.rbegin(); it != impliedKeys.rend(); ++it) key(*it, false);
        impliedKeys.clear();
    }

    // `allBindings`: also the bindings still in their hold, when the poster ends.
    void releaseEverything(bool allBindings) {
        for (unsigned button : pressedButtons) XTestFakeButtonEvent(display, button, False, CurrentTime);
        pressedButtons.clear();
        const std::set<int> keys = pressedKeys;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
        impliedKeys.clear();
        keycodeOfKey.clear();
        heldModifiers = 0;
        keymapFresh = false;
        // Text typed just before may still wait in a client's queue: short of the poster's end,
        // only bindings past their hold go back now, the others with the first command after it.
        unbindIdle(allBindings);
        XSync(display, False);
    }
};

X11EventPoster::X11EventPoster(std::string displayName, std::chrono::milliseconds keyBindingHold)
    : impl_(std::make_unique<Impl>(std::move(displayName), keyBindingHold)) {}

X11EventPoster::~X11EventPoster() = default;

std::uint32_t X11EventPoster::keysymFor(std::uint16_t keyCode) noexcept {
    for (const auto& [code, sym] : kKeysyms)
        if (code == keyCode) return sym;
    return NoSymbol;
}

std::uint32_t X11EventPoster::mediaKeysymFor(std::int32_t keyType) noexcept {
    switch (keyType) {
        case 0:
            return XF86XK_AudioRaiseVolume;
        case 1:
            return XF86XK_AudioLowerVolume;
        case 7:
            return XF86XK_AudioMute;
        case 16:
            return XF86XK_AudioPlay;
        case 17:
            return XF86XK_AudioNext;
        case 18:
            return XF86XK_AudioPrev;
        default:
            return NoSymbol;
    }
}

EventPoint X11EventPoster::pointerLocation() {
    if (!impl_->connect()) return {};
    return impl_->pointer();
}

std::vector<DisplayRect> X11EventPoster::displayBounds() {
    if (!impl_->connect()) return {};
    Display* display = impl_->display;
    impl_->drainQueuedEvents();
    if (impl_->monitors) return *impl_->monitors;
    std::vector<DisplayRect> bounds;
    if (impl_->hasMonitors) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, impl_->root(), True, &count);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            bounds.push_back({static_cast<double>(m.x), static_cast<double>(m.y),
                              static_cast<double>(m.width), static_cast<double>(m.height)});
        }
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
    if (bounds.empty()) {
        const int screen = XDefaultScreen(display);
        bounds.push_back({0, 0, static_cast<double>(XDisplayWidth(display, screen)),
                          static_cast<double>(XDisplayHeight(display, screen))});
    }
    impl_->monitors = bounds;
    return bounds;
}

bool X11EventPoster::postMouse(const MouseEvent& event) {
    if (!impl_->connect()) return false;
    const int x = toPixel(event.position.x);
    const int y = toPixel(event.position.y);
    switch (event.type) {
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::otherMouseDragged:
            // A move with a held button is a drag on X by itself.
            impl_->moveTo(x, y);
            impl_->lastMove = Impl::PostedMove{event.position, x, y};
            return true;
        case EventType::leftMouseDown:
        case EventType::rightMouseDown:
        case EventType::otherMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseUp:
        case EventType::otherMouseUp:
            break;
        default:
            return false;
    }
    static constexpr unsigned kXButtons[] = {1, 3, 2};  // left, right, middle
    if (event.button >= std::size(kXButtons)) return false;
    const unsigned button = kXButtons[event.button];
    const bool down = event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
                      event.type == EventType::otherMouseDown;
    const EventPoint now = impl_->pointer();
    if (toPixel(now.x) != x || toPixel(now.y) != y) impl_->moveTo(x, y);
    XTestFakeButtonEvent(impl_->display, button, down ? True : False, CurrentTime);
    if (down) {
        impl_->pressedButtons.insert(button);
    } else {
        impl_->pressedButtons.erase(button);
    }
    return true;
}

bool X11EventPoster::postScroll(const ScrollEvent& event) {
    if (!impl_->connect()) return false;
    // Wheel clicks toward zero; what is left over waits for the next scroll in that axis.
    const auto clicks = [](std::int64_t& accumulated, std::int32_t pixels) {
        accumulated += pixels;
        const std::int64_t n = accumulated / pixelsPerWheelClick;
        accumulated -= n * pixelsPerWheelClick;
        return std::clamp(n, -maxWheelClicksPerEvent, maxWheelClicksPerEvent);
    };
    const auto turn = [this](std::int64_t n, unsigned positive, unsigned negative) {
        const unsigned button = n > 0 ? positive : negative;
        for (std::int64_t i = 0; i < std::abs(n); ++i) {
            XTestFakeButtonEvent(impl_->display, button, True, CurrentTime);
            XTestFakeButtonEvent(impl_->display, button, False, CurrentTime);
        }
    };
    turn(clicks(impl_->scrollY, event.wheel1), 4, 5);  // up, down
    turn(clicks(impl_->scrollX, event.wheel2), 6, 7);  // left, right
    return true;
}

bool X11EventPoster::postKey(const KeyEvent& event) {
    if (!impl_->connect()) return false;
    if (!event.text.empty()) return event.keyDown ? impl_->typeText(event.text) : true;
    switch (event.type) {
        case EventType::flagsChanged:
            return impl_->changeModifier(event);
        case EventType::keyDown:
        case EventType::keyUp:
            return impl_->pressKey(event);
        default:
            return false;
    }
}

bool X11EventPoster::postMediaKey(const MediaKeyEvent& event) {
    if (!impl_->connect()) return false;
    const int code = impl_->plainKey(mediaKeysymFor(event.keyType));
    if (code == 0) return false;
    impl_->key(code, event.keyDown);
    return true;
}

void X11EventPoster::openOverview() {
    if (!impl_->connect()) return;
    if (const int code = impl_->plainKey(XK_Super_L); code != 0) impl_->tap(code);
}

void X11EventPoster::flush() {
    if (impl_->display == nullptr) return;
    if (impl_->lost.load()) {
        impl_->dropConnection();
        return;
    }
    impl_->drainQueuedEvents();
    impl_->keymapFresh = false;
    if (!impl_->bindings.empty()) impl_->unbindIdle(false);
    // Waits until the server has carried the command out: what it has not read yet would still be
    // typed after the phone's input was stopped.
    XSync(impl_->display, False);
}

void X11EventPoster::releaseAll() {
    if (impl_->display == nullptr) return;
    if (impl_->lost.load()) {
        impl_->dropConnection();
        return;
    }
    impl_->releaseEverything(false);
}

}  // namespace vantorel
