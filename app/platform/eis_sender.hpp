#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stop_signal.hpp"

namespace vantorel {

// Emulated input through an EIS connection (libei's sender side), the way today's Wayland
// desktops take input from the remote desktop portal: one ordered stream of events, with the
// desktop keyboard's own keymap, so that text is typed with the keys that layout has.
//
// The connection hands out a pointer and a keyboard device. Nothing is sent before both are
// resumed and the desktop has settled for a moment after that (keys sent at that instant may be
// lost while the focused window flickers). Events are paced by round trips: at most a few
// characters are in flight, so that a stop takes effect within milliseconds and never leaves a
// long text queued in the socket.
//
// Threads: a thread of its own reads the connection; the posting calls come from one other thread
// (the injector's). `onClosed` runs once, on the reading thread, when the desktop ends the
// connection (never when it is destroyed).
class EisSender {
  public:
    using LogLine = std::function<void(std::string_view)>;

    // How typed text goes when the layout lacks a character.
    struct TypingOptions {
        // Type it as Ctrl+Shift+U, its hex digits and a space (the Unicode entry of GTK and of
        // IBus); otherwise it is left out.
        bool unicodeEntry = false;
    };
    struct TypingResult {
        bool ok = true;           // false when the connection failed or was not ready
        std::size_t leftOut = 0;  // characters the layout has no key for, left out
        std::size_t byEntry = 0;  // characters typed through Unicode entry
    };

    // Whether this build can speak EIS at all.
    [[nodiscard]] static bool available() noexcept;
    // A sender on `fd` (taken over, closed in any case); null where EIS is not built in.
    [[nodiscard]] static std::unique_ptr<EisSender> connect(int fd, std::string name, LogLine log,
                                                            std::function<void()> onClosed);

    virtual ~EisSender() = default;

    // Waits until the devices are resumed and settled, at most `limit` or until `stop` is set.
    virtual bool waitReady(const StopSignal& stop, std::chrono::milliseconds limit) = 0;
    [[nodiscard]] virtual bool closed() const = 0;

    virtual bool motion(double dx, double dy, const StopSignal& stop) = 0;
    virtual bool button(std::uint32_t evdevButton, bool down, const StopSignal& stop) = 0;
    // Pixels, positive down and right, as libinput counts them; scrollStop() ends the series.
    virtual bool scroll(double dx, double dy, const StopSignal& stop) = 0;
    virtual bool scrollStop(const StopSignal& stop) = 0;
    virtual bool key(std::uint32_t evdevKey, bool down, const StopSignal& stop) = 0;
    // Types `text` (code points) with the keymap's keys, character by character until `stop`.
    virtual TypingResult type(std::u32string_view text, TypingOptions options, const StopSignal& stop) = 0;
    // For tests: ends the connection from this side, as the desktop ending it looks from here.
    virtual void hangUp() = 0;
};

}  // namespace vantorel
