#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "platform/x11_event_poster.hpp"
#include "platform/x11_permission.hpp"
#include "vantorel/key_map.hpp"

// Xlib's macros (None, Bool, ...) collide with names in GoogleTest, so Xlib comes last.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// The character a keysym types, as the test reads it back; 0 for none.
char32_t characterOf(KeySym sym) {
    if (sym == XK_Return) return U'\n';
    if (sym == XK_Tab) return U'\t';
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return static_cast<char32_t>(sym);
    if ((sym & 0xff000000) == 0x01000000) return static_cast<char32_t>(sym & 0x00ffffff);
    return 0;
}

// A plain window of our own at the top left of the screen, with the keyboard focus, that records
// what reaches it on a connection of its own.
class X11EventPosterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs the Xvfb of scripts/with-xvfb";
        window = XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
        XSelectInput(
            display, window,
            KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapWindow(display, window);
        XEvent event;
        do XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XWarpPointer(display, None, XDefaultRootWindow(display), 0, 0, 0, 0, 50, 50);
        XSync(display, False);
        keymapBefore = keymap();
    }

    void TearDown() override {
        injector.reset();
        poster.reset();
        if (display != nullptr) {
            EXPECT_EQ(keymap(), keymapBefore) << "the keyboard mapping was left changed";
            XCloseDisplay(display);
        }
    }

    std::vector<KeySym> keymap() const {
        int minKeycode = 0, maxKeycode = 0, per = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        KeySym* syms =
            XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per);
        std::vector<KeySym> copy(syms, syms + (maxKeycode - minKeycode + 1) * per);
        XFree(syms);
        return copy;
    }

    // Key and button events that reached the window, read until `enough` says so (or 3 s pass).
    std::vector<XEvent> receive(const std::function<bool(const std::vector<XEvent>&)>& enough) {
        std::vector<XEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!enough(events) && std::chrono::steady_clock::now() < deadline) {
            if (XPending(display) == 0) {
                pollfd fd{XConnectionNumber(display), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
                event.type == ButtonRelease)
                events.push_back(event);
        }
        return events;
    }
    std::vector<XEvent> receive(std::size_t count) {
        return receive([count](const auto& events) { return events.size() >= count; });
    }

    // The characters typed into the window, read while the keys' bindings are still in place.
    std::u32string typed(std::size_t count) {
        std::u32string text;
        receive([&](const std::vector<XEvent>& events) {
            text.clear();
            for (XEvent e : events) {
                if (e.type != KeyPress) continue;
                char buffer[16];
                KeySym sym = NoSymbol;
                XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
                if (IsModifierKey(sym)) continue;  // Shift or the level-three shift around a key
                text.push_back(characterOf(sym));
            }
            return text.size() >= count;
        });
        return text;
    }

    KeySym plainKeysym(const XEvent& e) const {
        return XkbKeycodeToKeysym(display, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
    }

    EventPoint pointerNow() const {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, XDefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        return {static_cast<double>(x), static_cast<double>(y)};
    }
    // The pointer as the server has it once the poster's requests have arrived.
    EventPoint pointerBecomes(EventPoint expected) const {
        EventPoint now = pointerNow();
        for (int i = 0; i < 150 && !(now == expected); ++i) {
            std::this_thread::sleep_for(10ms);
            now = pointerNow();
        }
        return now;
    }

    Display* display = nullptr;
    Window window = 0;
    std::vector<KeySym> keymapBefore;
    std::shared_ptr<X11EventPoster> poster = std::make_shared<X11EventPoster>();
    std::unique_ptr<EventInjector> injector = std::make_unique<EventInjector>(poster);
};

TEST_F(X11EventPosterTest, PermissionNeedsADisplayWithXTest) {
    EXPECT_TRUE(x11InputPermitted());
    EXPECT_FALSE(x11InputPermitted(":64999"));
}

TEST_F(X11EventPosterTest, DisplaysAreTheScreensMonitors) {
    const std::vector<DisplayRect> bounds = poster->displayBounds();
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0], (DisplayRect{0, 0, 1280, 800}));
}

