#pragma once

namespace vantorel::TerminalMode {

// Whether the application has to do without a graphical session and serve from the terminal:
// neither $DISPLAY names an X display that opens nor $WAYLAND_DISPLAY a compositor that accepts a
// connection. A Qt platform chosen through $QT_QPA_PLATFORM other than xcb or wayland (offscreen,
// eglfs, vnc, ...) needs neither, so it keeps the tray front end.
[[nodiscard]] bool needed();

// Whether $DISPLAY names an X display that opens.
[[nodiscard]] bool x11DisplayOpens();

}  // namespace vantorel::TerminalMode
