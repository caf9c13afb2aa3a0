#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/event_poster.hpp"

namespace vantorel {

// Posts input events to an X server with the XTEST extension, and reads the pointer with
// XQueryPointer and the displays with RandR monitors (the screen's size without RandR 1.5).
//
// Threads: the X connection is opened on the first call and then used only by the thread that
// makes the calls (whichever that is; one at a time). Construct it anywhere, call it from that
// thread only, destroy it there or after that thread has stopped calling. A text call may block
// that thread while it waits for spare keycodes (see below).
//
// What each event becomes:
// - Pointer: moves go to the event's position (kept to a fraction of a pixel while nobody else
//   moves the pointer, so that slow moves add up); presses and releases of buttons 0, 1, 2 are X
//   buttons 1, 3, 2 at the event's position. Click state and drag type need nothing on X: a press
//   repeated in time is a double click, and a move with a held button is a drag.
// - Scroll: pixels add up per axis into wheel clicks of `pixelsPerWheelClick` (buttons 4 up,
//   5 down, 6 left, 7 right); the remainder waits for the next scroll.
// - Keys: the virtual key code becomes an X keysym through keysymFor(); command is Super, option
//   Alt, control Control, shift Shift, and function has no X modifier, so its key posts nothing.
//   Flags of a key event that no modifier change pressed are pressed around the key; the
//   application switcher's Tab with command is Alt+Tab, the switcher of X desktops.
// - Text: typed exactly as sent whatever modifiers are locked or held (X11Keyboard, which plans
//   with KeyPlanner). Each character goes to the key and level of the current group that a
//   client reads as that character given the keyboard's state (Caps Lock, Shift Lock, Num Lock),
//   with Shift and the level-three modifier pressed or not to reach it; characters the layout
//   lacks go to spare (unbound) keycodes, four to a key where the layout has a level-three key,
//   else two, each key given the XKB key type that reads its levels as meant; every binding
//   change is one XKB change over the whole range of spare keycodes. Each batch of keys is read,
//   bound and typed under a server grab, so that no other client's mapping change falls between
//   reading the mapping and the keys; the mapping is read again only when the server tells of a
//   change. Other groups of the layout are not used: reaching them would switch the user's
//   visible layout. A locked Shift is lifted for each batch (under the grab) so that the layout's
//   letters go to their own keys. Characters that no key can type are left out and the log told:
//   control characters other than line breaks and tabs, and characters off the layout when the
//   keyboard has no spare keycode.
// - Media keys are the XF86Audio keys; the overview is a tap of Super.
//
// Spare keycode bindings outlive the key press on purpose: a client reads the keyboard mapping
// only when it gets to the key event, so a binding changed before then makes the key read as
// something else. A level of a spare key is changed only once every batch of keys that used it
// is read: `keyBindingHold` after the server handled the batch; or, when the focused client was
// pinged after it (X11ReadReceipts says when an answer proves anything), once it answered, sooner
// or later than the hold. When a text
// needs more bindings than there are free levels, the call waits (through the stop signal)
// for the next; the level given up is the one whose character the rest of the text needs last.
// The guarantee: a client that answers pings reads every character right however far behind it
// falls, as long as it answers some ping every 10 s; one that does not reads every character
// right if it handles each event within the hold of its arrival, and the layout's own characters
// always, unless the user holds Shift down meanwhile: the layout's letters then go to spare keys
// (a key the user holds cannot be let go of through XTest). The default hold, 3 s, was measured
// against a client handling one event every 20 ms: 38 characters on Xvfb's 19 spare keycodes,
// about 115 events, took it 2.3 s to read; holds of 1.5 s and 2 s failed in 3 runs of 3, 2.5 s
// held in 3 of 3. A binding is taken back at the end of the first command or releaseAll() after
// its hold, and at destruction; a keycode that someone else changed meanwhile is left as they
// made it. The keyboard mapping is then as it was. Bindings still in their hold outlive a
// releaseAll() (a phone that sent text and went away) until the next command or the poster's
// end. They are marked on the server (X11BindingRecord), so that the next poster gives back
// those of one that went without doing so.
//
// Known limit: Xlib reads a client's keyboard mapping at its first key lookup and asks to hear of
// changes only afterwards; a binding made between the two is never seen by that client, whose
// keys on it read as nothing. It can hit a client that has just started, once.
//
// The X server going away ends no process: the connection is guarded (x11_io_errors.hpp), every
// call then returns false or nothing, and the next call opens a new connection.
class X11EventPoster final : public EventPoster {
  public:
    static constexpr std::int32_t pixelsPerWheelClick = 20;
    // More wheel clicks than this from one scroll event are dropped, not kept for later.
    static constexpr std::int64_t maxWheelClicksPerEvent = 100;
    static constexpr std::chrono::milliseconds defaultKeyBindingHold{3000};

    // An empty display name means $DISPLAY. `log` hears of text left out (how much and why).
    explicit X11EventPoster(std::string displayName = {},
                            std::chrono::milliseconds keyBindingHold = defaultKeyBindingHold,
                            std::function<void(std::string_view)> log = {});
    ~X11EventPoster() override;

    X11EventPoster(const X11EventPoster&) = delete;
    X11EventPoster& operator=(const X11EventPoster&) = delete;

    EventPoint pointerLocation() override;
    std::vector<DisplayRect> displayBounds() override;
    bool postMouse(const MouseEvent& event) override;
    bool postScroll(const ScrollEvent& event) override;
    bool postKey(const KeyEvent& event) override;
    bool postMediaKey(const MediaKeyEvent& event) override;
    void openOverview() override;
    std::optional<WindowClass> focusedWindowClass() override;
    void flush() override;
    void releaseAll() override;

    // The X keysym of a virtual key code of the US (ANSI) layout; 0 (NoSymbol) for the function
    // key and for codes the phone cannot send.
    [[nodiscard]] static std::uint32_t keysymFor(std::uint16_t keyCode) noexcept;
    // The XF86Audio keysym of a media key type; 0 for an unknown type.
    [[nodiscard]] static std::uint32_t mediaKeysymFor(std::int32_t keyType) noexcept;

    // For tests only: called on the poster's thread whenever it holds the server grab of a batch
    // of keys, the grab in effect, so that a test can make another client wait on the grabbed
    // server meanwhile. Set it before any poster is used; an empty function removes it.
    static void setGrabHookForTests(std::function<void()> hook);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
