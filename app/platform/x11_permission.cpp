#include "platform/x11_permission.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vantorel {

bool x11InputPermitted(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return hasXTest;
}

}  // namespace vantorel
