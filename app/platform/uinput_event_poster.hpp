#pragma once

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_poster.hpp"
#include "platform/linux_key_codes.hpp"

namespace vantorel {

// Where a virtual input device's event records go: the uinput device in production, a recorder
// in tests.
class InputEventWriter {
  public:
    virtual ~InputEventWriter() = default;
    // Writes the records in order; false when not all of them went out.
    virtual bool write(std::span<const input_event> events) = 0;
};

// Posts input events through one virtual input device of the kernel (uinput), the way to reach
// a Wayland desktop when no remote desktop portal answers. The device is a keyboard and a
// relative pointer with three buttons and high-resolution wheels; the desktop treats it like any
// plugged-in keyboard and mouse, so it needs write access to /dev/uinput (see the documentation on
// input access).
//
// What each event becomes:
// - Pointer: the pointer's place is unknown here, so pointerLocation() is the origin and
//   displayBounds() is empty; a move's position is then the requested movement itself, fraction
//   included, and goes out as REL_X/REL_Y with the fraction kept for the next move so that slow
//   moves add up. Buttons 0, 1, 2 are BTN_LEFT, BTN_RIGHT, BTN_MIDDLE; a press repeated in time
//   is a double click, a move with a held button a drag.
// - Scroll: REL_WHEEL_HI_RES / REL_HWHEEL_HI_RES at `hiResPerNotch` per `pixelsPerNotch` pixels,
//   with REL_WHEEL / REL_HWHEEL once a whole notch has added up; at most `maxNotchesPerEvent`
//   notches per event, the rest is dropped.
// - Keys: LinuxKeyCodes::Keyboard (command is Meta, option Alt; the switcher is Alt+Tab).
// - Text is typed on the US layout: each character with its key, shift added where needed.
//   Characters that layout has no key for are skipped and counted in one log line per piece;
//   the text itself is never logged.
// - Media keys are KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG, KEY_VOLUMEUP, KEY_VOLUMEDOWN,
//   KEY_MUTE; the overview is a tap of the left Meta key.
//
// Every event is written at once, so a stop (EventPoster::useStopSignal) has little to cut short:
// a text's characters after it are left out.
//
// Threads: used from the one thread that drives the injector. Keys and buttons still down are
// released by releaseAll() and at destruction.
class UinputEventPoster final : public EventPoster {
  public:
    static constexpr std::int32_t pixelsPerNotch = 20;
    static constexpr std::int32_t hiResPerNotch = 120;
    static constexpr std::int64_t maxNotchesPerEvent = 100;
    static constexpr const char* defaultDevicePath = "/dev/uinput";
    static constexpr const char* deviceName = "Vantorel virtual input";

    using LogLine = std::function<void(std::string_view)>;

    // Whether `path` opens for writing: the uinput backend can be used.
    [[nodiscard]] static bool deviceWritable(const std::string& path = defaultDevicePath);
    // Creates the virtual device through `path`; null when it cannot be opened or set up. The
    // device goes away with the writer.
    [[nodiscard]] static std::unique_ptr<InputEventWriter> createDevice(
        const std::string& path = defaultDevicePath);

    // `log` receives the diagnostic lines; it may be empty.
    UinputEventPoster(std::unique_ptr<InputEventWriter> writer, LogLine log);
    ~UinputEventPoster() override;

    UinputEventPoster(const UinputEventPoster&) = delete;
    UinputEventPoster& operator=(const UinputEventPoster&) = delete;

    EventPoint pointerLocation() override;
    bool knowsPointerLocation() const override { return false; }
    std::vector<DisplayRect> displayBounds() override;
    bool postMouse(const MouseEvent& event) override;
    bool postScroll(const ScrollEvent& event) override;
    bool postKey(const KeyEvent& event) override;
    bool postMediaKey(const MediaKeyEvent& event) override;
    void openOverview() override;
    void flush() override;
    void releaseAll() override;

  private:
    bool typeText(const std::u16string& text);
    bool send(std::vector<input_event>& events);

    std::unique_ptr<InputEventWriter> writer_;
    LogLine log_;
    LinuxKeyCodes::Keyboard keyboard_;
    std::set<LinuxKeyCodes::Code> buttons_;  // held down by us
    double moveX_ = 0;                       // fractions of a unit not yet moved
    double moveY_ = 0;
    std::int64_t wheel_ = 0;  // high-resolution units not yet a whole notch
    std::int64_t hwheel_ = 0;
};

}  // namespace vantorel
