#include "platform/eis_sender.hpp"

#include <unistd.h>

#if VANTOREL_HAVE_LIBEI
#include <fcntl.h>
#include <libei.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_binding_pool.hpp"
#include "platform/key_planner.hpp"
#include "platform/keymap_snapshot.hpp"
#endif

namespace vantorel {

#if !VANTOREL_HAVE_LIBEI

bool EisSender::available() noexcept {
    return false;
}

std::unique_ptr<EisSender> EisSender::connect(int fd, std::string, LogLine, std::function<void()>) {
    if (fd >= 0) ::close(fd);
    return nullptr;
}

#else

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the desktop is left alone after a device is resumed before the first event.
constexpr auto kSettle = 150ms;
// Round trips sent and not yet answered before the next character waits: a few characters at
// most are ever on their way, so that a stop reaches the desktop at once.
constexpr int kInFlight = 4;
// How long an event waits for the devices to come back (after a pause of the desktop's).
constexpr auto kReadyLimit = 3s;
// How often a wait looks at the stop signal, which has no way to wake it.
constexpr auto kLook = 2ms;
// xkb keycodes are evdev codes plus 8.
constexpr int kEvdevOffset = 8;

bool isControl(char32_t c) {
    return c != U'\n' && c != U'\r' && c != U'\t' && (c < 0x20 || (c >= 0x7f && c < 0xa0));
}

struct Device {
    ei_device* device = nullptr;
    bool resumed = false;
};

class LibeiSender final : public EisSender {
  public:
    // `socket`: a second descriptor of the connection's socket, for hangUp() (libei's own
    // descriptor is an epoll set around it).
    LibeiSender(ei* context, int socket, LogLine log, std::function<void()> onClosed)
        : ei_(context), socket_(socket), log_(std::move(log)), onClosed_(std::move(onClosed)) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        reader_ = std::thread([this] { read(); });
    }

