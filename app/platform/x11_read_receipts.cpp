#include "platform/x11_read_receipts.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XI.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>

namespace vantorel {

namespace {

// A window tree larger than this is not searched: no ping then.
constexpr int kMaxWindows = 64;
// Pings whose answer has not come are given up beyond this many, or once their window's client
// answered nothing for this long (a slow client answers some ping every batch it catches up on;
// a hung one none).
constexpr std::size_t kMaxPending = 256;
constexpr std::chrono::seconds kAnswerWait{10};
// Keys a window manager's grab holds frozen reach the window a moment later; copies that have not
// come after this long went elsewhere.
constexpr std::chrono::seconds kCopyWait{1};

// The bits of an XID that name the client that made it.
unsigned long clientBits(Display* display, unsigned long xid) {
    return xid & ~reinterpret_cast<_XPrivDisplay>(display)->private4;  // the resource mask
}

std::vector<Window> childrenOf(Display* display, Window window, Window* parent) {
    Window rootReturn = 0, parentReturn = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &rootReturn, &parentReturn, &children, &count) == 0) {
        if (parent != nullptr) *parent = 0;
        return out;
    }
    out.assign(children, children + count);
    if (children != nullptr) XFree(children);
    if (parent != nullptr) *parent = parentReturn;
    return out;
}

}  // namespace

X11ReadReceipts::X11ReadReceipts(Display* display)
    : display_(display),
      // Timestamps of our own, far from the server times that window managers ping with.
      stamp_(0x40000000u + static_cast<std::uint32_t>(
                               std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffff)) {
    root_ = XDefaultRootWindow(display_);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    inputMethods_ = XInternAtom(display_, "XIM_SERVERS", False);
    int event = 0, error = 0, major = 2, minor = 0;
    if (XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) == 0 ||
        XIQueryVersion(display_, &major, &minor) != Success)
        xiOpcode_ = -1;
}

X11ReadReceipts::~X11ReadReceipts() {
    stopWatching();
    listen(false);
}

// Events are asked for only while they are needed: an idle connection that never reads would
// have the server keep every key typed and every window change on the desktop for it.
void X11ReadReceipts::stopWatching() {
    if (watching_) select(watched_, false);
    watching_ = false;
}

void X11ReadReceipts::select(unsigned long window, bool on) {
    if (!xi2_) {
        XSelectInput(display_, window, on ? KeyPressMask | KeyReleaseMask : NoEventMask);
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, on ? static_cast<int>(sizeof bits) : 0, bits};
    XISelectEvents(display_, window, &mask, 1);
}

void X11ReadReceipts::listen(bool on) {
    if (on == listening_) return;
    XSelectInput(display_, root_, on ? StructureNotifyMask | SubstructureNotifyMask : NoEventMask);
    listening_ = on;
}

void X11ReadReceipts::forgetUnanswered() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(copying_, [&](const Copying& batch) {
        return batch.batch != 0 && batch.matched < batch.keys.size() && batch.since < now - kCopyWait;
    });
    const auto tooOld = now - kAnswerWait;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.heardOf < tooOld || pending_.size() > kMaxPending) {
            unanswered_.push_back(it->second.batch);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (pending_.empty()) listen(false);
}

std::vector<std::uint64_t> X11ReadReceipts::takeAcknowledged() {
    forgetUnanswered();
    return std::exchange(acknowledged_, {});
}

std::vector<std::uint64_t> X11ReadReceipts::takeUnanswered() {
    forgetUnanswered();
    return std::exchange(unanswered_, {});
}