TEST_F(X11EventPosterTest, MovesLandWhereAskedAndStopAtTheScreenEdge) {
    injector->perform(InputCommand::move(30, -20));
    EXPECT_EQ(pointerBecomes({80, 30}), (EventPoint{80, 30}));

    // Fractions add up instead of being lost.
    for (int i = 0; i < 4; ++i) injector->perform(InputCommand::move(0.25, 0.5));
    EXPECT_EQ(pointerBecomes({81, 32}), (EventPoint{81, 32}));

    injector->perform(InputCommand::move(5000, 5000));
    EXPECT_EQ(pointerBecomes({1279, 799}), (EventPoint{1279, 799}));
    injector->perform(InputCommand::move(-9000, -1));
    EXPECT_EQ(pointerBecomes({0, 798}), (EventPoint{0, 798}));
}

TEST_F(X11EventPosterTest, ClicksAndScrollsReachTheWindowAsButtons) {
    injector->perform(InputCommand::click(MouseButton::left, 2));
    injector->perform(InputCommand::click(MouseButton::right, 1));
    injector->perform(InputCommand::down(MouseButton::middle));
    injector->releaseAll();
    // 45 pixels up are two clicks with 5 left over, which the next 15 complete; 25 pixels to the
    // right are one click.
    injector->perform(InputCommand::scroll(0, 45));
    injector->perform(InputCommand::scroll(0, 15));
    injector->perform(InputCommand::scroll(-25, 0));

    const std::vector<XEvent> events = receive(16);
    std::vector<std::pair<int, unsigned>> seen;
    for (const XEvent& e : events) seen.emplace_back(e.type, e.xbutton.button);
    const std::vector<std::pair<int, unsigned>> expected{
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1},  // double click
        {ButtonPress, 3}, {ButtonRelease, 3},                                        // right click
        {ButtonPress, 2}, {ButtonRelease, 2},                                        // released at the end
        {ButtonPress, 4}, {ButtonRelease, 4}, {ButtonPress, 4}, {ButtonRelease, 4},
        {ButtonPress, 4}, {ButtonRelease, 4},  // three up
        {ButtonPress, 7}, {ButtonRelease, 7},  // one right
    };
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].xbutton.x, 50);
    EXPECT_EQ(events[0].xbutton.y, 50);
}

TEST_F(X11EventPosterTest, KeyCombinationHoldsItsModifiersAroundTheKey) {
    injector->perform(
        InputCommand::key({21, {ModifierFlags::command, ModifierFlags::shift}}));  // cmd+shift+4
    const std::vector<XEvent> events = receive(6);
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::pair<int, KeySym>> seen;
    for (const XEvent& e : events) seen.emplace_back(e.type, plainKeysym(e));
    EXPECT_EQ(seen, (std::vector<std::pair<int, KeySym>>{{KeyPress, XK_Shift_L},
                                                         {KeyPress, XK_Super_L},
                                                         {KeyPress, XK_4},
                                                         {KeyRelease, XK_4},
                                                         {KeyRelease, XK_Super_L},
                                                         {KeyRelease, XK_Shift_L}}));
    EXPECT_EQ(events[2].xkey.state & (ShiftMask | Mod4Mask), ShiftMask | Mod4Mask);
}

// The keyboard mapping is read again when the server says it changed, not for every command:
// a key after a new layout goes to where that layout has it.
TEST_F(X11EventPosterTest, AKeyAfterANewLayoutGoesWhereThatLayoutHasIt) {
    injector->perform(InputCommand::key({16, {}}));  // y
    const std::vector<XEvent> before = receive(2);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(std::system("setxkbmap de"), 0);  // y and z change places
    injector->perform(InputCommand::key({16, {}}));
    const std::vector<XEvent> events = receive(2);
    XSync(display, False);
    const KeyCode germanY = XKeysymToKeycode(display, XK_y);
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    keymapBefore = keymap();  // setxkbmap's own keymap, equal in effect to the first
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(germanY, before[0].xkey.keycode);
    EXPECT_EQ(events[0].xkey.keycode, germanY);
}

