// What posting input costs on X, under a private Xvfb (run through scripts/with-xvfb).
//
//   pointer moves  X11EventPoster, and the injector over it, / raw XTest calls with the same
//                  flush per move (each side ends with a round trip, so the server has handled
//                  every event it was sent)
//   typing         text outside the keyboard layout, from the command to the last key event a
//                  focused test window receives / the same number of layout characters
//   typing rates   characters per second of whole messages (Latin with accents, the Cyrillic
//                  pangram, 100 distinct CJK ideographs) / an English text the layout types,
//                  with the default key binding hold

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inject/event_injector.hpp"
#include "platform/x11_event_poster.hpp"
#include "report.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/input_translator.hpp"

// Last: Xlib's macros (KeyPress, ...) would rename the project's own types.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace vantorel::bench {
namespace {

constexpr int kMoves = 10000;
constexpr int kRounds = 5;
constexpr int kTypingRuns = 30;

// Twenty characters that no key of the US layout types, and twenty that keys do.
constexpr const char* kForeignText = "éèàçüößñøåæ€£¥©®±µ¶§";
constexpr const char* kLayoutText = "thequickbrownfox1234";

// The pointer's whereabouts for move i: a walk that stays well inside the screen.
int walkX(int i) { return 100 + i % 500; }
int walkY(int i) { return 100 + (i / 500) % 300; }

// Round trip to the server: everything sent before has been handled.
void syncWith(Display* display) { XSync(display, False); }

double posterAbsoluteMoves(X11EventPoster& poster, int count, int offset) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        MouseEvent move;
        move.type = EventType::mouseMoved;
        move.position = {static_cast<double>(walkX(offset + i)), static_cast<double>(walkY(offset + i))};
        poster.postMouse(move);
        poster.flush();
    }
    poster.pointerLocation();  // a round trip on the poster's own connection
    return microsecondsSince(start);
}

double rawAbsoluteMoves(Display* display, int count, int offset) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        XTestFakeMotionEvent(display, XDefaultScreen(display), walkX(offset + i), walkY(offset + i), CurrentTime);
        XFlush(display);
    }
    syncWith(display);
    return microsecondsSince(start);
}

double injectorRelativeMoves(EventInjector& injector, X11EventPoster& poster, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) injector.perform(InputCommand::move(i % 2 ? -1 : 1, i % 2 ? -1 : 1));
    poster.pointerLocation();
    return microsecondsSince(start);
}

double rawRelativeMoves(Display* display, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        XTestFakeRelativeMotionEvent(display, i % 2 ? -1 : 1, i % 2 ? -1 : 1, CurrentTime);
        XFlush(display);
    }
    syncWith(display);
    return microsecondsSince(start);
}

// The round trips a relative move costs the injector: where the pointer is, and the displays.
template <class Call>
double perCall(Display* display, int count, Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) call(display);
    return microsecondsSince(start) / count;
}

double queryPointer(Display* display) {
    return perCall(display, 2000, [](Display* d) {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, XDefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    });
}

double getMonitors(Display* display) {
    return perCall(display, 2000, [](Display* d) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, XDefaultRootWindow(d), True, &count);
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    });
}

double bareSync(Display* display) {
    return perCall(display, 2000, [](Display* d) { XSync(d, False); });
}

// A focused window on its own connection and thread that notes when each key event arrives and
// which keysym it carried.
class KeyWindow {
  public:
    KeyWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
        const int screen = XDefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, XRootWindow(display_, screen), 0, 0, 300, 100, 0,
                                      XBlackPixel(display_, screen), XWhitePixel(display_, screen));
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }

    ~KeyWindow() {
        stopping_.store(true);
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    void expect(std::size_t characters) {
        std::lock_guard lock(mutex_);
        expected_ = characters;
        keysyms_.clear();
        releases_ = 0;
    }

    // Waits until every expected character's key went up; the arrival time of that last event.
    std::optional<Clock::time_point> waitForLast(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, timeout, [this] { return releases_ >= expected_; })) return std::nullopt;
        return last_;
    }

    std::vector<KeySym> typed() {
        std::lock_guard lock(mutex_);
        return keysyms_;
    }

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
            const auto now = Clock::now();
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            KeySym sym = NoSymbol;
            char text[16];
            XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
            if (IsModifierKey(sym)) continue;
            std::lock_guard lock(mutex_);
            if (event.type == KeyPress) {
                keysyms_.push_back(sym);
            } else {
                ++releases_;
                last_ = now;
                if (releases_ >= expected_) done_.notify_all();
            }
        }
    }

    Display* display_;
    Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t expected_ = 0;
    std::size_t releases_ = 0;
    Clock::time_point last_;
    std::vector<KeySym> keysyms_;
};

// The keysym X reports for a character: Latin-1 keysyms are the code point, the euro sign has a
// keysym of its own, the rest are 0x01000000 + code point.
bool keysymMatches(KeySym sym, char32_t c) {
    if (sym == c && c < 0x100) return true;
    if (c == U'€' && sym == 0x20ac) return true;
    return sym == (0x01000000u | c);
}