void X11ReadReceipts::beginKeys() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == PointerRoot || focus == None) focus = 0;
    if (focus != focus_) {
        if (watching_) {
            stopWatching();
            XSync(display_, False);  // its error, should the window have gone, comes now
        }
        copying_.clear();  // copies of their keys to another window are not looked for
        watched_ = 0;
        topLevel_.reset();
        // Key events go no higher than the focus window, and at each window on their way to it
        // the server delivers them in one form only: to the clients that selected XInput 2 events
        // there, else XInput 1, else core. A selection of ours on the focus window thus keeps
        // them from no one as long as it is in the form its clients chose: core where they take
        // core keys; XInput 2 (GTK's) where no one takes core or XInput 1 events, as XInput 2
        // clients then take them in this form or no one does.
        XWindowAttributes attributes{};
        constexpr long keys = KeyPressMask | KeyReleaseMask;
        if (focus != 0 && XGetWindowAttributes(display_, focus, &attributes) != 0) {
            if ((attributes.all_event_masks & keys) == keys) {
                watched_ = focus;
                xi2_ = false;
            } else if ((attributes.all_event_masks & keys) == 0 && xiOpcode_ >= 0 &&
                       !takesXInput1Events(focus)) {
                watched_ = focus;
                xi2_ = true;
            }
        }
    }
    if (watched_ != 0 && !watching_) {
        select(watched_, true);
        watching_ = true;
    }
    focus_ = focus;
    copying_.push_back({});
    copying_.back().firstSerial = NextRequest(display_);
    copying_.back().since = std::chrono::steady_clock::now();
}

void X11ReadReceipts::expectKey(unsigned keycode, bool down) {
    copying_.back().keys.push_back({keycode, down});
}

void X11ReadReceipts::copied(unsigned long window, unsigned long serial, unsigned keycode, bool down) {
    if (window != watched_ || !watching_) return;
    // The next key of a batch not copied in full, made once the server carried out its keys. The
    // server delivers keys in the order we posted them, so the copy of a later batch's key shows
    // that the earlier batches' keys still missing went elsewhere (a grab took them).
    for (auto it = copying_.begin(); it != copying_.end(); ++it) {
        Copying& batch = *it;
        if (batch.matched == batch.keys.size() || serial < batch.firstSerial) continue;
        const Expected& next = batch.keys[batch.matched];
        if (next.keycode != keycode || next.down != down) continue;
        ++batch.matched;
        copying_.erase(
            std::remove_if(copying_.begin(), it,
                           [](const Copying& earlier) { return earlier.matched < earlier.keys.size(); }),
            it);
        return;
    }
}

bool X11ReadReceipts::handle(const XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
        const XKeyEvent& key = event.xkey;
        if (xi2_ || key.window != watched_) return false;
        copied(key.window, key.serial, key.keycode, event.type == KeyPress);
        return true;
    }
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
        XGenericEventCookie cookie = event.xcookie;
        if (cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease) return false;
        if (XGetEventData(display_, &cookie) == 0) return false;
        const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
        const bool ours = xi2_ && key->event == watched_;
        if (ours)
            copied(key->event, key->serial, static_cast<unsigned>(key->detail), cookie.evtype == XI_KeyPress);
        XFreeEventData(display_, &cookie);
        return ours;
    }
    if (event.type == ClientMessage) {
        const XClientMessageEvent& message = event.xclient;
        if (message.window != root_ || message.message_type != protocols_ || message.format != 32 ||
            static_cast<unsigned long>(message.data.l[0]) != ping_)
            return false;
        const auto found = pending_.find(static_cast<std::uint32_t>(message.data.l[1]));
        if (found == pending_.end()) return false;
        const unsigned long target = found->second.target;
        const std::uint32_t answered = found->first;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.target != target) {
                ++it;
            } else if (it->first <= answered) {
                acknowledged_.push_back(it->second.batch);
                it = pending_.erase(it);
            } else {
                it->second.heardOf = now;  // the client is alive: its later answers will come
                ++it;
            }
        }
        if (pending_.empty()) listen(false);
        return true;
    }
    return false;
}

