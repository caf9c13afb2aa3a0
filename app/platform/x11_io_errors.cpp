#include "platform/x11_io_errors.hpp"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace vantorel {

namespace {

std::mutex gMutex;
std::map<Display*, std::atomic<bool>*> gGuarded;
XIOErrorHandler gPrevious = nullptr;

// True (and the flag set) when `display` is guarded.
bool markLost(Display* display) {
    std::lock_guard lock(gMutex);
    const auto found = gGuarded.find(display);
    if (found == gGuarded.end()) return false;
    found->second->store(true);
    return true;
}

int onIOError(Display* display) {
    if (markLost(display)) return 0;  // Xlib goes on to the display's exit handler, which returns
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(gMutex);
        previous = gPrevious;
    }
    return previous != nullptr ? previous(display) : 0;
}

void onIOErrorExit(Display* display, void*) { markLost(display); }

}  // namespace

void guardX11Connection(Display* display, std::atomic<bool>& lost) {
    std::lock_guard lock(gMutex);
    gGuarded[display] = &lost;
    if (const XIOErrorHandler previous = XSetIOErrorHandler(onIOError); previous != onIOError) gPrevious = previous;
    XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);
}

void unguardX11Connection(Display* display, std::atomic<bool>& lost) {
    std::lock_guard lock(gMutex);
    // Another connection may have been opened at the same address meanwhile.
    if (const auto found = gGuarded.find(display); found != gGuarded.end() && found->second == &lost)
        gGuarded.erase(found);
}

}  // namespace vantorel
