#include "terminal/terminal_mode.hpp"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vantorel::TerminalMode {

namespace {

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The compositor's socket: $WAYLAND_DISPLAY itself when it is a path, else inside $XDG_RUNTIME_DIR.
bool waylandDisplayConnects() {
    const std::string_view name = variable("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    std::string path(name);
    if (!name.starts_with('/')) {
        const std::string_view runtime = variable("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool platformNeedsNoDisplay() {
    const std::string_view platform = variable("QT_QPA_PLATFORM");
    return !platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland");
}

}  // namespace

bool x11DisplayOpens() {
    if (variable("DISPLAY").empty()) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

bool needed() {
    return !platformNeedsNoDisplay() && !x11DisplayOpens() && !waylandDisplayConnects();
}

}  // namespace vantorel::TerminalMode
