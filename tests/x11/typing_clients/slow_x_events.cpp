// Preloaded into an Xlib client (xterm, GTK) to make it slow as a busy application is: every
// event it takes from its connection costs a random time between VANTOREL_SLOW_EVENTS_MS's two
// bounds ("20-50"), spent before the event is handled.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

namespace {

int lowMs = -1, highMs = 0;

void pauseAWhile() {
    if (lowMs < 0) {
        lowMs = 0;
        const char* range = std::getenv("VANTOREL_SLOW_EVENTS_MS");
        if (range != nullptr) {
            char* end = nullptr;
            lowMs = static_cast<int>(std::strtol(range, &end, 10));
            highMs =
                (end != nullptr && *end == '-') ? static_cast<int>(std::strtol(end + 1, nullptr, 10)) : lowMs;
            if (highMs < lowMs) highMs = lowMs;
        }
    }
    const int ms = lowMs + (highMs > lowMs ? std::rand() % (highMs - lowMs + 1) : 0);
    if (ms <= 0) return;
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

extern "C" int XNextEvent(Display* display, XEvent* event) {
    using Next = int (*)(Display*, XEvent*);
    static const auto real = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "XNextEvent"));
    const int status = real(display, event);
    pauseAWhile();
    return status;
}
