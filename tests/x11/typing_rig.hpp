#pragma once

// The real `vantorel` binary typing into real X clients, for the typing tests and benchmarks:
//
//   TypingRig rig;                        // private user folders, two trusted phones, a free port
//   rig.start();                          // build/app/vantorel (or $VANTOREL_BINARY), logging
//   auto phone = rig.connect(0);          // resumed and in control
//   ReceivingClient qt(ReceivingClient::Kind::qt, false, rig.folder());
//   qt.focus();
//   phone->send(ControlMessage::textInput("Привет"));
//   qt.waitFor(6);
//
// The clients are separate programs, each writing what it read to a file: a Qt window and a GTK
// window (both answer _NET_WM_PING) and an xterm running `cat` (Xt clients never answer it),
// each either fast or slow (every event taking 20-50 ms). WindowManagerGrab stands in for a
// window manager's synchronous key grab.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone/phone_client.hpp"

// After the phone's headers, whose names Xlib's macros would rename; the support header below
// takes those macros away again, so the one needed here is kept first.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x11/typing_window.hpp"

namespace vantorel::testing::typing_rig {
inline constexpr int xKeyPress = KeyPress;
}

#include "x11/test_application_support.hpp"

extern char** environ;

namespace vantorel::testing {

namespace typing_rig {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string toUtf8(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) out += TypingWindow::encode(c);
    return out;
}

// The whole characters of `utf8`: a character still being written at its end is left out.
inline std::u32string fromUtf8(std::string utf8) {
    std::size_t start = utf8.size();
    while (start > 0 && (static_cast<unsigned char>(utf8[start - 1]) & 0xc0) == 0x80) --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(utf8[start - 1]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        if (start - 1 + length > utf8.size()) utf8.resize(start - 1);
    }
    return TypingWindow::decode(utf8);
}

// `count` distinct CJK ideographs from `first` on.
inline std::u32string ideographs(std::size_t count, char32_t first = 0x4e00) {
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<char32_t>(i));
    return out;
}

// Where the typed text first differs from the sent one, for a readable failure.
inline std::string firstDifference(const std::u32string& typed, const std::u32string& sent) {
    std::size_t i = 0;
    while (i < typed.size() && i < sent.size() && typed[i] == sent[i]) ++i;
    if (i == typed.size() && i == sent.size()) return "none";
    const auto from = [&](const std::u32string& s) { return toUtf8(s.substr(std::min(i, s.size()), 12)); };
    return "at " + std::to_string(i) + " of " + std::to_string(sent.size()) + " (" +
           std::to_string(typed.size()) + " typed): typed \"" + from(typed) + "\", sent \"" + from(sent) +
           "\"";
}

