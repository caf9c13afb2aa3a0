// The class of the focused window as the X server tells it, under a private Xvfb.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "platform/x11_focused_window.hpp"

// Last: Xlib's macros (None, Bool, ...) would rename names of GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel {
namespace {

class FocusedWindowTest : public ::testing::Test {
  protected:
    FocusedWindowTest() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
        guardX11Connection(display_, faults_);
    }
    ~FocusedWindowTest() override {
        unguardX11Connection(display_, faults_);
        XCloseDisplay(display_);
    }

    // A mapped window under `parent` (the root when 0), with a WM_CLASS when `name` is given.
    Window window(const char* name, Window parent = 0) {
        if (parent == 0) parent = XDefaultRootWindow(display_);
        const Window w = XCreateSimpleWindow(display_, parent, 0, 0, 50, 50, 0, 0, 0);
        if (name != nullptr) {
            XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
            XSetClassHint(display_, w, &hint);
        }
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    void focus(Window w) {
        XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    std::optional<std::string> focusedClass() {
        const auto found = X11FocusedWindow::windowClass(display_, faults_);
        if (!found) return std::nullopt;
        return found->instance + "/" + found->name;
    }

    Display* display_;
    X11ConnectionFaults faults_;
};

TEST_F(FocusedWindowTest, TheFocusedWindowOrItsNearestAncestorWithAClass) {
    const Window terminal = window("konsole");
    focus(terminal);
    EXPECT_EQ(focusedClass(), "konsole/konsole");

    // Toolkits often focus a child of the top-level; the class is the top-level's.
    const Window inner = window(nullptr, window(nullptr, terminal));
    focus(inner);
    EXPECT_EQ(focusedClass(), "konsole/konsole");
}

TEST_F(FocusedWindowTest, NothingWithoutAFocusedWindowOrClass) {
    focus(PointerRoot);
    EXPECT_EQ(focusedClass(), std::nullopt);
    focus(window(nullptr));
    EXPECT_EQ(focusedClass(), std::nullopt);
}

TEST_F(FocusedWindowTest, TheWindowManagersActiveWindowWhenTheFocusSaysNothing) {
    const Window editor = window("gedit");
    const Window root = XDefaultRootWindow(display_);
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(display_, root, active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&editor), 1);
    focus(PointerRoot);
    EXPECT_EQ(focusedClass(), "gedit/gedit");

    // A window that went away answers nothing, and ends no process.
    XDestroyWindow(display_, editor);
    XSync(display_, False);
    EXPECT_EQ(focusedClass(), std::nullopt);
    XDeleteProperty(display_, root, active);
    XSync(display_, False);
}

}  // namespace
}  // namespace vantorel
