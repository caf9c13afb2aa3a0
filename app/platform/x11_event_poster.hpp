#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event_poster.hpp"

namespace vantorel {

// Posts input events to an X server with the XTEST extension, and reads the pointer with
// XQueryPointer and the displays with RandR monitors (the screen's size without RandR 1.5).
//
// Threads: the X connection is opened on the first call and then used only by the thread that
// makes the calls, which is the server queue that drives the injector. Construct it anywhere,
// call it from that thread only, destroy it there or after that thread has stopped calling.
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
// - Text: each character is typed with the key that produces it in the current layout, or, when
//   there is none, with a spare keycode bound to its keysym. A piece's new bindings are made in
//   one mapping change that the server has carried out (XSync) before the first key.
// - Media keys are the XF86Audio keys; the overview is a tap of Super.
//
// Spare keycode bindings outlive the key press on purpose: a client reads the keyboard mapping
// only when it gets to the key event, so a binding taken back at once makes the key unreadable.
// A binding is taken back at the end of the first command that comes `keyBindingHold` after its
// last use, at releaseAll() and at destruction; a keycode that someone else changed meanwhile is
// left as they made it. The keyboard mapping is then as it was.
class X11EventPoster final : public EventPoster {
  public:
    static constexpr std::int32_t pixelsPerWheelClick = 20;
    // More wheel clicks than this from one scroll event are dropped, not kept for later.
    static constexpr std::int64_t maxWheelClicksPerEvent = 100;
    static constexpr std::chrono::milliseconds defaultKeyBindingHold{1000};

    // An empty display name means $DISPLAY.
    explicit X11EventPoster(std::string displayName = {},
                            std::chrono::milliseconds keyBindingHold = defaultKeyBindingHold);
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
    void flush() override;
    void releaseAll() override;

    // The X keysym of a virtual key code of the US (ANSI) layout; 0 (NoSymbol) for the function
    // key and for codes the phone cannot send.
    [[nodiscard]] static std::uint32_t keysymFor(std::uint16_t keyCode) noexcept;
    // The XF86Audio keysym of a media key type; 0 for an unknown type.
    [[nodiscard]] static std::uint32_t mediaKeysymFor(std::int32_t keyType) noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