// A child process with extra environment variables; killed with its process group at the end.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
          const fs::path& output = {}) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
        for (const auto& extra : extraEnvironment) {
            const auto name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
            environment.push_back(extra);
        }
        std::vector<char*> args, envs;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
        envs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string out = output.empty() ? std::string("/dev/null") : output.string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envs.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (pid_ > 0 && !status_) ::kill(pid_, number);
    }

    // The wait status once the process has ended within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (pid_ > 0 && !status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (Clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }
    bool alive() { return pid_ > 0 && !waitForExit(0ms); }

    // "running", "exit status N" or "killed by signal N (name)".
    std::string describe() {
        const auto status = waitForExit(0ms);
        if (pid_ <= 0) return "not started";
        if (!status) return "running";
        if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
        return "killed by signal " + std::to_string(WTERMSIG(*status)) + " (" + strsignal(WTERMSIG(*status)) +
               ")";
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace typing_rig

// The application under test with its own folders, runtime folder and port, and two phones it
// trusts.
class TypingRig {
  public:
    static constexpr int phones = 2;

    TypingRig() : port_(freeLocalPort()) {
        folders_.skipOnboarding();
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        for (int i = 0; i < phones; ++i) {
            keys_.push_back(X25519PrivateKey::generate());
            folders_.trust(keys_.back().publicKey(), phoneName(i));
        }
    }
    TypingRig(const TypingRig&) = delete;
    TypingRig& operator=(const TypingRig&) = delete;

    static std::filesystem::path binary() {
        if (const char* given = std::getenv("VANTOREL_BINARY")) return given;
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" /
               "vantorel";
    }
    static std::string phoneName(int which) { return "Test Phone " + std::to_string(which + 1); }

    // A folder for the clients' files, removed with the rig.
    const std::filesystem::path& folder() const { return work_.path(); }
    std::filesystem::path runtime() const { return work_.path() / "runtime"; }
    std::filesystem::path logFile() const { return work_.path() / "vantorel.log"; }
    std::string log() const { return typing_rig::readFile(logFile()); }
    std::string logTail(std::size_t bytes = 3000) const {
        const auto all = log();
        return all.size() > bytes ? "…" + all.substr(all.size() - bytes) : all;
    }

    bool start() {
        app_ = std::make_unique<typing_rig::Child>(std::vector<std::string>{binary().string()}, environment(),
                                                   logFile());
        return app_->pid() > 0;
    }
    typing_rig::Child& app() { return *app_; }
    // Ends it as a session's end would, if it still runs.
    void stop() {
        if (!app_) return;
        app_->signal(SIGTERM);
        app_->waitForExit(std::chrono::seconds(10));
    }
    bool alive() { return app_ && app_->alive(); }
    std::string describe() { return app_ ? app_->describe() : "not started"; }

    // Phone `which` resumed and in control, taking over from another phone that holds it.
    std::unique_ptr<PhoneClient> connect(int which) {
        using namespace std::chrono_literals;
        const auto deadline = typing_rig::Clock::now() + 15s;
        while (typing_rig::Clock::now() < deadline && alive()) {
            auto phone = std::make_unique<PhoneClient>();
            try {
                phone->connect("127.0.0.1", port_, 1s);
            } catch (const PhoneClientError&) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            try {
                if (phone->resume(keys_[static_cast<std::size_t>(which)], phoneName(which)) !=
                    PhoneClient::HandshakeResult::confirmed)
                    return nullptr;
                auto first = phone->receive();
                if (first.is<MacMessage::Busy>()) {
                    phone->send(ControlMessage::takeover());
                    first = phone->receive();
                }
                return first.is<MacMessage::Connected>() ? std::move(phone) : nullptr;
            } catch (const PhoneClientError&) {
                return nullptr;  // the application went away meanwhile
            }
        }
        return nullptr;
    }

    // `vantorel OPTION` against the running instance: its exit status.
    int command(const std::string& option) {
        typing_rig::Child run({binary().string(), option}, environment(), folder() / "command.log");
        const auto status = run.waitForExit(std::chrono::seconds(20));
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

  private:
    std::vector<std::string> environment() const {
        return {"XDG_DATA_HOME=" + folders_.dataHome().string(),
                "XDG_CONFIG_HOME=" + folders_.configHome().string(),
                "XDG_RUNTIME_DIR=" + runtime().string(),
                "VANTOREL_TEST_PORT=" + std::to_string(port_),
                "VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json",
                "LANG=C.UTF-8",
                "LANGUAGE=",
                "LC_ALL="};
    }

    UserFolders folders_;
    TemporaryFolder work_;
    std::uint16_t port_;
    std::vector<X25519PrivateKey> keys_;
    std::unique_ptr<typing_rig::Child> app_;
};

// Where the client programs are; set by the build.
#ifndef VANTOREL_QT_TYPING_CLIENT
#error "VANTOREL_QT_TYPING_CLIENT, VANTOREL_GTK_TYPING_CLIENT and VANTOREL_SLOW_X_EVENTS come from the build"
#endif

// A receiving client in a process of its own: what it read is in its file.
class ReceivingClient {
  public:
    enum class Kind { gtk, qt, xterm };

    ReceivingClient(Kind kind, bool slow, const std::filesystem::path& folder) : kind_(kind), slow_(slow) {
        static int serial = 0;
        name_ = std::string(kind == Kind::gtk  ? "GTK"
                            : kind == Kind::qt ? "Qt"
                                               : "xterm") +
                (slow ? " slow" : " fast");
        out_ = folder / ("client-" + std::to_string(++serial) + ".txt");
        const std::string out = out_.string();
        std::vector<std::string> environment = {"LANG=C.UTF-8",
                                                "LC_ALL=C.UTF-8",
                                                "GDK_BACKEND=x11",
                                                "QT_QPA_PLATFORM=xcb",
                                                "GTK_IM_MODULE=gtk-im-context-simple",
                                                "QT_IM_MODULE=",
                                                "XMODIFIERS=@im=none",
                                                "NO_AT_BRIDGE=1"};
        if (slow && kind != Kind::qt) {
            environment.push_back(std::string("LD_PRELOAD=") + VANTOREL_SLOW_X_EVENTS);
            environment.push_back("VANTOREL_SLOW_EVENTS_MS=20-50");
        }
        std::vector<std::string> argv;
        switch (kind) {
            case Kind::qt:
                argv = {VANTOREL_QT_TYPING_CLIENT, out};
                if (slow) argv.insert(argv.end(), {"20", "50"});
                break;
            case Kind::gtk:
                argv = {"/usr/bin/python3", VANTOREL_GTK_TYPING_CLIENT,
                        out};  // Debian's, which python3-gi serves
                break;
            case Kind::xterm:
                // cat reads the terminal raw, so every typed byte reaches the file as typed.
                argv = {"xterm",
                        "-u8",
                        "-geometry",
                        "60x10+0+0",
                        "-title",
                        "xterm typing client",
                        "-e",
                        "/bin/sh",
                        "-c",
                        "stty raw -echo && printf '%s\\n' \"$WINDOWID\" >\"$0.ready.part\" && "
                        "mv \"$0.ready.part\" \"$0.ready\" && exec cat >\"$0\"",
                        out};
                break;
        }
        child_ = std::make_unique<typing_rig::Child>(argv, environment,
                                                     folder / (out_.filename().string() + ".log"));
    }

    const std::string& name() const { return name_; }
    Kind kind() const { return kind_; }
    bool slow() const { return slow_; }
    bool answersPings() const { return kind_ != Kind::xterm; }
    bool alive() { return child_->alive(); }
    std::string describe() { return child_->describe(); }
    std::string log() const { return typing_rig::readFile(out_.string() + ".log"); }

    // Its window, once it is mapped and ready to read.
    bool ready(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = typing_rig::Clock::now() + timeout;
        const std::filesystem::path ready = out_.string() + ".ready";
        while (typing_rig::Clock::now() < deadline && child_->alive()) {
            if (std::filesystem::exists(ready)) {
                window_ = std::stoul(typing_rig::readFile(ready));
                return window_ != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Gives it the keyboard focus, as a click or the window manager would.
    void focus(Display* display) const {
        XSetInputFocus(display, window_, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }

    std::u32string text() const {
        std::u32string typed = typing_rig::fromUtf8(typing_rig::readFile(out_));
        for (char32_t& c : typed)
            if (c == U'\r') c = U'\n';  // Return types a carriage return into the terminal
        return typed;
    }

    // What it read once it holds `count` characters, or once nothing new arrived for `idle`.
    std::u32string waitFor(std::size_t count,
                           std::chrono::milliseconds idle = std::chrono::seconds(10)) const {
        auto typed = text();
        auto changed = typing_rig::Clock::now();
        while (typed.size() < count && typing_rig::Clock::now() - changed < idle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto now = text();
            if (now.size() != typed.size()) changed = typing_rig::Clock::now();
            typed = std::move(now);
        }
        return typed;
    }

  private:
    Kind kind_;
    bool slow_;
    std::string name_;
    std::filesystem::path out_;
    unsigned long window_ = 0;
    std::unique_ptr<typing_rig::Child> child_;
};

// A window manager's passive synchronous grab of one key on the root window: each press of it
// freezes the keyboard until, a moment later, the grab's owner replays the event to the focus
// (XAllowEvents ReplayKeyboard), as window managers do for keys they may or may not want. Keys
// posted meanwhile wait, frozen, in the X server.
class WindowManagerGrab {
  public:
    // `keysym` grabbed with any modifiers; each freeze lasts 0 to `maxFreeze`.
    explicit WindowManagerGrab(KeySym keysym, std::chrono::milliseconds maxFreeze, unsigned seed)
        : display_(XOpenDisplay(nullptr)), random_(seed), maxFreeze_(maxFreeze) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
        const KeyCode key = XKeysymToKeycode(display_, keysym);
        if (key == 0) throw std::runtime_error("no key to grab");
        XGrabKey(display_, key, AnyModifier, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeSync);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    WindowManagerGrab(const WindowManagerGrab&) = delete;
    WindowManagerGrab& operator=(const WindowManagerGrab&) = delete;
    ~WindowManagerGrab() {
        stopping_.store(true);
        thread_.join();
        XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
        XCloseDisplay(display_);
    }

    std::size_t freezes() const { return freezes_.load(); }

  private:
    void run() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stopping_.load()) {
            if (XPending(display_) == 0) {
                ::poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != typing_rig::xKeyPress) continue;
            ++freezes_;
            std::uniform_int_distribution<int> pick(0, static_cast<int>(maxFreeze_.count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(random_)));
            XAllowEvents(display_, ReplayKeyboard, event.xkey.time);
            XFlush(display_);
        }
    }

    Display* display_;
    std::mt19937 random_;
    std::chrono::milliseconds maxFreeze_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> freezes_{0};
};

// The X server's keyboard: its mapping and whether any key is down.
class XKeyboard {
  public:
    XKeyboard() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
    }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;
    ~XKeyboard() { XCloseDisplay(display_); }

    Display* display() const { return display_; }

    std::vector<KeySym> mapping() const {
        int minKeycode = 0, maxKeycode = 0, per = 0;
        XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode),
                                           maxKeycode - minKeycode + 1, &per);
        std::vector<KeySym> copy(syms, syms + (maxKeycode - minKeycode + 1) * per);
        XFree(syms);
        return copy;
    }

    // The keycodes held down, and the pointer buttons as "button N".
    std::string held() const {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::string out;
        for (int i = 0; i < 256; ++i)
            if (keys[i / 8] & (1 << (i % 8))) out += "keycode " + std::to_string(i) + " ";
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask);
        for (int b = 1; b <= 5; ++b)
            if (mask & (Button1Mask << (b - 1))) out += "button " + std::to_string(b) + " ";
        return out;
    }

    // Sets back every keycode whose keysyms differ from `mapping` (as mapping() read it before).
    void restore(const std::vector<KeySym>& mapping) const {
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
        const auto now = this->mapping();
        const std::size_t keys = static_cast<std::size_t>(maxKeycode - minKeycode + 1);
        if (now.size() != mapping.size() || mapping.size() % keys != 0) return;
        const std::size_t per = mapping.size() / keys;
        for (std::size_t k = 0; k < keys; ++k) {
            if (std::equal(mapping.begin() + k * per, mapping.begin() + (k + 1) * per, now.begin() + k * per))
                continue;
            XChangeKeyboardMapping(display_, minKeycode + static_cast<int>(k), static_cast<int>(per),
                                   const_cast<KeySym*>(mapping.data() + k * per), 1);
        }
        XSync(display_, False);
    }

    void warp(int x, int y) const {
        XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

}  // namespace vantorel::testing
