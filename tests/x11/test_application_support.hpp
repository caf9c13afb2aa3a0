#pragma once

// What the tests of the running application share: private user folders, a phone the desktop
// already trusts, the real X pointer, and a free local port.

#include <X11/Xlib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "unit/keychain_folder.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/session.hpp"
#include "vantorel/x25519.hpp"

extern char** environ;

namespace vantorel::testing {

// XDG_DATA_HOME and XDG_CONFIG_HOME pointing into a fresh folder while this lives, so that the
// keychain, the settings and the autostart entry of the application under test are its own.
class UserFolders {
  public:
    UserFolders() {
        ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
    ~UserFolders() {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path dataHome() const { return root_.path() / "data"; }
    std::filesystem::path configHome() const { return root_.path() / "config"; }
    std::filesystem::path keychain() const { return dataHome() / "vantorel" / "keychain"; }
    std::filesystem::path trustedItem() const {
        return keychain() / KeychainTrustStore::applicationService / KeychainTrustStore::account;
    }
    std::filesystem::path settingsFile() const { return configHome() / "vantorel" / "vantorel.conf"; }

    // Stores `phone` as a trusted device, as an earlier pairing would have.
    void trust(const X25519PublicKey& phone, const std::string& name) const {
        KeychainTrustStore store(std::string(KeychainTrustStore::applicationService), keychain());
        const auto& raw = phone.raw();
        store.add(TrustedDevice(deriveDeviceId(raw), name, Bytes(raw.begin(), raw.end()), 1000.0));
    }

    // The onboarding window has been seen, so that it does not open over the test.
    void skipOnboarding() const { writeFile(settingsFile(), "[General]\ndidShowOnboarding=true\n"); }

  private:
    TemporaryFolder root_;
};

// An X server's pointer, read through a connection of the test's own.
class XPointer {
  public:
    struct State {
        int x = 0;
        int y = 0;
        bool leftHeld = false;
    };

    // Null: $DISPLAY.
    explicit XPointer(const char* displayName = nullptr) : display_(XOpenDisplay(displayName)) {
        if (!display_) throw std::runtime_error("no X display");
    }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;
    ~XPointer() { XCloseDisplay(display_); }

    State read() const {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask);
        return {rootX, rootY, (mask & Button1Mask) != 0};
    }

    void warp(int x, int y) const {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

    // Polls until `done` holds for the pointer (the X server applies posted input on its own time).
    bool waitFor(const std::function<bool(const State&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(read())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    Display* display_;
};

// A private Xvfb on a display number it picks itself, so that a test may stop or kill it and leave
// the suite's own alone. Killed at the end of the test if it is still there.
class PrivateXServer {
  public:
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
        if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        ::close(fds[1]);
        // The display number and a newline, once the server accepts connections.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (c == '\n' && !number.empty()) name_ = ":" + number;
    }
    ~PrivateXServer() { kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":<number>"; empty when the server did not start.
    const std::string& name() const { return name_; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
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

// $DISPLAY set to `name` while this lives, for the clients a test starts meanwhile.
class DisplayVariable {
  public:
    explicit DisplayVariable(const std::string& name) {
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~DisplayVariable() { ::setenv("DISPLAY", saved_.c_str(), 1); }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

  private:
    std::string saved_;
};

// A TCP port on the loopback that nothing listened on a moment ago.
inline std::uint16_t freeLocalPort() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin6_port);
}

}  // namespace vantorel::testing

// Xlib's macros that collide with names of Qt and of the tests.
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef None
#undef Bool
#undef Status
#undef Unsorted
#undef CursorShape
#undef Always
#undef Success
