#pragma once

// The system input events the injector posts, described with the values of the Quartz event
// services so that a recorded sequence reads the same on every backend, and the small interface a
// backend implements to deliver them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop_signal.hpp"

namespace vantorel {

// Global desktop coordinates: origin at the top left of the desktop, y growing downwards.
struct EventPoint {
    double x = 0;
    double y = 0;

    bool operator==(const EventPoint&) const = default;
};

// A display's rectangle in global desktop coordinates.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const DisplayRect&) const = default;
};

enum class EventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

// Event flag bits of modifier keys and of the two key properties a real keyboard reports.
struct EventFlags {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t numericPad = 0x200000;
    static constexpr std::uint64_t secondaryFn = 0x800000;
};

// A pointer move or drag, or a button press or release.
struct MouseEvent {
    EventType type = EventType::mouseMoved;
    EventPoint position;
    std::uint32_t button = 0;     // 0 left, 1 right, 2 middle
    std::int64_t clickState = 0;  // 1 to 3 for presses and releases; 0 for moves and drags
    std::int64_t deltaX = 0;      // the requested movement of a move or drag
    std::int64_t deltaY = 0;

    bool operator==(const MouseEvent&) const = default;
};

// A scroll in pixels. Positive wheel1 scrolls up, positive wheel2 scrolls left.
struct ScrollEvent {
    std::int32_t wheel1 = 0;  // vertical
    std::int32_t wheel2 = 0;  // horizontal

    bool operator==(const ScrollEvent&) const = default;
};

// A key press or release, a modifier change (type flagsChanged: keyDown tells press or release of
// the modifier key), or typed text: a key-down with `text` types that text whatever the key code,
// and its key-up carries the same text.
struct KeyEvent {
    EventType type = EventType::keyDown;
    std::uint16_t keyCode = 0;  // virtual key code of the US (ANSI) layout
    bool keyDown = true;
    std::uint64_t flags = 0;  // EventFlags bits
    std::u16string text;

    bool operator==(const KeyEvent&) const = default;
};

// A media key press or release, as a system-defined event of subtype 8.
struct MediaKeyEvent {
    static constexpr std::uint64_t downFlags = 0xa00;
    static constexpr std::uint64_t upFlags = 0xb00;

    std::int32_t keyType = 0;  // 0 volume up, 1 volume down, 7 mute, 16 play/pause, 17 next, 18 previous
    bool keyDown = true;
    std::uint64_t modifierFlags = downFlags;  // downFlags or upFlags
    std::int64_t data1 = 0;                   // (keyType << 16) | modifierFlags

    bool operator==(const MediaKeyEvent&) const = default;
};

// The WM_CLASS of an X window: its instance and its class name.
struct WindowClass {
    std::string instance;
    std::string name;

    bool operator==(const WindowClass&) const = default;
};

// Delivers input events to the desktop. A backend is called from one thread only (the one that
// drives the injector) and documents what it does with that thread.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // Where the pointer is now; (0, 0) when the backend cannot tell.
    virtual EventPoint pointerLocation() = 0;
    // Whether pointerLocation() tells where the pointer is. Where it cannot, the desktop holds
    // the pointer at its edges by itself, move by move.
    [[nodiscard]] virtual bool knowsPointerLocation() const { return true; }
    // Every active display. Empty when there is no display to speak of; the pointer is then not
    // held inside any bounds.
    virtual std::vector<DisplayRect> displayBounds() = 0;

    // Each returns false when the event could not be made; nothing was posted then.
    virtual bool postMouse(const MouseEvent& event) = 0;
    virtual bool postScroll(const ScrollEvent& event) = 0;
    virtual bool postKey(const KeyEvent& event) = 0;
    virtual bool postMediaKey(const MediaKeyEvent& event) = 0;

    // Opens the desktop's overview of windows and workspaces.
    virtual void openOverview() = 0;

    // The class of the top-level window that has the keyboard focus, where the backend can tell;
    // nothing where it cannot (a Wayland compositor tells no other program) or no window has it.
    virtual std::optional<WindowClass> focusedWindowClass() { return std::nullopt; }

    // Ends one command: what was posted reaches the desktop now.
    virtual void flush() = 0;
    // The injector has let go of everything: give back whatever the backend still borrows or
    // holds for its own events (keys it pressed, key bindings it made).
    virtual void releaseAll() = 0;

    // The signal that what is being posted should end (see StopSignal). A poster checks it between
    // strokes and in every wait, and leaves the rest of the command out once it is set. Set once,
    // before the first event, from the thread that drives the poster.
    void useStopSignal(std::shared_ptr<const StopSignal> stop) noexcept { stop_ = std::move(stop); }
    // Whether that signal is set now: whoever posts a command piece by piece stops between them.
    [[nodiscard]] bool stopRequested() const noexcept { return stopSignal().requested(); }

  protected:
    // The signal given to useStopSignal(), or one that is never set.
    [[nodiscard]] const StopSignal& stopSignal() const noexcept {
        static const StopSignal never;
        return stop_ ? *stop_ : never;
    }

  private:
    std::shared_ptr<const StopSignal> stop_;
};

}  // namespace vantorel
