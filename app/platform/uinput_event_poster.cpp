#include "platform/uinput_event_poster.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace vantorel {

namespace {

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

void addKey(std::vector<input_event>& out, const LinuxKeyCodes::KeyChange& change) {
    out.push_back(record(EV_KEY, change.code, change.down ? 1 : 0));
    // One change per frame, so that the order of presses survives.
    out.push_back(record(EV_SYN, SYN_REPORT, 0));
}

// Whole units of `accumulated` toward zero, held to the 32-bit range; the fraction stays behind
// (and everything when the amount was out of range, so that it does not come back later).
std::int32_t takeWhole(double& accumulated) {
    const double whole = std::trunc(accumulated);
    constexpr double limit = std::numeric_limits<std::int32_t>::max();
    if (!(std::abs(whole) <= limit)) {
        accumulated = 0;
        return whole > 0 ? std::numeric_limits<std::int32_t>::max()
                         : -std::numeric_limits<std::int32_t>::max();
    }
    accumulated -= whole;
    return static_cast<std::int32_t>(whole);
}

// The movement of a move event: its position when that is the requested movement (the pointer
// is reported at the origin with no displays), else the rounded deltas.
double movementOf(double position, std::int64_t delta) {
    if (std::isfinite(position) && std::abs(position - static_cast<double>(delta)) <= 0.5) return position;
    return static_cast<double>(delta);
}

// The uinput device: created with every key, button and axis the poster uses, destroyed with
// the writer.
class UinputDevice final : public InputEventWriter {
  public:
    explicit UinputDevice(int fd) : fd_(fd) {}
    ~UinputDevice() override {
        ioctl(fd_, UI_DEV_DESTROY);
        close(fd_);
    }
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    bool write(std::span<const input_event> events) override {
        const auto* data = reinterpret_cast<const char*>(events.data());
        std::size_t left = events.size_bytes();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
};

}  // namespace

bool UinputEventPoster::deviceWritable(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::unique_ptr<InputEventWriter> UinputEventPoster::createDevice(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_REL) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (LinuxKeyCodes::Code key : LinuxKeyCodes::allKeys()) ok = ok && ioctl(fd, UI_SET_KEYBIT, key) == 0;
    for (int axis : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
        ok = ok && ioctl(fd, UI_SET_RELBIT, axis) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.version = 1;
    std::strncpy(setup.name, deviceName, UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<UinputDevice>(fd);
}

UinputEventPoster::UinputEventPoster(std::unique_ptr<InputEventWriter> writer, LogLine log)
    : writer_(std::move(writer)), log_(std::move(log)) {}

UinputEventPoster::~UinputEventPoster() {
    releaseAll();
}

EventPoint UinputEventPoster::pointerLocation() {
    return {};
}

std::vector<DisplayRect> UinputEventPoster::displayBounds() {
    return {};
}

bool UinputEventPoster::send(std::vector<input_event>& events) {
    if (events.empty()) return true;
    return writer_ != nullptr && writer_->write(events);
}

bool UinputEventPoster::postMouse(const MouseEvent& event) {
    std::vector<input_event> out;
    switch (event.type) {
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::otherMouseDragged: {
            // A move with a held button is a drag by itself.
            moveX_ += movementOf(event.position.x, event.deltaX);
            moveY_ += movementOf(event.position.y, event.deltaY);
            const std::int32_t dx = takeWhole(moveX_);
            const std::int32_t dy = takeWhole(moveY_);
            if (dx != 0) out.push_back(record(EV_REL, REL_X, dx));
            if (dy != 0) out.push_back(record(EV_REL, REL_Y, dy));
            if (!out.empty()) out.push_back(record(EV_SYN, SYN_REPORT, 0));
            return send(out);
        }
        case EventType::leftMouseDown:
        case EventType::rightMouseDown:
        case EventType::otherMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseUp:
        case EventType::otherMouseUp:
            break;
        default:
            return false;
    }
    const LinuxKeyCodes::Code button = LinuxKeyCodes::forMouseButton(event.button);
    if (button == 0) return false;
    const bool down = event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
                      event.type == EventType::otherMouseDown;
    if (down) {
        buttons_.insert(button);
    } else {
        buttons_.erase(button);
    }
    addKey(out, {button, down});
    return send(out);
}

bool UinputEventPoster::postScroll(const ScrollEvent& event) {
    // High-resolution units of one event, and the classic notches they complete.
    static constexpr std::int64_t maxUnits = maxNotchesPerEvent * hiResPerNotch;
    const auto units = [](std::int32_t pixels) {
        return std::clamp(std::int64_t{pixels} * hiResPerNotch / pixelsPerNotch, -maxUnits, maxUnits);
    };
    const auto notches = [](std::int64_t& accumulated, std::int64_t add) {
        accumulated += add;
        const std::int64_t n = accumulated / hiResPerNotch;
        accumulated -= n * hiResPerNotch;
        return static_cast<std::int32_t>(n);
    };
    // Positive wheel1 scrolls up, as REL_WHEEL does; positive wheel2 scrolls left, REL_HWHEEL right.
    const std::int64_t vertical = units(event.wheel1);
    const std::int64_t horizontal = -units(event.wheel2);
    std::vector<input_event> out;
    if (vertical != 0) {
        if (const std::int32_t n = notches(wheel_, vertical); n != 0)
            out.push_back(record(EV_REL, REL_WHEEL, n));
        out.push_back(record(EV_REL, REL_WHEEL_HI_RES, static_cast<std::int32_t>(vertical)));
    }
    if (horizontal != 0) {
        if (const std::int32_t n = notches(hwheel_, horizontal); n != 0)
            out.push_back(record(EV_REL, REL_HWHEEL, n));
        out.push_back(record(EV_REL, REL_HWHEEL_HI_RES, static_cast<std::int32_t>(horizontal)));
    }
    if (!out.empty()) out.push_back(record(EV_SYN, SYN_REPORT, 0));
    return send(out);
}

bool UinputEventPoster::postKey(const KeyEvent& event) {
    if (!event.text.empty()) return event.keyDown ? typeText(event.text) : true;
    const auto changes = keyboard_.changesFor(event);
    if (!changes) return false;
    std::vector<input_event> out;
    for (const LinuxKeyCodes::KeyChange& change : *changes) addKey(out, change);
    return send(out);
}

bool UinputEventPoster::typeText(const std::u16string& text) {
    std::vector<input_event> out;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (stopSignal().requested()) break;  // what is built goes out; the rest stays out
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        }
        if (c == U'\n' && i >= 1 && text[i - 1] == u'\r') continue;  // CR LF is one line break
        const auto key = LinuxKeyCodes::usLayoutKey(c);
        if (!key) {
            ++skipped;
            continue;
        }
        if (key->shift) addKey(out, keyboard_.change(KEY_LEFTSHIFT, true));
        addKey(out, keyboard_.change(key->code, true));
        addKey(out, keyboard_.change(key->code, false));
        if (key->shift) addKey(out, keyboard_.change(KEY_LEFTSHIFT, false));
    }
    if (skipped > 0 && log_) {
        log_("Vantorel: skipped " + std::to_string(skipped) + (skipped == 1 ? " character" : " characters") +
             " the US keyboard layout cannot type");
    }
    return send(out);
}

bool UinputEventPoster::postMediaKey(const MediaKeyEvent& event) {
    const LinuxKeyCodes::Code code = LinuxKeyCodes::forMediaKeyType(event.keyType);
    if (code == 0) return false;
    std::vector<input_event> out;
    addKey(out, keyboard_.change(code, event.keyDown));
    return send(out);
}

void UinputEventPoster::openOverview() {
    std::vector<input_event> out;
    addKey(out, keyboard_.change(KEY_LEFTMETA, true));
    addKey(out, keyboard_.change(KEY_LEFTMETA, false));
    send(out);
}

void UinputEventPoster::flush() {}  // every post is written at once

void UinputEventPoster::releaseAll() {
    std::vector<input_event> out;
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) addKey(out, {*it, false});
    buttons_.clear();
    for (const LinuxKeyCodes::KeyChange& change : keyboard_.releaseAll()) addKey(out, change);
    send(out);
}

}  // namespace vantorel