std::u32string codePoints(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? b : b & (0x7f >> length);
        for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

struct Typing {
    Samples latency;
    int wrong = 0;  // runs whose window did not see exactly the text
};

// One run on a fresh poster, so that every foreign character needs a new key binding.
void typeOnce(KeyWindow& window, const std::string& text, Typing& result) {
    const std::u32string expected = codePoints(text);
    const auto commands = InputTranslator::translate(ControlMessage::textInput(text));
    auto poster = std::make_shared<X11EventPoster>();
    EventInjector injector(poster);
    poster->pointerLocation();  // connected before the clock starts
    window.expect(expected.size());
    const auto start = Clock::now();
    for (const InputCommand& command : commands) injector.perform(command);
    const auto last = window.waitForLast(std::chrono::seconds(2));
    const auto typed = window.typed();
    bool right = last.has_value() && typed.size() == expected.size();
    for (std::size_t i = 0; right && i < typed.size(); ++i) right = keysymMatches(typed[i], expected[i]);
    if (!right) ++result.wrong;
    if (last) result.latency.add(std::chrono::duration<double, std::micro>(*last - start).count());
    // The next run starts after this poster has taken its bindings back.
}

// Characters per second of one message typed on a fresh poster, from the command to the last key
// release in the window; 0 when the window did not see exactly the text.
double typingRate(KeyWindow& window, const std::string& text) {
    const std::u32string expected = codePoints(text);
    const auto commands = InputTranslator::translate(ControlMessage::textInput(text));
    auto poster = std::make_shared<X11EventPoster>();
    EventInjector injector(poster);
    poster->pointerLocation();
    window.expect(expected.size());
    const auto start = Clock::now();
    for (const InputCommand& command : commands) injector.perform(command);
    const auto last = window.waitForLast(std::chrono::seconds(30));
    const auto typed = window.typed();
    bool right = last.has_value() && typed.size() == expected.size();
    for (std::size_t i = 0; right && i < typed.size(); ++i) right = keysymMatches(typed[i], expected[i]);
    if (!right) return 0;
    return static_cast<double>(expected.size()) / std::chrono::duration<double>(*last - start).count();
}

// The fastest of `runs` messages.
double bestRate(KeyWindow& window, const std::string& text, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        best = std::max(best, typingRate(window, text));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return best;
}

std::string ideographs(int count) {
    std::string out;
    for (char32_t c = 0x4e00; c < 0x4e00 + static_cast<char32_t>(count); ++c) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

}  // namespace
}  // namespace vantorel::bench

int main() {
    using namespace vantorel;
    using namespace vantorel::bench;
    try {
        Display* raw = XOpenDisplay(nullptr);
        if (raw == nullptr) throw std::runtime_error("no X display (run under scripts/with-xvfb)");
        auto poster = std::make_shared<X11EventPoster>();
        EventInjector injector(poster);
        poster->pointerLocation();

        printSection("pointer moves: " + std::to_string(kMoves) + " through the poster, one flush each");
        double posterTime = 0;
        double rawTime = 0;
        double injectorTime = 0;
        double rawRelativeTime = 0;
        // Warm-up, then rounds that alternate the sides.
        posterAbsoluteMoves(*poster, 500, 0);
        rawAbsoluteMoves(raw, 500, 0);
        for (int round = 0; round < kRounds; ++round) {
            const int n = kMoves / kRounds;
            posterTime += posterAbsoluteMoves(*poster, n, round * n);
            rawTime += rawAbsoluteMoves(raw, n, round * n);
            injectorTime += injectorRelativeMoves(injector, *poster, n);
            rawRelativeTime += rawRelativeMoves(raw, n);
        }
        printFigure("move through X11EventPoster", posterTime / kMoves, "us", "XTestFakeMotion", rawTime / kMoves,
                    Target::ratioAtMost(1.2));
        printFigure("move command through injector", injectorTime / kMoves, "us", "XTestFakeRelative",
                    rawRelativeTime / kMoves, Target::ratioAtMost(1.2));
        std::printf("%-30s XQueryPointer %.1f us, XRRGetMonitors %.1f us, bare XSync %.1f us each\n",
                    "  round trips of a move", queryPointer(raw), getMonitors(raw), bareSync(raw));

        printSection("typing: 20 characters, command to the last key event in a focused window");
        KeyWindow window;
        Typing foreign;
        Typing layout;
        Typing warmUp;
        for (int run = 0; run < kTypingRuns + 2; ++run) {
            Typing& f = run < 2 ? warmUp : foreign;
            Typing& l = run < 2 ? warmUp : layout;
            typeOnce(window, kForeignText, f);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            typeOnce(window, kLayoutText, l);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        printFigure("foreign text p50", foreign.latency.p50() / 1000, "ms", "layout text", layout.latency.p50() / 1000,
                    Target::below(20));
        printFigure("foreign text p99", foreign.latency.p99() / 1000, "ms", "layout text", layout.latency.p99() / 1000,
                    Target::below(20));
        std::printf("%-30s foreign %d of %d runs wrong, layout %d of %d\n", "  text as the window saw it",
                    foreign.wrong, kTypingRuns, layout.wrong, kTypingRuns);
        writeSamples("typing_foreign", foreign.latency);
        writeSamples("typing_layout", layout.latency);

        printSection("typing rates: one message, command to the last key event (0: typed wrong)");
        const double layoutRate = bestRate(window, "The quick brown fox jumps over the lazy dog, 1234567890 times.", 5);
        const double latinRate =
            bestRate(window, "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich; façade, señor.", 5);
        const double cyrillicRate = bestRate(window, "Съешь же ещё этих мягких французских булок, да выпей чаю.", 5);
        const double cjkRate = bestRate(window, ideographs(100), 1);
        printFigure("Latin with accents", latinRate, "/s", "layout text", layoutRate, Target::none());
        printFigure("Cyrillic pangram", cyrillicRate, "/s", "layout text", layoutRate, Target::atLeast(200));
        printFigure("100 distinct CJK", cjkRate, "/s", "layout text", layoutRate, Target::none());
        XCloseDisplay(raw);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_injection: %s\n", error.what());
        return 1;
    }
    return 0;
}
