#include "inject/event_injector.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/key_map.hpp"

namespace vantorel {

namespace {

struct ButtonEvents {
    std::uint32_t number;
    EventType down;
    EventType up;
    EventType drag;
};

constexpr ButtonEvents eventsOf(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return {0, EventType::leftMouseDown, EventType::leftMouseUp, EventType::leftMouseDragged};
        case MouseButton::right:
            return {1, EventType::rightMouseDown, EventType::rightMouseUp, EventType::rightMouseDragged};
        case MouseButton::middle:
            break;
    }
    return {2, EventType::otherMouseDown, EventType::otherMouseUp, EventType::otherMouseDragged};
}

// The event flag of each modifier member, and of the modifier's own key.
constexpr std::pair<ModifierFlags, std::uint64_t> kEventFlags[] = {
    {ModifierFlags::command, EventFlags::command},      {ModifierFlags::option, EventFlags::option},
    {ModifierFlags::control, EventFlags::control},      {ModifierFlags::shift, EventFlags::shift},
    {ModifierFlags::function, EventFlags::secondaryFn},
};

std::uint64_t eventFlagsOf(ModifierFlags flags) {
    std::uint64_t result = 0;
    for (const auto& [member, flag] : kEventFlags)
        if (flags.contains(member)) result |= flag;
    return result;
}

std::uint64_t eventFlagOfModifierKey(KeyMap::KeyCode code) {
    switch (code) {
        case KeyMap::controlKeyCode:
            return EventFlags::control;
        case KeyMap::optionKeyCode:
            return EventFlags::option;
        case KeyMap::shiftKeyCode:
            return EventFlags::shift;
        case KeyMap::commandKeyCode:
            return EventFlags::command;
        case KeyMap::functionKeyCode:
            return EventFlags::secondaryFn;
        default:
            return 0;
    }
}

// Rounded to the nearest integer with halves away from zero, held inside T's range; NaN gives 0.
template <class T>
T roundedTo(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // T's minimum is a power of two, so both limits are exact doubles; `above` is max + 1.
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double above = -lowest;
    if (r < lowest) return std::numeric_limits<T>::min();
    if (r >= above) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

std::int32_t mediaKeyType(MediaAction action) {
    switch (action) {
        case MediaAction::playPause:
            return 16;
        case MediaAction::next:
            return 17;
        case MediaAction::previous:
            return 18;
        case MediaAction::volumeUp:
            return 0;
        case MediaAction::volumeDown:
            return 1;
        case MediaAction::mute:
            return 7;
    }
    return 16;
}

std::optional<std::u16string> utf16(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

EventInjector::EventInjector(std::shared_ptr<EventPoster> poster)
    : EventInjector(std::move(poster), Shortcuts{}) {}

EventInjector::EventInjector(std::shared_ptr<EventPoster> poster, Shortcuts shortcuts)
    : poster_(std::move(poster)), shortcuts_(std::move(shortcuts)) {}

void EventInjector::perform(const InputCommand& command) {
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, InputCommand::Move>) {
                move(c);
            } else if constexpr (std::is_same_v<T, InputCommand::Click>) {
                click(c);
            } else if constexpr (std::is_same_v<T, InputCommand::Down>) {
                down(c.button);
            } else if constexpr (std::is_same_v<T, InputCommand::Up>) {
                up(c.button);
            } else if constexpr (std::is_same_v<T, InputCommand::Scroll>) {
                scroll(c);
            } else if constexpr (std::is_same_v<T, InputCommand::Key>) {
                key(c.stroke);
            } else if constexpr (std::is_same_v<T, InputCommand::Text>) {
                text(c);
            } else if constexpr (std::is_same_v<T, InputCommand::Media>) {
                media(c.action);
            } else if constexpr (std::is_same_v<T, InputCommand::MissionControl>) {
                poster_->openOverview();
            } else {
                static_assert(std::is_same_v<T, InputCommand::AppSwitch>);
                appSwitch();
            }
        },
        command.value);
    poster_->flush();
}

void EventInjector::releaseAll() {
    if (!held_.empty()) {
        const EventPoint position = poster_->pointerLocation();
        for (MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle})
            if (held_.contains(button)) postButton(button, false, position, 1);
        held_.clear();
    }
    poster_->releaseAll();
    poster_->flush();
}

// The union of every display, or nothing when there are none.
std::optional<DisplayRect> EventInjector::desktopBounds() {
    std::optional<DisplayRect> bounds;
    for (const DisplayRect& d : poster_->displayBounds()) {
        if (!bounds) {
            bounds = d;
            continue;
        }
        const double minX = std::min(bounds->x, d.x);
        const double minY = std::min(bounds->y, d.y);
        const double maxX = std::max(bounds->x + bounds->width, d.x + d.width);
        const double maxY = std::max(bounds->y + bounds->height, d.y + d.height);
        bounds = DisplayRect{minX, minY, maxX - minX, maxY - minY};
    }
    return bounds;
}

void EventInjector::move(const InputCommand::Move& move) {
    const EventPoint current = poster_->pointerLocation();
    EventPoint target{current.x + move.dx, current.y + move.dy};
    if (!std::isfinite(target.x) || !std::isfinite(target.y)) return;  // no such place to move to
    if (const auto bounds = desktopBounds(); bounds && bounds->width > 0 && bounds->height > 0) {
        // The last whole pixel of the desktop is maximum − 1.
        target.x = std::min(std::max(target.x, bounds->x), bounds->x + bounds->width - 1);
        target.y = std::min(std::max(target.y, bounds->y), bounds->y + bounds->height - 1);
    }
    MouseEvent event{EventType::mouseMoved, target, 0, 0, 0, 0};
    for (MouseButton button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
        if (held_.contains(button)) {
            event.type = eventsOf(button).drag;
            event.button = eventsOf(button).number;
            break;
        }
    }
    // The requested movement, not the clamped one.
    event.deltaX = roundedTo<std::int64_t>(move.dx);
    event.deltaY = roundedTo<std::int64_t>(move.dy);
    poster_->postMouse(event);
}

