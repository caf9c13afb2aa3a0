#include "platform/x11_io_errors.hpp"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace vantorel {

namespace {

// The guarded displays. Only the table's own lock is taken, briefly, and never around an Xlib
// call. Never destroyed: a handler may still run on another thread while the process ends.
struct Table {
    std::mutex mutex;
    std::map<Display*, X11ConnectionFaults*> guarded;
};
Table& table() {
    static Table* const instance = new Table;
    return *instance;
}
XErrorHandler gPreviousError = nullptr;
XIOErrorHandler gPreviousIOError = nullptr;
std::once_flag gInstalled;

// True, and `note` done to its faults, when `display` is guarded.
template <typename Note>
bool noteGuarded(Display* display, Note note) {
    std::lock_guard lock(table().mutex);
    const auto found = table().guarded.find(display);
    if (found == table().guarded.end()) return false;
    note(*found->second);
    return true;
}

bool markLost(Display* display) {
    return noteGuarded(display, [](X11ConnectionFaults& faults) { faults.lost.store(true); });
}

int onError(Display* display, XErrorEvent* event) {
    if (noteGuarded(display, [](X11ConnectionFaults& faults) { faults.errors.fetch_add(1); })) return 0;
    return gPreviousError != nullptr ? gPreviousError(display, event) : 0;
}

int onIOError(Display* display) {
    if (markLost(display)) return 0;  // Xlib goes on to the display's exit handler, which returns
    return gPreviousIOError != nullptr ? gPreviousIOError(display) : 0;
}

void onIOErrorExit(Display* display, void*) {
    markLost(display);
}

}  // namespace

void installX11ErrorHandlers() {
    std::call_once(gInstalled, [] {
        // Xlib hands back its default handlers when none was set: they stay behind ours.
        gPreviousError = XSetErrorHandler(onError);
        gPreviousIOError = XSetIOErrorHandler(onIOError);
    });
}

void guardX11Connection(Display* display, X11ConnectionFaults& faults) {
    installX11ErrorHandlers();
    {
        std::lock_guard lock(table().mutex);
        table().guarded[display] = &faults;
    }
    XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);  // this display's lock only
}

void unguardX11Connection(Display* display, X11ConnectionFaults& faults) {
    std::lock_guard lock(table().mutex);
    // Another connection may have been opened at the same address meanwhile.
    auto& guarded = table().guarded;
    if (const auto found = guarded.find(display); found != guarded.end() && found->second == &faults)
        guarded.erase(found);
}

}  // namespace vantorel
