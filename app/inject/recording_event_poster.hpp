#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/event_poster.hpp"

namespace vantorel {

// An event poster for tests: records every event it accepts, in order, and plays a desktop with
// a pointer and displays that the test sets. Moves and drags it accepts move its pointer.
class RecordingEventPoster final : public EventPoster {
  public:
    struct Overview {
        bool operator==(const Overview&) const = default;
    };
    using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent, MediaKeyEvent, Overview>;

    std::vector<Event> events;
    EventPoint pointer;
    std::vector<DisplayRect> displays{{0, 0, 1920, 1080}};
    // Events for which this answers "could not be made"; they are not recorded.
    std::function<bool(const Event&)> refuse;
    int flushes = 0;
    int releases = 0;
    // What focusedWindowClass() answers, and how often it was asked.
    std::optional<WindowClass> focused;
    int focusQueries = 0;

    EventPoint pointerLocation() override { return pointer; }
    std::vector<DisplayRect> displayBounds() override { return displays; }

    bool postMouse(const MouseEvent& event) override {
        if (!record(event)) return false;
        switch (event.type) {
            case EventType::mouseMoved:
            case EventType::leftMouseDragged:
            case EventType::rightMouseDragged:
            case EventType::otherMouseDragged:
                pointer = event.position;
                break;
            default:
                break;
        }
        return true;
    }
    bool postScroll(const ScrollEvent& event) override { return record(event); }
    bool postKey(const KeyEvent& event) override { return record(event); }
    bool postMediaKey(const MediaKeyEvent& event) override { return record(event); }
    void openOverview() override { record(Overview{}); }
    std::optional<WindowClass> focusedWindowClass() override {
        ++focusQueries;
        return focused;
    }
    void flush() override { ++flushes; }
    void releaseAll() override { ++releases; }

  private:
    bool record(Event event) {
        if (refuse && refuse(event)) return false;
        events.push_back(std::move(event));
        return true;
    }
};

}  // namespace vantorel
