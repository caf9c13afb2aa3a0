// The keyboard half of the X11 poster on its own connection under Xvfb: typed into a Qt window
// that answers pings, bindings are reused without waiting out their hold, and every character
// arrives; into a client that does not answer, the hold keeps them right.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.hpp"
#include "platform/x11_io_errors.hpp"
#include "platform/x11_keyboard.hpp"
#include "x11/test_clients.hpp"
#include "x11/typing_window.hpp"

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TypingWindow;

std::u32string ideographs(char32_t from, char32_t count) {
    std::u32string out;
    for (char32_t c = from; c < from + count; ++c) out += c;
    return out;
}

// The Qt probe of the compositor tests, on xcb: the text of every key press it prints.
class QtProbe {
  public:
    // Reads lines for up to `timeout`; true once "ready" came.
    bool ready() {
        return process_.readLines(10s, [](const std::string& line) { return line == "ready"; });
    }
    // What was typed once it holds `count` characters, or after `timeout` of nothing new.
    std::u32string waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        if (text_.size() < count)
            process_.readLines(timeout, [&](const std::string& line) {
                add(line);
                return text_.size() >= count;
            });
        return text_;
    }
    void clear() { text_.clear(); }

  private:
    void add(const std::string& line) {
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

    testing::ChildProcess process_{{VANTOREL_QT_PROBE}};
    std::u32string text_;
};

class X11KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs the Xvfb of scripts/with-xvfb";
        guardX11Connection(display, faults);
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        ASSERT_TRUE(XkbQueryExtension(display, &opcode, &xkbEventBase, &error, &major, &minor));
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    }
    void TearDown() override {
        if (keyboard) keyboard->releaseIdle(true, {});
        keyboard.reset();
        if (display == nullptr) return;
        XCloseDisplay(display);
        unguardX11Connection(display, faults);
    }

    void useKeyboard(std::chrono::milliseconds hold) {
        X11Keyboard::Connection connection;
        connection.display = display;
        connection.post = [this](int keycode, bool down) {
            XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
        };
        connection.faults = &faults;
        connection.drain = [this] {
            while (XEventsQueued(display, QueuedAfterReading) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                keyboard->handle(event, xkbEventBase);
            }
        };
        keyboard = std::make_unique<X11Keyboard>(connection, hold);
    }

    Display* display = nullptr;
    X11ConnectionFaults faults;
    int xkbEventBase = -1;
    StopSignal stop;
    std::unique_ptr<X11Keyboard> keyboard;
};

// 200 distinct ideographs, far more than the spare keys hold, into Qt with a hold of 10 s: the
// answers free the bindings, so the text takes nowhere near the holds it would wait for otherwise.
TEST_F(X11KeyboardTest, AnAnsweringClientFreesBindingsBeforeTheirHold) {
    QtProbe probe;
    const Window window = testing::topLevelNamed(display, "Vantorel input probe");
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
