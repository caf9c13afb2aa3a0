#include "platform/x11_focused_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel::X11FocusedWindow {

namespace {

// The focused window may be destroyed between our requests: its BadWindow errors count up the
// connection's faults (the process-wide handler never ends the process for a guarded connection),
// and a count that moved means the answer may be of a window that went away.
struct Failures {
    const X11ConnectionFaults& faults;
    std::uint64_t before = faults.errors.load();
    bool any() const { return faults.errors.load() != before; }
};

std::optional<WindowClass> classOf(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
    WindowClass found{hint.res_name != nullptr ? hint.res_name : "",
                      hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return found;
}

// The focus window and its ancestors below the root, nearest first, until one has a class.
std::optional<WindowClass> classAlongAncestors(Display* display, Window window, Window root, const Failures& failed) {
    // A window tree is shallow; the bound keeps a tree changing under us from looping.
    for (int depth = 0; depth < 32 && window != 0 && window != root && !failed.any(); ++depth) {
        if (auto found = classOf(display, window)) return found;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
        if (children != nullptr) XFree(children);
        window = parent;
    }
    return std::nullopt;
}

std::optional<Window> activeWindow(Display* display, Window root) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == 0) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success)
        return std::nullopt;
    std::optional<Window> window;
    if (data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
        window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return window;
}

}  // namespace

std::optional<WindowClass> windowClass(Display* display, const X11ConnectionFaults& faults) {
    const Failures failed{faults};
    const Window root = XDefaultRootWindow(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    std::optional<WindowClass> found;
    // None and PointerRoot (0 and 1) name no window.
    if (focus > PointerRoot) found = classAlongAncestors(display, focus, root, failed);
    if (!found && !failed.any()) {
        if (const auto active = activeWindow(display, root); active && *active != 0)
            found = classOf(display, *active);
    }
    XSync(display, False);
    if (failed.any()) found.reset();
    return found;
}

}  // namespace vantorel::X11FocusedWindow
