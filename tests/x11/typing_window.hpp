#pragma once

// A small X client of our own that reads typed text as applications do: a focused window on a
// connection and thread of its own, an input context of Xlib's built-in input method, each key
// press read with Xutf8LookupString against the keyboard mapping as it is when the event is
// handled. It may handle its events slowly on purpose, as a busy application does, and may answer
// _NET_WM_PING in the order of its events, as GTK does. It also keeps every key press as a chord
// ("Ctrl+c", "Super_L"), and can carry the WM_CLASS of another program.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, KeyPress, ...) would rename names of ours and of GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel::testing {

class TypingWindow {
  public:
    using Clock = std::chrono::steady_clock;

    // `perEvent`: how long handling each event takes (any event, a mapping change too).
    // `windowClass`: the WM_CLASS instance and class name, as a terminal or an editor has them.
    explicit TypingWindow(std::chrono::milliseconds perEvent = {}, bool answersPings = false,
                          const char* windowClass = nullptr)
        : perEvent_(perEvent) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        XSetLocaleModifiers("@im=none");
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) throw std::runtime_error("no X display");
        const int screen = XDefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, XRootWindow(display_, screen), 0, 0, 400, 300, 0,
                                      XBlackPixel(display_, screen), XWhitePixel(display_, screen));
        if (windowClass != nullptr) {
            XClassHint hint{const_cast<char*>(windowClass), const_cast<char*>(windowClass)};
            XSetClassHint(display_, window_, &hint);
        }
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display_, "_NET_WM_PING", False);
        if (answersPings) XSetWMProtocols(display_, window_, &ping_, 1);
        XMapRaised(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != MapNotify);
        im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
        if (im_ != nullptr)
            ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_,
                            XNFocusWindow, window_, nullptr);
        if (ic_ == nullptr) throw std::runtime_error("no input context");
        XSetICFocus(ic_);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Xlib reads the keyboard mapping at its first lookup and only then asks to hear of
        // changes: a change between the two goes unnoticed. A running application has long done
        // its first lookup; this one does it now.
        (void)XkbKeycodeToKeysym(display_, 38, 0, 0);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }

    ~TypingWindow() {
        stopping_.store(true);
        thread_.join();
        XDestroyIC(ic_);
        XCloseIM(im_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    TypingWindow(const TypingWindow&) = delete;
    TypingWindow& operator=(const TypingWindow&) = delete;

    // Forgets what was typed so far.
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

    // What was typed once it holds `count` characters, or whatever it holds after `timeout` of
    // nothing new arriving.
    std::u32string waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        std::size_t seen = text_.size();
        while (text_.size() < count) {
            if (!changed_.wait_for(lock, timeout, [&] { return text_.size() != seen; })) break;
            seen = text_.size();
        }
        return text_;
    }

    // The key presses so far as chords: the modifiers held ("Ctrl+", "Alt+", "Shift+", "Super+")
    // and the key's unshifted keysym, once there are `count` of them or after `timeout` of
    // nothing new.
    std::vector<std::string> waitForChords(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        std::size_t seen = chords_.size();
        while (chords_.size() < count) {
            if (!changed_.wait_for(lock, timeout, [&] { return chords_.size() != seen; })) break;
            seen = chords_.size();
        }
        return chords_;
    }
    void clearChords() {
        std::lock_guard lock(mutex_);
        chords_.clear();
    }

    // When the last character arrived.
    Clock::time_point lastArrival() {
        std::lock_guard lock(mutex_);
        return last_;
    }

    static std::string encode(char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
        return out;
    }

    static std::u32string decode(const std::string& utf8) {
        std::u32string out;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            const std::size_t length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
            char32_t c = length == 1 ? b : b & (0x7fu >> length);
            for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3fu);
            out.push_back(c);
            i += length;
        }
        return out;
    }

  private:
    void run() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stopping_.load()) {
            if (XPending(display_) == 0) {
                ::poll(&fd, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (perEvent_.count() > 0) std::this_thread::sleep_for(perEvent_);
            if (XFilterEvent(&event, None)) continue;
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping_) {
                XEvent reply = event;
                reply.xclient.window = XDefaultRootWindow(display_);
                XSendEvent(display_, reply.xclient.window, False,
                           SubstructureNotifyMask | SubstructureRedirectMask, &reply);
                XFlush(display_);
                continue;
            }
            if (event.type != KeyPress) continue;
            recordChord(event.xkey);
            char buffer[64];
            KeySym sym = NoSymbol;
            Status status = 0;
            const int length = Xutf8LookupString(ic_, &event.xkey, buffer, sizeof buffer - 1, &sym, &status);
            if (status != XLookupChars && status != XLookupBoth) continue;
            std::u32string decoded = decode(std::string(buffer, static_cast<std::size_t>(length)));
            for (char32_t& c : decoded)
                if (c == U'\r') c = U'\n';  // Return types a carriage return
            std::lock_guard lock(mutex_);
            text_ += decoded;
            last_ = Clock::now();
            changed_.notify_all();
        }
    }

    void recordChord(const XKeyEvent& key) {
        std::string chord;
        if (key.state & ControlMask) chord += "Ctrl+";
        if (key.state & Mod1Mask) chord += "Alt+";
        if (key.state & ShiftMask) chord += "Shift+";
        if (key.state & Mod4Mask) chord += "Super+";
        const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(key.keycode), 0, 0);
        if ((sym & 0xff000000) == 0x01000000) {
            // A Unicode keysym (a spare key's binding): Xlib would return a name it allocated for
            // each call and never frees.
            char name[16];
            std::snprintf(name, sizeof name, "U%04lX", static_cast<unsigned long>(sym & 0xffffff));
            chord += name;
        } else {
            const char* name = XKeysymToString(sym);
            chord += name != nullptr ? name : "?";
        }
        std::lock_guard lock(mutex_);
        chords_.push_back(std::move(chord));
        changed_.notify_all();
    }

    std::chrono::milliseconds perEvent_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom protocols_ = 0;
    Atom ping_ = 0;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::u32string text_;
    std::vector<std::string> chords_;
    Clock::time_point last_;
};

}  // namespace vantorel::testing