TEST_F(X11EventPosterTest, SwitcherOverviewAndMediaKeys) {
    injector->perform(InputCommand::appSwitch());
    injector->perform(InputCommand::missionControl());
    injector->perform(InputCommand::media(MediaAction::mute));
    injector->perform(InputCommand::media(MediaAction::playPause));
    injector->perform(InputCommand::key({KeyMap::functionKeyCode, {}}));  // fn alone: nothing
    const std::vector<XEvent> events = receive(10);
    std::vector<std::pair<int, KeySym>> seen;
    for (const XEvent& e : events) seen.emplace_back(e.type, plainKeysym(e));
    EXPECT_EQ(seen, (std::vector<std::pair<int, KeySym>>{{KeyPress, XK_Alt_L},
                                                         {KeyPress, XK_Tab},
                                                         {KeyRelease, XK_Tab},
                                                         {KeyRelease, XK_Alt_L},
                                                         {KeyPress, XK_Super_L},
                                                         {KeyRelease, XK_Super_L},
                                                         {KeyPress, XF86XK_AudioMute},
                                                         {KeyRelease, XF86XK_AudioMute},
                                                         {KeyPress, XF86XK_AudioPlay},
                                                         {KeyRelease, XF86XK_AudioPlay}}));
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[1].xkey.state & Mod1Mask) << "Tab without Alt held";
}

// The bindings outlive releaseAll() while in their hold; the poster's end gives them back (and
// TearDown checks that).
TEST_F(X11EventPosterTest, TextArrivesAsItsCharactersAndTheMappingIsRestored) {
    const std::u32string expected = U"Hé€😀 aZ!\nçñ€";
    injector->perform(InputCommand::text({"Hé€😀 aZ!", "\r\n", "çñ€"}));
    EXPECT_EQ(typed(expected.size()), expected);

    injector->releaseAll();
    EXPECT_NE(keymap(), keymapBefore) << "bindings taken back before their hold was over";
}

TEST_F(X11EventPosterTest, BindingsAreGivenBackByALaterCommandOnceTheyHaveBeenHeld) {
    poster = std::make_shared<X11EventPoster>(std::string{}, 20ms);
    injector = std::make_unique<EventInjector>(poster);
    injector->perform(InputCommand::text({"Ω"}));
    EXPECT_EQ(typed(1), U"Ω");
    EXPECT_NE(keymap(), keymapBefore);

    std::this_thread::sleep_for(40ms);
    injector->perform(InputCommand::move(1, 0));
    EXPECT_EQ(keymap(), keymapBefore);
}

TEST_F(X11EventPosterTest, BindingsOthersChangedAreLeftAlone) {
    injector->perform(InputCommand::text({"Ω"}));
    EXPECT_EQ(typed(1), U"Ω");
    // Someone else takes the keycode we bound.
    const std::vector<KeySym> now = keymap();
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    const int per = static_cast<int>(now.size()) / (maxKeycode - minKeycode + 1);
    int taken = 0;
    for (int k = minKeycode; k <= maxKeycode; ++k)
        for (int level = 0; level < per; ++level)
            if (now[static_cast<std::size_t>((k - minKeycode) * per + level)] == 0x10003a9) taken = k;
    ASSERT_NE(taken, 0);
    KeySym theirs = XK_F20;
    XChangeKeyboardMapping(display, taken, 1, &theirs, 1);
    XSync(display, False);

    injector->releaseAll();
    EXPECT_EQ(XkbKeycodeToKeysym(display, static_cast<KeyCode>(taken), 0, 0), static_cast<KeySym>(XK_F20));
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, taken, 1, &none, 1);  // as it was, for TearDown
    XSync(display, False);
}

TEST(X11KeysymTable, EveryKeyThePhoneCanNameHasItsOwnKeysymExceptFn) {
    std::set<std::uint32_t> seen;
    for (const auto* table : {&KeyMap::characterCodes(), &KeyMap::namedKeyCodes()}) {
        for (const auto& [name, code] : *table) {
            const std::uint32_t sym = X11EventPoster::keysymFor(code);
            if (code == KeyMap::functionKeyCode) {
                EXPECT_EQ(sym, 0u) << name;
                continue;
            }
            EXPECT_NE(sym, 0u) << name;
            seen.insert(sym);
        }
    }
    // 47 characters and 34 named keys, of which "super", "opt" and "escape" repeat a code and
    // "fn" has none.
    EXPECT_EQ(seen.size(), 47u + 34u - 3u - 1u);
    // Every character key is the keysym of its own ASCII character.
    for (const auto& [name, code] : KeyMap::characterCodes())
        EXPECT_EQ(X11EventPoster::keysymFor(code), static_cast<std::uint32_t>(name.at(0))) << name;
}

}  // namespace
}  // namespace vantorel
