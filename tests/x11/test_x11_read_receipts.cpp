// Read receipts from real clients under Xvfb: a Qt window answers the ping after the keys, and
// no ping goes out where its answer would prove nothing (keys held by a grab, a client that does
// not answer pings, a window of another client inside the focused one).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_read_receipts.hpp"
#include "x11/typing_window.hpp"

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client program in a process of its own, with its standard output read line by line. Its
// standard input stays open (the probe ends at its end).
class Client {
  public:
    explicit Client(std::vector<std::string> args) {
        int fds[2], in[2];
        if (::pipe(fds) != 0 || ::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(in[0]);
        out_ = fds[0];
        in_ = in[1];
    }
    ~Client() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Waits up to `timeout` for a line that contains `text`; true when one came.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (true) {
            for (std::size_t at; (at = buffer_.find('\n')) != std::string::npos;) {
                const std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (line.find(text) != std::string::npos) return true;
            }
            const auto left =
                std::max(std::chrono::milliseconds(0),
                         std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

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

    // The mapped top-level window named `name`, waiting for it to appear.
    Window windowNamed(const std::string& name) {
        for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && found == 0; ++i) {
                XTextProperty title{};
                XWindowAttributes attributes{};
                if (XGetWMName(display, children[i], &title) != 0 && title.value != nullptr) {
                    const std::string text(reinterpret_cast<const char*>(title.value), title.nitems);
                    if (name == text && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable)
                        found = children[i];
                    XFree(title.value);
                }
            }
            if (children != nullptr) XFree(children);
            if (found != 0) return found;
        }
        return 0;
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
            if (receipts->acknowledged() >= batch) return true;
        }
        return false;
    }

    Display* display = nullptr;
    std::unique_ptr<X11ReadReceipts> receipts;
};

// The Qt window (the probe of the compositor tests, here on xcb) answers our ping, and by then it
// has read the key typed before it.
TEST_F(X11ReadReceiptsTest, AQtWindowAnswersAfterReadingTheKeys) {
    Client probe({VANTOREL_QT_PROBE});
    const Window window = windowNamed("Vantorel input probe");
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
    // copy came from the focus window, so no ping, though the probe would answer one.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_EQ(
        XGrabKeyboard(other, XDefaultRootWindow(other), False, GrabModeAsync, GrabModeSync, CurrentTime),
        GrabSuccess);
    XSync(other, False);
    EXPECT_FALSE(typeAndAsk(XK_b, 4));
    // Keys going to the grabbing client, not the focus: no ping either.
    XUngrabKeyboard(other, CurrentTime);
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
    Client xterm({"xterm", "-title", "receipts xterm", "-e", "sleep", "30"});
    const Window window = windowNamed("receipts xterm");
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(typeAndAsk(XK_a, 2));
    EXPECT_FALSE(receipts->waiting());
}

}  // namespace
}  // namespace vantorel
