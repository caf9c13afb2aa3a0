#include "platform/x11_event_poster.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11_focused_window.hpp"
#include "platform/x11_io_errors.hpp"
#include "platform/x11_keyboard.hpp"
#include "vantorel/key_map.hpp"

namespace vantorel {

namespace {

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
    // where a PC keyboard has Print Screen
    {105, XK_Print},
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

// A pixel coordinate of a position: the pixel the position lies in.
int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9)));
}

std::function<void()>& grabHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

struct X11EventPoster::Impl {
    struct PostedMove {
        EventPoint exact;
        int x = 0;
        int y = 0;
    };

    std::string displayName;
    std::chrono::milliseconds hold;
    std::function<void(std::string_view)> log;
    Display* display = nullptr;
    X11ConnectionFaults faults;  // set by the process-wide handlers: errors, the server's going away
    bool hasMonitors = false;
    int randrEventBase = 0;
    int xkbEventBase = -1;
    // The monitors as RandR last reported them; dropped when the screen configuration changes, so
    // that a pointer move costs no RandR round trip.
    std::optional<std::vector<DisplayRect>> monitors;
    // The keyboard mapping, the text's keys and the spare keycodes' bindings (x11_keyboard.hpp).
    std::unique_ptr<X11Keyboard> keyboard;

    std::set<int> pressedKeys;
    std::set<unsigned> pressedButtons;
    std::map<std::uint16_t, int> keycodeOfKey;  // virtual key code -> X keycode while it is down
    std::uint64_t heldModifiers = 0;            // EventFlags pressed by modifier changes
    std::vector<int> impliedKeys;               // modifiers pressed around one key
    std::optional<PostedMove> lastMove;
    std::int64_t scrollX = 0;
    std::int64_t scrollY = 0;
    const StopSignal* stop = nullptr;  // the poster's, for the waits of key commands

    Impl(std::string name, std::chrono::milliseconds keyBindingHold,
         std::function<void(std::string_view)> logLine)
        : displayName(std::move(name)), hold(keyBindingHold), log(std::move(logLine)) {}

    ~Impl() {
        if (display == nullptr) return;
        if (!faults.lost.load()) releaseEverything(true);
        dropConnection();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Closes the connection and forgets what lived on it: after the server went away, the keys,
    // buttons and bindings went with it.
    void dropConnection() {
        keyboard.reset();
        XCloseDisplay(display);
        unguardX11Connection(display, faults);
        display = nullptr;
        faults.lost.store(false);
        monitors.reset();
        pressedKeys.clear();
        pressedButtons.clear();
        keycodeOfKey.clear();
        heldModifiers = 0;
        impliedKeys.clear();
        lastMove.reset();
    }

    // Opens the connection on first use, and again after the server could not be reached or went
    // away.
    bool connect(const StopSignal& stopSignal) {
        stop = &stopSignal;
        if (display != nullptr && faults.lost.load()) dropConnection();
        if (display != nullptr) return true;
        display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
        if (display == nullptr) return false;
        guardX11Connection(display, faults);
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
        X11Keyboard::Connection connection;
        connection.display = display;
        connection.faults = &faults;
        connection.post = [this](int keycode, bool down) { key(keycode, down); };
        connection.drain = [this] { drainQueuedEvents(true); };
        connection.grabbed = [] {
            if (grabHook()) grabHook()();
        };
        keyboard = std::make_unique<X11Keyboard>(std::move(connection), hold);
        return !faults.lost.load();
    }

    Window root() const { return XDefaultRootWindow(display); }

    // Reads the events Xlib has already received, and with `read` also those waiting on the
    // connection (without waiting for more): a screen change makes the monitors stale; the
    // keyboard takes the rest (mapping changes, copies of our keys, answers to its pings).
    void drainQueuedEvents(bool read = false) {
        XEvent event;
        if (read) (void)XEventsQueued(display, QueuedAfterReading);
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XNextEvent(display, &event);
            if (hasMonitors && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                monitors.reset();
            } else if (keyboard) {
                keyboard->handle(event, xkbEventBase);
            }
        }
    }