void EventInjector::postButton(MouseButton button, bool down, EventPoint position, std::int64_t clickState) {
    const ButtonEvents events = eventsOf(button);
    poster_->postMouse(MouseEvent{down ? events.down : events.up, position, events.number, clickState, 0, 0});
}

void EventInjector::click(const InputCommand::Click& click) {
    const EventPoint position = poster_->pointerLocation();
    if (held_.erase(click.button) > 0) postButton(click.button, false, position, 1);
    const std::int64_t n = std::clamp<std::int64_t>(click.count, 1, 3);
    for (std::int64_t i = 1; i <= n; ++i) {
        postButton(click.button, true, position, i);
        postButton(click.button, false, position, i);
    }
}

void EventInjector::down(MouseButton button) {
    held_.insert(button);
    postButton(button, true, poster_->pointerLocation(), 1);
}

void EventInjector::up(MouseButton button) {
    // An up for a button that is not held is posted all the same: it may be held by a press
    // this injector never saw.
    held_.erase(button);
    postButton(button, false, poster_->pointerLocation(), 1);
}

void EventInjector::scroll(const InputCommand::Scroll& scroll) {
    poster_->postScroll(ScrollEvent{roundedTo<std::int32_t>(scroll.dy), roundedTo<std::int32_t>(scroll.dx)});
}

void EventInjector::key(const KeyStroke& stroke) {
    if (!shortcuts_.commandKey || shortcuts_.commandKey() == CommandKey::super) {
        press(stroke);
        return;
    }
    auto focus = ShortcutTable::Focus::application;
    if (ShortcutTable::dependsOnFocus(stroke)) {
        const std::optional<WindowClass> focused = poster_->focusedWindowClass();
        if (focused &&
            (ShortcutTable::isTerminal(focused->instance) || ShortcutTable::isTerminal(focused->name)))
            focus = ShortcutTable::Focus::terminal;
    }
    const ShortcutTable::Result result = ShortcutTable::translate(stroke, shortcuts_.desktop, focus);
    if (result.kind == ShortcutTable::Result::Kind::overview) {
        poster_->openOverview();
        return;
    }
    for (const KeyStroke& each : result.keys()) press(each);
}

void EventInjector::press(const KeyStroke& stroke) {
    const std::vector<KeyMap::KeyCode> modifiers = KeyMap::modifierKeyCodes(stroke.flags);

    // Press the modifiers one by one, each change carrying what is held so far.
    std::uint64_t pressed = 0;
    for (KeyMap::KeyCode code : modifiers) {
        pressed |= eventFlagOfModifierKey(code);
        poster_->postKey(KeyEvent{EventType::flagsChanged, code, true, pressed, {}});
    }

    std::uint64_t keyFlags = eventFlagsOf(stroke.flags);
    if (KeyMap::isFunctionKey(stroke.keyCode)) keyFlags |= EventFlags::secondaryFn;
    if (KeyMap::isArrowKey(stroke.keyCode)) keyFlags |= EventFlags::numericPad;
    poster_->postKey(KeyEvent{EventType::keyDown, stroke.keyCode, true, keyFlags, {}});
    poster_->postKey(KeyEvent{EventType::keyUp, stroke.keyCode, false, keyFlags, {}});

    // Release them in reverse, each change carrying what is still held.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        pressed &= ~eventFlagOfModifierKey(*it);
        poster_->postKey(KeyEvent{EventType::flagsChanged, *it, false, pressed, {}});
    }
}

void EventInjector::text(const InputCommand::Text& text) {
    // Once a piece fails the rest would arrive with a hole in it, so it is dropped.
    for (const std::string& piece : text.pieces) {
        if (poster_->stopRequested()) return;  // the phone's input ended: the rest stays out
        std::optional<std::u16string> units = utf16(piece);
        if (!units) return;
        if (units->empty()) continue;  // nothing to type; a key event without text would press "a"
        if (!poster_->postKey(KeyEvent{EventType::keyDown, 0, true, 0, *units})) return;
        if (!poster_->postKey(KeyEvent{EventType::keyUp, 0, false, 0, std::move(*units)})) return;
    }
}

void EventInjector::media(MediaAction action) {
    const std::int32_t type = mediaKeyType(action);
    const std::int64_t high = std::int64_t{type} << 16;
    poster_->postMediaKey(MediaKeyEvent{type, true, MediaKeyEvent::downFlags,
                                        high | static_cast<std::int64_t>(MediaKeyEvent::downFlags)});
    poster_->postMediaKey(MediaKeyEvent{type, false, MediaKeyEvent::upFlags,
                                        high | static_cast<std::int64_t>(MediaKeyEvent::upFlags)});
}

void EventInjector::appSwitch() {
    static constexpr std::uint16_t tabKeyCode = 48;
    poster_->postKey(KeyEvent{EventType::keyDown, tabKeyCode, true, EventFlags::command, {}});
    poster_->postKey(KeyEvent{EventType::keyUp, tabKeyCode, false, EventFlags::command, {}});
}

}  // namespace vantorel
