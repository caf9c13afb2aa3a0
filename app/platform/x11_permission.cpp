#include "platform/x11_permission.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>

#include "platform/x11_io_errors.hpp"

namespace vantorel {

bool x11InputPermitted(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) return false;
    // The server may go away during the question; that is a no, not the end of the process.
    std::atomic<bool> lost{false};
    guardX11Connection(display, lost);
    int event = 0, error = 0, major = 0, minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    unguardX11Connection(display, lost);
    return hasXTest && !lost.load();
}

}  // namespace vantorel
