#include "platform/x11_read_receipts.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>

namespace vantorel {

namespace {

// A window tree larger than this is not searched: no ping then.
constexpr int kMaxWindows = 64;
// Pings whose answer has not come are forgotten beyond this many, or after this long.
constexpr std::size_t kMaxPending = 16;
constexpr std::chrono::seconds kAnswerWait{10};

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
}

X11ReadReceipts::~X11ReadReceipts() {
    stopWatching();
    listen(false);
}

// Events are asked for only while they are needed: an idle connection that never reads would
// have the server keep every key typed and every window change on the desktop for it.
void X11ReadReceipts::stopWatching() {
    if (watching_) XSelectInput(display_, watched_, NoEventMask);
    watching_ = false;
}

void X11ReadReceipts::listen(bool on) {
    if (on == listening_) return;
    XSelectInput(display_, root_, on ? StructureNotifyMask | SubstructureNotifyMask : NoEventMask);
    listening_ = on;
}

void X11ReadReceipts::forgetUnanswered() {
    const auto tooOld = std::chrono::steady_clock::now() - kAnswerWait;
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.sentAt < tooOld; });
    while (pending_.size() > kMaxPending) pending_.erase(pending_.begin());
    if (pending_.empty()) listen(false);
}

std::vector<std::uint64_t> X11ReadReceipts::takeAcknowledged() {
    forgetUnanswered();
    return std::exchange(acknowledged_, {});
}

void X11ReadReceipts::beginKeys() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == PointerRoot || focus == None) focus = 0;
    stopWatching();
    if (focus != focus_) {
        watched_ = 0;
        topLevel_.reset();
        // Key events stop at the first window on their way up where any client selected them, so
        // a selection of ours on a window that no one else selects them on would keep them from
        // the client that does, further up. Only where the window's own client takes them.
        XWindowAttributes attributes{};
        constexpr long keys = KeyPressMask | KeyReleaseMask;
        if (focus != 0 && XGetWindowAttributes(display_, focus, &attributes) != 0 &&
            (attributes.all_event_masks & keys) == keys)
            watched_ = focus;
    }
    if (watched_ != 0) {
        XSelectInput(display_, watched_, KeyPressMask | KeyReleaseMask);
        watching_ = true;
    }
    focus_ = focus;
    expected_.clear();
    matched_ = 0;
    firstSerial_ = NextRequest(display_);
}

void X11ReadReceipts::expectKey(unsigned keycode, bool down) {
    expected_.push_back({keycode, down});
}

bool X11ReadReceipts::handle(const XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
        const XKeyEvent& key = event.xkey;
        if (key.window != watched_ || !watching_) return false;
        // Only copies of the batch under way: those the server made while carrying out its keys.
        if (key.serial >= firstSerial_ && matched_ < expected_.size() &&
            expected_[matched_].keycode == key.keycode &&
            expected_[matched_].down == (event.type == KeyPress))
            ++matched_;
        return true;
    }
    if (event.type == ClientMessage) {
        const XClientMessageEvent& message = event.xclient;
        if (message.window != root_ || message.message_type != protocols_ || message.format != 32 ||
            static_cast<unsigned long>(message.data.l[0]) != ping_)
            return false;
        const auto found = pending_.find(static_cast<std::uint32_t>(message.data.l[1]));
        if (found == pending_.end()) return false;
        const unsigned long target = found->second.target;
        const auto end = std::next(found);  // stays valid while those before it go
        for (auto it = pending_.begin(); it != end;) {
            if (it->second.target == target) {
                acknowledged_.push_back(it->second.batch);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        if (pending_.empty()) listen(false);
        return true;
    }
    return false;
}

bool X11ReadReceipts::askFor(std::uint64_t batch) {
    const bool copied = watching_ && !expected_.empty() && matched_ == expected_.size();
    stopWatching();
    if (!copied) return false;
    if (!topLevel_) topLevel_.emplace(focus_, topLevelOf(focus_));
    const Window target = topLevel_->second;
    if (target == 0 || clientBits(display_, target) != clientBits(display_, focus_)) return false;
    if (!ownedByOneClient(target, clientBits(display_, target)) || inputMethodRuns()) return false;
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
    return true;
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
