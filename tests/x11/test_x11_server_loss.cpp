// An X server of its own, killed while the poster types into it: no call ends the process, though
// a process-wide I/O error handler that ends it (as Qt's does) is installed first.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/x11_event_poster.hpp"
#include "platform/x11_permission.hpp"
// Last: it brings Xlib, whose macros collide with names in GoogleTest.
#include "x11/test_application_support.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

[[noreturn]] int endsTheProcess(Display*) {
    std::_Exit(41);
}

TEST(X11ServerLoss, TypingIntoAServerThatIsKilledEndsNothing) {
    testing::PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    XSetIOErrorHandler(endsTheProcess);
    X11EventPoster poster(server.name());
    const KeyEvent text{EventType::keyDown, 0, true, 0, u"Жук 東京 ünd"};
    EXPECT_TRUE(x11InputPermitted(server.name()));
    X11InputAccessWatch watch(server.name(), 100ms);
    EXPECT_TRUE(watch.permitted());

    // Killed while text flows from another thread, the poster's only caller.
    std::atomic<int> typed{0};
    std::thread typing([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (poster.postKey(text)) {
                ++typed;
            } else if (typed.load() > 0) {
                break;  // the server is gone
            }
            poster.flush();
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(poster.postKey(text));
            poster.flush();
            poster.pointerLocation();
            poster.displayBounds();
            poster.releaseAll();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (typed.load() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(typed.load(), 5) << "no text reached the server";
    server.kill();
    typing.join();
    EXPECT_FALSE(x11InputPermitted(server.name()));
    const auto noticed = std::chrono::steady_clock::now() + 3s;
    while (watch.permitted() && std::chrono::steady_clock::now() < noticed) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(watch.permitted()) << "the watch did not notice the server's end";
}

// A server that stalls holds up the watch's thread only: asking it is answered at once, with the
// answer from before the stall, and the watch sees the server's end once it goes on and goes away.
TEST(X11ServerLoss, TheAccessWatchAnswersAtOnceWhileTheServerStalls) {
    testing::PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    X11InputAccessWatch watch(server.name(), 100ms);
    ASSERT_TRUE(watch.permitted());
    server.signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    bool allTrue = true;
    for (int i = 0; i < 20; ++i) {
        allTrue = watch.permitted() && allTrue;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(allTrue);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    server.signal(SIGCONT);
    server.kill();
    const auto noticed = std::chrono::steady_clock::now() + 3s;
    while (watch.permitted() && std::chrono::steady_clock::now() < noticed) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(watch.permitted());
}

}  // namespace
}  // namespace vantorel
