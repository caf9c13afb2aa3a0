#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantorel::BackendChoice {

// How input reaches the desktop.
enum class Backend {
    xtest,   // the X server's XTEST extension (X11EventPoster)
    portal,  // the desktop's remote desktop portal, after the user's consent (PortalEventPoster)
    uinput,  // a virtual input device through /dev/uinput (UinputEventPoster)
    none,    // nothing can post input: the permission stays missing
};

// What the choice depends on.
struct Environment {
    std::string waylandDisplay;   // $WAYLAND_DISPLAY
    std::string sessionType;      // $XDG_SESSION_TYPE
    std::string x11Display;       // $DISPLAY
    bool portalAnswers = false;   // a remote desktop portal answers on the session bus
    bool uinputWritable = false;  // /dev/uinput opens for writing

    bool operator==(const Environment&) const = default;
};

// A Wayland session: $WAYLAND_DISPLAY is set or $XDG_SESSION_TYPE is "wayland".
[[nodiscard]] bool isWayland(const Environment& environment);

// On Wayland, where XTEST reaches only X11 windows: the portal when one answers, else uinput when
// it is writable, else none. Elsewhere: XTEST when there is an X display, else uinput when it is
// writable, else none.
[[nodiscard]] Backend choose(const Environment& environment);

// This process's environment. `portalAnswers` is asked only in a Wayland session (it costs a call
// on the session bus); it may be empty, which counts as no portal.
[[nodiscard]] Environment current(const std::function<bool()>& portalAnswers);

// "xtest", "portal", "uinput" or "none", for log lines.
[[nodiscard]] std::string_view nameOf(Backend backend);

}  // namespace vantorel::BackendChoice
