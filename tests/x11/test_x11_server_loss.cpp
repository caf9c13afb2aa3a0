// An X server of its own, killed while the poster types into it: no call ends the process, though
// a process-wide I/O error handler that ends it (as Qt's does) is installed first.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/x11_event_poster.hpp"
#include "platform/x11_permission.hpp"

#include <X11/Xlib.h>

extern char** environ;

namespace vantorel {
namespace {

using namespace std::chrono_literals;

[[noreturn]] int endsTheProcess(Display*) { std::_Exit(41); }

// A private Xvfb on a display it picks itself.
class PrivateServer {
  public:
    PrivateServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
        if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        ::close(fds[1]);
        // The display number and a newline, once the server accepts connections.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (c == '\n' && !number.empty()) name_ = ":" + number;
    }
    ~PrivateServer() { kill(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::string& name() const { return name_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11ServerLoss, TypingIntoAServerThatIsKilledEndsNothing) {
    PrivateServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    XSetIOErrorHandler(endsTheProcess);
    X11EventPoster poster(server.name());
    const KeyEvent text{EventType::keyDown, 0, true, 0, u"Жук 東京 ünd"};
    EXPECT_TRUE(x11InputPermitted(server.name()));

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
}

}  // namespace
}  // namespace vantorel
