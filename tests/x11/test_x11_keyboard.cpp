// The keyboard half of the X11 poster on its own connection under Xvfb: typed into a Qt window
// that answers pings, bindings are reused without waiting out their hold, and every character
// arrives; into a client that does not answer, the hold keeps them right.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.hpp"
#include "platform/x11_keyboard.hpp"
#include "x11/typing_window.hpp"

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TypingWindow;

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::u32string ideographs(char32_t from, char32_t count) {
    std::u32string out;
    for (char32_t c = from; c < from + count; ++c) out += c;
    return out;
}

// The Qt probe of the compositor tests, on xcb: the text of every key press it prints.
class QtProbe {
  public:
    QtProbe() {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        char* argv[] = {const_cast<char*>(VANTOREL_QT_PROBE), nullptr};
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~QtProbe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(in_);
    }
    QtProbe(const QtProbe&) = delete;
    QtProbe& operator=(const QtProbe&) = delete;

    // Reads lines for up to `timeout`; true once "ready" came.
    bool ready(std::chrono::milliseconds timeout = 10s) {
        read(timeout, [this] { return ready_; });
        return ready_;
    }
    // What was typed once it holds `count` characters, or after `timeout` of nothing new.
    std::u32string waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        read(timeout, [&] { return text_.size() >= count; });
        return text_;
    }
    void clear() { text_.clear(); }

  private:
    template <typename Done>
    void read(std::chrono::milliseconds quiet, Done done) {
        while (!done()) {
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) return;
            char chunk[8192];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t at; (at = buffer_.find('\n')) != std::string::npos;) {
                line(buffer_.substr(0, at));
                buffer_.erase(0, at + 1);
            }
        }
    }
    void line(const std::string& line) {
        if (line == "ready") ready_ = true;
        if (line.rfind("key press ", 0) != 0) return;
        // key press SYM TEXT MODS CODE, TEXT in hex
        const std::size_t textAt = line.find(' ', 10) + 1;
        const std::string hex = line.substr(textAt, line.find(' ', textAt) - textAt);
        if (hex == "-") return;
        std::string utf8;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            utf8 += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        text_ += TypingWindow::decode(utf8);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    bool ready_ = false;
    std::u32string text_;
};

class X11KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(ignoreErrors);  // as the application's own handler: errors end nothing
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs the Xvfb of scripts/with-xvfb";
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        ASSERT_TRUE(XkbQueryExtension(display, &opcode, &xkbEventBase, &error, &major, &minor));
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    }
    void TearDown() override {
        if (keyboard) keyboard->releaseIdle(true, {});
        keyboard.reset();
        if (display != nullptr) XCloseDisplay(display);
    }

    void useKeyboard(std::chrono::milliseconds hold) {
        X11Keyboard::Connection connection;
        connection.display = display;
        connection.post = [this](int keycode, bool down) {
            XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
        };
        connection.sync = [this] {
            XSync(display, False);
            return true;
        };
        connection.drain = [this] {
            while (XEventsQueued(display, QueuedAfterReading) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                keyboard->handle(event, xkbEventBase);
            }
        };
        keyboard = std::make_unique<X11Keyboard>(connection, hold);
    }

    Window windowNamed(const std::string& name) {
        for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && found == 0; ++i) {
                XTextProperty title{};
                if (XGetWMName(display, children[i], &title) != 0 && title.value != nullptr) {
                    if (name == std::string(reinterpret_cast<const char*>(title.value), title.nitems))
                        found = children[i];
                    XFree(title.value);
                }
            }
            if (children != nullptr) XFree(children);
            if (found != 0) return found;
        }
        return 0;
    }

    Display* display = nullptr;
    int xkbEventBase = -1;
    StopSignal stop;
    std::unique_ptr<X11Keyboard> keyboard;
};

// 200 distinct ideographs, far more than the spare keys hold, into Qt with a hold of 10 s: the
// answers free the bindings, so the text takes nowhere near the holds it would wait for otherwise.
TEST_F(X11KeyboardTest, AnAnsweringClientFreesBindingsBeforeTheirHold) {
    QtProbe probe;
    const Window window = windowNamed("Vantorel input probe");
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(probe.ready());
    useKeyboard(10s);
    const std::u32string text = ideographs(0x4e00, 200) + U" Съешь же ещё этих мягких французских булок";
    const auto start = Clock::now();
    ASSERT_TRUE(keyboard->type(text, {}, stop));
    const auto took = Clock::now() - start;
    EXPECT_EQ(probe.waitFor(text.size()), text);
    EXPECT_LT(took, 5s) << "waited out a hold";
    EXPECT_GT(keyboard->acknowledgedBatches(), 0u);
}

// Into a client that never answers, each reuse waits out the hold, and the text arrives exact.
TEST_F(X11KeyboardTest, AClientThatDoesNotAnswerGetsTheHold) {
    TypingWindow window;
    useKeyboard(300ms);
    const std::u32string text = ideographs(0x4e00, 100);
    const auto start = Clock::now();
    ASSERT_TRUE(keyboard->type(text, {}, stop));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(window.waitFor(text.size()), text);
    EXPECT_EQ(keyboard->acknowledgedBatches(), 0u);
}

// An Xlib client that reads the mapping as Xlib does (stale from the moment it reads a change off
// the wire, however many key events wait before it) and answers pings in the order of its events,
// as GTK does: slow, with a hold far longer than the text takes, every character right.
TEST_F(X11KeyboardTest, ASlowClientThatAnswersReadsEveryCharacterRight) {
    TypingWindow window(10ms, true);
    useKeyboard(10s);
    const std::u32string text = ideographs(0x4e00, 100);
    const auto start = Clock::now();
    ASSERT_TRUE(keyboard->type(text, {}, stop));
    EXPECT_EQ(window.waitFor(text.size()), text);
    EXPECT_LT(Clock::now() - start, 8s) << "waited out a hold";
    EXPECT_GT(keyboard->acknowledgedBatches(), 0u);
}

// A stop ends the wait for a binding at once.
TEST_F(X11KeyboardTest, AStopEndsTheWait) {
    TypingWindow window;
    useKeyboard(10s);
    std::thread stopper([this] {
        std::this_thread::sleep_for(300ms);
        stop.request();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(keyboard->type(ideographs(0x4e00, 100), {}, stop));
    EXPECT_LT(Clock::now() - start, 2s);
    stopper.join();
}

}  // namespace
}  // namespace vantorel
