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
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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

}  // namespace

struct X11EventPoster::Impl {
    struct Binding {
        KeySym sym = NoSymbol;
        Clock::time_point lastUsed;
        std::uint64_t batch = 0;  // the text batch that last needed it
    };
    struct Stroke {
        int keycode = 0;
        bool shifted = false;
    };
    struct PostedMove {
        EventPoint exact;
        int x = 0;
        int y = 0;
    };

    std::string displayName;
    std::chrono::milliseconds hold;
    Display* display = nullptr;
    bool hasMonitors = false;
    int randrEventBase = 0;
    // The monitors as RandR last reported them; dropped when the screen configuration changes, so
    // that a pointer move costs no RandR round trip.
    std::optional<std::vector<DisplayRect>> monitors;
    int minKeycode = 0;
    int maxKeycode = 0;

    // The server's core keyboard mapping, read at most once per command.
    std::vector<KeySym> keymap;
    int perKeycode = 0;
    bool keymapFresh = false;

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
        releaseEverything();
        XCloseDisplay(display);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Opens the connection on first use, and again after the server could not be reached.
    bool connect() {
        if (display != nullptr) return true;
        display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
        if (display == nullptr) return false;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            XCloseDisplay(display);
            display = nullptr;
            return false;
        }
        hasMonitors = XRRQueryExtension(display, &randrEventBase, &error) &&
                      XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
        if (hasMonitors) XRRSelectInput(display, root(), RRScreenChangeNotifyMask);
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        return true;
    }

    Window root() const { return XDefaultRootWindow(display); }

    // Reads the events Xlib has already received (no system call): mapping notifications arrive
    // whether or not anyone asked, and a screen change makes the monitors stale.
    void drainQueuedEvents() {
        XEvent event;
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XNextEvent(display, &event);
            if (hasMonitors && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                monitors.reset();
            }
        }
    }

    // ---- keyboard mapping ----

    bool loadKeymap() {
        if (keymapFresh) return true;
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
        keymapFresh = true;
        // A binding whose keycode someone else changed is theirs now.
        std::erase_if(bindings,
                      [this](const auto& entry) { return !holdsOnly(entry.first, entry.second.sym); });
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

    // True when the keycode looks as our binding of `sym` made it: `sym` first, and besides it at
    // most its other letter case, which the server adds for letters.
    bool holdsOnly(int keycode, KeySym sym) const {
        if (symAt(keycode, 0) != sym) return false;
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        for (int i = 1; i < perKeycode; ++i) {
            const KeySym other = symAt(keycode, i);
            if (other != NoSymbol && other != sym && other != lower && other != upper) return false;
        }
        return true;
    }

    // The lowest keycode of the layout whose keysym at `index` is `sym`; our bindings excluded.
    std::optional<int> layoutKey(KeySym sym, int index) const {
        if (index >= perKeycode) return std::nullopt;
        for (int k = minKeycode; k <= maxKeycode; ++k)
            if (symAt(k, index) == sym && !bindings.contains(k)) return k;
        return std::nullopt;
    }

    // A spare keycode for `sym`: one already bound to it, else a free one, else the binding used
    // least recently outside the current batch. Newly bound keycodes are added to `changed`.
    std::optional<int> spareFor(KeySym sym, std::vector<int>& changed) {
        const auto now = Clock::now();
        for (auto& [code, binding] : bindings) {
            if (binding.sym == sym) {
                binding.lastUsed = now;
                binding.batch = batch;
                return code;
            }
        }
        std::optional<int> chosen;
        for (int k = maxKeycode; k >= minKeycode && !chosen; --k)
            if (isUnbound(k) && !bindings.contains(k) && !pressedKeys.contains(k)) chosen = k;
        if (!chosen) {
            for (const auto& [code, binding] : bindings) {
                if (binding.batch == batch || pressedKeys.contains(code)) continue;
                if (!chosen || binding.lastUsed < bindings.at(*chosen).lastUsed) chosen = code;
            }
        }
        if (!chosen) return std::nullopt;
        bindings[*chosen] = Binding{sym, now, batch};
        changed.push_back(*chosen);
        return chosen;
    }

    // Writes the bindings of `changed` to the server, one request per run of adjacent keycodes,
    // and waits until the server has carried them out.
    bool applyBindings(std::vector<int> changed) {
        if (changed.empty()) return true;
        std::sort(changed.begin(), changed.end());
        ErrorTrap trap;
        for (std::size_t i = 0; i < changed.size();) {
            std::size_t j = i + 1;
            while (j < changed.size() && changed[j] == changed[j - 1] + 1) ++j;
            // One keysym per keycode: a one-level key, the same character with Shift or without.
            std::vector<KeySym> rows;
            for (std::size_t n = i; n < j; ++n) rows.push_back(bindings.at(changed[n]).sym);
            XChangeKeyboardMapping(display, changed[i], 1, rows.data(), static_cast<int>(j - i));
            i = j;
        }
        keymapFresh = false;
        if (trap.sync(display)) return true;
        for (int code : changed) bindings.erase(code);
        return false;
    }

    // Gives the keycodes of `codes` back as they were before we bound them: unbound.
    void unbind(const std::vector<int>& codes) {
        if (codes.empty() || !loadKeymap()) return;
        ErrorTrap trap;
        KeySym none = NoSymbol;
        for (int code : codes) {
            auto found = bindings.find(code);
            if (found == bindings.end()) continue;  // changed by someone else: theirs now
            XChangeKeyboardMapping(display, code, 1, &none, 1);
            bindings.erase(found);
        }
        keymapFresh = false;
        trap.sync(display);
    }

    void unbindIdle(bool all) {
        const auto now = Clock::now();
        std::vector<int> idle;
        for (const auto& [code, binding] : bindings)
            if (!pressedKeys.contains(code) && (all || now - binding.lastUsed >= hold)) idle.push_back(code);
        unbind(idle);
    }

    // The keycode that produces `sym` without modifiers, binding a spare one when the layout has
    // none. Zero when there is no keycode to be had.
    int plainKey(KeySym sym) {
        if (sym == NoSymbol || !loadKeymap()) return 0;
        if (auto code = layoutKey(sym, 0)) return *code;
        ++batch;
        std::vector<int> changed;
        const auto code = spareFor(sym, changed);
        if (!code || !applyBindings(std::move(changed))) return 0;
        return *code;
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
        if (syms.empty()) return true;
        if (!loadKeymap()) return false;
        // Layout keys type the right character only in the first group and without modifiers
        // of ours; otherwise every character gets a key of its own.
        XkbStateRec state{};
        const bool layoutUsable =
            XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == 0 && heldModifiers == 0;
        const std::optional<int> shiftKey = layoutKey(XK_Shift_L, 0);

        for (std::size_t i = 0; i < syms.size();) {
            ++batch;
            std::vector<Stroke> strokes;
            std::vector<int> changed;
            for (; i < syms.size(); ++i) {
                std::optional<Stroke> stroke;
                if (layoutUsable) {
                    if (auto code = layoutKey(syms[i], 0)) {
                        stroke = Stroke{*code, false};
                    } else if (auto shifted = layoutKey(syms[i], 1); shifted && shiftKey) {
                        stroke = Stroke{*shifted, true};
                    }
                }
                if (!stroke) {
                    // Every spare keycode already serves this batch: type it, then go on.
                    const auto code = spareFor(syms[i], changed);
                    if (!code) break;
                    stroke = Stroke{*code, false};
                }
                strokes.push_back(*stroke);
            }
            if (strokes.empty()) return false;  // no spare keycode at all
            if (!applyBindings(std::move(changed))) return false;
            for (const Stroke& s : strokes) {
                if (s.shifted) key(*shiftKey, true);
                tap(s.keycode);
                if (s.shifted) key(*shiftKey, false);
            }
            // Stamp the bindings after the server has seen the keys, so the hold runs from there.
            XSync(display, False);
            const auto now = Clock::now();
            for (auto& [code, binding] : bindings)
                if (binding.batch == batch) binding.lastUsed = now;
        }
        return true;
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

    void releaseEverything() {
        for (unsigned button : pressedButtons) XTestFakeButtonEvent(display, button, False, CurrentTime);
        pressedButtons.clear();
        const std::set<int> keys = pressedKeys;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
        impliedKeys.clear();
        keycodeOfKey.clear();
        heldModifiers = 0;
        keymapFresh = false;
        unbindIdle(true);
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
    impl_->drainQueuedEvents();
    impl_->keymapFresh = false;
    if (!impl_->bindings.empty()) impl_->unbindIdle(false);
    XFlush(impl_->display);
}

void X11EventPoster::releaseAll() {
    if (impl_->display == nullptr) return;
    impl_->releaseEverything();
}

}  // namespace vantorel