    // The keycode that produces `sym` without modifiers, binding a spare one when the layout has
    // none (and waiting for one while every spare keycode is held). Zero when there is none.
    int plainKey(KeySym sym) {
        if (sym == NoSymbol || faults.lost.load()) return 0;
        drainQueuedEvents(true);
        return keyboard->plainKey(static_cast<std::uint32_t>(sym), pressedKeys, *stop);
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

    // What cannot be typed is left out and said in the log (how much, never what: it may be a
    // password); the rest of the text is typed.
    bool typeText(const std::u16string& text) {
        std::u32string points;
        std::size_t controls = 0;
        for (std::size_t i = 0; i < text.size();) {
            UChar32 c = 0;
            U16_NEXT(text.data(), i, text.size(), c);
            if (U_IS_SURROGATE(c)) return false;                        // unpaired: not a character
            if (c == '\n' && i >= 2 && text[i - 2] == u'\r') continue;  // CR LF is one line break
            if (keysymForCodePoint(static_cast<char32_t>(c)) != 0) {
                points.push_back(static_cast<char32_t>(c));
            } else {
                ++controls;
            }
        }
        if (faults.lost.load()) return false;
        std::vector<char32_t> untypable;
        const bool typed = keyboard->type(points, pressedKeys, *stop, &untypable);
        if (controls > 0)
            report(std::to_string(controls) + " control characters left out of typed text: they have no key");
        if (!untypable.empty())
            report(std::to_string(untypable.size()) +
                   " characters left out of typed text: the keyboard has no spare keycode for characters off "
                   "its layout");
        return typed && !faults.lost.load();
    }

    void report(const std::string& what) {
        if (log) log("Vantorel: " + what);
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
        // Text typed just before may still wait in a client's queue: short of the poster's end,
        // only bindings past their hold go back now, the others with the first command after it.
        keyboard->releaseIdle(allBindings, pressedKeys);
        XSync(display, False);
    }
};

X11EventPoster::X11EventPoster(std::string displayName, std::chrono::milliseconds keyBindingHold,
                               std::function<void(std::string_view)> log)
    : impl_(std::make_unique<Impl>(std::move(displayName), keyBindingHold, std::move(log))) {}

X11EventPoster::~X11EventPoster() = default;

std::uint32_t X11EventPoster::keysymFor(std::uint16_t keyCode) noexcept {
    for (const auto& [code, sym] : kKeysyms)
        if (code == keyCode) return sym;
    return NoSymbol;
}

void X11EventPoster::setGrabHookForTests(std::function<void()> hook) {
    grabHook() = std::move(hook);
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
    if (!impl_->connect(stopSignal())) return {};
    return impl_->pointer();
}

std::vector<DisplayRect> X11EventPoster::displayBounds() {
    if (!impl_->connect(stopSignal())) return {};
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
    if (!impl_->connect(stopSignal())) return false;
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
    if (!impl_->connect(stopSignal())) return false;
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
    if (!impl_->connect(stopSignal())) return false;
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
    if (!impl_->connect(stopSignal())) return false;
    const int code = impl_->plainKey(mediaKeysymFor(event.keyType));
    if (code == 0) return false;
    impl_->key(code, event.keyDown);
    return true;
}

void X11EventPoster::openOverview() {
    if (!impl_->connect(stopSignal())) return;
    if (const int code = impl_->plainKey(XK_Super_L); code != 0) impl_->tap(code);
}

std::optional<WindowClass> X11EventPoster::focusedWindowClass() {
    if (!impl_->connect(stopSignal())) return std::nullopt;
    return X11FocusedWindow::windowClass(impl_->display, impl_->faults);
}

void X11EventPoster::flush() {
    if (impl_->display == nullptr) return;
    if (impl_->faults.lost.load()) {
        impl_->dropConnection();
        return;
    }
    impl_->drainQueuedEvents();
    impl_->keyboard->releaseIdle(false, impl_->pressedKeys);
    // Waits until the server has carried the command out: what it has not read yet would still be
    // typed after the phone's input was stopped.
    XSync(impl_->display, False);
}

void X11EventPoster::releaseAll() {
    if (impl_->display == nullptr) return;
    if (impl_->faults.lost.load()) {
        impl_->dropConnection();
        return;
    }
    impl_->releaseEverything(false);
}

}  // namespace vantorel
