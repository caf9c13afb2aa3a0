#pragma once

// Other programs as X clients of a test: started in a process of their own with their standard
// output read line by line, and their windows found by name.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros collide with names in GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace vantorel::testing {

// A program in a process of its own, ended (SIGTERM) with the object. Its standard input stays
// open until then (the Qt probe ends at its end).
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> args) {
        int out[2], in[2];
        if (::pipe(out) != 0) return;
        if (::pipe(in) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Hands each whole line the program writes to `line` until it returns true (then true), or
    // until `quiet` passes without output (then false).
    bool readLines(std::chrono::milliseconds quiet, const std::function<bool(const std::string&)>& line) {
        while (true) {
            for (std::size_t at; (at = buffer_.find('\n')) != std::string::npos;) {
                const std::string text = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (line(text)) return true;
            }
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) return false;
            char chunk[8192];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits for a line that contains `text`.
    bool waitForLine(const std::string& text, std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
        return readLines(quiet, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// The mapped top-level window whose WM_NAME is `name`, waiting up to ten seconds for it; 0 for
// none.
inline Window topLevelNamed(Display* display, const std::string& name) {
    using Clock = std::chrono::steady_clock;
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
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

}  // namespace vantorel::testing