bool X11ReadReceipts::askFor(std::uint64_t batch) {
    if (copying_.empty()) return false;
    Copying& copying = copying_.back();
    bool pingable = watching_ && !copying.keys.empty();
    if (pingable) {
        if (!topLevel_) topLevel_.emplace(focus_, topLevelOf(focus_));
        const Window target = topLevel_->second;
        pingable = target != 0 && clientBits(display_, target) == clientBits(display_, focus_) &&
                   ownedByOneClient(target, clientBits(display_, target)) && !inputMethodRuns();
        copying.target = target;
        copying.batch = batch;
    }
    const bool now = pingable && copying.matched == copying.keys.size();
    if (now) ping(copying.batch, copying.target);
    if (!pingable || now) copying_.pop_back();
    if (copying_.empty()) stopWatching();
    return now;
}

std::vector<std::uint64_t> X11ReadReceipts::askForCopied() {
    std::vector<std::uint64_t> asked;
    const auto tooOld = std::chrono::steady_clock::now() - kCopyWait;
    while (!copying_.empty()) {
        Copying& front = copying_.front();
        if (front.batch == 0) {
            // typed but not asked for (stopped): nothing to ask
        } else if (front.matched == front.keys.size()) {
            // The window may have gone since: the request fails at once, under the grab, then.
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, front.target, &attributes) != 0) {
                asked.push_back(front.batch);
                ping(front.batch, front.target);  // may drop other batches, never this one
            }
        } else if (front.since >= tooOld) {
            break;
        }
        copying_.pop_front();  // copied and asked for, or its keys went elsewhere
    }
    return asked;
}

bool X11ReadReceipts::copiedSinceAsked() const {
    return std::any_of(copying_.begin(), copying_.end(), [](const Copying& batch) {
        return batch.batch != 0 && batch.matched == batch.keys.size();
    });
}

void X11ReadReceipts::ping(std::uint64_t batch, unsigned long target) {
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = target;
    ping.xclient.message_type = protocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(ping_);
    ping.xclient.data.l[1] = static_cast<long>(++stamp_);
    ping.xclient.data.l[2] = static_cast<long>(target);
    listen(true);
    XSendEvent(display_, target, False, NoEventMask, &ping);
    pending_[stamp_] = {batch, target, std::chrono::steady_clock::now()};
    forgetUnanswered();
}

// The window at or above `window` that lists _NET_WM_PING among its protocols; 0 for none.
unsigned long X11ReadReceipts::topLevelOf(unsigned long window) {
    for (int depth = 0; window != 0 && window != root_ && depth < kMaxWindows; ++depth) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display_, window, &protocols, &count) != 0) {
            const bool pings = std::find(protocols, protocols + count, ping_) != protocols + count;
            XFree(protocols);
            return pings ? window : 0;
        }
        Window parent = 0;
        (void)childrenOf(display_, window, &parent);
        window = parent;
    }
    return 0;
}

// True when every window under `topLevel` belongs to the client `owner`.
bool X11ReadReceipts::ownedByOneClient(unsigned long topLevel, unsigned long owner) {
    std::vector<Window> todo{topLevel};
    for (int seen = 0; !todo.empty(); ++seen) {
        if (seen >= kMaxWindows) return false;
        const Window window = todo.back();
        todo.pop_back();
        for (Window child : childrenOf(display_, window, nullptr)) {
            if (clientBits(display_, child) != owner) return false;
            todo.push_back(child);
        }
    }
    return true;
}

bool X11ReadReceipts::takesXInput1Events(unsigned long window) {
    int ours = 0, all = 0;
    XEventClass* ourClasses = nullptr;
    XEventClass* allClasses = nullptr;
    if (XGetSelectedExtensionEvents(display_, window, &ours, &ourClasses, &all, &allClasses) != Success)
        return true;
    if (ourClasses != nullptr) XFree(ourClasses);
    if (allClasses != nullptr) XFree(allClasses);
    return all > 0;
}

bool X11ReadReceipts::inputMethodRuns() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, inputMethods_, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    bool runs = false;
    if (data != nullptr && format == 32) {
        const auto* servers = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !runs; ++i)
            runs = XGetSelectionOwner(display_, servers[i]) != None;
    }
    if (data != nullptr) XFree(data);
    return runs;
}

}  // namespace vantorel
