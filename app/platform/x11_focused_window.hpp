#pragma once

#include <optional>

#include "platform/event_poster.hpp"
#include "platform/x11_io_errors.hpp"

struct _XDisplay;

namespace vantorel::X11FocusedWindow {

// The WM_CLASS of the top-level window that has the keyboard focus: the focus window or the
// nearest of its ancestors that has one, else the window manager's _NET_ACTIVE_WINDOW. Nothing
// when no window has the focus, none of them has a class, or the window went away meanwhile.
// Waits for a few round trips to the server. `display` is guarded (guardX11Connection) with
// `faults`, which count the errors of a window that goes away meanwhile.
[[nodiscard]] std::optional<WindowClass> windowClass(_XDisplay* display, const X11ConnectionFaults& faults);

}  // namespace vantorel::X11FocusedWindow
