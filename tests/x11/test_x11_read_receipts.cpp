// Read receipts from real clients under Xvfb: a Qt window answers the ping after the keys, and
// no ping goes out where its answer would prove nothing (keys held by a grab, a client that does
// not answer pings, a window of another client inside the focused one).

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11_read_receipts.hpp"
#include "x11/test_clients.hpp"
#include "x11/typing_window.hpp"

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

class X11ReadReceiptsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(ignoreErrors);  // as the application's own handler: errors end nothing
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs the Xvfb of scripts/with-xvfb";
        receipts = std::make_unique<X11ReadReceipts>(display);
    }
    void TearDown() override {
        receipts.reset();
        if (display != nullptr) XCloseDisplay(display);
    }

    void drain() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            receipts->handle(event);
        }
    }

    // Types `sym` as the poster types a batch, under a server grab; whether a ping went out.
    bool typeAndAsk(KeySym sym, std::uint64_t batch) {
        const auto keycode = XKeysymToKeycode(display, sym);
        XGrabServer(display);
        receipts->beginKeys();
        for (bool down : {true, false}) {
            receipts->expectKey(keycode, down);
            XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
        }
        XSync(display, False);
        drain();
        const bool asked = receipts->askFor(batch);
        XUngrabServer(display);
        XFlush(display);
        return asked;
    }

    // Waits for the answer to `batch`.
    bool answered(std::uint64_t batch, std::chrono::milliseconds timeout = 5s) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(1ms)) {
            drain();
            for (std::uint64_t b : receipts->takeAcknowledged()) answers.insert(b);
            if (answers.contains(batch)) return true;
        }
        return false;
    }

    Display* display = nullptr;
    std::unique_ptr<X11ReadReceipts> receipts;
    std::set<std::uint64_t> answers;
};

// The Qt window (the probe of the compositor tests, here on xcb) answers our ping, and by then it
// has read the key typed before it.
TEST_F(X11ReadReceiptsTest, AQtWindowAnswersAfterReadingTheKeys) {
    testing::ChildProcess probe({VANTOREL_QT_PROBE});
    const Window window = testing::topLevelNamed(display, "Vantorel input probe");
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(probe.waitForLine("ready"));
    for (std::uint64_t batch = 1; batch <= 3; ++batch) {
        ASSERT_TRUE(typeAndAsk(XK_a, batch)) << "batch " << batch;
        ASSERT_TRUE(answered(batch)) << "batch " << batch;
        // Qt has read the key (it translates keys as it reads them; the widget may get it after).
        EXPECT_TRUE(probe.waitForLine("key release 0x61", 2s)) << "batch " << batch;
    }

    // Keys another client's grab holds frozen (as a window manager's synchronous grab does): no
    // copy came from the focus window, so no ping yet, though the probe would answer one; once
    // the grab lets them go to the focus window, they are asked for.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_EQ(
        XGrabKeyboard(other, XDefaultRootWindow(other), False, GrabModeAsync, GrabModeSync, CurrentTime),
        GrabSuccess);
    XSync(other, False);
    EXPECT_FALSE(typeAndAsk(XK_b, 4));
    XGrabServer(display);
    drain();
    EXPECT_EQ(receipts->askForCopied(), std::vector<std::uint64_t>{}) << "asked while frozen";
    XUngrabServer(display);
    XSync(display, False);
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    std::this_thread::sleep_for(100ms);
    XSync(display, False);
    XGrabServer(display);
    drain();
    EXPECT_EQ(receipts->askForCopied(), std::vector<std::uint64_t>{4});
    XUngrabServer(display);
    XFlush(display);
    EXPECT_TRUE(answered(4));
    EXPECT_TRUE(probe.waitForLine("key release 0x62", 2s));
    // Keys going to the grabbing client, not the focus: no ping either.
    ASSERT_EQ(
        XGrabKeyboard(other, XDefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(other, False);
    EXPECT_FALSE(typeAndAsk(XK_c, 5));
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);

    // A window of another client inside the focused one could be handed the keys: no ping.
    const Window embedded = XCreateSimpleWindow(other, window, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(other, embedded);
    XSync(other, False);
    EXPECT_FALSE(typeAndAsk(XK_d, 6));
    XDestroyWindow(other, embedded);
    XSync(other, False);
    XCloseDisplay(other);

    // As before once nothing stands between.
    EXPECT_TRUE(typeAndAsk(XK_e, 7));
    EXPECT_TRUE(answered(7));
}

// Clients that do not list _NET_WM_PING are never pinged: an Xlib window of ours, and xterm.
TEST_F(X11ReadReceiptsTest, ClientsThatDoNotAnswerAreNotPinged) {
    {
        testing::TypingWindow window;
        EXPECT_FALSE(typeAndAsk(XK_a, 1));
    }
    testing::ChildProcess xterm({"xterm", "-title", "receipts xterm", "-e", "sleep", "30"});
    const Window window = testing::topLevelNamed(display, "receipts xterm");
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(typeAndAsk(XK_a, 2));
    EXPECT_FALSE(receipts->waiting());
}

}  // namespace
}  // namespace vantorel