    ~LibeiSender() override {
        {
            std::lock_guard lock(mutex_);
            leaving_ = true;
        }
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        }
        reader_.join();
        if (wake_ >= 0) ::close(wake_);
        if (socket_ >= 0) ::close(socket_);
        for (Device& d : devices_) ei_device_unref(d.device);
        for (ei_seat* seat : seats_) ei_seat_unref(seat);
        ei_unref(ei_);
    }

    LibeiSender(const LibeiSender&) = delete;
    LibeiSender& operator=(const LibeiSender&) = delete;

    bool waitReady(const StopSignal& stop, std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        return waitFor(lock, stop, Clock::now() + limit,
                       [this] { return ready(EI_DEVICE_CAP_KEYBOARD) && ready(EI_DEVICE_CAP_POINTER); });
    }

    bool closed() const override {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    bool motion(double dx, double dy, const StopSignal& stop) override {
        return emit(EI_DEVICE_CAP_POINTER, stop, [&](ei_device* d) { ei_device_pointer_motion(d, dx, dy); });
    }

    bool button(std::uint32_t evdevButton, bool down, const StopSignal& stop) override {
        // A release goes out whatever the stop says: nothing may stay pressed.
        return emit(EI_DEVICE_CAP_BUTTON, down ? stop : never_,
                    [&](ei_device* d) { ei_device_button_button(d, evdevButton, down); });
    }

    bool scroll(double dx, double dy, const StopSignal& stop) override {
        return emit(EI_DEVICE_CAP_SCROLL, stop, [&](ei_device* d) { ei_device_scroll_delta(d, dx, dy); });
    }

    bool scrollStop(const StopSignal&) override {
        return emit(EI_DEVICE_CAP_SCROLL, never_, [](ei_device* d) { ei_device_scroll_stop(d, true, true); });
    }

    bool key(std::uint32_t evdevKey, bool down, const StopSignal& stop) override {
        return emit(EI_DEVICE_CAP_KEYBOARD, down ? stop : never_,
                    [&](ei_device* d) { ei_device_keyboard_key(d, evdevKey, down); });
    }

    TypingResult type(std::u32string_view text, TypingOptions options, const StopSignal& stop) override {
        TypingResult result;
        std::unique_lock lock(mutex_);
        ei_device* d = deviceFor(lock, EI_DEVICE_CAP_KEYBOARD, stop);
        if (d == nullptr || !keymap_) {
            if (!stop.requested() && !closed_)
                say(keymap_ ? "Vantorel: text not typed: the desktop's keyboard did not become ready"
                            : "Vantorel: text not typed: the desktop gave no keyboard");
            result.ok = false;
            return result;
        }
        KeyPlanner planner(*keymap_, state_);
        // No key of the desktop's keymap can be rebound from here: the pool stays empty, and
        // what the layout lacks comes back as untypable.
        KeyBindingPool pool(0s);
        const std::optional<Entry> entry = options.unicodeEntry ? entryKeys(planner) : std::nullopt;
        std::set<int> held;  // keycodes pressed by this text and not yet released
        const auto releaseHeld = [&] {
            for (int code : held) press(d, code, false);
            held.clear();
        };
        const auto send = [&](int keycode, bool down) {
            press(d, keycode, down);
            if (down) {
                held.insert(keycode);
            } else {
                held.erase(keycode);
            }
        };
        // Between characters: paced, and the end of the text once a stop is set.
        const auto between = [&] {
            if (!pace(lock, stop) || closed_ || stop.requested()) {
                releaseHeld();
                pace(lock, never_);
                result.ok = false;
                return false;
            }
            return true;
        };

        std::size_t runStart = 0;
        const auto typeRun = [&](std::size_t end) {
            if (end <= runStart) return true;
            const TypingPlan plan = planner.plan(text.substr(0, end), runStart, pool, Clock::now());
            std::size_t stroke = 0;
            for (std::size_t characterEnd : plan.characterEnds) {
                for (; stroke < characterEnd; ++stroke)
                    send(plan.strokes[stroke].keycode, plan.strokes[stroke].down);
                if (!between()) return false;
            }
            for (; stroke < plan.strokes.size(); ++stroke)
                send(plan.strokes[stroke].keycode, plan.strokes[stroke].down);
            return true;
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (isControl(c) || planner.strokeFor(c)) continue;
            if (!typeRun(i)) return result;
            runStart = i + 1;
            if (!entry) {
                ++result.leftOut;
                continue;
            }
            typeEntry(*entry, c, send);
            ++result.byEntry;
            if (!between()) return result;
        }
        if (!typeRun(text.size())) return result;
        if (!pace(lock, never_)) result.ok = false;
        return result;
    }

    void hangUp() override {
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    }

  private:
    // The keys of Unicode entry: Ctrl+Shift+U, then hex digits and a space from the layout.
    struct Entry {
        int control = 0;
        int shift = 0;
        int levelThree = 0;
        KeyPlanner::Stroke u;
        std::vector<KeyPlanner::Stroke> hex;  // 0-9, a-f
        KeyPlanner::Stroke space;
    };

    std::optional<Entry> entryKeys(const KeyPlanner& planner) const {
        Entry entry;
        for (int k = keymap_->minKeycode(); k <= keymap_->maxKeycode() && entry.control == 0; ++k) {
            const auto& key = keymap_->key(k);
            if ((key.modifiers & KeymapSnapshot::controlMask) != 0 && !key.groups.empty() &&
                key.groups[0].keysyms.at(0) == XKB_KEY_Control_L)
                entry.control = k;
        }
        entry.shift = planner.shiftKeycode();
        entry.levelThree = planner.levelThreeKeycode();
        const auto u = planner.strokeFor(U'u');
        const auto space = planner.strokeFor(U' ');
        if (entry.control == 0 || entry.shift == 0 || !u || u->mods != 0 || !space) return std::nullopt;
        entry.u = *u;
        entry.space = *space;
        for (char32_t digit : std::u32string_view(U"0123456789abcdef")) {
            const auto stroke = planner.strokeFor(digit);
            if (!stroke) return std::nullopt;
            entry.hex.push_back(*stroke);
        }
        return entry;
    }

    template <typename Send>
    static void typeEntry(const Entry& entry, char32_t c, Send&& send) {
        const auto tap = [&](const KeyPlanner::Stroke& stroke) {
            const bool shift = (stroke.mods & KeymapSnapshot::shiftMask) != 0;
            const bool three = entry.levelThree != 0 && (stroke.mods & ~KeymapSnapshot::shiftMask) != 0;
            if (shift) send(entry.shift, true);
            if (three) send(entry.levelThree, true);
            send(stroke.keycode, true);
            send(stroke.keycode, false);
            if (three) send(entry.levelThree, false);
            if (shift) send(entry.shift, false);
        };
        send(entry.control, true);
        send(entry.shift, true);
        send(entry.u.keycode, true);
        send(entry.u.keycode, false);
        send(entry.shift, false);
        send(entry.control, false);
        char digits[16];
        int n = 0;
        for (auto v = static_cast<std::uint32_t>(c); v != 0 || n == 0; v >>= 4)
            digits[n++] = static_cast<char>(v & 0xf);
        while (n > 0) tap(entry.hex[static_cast<std::size_t>(digits[--n])]);
        tap(entry.space);
    }

    // One event on the device of `capability` once it is ready, in a frame of its own, paced.
    template <typename Event>
    bool emit(ei_device_capability capability, const StopSignal& stop, Event&& event) {
        std::unique_lock lock(mutex_);
        ei_device* d = deviceFor(lock, capability, stop);
        if (d == nullptr) return false;
        event(d);
        ei_device_frame(d, ei_now(ei_));
        return pace(lock, stop);
    }

    void press(ei_device* d, int keycode, bool down) {
        ei_device_keyboard_key(d, static_cast<std::uint32_t>(keycode - kEvdevOffset), down);
        ei_device_frame(d, ei_now(ei_));
    }

    [[nodiscard]] bool ready(ei_device_capability capability) const {
        if (closed_) return false;
        for (const Device& d : devices_)
            if (d.resumed && ei_device_has_capability(d.device, capability))
                return Clock::now() >= settledAt_;
        return false;
    }

    ei_device* deviceFor(std::unique_lock<std::mutex>& lock, ei_device_capability capability,
                         const StopSignal& stop) {
        if (!waitFor(lock, stop, Clock::now() + kReadyLimit, [&] { return ready(capability); }))
            return nullptr;
        for (const Device& d : devices_)
            if (d.resumed && ei_device_has_capability(d.device, capability)) return d.device;
        return nullptr;
    }

    // Sends a round trip and waits while too many are unanswered.
    bool pace(std::unique_lock<std::mutex>& lock, const StopSignal& stop) {
        if (closed_) return false;
        struct ei_ping* ping = ei_new_ping(ei_);
        ei_ping(ping);
        ei_ping_unref(ping);
        ++unanswered_;
        return waitFor(lock, stop, Clock::now() + kReadyLimit, [this] { return unanswered_ < kInFlight; });
    }

    template <typename Condition>
    bool waitFor(std::unique_lock<std::mutex>& lock, const StopSignal& stop, Clock::time_point deadline,
                 Condition&& condition) {
        while (!condition()) {
            if (closed_ || stop.requested() || Clock::now() >= deadline) return false;
            changed_.wait_for(lock, kLook);
        }
        return true;
    }

    void read() {
        bool closing = false;
        while (!closing) {
            pollfd fds[2] = {{ei_get_fd(ei_), POLLIN, 0}, {wake_, POLLIN, 0}};
            // A settle period ends without any event: look again then.
            ::poll(fds, 2, 50);
            std::unique_lock lock(mutex_);
            if (leaving_) return;
            ei_dispatch(ei_);
            while (ei_event* event = ei_get_event(ei_)) {
                handle(event);
                ei_event_unref(event);
            }
            closing = closed_;
            lock.unlock();
            changed_.notify_all();
        }
        if (onClosed_) onClosed_();
    }

    void handle(ei_event* event) {
        switch (ei_event_get_type(event)) {
            case EI_EVENT_DISCONNECT:
                if (!closed_) say("Vantorel: the desktop ended the input connection");
                closed_ = true;
                break;
            case EI_EVENT_SEAT_ADDED: {
                ei_seat* seat = ei_event_get_seat(event);
                seats_.push_back(ei_seat_ref(seat));
                ei_seat_bind_capabilities(seat, EI_DEVICE_CAP_POINTER, EI_DEVICE_CAP_BUTTON,
                                          EI_DEVICE_CAP_SCROLL, EI_DEVICE_CAP_KEYBOARD, nullptr);
                break;
            }
            case EI_EVENT_SEAT_REMOVED: {
                ei_seat* seat = ei_event_get_seat(event);
                if (auto found = std::find(seats_.begin(), seats_.end(), seat); found != seats_.end()) {
                    ei_seat_unref(*found);
                    seats_.erase(found);
                }
                break;
            }
            case EI_EVENT_DEVICE_ADDED: {
                ei_device* device = ei_event_get_device(event);
                devices_.push_back({ei_device_ref(device), false});
                describe(device);
                if (ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD)) takeKeymap(device);
                break;
            }
            case EI_EVENT_DEVICE_REMOVED: {
                ei_device* device = ei_event_get_device(event);
                std::erase_if(devices_, [device](const Device& d) {
                    if (d.device != device) return false;
                    ei_device_unref(d.device);
                    return true;
                });
                break;
            }
            case EI_EVENT_DEVICE_RESUMED:
                for (Device& d : devices_) {
                    if (d.device != ei_event_get_device(event)) continue;
                    d.resumed = true;
                    ei_device_start_emulating(d.device, ++sequence_);
                }
                settledAt_ = Clock::now() + kSettle;
                break;
            case EI_EVENT_DEVICE_PAUSED:
                for (Device& d : devices_)
                    if (d.device == ei_event_get_device(event)) d.resumed = false;
                say(std::string("Vantorel: the desktop paused the EIS device \"") +
                    (ei_device_get_name(ei_event_get_device(event)) != nullptr
                         ? ei_device_get_name(ei_event_get_device(event))
                         : "") +
                    "\"");
                break;
            case EI_EVENT_KEYBOARD_MODIFIERS:
                // The locks and latches in effect, where the desktop tells them (the real
                // modifiers come first in the keymaps desktops send, in the X order).
                state_.mods = static_cast<std::uint8_t>((ei_event_keyboard_get_xkb_mods_depressed(event) |
                                                         ei_event_keyboard_get_xkb_mods_latched(event) |
                                                         ei_event_keyboard_get_xkb_mods_locked(event)) &
                                                        0xff);
                state_.group = static_cast<int>(ei_event_keyboard_get_xkb_group(event));
                break;
            case EI_EVENT_PONG:
                if (unanswered_ > 0) --unanswered_;
                break;
            default:
                break;
        }
    }

    // What the desktop offers, for the log: a device's name and what it can do.
    void describe(ei_device* device) const {
        std::string line = "Vantorel: EIS device \"";
        line += ei_device_get_name(device) != nullptr ? ei_device_get_name(device) : "";
        line += "\":";
        const std::pair<ei_device_capability, const char*> names[] = {
            {EI_DEVICE_CAP_POINTER, " pointer"},   {EI_DEVICE_CAP_POINTER_ABSOLUTE, " absolute"},
            {EI_DEVICE_CAP_BUTTON, " buttons"},    {EI_DEVICE_CAP_SCROLL, " scroll"},
            {EI_DEVICE_CAP_KEYBOARD, " keyboard"}, {EI_DEVICE_CAP_TOUCH, " touch"}};
        for (const auto& [capability, name] : names)
            if (ei_device_has_capability(device, capability)) line += name;
        say(line);
    }

    void takeKeymap(ei_device* device) {
        ei_keymap* keymap = ei_device_keyboard_get_keymap(device);
        std::optional<KeymapSnapshot> snapshot;
        if (keymap != nullptr && ei_keymap_get_type(keymap) == EI_KEYMAP_TYPE_XKB) {
            const std::size_t size = ei_keymap_get_size(keymap);
            void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(keymap), 0);
            if (data != MAP_FAILED) {
                std::string_view text(static_cast<const char*>(data), size);
                while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
                snapshot = KeymapSnapshot::fromXkbText(text);
                ::munmap(data, size);
            }
        }
        if (!snapshot) {
            // The desktop applies a keymap of its own choosing: the common one is the best guess.
            say("Vantorel: the desktop gave no readable keymap; typing as on a US keyboard");
            snapshot = KeymapSnapshot::fromNames("us");
        }
        keymap_ = std::move(snapshot);
    }

    void say(std::string_view line) const {
        if (log_) log_(line);
    }

    ei* const ei_;
    const int socket_;
    const LogLine log_;
    const std::function<void()> onClosed_;
    const StopSignal never_;
    int wake_ = -1;

    mutable std::mutex mutex_;  // every libei call, and all below
    std::condition_variable changed_;
    bool leaving_ = false;
    bool closed_ = false;
    std::vector<ei_seat*> seats_;
    std::vector<Device> devices_;
    std::uint32_t sequence_ = 0;
    Clock::time_point settledAt_{};
    int unanswered_ = 0;
    std::optional<KeymapSnapshot> keymap_;
    KeyboardState state_;

    std::thread reader_;  // last: it starts once all above is there
};

}  // namespace

bool EisSender::available() noexcept {
    return true;
}

std::unique_ptr<EisSender> EisSender::connect(int fd, std::string name, LogLine log,
                                              std::function<void()> onClosed) {
    if (fd < 0) return nullptr;
    ei* context = ei_new_sender(nullptr);
    if (context == nullptr) {
        ::close(fd);
        return nullptr;
    }
    const int socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ei_log_set_priority(context, EI_LOG_PRIORITY_ERROR);
    ei_configure_name(context, name.c_str());
    if (ei_setup_backend_fd(context, fd) != 0) {
        ei_unref(context);
        if (socket >= 0) ::close(socket);
        return nullptr;
    }
    return std::make_unique<LibeiSender>(context, socket, std::move(log), std::move(onClosed));
}

#endif

}  // namespace vantorel
